#pragma once

// The scan's sessions as catalog rows, and the stable orders of projects,
// sections, rows, a project's sessions and accounts.

#include "engine/catalog/row.h"
#include "engine/foundations/session_record.h"
#include "engine/pass/types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::scanner::pass {

// The rows of all sessions of all projects, projects in the order they were
// formed, each project's sessions in its own order. A record over a size
// limit yields no row and is counted. The rows are written over those of
// reused (the rows of an earlier call, say), whose texts' room is used again.
struct ProjectedRows {
    std::vector<catalog::Row> rows;
    std::size_t over_limits = 0;
};

ProjectedRows project_session_rows(std::vector<ScanProject> const& projects,
    std::vector<SessionRecord> const& records, double window_cutoff, std::vector<catalog::Row> reused = {});

// Project indices, newest last activity first (stable).
std::vector<std::size_t> order_projects(std::vector<ScanProject> const& projects);

// (project index, section time)
using SectionEntry = std::pair<std::size_t, double>;

// Newest first, stable.
void order_section(std::vector<SectionEntry>& entries);
std::vector<std::string> section_roots(std::vector<SectionEntry> const& entries,
    std::vector<ScanProject> const& projects);

// Which of the rows are of sessions a reader returned in this pass.
std::vector<char> rows_read_in_pass(std::vector<catalog::Row> const& rows, SeenThisPass const& seen);

// Rows of sessions a reader returned in this pass first, the rest after them,
// each part in its order; by the pass's identities or by rows_read_in_pass.
void order_rows_for_catalog(std::vector<catalog::Row>& rows, SeenThisPass const& seen);
void order_rows_read_first(std::vector<catalog::Row>& rows, std::vector<char> const& read_in_pass);

// Record indices of one project in the order of its view.
std::vector<std::size_t> order_project_sessions(ScanProject const& project,
    std::vector<SessionRecord> const& records);

// By tool word ascending, then most sessions first (stable).
void order_accounts(std::vector<AccountEntry>& accounts);

// running 0, waiting 1, suggested 2, moved 3, quiet 4, any other word 9.
int status_rank(std::string_view status);

} // namespace vorna::scanner::pass
