#pragma once

// The summary of the judged projects: each project's counts and the sections
// of the page it belongs to, the four section lists newest first, and the
// totals over all projects.

#include "engine/foundations/session_record.h"
#include "engine/pass/judge.h"
#include "engine/pass/types.h"

#include <vector>

namespace vorna::scanner::pass {

// Fills every project's counts and section names from its judged sessions
// and gives the four section lists as project roots, newest first (equal
// times keep project order).
ScanSections summarise_projects(std::vector<ScanProject>& projects, std::vector<SessionRecord> const& records,
    ScanCutoffs const& cutoffs);

// Sessions by status, tool and time bucket over the remaining projects, and
// projects by section from the section lists.
ScanTotals scan_totals(std::vector<ScanProject> const& projects, std::vector<SessionRecord> const& records,
    ScanSections const& sections);

} // namespace vorna::scanner::pass
