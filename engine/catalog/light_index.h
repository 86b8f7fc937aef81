#pragma once

// The page's light index: one compact JSON text of columns, one array per
// field and one element per session, enough to place every session in its
// project, its day and its state without titles, paths or transcript text.
// The full form holds every session of the connection's listing view; the
// since form holds only the sessions whose rows changed after a revision the
// page already holds, and the keys that left the view since, so that a scan
// that touched a few rows costs the page a few rows.

#include "engine/catalog/database.h"
#include "engine/foundations/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::catalog {

// Rows read per query.
inline constexpr std::size_t kLightIndexQueryRows = 4'096;
// Most journalled changes a since answer may carry; one more gets the full form.
inline constexpr std::int64_t kLightIndexSinceLimit = 4'096;

// The page's revision token and the journal position it names.
struct IndexSince {
    std::string token;
    std::int64_t position = 0;
};

// The text before a token's first ":" read as a signed decimal integer (an
// optional sign, then digits only, within the 64-bit range); none when the
// token has no ":" or that part is anything else.
std::optional<std::int64_t> revision_position(std::string_view token);

// The since pair for the page's token, or none when only the full form is
// correct for it: no token, one of another catalog or other scopes, one ahead
// of the catalog or below index_floor, or more than kLightIndexSinceLimit
// changes behind.
std::optional<IndexSince> choose_index_since(MetadataCatalog& reader, std::optional<std::string_view> token);

// The light index of temp.active_catalog when the handle's hidden_view is
// set, else of temp.available_catalog: the full form without since, the since
// form (with "base" and "gone") with it. Fails with SQLite's text, and then
// gives no partial index.
[[nodiscard]] Result<std::string> catalog_page_since(MetadataCatalog& reader, std::optional<IndexSince> const& since);

// The index for the token the page holds, in the form choose_index_since picks.
[[nodiscard]] Result<std::string> catalog_light_index(MetadataCatalog& reader, std::optional<std::string_view> token);

} // namespace vorna::scanner::catalog
