#pragma once

// The agent folders the user added by hand: their stored form under the key
// "agent_folders" of config.json, the one sequence that changes them (the
// installed list copied, changed, saved, then installed, one change at a
// time in the process), and the two probes the folders view and the folder
// classification ask of an added folder. The read guard and the agent-home
// discovery read the installed list (guard.h) on every use, so a change
// reaches the very next scan.

#include "engine/foundations/guard.h"
#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

inline constexpr std::string_view kAgentFoldersKey = "agent_folders";

// The stored value: each element an object with "agent" and "path" (other
// members ignored) or a pair [agent, path]. An element that is neither makes
// the whole value unreadable: none.
std::optional<std::vector<AgentFolder>> agent_folders_from_value(nlohmann::json const& value);
// The same for the member of a whole config.json object; none when the file
// is no object or the member is absent or unreadable.
std::optional<std::vector<AgentFolder>> agent_folders_from_file(nlohmann::json const& file);
// [{"agent", "path"}, ...] in list order.
nlohmann::json agent_folders_value(std::vector<AgentFolder> const& folders);

using AgentFoldersChange = std::function<Result<void>(std::vector<AgentFolder>& folders)>;

// Copies the installed list, applies the change, writes the new list to the
// configuration file when there is one (set_json_file_key, beside the file's
// other members), and installs it once it is saved. When the file's stored
// value cannot be read as a list (one malformed element is enough), the
// file is first kept aside whole under a new name, so the folders it held
// are not lost with it; the line saying so goes to log. A refused change or
// a failed save installs nothing. Changes run one at a time in the process.
// Gives the list as installed.
[[nodiscard]] Result<std::vector<AgentFolder>> change_agent_folders(std::optional<std::string> const& config_file,
    AgentFoldersChange const& change, double now_seconds, std::function<void(std::string const&)> const& log = {});

// The added folders taken out of the list in this process (by
// change_agent_folders) whose sessions the catalog still holds, in the order
// they were removed; a folder added again leaves this list. The next scan
// lets go of their sessions and then reports them forgotten.
std::vector<AgentFolder> removed_agent_folders();
void removed_agent_folders_forgotten(std::vector<AgentFolder> const& folders);

// The rows of one of an agent's tables, read without changing the file:
// none for a file that is missing, refused or not a regular file, that
// cannot be opened within 100 ms, or a failed query. The table is one of
// the fixed names the folders view asks about; nothing from outside ever
// reaches the statement.
std::optional<std::uint64_t> sqlite_table_count(ReadGuard& guard, std::string const& path, std::string_view table);

// Whether the folder holds an entry named opencode.db, of any kind, as the
// guard sees it.
bool has_opencode_db(ReadGuard& guard, std::string const& folder);

} // namespace vorna::scanner
