/*
 * Runs queries against hand-built tallies and checks the refusals, the resolved dates, the counts
 * and the JSON that come back. The tally maps day numbers to open days, which list entries, or
 * sealed days, which hold totals. Today's day number is passed in, so the results do not depend on
 * the clock. Stored entries and the roots in a query are digested with the same key, which is how
 * a root given as a path finds its project.
 */
#include "engine/service/tally/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorna::tally;

namespace {

constexpr TallyKey kKey {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
std::int64_t const kToday = days_from_civil(2025, 6, 18); // a Wednesday

std::uint64_t s(std::string_view key)
{
    return session_digest(kKey, DigestKind::Session, key);
}
std::uint64_t p(std::string_view root)
{
    return session_digest(kKey, DigestKind::Project, root);
}

TallyDay open_day(std::vector<TallyEntry> entries)
{
    // The order of digests cannot be read off the texts they come from, so the helper sorts them
    // into the ascending order an open day keeps.
    std::sort(entries.begin(), entries.end());
    return OpenDay {std::move(entries)};
}

TallyQuery range(std::string from, std::string to)
{
    TallyQuery q;
    q.from = std::move(from);
    q.to = std::move(to);
    return q;
}

} // namespace

TEST(TallyQuery, RefusesMalformedRequestsInOrder)
{
    auto const at = [](std::string text, std::string span = "day") {
        TallyQuery q;
        q.at = std::move(text);
        q.span = std::move(span);
        return q;
    };
    TallyQuery only_to;
    only_to.to = "2025-06-01";
    TallyQuery bad_to_alone;
    bad_to_alone.to = "2025-6-1";
    // Two faults in one query: 17 characters are too long for a date and 4,097 roots are too many.
    // The expected message is the one for the length, which pins the order of the checks.
    TallyQuery long_and_bad_roots = at(std::string(17, '2'));
    long_and_bad_roots.roots.assign(4'097, "/r");
    TallyQuery many_roots;
    many_roots.roots.assign(4'097, "/r");
    TallyQuery long_root;
    long_root.roots = {std::string(4'097, 'r')};
    struct Case {
        char const* what;
        TallyQuery query;
        std::string_view message;
    };
    // The message tells which check came first. 30 February is reported before the absent other
    // end, and a malformed lone end is reported as a bad date, not as a missing partner.
    Case const cases[] = {
        {"a long date first", long_and_bad_roots, kQueryTooLong},
        {"a long span", at("2025-06-18", std::string(17, 'd')), kQueryTooLong},
        {"too many roots", many_roots, kQueryTooManyProjects},
        {"a long root", long_root, kQueryTooManyProjects},
        {"a bad from before the missing to", range("2025-02-30", ""), kQueryBadDate},
        {"from without to", [] { TallyQuery q; q.from = "2025-06-01"; return q; }(), kQueryOneEnd},
        {"to without from", only_to, kQueryOneEnd},
        {"a bad lone to", bad_to_alone, kQueryBadDate},
        {"a bad at", at("18/06/2025"), kQueryBadDate},
        {"an unknown span", at("2025-06-18", "quarter"), kQueryBadSpan},
        {"an inverted range", range("2025-06-02", "2025-06-01"), kQueryBadRange},
        {"4,001 days", range("2000-01-01", civil_date_text(days_from_civil(2000, 1, 1) + 4'000)), kQueryBadRange},
    };
    for (auto const& c : cases) {
        auto report = run_tally_query(kKey, {}, c.query, kToday);
        ASSERT_FALSE(report) << c.what;
        EXPECT_EQ(report.error(), c.message) << c.what;
    }
    // Both ends count: the first day plus 3,999 is a range of 4,000 days and passes, while plus
    // 4,000 above makes 4,001 and is refused.
    EXPECT_TRUE(run_tally_query(kKey, {}, range("2000-01-01", civil_date_text(days_from_civil(2000, 1, 1) + 3'999)),
        kToday));
}

TEST(TallyQuery, ResolvesSpansAroundTheirDay)
{
    struct Case {
        char const* span;
        char const* at;
        char const* from;
        char const* to;
    };
    // Weeks run from Monday to Sunday, so Wednesday the 18th and Sunday the 22nd both give 16 to
    // 22 June. A fortnight is that week and the one before it: Monday the 16th gives 9 to 22 June.
    Case const cases[] = {
        {"day", "2025-06-18", "2025-06-18", "2025-06-18"},
        {"week", "2025-06-18", "2025-06-16", "2025-06-22"},
        {"week", "2025-06-22", "2025-06-16", "2025-06-22"},
        {"fortnight", "2025-06-16", "2025-06-09", "2025-06-22"},
        {"month", "2024-02-10", "2024-02-01", "2024-02-29"},
        {"year", "2025-06-18", "2025-01-01", "2025-12-31"},
    };
    for (auto const& c : cases) {
        TallyQuery q;
        q.at = c.at;
        q.span = c.span;
        auto report = run_tally_query(kKey, {}, q, kToday);
        ASSERT_TRUE(report) << c.span;
        EXPECT_EQ(civil_date_text(report->from), c.from) << c.span << " " << c.at;
        EXPECT_EQ(civil_date_text(report->to), c.to) << c.span << " " << c.at;
    }
    // A query with nothing set means today. With no days in the tally there is no earliest day to
    // report.
    auto today = run_tally_query(kKey, {}, {}, kToday);
    EXPECT_EQ(today->from, kToday);
    EXPECT_EQ(today->to, kToday);
    EXPECT_EQ(today->earliest, std::nullopt);
}

TEST(TallyQuery, CountsDistinctSessionsHiddenWorkAndPiles)
{
    auto const codex = static_cast<std::uint8_t>(App::Codex);
    TallyDays days;
    // The totals stand for apps, sessions, projects and sub-agents. Without entries, these four
    // sessions cannot be matched with those of other days, so a report adds them as they are.
    days[kToday - 40] = SealedDay {{{3, 1, 0, 0}, 4, 2, 5}};
    days[kToday - 2] = open_day({{s("claude:a"), p("/w/app"), 0, 2}, {s("codex:b"), p("/w/lib"), codex, 0},
        {s("claude:sub"), p("/w/app"), kSubagentFlag, 0}});
    // Session a appears a second time and must still count once. Here h is hidden by its own flag;
    // x, a day later, is hidden through its project.
    days[kToday - 1] = open_day({{s("claude:a"), p("/w/app"), 0, 1}, {s("claude:h"), p("/w/app"), kHiddenSessionFlag, 0}});
    days[kToday] = open_day({{s("claude:c"), p("/w/app"), 0, 0}, {s("claude:x"), p("/w/secret"), kHiddenProjectFlag, 0}});

    // The range starts five days before the oldest stored day, so the earliest day in the report
    // cannot be confused with the start of the range.
    auto q = range(civil_date_text(kToday - 45), civil_date_text(kToday));
    q.piles = true;
    q.roots = {"/w/other", "/w/app"};
    auto report = run_tally_query(kKey, days, q, kToday);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->earliest, kToday - 40);
    EXPECT_EQ(report->totals.sessions, 4u + 3u) << "the sealed day's four, then a, b and c once each";
    EXPECT_EQ(report->totals.projects, 2u + 2u);
    EXPECT_EQ(report->totals.apps, (AppCounts {3 + 2, 1 + 1, 0, 0}));
    // Sub-agents add up day by day, unlike sessions: 5 sealed, then 2 of a plus the sub entry
    // itself, then 1 of a on the next day.
    EXPECT_EQ(report->totals.subagents, 5u + 3u + 1u);
    EXPECT_EQ(report->days.size(), 4u);
    EXPECT_TRUE(report->days.front().sealed);
    EXPECT_EQ(report->hidden, 2u);

    // Each session is one ball on the last day it was seen; positions in order of first use.
    ASSERT_TRUE(report->piles);
    // Two days ago, b is the one ball and its project gets position 0; a waits for its last day,
    // where its project gets position 1. The 2 sub-agents a had on the earlier day are left out
    // with it, so that pile keeps 1, the sub entry. The four sealed sessions have no known project
    // and are counted beside the balls.
    std::vector<TallyPile> const piles = {
        {kToday - 40, {}, 4, 5},
        {kToday - 2, {{0, 1}}, 0, 1},
        {kToday - 1, {{1, 1}}, 0, 1},
        {kToday, {{1, 1}}, 0, 0},
    };
    EXPECT_EQ(*report->piles, piles);
    // The answers follow the order of the roots asked for: /w/other is not in the tally, /w/app
    // has position 1.
    EXPECT_EQ(report->projects, (std::vector<std::optional<std::size_t>> {std::nullopt, 1}));

    // Now h and x count as well, making five sessions, and the project of x joins the last pile at
    // position 2.
    q.include_hidden = true;
    auto everything = run_tally_query(kKey, days, q, kToday);
    EXPECT_EQ(everything->hidden, 0u);
    EXPECT_EQ(everything->totals.sessions, 4u + 5u);
    EXPECT_EQ(everything->piles->back().balls, (std::vector<std::pair<std::uint64_t, std::uint64_t>> {{1, 1}, {2, 1}}));
}

TEST(TallyQuery, WritesItsReportCompactlyInMemberOrder)
{
    TallyDays days;
    days[kToday] = open_day({{s("claude:a"), p("/w/app"), 0, 2}});
    TallyQuery q;
    q.piles = true;
    q.roots = {"/w/app"};
    auto report = run_tally_query(kKey, days, q, kToday);
    ASSERT_TRUE(report);
    EXPECT_EQ(tally_report_json(*report),
        R"({"from":"2025-06-18","to":"2025-06-18","today":"2025-06-18","earliest":"2025-06-18",)"
        R"("totals":{"sessions":1,"projects":1,"subagents":2,"apps":{"claude":1,"codex":0,"antigravity":0,"opencode":0}},)"
        R"("active_days":1,"days":[{"day":"2025-06-18","sessions":1,"projects":1,"subagents":2,)"
        R"("apps":{"claude":1,"codex":0,"antigravity":0,"opencode":0},"sealed":false}],"hidden":0,)"
        R"("piles":[{"day":"2025-06-18","balls":[[0,1]],"other":0,"subagents":2}],"projects":[0]})");
    // The roots are still set, yet without piles the text ends at the hidden count: project
    // positions are left out too.
    q.piles = false;
    auto plain = tally_report_json(*run_tally_query(kKey, {}, q, kToday));
    EXPECT_TRUE(plain.ends_with(R"("active_days":0,"days":[],"hidden":0})")) << plain;
}
