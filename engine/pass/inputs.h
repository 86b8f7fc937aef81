#pragma once

// The first phase of a scan pass: everything the pass needs that does not
// come from the agents' session stores. The stores themselves, the previous
// scan's state, the user's registry (named projects, account labels, hide
// lists), the Claude desktop app's worktree bases and the Antigravity folder
// map, turned into the roots context and the hide lists of this scan.
// Nothing here fails: a file that is missing, refused, unreadable or not JSON
// counts as absent.

#include "engine/foundations/guard.h"
#include "engine/foundations/stores.h"
#include "engine/pass/types.h"
#include "engine/readers/antigravity.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::string_view kWorktreeFileName = "git-worktrees.json";

// How the phase gets the home store's Antigravity caches; replaceable so a
// test can hand in a folder map of its own.
using AntigravityCacheReader = std::function<AntigravityCaches(AgentStore const&)>;

// Gathers the inputs of one scan. The home store's scan time is the pass's
// "now". The registry and the state file are the engine's own inputs and are
// read directly; the worktree file goes through the guard.
ScanInputs gather_scan_inputs(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard,
    AntigravityCacheReader const& read_caches = antigravity_caches);

// The registry's named projects, worktree bases and folder map, with the
// home store's folders and the guard.
RootResolver build_root_resolver(std::optional<nlohmann::json> const& registry, AgentStore const& home,
    AntigravityCaches const& caches);

// The hide lists and account labels of a registry (none: all empty).
ScanFilters scan_filters_from_registry(std::optional<nlohmann::json> const& registry, std::string const& home,
    ReadGuard& guard);

// The text elements of an array, in order; anything else gives none.
std::vector<std::string> json_string_list(nlohmann::json const& value);

} // namespace vorna::scanner::pass
