#include "src/bridge/agent_folder_commands.h"

#include "engine/foundations/agent_folders.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/paths.h"
#include "engine/service/api/api.h"
#include "src/bridge/helpers.h"
#include "src/bridge/open_in_commands.h"
#include "src/config/product_words.h"
#include "src/state/launch_clock.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vorna::bridge {

namespace {

using scanner::AgentFolder;
using scanner::ListOnly;
using scanner::PathKind;

// The limit is tested after a whole project folder has been counted, so the work can pass it by
// the size of that last folder.
constexpr std::size_t kClaudeCountWork = 100'000;
// Starts with a space because the chosen path is put in front of it.
constexpr std::string_view kNotAgentFolder =
    " doesn't look like an agent's folder: no Claude Code projects, Codex sessions, Gemini or OpenCode data in it.";

// A name that product_word does not know is labelled OpenCode, so a new agent needs a word there
// or a case here.
std::string label_of(std::string_view agent)
{
    if (agent == "gemini")
        return "Gemini";
    return std::string(config::product_word(agent).value_or("OpenCode"));
}

// Counts one session for each .jsonl name listed in a folder under projects; no transcript is
// opened for it.
std::uint64_t claude_sessions(scanner::ReadGuard& guard, std::string const& home)
{
    auto const projects = scanner::join_path(home, "projects");
    std::uint64_t count = 0;
    std::size_t work = 0;
    for (auto const& folder : scanner::guard::list_dir(guard, projects, ListOnly::Folders)) {
        auto const files =
            scanner::guard::list_dir(guard, scanner::join_path(projects, folder), ListOnly::Matching, "", ".jsonl");
        count += files.size();
        // The added one charges for the listing itself, so many empty folders also reach the
        // limit. A folder with 250 transcripts costs 251.
        work += files.size() + 1;
        // A very large store is counted in part rather than held up on.
        if (work > kClaudeCountWork)
            break;
    }
    return count;
}

// A count that cannot be had becomes 0, so one bad database does not fail the whole catalog.
std::uint64_t table_count(scanner::ReadGuard& guard, std::string const& file, std::string_view table)
{
    return scanner::sqlite_table_count(guard, file, table).value_or(0);
}

// Codex and OpenCode sessions are rows of one table; for Gemini the rows of two databases are
// added up, and either may be missing. The last return takes every tool not named above it, not
// just OpenCode.
std::uint64_t sessions_of(scanner::ReadGuard& guard, scanner::AgentHome const& home)
{
    auto const in = [&](std::string_view relative) { return scanner::join_path(home.path, relative); };
    if (home.tool == "claude")
        return claude_sessions(guard, home.path);
    if (home.tool == "codex")
        return table_count(guard, in("state_5.sqlite"), "threads");
    if (home.tool == "gemini")
        return table_count(guard, in("antigravity/conversation_summaries.db"), "conversation_summaries")
            + table_count(guard, in("antigravity-cli/conversation_summaries.db"), "conversation_summaries");
    return table_count(guard, in("opencode.db"), "session");
}

// Anything but Missing passes, so a plain file called sessions counts as well as a folder. is_kind
// is the strict form, for when the kind matters.
bool exists(scanner::ReadGuard& guard, std::string const& folder, std::string_view name)
{
    return scanner::guard_kind(guard, scanner::join_path(folder, name)) != PathKind::Missing;
}

bool is_kind(scanner::ReadGuard& guard, std::string const& path, PathKind kind)
{
    return scanner::guard_kind(guard, path) == kind;
}

Result<Answer> view_answer()
{
    return json_answer(agent_folder_catalog(false));
}

// Saves the whole list (when the run saves settings), installs it and asks
// for a scan; a failed save changes nothing.
Result<void> save_agent_folders(CommandContext const& context, scanner::AgentFoldersChange const& change)
{
    auto const state = context.app.states.app();
    auto const config_file = state->saving ? state->run_config.config_file : std::nullopt;
    auto const now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    VORNA_TRY(scanner::change_agent_folders(config_file, change, now, [](std::string const& line) { lib::log_line(line); }));
    (void)api::start_scan(state->engine, "agent folders changed", false);
    return {};
}

} // namespace

// With the home /home/u, /home/u/.codex becomes ~/.codex, while /home/u2/x stays whole because a 2
// and not a slash follows the home. The home folder itself also stays whole. The size test must
// come first, as it keeps the index within the path.
std::string tilde_path(std::string_view path, std::string_view home)
{
    if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/')
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

nlohmann::json agent_folder_catalog(bool standin)
{
    if (standin)
        return {{"homes", nlohmann::json::array()}, {"standin", true}};
    auto const home = scanner::home_dir();
    auto guard = scanner::fsx::new_read_guard(home);
    auto rows = nlohmann::json::array();
    for (auto const& each : scanner::homes::discover_agent_homes(home)) {
        bool const read = each.access == "read";
        // A home whose state is not "read" gets null for its sessions, which the page can tell
        // from a counted 0, and its files are not opened for counting. Only homes with the origin
        // "added" can be removed.
        rows.push_back({{"agent", each.tool}, {"label", label_of(each.tool)}, {"path", each.path},
            {"shown", tilde_path(each.path, home)}, {"source", each.origin}, {"state", each.access},
            {"sessions", read ? nlohmann::json(sessions_of(*guard, each)) : nlohmann::json(nullptr)},
            {"removable", each.origin == "added"}});
    }
    return {{"homes", std::move(rows)}, {"standin", false}};
}

// The first match wins, so the order of the tests decides mixed folders. A folder with projects
// and sessions is Claude's, but one state_*.sqlite file in it makes it Codex's. The result's path
// can lie below the given folder, so callers must record that path and not the one they passed in.
std::optional<AgentFolder> classify_agent_folder(scanner::ReadGuard& guard, std::string const& folder)
{
    bool const state_files = !scanner::guard::list_dir(guard, folder, ListOnly::Matching, "state_", ".sqlite").empty();
    bool const projects = exists(guard, folder, "projects");
    if (!state_files && projects)
        return AgentFolder {"claude", folder};
    if (state_files || exists(guard, folder, "archived_sessions") || (exists(guard, folder, "sessions") && !projects))
        return AgentFolder {"codex", folder};
    if (exists(guard, folder, "antigravity") || exists(guard, folder, "antigravity-cli"))
        return AgentFolder {"gemini", folder};
    if (scanner::has_opencode_db(guard, folder))
        return AgentFolder {"opencode", folder};
    // The folder that holds an agent's home: the home is recorded.
    for (auto const& [name, agent] : {std::pair {".claude", "claude"}, {".codex", "codex"}, {".gemini", "gemini"}}) {
        // Only the inner folder's name and kind count here, not its contents. If /work/x holds
        // both .codex and .gemini, /work/x/.codex is recorded, because the list is tried in order.
        auto const inner = scanner::join_path(folder, name);
        if (is_kind(guard, inner, PathKind::Folder))
            return AgentFolder {agent, inner};
    }
    if (is_kind(guard, scanner::join_path(folder, "opencode/opencode.db"), PathKind::File))
        return AgentFolder {"opencode", scanner::join_path(folder, "opencode")};
    return std::nullopt;
}

Result<Answer> agent_folders(CommandContext const& context)
{
    return json_answer(agent_folder_catalog(context.app.states.app()->run_config.standin));
}

Result<Answer> agent_folders_add(CommandContext const& context, platform::AskingWindow const& asking,
    std::optional<std::string> const& at)
{
    auto const state = context.app.states.app();
    auto const& config = state->run_config;
    if (config.test_root || config.standin)
        return json_answer({{"canceled", true}, {"view", agent_folder_catalog(config.standin)}});
    lib::set_chooser_open(true);
    auto& choosers = context.app.platform.choosers();
    auto chosen = choose_on_main_thread(context, [&]() -> Chosen {
        if (!platform::guard_allows_side_effects()) {
            platform::guard_refuse_activate_other();
            return std::unexpected(std::string(kNotInATestRun));
        }
        auto picked = VORNA_TRY(choosers.choose_folder(asking, at));
        // The window that had the keyboard before the chooser gets it back.
        if (auto* main = context.app.platform.windows().find("main"); main && main->facts().visible)
            main->make_key();
        return picked;
    });
    // Comes before the result is looked at, so the flag is cleared after a failure or a cancel
    // too.
    lib::clear_chooser_open_later();
    if (!chosen)
        return std::unexpected(chosen.error());
    // No choice becomes an empty path, which is answered as canceled below. Trailing slashes go,
    // so /data/x// becomes /data/x.
    auto path = chosen->value_or("");
    while (path.ends_with('/'))
        path.pop_back();
    if (path.empty())
        return json_answer({{"canceled", true}, {"view", agent_folder_catalog(false)}});
    auto const home = scanner::home_dir();
    auto guard = scanner::fsx::new_read_guard(home);
    // The guard was made for the home folder and the chosen folder may lie outside it, so it has
    // to be allowed before the classification reads from it.
    scanner::guard::allow_root(*guard, path);
    auto found = classify_agent_folder(*guard, scanner::paths::normpath(path));
    if (!found)
        return std::unexpected(tilde_path(path, home) + std::string(kNotAgentFolder));
    // Only paths are compared: a folder already in the list keeps its entry and is not added
    // twice, and the answer still names it as added.
    auto const add = [&](std::vector<AgentFolder>& folders) -> Result<void> {
        if (std::ranges::find(folders, found->path, &AgentFolder::path) == folders.end())
            folders.push_back(*found);
        return {};
    };
    VORNA_TRY(save_agent_folders(context, add));
    lib::log_line(fmt::format("agent folders: a {} folder was added", found->tool));
    return json_answer({{"added", found->path}, {"label", label_of(found->tool)}, {"view", agent_folder_catalog(false)}});
}

// The path must equal the saved one exactly, so the page has to send a row's path and not its
// shortened shown form. A path that is not in the list removes nothing, yet the list is still
// saved and a scan is asked for.
Result<Answer> agent_folders_remove(CommandContext const& context, std::string const& path)
{
    if (context.app.states.app()->run_config.standin)
        return json_answer(agent_folder_catalog(true));
    auto const remove = [&](std::vector<AgentFolder>& folders) -> Result<void> {
        std::erase_if(folders, [&](AgentFolder const& each) { return each.path == path; });
        return {};
    };
    VORNA_TRY(save_agent_folders(context, remove));
    lib::log_line("agent folders: an added folder was removed");
    return view_answer();
}

} // namespace vorna::bridge
