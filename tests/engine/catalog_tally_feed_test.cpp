/*
 * Builds a small catalog in a temporary home and checks what the feed makes of it: how columns
 * become tally rows, how rows are paged, when a read is skipped, when the tally is saved and how
 * failures are reported. Rows go in through the catalog writer or a raw insert, tally_feed opens
 * the database by its path, and the outcome is read from the tally state, the returned message and
 * the page sizes a callback records. The state lives as long as its fixture, so the order of feeds
 * within a test matters. The wall clock is fixed through the inputs.
 */
#include "engine/service/tally/tally_feed.h"

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using vorna::tally::App;
using vorna::tally::TallyEntry;
using vorna::tally::TallyKey;
using vorna::tally::TallyRow;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace {

// The fixture puts this key into the tally state and s() digests with it; with two different keys
// no expected session would match a stored one.
constexpr TallyKey kKey {11, 22};

// The suite runs with TZ=UTC. Noon of Wednesday 2025-06-18.
std::int64_t const kToday = vorna::tally::days_from_civil(2025, 6, 18);
double seconds_at(std::int64_t day, int hour)
{
    return static_cast<double>(day * 86'400 + hour * 3'600);
}
// Day 20257 at 12:00 is 1,750,248,000 seconds, so this is 1,750,248,000,000 ms. Noon leaves room
// to move by hours without leaving the day.
std::int64_t const kNowMs = static_cast<std::int64_t>(seconds_at(kToday, 12)) * 1000;

std::uint64_t s(std::string_view key)
{
    return vorna::tally::session_digest(kKey, vorna::tally::DigestKind::Session, key);
}

// Splits at the first colon, so "codex:r" gives tool "codex" and id "r". The key must contain a
// colon: without one, npos + 1 wraps to 0 and both parts become the whole key. The key is moved
// last because both substr calls still read it.
Row make_row(std::string key, double updated, std::string root = "/w/app")
{
    Row row;
    auto colon = key.find(':');
    row.tool = key.substr(0, colon);
    row.id = key.substr(colon + 1);
    row.key = std::move(key);
    row.account = "acct";
    row.updated = updated;
    row.source_ts = updated;
    row.root = std::move(root);
    row.project_name = "app";
    return row;
}

// A day that is absent gives an empty list. A day held as anything but an OpenDay makes std::get
// throw, which fails the test.
std::vector<TallyEntry> entries_on(vorna::tally::TallyDays const& days, std::int64_t day)
{
    auto it = days.find(day);
    if (it == days.end())
        return {};
    return std::get<vorna::tally::OpenDay>(it->second).entries;
}

// A catalog under a home of its own, and a tally fed from it.
struct FeedFixture {
    // Declared first because home and path are initialised from it, and destroyed last, so the
    // writer's connection is closed before the tree goes.
    TempTree tree;
    ScopedEnv home {"HOME", tree.root().c_str()};
    std::string path = tree.path("data/metadata.sqlite");
    std::optional<MetadataCatalog> writer;
    vorna::tally::TallyState state;
    std::vector<std::size_t> pages;

    FeedFixture()
    {
        // Fatal assertions return from the function and cannot be used in a constructor, hence
        // EXPECT and the separate test before the value is moved out.
        auto opened = open_catalog(path);
        EXPECT_TRUE(opened) << opened.error();
        if (opened)
            writer.emplace(std::move(*opened));
        state.key = kKey;
    }

    void add(std::vector<Row> const& rows)
    {
        // The writer takes a bounded number of rows per call, so longer lists go in as slices;
        // std::min shortens the last one. An empty list writes nothing.
        for (std::size_t at = 0; at < rows.size(); at += kWriterLimits.rows_per_call) {
            auto end = std::min(rows.size(), at + kWriterLimits.rows_per_call);
            auto written = write_catalog_rows(*writer, std::span<Row const>(rows).subspan(at, end - at));
            ASSERT_TRUE(written) << written.error();
        }
    }

    // A row text the writer would not make, as an older program may have left it.
    void add_raw(std::string const& key, double updated, std::string const& root, std::string const& text)
    {
        auto done = sqlite_execute(writer->conn, "INSERT INTO catalog VALUES(?1,?2,?3,'t','quiet',0,?4,'p')",
            {key, updated, root, text});
        ASSERT_TRUE(done) << done.error();
    }

    TallyFeedInputs inputs()
    {
        TallyFeedInputs in;
        in.catalog_path = path;
        in.fixed_now_ms = kNowMs;
        in.on_page = [this](std::size_t rows) { pages.push_back(rows); };
        return in;
    }

    std::optional<std::string> feed(TallyFeedInputs const& in)
    {
        // The page list describes the latest feed alone, so an empty list afterwards means that
        // the catalog was not read. The tally state is not reset and carries over from feed to
        // feed.
        pages.clear();
        return tally_feed(in, state);
    }
    std::optional<std::string> feed() { return feed(inputs()); }
};

} // namespace

TEST(TallyFeedRow, ColumnsAsTheTallySeesThem)
{
    using V = SqliteValue;
    // Builds the columns in the position order the conversion expects. The defaults form a valid
    // row, so a case spells out the arguments up to the one it is about.
    auto columns = [](V key, V account = V::text("acct"), V parent = V::null(), V subagents = V::integer(0),
                       V updated = V::floating(5.5), V local_id = V::null()) {
        return SqliteRow {std::move(key), V::text("/w/app"), std::move(updated), V::integer(0), std::move(account),
            std::move(parent), std::move(subagents), std::move(local_id)};
    };

    auto two_colons = tally_row_from_columns(columns(V::text("codex:abc:def")));
    EXPECT_EQ(two_colons.tool, "codex");
    EXPECT_EQ(two_colons.id, "abc:def");
    EXPECT_EQ(two_colons.root, "/w/app");
    EXPECT_EQ(two_colons.updated, 5.5);
    EXPECT_FALSE(two_colons.running);
    // Without a colon the whole text becomes the id and the tool falls back to "claude". A key
    // that is not text turns into an empty string and takes the same fallback.
    auto no_colon = tally_row_from_columns(columns(V::text("abc")));
    EXPECT_EQ(no_colon.tool, "claude");
    EXPECT_EQ(no_colon.id, "abc");
    auto not_text = tally_row_from_columns(columns(V::integer(7)));
    EXPECT_EQ(not_text.key, "");
    EXPECT_EQ(not_text.tool, "claude");

    // Null and non-text accounts become "unknown", while an empty text is kept as it is. An empty
    // parent, in contrast, counts as no parent.
    EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::null())).account, "unknown");
    EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::integer(3))).account, "unknown");
    EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::text(""))).account, "");
    EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::text("a"), V::text(""))).parent, std::nullopt);
    EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::text("a"), V::text("p1"))).parent, "p1");
    EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::text("a"), V::null(), V::integer(0), V::integer(9),
                                         V::text("local_1")))
                  .local_id,
        "local_1");
    // An integer time is accepted and widened to 9.0; a text "9" is not parsed and gives 0.0.
    EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::text("a"), V::null(), V::integer(0), V::integer(9)))
                  .updated,
        9.0);
    EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::text("a"), V::null(), V::integer(0), V::text("9")))
                  .updated,
        0.0);

    struct Case {
        V value;
        std::uint64_t want;
    };
    // Negative, NaN and text values give 0, fractions are cut (3.7 to 3) and 1e30 stops at the
    // maximum. Converting an out-of-range double to an integer is undefined in C++, so the range
    // has to be tested before the cast.
    for (auto const& c : std::vector<Case> {{V::integer(-2), 0}, {V::floating(3.7), 3}, {V::integer(12), 12},
             {V::floating(1e30), std::numeric_limits<std::uint64_t>::max()}, {V::floating(std::nan("")), 0},
             {V::text("5"), 0}})
        EXPECT_EQ(tally_row_from_columns(columns(V::text("k"), V::text("a"), V::null(), c.value)).subagents, c.want);
}

TEST(TallyFeed, FoldsTheAvailableRowsUnderTheLock)
{
    FeedFixture fixture;
    auto parent = make_row("claude:p1", seconds_at(kToday, 9));
    parent.started_ts = seconds_at(kToday - 2, 9);
    auto child = make_row("claude:c1", seconds_at(kToday, 10));
    child.parent = "p1";
    child.subagents = 4;
    // Last updated a week ago; it can land on today only because running_keys names it below.
    auto running = make_row("codex:r", seconds_at(kToday - 7, 9));
    auto hidden = make_row("opencode:x", seconds_at(kToday, 8), "/w/other");
    fixture.add({parent, child, running, hidden});
    fixture.add_raw("claude:raw", seconds_at(kToday, 7), "/w/app", R"({"subagents":3.7,"parent":""})");
    fixture.state.running_keys = {"codex:r"};

    auto in = fixture.inputs();
    in.hidden.revision = 3;
    in.hidden.sessions["opencode:x"] = {.key = "opencode:x", .account = std::nullopt, .at = kNowMs, .last = kNowMs};
    // This replaces the fixture's callback, so it has to record the page itself for the check
    // after the feed.
    in.on_page = [&](std::size_t rows) {
        fixture.pages.push_back(rows);
        EXPECT_FALSE(fixture.state.mutex.try_lock()) << "the tally is locked while the catalog is read";
    };
    EXPECT_EQ(fixture.feed(in), std::nullopt); // no path: nothing to save
    EXPECT_THAT(fixture.pages, ElementsAre(5));
    ASSERT_TRUE(fixture.state.mutex.try_lock()) << "released on return";
    fixture.state.mutex.unlock();

    auto const& days = fixture.state.days;
    auto today = entries_on(days, kToday);
    auto entry_of = [&](std::string_view key) {
        for (auto const& entry : today)
            if (entry.session == s(key))
                return entry;
        return TallyEntry {};
    };
    // Today holds p1, c1, the running codex row, the hidden row and the raw row. Hiding a session
    // flags its entry and does not drop it.
    EXPECT_EQ(today.size(), 5u);
    EXPECT_EQ(entry_of("claude:c1").flags, vorna::tally::kSubagentFlag);
    EXPECT_EQ(entry_of("claude:c1").subagents, 4u);
    EXPECT_EQ(entry_of("codex:r").flags, static_cast<std::uint8_t>(App::Codex));
    EXPECT_EQ(entry_of("opencode:x").flags, static_cast<std::uint8_t>(App::OpenCode) | vorna::tally::kHiddenSessionFlag);
    EXPECT_EQ(entry_of("claude:raw").subagents, 3u);
    EXPECT_EQ(entries_on(days, kToday - 2).size(), 1u);
    EXPECT_TRUE(fixture.state.dirty);
    EXPECT_TRUE(fixture.state.urgent) << "the start day is a past day";
}

TEST(TallyFeed, PagesOf4096ByKeyCursor)
{
    FeedFixture fixture;
    std::vector<Row> rows;
    // Even numbers fall on today and odd ones on yesterday. With the quoted key the catalog holds
    // exactly 4,096 rows; a full page cannot show that it was the last, so a second, empty read
    // follows.
    for (int i = 0; i < 4'095; ++i)
        rows.push_back(make_row(fmt::format("claude:k{:04}", i), seconds_at(kToday - i % 2, 9)));
    // The last key of the full page holds a quote.
    rows.push_back(make_row("claude:k4095'q", seconds_at(kToday, 9)));
    fixture.add(rows);

    EXPECT_EQ(fixture.feed(), std::nullopt);
    EXPECT_THAT(fixture.pages, ElementsAre(4'096, 0));

    // "claude:z" sorts after the "claude:k" keys, so it arrives alone on the second page, read
    // from the cursor with the quote in it.
    fixture.add({make_row("claude:z", seconds_at(kToday, 9))});
    fixture.feed();
    EXPECT_THAT(fixture.pages, ElementsAre(4'096, 1));

    std::set<std::uint64_t> sessions;
    for (auto day : {kToday - 1, kToday})
        for (auto const& entry : entries_on(fixture.state.days, day))
            sessions.insert(entry.session);
    EXPECT_EQ(sessions.size(), 4'097u);
    EXPECT_TRUE(sessions.contains(s("claude:k4095'q")));
    EXPECT_TRUE(sessions.contains(s("claude:z")));
}

TEST(TallyFeed, ReadsTheCatalogOnlyWhenTheStampChanged)
{
    FeedFixture fixture;
    fixture.feed();
    EXPECT_THAT(fixture.pages, ElementsAre(0)) << "an empty catalog still feeds";
    ASSERT_TRUE(fixture.state.feed_memo);
    EXPECT_EQ(fixture.state.feed_memo->day, kToday);

    fixture.add({make_row("claude:a", seconds_at(kToday, 9))});
    fixture.feed();
    EXPECT_THAT(fixture.pages, ElementsAre(1)) << "catalog revision";
    fixture.feed();
    EXPECT_THAT(fixture.pages, IsEmpty()) << "nothing changed";

    auto in = fixture.inputs();
    in.hidden.revision = 9;
    // From here on the same inputs are reused and one thing changes at a time, so a new read can
    // be put down to that change. The revision number alone triggers it; no mark is added.
    fixture.feed(in);
    EXPECT_THAT(fixture.pages, ElementsAre(1)) << "hidden marks";
    fixture.feed(in);
    EXPECT_THAT(fixture.pages, IsEmpty());

    fixture.state.running_keys = {"claude:a"};
    fixture.feed(in);
    EXPECT_THAT(fixture.pages, ElementsAre(1)) << "running sessions";

    in.fixed_now_ms = kNowMs + 86'400'000;
    fixture.feed(in);
    EXPECT_THAT(fixture.pages, ElementsAre(1)) << "a new day";
    in.fixed_now_ms = kNowMs + 86'400'000 + 3'600'000;
    fixture.feed(in);
    EXPECT_THAT(fixture.pages, IsEmpty()) << "later on the same day";
}

TEST(TallyFeed, SavesWhenDueAlsoWhenTheReadIsSkipped)
{
    FeedFixture fixture;
    // With a path set the tally can be saved; the tests that leave it unset get no message from a
    // successful feed.
    fixture.state.path = fixture.tree.path("data/tally.json");
    auto const start = std::chrono::steady_clock::now();
    fixture.add({make_row("claude:a", seconds_at(kToday, 9))});

    auto in = fixture.inputs();
    in.monotonic_now = start;
    auto first = fixture.feed(in);
    ASSERT_TRUE(first);
    EXPECT_THAT(*first, MatchesRegex("tally saved: 1 days, 1 entries, [0-9]+ bytes"));
    EXPECT_FALSE(vorna::testing::read_all(*fixture.state.path).empty());

    fixture.add({make_row("claude:b", seconds_at(kToday, 10))});
    // The throttle runs on the monotonic time given here, while the wall clock stays at noon, so
    // no new day interferes.
    in.monotonic_now = start + std::chrono::seconds(10);
    EXPECT_EQ(fixture.feed(in), std::nullopt);
    EXPECT_TRUE(fixture.state.dirty) << "today's change waits for the throttle";

    // The catalog is unchanged since the last feed, so the read is skipped, yet the pending change
    // is written: 2 entries where the first save had 1. Saving must therefore not depend on
    // reading.
    in.monotonic_now = start + std::chrono::seconds(600);
    auto due = fixture.feed(in);
    EXPECT_THAT(fixture.pages, IsEmpty());
    ASSERT_TRUE(due);
    EXPECT_THAT(*due, MatchesRegex("tally saved: 1 days, 2 entries, [0-9]+ bytes"));
}

TEST(TallyFeed, ReportsAFailureOnceUntilASuccess)
{
    FeedFixture fixture;
    auto broken = fixture.inputs();
    broken.catalog_path = fixture.tree.path("elsewhere/metadata.sqlite");

    EXPECT_EQ(fixture.feed(broken), "tally not updated: metadata cache unavailable");
    EXPECT_EQ(fixture.feed(broken), std::nullopt);
    EXPECT_FALSE(fixture.state.feed_memo) << "a failed read stores no stamp";

    // A good feed clears the remembered error, which is why the same failure is reported again
    // afterwards instead of being held back as a repeat.
    EXPECT_EQ(fixture.feed(), std::nullopt);
    EXPECT_EQ(fixture.state.last_feed_error, std::nullopt);
    EXPECT_EQ(fixture.feed(broken), "tally not updated: metadata cache unavailable");
}

TEST(TallyFeed, StandInRunsFeedNothing)
{
    FeedFixture fixture;
    fixture.add({make_row("claude:a", seconds_at(kToday, 9))});
    auto in = fixture.inputs();
    in.stand_in = true;
    EXPECT_EQ(fixture.feed(in), std::nullopt);
    EXPECT_THAT(fixture.pages, IsEmpty());
    // The run ends before the tally is even loaded, so the state stays as the fixture made it.
    EXPECT_FALSE(fixture.state.loaded);
    EXPECT_TRUE(fixture.state.days.empty());
}
