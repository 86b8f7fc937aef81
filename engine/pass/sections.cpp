/*
 * Counts each project's sessions by status, places the project in the sections that apply, and
 * adds up the scan's totals. Projects refer to sessions by index into the shared records.
 * summarise_projects must run first: it updates the projects in place and returns the ordered root
 * lists, whose lengths scan_totals then reports.
 */
#include "engine/pass/sections.h"

#include "engine/foundations/session_record.h"
#include "engine/pass/projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorna::scanner::pass {

namespace {

// Stands for "no time seen yet". Any real time is later, and std::max drops it when the other side
// has a value.
constexpr double kBeforeEverything = -std::numeric_limits<double>::infinity();

// A running maximum that a time which is not a number never moves.
void take_latest(double& latest, double time)
{
    if (!std::isnan(time) && time > latest)
        latest = time;
}

// A status outside these five is counted nowhere, unlike in count_total_status.
void count_status(ScanProject& project, std::string_view status)
{
    if (status == "running")
        ++project.running;
    else if (status == "waiting")
        ++project.waiting;
    else if (status == "suggested")
        ++project.suggested;
    else if (status == "moved")
        ++project.moved;
    else if (status == "quiet")
        ++project.quiet;
}

// Holds project indexes with the time each is ordered by, until ordered_roots turns them into
// roots.
struct SectionLists {
    std::vector<SectionEntry> running;
    std::vector<SectionEntry> waiting;
    std::vector<SectionEntry> moved;
    std::vector<SectionEntry> languishing;
};

// A project can be both running and waiting; moved needs neither of those. Languishing needs a
// visible session, none running or in the window, and a last human time from the floor up to but
// not including the stale cut-off. With a floor of 100 and a stale cut-off of 500, 300 languishes
// while 50 and 500 do not.
void summarise_project(std::size_t index, ScanProject& project, std::vector<SessionRecord> const& records,
    ScanCutoffs const& cutoffs, SectionLists& lists)
{
    // Starts from zero so that summarising the same projects again does not add to old counts.
    project.running = project.waiting = project.suggested = project.moved = project.quiet = project.archived = 0;
    project.section_names.clear();
    bool any_visible = false;
    bool any_in_window = false;
    bool any_running = false;
    bool any_fresh_waiting = false;
    double in_window = kBeforeEverything;
    double running = kBeforeEverything;
    double fresh_waiting = kBeforeEverything;
    double human = kBeforeEverything;

    for (auto session : project.sessions) {
        if (session >= records.size())
            continue;
        auto const& record = records[session];
        // Archived sessions stay out of the status counts and the window, but the running, waiting
        // and human checks below still see them.
        if (record.archived) {
            ++project.archived;
        } else {
            count_status(project, record.status);
            any_visible = true;
            if (record.updated >= cutoffs.window) {
                any_in_window = true;
                take_latest(in_window, record.updated);
            }
        }
        if (record.status == "running") {
            any_running = true;
            take_latest(running, record.updated);
        }
        // A wait older than the stale cut-off no longer makes its project waiting.
        if (record.status == "waiting" && record.updated >= cutoffs.stale) {
            any_fresh_waiting = true;
            take_latest(fresh_waiting, record.updated);
        }
        if (record.origin == "human")
            take_latest(human, record.updated);
    }
    // Without any human time the project counts as last touched at 0, so it can languish only if
    // the floor is 0 or lower.
    if (human == kBeforeEverything)
        human = 0;

    // Adds the section's name to the project and the project to the section's list together, so
    // the two agree.
    auto enter = [&](std::string_view word, std::vector<SectionEntry>& list, double time) {
        project.section_names.emplace_back(word);
        list.emplace_back(index, time);
    };
    // Ordered by the newest of its running and in-window sessions: one running since 100 beside
    // one that ended at 140 gives 140.
    if (any_running)
        enter("running", lists.running, std::max(running, in_window));
    if (any_fresh_waiting)
        enter("waiting", lists.waiting, std::max(in_window, fresh_waiting));
    if (!any_running && !any_fresh_waiting && any_in_window)
        enter("moved", lists.moved, in_window);
    // Languishing looks only at what the person did: a project left alone for
    // days, but not yet forgotten.
    if (!any_running && !any_in_window && any_visible && cutoffs.languishing_floor <= human
        && human < cutoffs.stale)
        enter("languishing", lists.languishing, human);
}

// Works on its own copy of the entries, which hold indexes into projects, so projects must keep
// its order until this returns.
std::vector<std::string> ordered_roots(std::vector<SectionEntry> entries, std::vector<ScanProject> const& projects)
{
    order_section(entries);
    return section_roots(entries, projects);
}

// An unknown tool adds to no counter, so these can sum to less than the number of sessions.
void count_tool(ToolCounts& counts, std::string_view tool)
{
    if (tool == "claude")
        ++counts.claude;
    else if (tool == "codex")
        ++counts.codex;
    else if (tool == "antigravity")
        ++counts.antigravity;
    else if (tool == "opencode")
        ++counts.opencode;
}

// Anything unrecognised counts as quiet, so the five counters add up to the number of sessions
// that are not archived.
void count_total_status(StatusCounts& counts, std::string_view status)
{
    if (status == "running")
        ++counts.running;
    else if (status == "waiting")
        ++counts.waiting;
    else if (status == "suggested")
        ++counts.suggested;
    else if (status == "moved")
        ++counts.moved;
    else
        ++counts.quiet;
}

void count_bucket(std::array<std::uint64_t, 8>& counts, std::string_view bucket)
{
    // The position in kBucketOrder is the slot that is counted, so the third name adds to
    // counts[2]; an unknown bucket is skipped.
    auto found = std::ranges::find(kBucketOrder, bucket);
    if (found != kBucketOrder.end())
        ++counts[static_cast<std::size_t>(found - kBucketOrder.begin())];
}

} // namespace

ScanSections summarise_projects(std::vector<ScanProject>& projects, std::vector<SessionRecord> const& records,
    ScanCutoffs const& cutoffs)
{
    SectionLists lists;
    for (std::size_t i = 0; i < projects.size(); ++i)
        summarise_project(i, projects[i], records, cutoffs, lists);
    return {
        .running = ordered_roots(std::move(lists.running), projects),
        .waiting = ordered_roots(std::move(lists.waiting), projects),
        .moved = ordered_roots(std::move(lists.moved), projects),
        .languishing = ordered_roots(std::move(lists.languishing), projects),
    };
}

ScanTotals scan_totals(std::vector<ScanProject> const& projects, std::vector<SessionRecord> const& records,
    ScanSections const& sections)
{
    ScanTotals totals;
    totals.projects = projects.size();
    for (auto const& project : projects) {
        for (auto session : project.sessions) {
            if (session >= records.size())
                continue;
            auto const& record = records[session];
            // Archived sessions are part of this total but not of the three breakdowns below. Ten
            // sessions with three archived give 10 here, 3 archived and 7 across by_status.
            ++totals.sessions;
            if (record.archived) {
                ++totals.archived;
                continue;
            }
            count_total_status(totals.by_status, record.status);
            count_tool(totals.by_tool, record.tool);
            count_bucket(totals.by_bucket, record.time_bucket);
        }
    }
    // A project that is both running and waiting counts in both, so these need not add up to
    // totals.projects.
    totals.projects_by_section = {
        .running = sections.running.size(),
        .waiting = sections.waiting.size(),
        .moved = sections.moved.size(),
        .languishing = sections.languishing.size(),
    };
    return totals;
}

} // namespace vorna::scanner::pass
