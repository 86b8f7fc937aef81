/*
 * Finds the project root that a working directory belongs to. project_root_for_cwd resolves the
 * path, takes the first answer of the rules in first_candidate_root, then lets a longer registered
 * folder replace it and follows the registry's "parent" links upward. Questions about the disk go
 * through the read guard held in ProjectRoots. That object also carries results between calls:
 * root_cache repeats earlier answers, and roots_by_name helps place worktrees that no longer lead
 * to a repository, so an answer can depend on which paths were asked before.
 */
#include "engine/foundations/roots.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"

#include <set>
#include <string_view>

namespace vorna::scanner {

namespace {

// The byte limit bounds the read of a ".git" file, the character limit the part of its decoded
// text that is searched; a marker beyond either is not found.
constexpr std::size_t kGitFileCap = 8192;
constexpr std::size_t kGitFileChars = 500;
constexpr std::string_view kGitdirPrefix = "gitdir:";
constexpr std::string_view kMainRepoMarker = "/.git/worktrees/";
constexpr std::string_view kClaudeWorktrees = "/.claude/worktrees/";

std::string unify_line_ends(std::string_view text)
{
    // A "\r\n" pair and a lone "\r" each become one "\n", so "a\r\nb\rc" gives "a\nb\nc" and a
    // search for "\n" finds the end of a line in every style.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

bool starts_with_folder(std::string_view text, std::string_view folder)
{
    // The slash test keeps "/a/bc" from counting as inside "/a/b". The folder itself is not
    // inside, and folder must come without a trailing slash: "/a/" does not match "/a/b".
    return text.size() > folder.size() && text.starts_with(folder) && text[folder.size()] == '/';
}

std::string resolved(ProjectRoots& roots, std::string const& path)
{
    return guard_resolve(*roots.read_guard, path).resolved;
}

std::string resolved_expanded(ProjectRoots& roots, std::string const& path)
{
    return resolved(roots, paths::expand_user(path, roots.home));
}

// The root that the ".git" file of a linked work tree in folder names.
std::string linked_work_tree_root(ProjectRoots& roots, std::string const& folder, std::string const& git_file)
{
    // Each failure below answers with folder itself, so a ".git" file that cannot be used still
    // marks a root.
    auto bytes = guarded_read_capped(*roots.read_guard, git_file, kGitFileCap);
    if (!bytes)
        return folder;
    std::string_view valid = *bytes;
    // The cap may have cut the last character short; any other fault spoils the file.
    auto prefix = text::valid_prefix(valid);
    if (prefix.length != valid.size() && !prefix.cut_off)
        return folder;
    valid = valid.substr(0, prefix.length);

    auto unified = unify_line_ends(valid);
    auto content = text::trim(text::first_decoded_scalars(unified, kGitFileChars));
    if (!content.starts_with(kGitdirPrefix))
        return folder;
    auto value = text::trim_start(content.substr(kGitdirPrefix.size()));
    auto line = value.substr(0, value.find('\n'));
    // "gitdir: /src/app/.git/worktrees/fix" yields "/src/app". A submodule's file points into
    // ".git/modules" instead, has no marker, and leaves the submodule as its own root.
    auto marker = line.find(kMainRepoMarker);
    if (marker == std::string_view::npos)
        return folder;
    return resolved(roots, std::string(line.substr(0, marker)));
}

// The non-empty components of the part of path inside folder; none when
// path does not lie strictly inside folder (an empty folder holds nothing).
std::optional<std::vector<std::string_view>> components_inside(std::string_view path, std::string_view folder)
{
    // Without the empty test, an unset folder would match every absolute path, since each starts
    // with "" followed by a slash.
    if (folder.empty() || !starts_with_folder(path, folder))
        return std::nullopt;
    std::vector<std::string_view> parts;
    auto rest = path.substr(folder.size() + 1);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        // Doubled or trailing slashes make empty parts, which are dropped so that the indexes
        // count real names only.
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

// Rule 1 (Claude Code worktree).
std::optional<std::string> claude_worktree_root(ProjectRoots& roots, std::string const& path)
{
    auto match = roots::find_claude_worktree(path);
    if (!match)
        return std::nullopt;
    // A repository recorded for the worktree's name wins over the position in the path. Without
    // one, "/src/app/.claude/worktrees/fix/lib" gives "/src/app", the text before the marker.
    if (auto repo = roots.claude_worktree_repos.find(std::string(match->name));
        repo != roots.claude_worktree_repos.end())
        return resolved(roots, repo->second);
    return path.substr(0, match->at);
}

// Rules 2 and 4 (Codex and Antigravity worktrees): the real root when it lies
// outside the worktree folder, else an earlier root of the same name, else
// the project's folder under "~/code".
std::optional<std::string> agent_worktree_root(ProjectRoots& roots, std::string const& path,
    std::string const& worktrees, std::size_t name_index)
{
    // Two components are required, so name_index must be 0 or 1. With worktrees "/w", the path
    // "/w/a/b/src" has the name "b" at index 1 and "a" at index 0.
    auto parts = components_inside(path, worktrees);
    if (!parts || parts->size() < 2)
        return std::nullopt;
    if (guard_kind(*roots.read_guard, path) != PathKind::Missing) {
        auto git_root = git_root_of(roots, path);
        // A root that still lies under worktrees is the worktree itself, not the project, so the
        // search goes on by name.
        if (git_root && !git_root->starts_with(worktrees))
            return *git_root;
    }
    std::string name((*parts)[name_index]);
    // project_root_for_cwd fills this map as it settles roots outside the worktree folders.
    if (auto seen = roots.roots_by_name.find(name); seen != roots.roots_by_name.end())
        return seen->second;
    // This last guess is built from text alone; whether the folder exists is not checked.
    return join_path(join_path(roots.home, "code"), name);
}

// Rule 3 (Antigravity worktree map). An exact key first; else, of the keys
// that contain the path, the longest, and among equal lengths the smallest in
// byte order, so the answer never depends on the map's order.
std::optional<std::string> antigravity_mapped_root(ProjectRoots const& roots, std::string const& path)
{
    if (auto exact = roots.antigravity_worktree_repos.find(path); exact != roots.antigravity_worktree_repos.end())
        return exact->second;
    std::string const* best_key = nullptr;
    std::string const* best_repo = nullptr;
    for (auto const& [key, repo] : roots.antigravity_worktree_repos) {
        // With keys "/w/a" and "/w/a/b", the path "/w/a/b/c" matches both and takes the repository
        // of the second.
        if (!starts_with_folder(path, key))
            continue;
        if (!best_key || key.size() > best_key->size() || (key.size() == best_key->size() && key < *best_key)) {
            best_key = &key;
            best_repo = &repo;
        }
    }
    if (!best_repo)
        return std::nullopt;
    return *best_repo;
}

std::string first_candidate_root(ProjectRoots& roots, std::string const& path)
{
    // The order decides when several rules fit. The worktree rules come before the plain git
    // search, which would otherwise stop at the worktree's own folder in some cases. A path that
    // no rule places is its own root.
    if (auto root = claude_worktree_root(roots, path))
        return *root;
    if (auto root = agent_worktree_root(roots, path, roots.codex_worktrees, 1))
        return *root;
    if (auto root = antigravity_mapped_root(roots, path))
        return *root;
    if (auto root = agent_worktree_root(roots, path, roots.antigravity_worktrees, 0))
        return *root;
    if (guard_kind(*roots.read_guard, path) != PathKind::Missing) {
        if (auto root = git_root_of(roots, path))
            return *root;
    }
    return path;
}

bool in_worktree_folder(std::string_view root, std::string const& worktrees)
{
    // Every text starts with an empty prefix, so an unset folder has to be ruled out first.
    return !worktrees.empty() && root.starts_with(worktrees);
}

} // namespace

namespace roots {

std::optional<ClaudeWorktreeMatch> find_claude_worktree(std::string_view path)
{
    std::size_t from = 0;
    for (;;) {
        auto at = path.find(kClaudeWorktrees, from);
        // A line feed anywhere before the marker ends the search, since later matches would have
        // it before them too.
        if (at == std::string_view::npos || path.substr(0, at).find('\n') != std::string_view::npos)
            return std::nullopt;
        auto rest = path.substr(at + kClaudeWorktrees.size());
        auto name = rest.substr(0, rest.find('/'));
        if (!name.empty())
            return ClaudeWorktreeMatch {at, name};
        // A marker with no name after it, as in "/a/.claude/worktrees//x", is passed over; moving
        // on by one character lets a later marker still be found.
        from = at + 1;
    }
}

} // namespace roots

void ProjectRoots::add_registry_project(std::string path, nlohmann::json object)
{
    // The index is stored before the push, so it is the new entry's position, and path is copied
    // here before the next line moves it. For a repeated path the lookup gives the newest entry,
    // while the older one stays in the list.
    registry_index.insert_or_assign(path, registry_projects.size());
    registry_projects.push_back({std::move(path), std::move(object)});
}

RegistryProject const* ProjectRoots::registry_project(std::string const& path) const
{
    auto found = registry_index.find(path);
    if (found == registry_index.end() || found->second >= registry_projects.size())
        return nullptr;
    // The pointer refers into registry_projects; use it before that list changes.
    return &registry_projects[found->second];
}

std::optional<std::string> git_root_of(ProjectRoots& roots, std::string const& folder)
{
    auto& guard = *roots.read_guard;
    std::string current = folder;
    for (;;) {
        // The climb ends before the home folder is examined, so a ".git" in home does not turn
        // everything beneath it into one project.
        if (current.empty() || current == "/" || current == roots.home)
            return std::nullopt;
        auto git = join_path(current, ".git");
        auto git_kind = guard_kind(guard, git);
        if (git_kind == PathKind::Folder)
            return current;
        // Tested before the ".git" file on purpose of order: a linked work tree that holds this
        // folder is its own root and is not traced back to the main repository.
        if (guard_kind(guard, join_path(current, ".dravenor")) == PathKind::Folder)
            return current;
        if (git_kind == PathKind::File)
            return linked_work_tree_root(roots, current, git);
        auto parent = paths::dirname(current);
        if (parent == current) // "//" and the like: no folder above
            return std::nullopt;
        current = std::move(parent);
    }
}

std::string project_root_for_cwd(ProjectRoots& roots, std::string const& cwd)
{
    if (cwd.empty())
        return "?";
    // The key is cwd as given, so two spellings of one folder have separate entries. A cached
    // answer is returned unchanged even when the registry has grown since.
    if (auto cached = roots.root_cache.find(cwd); cached != roots.root_cache.end())
        return cached->second;

    auto path = resolved_expanded(roots, cwd);
    auto root = first_candidate_root(roots, path);

    // Registry sub-projects: a longer registered folder that holds the path.
    auto root_chars = text::count_scalars(root);
    for (auto const& project : roots.registry_projects) {
        if (project.path != path && !starts_with_folder(path, project.path))
            continue;
        auto chars = text::count_scalars(project.path);
        // Only a strictly longer path replaces the root, so the longest registered folder around
        // the path wins: root "/src/app" gives way to "/src/app/tools" for a path inside the
        // latter.
        if (chars > root_chars) {
            root = project.path;
            root_chars = chars;
        }
    }

    // Registry parents, until a path comes up again.
    std::set<std::string> visited;
    while (auto const* project = roots.registry_project(root)) {
        if (!project->object.is_object())
            break;
        auto parent = project->object.find("parent");
        if (parent == project->object.end() || !parent->is_string())
            break;
        auto const& parent_text = parent->get_ref<std::string const&>();
        // visited stops circular links: if A names B and B names A, the walk goes A, B, A and ends
        // there because A cannot be inserted twice.
        if (parent_text.empty() || !visited.insert(root).second)
            break;
        // registry_project matches by exact text, so the parent is expanded and resolved before
        // the next lookup.
        root = resolved_expanded(roots, parent_text);
    }

    roots.root_cache.emplace(cwd, root);
    // Roots inside a worktree folder are not recorded, or a later worktree of the same name would
    // be given one of them as its project.
    if (!in_worktree_folder(root, roots.codex_worktrees) && !in_worktree_folder(root, roots.antigravity_worktrees)) {
        auto slash = root.rfind('/');
        auto name = slash == std::string::npos ? root : root.substr(slash + 1);
        // The first root of a name is kept: after "/a/app", a later "/b/app" does not change what
        // "app" stands for.
        roots.roots_by_name.try_emplace(std::move(name), root);
    }
    return root;
}

} // namespace vorna::scanner
