#pragma once

// The scan's sessions grouped into projects: one project per grouping root,
// named so that projects sharing a folder name stay apart, with the
// registry's note and the folder facts the page shows, and the projects the
// hide lists name removed and counted.

#include "engine/foundations/guard.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::string_view kNoFolderName = "No folder recorded";

// Gives every record the registry's label for its account (a copy of any
// value), or none when the registry has no label for it.
void label_accounts(std::vector<SessionRecord>& records, std::map<std::string, nlohmann::json> const& labels);

// One project per grouping root of the sessions the hide lists let through,
// in the order the roots first appear; a session whose root the registry
// marks "ignore" joins none. Projects carry the registry's name and note.
std::vector<ScanProject> group_projects(std::vector<SessionRecord> const& records, ScanFilters const& filters,
    RootResolver const& registry);

// Names the projects the registry left unnamed: the root's folder name, or
// "<parent folder>/<folder name>" when several projects share that folder
// name; the unknown root is "No folder recorded".
void name_projects(std::vector<ScanProject>& projects);

// protected, protected_reason, gone, the Dravenor flags and last_activity.
void project_folder_flags(ScanProject& project, std::vector<SessionRecord> const& records, ReadGuard& guard);

// Removes the projects the hide lists name; gives how many were removed.
std::uint64_t filter_projects(std::vector<ScanProject>& projects, ScanFilters const& filters);

struct GroupedProjects {
    std::vector<ScanProject> projects;
    std::uint64_t hidden_projects = 0;
};

// The grouping phase as a whole: account labels, grouping, names and folder
// flags, then the project filter.
GroupedProjects build_projects(std::vector<SessionRecord>& records, ScanFilters const& filters,
    RootResolver const& registry, ReadGuard& guard);

} // namespace vorna::scanner::pass
