#pragma once

// What the catalog knows of each project folder, not only of those in the
// current scan: how many of its sessions are in each state and when it was
// last active, all from one grouped query.

#include "engine/catalog/database.h"
#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vorna::scanner::catalog {

// At most this many roots, the most recently active ones in the available
// view (ties by root), even when hidden marks leave some of them out.
inline constexpr std::int64_t kSummaryRootCap = 8'192;

inline constexpr std::string_view kNoFolderName = "No folder recorded";

// A JSON array of one object per root, in byte order of the root:
// {"counts":{"archived","moved","quiet","running","suggested","waiting"},
//  "last_activity":text|null,"last_open_activity":text (only when some open
//  row is dated),"name","root","sessions":[]}. The status counts count open
// sessions only; archived ones count under "archived" whatever their status.
// Reads temp.active_catalog when the handle's hidden_view is set. Fails only
// with SQLite's text.
[[nodiscard]] Result<nlohmann::json> project_summaries(MetadataCatalog& catalog);
// The same array as its compact JSON text, written without building it.
[[nodiscard]] Result<std::string> project_summaries_text(MetadataCatalog& catalog);

} // namespace vorna::scanner::catalog
