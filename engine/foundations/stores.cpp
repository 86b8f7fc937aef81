/*
 * Turns the settings of a scan into the paths it reads: one store for the home itself and one
 * derived store for each further agent home that may be read. agent_stores drives this: it builds
 * the home's store, filters the list of homes, and has extra_store copy the home's store and point
 * the copy at one tool's folders. The stores share one read guard, so a root allowed for an added
 * home is allowed for the whole scan.
 */
#include "engine/foundations/stores.h"

#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"

#include <chrono>
#include <fmt/format.h>

namespace vorna::scanner {

namespace {

double wall_clock_seconds()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A system clock set before 1970 counts as 0.
    return nanoseconds < 0 ? 0.0 : static_cast<double>(nanoseconds) / 1e9;
}

AgentStore home_store(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard)
{
    auto const& home = settings.home;
    AgentStore store;
    store.home = home;
    store.scan_time = settings.now ? *settings.now : wall_clock_seconds();
    store.evidence = settings.evidence;
    store.workers = settings.workers;
    store.claude_desktop_dir = join_path(home, "Library/Application Support/Claude");
    store.claude_projects = join_path(home, ".claude/projects");
    store.claude_sessions_dir = join_path(home, ".claude/sessions");
    store.codex_state_db = join_path(home, ".codex/state_5.sqlite");
    store.codex_worktrees = join_path(home, ".codex/worktrees");
    store.antigravity_dir = join_path(home, ".gemini/antigravity");
    store.antigravity_cli_dir = join_path(home, ".gemini/antigravity-cli");
    store.gemini_config_dir = join_path(home, ".gemini/config");
    store.antigravity_worktrees = join_path(home, ".gemini/antigravity/worktrees");
    store.opencode_db = join_path(home, ".local/share/opencode/opencode.db");
    store.read_guard = std::move(guard);
    return store;
}

// A copy of the home's store that reads only the agent home's own tool.
AgentStore extra_store(AgentStore const& base, AgentHome const& home)
{
    AgentStore store = base;
    // The base already holds the extra stores pushed before this one, and the copy brought them
    // along; without this they would nest.
    store.extra_stores.clear();
    store.store_id = extra_store_id(home.tool, home.path);
    std::string const placeholder(kNoStorePath);
    // Clearing each path first keeps a path that no branch below sets from still naming the home's
    // own data, which would then be read a second time.
    for (auto* path : {&store.claude_desktop_dir, &store.claude_projects, &store.claude_sessions_dir,
             &store.codex_state_db, &store.codex_worktrees, &store.antigravity_dir, &store.antigravity_cli_dir,
             &store.gemini_config_dir, &store.antigravity_worktrees, &store.opencode_db})
        *path = placeholder;
    auto const& root = home.path;
    if (home.tool == "claude") {
        store.claude_projects = join_path(root, "projects");
        store.claude_sessions_dir = join_path(root, "sessions");
    } else if (home.tool == "codex") {
        store.codex_state_db = join_path(root, "state_5.sqlite");
        store.codex_worktrees = join_path(root, "worktrees");
    } else if (home.tool == "gemini") {
        store.antigravity_dir = join_path(root, "antigravity");
        store.antigravity_cli_dir = join_path(root, "antigravity-cli");
        store.gemini_config_dir = join_path(root, "config");
        store.antigravity_worktrees = join_path(root, "antigravity/worktrees");
    } else {
        // Every tool not named above lands here, so a new tool needs its own branch.
        store.opencode_db = join_path(root, "opencode.db");
    }
    return store;
}

} // namespace

std::string extra_store_id(std::string_view tool, std::string_view path)
{
    // Twelve hexadecimal digits hold 48 bits, hence the mask; smaller values are padded with
    // zeros.
    auto low48 = text::fnv1a64(casefold(paths::normpath(path))) & 0xFFFF'FFFF'FFFFULL;
    return fmt::format("#{}-{:012x}", tool, low48);
}

std::string codex_store_folder(AgentStore const& store)
{
    // In an extra store of another tool the path is the placeholder, so this gives "/var/empty".
    return paths::dirname(store.codex_state_db);
}

ScanSettings default_scan_settings()
{
    ScanSettings settings;
    settings.home = home_dir();
    return settings;
}

ScanSettings scan_context(api::EngineOptions const& options)
{
    auto settings = default_scan_settings();
    settings.now = options.time_override;
    settings.home = options.home;
    settings.evidence = options.evidence;
    return settings;
}

AgentStore agent_stores(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard)
{
    auto store = home_store(settings, guard);
    // A list in the settings replaces discovery even when it is empty.
    auto homes = settings.homes ? *settings.homes : homes::discover_agent_homes(settings.home);
    for (auto const& home : homes) {
        if (home.access != "read" || home.origin == "default")
            continue;
        // An added folder may lie in a protected place; naming it is the
        // user's permission to read it.
        if (home.origin == "added")
            guard::allow_root(*guard, home.path);
        // This must come after allow_root, or an added home in a protected place would be judged
        // without its permission. A refused home is left out without an error.
        if (guard_resolve(*guard, home.path).refused)
            continue;
        store.extra_stores.push_back(extra_store(store, home));
    }
    return store;
}
} // namespace vorna::scanner
