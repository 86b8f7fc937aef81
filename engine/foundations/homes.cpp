/*
 * Builds the ordered list of agent data folders and marks whether each can be read, is missing or
 * needs consent. discover_agent_homes first compares the given home with the process's own: a
 * different home gets the defaults alone, while the own home also takes added folders, environment
 * overrides and siblings found on disk. agent_homes passes these sources one after another through
 * add_home, so the order of its loops decides which origin wins when two name the same folder. The
 * disk search is kept in a mutex-guarded, process-wide slot for a minute, but access is worked out
 * on every call.
 */
#include "engine/foundations/homes.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

namespace vorna::scanner {

namespace {

struct DefaultHome {
    std::string_view tool;
    std::string_view folder;
};
// Besides giving the first entries of the list, this table defines which tool names is_agent_tool
// accepts for added folders.
constexpr std::array<DefaultHome, 4> kDefaultHomes = {{
    {"claude", ".claude"},
    {"codex", ".codex"},
    {"gemini", ".gemini"},
    {"opencode", ".local/share/opencode"},
}};

struct EnvOverride {
    std::string_view variable;
    std::string_view tool;
    std::string_view suffix; // joined to the value; empty for none
};
constexpr std::array<EnvOverride, 4> kEnvOverrides = {{
    {"CLAUDE_CONFIG_DIR", "claude", ""},
    {"CODEX_HOME", "codex", ""},
    {"GEMINI_CLI_HOME", "gemini", ".gemini"},
    {"XDG_DATA_HOME", "opencode", "opencode"},
}};

// The found-home search looks at no more names than this, and at no more
// project folders per Claude Code candidate.
constexpr std::size_t kMaxHomeNames = 4096;
constexpr std::size_t kMaxProjectFolders = 256;
constexpr std::chrono::seconds kFoundHomesLifetime {60};

bool is_agent_tool(std::string_view tool)
{
    return std::any_of(kDefaultHomes.begin(), kDefaultHomes.end(),
        [&](DefaultHome const& home) { return home.tool == tool; });
}

// The home an environment override names, or none when its value is unusable.
std::optional<std::string> override_home(EnvOverride const& entry, std::string const& home, EnvLookup const& lookup)
{
    auto value = lookup(entry.variable);
    if (!value)
        return std::nullopt;
    auto trimmed = text::trim(*value);
    if (trimmed.empty())
        return std::nullopt;
    // Expansion comes before the absolute-path test, so a value that only becomes absolute through
    // it still counts. A value that stays relative is dropped, not tied to the working directory.
    auto expanded = paths::expand_user(trimmed, home);
    if (expanded.empty() || !expanded.starts_with('/'))
        return std::nullopt;
    auto normalised = paths::normpath(expanded);
    // With the value /data, CODEX_HOME gives /data itself, while GEMINI_CLI_HOME gives
    // /data/.gemini.
    if (entry.suffix.empty())
        return normalised;
    return join_path(normalised, entry.suffix);
}

// A Claude Code candidate holds sessions when one of its first project
// folders holds a transcript.
bool holds_claude_sessions(ReadGuard& guard, std::string const& candidate)
{
    auto projects = join_path(candidate, "projects");
    if (guard_kind(guard, projects) != PathKind::Folder)
        return false;
    auto folders = guard::list_dir(guard, projects, ListOnly::Folders);
    // The cut bounds the number of folder listings below, as each remaining name may cost one. The
    // search stops at the first folder with a match.
    if (folders.size() > kMaxProjectFolders)
        folders.resize(kMaxProjectFolders);
    return std::any_of(folders.begin(), folders.end(), [&](std::string const& name) {
        return !guard::list_dir(guard, join_path(projects, name), ListOnly::Matching, "", ".jsonl").empty();
    });
}

// A Codex candidate holds sessions when it has a state database or a
// non-hidden entry in its sessions folder.
bool holds_codex_sessions(ReadGuard& guard, std::string const& candidate)
{
    if (!guard::list_dir(guard, candidate, ListOnly::Matching, "state_", ".sqlite").empty())
        return true;
    auto sessions = guard_read_dir(guard, join_path(candidate, "sessions"));
    return sessions
        && std::any_of(sessions->begin(), sessions->end(), [](std::string const& name) { return !name.starts_with('.'); });
}

// The process-wide found-homes cache: one slot, made for one home text.
struct FoundHomesCache {
    // Guards every field below. reset() takes it itself, so it must not be called with the lock
    // held; now() and fresh_for() do not lock and rely on the caller having done so.
    std::mutex mutex;
    bool filled = false;
    std::string home;
    std::chrono::steady_clock::time_point made;
    std::vector<FoundHome> found;
    homes::MonotonicClock clock;
    // Captures this, so the object must stay at one address. Being declared last, it is set up
    // after all the fields that reset() touches.
    cache::ResetHook reset_hook {[this] { reset(); }};

    void reset()
    {
        // The clock is left alone, so one set by a test outlives a reset.
        std::lock_guard lock(mutex);
        filled = false;
        home.clear();
        found.clear();
    }

    std::chrono::steady_clock::time_point now() const
    {
        return clock ? clock() : std::chrono::steady_clock::now();
    }

    // Whole seconds 0 to 59 count as fresh, and so does a clock that reads
    // earlier than the instant the slot was made.
    bool fresh_for(std::string const& text, std::chrono::steady_clock::time_point at) const
    {
        // The texts are compared as given: a slot made for "/home/a" does not serve "/home/a/".
        if (!filled || home != text)
            return false;
        return at < made || std::chrono::duration_cast<std::chrono::seconds>(at - made) < kFoundHomesLifetime;
    }
};

FoundHomesCache& found_homes_cache()
{
    static FoundHomesCache cache;
    return cache;
}

// The found homes of the user's own home, from the cache while it is fresh.
// The mutex is held for a whole refresh, so a second caller waits for it and
// takes the fresh list instead of searching again.
std::vector<FoundHome> cached_found_homes(std::string const& home)
{
    auto& cache = found_homes_cache();
    std::lock_guard lock(cache.mutex);
    // One reading serves both the freshness test and the new slot's time, so the time a search
    // takes counts towards the age of its result.
    auto now = cache.now();
    if (cache.fresh_for(home, now))
        return cache.found;
    auto guard = fsx::new_read_guard(home);
    // The slot is written only once the search has returned, so a search that throws leaves the
    // earlier contents in place. Nothing called here may come back to this cache, because the
    // mutex is not recursive.
    cache.found = homes::search_found_homes(*guard, home);
    cache.home = home;
    cache.made = now;
    cache.filled = true;
    return cache.found;
}

std::vector<AgentHome> default_homes_only(std::string const& home)
{
    auto guard = fsx::new_read_guard(home);
    // A lookup that finds nothing keeps this process's environment from adding its folders to
    // another home's list.
    auto no_env = [](std::string_view) { return std::optional<std::string>(); };
    return agent_homes(home, no_env, {}, {}, *guard);
}

} // namespace

std::string home_dir()
{
    return process_env("HOME").value_or("/");
}

std::optional<std::string> process_env(std::string_view name)
{
    // The copy gives getenv the terminating NUL that a string_view does not promise.
    char const* value = std::getenv(std::string(name).c_str());
    if (!value || !text::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::vector<AgentHome> agent_homes(std::string const& home, EnvLookup const& lookup,
    std::vector<AgentFolder> const& added, std::vector<FoundHome> const& found, ReadGuard& guard)
{
    homes::HomeList list;
    for (auto const& entry : kDefaultHomes)
        homes::add_home(list, guard, std::string(entry.tool), join_path(home, entry.folder), "default");
    for (auto const& folder : added) {
        // An added folder with an unknown tool or a relative path is passed over silently.
        if (is_agent_tool(folder.tool) && folder.path.starts_with('/'))
            homes::add_home(list, guard, folder.tool, paths::normpath(folder.path), "added");
    }
    for (auto const& entry : kEnvOverrides) {
        if (auto path = override_home(entry, home, lookup))
            homes::add_home(list, guard, std::string(entry.tool), std::move(*path), "env:" + std::string(entry.variable));
    }
    // Found homes come last: if CLAUDE_CONFIG_DIR names /home/a/.claude-work and the search found
    // it too, the entry keeps the origin "env:CLAUDE_CONFIG_DIR".
    for (auto const& entry : found)
        homes::add_home(list, guard, entry.tool, entry.path, "found");
    return std::move(list.homes);
}

namespace homes {

std::vector<AgentHome> discover_agent_homes(std::string const& home)
{
    // Both sides are normalised, so two spellings of the same path do not cost the user the full
    // search.
    if (paths::normpath(home) != paths::normpath(home_dir()))
        return default_homes_only(home);
    auto found = cached_found_homes(home);
    auto added = agent_folders_snapshot();
    auto guard = fsx::new_read_guard(home);
    return agent_homes(home, process_env, added, found, *guard);
}

void add_home(HomeList& list, ReadGuard& guard, std::string tool, std::string path, std::string origin)
{
    auto resolution = guard_resolve(guard, path);
    // The key is recorded before access is known and does not include the tool. A missing or
    // refused candidate therefore still blocks later ones for the same folder, even those of
    // another tool.
    if (!list.seen_keys.insert(casefold(resolution.resolved)).second)
        return;
    std::string_view access = "missing";
    // Refusal is tested first, so the kind of a refused path is not asked for. "missing" also
    // covers a path that exists but is not a folder.
    if (resolution.refused)
        access = "needs_ok";
    else if (guard_kind(guard, path) == PathKind::Folder)
        access = "read";
    list.homes.push_back({std::move(path), std::move(origin), std::move(tool), std::string(access)});
}

std::vector<FoundHome> search_found_homes(ReadGuard& guard, std::string const& home)
{
    auto listing = guard_read_dir(guard, home);
    // An unreadable home gives an empty list, which the cache then keeps like any other result.
    if (!listing)
        return {};
    std::vector<std::string> names;
    for (auto& name : *listing) {
        if (text::is_valid_utf8(name))
            names.push_back(std::move(name));
    }
    // Sorting before the cut makes the kept names independent of the order in which the directory
    // was listed. The limit counts all valid names, not just matching ones, but names with a
    // leading dot sort ahead of letters and digits.
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxHomeNames)
        names.resize(kMaxHomeNames);

    std::vector<FoundHome> found;
    for (auto const& name : names) {
        // The dash is part of the match: ".claude-work" qualifies, while ".claude" and
        // ".claude.json" do not.
        bool claude = name.starts_with(".claude-");
        if (!claude && !name.starts_with(".codex-"))
            continue;
        auto candidate = join_path(home, name);
        // A refused candidate is kept unexamined so that add_home can list it as "needs_ok".
        bool holds_sessions = guard_resolve(guard, candidate).refused
            || (guard_kind(guard, candidate) == PathKind::Folder
                && (claude ? holds_claude_sessions(guard, candidate) : holds_codex_sessions(guard, candidate)));
        if (holds_sessions)
            found.push_back({claude ? "claude" : "codex", std::move(candidate)});
    }
    return found;
}

void set_found_homes_clock_for_tests(MonotonicClock clock)
{
    auto& cache = found_homes_cache();
    // Changing the clock does not empty the slot, whose time still comes from the clock used
    // before.
    std::lock_guard lock(cache.mutex);
    cache.clock = std::move(clock);
}

void reset_found_homes_cache_for_tests()
{
    found_homes_cache().reset();
}

} // namespace homes
} // namespace vorna::scanner
