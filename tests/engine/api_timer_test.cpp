// The scan timer's pacing, driven tick by tick with given instants, and the
// new-session stamp over fixture homes.

#include "engine/foundations/stores.h"
#include "engine/service/api/timer.h"

#include "engine/foundations/fsx.h"
#include "engine/service/api/scan_thread.h"
#include "tests/support/process_threads.h"
#include "tests/support/recording_listener.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace vorna::api {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vorna::testing::RecordingListener;
using vorna::testing::thread_count;
using vorna::testing::threads_back_to;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

// In milliseconds, while kEarlier is in seconds. The two are about three days apart.
constexpr std::int64_t kNowMs = 1'798'261'400'000; // 2026-12-26T05:03:20Z
constexpr std::int64_t kEarlier = 1'798'000'000;   // a folder's modification time before the test

// Takes stamps of a fixture home at a pinned instant, so "today" does not depend on the day of the
// run. Members are initialized in the order written: TMPDIR is set before the tree is made, and
// home needs the tree.
class StampTest : public ::testing::Test {
public:
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::string home = tree.mkdir("home");

    std::uint64_t stamp()
    {
        auto context = scanner::default_scan_settings();
        context.home = home;
        // The settings take the time in seconds, hence the division.
        context.now = static_cast<double>(kNowMs) / 1000.0;
        context.homes = std::vector<scanner::AgentHome> {};
        return session_folder_stamp(context);
    }
};

TEST_F(StampTest, ANewTranscriptChangesTheStamp)
{
    tree.mkdir("home/.claude/projects/-home-ana-code-app");
    // Setting the time back ensures that the write below moves it. Otherwise both could fall
    // within one tick of the file system's clock and look unchanged.
    tree.set_mtime("home/.claude/projects/-home-ana-code-app", kEarlier);
    auto const before = stamp();
    // An untouched tree has to give the same stamp twice, or every check would look like a new
    // session.
    EXPECT_EQ(stamp(), before);

    tree.write("home/.claude/projects/-home-ana-code-app/5d8f0c7e.jsonl", "{}\n");
    auto const after_new_file = stamp();
    EXPECT_NE(after_new_file, before);

    tree.mkdir("home/.claude/projects/-home-ana-code-other");
    EXPECT_NE(stamp(), after_new_file);
}

TEST_F(StampTest, CodexFoldersOfTodayAndYesterdayOnly)
{
    for (auto const* day : {"2026/12/26", "2026/12/25", "2026/12/24"}) {
        tree.mkdir(std::string("home/.codex/sessions/") + day);
        tree.set_mtime(std::string("home/.codex/sessions/") + day, kEarlier);
    }
    // Making the day folders has just touched the month folder, so its time is set back too.
    tree.set_mtime("home/.codex/sessions/2026/12", kEarlier);
    auto const before = stamp();
    // A new file changes the time of its own folder only, not of the folders above, so this write
    // shows in the 24th alone, which is outside the two days looked at.
    tree.write("home/.codex/sessions/2026/12/24/rollout-old.jsonl", "{}\n");
    EXPECT_EQ(stamp(), before);
    tree.write("home/.codex/sessions/2026/12/25/rollout-yesterday.jsonl", "{}\n");
    auto const yesterday = stamp();
    EXPECT_NE(yesterday, before);
    tree.write("home/.codex/sessions/2026/12/26/rollout-today.jsonl", "{}\n");
    EXPECT_NE(stamp(), yesterday);
}

TEST_F(StampTest, DesktopSessionFoldersBeyondTheFirst64EntriesDoNotCount)
{
    std::string const desktop = "home/Library/Application Support/Claude/claude-code-sessions";
    for (int i = 0; i < 200; ++i)
        tree.mkdir(fmt::format("{}/account-{:03}", desktop, i));
    // The names are taken from the listing because directory order need not follow the account
    // numbers. Of the indexes 0 to 63 that count, 3 is inside and 100 is beyond. The cap of 1,000
    // lets all 200 entries through.
    auto listing = scanner::read_dir_capped(tree.path(desktop), 1'000);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->entries.size(), 200U);
    auto const inside = listing->entries[3].name;
    auto const beyond = listing->entries[100].name;

    auto const before = stamp();
    tree.mkdir(fmt::format("{}/{}/org-beyond", desktop, beyond));
    EXPECT_EQ(stamp(), before);
    tree.mkdir(fmt::format("{}/{}/org-inside", desktop, inside));
    EXPECT_NE(stamp(), before);
}

TEST_F(StampTest, SubfoldersAreSortedFoldersWithoutDotNames)
{
    tree.mkdir("home/list/b");
    tree.mkdir("home/list/a");
    tree.mkdir("home/list/.hidden");
    tree.write("home/list/file", "x");
    // Left out although it points to a folder: links do not count, nor does the name below, which
    // is not valid UTF-8.
    tree.symlink("home/list/link", tree.path("home/list/a"));
    tree.mkdir("home/list/bad\xff");
    auto guard = scanner::fsx::new_read_guard(home);
    EXPECT_THAT(list_subfolders(*guard, tree.path("home/list"), 100),
        ElementsAre(tree.path("home/list/a"), tree.path("home/list/b")));
    // A missing folder gives an empty list, not an error, and a cap of 0 gives nothing even where
    // folders exist.
    EXPECT_TRUE(list_subfolders(*guard, tree.path("home/missing"), 100).empty());
    EXPECT_EQ(list_subfolders(*guard, tree.path("home/list"), 0).size(), 0U);
}

// Drives timer_tick with instants counted from t0, so a minute of pacing takes no real time. Only
// the scans run on their own, which is why the tests wait for them through reasons() before going
// on.
class TimerTest : public ::testing::Test {
public:
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::string home = tree.mkdir("home");
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::shared_ptr<Engine> engine;

    void SetUp() override
    {
        tree.mkdir("home/.claude/projects/-home-ana-code-app");
        tree.set_mtime("home/.claude/projects/-home-ana-code-app", kEarlier);
        engine = make_engine(false);
        // The scans themselves do not matter here: each one fails at once.
        set_scan_runner_for_tests([](scan::ScanOptions const&, std::string const&,
                                      std::optional<std::string> const&, bool) {
            return scan::ScanRun {.seen = {}, .document = std::string("not scanned"), .elapsed = {}};
        });
    }

    // The runner is set outside the engine, so it has to be cleared here or it would carry over
    // into later tests.
    void TearDown() override { set_scan_runner_for_tests({}); }

    std::shared_ptr<Engine> make_engine(bool standin)
    {
        EngineSetup setup;
        setup.home = home;
        setup.data_dir = tree.path("data");
        setup.cache_dir = tree.path("cache");
        setup.pinned_now_ms = kNowMs;
        setup.listener = listener;
        setup.standin = standin;
        return new_engine(setup);
    }

    // The reasons of the scans asked so far, once each has ended.
    std::vector<std::string> reasons(std::size_t expected)
    {
        // Waiting first matters in two ways: the list is complete up to the expected scan, and no
        // scan is left running that would make the next request be refused.
        EXPECT_TRUE(listener->wait_for_scans_ended(expected));
        std::vector<std::string> out;
        for (auto const& line : listener->lines()) {
            // The prefix "scan (" is 6 characters long. In "scan (launch)" the closing parenthesis
            // is at 12, so 12 - 6 = 6 characters from position 6 give "launch".
            if (line.starts_with("scan ("))
                out.push_back(line.substr(6, line.find(')') - 6));
        }
        return out;
    }

    void tick(std::chrono::seconds at) { timer_tick(engine, t0 + at); }
};

TEST_F(TimerTest, IntervalAndNewSessionRequests)
{
    // The launch request counts for the pacing: the 10 seconds before a new-session request run
    // from t0.
    timer_launch(engine, t0);
    EXPECT_THAT(reasons(1), ElementsAre("launch"));

    tick(1s); // the first stamp only sets the baseline
    EXPECT_TRUE(engine->watch.has_stamp());
    tree.write("home/.claude/projects/-home-ana-code-app/5d8f0c7e.jsonl", "{}\n");
    // The baseline was taken at 1 s, so the next stamp is due at 6 s and the new file goes
    // unnoticed here.
    tick(3s); // no new stamp before 5 seconds
    EXPECT_FALSE(engine->watch.new_session_pending());
    tick(6s); // noticed, but asked only 10 seconds after the last request
    EXPECT_TRUE(engine->watch.new_session_pending());
    tick(9s);
    EXPECT_THAT(reasons(1), ElementsAre("launch"));
    tick(10s);
    EXPECT_FALSE(engine->watch.new_session_pending());
    EXPECT_THAT(reasons(2), ElementsAre("launch", "new session"));

    // Requests from elsewhere do not move the timer's own pacing.
    ASSERT_TRUE(start_scan(engine, "page", false));
    reasons(3);
    // The timer's last own request was at 10 s, so the next is due at 10 + 60 = 70 s. Had the page
    // request counted, the one at 70 s would not come.
    tick(69s);
    EXPECT_THAT(reasons(3), ElementsAre("launch", "new session", "page"));
    tick(70s);
    EXPECT_THAT(reasons(4), ElementsAre("launch", "new session", "page", "timer"));

    // Pending dates shorten the wait from 60 to 10 seconds: after the request at 70 s the next is
    // due at 80 s. The two ticks together add one scan.
    engine->dates_pending = true;
    tick(79s);
    tick(80s);
    EXPECT_THAT(reasons(5), ElementsAre("launch", "new session", "page", "timer", "timer"));
}

TEST_F(TimerTest, ARequestRefusedWhileAScanRunsStaysPending)
{
    timer_launch(engine, t0);
    // The launch scan has to end first, or the page request below would be refused.
    reasons(1);
    tick(1s);
    engine->catalog_home.set_settled(false); // holds the next scan in flight
    ASSERT_TRUE(start_scan(engine, "page", false));
    tree.write("home/.claude/projects/-home-ana-code-app/5d8f0c7e.jsonl", "{}\n");
    // By 20 s both the 5 seconds between stamps and the 10 seconds between requests have passed,
    // so the running scan is the only thing holding the request back.
    tick(20s);
    EXPECT_TRUE(engine->watch.new_session_pending());

    engine->catalog_home.set_settled(true);
    reasons(2);
    // A refused request does not restart the 10 seconds: one second later it goes out. No new
    // stamp is due yet at 21 s, so it is the pending flag that carries it over.
    tick(21s);
    EXPECT_FALSE(engine->watch.new_session_pending());
    EXPECT_THAT(reasons(3), ElementsAre("launch", "page", "new session"));
}

TEST_F(TimerTest, StandInRunsTakeNoStampAndScanNothing)
{
    engine = make_engine(true);
    timer_launch(engine, t0);
    tick(1s);
    // Past the 60-second interval, so an ordinary engine would have asked for a scan by now.
    tick(61s);
    EXPECT_FALSE(engine->watch.has_stamp());
    EXPECT_TRUE(listener->updates().empty());
}

TEST_F(TimerTest, TheTimerStopsOnRequestAndWithTheEngine)
{
    // Counts the threads of the whole process, so it is taken before the timer starts and serves
    // as the baseline for both halves of the test.
    auto const threads_before = thread_count();
    ASSERT_TRUE(start_scan_timer(engine));
    EXPECT_TRUE(listener->wait_for_scans_ended(1)); // its launch request
    // A stop wakes its sleep: it ends within a generous limit, where it
    // used to run until the process ended.
    auto stopped = std::async(std::launch::async, [this] { stop_engine(*engine); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(threads_back_to(threads_before));
    // A stop is final for its engine: the timer cannot be started on it again, so the second half
    // needs a new engine.
    EXPECT_FALSE(start_scan_timer(engine));

    // Dropping the last reference ends a timer that was never stopped; the
    // timer holds none of its own.
    engine = make_engine(true);
    std::weak_ptr<Engine> weak = engine;
    ASSERT_TRUE(start_scan_timer(engine));
    auto ended = std::async(std::launch::async, [this] { engine.reset(); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Expired only if the fixture's pointer was the last owner; a reference held by the timer
    // thread would keep the engine alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(threads_back_to(threads_before));
}

} // namespace
} // namespace vorna::api
