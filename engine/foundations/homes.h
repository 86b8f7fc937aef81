#pragma once

// The agent homes: the folders in which Claude Code, Codex, the Gemini folder
// of Antigravity and OpenCode keep their data, each with where it came from
// (a tool's default, an agent folder the user added, a tool's environment
// variable, or a sibling of a default found on disk) and whether the read
// guard lets the engine read it. The user's own home gets the full search;
// any other home gets the four defaults only.

#include "engine/foundations/guard.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorna::scanner {

struct AgentHome {
    std::string path;   // as built (joined or normalised), never the guard's resolved form
    std::string origin; // "default", "added", "env:<VARIABLE>" or "found"
    std::string tool;   // "claude", "codex", "gemini" or "opencode"
    std::string access; // "read", "missing" or "needs_ok"
    bool operator==(AgentHome const&) const = default;
};

// A sibling home that the found-home search turned up.
struct FoundHome {
    std::string tool;
    std::string path;
    bool operator==(FoundHome const&) const = default;
};

// From a variable's name to its value; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// HOME when it is set and valid UTF-8 (an empty value stays empty), else "/".
std::string home_dir();

// The process environment; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> process_env(std::string_view name);

// The homes in this order: the four defaults, the added folders, the
// environment overrides, the found homes. Two candidates that resolve to the
// same folder (compared case-folded) keep the first.
std::vector<AgentHome> agent_homes(std::string const& home, EnvLookup const& lookup,
    std::vector<AgentFolder> const& added, std::vector<FoundHome> const& found, ReadGuard& guard);

namespace homes {

std::vector<AgentHome> discover_agent_homes(std::string const& home);

// The list being built and the compare keys of every candidate it took.
struct HomeList {
    std::vector<AgentHome> homes;
    std::unordered_set<std::string> seen_keys;
};

// Appends the home unless an earlier candidate resolved to the same folder.
void add_home(HomeList& list, ReadGuard& guard, std::string tool, std::string path, std::string origin);

// The ".claude-*" and ".codex-*" folders beside the defaults that hold
// sessions, in byte order of their names. A sibling the guard refuses is
// found without further tests.
std::vector<FoundHome> search_found_homes(ReadGuard& guard, std::string const& home);

// Test hooks for the process-wide found-homes cache. An empty clock restores
// the real monotonic clock.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
void set_found_homes_clock_for_tests(MonotonicClock clock);
void reset_found_homes_cache_for_tests();

} // namespace homes
} // namespace vorna::scanner
