/*
 * Runs the pass's record functions against a real SQLite catalog opened in a temporary tree, with
 * a fixed clock. Small builders make a stored row and a reader's record for the same session, and
 * the differing titles, times and accounts show which side won. The tests go through completion
 * from rows, folding of duplicates and the top-up from the catalog, then through
 * resident_sessions, which joins these steps. Several of them compare an answer given with warm
 * caches to one given after the caches are reset, or compare the picks with a plain SQL query over
 * the same table.
 */
#include "engine/foundations/session_record.h"
#include "engine/pass/records.h"

#include "engine/catalog/writer.h"
#include "engine/foundations/cache.h"
#include "engine/foundations/sqlite.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vorna::scanner::pass {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

// Whole seconds of this size are exact in a double, and so are the offsets added to them, which is
// why the tests can compare times with EXPECT_EQ rather than with a tolerance.
constexpr double kNow = 1'767'225'600.0; // 2026-01-01 00:00 UTC

// The title differs from the one reader_record gives, so a test can tell from it whether the row
// or the reader supplied the value. Fields left unset here, such as surface, cwd and started_ts,
// are gaps that a test fills when it needs them.
catalog::Row stored(std::string_view tool, std::string_view id, double updated)
{
    catalog::Row row;
    row.tool = tool;
    row.id = id;
    row.key = std::string(tool) + ":" + std::string(id);
    row.account = "acct-1";
    row.title = "Stored title";
    row.updated = updated;
    row.source_ts = updated;
    row.root = "/home/u/code/app";
    row.project_name = "app";
    return row;
}

// Uses the same account as stored(), so by default a record and a row of the same tool and id also
// agree on the account, which lets the row's times count. Tests change the account to switch that
// off.
SessionRecord reader_record(std::string_view tool, std::string_view id, double updated)
{
    auto made = new_session_record(tool, id);
    made.account = "acct-1";
    made.title = "Reader title";
    made.updated = updated;
    made.source_ts = updated;
    return made;
}

// Builds each key from tool and id instead of reading the key field, so records that came from a
// reader and records that came from the catalog compare alike.
std::vector<std::string> keys_of(std::vector<SessionRecord> const& records)
{
    std::vector<std::string> keys;
    for (auto const& r : records)
        keys.push_back(r.tool + ":" + r.id);
    return keys;
}

// Member order matters: env_home reads tree while it is being constructed, and destruction runs in
// reverse, so the catalog and the environment setting go before the directory does.
class RecordsTest : public ::testing::Test {
protected:
    RecordsTest()
    {
        // EXPECT is used because the ASSERT macros return from the enclosing function with an
        // expression, which a constructor may not do.
        auto opened = catalog::open_catalog(tree.path("data/metadata.sqlite"));
        EXPECT_TRUE(opened) << opened.error();
        catalog.emplace(std::move(*opened));
    }

    // Tests also call this a second time with the same key to change a row that is already stored.
    // A failed ASSERT here leaves this helper but not the calling test.
    void store(std::vector<catalog::Row> const& rows)
    {
        auto written = catalog::write_catalog_rows(*catalog, rows);
        ASSERT_TRUE(written) << written.error();
    }

    // Completion works in place on a list, so the single record is wrapped in one and read back
    // from its front. The catalog stays as it is, so one record can be completed again after a
    // change to the row.
    SessionRecord completed(SessionRecord record)
    {
        std::vector<SessionRecord> list {std::move(record)};
        complete_from_catalog(list, *catalog, kNow);
        return list.front();
    }

    TempTree tree;
    ScopedEnv env_home {"HOME", tree.root().c_str()};
    // Optional so that the constructor can fill it after opening, and so that a test can close the
    // catalog and open it again in the middle.
    std::optional<catalog::MetadataCatalog> catalog;
    std::vector<std::string> log_lines;
    // Captures this, so the lines end up in the log_lines of the running test's own fixture
    // object; each test starts with none.
    catalog::CatalogLog log = [this](std::string const& line) { log_lines.push_back(line); };
};

// ---------------------------------------------------------------------------
// Completion from stored rows

TEST_F(RecordsTest, CommandLineRecordOfADesktopSessionBecomesTheDesktopSession)
{
    // The row differs from the record in each field that the takeover concerns, so every
    // expectation below names its side: surface, title, account, local id, archived state and
    // source come from the row, while the parent and the time stay the reader's.
    auto row = stored("claude", "s1", kNow - 500);
    row.surface = "desktop";
    row.title = "Desktop title";
    row.account = "acct-desktop";
    row.local_id = "local_0a1b";
    row.archived = true;
    row.source = "/home/u/Library/Application Support/Claude/claude-code-sessions/a/o/local_0a1b.json";
    row.parent = "p-row";
    row.cwd = "/home/u/code/app";
    store({row});

    auto record = reader_record("claude", "s1", kNow - 100);
    record.account = "acct-cli"; // a different account: the times stay the reader's
    record.source = "/home/u/.claude/projects/-home-u-code-app/s1.jsonl";
    record.parent = "p-reader";
    record.local_id = "other";
    auto done = completed(record);

    EXPECT_EQ(done.surface, "desktop");
    EXPECT_EQ(done.title, "Desktop title");
    EXPECT_EQ(done.account, "acct-desktop");
    EXPECT_EQ(done.local_id, "local_0a1b");
    EXPECT_TRUE(done.archived);
    EXPECT_EQ(done.source, row.source);
    // The parent is not part of the takeover. The reader's own value stands although the row has
    // another.
    EXPECT_EQ(done.parent, "p-reader");
    EXPECT_EQ(done.cwd, "/home/u/code/app");
    EXPECT_EQ(done.updated, kNow - 100);

    // A row without a local id or source takes them away too.
    row.local_id.reset();
    row.source.reset();
    row.parent.reset();
    store({row});
    // With the parent cleared on both sides there is nothing to fill the gap from. The record
    // still carries its own local id and source, so the empty results show that the row's missing
    // values replaced them.
    record.parent.reset();
    done = completed(record);
    EXPECT_EQ(done.local_id, std::nullopt);
    EXPECT_EQ(done.source, std::nullopt);
    EXPECT_EQ(done.parent, std::nullopt);

    // A Codex record is never made a desktop session.
    auto codex_row = stored("codex", "t1", kNow - 500);
    // The row claims the desktop surface just as the Claude row did, so the tool alone makes the
    // difference here.
    codex_row.surface = "desktop";
    store({codex_row});
    EXPECT_EQ(completed(reader_record("codex", "t1", kNow - 100)).surface, "cli");
}

TEST_F(RecordsTest, TimesFromTheFutureAndFromTheRow)
{
    double const nan = std::nan("");
    double const inf = std::numeric_limits<double>::infinity();
    // Each case gives the reader's two times and the two wanted after completion. Zero stands for
    // no time. For example, an update time of now + 61 is first dropped to 0, then the row's now -
    // 1000 is later than 0 and is taken; with the account "acct-2" the row's times do not count
    // and the 0 remains.
    struct Case {
        char const* name;
        std::string account;
        std::string surface;
        double updated;
        double started;
        double want_updated;
        double want_started;
    };
    // The stored row: updated now - 1000, started now - 5000, account "acct-1".
    Case const cases[] = {
        {"61 s ahead is dropped, then the row's", "acct-1", "cli", kNow + 61, 0, kNow - 1000, kNow - 5000},
        {"60 s ahead stays", "acct-1", "cli", kNow + 60, kNow - 10, kNow + 60, kNow - 10},
        {"newer row time wins", "acct-1", "cli", kNow - 2000, 0, kNow - 1000, kNow - 5000},
        {"NaN takes the row's", "acct-1", "cli", nan, nan, kNow - 1000, kNow - 5000},
        {"bad start times become the row's", "acct-1", "cli", kNow - 10, -1, kNow - 10, kNow - 5000},
        {"infinite start", "acct-1", "cli", kNow - 10, inf, kNow - 10, kNow - 5000},
        {"future start", "acct-1", "cli", kNow - 10, kNow + 61, kNow - 10, kNow - 5000},
        {"unknown cli account matches", "unknown", "cli", kNow - 2000, 0, kNow - 1000, kNow - 5000},
        {"unknown desktop account does not", "unknown", "desktop", kNow - 2000, 0, kNow - 2000, 0},
        {"other account keeps its own", "acct-2", "cli", kNow + 61, kNow - 7, 0, kNow - 7},
    };
    auto row = stored("codex", "t1", kNow - 1000);
    // The start time has to be set by hand, since stored() leaves it out. Without it the cases
    // that fall back to the row's start would have nothing to fall back to.
    row.started_ts = kNow - 5000;
    store({row});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = reader_record("codex", "t1", c.updated);
        record.account = c.account;
        record.surface = c.surface;
        record.started_ts = c.started;
        auto done = completed(record);
        // NaN is unequal to everything, itself included, so these checks also fail if a NaN gets
        // through completion.
        EXPECT_EQ(done.updated, c.want_updated);
        EXPECT_EQ(done.started_ts, c.want_started);
    }

    // Without a row only the first step applies.
    auto lone = reader_record("codex", "none", kNow + 61);
    // Both times are bad in different ways, one too far ahead and one negative. With no row to
    // fall back to, both end as 0 and the rest of the record is left alone.
    lone.started_ts = -3;
    auto done = completed(lone);
    EXPECT_EQ(done.updated, 0);
    EXPECT_EQ(done.started_ts, 0);
    EXPECT_EQ(done.title, "Reader title");
}

TEST_F(RecordsTest, GapsTitlesAndAccountsFromTheRow)
{
    // The row is newer than the record below, by now - 1000 against now - 2000, so an unchanged
    // time there can only be due to the accounts differing.
    auto row = stored("claude", "s1", kNow - 1000);
    row.account = "acct-2";
    row.cwd = "/home/u/code/app";
    row.entry = "cli";
    row.purged = "gone";
    // Both the placeholder title and the account "unknown" count as no information, so this row
    // has nothing to offer for either field.
    auto untitled = stored("claude", "s2", kNow - 1000);
    untitled.title = "(untitled)";
    untitled.account = "unknown";
    store({row, untitled});

    // Another account: no times, but the gaps are filled.
    auto record = reader_record("claude", "s1", kNow - 2000);
    record.account = "acct-9";
    record.title = "(untitled)";
    auto done = completed(record);
    EXPECT_EQ(done.updated, kNow - 2000);
    EXPECT_EQ(done.cwd, "/home/u/code/app");
    EXPECT_EQ(done.entry, "cli");
    EXPECT_EQ(done.purged, "gone"); // no transcript of its own
    EXPECT_EQ(done.title, "Stored title");
    EXPECT_EQ(done.account, "acct-9");

    // Own facts stay; a transcript keeps the record's purged state.
    record.cwd = "/elsewhere";
    record.entry = "sdk-ts";
    // A source of its own is what separates this round from the last: the row still says "gone",
    // but a record that names its transcript does not take that over.
    record.source = "/home/u/.claude/projects/-home-u-code-app/s1.jsonl";
    record.title = "Own";
    record.account = "unknown";
    done = completed(record);
    EXPECT_EQ(done.cwd, "/elsewhere");
    EXPECT_EQ(done.entry, "sdk-ts");
    EXPECT_EQ(done.purged, std::nullopt);
    EXPECT_EQ(done.title, "Own");
    EXPECT_EQ(done.account, "acct-2"); // a Claude record's unknown account

    // The title is a JSON value, not a plain string, so a reader can hand over null or a number.
    // These count as no title, just like the empty string and the placeholder.
    for (json const& title : {json(""), json(nullptr), json(7), json("(untitled)")}) {
        SCOPED_TRACE(title.dump());
        record.title = title;
        EXPECT_EQ(completed(record).title, "Stored title");
    }

    // A stored "(untitled)" replaces nothing, and an unknown account stays.
    auto blank = reader_record("claude", "s2", kNow);
    // The empty title must come back empty and not as "(untitled)", so a placeholder is not
    // swapped for another placeholder.
    blank.title = "";
    blank.account = "unknown";
    done = completed(blank);
    EXPECT_EQ(done.title, "");
    EXPECT_EQ(done.account, "unknown");
}

// ---------------------------------------------------------------------------
// Folding

// The stored rows are kept for the catalog's content generation: after each
// kind of change, by this connection or another, what completes a record is
// what a reading without the kept rows finds.
TEST_F(RecordsTest, KeptLookUpsAnswerAsAFreshReadingAfterEachKindOfChange)
{
    // Of the three reader records below, t3 has no row yet. It shows that a failed look-up is not
    // kept either once a row for it appears.
    auto row = stored("codex", "t1", kNow - 1000);
    row.cwd = "/home/u/code/app";
    store({row, stored("codex", "t2", kNow - 900)});
    std::vector<SessionRecord> const records {reader_record("codex", "t1", kNow - 2000),
        reader_record("codex", "t2", kNow - 2000), reader_record("codex", "t3", kNow - 2000)};
    // Works on a copy of the records, because completion changes its list in place and a second
    // call would otherwise start from the completed ones. The facts are joined into strings so
    // that a mismatch prints readably.
    auto facts = [&] {
        auto list = records;
        complete_from_catalog(list, *catalog, kNow);
        std::vector<std::string> out;
        for (auto const& record : list)
            out.push_back(fmt::format("{} {} {} {}", record.id, record.updated, record.title.dump(),
                record.cwd.value_or("-")));
        return out;
    };
    // Writes through a second connection to the same file, so the fixture's own connection plays
    // no part in the change. The old catalog is closed before the new one is opened, and whatever
    // is kept in memory outlives that reopening.
    auto elsewhere = [&](std::string const& sql) {
        auto other = sqlite_open(tree.path("data/metadata.sqlite"), kCatalogOpenFlags, 1000);
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(sqlite_exec(*other, sql));
        // The next scan opens its catalog afresh.
        catalog.reset();
        auto opened = catalog::open_catalog(tree.path("data/metadata.sqlite"));
        ASSERT_TRUE(opened) << opened.error();
        catalog.emplace(std::move(*opened));
    };
    struct Change {
        char const* name;
        std::function<void()> apply;
    };
    // The changes build on each other, since the catalog is not restored between them: t3, added
    // in the third step, is still there in the last. What is checked is that two readings agree,
    // not fixed values, so a new kind of change needs just an entry here.
    std::vector<Change> const changes = {
        {"nothing", [] {}},
        {"a row's time moved here", [&] { store({stored("codex", "t1", kNow - 500)}); }},
        {"a row added here", [&] { store({stored("codex", "t3", kNow - 100)}); }},
        {"a row's gap filled elsewhere",
            [&] { elsewhere("UPDATE catalog SET row=json_set(row,'$.cwd','/elsewhere') WHERE key='codex:t2'"); }},
        {"a row removed elsewhere", [&] { elsewhere("DELETE FROM catalog WHERE key='codex:t1'"); }},
    };
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        (void)facts(); // the kept rows of the catalog before the change
        change.apply();
        // Read before the caches are reset, so this answer may use kept rows. A generation check
        // that missed the change would return the old facts here, and the reading after the reset
        // would differ.
        auto const kept = facts();
        cache::reset_all_caches_for_tests();
        EXPECT_EQ(kept, facts());
    }
}

// The kept resident sessions answer as freshly made ones: after a change to
// the catalog here or elsewhere, to the readers' records, and when the clock
// reaches a reader time that lay in the future.
TEST_F(RecordsTest, KeptResidentSessionsAnswerAsFreshOnesAfterEachKindOfChange)
{
    // t1 has both a row and a reader record, while t9 has a row alone and so enters the result
    // through the top-up. Both ways into the list are covered.
    store({stored("codex", "t1", kNow - 1000), stored("codex", "t9", kNow - 5000)});
    double now = kNow;
    // The time of t4 is 10 s beyond the allowed slack. After the clock moves by 5 it is still 5 s
    // beyond and is dropped as before; after another 20 it lies 15 s inside the slack and counts,
    // although neither the records nor the catalog changed.
    std::vector<SessionRecord> readers_gave {reader_record("codex", "t1", kNow - 2000),
        reader_record("codex", "t2", kNow - 2000), reader_record("codex", "t4", kNow + kFutureSlackSeconds + 10)};
    // Reads now and readers_gave by reference, so each change below shows in the next call. The
    // size of the seen set is added as a last line, because a stale set would not show in the
    // records.
    auto facts = [&] {
        auto resident = resident_sessions(*catalog, readers_gave, now, log);
        EXPECT_TRUE(resident) << resident.error();
        std::vector<std::string> out;
        for (auto const& record : resident ? resident->records : std::vector<SessionRecord> {})
            out.push_back(fmt::format("{} {} {} {}", record.key.empty() ? record.id : record.key, record.updated,
                record.title.dump(), record.cwd.value_or("-")));
        out.push_back(fmt::format("seen {}", resident ? resident->seen->size() : 0));
        return out;
    };
    struct Change {
        char const* name;
        std::function<void()> apply;
    };
    std::vector<Change> const changes = {
        {"nothing", [] {}},
        {"the clock moved, dropping the same times", [&] { now += 5; }},
        {"the clock reached a reader time that lay ahead", [&] { now += 20; }},
        {"a row added here", [&] { store({stored("codex", "t8", kNow - 100)}); }},
        {"a row changed elsewhere", [&] {
             // Unlike the test above, the fixture's catalog stays open here, so the already open
             // connection has to notice what another one wrote.
             auto other = sqlite_open(tree.path("data/metadata.sqlite"), kCatalogOpenFlags, 1000);
             ASSERT_TRUE(other) << other.error();
             ASSERT_TRUE(sqlite_exec(*other, "UPDATE catalog SET row=json_set(row,'$.cwd','/elsewhere') "
                                             "WHERE key='codex:t1'"));
         }},
        {"a reader's title changed", [&] { readers_gave[1].title = "Renamed"; }},
        {"a reader's folder changed", [&] { readers_gave[0].cwd = "/home/u/code/elsewhere"; }},
        {"a reader's session gone", [&] { readers_gave.pop_back(); }},
    };
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        // The answer before the change, kept once the same list came twice.
        (void)facts();
        (void)facts();
        change.apply();
        auto const kept = facts();
        cache::reset_all_caches_for_tests();
        EXPECT_EQ(kept, facts());
    }
}

// Later means the place in the list, not the time: the newest page comes last and is older, yet
// its title and wait items win. The times are merged on their own, each taking the larger, so now
// - 100 and now - 900 come from the cursor page. The opencode record with the same id stays apart,
// because the tool is part of the identity.
TEST_F(RecordsTest, SameThreadTwiceKeepsTheLaterRecordAtTheFirstPlace)
{
    auto cursor_page = reader_record("codex", "t1", kNow - 100);
    cursor_page.started_ts = kNow - 900;
    cursor_page.title = "from the cursor page";
    auto newest_page = reader_record("codex", "t1", kNow - 300);
    newest_page.title = "from the newest page";
    newest_page.wait_items = {{"unread", "new reply"}};
    cursor_page.wait_items = {{"ask", "question"}};

    auto folded = fold_duplicate_records(
        {cursor_page, reader_record("codex", "t2", kNow), newest_page, reader_record("opencode", "t1", kNow)});

    EXPECT_THAT(keys_of(folded), ElementsAre("codex:t1", "codex:t2", "opencode:t1"));
    EXPECT_EQ(folded[0].title, "from the newest page");
    EXPECT_EQ(folded[0].updated, kNow - 100);
    EXPECT_EQ(folded[0].started_ts, kNow - 900);
    ASSERT_EQ(folded[0].wait_items.size(), 1u); // not Claude: no merging
    EXPECT_EQ(folded[0].wait_items[0].kind, "unread");

    // A later NaN time gives way; an earlier NaN takes the later one.
    auto early = reader_record("codex", "t3", std::nan(""));
    auto late = reader_record("codex", "t3", kNow);
    EXPECT_EQ(fold_duplicate_records({early, late})[0].updated, kNow);
    EXPECT_EQ(fold_duplicate_records({late, early})[0].updated, kNow);
}

// For Claude the surface decides and not the place in the list, so both orders must give the same
// record. What the desktop record lacks, such as origin, start time and wait items, still comes
// from the other one.
TEST_F(RecordsTest, ClaudeDesktopRecordWinsAndWaitItemsMerge)
{
    auto walked = reader_record("claude", "s1", kNow - 50);
    walked.wait_items = {{"ask", "asked a question"}};
    walked.asks_are_offers = true;
    walked.origin = "scheduled";
    walked.started_ts = kNow - 800;
    walked.title = "transcript";
    auto desktop = reader_record("claude", "s1", kNow - 90);
    desktop.surface = "desktop";
    desktop.title = "desktop";
    desktop.live_wait_only = true;

    for (bool desktop_first : {false, true}) {
        SCOPED_TRACE(desktop_first);
        auto folded = desktop_first ? fold_duplicate_records({desktop, walked})
                                    : fold_duplicate_records({walked, desktop});
        ASSERT_EQ(folded.size(), 1u);
        auto const& one = folded[0];
        EXPECT_EQ(one.surface, "desktop");
        EXPECT_EQ(one.title, "desktop");
        EXPECT_EQ(one.updated, kNow - 50);
        EXPECT_EQ(one.started_ts, kNow - 800);
        EXPECT_EQ(one.origin, "scheduled");
        EXPECT_TRUE(one.asks_are_offers);
        ASSERT_EQ(one.wait_items.size(), 1u);
        // The walked record's item was an "ask", but its asks_are_offers flag turns it into an
        // "offer" in the merge, while the flag itself is kept too.
        EXPECT_EQ(one.wait_items[0].kind, "offer");
        EXPECT_TRUE(one.live_wait_only); // exactly one item
    }

    // With two merged items the desktop state no longer carries the wait alone.
    desktop.wait_items = {{"question", "asked a question"}};
    auto folded = fold_duplicate_records({walked, desktop});
    EXPECT_EQ(folded[0].wait_items.size(), 2u);
    EXPECT_FALSE(folded[0].live_wait_only);
}

// A page's record (a cursor page reads no tails) may come before or after the
// live list's record of the same session; either way the live judgement, a
// running flag and a real title stay.
TEST_F(RecordsTest, LiveJudgementAndRealTitleOutlastAPageRecord)
{
    // The two records each hold half of the truth: this one has the judgement and the time but a
    // placeholder title, the page has a real title and no time. Plain last-wins folding would lose
    // one half in either order.
    auto live = reader_record("codex", "t1", kNow - 60);
    live.live_judged = true;
    live.live = "open";
    live.wait_items = {{"interrupted", "interrupted by you"}};
    live.title = "(untitled)";
    auto page = reader_record("codex", "t1", 0);
    page.title = "Tidy the parser";

    for (bool live_first : {true, false}) {
        SCOPED_TRACE(live_first);
        auto folded = live_first ? fold_duplicate_records({live, page}) : fold_duplicate_records({page, live});
        ASSERT_EQ(folded.size(), 1u);
        EXPECT_EQ(folded[0].title, "Tidy the parser");
        EXPECT_EQ(folded[0].live, "open");
        ASSERT_EQ(folded[0].wait_items.size(), 1u);
        EXPECT_EQ(folded[0].wait_items[0].kind, "interrupted");
        EXPECT_EQ(folded[0].updated, kNow - 60);
    }

    // A busy sub-agent makes the live record run; the page saw no process.
    auto parent = reader_record("claude", "s1", kNow);
    parent.live_judged = true;
    parent.running = true;
    // This record comes last and would normally win, but it is not live-judged. Its "open" fills
    // in what the parent record does not set, while the parent's running flag and real title
    // survive.
    auto pid_page = reader_record("claude", "s1", kNow);
    pid_page.live = "open";
    pid_page.title = "(untitled)";
    auto folded = fold_duplicate_records({parent, pid_page});
    EXPECT_TRUE(folded[0].running);
    EXPECT_EQ(folded[0].live, "open");
    EXPECT_EQ(folded[0].title, "Reader title");
}

// The live list names a Claude transcript without calling it the source;
// the newest page, whose window turns from scan to scan, names the same file
// as its source with the file's time. Whether a scan met the page or not,
// the resident session names the same transcript and source, so its stored
// row does not change between unchanged scans.
TEST_F(RecordsTest, ClaudeSessionIsTheSameWhetherOrNotTheTurningPageListedIt)
{
    std::string const file = "/home/u/.claude/projects/-home-u-code-app/s1.jsonl";
    auto live = reader_record("claude", "s1", kNow - 60);
    live.transcript = file;
    // With no source time of its own, the live record depends on the stored row for now - 30. That
    // holds because the row's source is the same file as the transcript named here.
    live.source_ts = 0;
    auto page = reader_record("claude", "s1", kNow - 60);
    page.source = file;
    page.source_ts = kNow - 30;
    auto row = stored("claude", "s1", kNow - 60);
    row.source = file;
    row.source_ts = kNow - 30;
    store({row});

    // Returns the three fields that must not vary from scan to scan. The caches are reset on each
    // call so that one order of records cannot be answered from what the previous one left behind.
    auto resident_of = [&](std::vector<SessionRecord> readers_gave) {
        auto resident = resident_sessions(*catalog, std::move(readers_gave), kNow, log);
        EXPECT_TRUE(resident) << resident.error();
        EXPECT_EQ(resident ? resident->records.size() : 0u, 1u);
        auto const& one = resident->records.front();
        cache::reset_all_caches_for_tests();
        return fmt::format("{} | {} | {}", one.transcript.value_or("-"), one.source.value_or("-"), one.source_ts);
    };
    auto const expected = fmt::format("{} | {} | {}", file, file, kNow - 30);
    EXPECT_EQ(resident_of({live}), expected);
    EXPECT_EQ(resident_of({live, page}), expected);
    EXPECT_EQ(resident_of({page, live}), expected);

    // A stored source of another file is no source of this transcript.
    row.source = "/home/u/.claude/projects/-home-u-code-app/other.jsonl";
    store({row});
    EXPECT_EQ(resident_of({live}), fmt::format("{} | - | 0", file));
}

// ---------------------------------------------------------------------------
// Top-up from the catalog

TEST_F(RecordsTest, TopUpTakesAtMost64OfARootOpenOnesFirst)
{
    std::vector<catalog::Row> rows;
    for (int i = 0; i < 100; ++i) {
        // Starting at 100 gives every id three digits, and a higher number means a newer session.
        // Sessions big190 to big199 are the newest but archived, so they show whether open ones
        // really go first.
        auto row = stored("codex", "big" + std::to_string(100 + i), kNow - 10'000 + i);
        row.root = "/home/u/code/big";
        row.archived = i >= 90; // the ten newest are archived
        rows.push_back(row);
    }
    for (int i = 0; i < 10; ++i) {
        auto row = stored("claude", "small" + std::to_string(i), kNow - 50'000 + i);
        row.root = "/home/u/code/small";
        rows.push_back(row);
    }
    store(rows);

    std::vector<SessionRecord> records {reader_record("codex", "big150", kNow)};
    auto topped = top_up_from_catalog(records, *catalog, log);
    ASSERT_TRUE(topped) << topped.error();

    // The big root's share of 64 runs from big189 down to big126. It includes big150, which the
    // list already has, so 63 are added and its place is not given to big125. The small root adds
    // all of its 10, for 74 in total.
    ASSERT_EQ(records.size(), 1u + 63 + 10); // big150 is picked but already there
    int archived = 0;
    // Starts at 1 because the first record is the reader's own. The top-up appends behind what is
    // there, and its part alone has to run from newest to oldest.
    for (std::size_t i = 1; i < records.size(); ++i) {
        archived += records[i].archived;
        if (i > 1) {
            EXPECT_GE(records[i - 1].updated, records[i].updated) << i;
        }
    }
    EXPECT_EQ(archived, 0);
    // The open sessions of the big root from big189 down to big126, without big150.
    EXPECT_EQ(records[1].id, "big189");
    EXPECT_EQ(records[63].id, "big126");
    EXPECT_EQ(records[64].id, "small9");
    EXPECT_EQ(records.back().id, "small0");
    EXPECT_EQ(records[1].key, "codex:big189");
}

TEST_F(RecordsTest, TopUpFillsTo512AndNoFurther)
{
    // Twelve roots of 60 make 720 rows, and 60 is below the share of 64, so the overall limit is
    // the one that bites: 10 records are given and 502 are added.
    std::vector<catalog::Row> rows;
    for (int root = 0; root < 12; ++root)
        for (int i = 0; i < 60; ++i) {
            auto row = stored("codex", "r" + std::to_string(root) + "-" + std::to_string(i), kNow - root * 100 - i);
            row.root = "/home/u/code/p" + std::to_string(root);
            rows.push_back(row);
        }
    store(rows);

    std::vector<SessionRecord> few(10, reader_record("opencode", "x", kNow));
    for (int i = 0; i < 10; ++i)
        few[i].id = "x" + std::to_string(i);
    ASSERT_TRUE(top_up_from_catalog(few, *catalog, log));
    EXPECT_EQ(few.size(), 512u);

    // A list already past the limit is neither extended nor cut back to it.
    std::vector<SessionRecord> many(600, reader_record("opencode", "y", kNow));
    for (int i = 0; i < 600; ++i)
        many[i].id = "y" + std::to_string(i);
    ASSERT_TRUE(top_up_from_catalog(many, *catalog, log));
    EXPECT_EQ(many.size(), 600u);
}

// What ranking each root's rows with SQLite's own window function picks.
constexpr std::string_view kRankedBySqlite =
    "WITH ranked AS (SELECT key, root, updated, archived, "
    "row_number() OVER (PARTITION BY root ORDER BY archived, updated DESC, key DESC) AS rn "
    "FROM temp.available_catalog), "
    "pick AS (SELECT key FROM ranked WHERE rn <= ?2 ORDER BY updated DESC, key DESC LIMIT ?1) "
    "SELECT c.key FROM pick p JOIN temp.available_catalog c ON c.key = p.key "
    "ORDER BY c.updated DESC, c.key DESC";

TEST_F(RecordsTest, TopUpPicksWhatRankingEachRootInSqlitePicks)
{
    // Roots of every size around the share, equal times within and across
    // roots, and archived sessions among the newest and the oldest.
    std::vector<catalog::Row> rows;
    // A small generator instead of a random device keeps the rows the same on every run. Unsigned
    // overflow wraps by definition, and the shift drops the low bits, which repeat quickly in this
    // kind of generator.
    std::uint32_t seed = 7;
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1'103'515'245u + 12'345u;
        return (seed >> 8) % below;
    };
    for (int root = 0; root < 24; ++root) {
        int const count = root == 0 ? 200 : static_cast<int>(next(root % 3 == 0 ? 120 : 40));
        for (int i = 0; i < count; ++i) {
            // Only 90 different times a minute apart are drawn, so ties are common and the order
            // by key has to settle them. C++ does not fix which of the two draws in this call runs
            // first; that does no harm, because the expected picks are computed from the same
            // stored rows.
            auto row = stored(next(2) ? "codex" : "claude", "r" + std::to_string(root) + "-" + std::to_string(i),
                kNow - 60.0 * next(90));
            // Roots 17 to 23 become p0/sub to p6/sub, below roots that exist themselves. They must
            // count as roots of their own and not share a parent's 64.
            row.root = "/home/u/code/p" + std::to_string(root % 17) + (root >= 17 ? "/sub" : "");
            row.archived = next(4) == 0;
            rows.push_back(row);
        }
    }
    store(rows);

    for (std::size_t places : {0u, 1u, 37u, 300u, 512u}) {
        SCOPED_TRACE(places);
        std::vector<SessionRecord> records;
        // Fills the list so that exactly the wanted number of places is left below 512. The tool
        // differs from the stored ones, so none of these records can stand for a stored session.
        // With 0 places nothing may be added.
        for (std::size_t i = 0; i < 512 - places; ++i)
            records.push_back(reader_record("opencode", "x" + std::to_string(i), kNow));
        auto topped = top_up_from_catalog(records, *catalog, log);
        ASSERT_TRUE(topped) << topped.error();
        auto picked = keys_of(records);
        picked.erase(picked.begin(), picked.begin() + static_cast<std::ptrdiff_t>(512 - places));

        // The first parameter limits the whole pick and the second each root's share. Archived is
        // 0 or 1, so ascending order puts open sessions first within a root, then newer ones, then
        // the higher key. The final order ignores the archived state, and the comparison below
        // covers order as well as content.
        auto expected = sqlite_query_rows(catalog->conn, kRankedBySqlite,
            {static_cast<std::int64_t>(places), static_cast<std::int64_t>(kTopUpPerRoot)});
        ASSERT_TRUE(expected) << expected.error();
        std::vector<std::string> want;
        for (auto const& row : *expected)
            want.push_back(*row.front().as_text());
        EXPECT_EQ(picked, want);
    }
}

TEST_F(RecordsTest, DamagedStoredRowIsSkippedAndLoggedOnce)
{
    store({stored("codex", "good", kNow - 10)});
    // Written with plain SQL, because the row's JSON must not match what the catalog's own writer
    // produces. Its time is the newest in the table, so the top-up meets it first and must still
    // go on to the good row.
    auto inserted = sqlite_execute(catalog->conn,
        "INSERT INTO catalog VALUES(?1,?2,'/home/u/code/app','t','quiet',0,?3,'app')",
        {std::string("codex:damaged"), kNow, std::string("{\"key\":\"codex:damaged\",\"bogus\":1}")});
    ASSERT_TRUE(inserted) << inserted.error();

    // The list starts empty each time but the catalog stays the same, so the second round meets
    // the damaged row again and must skip it without a second log line.
    for (int scan = 0; scan < 2; ++scan) {
        std::vector<SessionRecord> records;
        auto topped = top_up_from_catalog(records, *catalog, log);
        ASSERT_TRUE(topped) << topped.error();
        EXPECT_THAT(keys_of(records), ElementsAre("codex:good"));
    }
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_THAT(log_lines[0], ::testing::HasSubstr("codex:damaged"));
}

TEST_F(RecordsTest, FailingTopUpFailsWithSqliteText)
{
    // The top-up reads this temporary view, which belongs to this connection alone. Dropping it
    // makes the query fail, and the failure must reach the caller of resident_sessions instead of
    // passing for an empty top-up.
    ASSERT_TRUE(sqlite_exec(catalog->conn, "DROP VIEW temp.available_catalog"));
    auto resident = resident_sessions(*catalog, {reader_record("codex", "t1", kNow)}, kNow, log);
    ASSERT_FALSE(resident);
    EXPECT_THAT(resident.error(), ::testing::HasSubstr("no such table"));
}

// ---------------------------------------------------------------------------
// The whole step

TEST_F(RecordsTest, SeenIsTakenBeforeCompletionAndFoldedStoredSessionsAreNotAddedTwice)
{
    // The row and the reader's record agree on tool and id but not on account, so the session
    // changes its identity when completion gives it "acct-desktop".
    auto row = stored("claude", "s1", kNow - 100);
    row.surface = "desktop";
    row.account = "acct-desktop";
    store({row, stored("codex", "t9", kNow - 5000)});

    auto cli = reader_record("claude", "s1", kNow - 10);
    cli.account = "unknown";
    auto resident = resident_sessions(*catalog,
        {cli, reader_record("codex", "t1", kNow - 20), reader_record("codex", "t1", kNow - 30)}, kNow, log);
    ASSERT_TRUE(resident) << resident.error();

    // Two identities from three records, since the codex thread came twice. The Claude one is
    // still held under "unknown", the account the reader gave, while the record itself carries the
    // row's account. The row is nevertheless not added again; t9 is the one session the top-up
    // brings in.
    EXPECT_EQ(resident->seen->size(), 2u);
    EXPECT_TRUE(resident->seen->contains(session_identity("claude", "s1", "unknown")));
    EXPECT_TRUE(resident->seen->contains(session_identity("codex", "t1", "acct-1")));
    EXPECT_THAT(keys_of(resident->records), ElementsAre("claude:s1", "codex:t1", "codex:t9"));
    EXPECT_EQ(resident->records[0].account, "acct-desktop");
    EXPECT_EQ(resident->records[0].surface, "desktop");
    EXPECT_THAT(log_lines, IsEmpty());
}

TEST(SessionIdentity, StoredToolTextsOtherThanTheThreeAreAntigravity)
{
    EXPECT_EQ(identity_tool_word("claude"), "claude");
    EXPECT_EQ(identity_tool_word("codex"), "codex");
    EXPECT_EQ(identity_tool_word("opencode"), "opencode");
    EXPECT_EQ(identity_tool_word("antigravity"), "antigravity");
    EXPECT_EQ(identity_tool_word("gemini"), "antigravity");
    EXPECT_EQ(identity_tool_word(""), "antigravity");
    // The match is exact, so the capital letter alone sends "Codex" to the fallback word. The id
    // and the account go into the identity unchanged.
    EXPECT_EQ(session_identity("Codex", "a", "b"), (SessionIdentity {"antigravity", "a", "b"}));
}

} // namespace
} // namespace vorna::scanner::pass
