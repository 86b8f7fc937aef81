/*
 * Converts the added folders between JSON and a typed list, changes that list under a lock, and
 * remembers which folders a change took out. A change edits a copy of the installed snapshot,
 * saves it, installs it and only then updates the removed list, so a failure on the way leaves
 * both in-memory lists as they were. One mutex covers a whole change; the other guards the removed
 * list briefly and is taken inside the first, never the reverse. The database probes at the end
 * share none of this state and work through the caller's guard.
 */
#include "engine/foundations/agent_folders.h"

#include "engine/foundations/config_keys.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/store.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

namespace vorna::scanner {

using nlohmann::json;

namespace {

// The tables the folders view counts; a name not listed is never run.
constexpr std::array<std::string_view, 3> kCountedTables = {"threads", "conversation_summaries", "session"};

constexpr std::uint32_t kCountBusyMs = 100;
constexpr std::size_t kConfigReadCap = 16 * 1024 * 1024;

// Held through the caller's change function and the file write; the mutex is not recursive, so a
// change function must not call change_agent_folders itself.
std::mutex& change_lock()
{
    static std::mutex lock;
    return lock;
}

// The removed folders whose sessions the catalog still holds.
struct RemovedFolders {
    std::mutex lock;
    std::vector<AgentFolder> folders;
};

RemovedFolders& removed_folders()
{
    static RemovedFolders removed;
    return removed;
}

// Folders that left the list wait for the catalog to let go of their
// sessions; a folder that is back in it is read again and waits no more.
void note_removed_folders(std::vector<AgentFolder> const& before, std::vector<AgentFolder> const& after)
{
    auto& removed = removed_folders();
    std::lock_guard held(removed.lock);
    // The path alone decides: going from {a, /x} to {b, /x} records no removal and drops a waiting
    // {a, /x}.
    for (auto const& folder : after)
        std::erase_if(removed.folders, [&](AgentFolder const& each) { return each.path == folder.path; });
    for (auto const& folder : before) {
        bool const kept = std::ranges::find(after, folder.path, &AgentFolder::path) != after.end();
        // Compares agent and path together, so a folder listed twice before the change waits only
        // once.
        if (!kept && std::ranges::find(removed.folders, folder) == removed.folders.end())
            removed.folders.push_back(folder);
    }
}

// Checks shape only: empty strings and unknown agent names pass.
std::optional<AgentFolder> folder_from(json const& element)
{
    if (element.is_array()) {
        // The size test comes first because indexing a const array past its end is undefined.
        if (element.size() == 2 && element[0].is_string() && element[1].is_string())
            return AgentFolder {element[0].get<std::string>(), element[1].get<std::string>()};
        return std::nullopt;
    }
    if (!element.is_object())
        return std::nullopt;
    auto agent = element.find("agent");
    auto path = element.find("path");
    if (agent == element.end() || path == element.end() || !agent->is_string() || !path->is_string())
        return std::nullopt;
    return AgentFolder {agent->get<std::string>(), path->get<std::string>()};
}

// Whether the file holds an agent_folders member that cannot be read as a
// list, which the rewrite is about to replace.
bool stored_value_unreadable(std::string const& config_file)
{
    auto text = read_file_capped(config_file, kConfigReadCap);
    if (!text)
        return false;
    auto file = parse_json_value_lenient(*text);
    if (!file || !file->is_object())
        return false; // the key writer keeps a damaged file aside itself
    auto member = file->find(kAgentFoldersKey);
    // An absent member loses nothing when rewritten, so it does not count as unreadable; [["a",
    // "/x"], ["b"]] does, through its short second element.
    return member != file->end() && !agent_folders_from_value(*member);
}

std::optional<std::uint64_t> count_of(SqliteValue const& cell)
{
    if (!sqlite_cell_number(cell))
        return std::nullopt;
    return sqlite_cell_count(cell);
}

std::string file_name_of(std::string const& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::vector<AgentFolder>> agent_folders_from_value(json const& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<AgentFolder> folders;
    // One bad element discards the folders already gathered, while an empty array gives an empty
    // list rather than none.
    for (auto const& element : value) {
        auto folder = folder_from(element);
        if (!folder)
            return std::nullopt;
        folders.push_back(std::move(*folder));
    }
    return folders;
}

std::optional<std::vector<AgentFolder>> agent_folders_from_file(json const& file)
{
    if (!file.is_object())
        return std::nullopt;
    auto member = file.find(kAgentFoldersKey);
    if (member == file.end())
        return std::nullopt;
    return agent_folders_from_value(*member);
}

json agent_folders_value(std::vector<AgentFolder> const& folders)
{
    // Starts as an array so that no folders are stored as [], not null, which
    // agent_folders_from_value would reject.
    json list = json::array();
    for (auto const& folder : folders)
        list.push_back(json {{"agent", folder.tool}, {"path", folder.path}});
    return list;
}

Result<std::vector<AgentFolder>> change_agent_folders(std::optional<std::string> const& config_file,
    AgentFoldersChange const& change, double now_seconds, std::function<void(std::string const&)> const& log)
{
    std::lock_guard lock(change_lock());
    auto const before = agent_folders_snapshot();
    auto folders = before;
    VORNA_TRY(change(folders));
    if (config_file) {
        // Must come before the key is written, which replaces the old value; if the copy fails,
        // the change stops with the file's value still in place.
        if (stored_value_unreadable(*config_file)) {
            auto kept = store::set_aside_copy(*config_file, now_seconds);
            if (!kept)
                return fail(*config_file + ": its unreadable agent folders could not be kept aside (" + kept.error()
                    + ")");
            if (log)
                log("config.json: the agent folders it held could not be read; the file is kept as "
                    + file_name_of(*kept));
        }
        VORNA_TRY(store::set_json_file_key(*config_file, std::string(kAgentFoldersKey), agent_folders_value(folders),
            now_seconds, store::kNoSizeLimit, log));
    }
    set_agent_folder_overrides(folders);
    note_removed_folders(before, folders);
    return folders;
}

std::vector<AgentFolder> removed_agent_folders()
{
    auto& removed = removed_folders();
    std::lock_guard held(removed.lock);
    return removed.folders;
}

void removed_agent_folders_forgotten(std::vector<AgentFolder> const& folders)
{
    auto& removed = removed_folders();
    std::lock_guard held(removed.lock);
    // Drops only the folders passed in, so one removed after the caller took its list keeps
    // waiting.
    for (auto const& folder : folders)
        std::erase(removed.folders, folder);
}

std::optional<std::uint64_t> sqlite_table_count(ReadGuard& guard, std::string const& path, std::string_view table)
{
    // The name is joined into the statement text below, since SQL cannot bind a table name; this
    // check must stay ahead of it.
    if (std::ranges::find(kCountedTables, table) == kCountedTables.end())
        return std::nullopt;
    if (guard_kind(guard, path) != PathKind::File)
        return std::nullopt;
    auto conn = open_sqlite_readonly(guard, path, kCountBusyMs);
    if (!conn)
        return std::nullopt;
    auto rows = sqlite_query_rows(*conn, "select count(*) from " + std::string(table));
    if (!rows || rows->empty() || rows->front().empty())
        return std::nullopt;
    return count_of(sqlite_cell(rows->front(), 0));
}

bool has_opencode_db(ReadGuard& guard, std::string const& folder)
{
    // An entry that is not a regular file still counts here, though sqlite_table_count gives none
    // for it.
    return guard_kind(guard, join_path(folder, "opencode.db")) != PathKind::Missing;
}

} // namespace vorna::scanner
