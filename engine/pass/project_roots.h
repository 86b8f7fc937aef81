#pragma once

// Project roots of the scan's sessions and the folder conventions of their
// projects: the root of each record, the drop of sessions that ran in a
// temporary folder, the ties of sub-sessions to their parents, which sessions
// and projects the hide lists let through, and the Dravenor convention.

#include "engine/catalog/database.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::size_t kCatalogRootsLimit = 8192;
inline constexpr std::size_t kAgentsFileCap = 16384;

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

// The Claude projects folder of the first store, the home store first, that
// holds the transcript directly; the home store's when none does.
std::string const& claude_projects_of(AgentStore const& home_store, std::optional<std::string> const& transcript);

// Sets every record's root and grouping root: the root of its working folder,
// or for a Claude record without a known one, the catalog root its project
// folder's name encodes.
void assign_roots(std::vector<SessionRecord>& records, RootResolver& resolver, AgentStore const& home_store,
    std::vector<std::string> const& roots);

// Removes the sessions that ran in a temporary folder; the rest keep their order.
void drop_temp_sessions(std::vector<SessionRecord>& records, AgentStore const& home_store);

// Ties every sub-session to its parents in the list: its spawned-from title
// (the direct parent's, when truthy), its spawned flag, and its grouping root,
// the root of its topmost ancestor present. Cycles end at the first repeat.
void link_parent_sessions(std::vector<SessionRecord>& records);

// The roots phase as a whole: catalog roots, roots, temporary-folder drop and
// parent links, in that order.
void settle_project_roots(std::vector<SessionRecord>& records, RootResolver& resolver,
    AgentStore const& home_store, catalog::MetadataCatalog& catalog);

// The hidden account entries as a set of the texts as written.
std::set<std::string> hidden_account_set(ScanFilters const& filters);

// The index of the first session at or after position that the hide lists do
// not hide (by account, account label or tool); none when there is none.
std::optional<std::size_t> next_visible_session(std::vector<SessionRecord> const& records,
    std::set<std::string> const& hidden_accounts, std::vector<std::string> const& hidden_tools,
    std::size_t position);

// False when the project is hidden by its root, its name or its root's last
// component (names compared lower-cased).
bool project_passes_filters(std::set<std::string> const& hidden_roots, std::set<std::string> const& hidden_names,
    ScanProject const& project);

struct DravenorFlags {
    bool is_dravenor = false;
    std::uint64_t open_requests = 0; // 0 unless is_dravenor
    bool operator==(DravenorFlags const&) const = default;
};

// Whether the project folder follows the Dravenor convention, and how many
// requests wait in it. A protected or non-absolute root never does.
DravenorFlags dravenor_flags(ReadGuard& guard, std::string const& root, bool is_protected);

// Sub-folders not beginning with "." of the pending and working request folders.
std::uint64_t count_open_requests(ReadGuard& guard, std::string const& root);

} // namespace vorna::scanner::pass
