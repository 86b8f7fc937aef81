#pragma once

// Project roots of the scan's sessions and the folder conventions of their
// projects: the root of each record, the drop of sessions that ran in a
// temporary folder, the ties of sub-sessions to their parents, which sessions
// and projects the hide lists let through, and the Dravenor convention.

#include "engine/scanner/catalog/database.h"
#include "engine/scanner/scanner.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::size_t kCatalogRootsLimit = 8192;

// The distinct absolute roots the catalog knows, at most 8,192, in SQLite's
// order; empty when the query fails.
std::vector<std::string> catalog_roots(catalog::MetadataCatalog& catalog);

// The name of the Claude project folder directly under projects_folder that
// holds path as a transcript ("<folder>/<name>/<file>.jsonl"); none otherwise.
std::optional<std::string> claude_project_folder(std::optional<std::string> const& path,
    std::string_view projects_folder);

// Whether the session ran in a temporary folder: by its working folder, or
// for a Claude session without one by its project folder's name.
bool is_temp_session(SessionRecord const& record, std::string_view projects_folder);

// A root for a Claude transcript without a working folder: the longest
// catalog root whose folder-name encoding the project folder's name is or
// begins with (then followed by "-").
std::optional<std::string> root_from_claude_folder(std::optional<std::string> const& transcript,
    std::string_view projects_folder, std::vector<std::string> const& roots);

} // namespace vorna::scanner::pass
