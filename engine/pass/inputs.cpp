#include "engine/pass/inputs.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/truthiness.h"

#include <utility>

namespace vorna::scanner::pass {

namespace {

using nlohmann::json;

// A JSON file of the engine's own inputs, read without the guard.
std::optional<json> read_json_file(std::optional<std::string> const& path)
{
    if (!path)
        return std::nullopt;
    auto bytes = read_text_file(*path, kLargeFileCap);
    if (!bytes)
        return std::nullopt;
    return parse_json_bytes(*bytes);
}

std::string resolved_path(ReadGuard& guard, std::string_view text, std::string const& home)
{
    return guard_resolve(guard, paths::expand_user(text, home)).resolved;
}

// Keys such as "_comment" annotate the registry rather than name anything.
bool is_annotation_key(std::string const& key)
{
    return key.starts_with('_');
}

bool is_path_like(std::string_view entry)
{
    return entry.find('/') != std::string_view::npos || entry.starts_with('~');
}

// Named projects in key order; a second key that resolves to a folder
// already entered replaces its object but keeps its place.
void add_registry_projects(RootResolver& resolver, json const& registry)
{
    auto const& projects = member(registry, "projects");
    if (!projects.is_object())
        return;
    for (auto const& [key, object] : projects.items()) {
        if (is_annotation_key(key) || !object.is_object())
            continue;
        auto path = resolved_path(*resolver.read_guard, key, resolver.home);
        if (auto known = resolver.registry_index.find(path); known != resolver.registry_index.end())
            resolver.registry_projects[known->second].object = object;
        else
            resolver.add_registry_project(std::move(path), object);
    }
}

// Worktree folder name to base repository, both as the desktop app wrote them.
void add_worktree_bases(RootResolver& resolver, std::string const& claude_desktop_dir)
{
    auto path = join_path(claude_desktop_dir, kWorktreeFileName);
    if (!guard_permits(*resolver.read_guard, path))
        return;
    auto file = read_json_file(path);
    if (!file)
        return;
    auto const& worktrees = member(*file, "worktrees");
    if (!worktrees.is_object())
        return;
    for (auto const& [name, worktree] : worktrees.items()) {
        auto const& base = member(worktree, "baseRepo");
        if (base.is_string() && !base.get_ref<std::string const&>().empty())
            resolver.claude_worktree_repos.insert_or_assign(name, base.get<std::string>());
    }
}

void add_antigravity_folders(RootResolver& resolver, AntigravityCaches const& caches)
{
    auto& guard = *resolver.read_guard;
    for (auto const& [environment, main_folder] : caches.folder_map) {
        resolver.antigravity_worktree_repos.insert_or_assign(resolved_path(guard, environment, resolver.home),
            resolved_path(guard, main_folder, resolver.home));
    }
}

} // namespace

std::vector<std::string> json_string_list(json const& value)
{
    std::vector<std::string> texts;
    if (!value.is_array())
        return texts;
    for (auto const& element : value) {
        if (element.is_string())
            texts.push_back(element.get<std::string>());
    }
    return texts;
}

RootResolver build_root_resolver(std::optional<json> const& registry, AgentStore const& home,
    AntigravityCaches const& caches)
{
    RootResolver resolver;
    resolver.home = home.home;
    resolver.codex_worktrees = home.codex_worktrees;
    resolver.antigravity_worktrees = home.antigravity_worktrees;
    resolver.read_guard = home.read_guard;
    if (registry)
        add_registry_projects(resolver, *registry);
    add_worktree_bases(resolver, home.claude_desktop_dir);
    add_antigravity_folders(resolver, caches);
    return resolver;
}

ScanFilters scan_filters_from_registry(std::optional<json> const& registry, std::string const& home,
    ReadGuard& guard)
{
    ScanFilters filters;
    if (!registry)
        return filters;

    if (auto const& labels = member(*registry, "account_labels"); labels.is_object()) {
        for (auto const& [account, label] : labels.items()) {
            if (!is_annotation_key(account))
                filters.account_labels.insert_or_assign(account, label);
        }
    }

    filters.hidden_project_entries = json_string_list(member(*registry, "hide_projects"));
    for (auto& tool : json_string_list(member(*registry, "hide_tools")))
        filters.hidden_tools.push_back(unicode_lower(tool));
    filters.hidden_account_entries = json_string_list(member(*registry, "hide_accounts"));

    for (auto const& entry : filters.hidden_project_entries) {
        if (!entry.empty() && is_path_like(entry))
            filters.hidden_roots.insert(resolved_path(guard, entry, home));
    }
    for (auto const& entry : filters.hidden_project_entries) {
        if (!is_path_like(entry))
            filters.hidden_names.insert(unicode_lower(entry));
    }
    return filters;
}

ScanInputs gather_scan_inputs(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard,
    AntigravityCacheReader const& read_caches)
{
    ScanInputs inputs;
    inputs.home_store = agent_stores(settings, std::move(guard));
    auto const& home = inputs.home_store;
    inputs.now = home.scan_time;
    inputs.window_hours = settings.window_hours;
    inputs.stale_days = settings.stale_days;

    inputs.previous_state = read_json_file(settings.state_path);
    if (auto registry = read_json_file(settings.registry_path); registry && registry->is_object())
        inputs.registry = std::move(registry);

    inputs.antigravity_caches = read_caches(home);
    inputs.resolver = build_root_resolver(inputs.registry, home, inputs.antigravity_caches);
    inputs.filters = scan_filters_from_registry(inputs.registry, home.home, *home.read_guard);
    return inputs;
}

} // namespace vorna::scanner::pass
