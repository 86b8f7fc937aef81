/*
 * Checks how scanned sessions are summed up into project sections, ordered section lists and
 * totals. The Scan helper turns short Session literals into records and into projects that point
 * at them, then runs summarise_projects in its constructor. That call writes section names and
 * counts into the projects themselves, so tests read both the projects and the returned lists.
 * scan_totals builds on the result and has to come after it. The last test builds its records by
 * hand, judges them first and fixes the time zone.
 */
#include "engine/foundations/session_record.h"
#include "engine/pass/sections.h"

#include "engine/foundations/timefmt.h"

#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::pass;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr double kNow = 1'700'000'000;
constexpr double kDay = 86400;
// The window opens 48 hours before kNow, at 1'699'827'200, and the stale cut-off lies five days
// back, at 1'699'568'000. Cases below sit close to both points.
auto const kCutoffs = scan_cutoffs(kNow, 48, 5);

// The defaults describe a human session seen a minute ago, so a case names just what matters to
// it. Designated initialisers must follow the declaration order; reordering these fields breaks
// the literals below.
struct Session {
    std::string status = "quiet";
    double updated = kNow - 60;
    std::string origin = "human";
    bool archived = false;
    std::string tool = "claude";
};

// Builds the projects as grouping would (each list is one project, in
// creation order) and runs the summary over them.
struct Scan {
    std::vector<SessionRecord> records;
    std::vector<ScanProject> projects;
    ScanSections sections;

    explicit Scan(std::vector<std::vector<Session>> const& groups)
    {
        for (std::size_t p = 0; p < groups.size(); ++p) {
            ScanProject project;
            project.root = "/w/p" + std::to_string(p);
            for (auto const& session : groups[p]) {
                auto record = new_session_record(session.tool, "s" + std::to_string(records.size()));
                record.status = session.status;
                record.updated = session.updated;
                record.origin = session.origin;
                record.archived = session.archived;
                record.time_bucket = std::string(recency_bucket(session.updated, kNow));
                // A project holds positions in records, not copies. The size before the push is
                // the index the new record is about to get; after the push it would point one past
                // it.
                project.sessions.push_back(records.size());
                records.push_back(std::move(record));
            }
            projects.push_back(std::move(project));
        }
        sections = summarise_projects(projects, records, kCutoffs);
    }

    std::vector<std::string> const& names(std::size_t project) const { return projects[project].section_names; }
};

TEST(ProjectSections, Cases)
{
    struct Case {
        char const* name;
        std::vector<Session> sessions;
        std::vector<std::string> sections;
    };
    // Five days exactly isn't languishing yet, 6 days is, 21 days still is, and one second more
    // leaves no section. A 3-day-old wait counts as waiting and a 6-day-old one doesn't, while a
    // running session counts even after 8 days. Only human sessions can make a project languish,
    // and an archived one still dates it. Comparisons with NaN are false, so an undatable session
    // has to end in no section.
    Case const cases[] = {
        {"archived only", {{.status = "moved", .updated = kNow - kDay, .archived = true}}, {}},
        {"running of last week", {{.status = "running", .updated = kNow - 8 * kDay}}, {"running"}},
        {"running and waiting", {{.status = "running"}, {.status = "waiting", .updated = kNow - 3 * kDay}},
            {"running", "waiting"}},
        {"moved", {{.status = "moved", .updated = kNow - 3600}, {.status = "quiet", .updated = kNow - 9 * kDay}},
            {"moved"}},
        {"stale wait languishes", {{.status = "waiting", .updated = kNow - 6 * kDay}}, {"languishing"}},
        {"21 days exactly", {{.status = "quiet", .updated = kNow - 21 * kDay}}, {"languishing"}},
        {"21 days and a second", {{.status = "quiet", .updated = kNow - 21 * kDay - 1}}, {}},
        {"at the stale cut-off", {{.status = "quiet", .updated = kNow - 5 * kDay}}, {}},
        {"no human sessions", {{.status = "quiet", .updated = kNow - 6 * kDay, .origin = "scheduled"}}, {}},
        {"waiting of another origin and languishing",
            {{.status = "waiting", .updated = kNow - 3 * kDay, .origin = "scheduled"},
                {.status = "quiet", .updated = kNow - 10 * kDay}},
            {"waiting", "languishing"}},
        {"human activity only in an archived session",
            {{.status = "quiet", .updated = kNow - 6 * kDay, .archived = true},
                {.status = "quiet", .updated = kNow - 30 * kDay, .origin = "scheduled"}},
            {"languishing"}},
        {"a session inside the window keeps it from languishing",
            {{.status = "quiet", .updated = kNow - 6 * kDay},
                {.status = "moved", .updated = kNow - 60, .origin = "scheduled"}},
            {"moved"}},
        {"undatable", {{.status = "quiet", .updated = std::nan("")}}, {}},
    };
    for (auto const& c : cases) {
        Scan scan({c.sessions});
        EXPECT_EQ(scan.names(0), c.sections) << c.name;
    }
}

TEST(ProjectSections, CountsSkipArchivedAndUnknownWords)
{
    // Eight sessions go in but the counts add up to seven: "paused" matches no counter, and the
    // archived "moved" session counts as archived alone, so moved stays at 1.
    Scan scan({{{.status = "running"}, {.status = "waiting"}, {.status = "waiting"}, {.status = "suggested"},
        {.status = "moved"}, {.status = "quiet"}, {.status = "paused"}, {.status = "moved", .archived = true}}});
    auto const& project = scan.projects[0];
    EXPECT_EQ(project.running, 1u);
    EXPECT_EQ(project.waiting, 2u);
    EXPECT_EQ(project.suggested, 1u);
    EXPECT_EQ(project.moved, 1u);
    EXPECT_EQ(project.quiet, 1u);
    EXPECT_EQ(project.archived, 1u);
}

TEST(ProjectSections, SectionTimesOrderTheLists)
{
    Scan scan({
        // waiting time: the running session inside the window is later than the wait
        {{.status = "running", .updated = kNow - 3600}, {.status = "waiting", .updated = kNow - 3 * kDay}},
        // running outside the window: each section takes its own time
        {{.status = "running", .updated = kNow - 10 * kDay}, {.status = "waiting", .updated = kNow - 2 * kDay - 60}},
        {{.status = "moved", .updated = kNow - 7200}},
        {{.status = "moved", .updated = kNow - 60}},
        {{.status = "moved", .updated = kNow - 7200}},
        {{.status = "quiet", .updated = kNow - 8 * kDay}},
        {{.status = "quiet", .updated = kNow - 6 * kDay}, {.status = "quiet", .updated = kNow - 12 * kDay}},
    });
    EXPECT_THAT(scan.sections.running, ElementsAre("/w/p0", "/w/p1"));
    // By its wait alone /w/p0 (3 days) would follow /w/p1 (2 days and a minute). It leads because
    // its hour-old running session dates the project here.
    EXPECT_THAT(scan.sections.waiting, ElementsAre("/w/p0", "/w/p1"));
    // Newest first. /w/p2 and /w/p4 are both two hours old, and the tie keeps their creation
    // order.
    EXPECT_THAT(scan.sections.moved, ElementsAre("/w/p3", "/w/p2", "/w/p4"));
    EXPECT_THAT(scan.sections.languishing, ElementsAre("/w/p6", "/w/p5"));

    // No session lies inside the window, so each list sorts by its own section's time. The newer
    // project comes second, so creation order alone can't produce the expected result.
    Scan flipped({
        {{.status = "running", .updated = kNow - 10 * kDay}, {.status = "waiting", .updated = kNow - 4 * kDay}},
        {{.status = "running", .updated = kNow - 9 * kDay}, {.status = "waiting", .updated = kNow - 2 * kDay - 60}},
    });
    EXPECT_THAT(flipped.sections.running, ElementsAre("/w/p1", "/w/p0"));
    EXPECT_THAT(flipped.sections.waiting, ElementsAre("/w/p1", "/w/p0"));
}

TEST(ProjectSections, SummarisingAgainGivesTheSame)
{
    Scan scan({{{.status = "running"}, {.status = "moved", .archived = true}}});
    // The projects passed in already carry counts and names. Both have to be rebuilt from nothing,
    // or running would read 2 and "running" would be listed twice.
    auto again = summarise_projects(scan.projects, scan.records, kCutoffs);
    EXPECT_EQ(again, scan.sections);
    EXPECT_EQ(scan.projects[0].running, 1u);
    EXPECT_EQ(scan.projects[0].archived, 1u);
    EXPECT_THAT(scan.names(0), ElementsAre("running"));
}

TEST(ScanTotals, CountsOverAllProjects)
{
    Scan scan({
        {{.status = "running"}, {.status = "waiting", .tool = "codex"}, {.status = "paused", .tool = "gemini"},
            {.status = "moved", .updated = kNow - 3 * kDay, .archived = true, .tool = "opencode"}},
        {{.status = "suggested", .updated = kNow - 8 * kDay, .tool = "antigravity"},
            {.status = "quiet", .updated = kNow - 30 * kDay, .tool = "opencode"}},
        {{.status = "moved", .updated = kNow - 3600}},
    });
    auto totals = scan_totals(scan.projects, scan.records, scan.sections);
    EXPECT_EQ(totals.projects, 3u);
    EXPECT_EQ(totals.sessions, 7u);
    EXPECT_EQ(totals.archived, 1u);
    // Unlike the counts per project, the totals put "paused" under quiet, which gives 2 together
    // with the 30-day-old session.
    EXPECT_EQ(totals.by_status, (StatusCounts {.running = 1, .waiting = 1, .suggested = 1, .moved = 1, .quiet = 2}));
    // These add up to five of the six unarchived sessions, as the gemini one lands in no counter.
    EXPECT_EQ(totals.by_tool, (ToolCounts {.claude = 2, .codex = 1, .antigravity = 1, .opencode = 1}));
    // now, this_morning, this_afternoon, this_evening, yesterday, this_week, last_week, older
    EXPECT_EQ(totals.by_bucket, (std::array<std::uint64_t, 8> {3, 0, 0, 1, 0, 0, 1, 1}));
    // Sections may overlap: the first project counts under running and waiting, so three projects
    // give a sum of four.
    EXPECT_EQ(totals.projects_by_section, (SectionCounts {.running = 1, .waiting = 1, .moved = 1, .languishing = 1}));

    auto none = scan_totals({}, {}, {});
    EXPECT_EQ(none, ScanTotals {});
}

// Sets the process's zone for one test and puts the old one back.
class ScopedZone {
public:
    // tzset reads TZ, so the variable must be set first. The member initialiser runs before the
    // body and ensures that.
    explicit ScopedZone(char const* zone)
        : m_env("TZ", zone)
    {
        ::tzset();
    }
    ~ScopedZone() { ::tzset(); }

private:
    vorna::testing::ScopedEnv m_env;
};

TEST(ScanTotals, BucketsFollowLocalDaysAcrossADaylightSavingChange)
{
    ScopedZone zone("Europe/Berlin");
    // 2025-03-31 00:30 CEST; the day before had 23 hours (clocks went forward at 02:00).
    double const now = 1'743'373'800;
    std::vector<double> const times = {
        1'743'372'000, // 00:00 CEST today: this morning, though 22:00 on the day before in UTC
        1'743'321'600, // 10:00 CEST yesterday
        1'743'291'000, // 00:30 CET yesterday, 23 hours back
        1'743'287'400, // 23:30 CET two days back, only 24 hours back
    };
    std::vector<SessionRecord> records;
    ScanProject project;
    for (auto t : times) {
        auto record = new_session_record("claude", "s" + std::to_string(records.size()));
        record.updated = t;
        project.sessions.push_back(records.size());
        records.push_back(std::move(record));
    }
    std::vector<ScanProject> projects = {project};
    auto cutoffs = scan_cutoffs(now, 48, 5);
    // The test sets neither status nor bucket on its records. Judging supplies them, so it has to
    // precede the summary and the totals.
    judge_sessions(projects, records, cutoffs, std::nullopt);
    auto sections = summarise_projects(projects, records, cutoffs);
    auto totals = scan_totals(projects, records, sections);
    // The last two times are 23 and 24 hours back with a local midnight between them, so they fall
    // into yesterday and this week. Subtracting 86'400 seconds per day would put both into
    // yesterday.
    EXPECT_EQ(totals.by_bucket, (std::array<std::uint64_t, 8> {0, 1, 0, 0, 2, 1, 0, 0}));
    EXPECT_THAT(sections.moved, ElementsAre("?"));
}

} // namespace
