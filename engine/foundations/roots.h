#pragma once

// Project roots: the working folder of a session turned into the folder that
// names its project. That is the git work tree it ran in, with the agents'
// own worktree folders folded back to the repository they came from, and with
// the user's registry able to declare sub-projects and parent projects. Every
// look at the disk goes through the scan's read guard.

#include "engine/foundations/guard.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorna::scanner {

// One project of the registry file: its resolved path and its JSON object.
struct RegistryProject {
    std::string path;
    nlohmann::json object;
};

// The roots context of one scan. The scan pass fills everything but the two
// caches before it asks for the first root; the caches grow during the scan.
// Used by one thread at a time.
struct ProjectRoots {
    std::vector<RegistryProject> registry_projects;
    // Resolved project path to its entry in registry_projects.
    std::unordered_map<std::string, std::size_t> registry_index;
    std::string home;
    std::string codex_worktrees;
    std::string antigravity_worktrees;
    // Working-folder text, exactly as asked for, to its root.
    std::unordered_map<std::string, std::string> root_cache;
    // Claude worktree name to the base repository's path.
    std::unordered_map<std::string, std::string> claude_worktree_repos;
    // Antigravity worktree folder to repository folder, both resolved.
    std::unordered_map<std::string, std::string> antigravity_worktree_repos;
    // Last path component of a root to the first root seen with it.
    std::unordered_map<std::string, std::string> roots_by_name;
    std::shared_ptr<ReadGuard> read_guard;

    // Appends a project and points the index at it; a path added again keeps
    // both entries, and the index names the later one.
    void add_registry_project(std::string path, nlohmann::json object);
    // The project registered under a resolved path; null when there is none.
    RegistryProject const* registry_project(std::string const& path) const;
};

// The root of a working folder; "?" for the empty text. Remembers the answer
// for the rest of the scan (root_cache, roots_by_name).
std::string project_root_for_cwd(ProjectRoots& roots, std::string const& cwd);

// The nearest folder at or above folder that holds a ".git" folder, a
// ".dravenor" folder, or a ".git" file (a linked work tree, folded to its main
// repository when the file says so). None when the walk reaches "", "/" or
// the home folder first: the home is never a root.
std::optional<std::string> git_root_of(ProjectRoots& roots, std::string const& folder);

namespace roots {

// Where a path goes into a Claude Code worktree: the first "/.claude/worktrees/"
// with no line break before it that a non-empty name follows (the name runs to
// the next "/" or the end). None when there is no such place.
struct ClaudeWorktreeMatch {
    std::size_t at = 0; // where "/.claude/worktrees/" begins
    std::string_view name;
};
std::optional<ClaudeWorktreeMatch> find_claude_worktree(std::string_view path);

} // namespace roots

} // namespace vorna::scanner
