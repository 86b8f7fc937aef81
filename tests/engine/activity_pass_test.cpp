/*
 * Runs whole activity passes over temporary homes and checks the counts they give, the notes they
 * leave and whether they write the cache file. A pass reads the cache, lists and counts session
 * files, and saves only when something has changed, so most tests chain several passes over one
 * cache path with the clock moved on by seconds. The clock comes from the store's scan_time, not
 * from the system. Later tests use more files than one pass can take and require the passes to
 * settle: no notes, no bytes read, and a cache file left untouched.
 */
#include "engine/readers/activity/pass.h"

#include "tests/support/agent_stores.h"
#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vorna::scanner::activity;
using vorna::scanner::AgentStore;
using vorna::testing::TempTree;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// The suite runs with TZ=UTC.
constexpr std::int64_t kNow = 1'750'000'200; // 2025-06-15 15:10 UTC
constexpr std::int64_t kDay = 86'400;
// Activity is counted in 300 s buckets. kNow is a multiple of 300, so it opens bucket 5,833,334
// and kNow - 1 would already fall in the one before.
constexpr std::int64_t kBucket = kNow / 300;

std::string iso(std::int64_t seconds)
{
    std::time_t t = seconds;
    std::tm parts {};
    // gmtime_r keeps the text in UTC, as the trailing Z says, whatever the local zone. The result
    // has 20 characters, such as 2025-06-15T15:10:00Z, so 32 bytes are ample.
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// One prompt as a transcript line, with its newline, so that calls can be joined into a file. The
// uuid depends on the session alone: two prompts of one session differ only in their timestamp.
std::string user(std::string const& session, std::int64_t at)
{
    return nlohmann::json {{"type", "user"}, {"timestamp", iso(at)}, {"sessionId", session}, {"uuid", "u-" + session},
        {"message", {{"role", "user"}, {"content", "please"}}}}
               .dump()
        + "\n";
}

// One assistant message as a transcript line. Each tool_use block counts as a step in the second
// number of a series bucket, while the message itself adds one to the first.
std::string reply(std::string const& session, std::int64_t at, std::string const& id, int tools = 0)
{
    auto content = nlohmann::json::array({{{"type", "text"}, {"text", "ok"}}});
    for (int i = 0; i < tools; ++i)
        content.push_back({{"type", "tool_use"}, {"name", "Read"}});
    return nlohmann::json {{"type", "assistant"}, {"timestamp", iso(at)}, {"sessionId", session},
        {"message", {{"id", id}, {"content", content}}}}
               .dump()
        + "\n";
}

// A file replaced by renaming another over it gets a new inode even if its time looks the same, so
// the tests compare this along with the write time. A failed stat gives 0.
ino_t inode_of(std::string const& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ActivityPass : public ::testing::Test {
protected:
    vorna::testing::ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;

    void SetUp() override { tree.mkdir(".claude/projects"); }

    // The passes take their time from scan_time, so a later now stands for a later pass without
    // any waiting. Each call also makes a new read guard.
    AgentStore store(std::int64_t now = kNow) const
    {
        AgentStore s;
        s.home = tree.root();
        s.scan_time = static_cast<double>(now);
        s.claude_projects = tree.path(".claude/projects");
        s.codex_state_db = tree.path(".codex/state_5.sqlite");
        s.read_guard = vorna::scanner::fsx::new_read_guard(s.home);
        return s;
    }

    void session_file(std::string const& relative, std::string const& content, std::int64_t mtime)
    {
        // The order matters: writing moves the modification time to the present, so the chosen
        // stamp has to be set last.
        tree.write(relative, content);
        tree.set_mtime(relative, mtime);
    }
};

} // namespace

TEST_F(ActivityPass, RefusesACacheInsideASessionStoreAndStillCountsToday)
{
    session_file(".claude/projects/-p/s1.jsonl", user("s1", kNow - 60), kNow - 60);
    std::vector<std::string> warnings;
    // The folder is spelled .CLAUDE while the store's is .claude. On a file system that ignores
    // case both name the same folder, so the refusal must not depend on the spelling.
    auto result = run_activity_pass(store(), tree.path(".CLAUDE/activity.json"), warnings);
    EXPECT_EQ(result.cache, "none");
    EXPECT_FALSE(result.saved);
    EXPECT_THAT(warnings, ElementsAre(std::string(kNoteInsideSessionStore), std::string(kNoteNoCache)));
    // Without a cache there is nothing to build on from earlier passes, but today's files are
    // still read and counted.
    EXPECT_EQ(result.activity.at("claude:s1").prompts, 1u);
    EXPECT_FALSE(fs::exists(tree.path(".claude/activity.json")));

    warnings.clear();
    // With no path given there is nothing to refuse, so only the note about the missing cache
    // remains.
    auto without = run_activity_pass(store(), std::nullopt, warnings);
    EXPECT_THAT(warnings, ElementsAre(std::string(kNoteNoCache)));
    EXPECT_EQ(without.cache, "none");
}

TEST_F(ActivityPass, StartsColdBackfillsAndThenLeavesAnUnchangedCacheAlone)
{
    session_file(".claude/projects/-p/s1.jsonl", user("s1", kNow - 600) + reply("s1", kNow - 590, "m1", 2), kNow - 60);
    session_file(".claude/projects/-p/old.jsonl", user("old", kNow - 3 * kDay), kNow - 3 * kDay);
    auto const cache = tree.path("state/activity.json");

    std::vector<std::string> warnings;
    auto first = run_activity_pass(store(), cache, warnings);
    EXPECT_EQ(first.cache, "new");
    EXPECT_TRUE(first.saved);
    EXPECT_THAT(warnings, IsEmpty()) << "a small home is backfilled in one pass";
    // The prompt at kNow - 600 and the reply at kNow - 590 both fall in bucket 5,833,332. The pair
    // reads one reply and two tool steps; the prompt is counted in prompts, not here.
    EXPECT_EQ(first.activity.at("claude:s1").series.at((kNow - 600) / 300), (std::array<std::uint32_t, 2> {1, 2}));
    EXPECT_EQ(first.activity.at("claude:s1").first, kNow - 600);
    EXPECT_EQ(first.activity.at("claude:old").prompts, 1u) << "counted by the backfill";
    EXPECT_EQ(first.files, 2u);
    EXPECT_EQ(first.start % 300, 0);

    auto const written = fs::last_write_time(cache);
    warnings.clear();
    auto second = run_activity_pass(store(kNow + 10), cache, warnings);
    EXPECT_EQ(second.cache, "read");
    EXPECT_FALSE(second.saved);
    // Only s1 is of today. The backfill is finished, so old is not listed again and its count
    // comes from the cache, as the last check shows.
    EXPECT_EQ(second.counts.unchanged, 1u);
    EXPECT_EQ(second.counts.bytes_read, 0u);
    EXPECT_EQ(fs::last_write_time(cache), written);
    EXPECT_EQ(second.activity.at("claude:old").prompts, 1u) << "cached counts still count";
}

TEST_F(ActivityPass, RestartsTheBackfillAfterMissedDaysAndIgnoresForeignVersions)
{
    // This file is two days old and the cache below three (day 20,251), so it is found only if the
    // gap starts the backfill again.
    session_file(".claude/projects/-p/old.jsonl", user("old", kNow - 2 * kDay), kNow - 2 * kDay);
    auto const cache = tree.write("activity.json",
        R"({"version":3,"day":)" + std::to_string(kNow / kDay - 3) + R"(,"files":{}})");
    std::vector<std::string> warnings;
    auto restarted = run_activity_pass(store(), cache, warnings);
    EXPECT_EQ(restarted.cache, "read");
    EXPECT_TRUE(restarted.activity.contains("claude:old"));

    tree.write("activity.json", R"({"version":4,"files":{}})");
    // An unknown version is handled like a missing cache: the pass starts anew and writes its own
    // file over it.
    auto foreign = run_activity_pass(store(), cache, warnings);
    EXPECT_EQ(foreign.cache, "new");
    EXPECT_TRUE(foreign.saved);

    // With the backfill finished, a day-old cache lists files changed since 22:00 two days ago.
    tree.write("activity.json", R"({"version":3,"day":)" + std::to_string(kNow / kDay - 1) + R"(,"files":{}})");
    auto const late = (kNow / kDay - 1) * kDay - 3'600; // 23:00 two days ago
    // The cache is of 14 June, so the limit is two hours before that day's midnight, 22:00 on 13
    // June. This file at 23:00 is inside it; old, stamped 15:10 the same day, is not.
    session_file(".claude/projects/-p/late.jsonl", user("late", late), late);
    auto caught_up = run_activity_pass(store(), cache, warnings);
    EXPECT_TRUE(caught_up.activity.contains("claude:late"));
    EXPECT_FALSE(caught_up.activity.contains("claude:old")) << "the backfill stays finished";
}

// A steady pass gives the series it gave before; they follow the files,
// the window moving on and the cache file replaced behind the pass's back.
TEST_F(ActivityPass, SteadySeriesFollowTheFilesTheWindowAndTheCacheFile)
{
    // The window at kNow opens with bucket 5,827,286 and this time falls in 5,827,288, so the
    // session stays in until the window has moved on three buckets.
    auto const edge = kNow - 1'814'400 + 600; // ten minutes inside the window
    session_file(".claude/projects/-p/s1.jsonl", user("s1", kNow - 600), kNow - 60);
    session_file(".claude/projects/-p/old.jsonl", user("old", kNow - 3 * kDay), kNow - 3 * kDay);
    session_file(".claude/projects/-p/edge.jsonl", user("edge", edge), edge);
    auto const cache = tree.path("activity.json");
    std::vector<std::string> warnings;
    auto first = run_activity_pass(store(), cache, warnings);
    ASSERT_TRUE(first.saved);
    ASSERT_TRUE(first.activity.contains("claude:edge"));
    EXPECT_EQ(first.activity.at("claude:edge").prompts, 1u);

    auto steady = run_activity_pass(store(kNow + 10), cache, warnings);
    EXPECT_FALSE(steady.saved);
    EXPECT_EQ(steady.activity, first.activity);
    EXPECT_EQ(steady.subagents, first.subagents);
    EXPECT_EQ(run_activity_pass(store(kNow + 20), cache, warnings).activity, first.activity);

    // The file is rewritten with its old first line and one more, which looks like an append. The
    // stamp kNow + 30 lies between the passes at +20 and +40, so the second of them sees the
    // change.
    session_file(".claude/projects/-p/s1.jsonl", user("s1", kNow - 600) + user("s1", kNow + 25), kNow + 30);
    auto grown = run_activity_pass(store(kNow + 40), cache, warnings);
    EXPECT_TRUE(grown.saved);
    EXPECT_EQ(grown.activity.at("claude:s1").prompts, 2u);
    EXPECT_EQ(run_activity_pass(store(kNow + 50), cache, warnings).activity, grown.activity);

    // The edge session's bucket leaves the window: its counts go, the files unchanged.
    auto moved_on = run_activity_pass(store(kNow + 900), cache, warnings);
    // 900 s later the window opens with bucket 5,827,289, one past the edge session's. Dropping
    // its counts alters the cache, so the pass saves although no session file changed.
    EXPECT_TRUE(moved_on.saved);
    EXPECT_FALSE(moved_on.activity.contains("claude:edge") && moved_on.activity.at("claude:edge").prompts > 0);
    EXPECT_EQ(moved_on.activity.at("claude:s1").prompts, 2u);
    EXPECT_EQ(moved_on.activity.at("claude:old").prompts, 1u);

    // Another cache written in its place: today's files only, the backfill done.
    tree.write("activity.json",
        R"({"version":3,"day":)" + std::to_string((kNow + 900) / kDay) + R"(,"files":{}})");
    auto replaced = run_activity_pass(store(kNow + 910), cache, warnings);
    EXPECT_EQ(replaced.cache, "read");
    // A result remembered from the pass before would still hold old. s1 comes back because its
    // file is of today and is counted from disk again.
    EXPECT_FALSE(replaced.activity.contains("claude:old"));
    EXPECT_EQ(replaced.activity.at("claude:s1").prompts, 2u);
}

TEST_F(ActivityPass, BuildsSessionsFromMainAndSubAgentFiles)
{
    session_file(".claude/projects/-p/s1.jsonl", user("s1", kNow - 600), kNow - 60);
    // Two runs of their own (no first record in common).
    session_file(".claude/projects/-p/s1/subagents/agent-a.jsonl", reply("s1", kNow - 400, "m1", 3), kNow - 50);
    session_file(".claude/projects/-p/s1/subagents/agent-b.jsonl", reply("s1", kNow - 400, "m2", 3), kNow - 40);
    session_file(".claude/projects/-p/s2/subagents/agent-c.jsonl", reply("s2", kNow - 300, "m3"), kNow - 30);
    // An empty main transcript: s2 has no prompt and no first time, yet its sub-agent's reply must
    // still give it a session with a series.
    session_file(".claude/projects/-p/s2.jsonl", "", kNow - 20);

    std::vector<std::string> warnings;
    auto result = run_activity_pass(store(), tree.path("activity.json"), warnings);
    auto const& s1 = result.activity.at("claude:s1");
    EXPECT_EQ(s1.prompts, 1u) << "sub-agent prompts are not the user's";
    // Two files with three tool steps each, in the same bucket, give 6. They start with different
    // records, so neither is taken for a copy of the other.
    EXPECT_EQ(s1.series.at((kNow - 400) / 300)[1], 6u) << "both sub-agent files count their steps";
    EXPECT_EQ(result.subagents.at("claude:s1"), 2u);
    auto const& s2 = result.activity.at("claude:s2");
    EXPECT_EQ(s2.prompts, 0u);
    EXPECT_EQ(s2.first, 0);
    EXPECT_EQ(s2.series.at((kNow - 300) / 300)[0], 1u);

    auto summary = activity_summary_of(result);
    EXPECT_EQ(summary.counts.cache, "new");
    // The summary has one number for files read, whether for the first time or again, where the
    // pass keeps two.
    EXPECT_EQ(summary.counts.read, result.counts.read + result.counts.reread);
    EXPECT_EQ(summary.sessions.size(), result.activity.size());
}

TEST_F(ActivityPass, KeepsSubAgentCopiesEarlyRecordsOnce)
{
    ActivityCache cache;
    CacheEntry first;
    first.kind = ActivityKind::ClaudeSub;
    first.key = "claude:s";
    first.birth_ns = 100;
    // The shared first_id marks the two entries as runs that begin with the same record; only
    // birth_ns sets them apart. Each holds three early records in one bucket: no prompt, two
    // replies and one step.
    first.acc.first_id = 7;
    first.acc.pre = {{kBucket, {0, 2, 1}}};
    first.acc.pre_records = 3;
    auto copy = first;
    copy.birth_ns = 200;
    cache.files = {{"a", copy}, {"b", first}};
    auto built = activity_of_cache(cache, {});
    // Counting both entries would give {4, 2}. The copy's three early records show up in replayed
    // instead, and both files still count as sub-agents.
    EXPECT_EQ(built.activity.at("claude:s").series.at(kBucket), (std::array<std::uint32_t, 2> {2, 1}));
    EXPECT_EQ(built.replayed, 3u);
    EXPECT_EQ(built.subagents.at("claude:s"), 2u);
}

TEST_F(ActivityPass, GivesEachFurtherStoreItsOwnCacheAndKeepsTheHomesSessions)
{
    session_file(".claude/projects/-p/s1.jsonl", user("s1", kNow - 600), kNow - 60);
    TempTree other;
    // Holds the same session id as the home's file but two prompts. The expected 1 therefore shows
    // that the home's session is kept whole: adding would give 3, and overwriting 2.
    other.write(".claude/projects/-q/s1.jsonl", user("s1", kNow - 300) + user("s1", kNow - 200));
    other.set_mtime(".claude/projects/-q/s1.jsonl", kNow - 30);
    other.write(".claude/projects/-q/s9.jsonl", user("s9", kNow - 300));
    other.set_mtime(".claude/projects/-q/s9.jsonl", kNow - 30);
    auto home = store();
    AgentStore further;
    further.home = other.root();
    further.scan_time = static_cast<double>(kNow);
    further.claude_projects = other.path(".claude/projects");
    further.read_guard = vorna::scanner::fsx::new_read_guard(further.home);
    // The id is appended to the cache path, so this store's counts go to activity.json-wsl and do
    // not mix with the home's.
    further.store_id = "-wsl";
    home.extra_stores.push_back(further);

    std::vector<std::string> warnings;
    auto const cache = tree.path("activity.json");
    auto result = activity_pass_step(home, cache, warnings);
    EXPECT_EQ(result.activity.at("claude:s1").prompts, 1u) << "the home's pass wins";
    EXPECT_EQ(result.activity.at("claude:s9").prompts, 1u);
    EXPECT_TRUE(fs::exists(cache + "-wsl"));
    // One file from the home and two from the further store: the total covers both, even though
    // the second s1 is dropped from the sessions.
    EXPECT_EQ(result.files, 3u);
}

// More of today's files than one pass lists: the walk goes on from where the
// last pass stopped, reaches the end, and from then on, with nothing
// changed, every pass walks it whole and leaves the cache file alone. With
// and without the scan's own folder listings.
TEST_F(ActivityPass, SettlesWhenMoreFilesChangedTodayThanOnePassLists)
{
    constexpr int kSessions = 100; // more than a pass's share of today's files
    for (int i = 0; i < kSessions; ++i) {
        auto const id = fmt::format("s{:03}", i);
        auto const folder = fmt::format(".claude/projects/-p{}/", i % 3);
        session_file(folder + id + ".jsonl", user(id, kNow - 900) + reply(id, kNow - 890, "m-" + id, 1), kNow - 60 - i);
        // True for 7, 27, 47, 67 and 87, so five sessions get a sub-agent file and the home holds
        // 105 files in all.
        if (i % 20 == 7)
            session_file(folder + id + "/subagents/agent-x.jsonl", reply(id, kNow - 800, "x-" + id, 2), kNow - 70);
    }
    auto const partial = std::string(kNoteInventoryPartial);

    for (bool const scan_listings : {false, true}) {
        SCOPED_TRACE(scan_listings ? "with the scan's listings" : "listing for itself");
        // Each round has a folder of its own, so the second starts without a cache too and the two
        // can be compared.
        auto const state = tree.mkdir(scan_listings ? "state-listed" : "state-own");
        auto const cache = state + "/activity.json";
        auto const pass = [&](std::int64_t now, std::vector<std::string>& warnings) {
            auto s = store(now);
            if (scan_listings)
                s.listings = std::make_shared<vorna::scanner::ListingMemo>();
            return run_activity_pass(s, cache, warnings);
        };

        std::vector<std::string> warnings;
        auto first = pass(kNow, warnings);
        EXPECT_THAT(warnings, Contains(partial)) << "the first pass lists a share of today's files";
        warnings.clear();
        auto second = pass(kNow + 10, warnings);
        EXPECT_THAT(warnings, IsEmpty()) << "the second pass reaches the end of the walk";
        // 105 files against a share of 64 take two passes. The sub-agent files are filed under
        // their sessions, so 100 sessions result, not 105.
        EXPECT_EQ(second.activity.size(), static_cast<std::size_t>(kSessions));

        auto const written = fs::last_write_time(cache);
        auto const inode = inode_of(cache);
        for (std::int64_t later : {20, 30, 40}) {
            warnings.clear();
            auto steady = pass(kNow + later, warnings);
            EXPECT_THAT(warnings, IsEmpty()) << "after " << later << " s";
            EXPECT_FALSE(steady.saved) << "after " << later << " s";
            // 100 main files and five sub-agent files, each listed and found unchanged without a
            // byte read.
            EXPECT_EQ(steady.counts.unchanged, static_cast<std::uint64_t>(kSessions + 5));
            EXPECT_EQ(steady.counts.bytes_read, 0u);
            EXPECT_EQ(steady.subagents.size(), 5u) << "the sub-agent files are still walked";
        }
        EXPECT_EQ(fs::last_write_time(cache), written);
        EXPECT_EQ(inode_of(cache), inode);
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(state))
            names.push_back(entry.path().filename().string());
        // A temporary file left over from saving would show up here as a second name.
        EXPECT_THAT(names, ElementsAre("activity.json")) << "nothing else is written beside it";
    }
}

// Passes until one leaves no note (at most limit); how many it took.
template <class Pass>
int passes_to_settle(Pass const& pass, int limit)
{
    // The pass number starts at 1 and goes to the callback, which turns it into seconds after
    // kNow, so time moves forward from pass to pass.
    for (int done = 1; done <= limit; ++done) {
        std::vector<std::string> warnings;
        pass(done, warnings);
        if (warnings.empty())
            return done;
    }
    // One more than the limit means the passes did not settle; callers therefore compare the
    // result with the limit.
    return limit + 1;
}

// A settled cache is left alone: passes with nothing changed say nothing,
// save nothing and do not touch the file.
template <class Pass>
void expect_steady(Pass const& pass, std::string const& cache, int from, std::size_t sessions)
{
    // The cache file has to exist by now, since last_write_time throws when it does not. The
    // callers run this only after passes that saved it.
    auto const written = fs::last_write_time(cache);
    auto const inode = inode_of(cache);
    // Makes six passes, from to from + 5. Start after the last number already used, or the clock
    // would step back; the next free number is from + 6.
    for (int later = from; later < from + 6; ++later) {
        std::vector<std::string> warnings;
        auto steady = pass(later, warnings);
        EXPECT_THAT(warnings, IsEmpty()) << "pass " << later;
        EXPECT_FALSE(steady.saved) << "pass " << later;
        EXPECT_EQ(steady.counts.bytes_read, 0u) << "pass " << later;
        EXPECT_EQ(steady.activity.size(), sessions) << "pass " << later;
    }
    EXPECT_EQ(fs::last_write_time(cache), written);
    EXPECT_EQ(inode_of(cache), inode);
}

// More Codex threads updated today than a pass lists: threads counted
// already take no place of the rotating slice, so the rotation comes round
// and then stays.
TEST_F(ActivityPass, SettlesWhenMoreCodexThreadsChangedTodayThanOnePassLists)
{
    constexpr int kThreads = 150; // the 16 newest and more than two slices of 48 besides
    // SQLite creates the database file but not its folder, so .codex has to be there before the
    // open below.
    tree.mkdir(".codex/sessions");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tree.path(".codex/state_5.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, vorna::testing::kCodexStateSchema, nullptr, nullptr, nullptr), SQLITE_OK);
    std::string sql = "begin;";
    for (int i = 0; i < kThreads; ++i) {
        auto const id = fmt::format("t{:03}", i);
        auto const rollout = fmt::format(".codex/sessions/{}.jsonl", id);
        auto const line = nlohmann::json {{"timestamp", iso(kNow - 900)}, {"type", "response_item"},
            {"payload", {{"type", "message"}, {"role", "assistant"}, {"content", "ok " + id}}}};
        // The file's stamp and the row's updated_at are equal, so t000 is the newest by both and
        // the order is the same whichever is used.
        session_file(rollout, line.dump() + "\n", kNow - 60 - i);
        sql += fmt::format("insert into threads(id, rollout_path, updated_at, source, thread_source) "
                           "values('{}','{}',{},'cli','');",
            id, tree.path(rollout), kNow - 60 - i);
    }
    sql += "commit;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    auto const cache = tree.path("state/activity.json");
    auto const pass = [&](int n, std::vector<std::string>& warnings) {
        return run_activity_pass(store(kNow + n), cache, warnings);
    };
    // Beside the 16 newest, 134 threads are left; slices of 48 need three passes for them, so
    // eight leaves room to spare.
    EXPECT_LE(passes_to_settle(pass, 8), 8) << "the rotation never comes round";
    // Starts at 9, after the highest number the settling passes can have used, however few they
    // needed.
    expect_steady(pass, cache, 9, static_cast<std::size_t>(kThreads));
}

// A projects tree with more entries than one pass may read: the walk goes
// on from where it stopped until it has walked the tree whole; from then on
// a pass with nothing changed writes nothing, and the walk still goes round
// the tree, so a file far from where it starts is counted when it changes.
TEST_F(ActivityPass, SettlesOverATreeLargerThanOnePassWalks)
{
    // 36 session files in three folders, against a bound of 10 for each pass, so at least four
    // passes are needed to see the tree once.
    constexpr int kProjects = 3, kPerProject = 12;
    for (int p = 0; p < kProjects; ++p)
        for (int i = 0; i < kPerProject; ++i) {
            auto const id = fmt::format("s{}-{:02}", p, i);
            session_file(fmt::format(".claude/projects/-p{}/{}.jsonl", p, id), user(id, kNow - 900), kNow - 60 - i);
        }
    // The session the walk reaches last, far past the first pass's share.
    std::string last_folder, last;
    // The iteration order is not specified, so nothing can be told from the names: both loops run
    // to the end and keep the entry that came last.
    for (auto const& entry : fs::directory_iterator(tree.path(".claude/projects")))
        last_folder = entry.path().string();
    for (auto const& entry : fs::directory_iterator(last_folder))
        last = entry.path().string();
    auto const last_id = fs::path(last).stem().string();

    auto const cache = tree.path("state/activity.json");
    auto const pass = [&](int n, std::vector<std::string>& warnings) {
        return run_activity_pass(store(kNow + n), cache, warnings, PassBounds {10});
    };
    int const settled = passes_to_settle(pass, 12);
    ASSERT_LE(settled, 12) << "the walk never finishes the tree";
    expect_steady(pass, cache, settled + 1, static_cast<std::size_t>(kProjects * kPerProject));

    auto again_asked = nlohmann::json::parse(user(last_id, kNow - 30));
    // user() would give this second prompt the uuid of the session's first, so it gets one of its
    // own.
    again_asked["uuid"] = "u2-" + last_id;
    auto const grown = user(last_id, kNow - 900) + again_asked.dump() + "\n";
    // Cuts the root and the slash after it, because session_file takes a path relative to the
    // tree.
    session_file(last.substr(tree.root().size() + 1), grown, kNow - 20);
    int counted_at = 0;
    // The steady passes used settled + 1 to settled + 6, so this goes on at settled + 7. The walk
    // may stand anywhere in the tree, hence up to six passes to come round to the changed file.
    for (int n = settled + 7; n < settled + 13 && counted_at == 0; ++n) {
        std::vector<std::string> warnings;
        if (pass(n, warnings).activity.at("claude:" + last_id).prompts == 2)
            counted_at = n;
    }
    ASSERT_NE(counted_at, 0) << "the walk no longer reaches the far end of the tree";
    // The callback counts from 1 again, so the offset counted_at keeps the clock moving forward.
    // The pass that counted the change may have stopped partway, and a few more can be needed
    // before the notes end.
    int const again = passes_to_settle([&](int n, auto& warnings) { return pass(counted_at + n, warnings); }, 12);
    ASSERT_LE(again, 12);
    expect_steady(pass, cache, counted_at + again + 1, static_cast<std::size_t>(kProjects * kPerProject));
}

// Needs neither tree nor store, so it is a plain test without the fixture. The text is compared
// whole: a change of wording must be made here as well.
TEST(ActivityPassNotes, SpellTheDeferredCount)
{
    EXPECT_EQ(deferred_note(3), "activity counts partial: 3 session files have deferred work or bounded tails");
}
