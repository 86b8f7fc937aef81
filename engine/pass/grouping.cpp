#include "engine/pass/grouping.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/truthiness.h"
#include "engine/pass/project_roots.h"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorna::scanner::pass {

namespace {

using json = nlohmann::json;

json const& registry_entry(RootResolver const& registry, std::string const& root)
{
    static json const none = json::object();
    auto const* project = registry.registry_project(root);
    return project ? project->object : none;
}

ScanProject new_project(std::string const& root, json const& entry)
{
    ScanProject project;
    project.root = root;
    auto const& name = member(entry, "name");
    if (name.is_string() && !name.get_ref<std::string const&>().empty())
        project.name = name.get<std::string>();
    project.note = member(entry, "note");
    return project;
}

// Records that never went through the roots phase have no grouping root yet.
std::string const& grouping_root_of(SessionRecord const& record)
{
    return record.grouping_root.empty() ? record.root : record.grouping_root;
}

} // namespace

void label_accounts(std::vector<SessionRecord>& records, std::map<std::string, json> const& labels)
{
    for (auto& record : records) {
        auto found = labels.find(record.account);
        record.account_label = found == labels.end() ? std::nullopt : std::optional(found->second);
    }
}

std::vector<ScanProject> group_projects(std::vector<SessionRecord> const& records, ScanFilters const& filters,
    RootResolver const& registry)
{
    auto const hidden_accounts = hidden_account_set(filters);
    std::vector<ScanProject> projects;
    std::unordered_map<std::string, std::size_t> by_root;
    for (auto at = next_visible_session(records, hidden_accounts, filters.hidden_tools, 0); at;
         at = next_visible_session(records, hidden_accounts, filters.hidden_tools, *at + 1)) {
        auto const& root = grouping_root_of(records[*at]);
        auto const& entry = registry_entry(registry, root);
        if (is_truthy(member(entry, "ignore")))
            continue;
        auto [place, added] = by_root.try_emplace(root, projects.size());
        if (added)
            projects.push_back(new_project(root, entry));
        projects[place->second].sessions.push_back(*at);
    }
    return projects;
}

void name_projects(std::vector<ScanProject>& projects)
{
    std::unordered_map<std::string_view, std::size_t> uses;
    for (auto const& project : projects)
        ++uses[file_name_of(project.root)];
    for (auto& project : projects) {
        if (!project.name) {
            auto folder = file_name_of(project.root);
            if (uses[folder] == 1) {
                project.name = std::string(folder);
            } else {
                auto parent = paths::dirname(project.root);
                project.name = std::string(file_name_of(parent)) + "/" + std::string(folder);
            }
        }
        if (project.root == "?" && project.name == "?")
            project.name = std::string(kNoFolderName);
    }
}

void project_folder_flags(ScanProject& project, std::vector<SessionRecord> const& records, ReadGuard& guard)
{
    bool const absolute = project.root.starts_with('/');
    project.is_protected = absolute && guard_resolve(guard, project.root).refused;
    project.protected_reason = std::nullopt;
    if (project.is_protected) {
        if (auto reason = guard_stop_reason(guard, project.root))
            project.protected_reason = std::string(stop_reason_word(*reason));
    }
    project.gone = absolute && !project.is_protected && guard_kind(guard, project.root) == PathKind::Missing;
    auto flags = dravenor_flags(guard, project.root, project.is_protected);
    project.is_dravenor = flags.is_dravenor;
    project.open_requests = flags.open_requests;
    for (auto index : project.sessions) {
        double updated = records[index].updated;
        if (!std::isnan(updated) && updated > project.last_activity)
            project.last_activity = updated;
    }
}

std::uint64_t filter_projects(std::vector<ScanProject>& projects, ScanFilters const& filters)
{
    auto removed = std::erase_if(projects, [&](ScanProject const& project) {
        return !project_passes_filters(filters.hidden_roots, filters.hidden_names, project);
    });
    return static_cast<std::uint64_t>(removed);
}

GroupedProjects build_projects(std::vector<SessionRecord>& records, ScanFilters const& filters,
    RootResolver const& registry, ReadGuard& guard)
{
    label_accounts(records, filters.account_labels);
    GroupedProjects grouped;
    grouped.projects = group_projects(records, filters, registry);
    name_projects(grouped.projects);
    for (auto& project : grouped.projects)
        project_folder_flags(project, records, guard);
    grouped.hidden_projects = filter_projects(grouped.projects, filters);
    return grouped;
}

} // namespace vorna::scanner::pass
