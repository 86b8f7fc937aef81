// Scans through the scan thread, as the application asks for them: what one
// scan announces and in which order, what it logs and keeps, how requests are
// refused while a scan runs, and how failures and older-history requests go.

#include "engine/service/api/scan_thread.h"

#include "engine/catalog/coverage.h"
#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/foundations/sqlite.h"
#include "engine/service/api/api.h"
#include "engine/service/api/listener.h"
#include "engine/service/cleared/cleared.h"
#include "engine/service/store/hidden.h"
#include "tests/support/process_threads.h"
#include "tests/support/recording_listener.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vorna::api {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vorna::testing::RecordingListener;
using vorna::testing::ScopedEnv;
using vorna::testing::thread_count;
using vorna::testing::threads_back_to;
using vorna::testing::TempTree;

// The same instant in seconds and in milliseconds. The two must change together, because the
// transcript is dated from the first and the engine's clock is pinned to the second.
constexpr double kNow = 1'798'261'400; // 2026-12-26T05:03:20Z
constexpr std::int64_t kNowMs = 1'798'261'400'000;
constexpr char const* kSessionId = "5d8f0c7e-2b1a-4c3d-9e8f-0a1b2c3d4e5f";
constexpr char const* kSessionKey = "claude:5d8f0c7e-2b1a-4c3d-9e8f-0a1b2c3d4e5f";
// The newest record of the transcript is 9 minutes 50 seconds old, at 04:53:30. Tests on hidden
// and cleared marks set their times relative to it.
constexpr double kLastActivity = kNow - 590;
// Becomes an integer before the multiplication, so comparisons to the millisecond stay exact.
constexpr std::int64_t kLastActivityMs = static_cast<std::int64_t>(kLastActivity) * 1000;

// Formats in UTC, as the trailing Z says, whatever the machine's time zone. The milliseconds are a
// constant .000, so a stamped record matches kLastActivityMs exactly.
std::string stamp(double t)
{
    auto seconds = static_cast<std::time_t>(t);
    std::tm fields {};
    gmtime_r(&seconds, &fields);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.000Z", &fields);
    return buffer;
}

// A finished exchange as Claude Code 2.1 writes it.
std::string transcript(std::string const& cwd)
{
    // Both records share these members. Each copy adds its own type, id, time and message.
    json base = {{"parentUuid", nullptr}, {"isSidechain", false}, {"userType", "external"}, {"cwd", cwd},
        {"sessionId", kSessionId}, {"version", "2.1.358"}, {"gitBranch", "main"}, {"entrypoint", "cli"}};
    auto user = base;
    user["type"] = "user";
    user["uuid"] = "5b1c0001-6c1a-4f4e-9a51-1b2c3d4e5f60";
    user["timestamp"] = stamp(kNow - 600);
    user["message"] = {{"role", "user"}, {"content", "Make the login tests pass"}};
    auto assistant = base;
    assistant["type"] = "assistant";
    assistant["uuid"] = "5b1c0002-6c1a-4f4e-9a51-1b2c3d4e5f60";
    // Ten seconds after the question and the latest time in the file, so this is the session's
    // last activity.
    assistant["timestamp"] = stamp(kLastActivity);
    assistant["requestId"] = "req_011CY";
    assistant["message"] = {{"id", "msg_01b22e"}, {"type", "message"}, {"role", "assistant"},
        {"model", "claude-opus-5-6"}, {"content", json::array({{{"type", "text"}, {"text", "Done: the tests pass."}}})},
        {"stop_reason", "end_turn"}};
    // One JSON object on each line, with a line end after the last one too.
    return user.dump() + "\n" + assistant.dump() + "\n";
}

// Boils the updates down to one line of words, so a test can compare their order and number in one
// check. Whatever is neither a scanning nor a status update is called "hidden".
std::string kinds(std::vector<ScanUpdate> const& updates)
{
    std::string out;
    for (auto const& update : updates) {
        if (!out.empty())
            out += ", ";
        if (auto const* scanning = std::get_if<ScanningUpdate>(&update.kind))
            out += scanning->scanning ? "scanning" : "stopped";
        else if (std::holds_alternative<ScanStatusUpdate>(update.kind))
            out += "status";
        else
            out += "hidden";
    }
    return out;
}

// Searches from the end, as a test may have run several scans. Without a status it records a
// failure and returns an empty one; the ASSERT macros can't be used here because they return
// without a value.
ScanStatus last_status(std::vector<ScanUpdate> const& updates)
{
    for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
        if (auto const* scan = std::get_if<ScanStatusUpdate>(&it->kind))
            return scan->status;
    }
    ADD_FAILURE() << "no status was announced";
    return {};
}

// Keeps the one line each scan writes about its outcome and leaves out others, such as those on
// the tally or the activity pass.
std::vector<std::string> scan_lines(std::vector<std::string> const& lines)
{
    std::vector<std::string> out;
    for (auto const& line : lines) {
        if (line.starts_with("scan ("))
            out.push_back(line);
    }
    return out;
}

struct RunCall {
    std::optional<std::string> activity_cache;
    bool older_history = false;
};

// Gives each test a home with one finished session in one project and an engine over it. Tests
// start scans through scan() and then read what the listener has collected.
class ScanThreadTest : public ::testing::Test {
public:
    // Folders under /tmp count as temporary, so the fixture lives elsewhere.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    // Stands after tmpdir because members are built in order and the tree must see the replaced
    // TMPDIR.
    TempTree tree;
    std::string home = tree.mkdir("home");
    std::string app = tree.mkdir("code/app");
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::shared_ptr<Engine> engine;
    // Filled on the scan thread and read by the test without a lock, so read it after the scan has
    // ended.
    std::vector<RunCall> calls;

    void SetUp() override
    {
        // The .git folder makes code/app a repository, and the tests expect exactly this folder as
        // the session's project root.
        tree.mkdir("code/app/.git");
        std::string folder = app;
        // Turns the path into the folder name used under .claude/projects: slashes, dots and
        // underscores become hyphens, so /x/code/app gives -x-code-app.
        for (auto& c : folder)
            c = c == '/' || c == '.' || c == '_' ? '-' : c;
        auto relative = fmt::format("home/.claude/projects/{}/{}.jsonl", folder, kSessionId);
        tree.write(relative, transcript(app));
        // Without this the file would carry the real time of the test run, which has nothing to do
        // with the pinned clock.
        tree.set_mtime(relative, static_cast<std::int64_t>(kLastActivity));
        engine = make_engine(false);
    }

    // The runner is set outside any engine and would outlast the test. Runners here capture the
    // fixture or locals of a test, so the setting is cleared before the fixture is destroyed.
    void TearDown() override { set_scan_runner_for_tests({}); }

    // A further engine uses the same folders and the same listener as the first. Tests that need
    // real data replace the member with a new one before they scan.
    std::shared_ptr<Engine> make_engine(bool real_data, bool standin = false)
    {
        EngineSetup setup;
        setup.home = home;
        setup.data_dir = tree.path("data");
        setup.cache_dir = tree.path("cache");
        setup.pinned_now_ms = kNowMs;
        setup.listener = listener;
        setup.real_data = real_data;
        setup.standin = standin;
        setup.evidence = scanner::ProcessEvidence::Fixed {};
        return new_engine(setup);
    }

    void scan(std::string const& reason = "page", bool older_history = false)
    {
        // Reads the count before starting, so a scan that ends before the wait begins is still
        // noticed.
        auto const before = listener->scans_ended();
        // A failed ASSERT leaves this helper and not the test that called it.
        ASSERT_TRUE(start_scan(engine, reason, older_history));
        ASSERT_TRUE(listener->wait_for_scans_ended(before + 1));
    }

    // Stands in for the run: records what it was handed and answers a failure.
    void record_runs(std::string failure = "metadata cache unavailable")
    {
        set_scan_runner_for_tests([this, failure](scan::ScanOptions const&, std::string const&,
                                      std::optional<std::string> const& activity, bool older) {
            calls.push_back({activity, older});
            // A text in place of the document stands for a failed run. The empty elapsed time is
            // why such scans report 0 ms.
            return scan::ScanRun {.seen = {}, .document = failure, .elapsed = {}};
        });
    }

    // Opening for writing also creates the catalog when there is none, which the eviction test
    // relies on after it removes the file.
    void set_markers(std::vector<std::pair<std::string, std::string>> const& markers)
    {
        auto writer = scanner::catalog::open_catalog(engine->settled_catalog_path);
        ASSERT_TRUE(writer) << writer.error();
        for (auto const& [key, value] : markers)
            ASSERT_TRUE(scanner::catalog::set_marker(*writer, key, value));
    }

    std::optional<std::string> marker(std::string const& key)
    {
        auto reader = scanner::catalog::open_catalog_reader(engine->settled_catalog_path);
        // A catalog that can't be opened gives the same answer as a marker that isn't set.
        if (!reader)
            return std::nullopt;
        return scanner::catalog::get_marker(*reader, key);
    }
};

// A listener that hears "stopped" can count on having the new status already.
TEST_F(ScanThreadTest, AGoodScanAnnouncesItsStatusAndThenThatScanningStopped)
{
    scan();
    auto updates = listener->updates();
    EXPECT_EQ(kinds(updates), "scanning, status, stopped");
    auto status = last_status(updates);
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.seq, 1U);
    // The good time comes from the pinned clock, whereas the duration in the log is really
    // measured, which is why the patterns below accept any number.
    EXPECT_EQ(status.good_ms, static_cast<std::uint64_t>(kNowMs));
    ASSERT_TRUE(status.hash);
    EXPECT_EQ(status.json, engine->last_scan.snapshot().json);
    // The flight is already over by the time the scan's end can be waited for, so a listener may
    // ask for the next scan right away.
    EXPECT_FALSE(engine->scan_flight.in_flight());

    engine->last_scan.with([&](LastScan const& last) {
        ASSERT_TRUE(last.sessions.contains(kSessionKey));
        EXPECT_EQ(last.sessions.at(kSessionKey).root, app);
        EXPECT_TRUE(last.roots.contains(app));
        ASSERT_TRUE(last.json);
        EXPECT_EQ(json::parse(*last.json).at("schema_version"), 2);
    });

    // A second scan of the same home moves nothing but the volatile members.
    scan("timer");
    // The hash must leave out members that change with each scan. If it took them in, no scan
    // could be logged as "unchanged".
    EXPECT_EQ(last_status(listener->updates()).hash, status.hash);
    auto lines = scan_lines(listener->lines());
    ASSERT_EQ(lines.size(), 2U);
    // The pattern has to match the whole line. The first scan has nothing to be compared with, so
    // "unchanged" may not appear in it.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(scan \(page\) #1: ok in \d+ ms, 1 resident sessions; volume: .*)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(scan \(timer\) #2: ok in \d+ ms, 1 resident sessions, unchanged; volume: \d+ files \(.*)")))
        << lines[1];
}

// A refused request leaves no update, no log line and no sequence number.
TEST_F(ScanThreadTest, RequestsWhileAScanWaitsOrRunsAreRefusedWithoutTrace)
{
    // Holds the accepted scan at a known point without any sleeping: it is in flight and announced
    // but can't begin before the home is settled.
    engine->catalog_home.set_settled(false); // the catalog is still being moved
    ASSERT_TRUE(start_scan(engine, "launch", false));
    EXPECT_FALSE(start_scan(engine, "page", false));
    EXPECT_FALSE(start_scan(engine, "older history", true));
    EXPECT_EQ(kinds(listener->updates()), "scanning");
    EXPECT_TRUE(engine->scan_flight.in_flight());

    engine->catalog_home.set_settled(true);
    ASSERT_TRUE(listener->wait_for_scans_ended(1));
    EXPECT_EQ(kinds(listener->updates()), "scanning, status, stopped");
    // Exactly one line, for the launch.
    EXPECT_THAT(scan_lines(listener->lines()), ElementsAre(HasSubstr("scan (launch) #1: ok")));

    auto standin = make_engine(false, true);
    auto const seen = listener->updates().size();
    EXPECT_FALSE(start_scan(standin, "page", false));
    EXPECT_FALSE(standin->scan_flight.in_flight());
    EXPECT_EQ(listener->updates().size(), seen);
}

// A failure changes ok, error, seq and the duration. The members that describe the last good
// document go out again unchanged, so a page can keep showing it.
TEST_F(ScanThreadTest, AFailedScanKeepsTheLastGoodDocument)
{
    scan();
    auto const good = last_status(listener->updates());

    record_runs("metadata cache unavailable");
    scan();
    auto const failed = last_status(listener->updates());
    EXPECT_EQ(kinds(listener->updates()), "scanning, status, stopped, scanning, status, stopped");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "metadata cache unavailable");
    EXPECT_EQ(failed.seq, 2U);
    // The duration is the one the run reported, here none.
    EXPECT_EQ(failed.duration_ms, 0U);
    EXPECT_EQ(failed.good_ms, good.good_ms);
    EXPECT_EQ(failed.hash, good.hash);
    EXPECT_EQ(failed.fresh, good.fresh);
    EXPECT_EQ(failed.json, good.json);

    // The next good scan is compared with the last good one.
    set_scan_runner_for_tests({});
    scan();
    auto lines = scan_lines(listener->lines());
    ASSERT_EQ(lines.size(), 3U);
    // The session of the first scan is still resident and still counted after the failure.
    EXPECT_EQ(lines[1], "scan (page) #2: FAILED in 0 ms, 1 resident sessions: metadata cache unavailable");
    EXPECT_THAT(lines[2], HasSubstr("#3: ok in "));
    // The third scan is "unchanged" against the first, which shows that the failed one did not
    // replace the hash used for comparison.
    EXPECT_THAT(lines[2], HasSubstr(", 1 resident sessions, unchanged"));
    EXPECT_TRUE(last_status(listener->updates()).ok);
}

// An exception is handled differently from a failure that the run returns: the scan fails with a
// fixed text in place of the exception's own, and later scans of this engine go without the
// activity pass.
TEST_F(ScanThreadTest, AFaultInTheRunFailsTheScanAndSwitchesTheActivityPassOff)
{
    // Records the call before throwing, so the test can see what each of the two scans was handed.
    set_scan_runner_for_tests([this](scan::ScanOptions const&, std::string const&,
                                  std::optional<std::string> const& activity, bool older) -> scan::ScanRun {
        calls.push_back({activity, older});
        throw std::runtime_error("unexpected end of a rollout");
    });
    scan();
    scan();
    auto status = last_status(listener->updates());
    EXPECT_EQ(status.error, std::string(kScanStoppedUnexpectedly));
    EXPECT_EQ(kinds(listener->updates()), "scanning, status, stopped, scanning, status, stopped");
    auto lines = listener->lines();
    // Two scans fail but the line about the activity pass appears once, since the pass is already
    // off at the second.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kActivityPassStopped)), 1);
    EXPECT_THAT(scan_lines(lines),
        ElementsAre(::testing::MatchesRegex(R"(scan \(page\) #1: FAILED in [0-9]+ ms, 0 resident sessions: .+)"),
            HasSubstr("scan (page) #2: FAILED in ")));
    EXPECT_THAT(scan_lines(lines)[0], ::testing::EndsWith(": " + std::string(kScanStoppedUnexpectedly)));
    ASSERT_EQ(calls.size(), 2U);
    // The first run gets the path of the activity cache and the second gets none, so the switch
    // happens between the scans.
    EXPECT_EQ(calls[0].activity_cache, tree.path("data/activity.json"));
    EXPECT_EQ(calls[1].activity_cache, std::nullopt);
    EXPECT_TRUE(engine->activity_off.load());

    // Later scans still run, without the activity pass.
    set_scan_runner_for_tests({});
    scan();
    EXPECT_TRUE(last_status(listener->updates()).ok);
    // A good line usually ends in the volume text. Without the activity pass there is no volume to
    // report.
    EXPECT_THAT(scan_lines(listener->lines()).back(), ::testing::Not(HasSubstr("; volume: ")));
}

// Compares two requests on the same engine: the first is handed the activity cache, and the
// older-history one isn't.
TEST_F(ScanThreadTest, OlderHistoryRunsWithoutTheActivityPass)
{
    record_runs();
    scan("page");
    scan("older history", true);
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].activity_cache, tree.path("data/activity.json"));
    EXPECT_FALSE(calls[0].older_history);
    EXPECT_EQ(calls[1].activity_cache, std::nullopt);
    EXPECT_TRUE(calls[1].older_history);
}

// Discovery starts over when both conditions hold: older history is exhausted and sessions were
// evicted. Each row but the first lacks one of them.
TEST_F(ScanThreadTest, OlderHistoryRestartsDiscoveryOnlyAfterEvictionAtTheEnd)
{
    struct Case {
        char const* name;
        std::vector<std::pair<std::string, std::string>> markers;
        bool restarted;
    };
    // Both markers together mean exhausted. The last row of the table leaves out claude_discovery
    // and thereby no longer qualifies.
    std::vector<std::pair<std::string, std::string>> const exhausted = {
        {"claude_discovery", R"({"phase":2,"stack":[]})"}, {"codex_exhausted", "true"}};
    // Appends to the end, so a row that sets "evicted" has it as its last marker. The check after
    // the scan looks there.
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        auto markers = exhausted;
        markers.insert(markers.end(), more.begin(), more.end());
        return markers;
    };
    Case const cases[] = {
        {"exhausted and evicted", with({{"evicted", "true"}}), true},
        {"exhausted, not evicted", with({{"evicted", "false"}}), false},
        {"exhausted, eviction unknown", exhausted, false},
        {"evicted, not exhausted", {{"codex_exhausted", "true"}, {"evicted", "true"}}, false},
    };
    record_runs();
    for (auto const& c : cases) {
        // Starts each row with a new catalog, otherwise markers from the row before would remain.
        std::filesystem::remove(engine->settled_catalog_path);
        set_markers(c.markers);
        {
            // Checks first that the markers mean what the row claims. Without this, a row with
            // badly chosen markers could pass for the wrong reason. The reader is closed again
            // before the scan begins.
            auto reader = scanner::catalog::open_catalog_reader(engine->settled_catalog_path);
            ASSERT_TRUE(reader);
            auto coverage = scanner::catalog::catalog_coverage(*reader);
            ASSERT_EQ(coverage.older_exhausted && coverage.window_evicted, c.restarted) << c.name;
        }
        scan("older history", true);
        // A restart shows in the catalog as the removal of codex_exhausted.
        EXPECT_EQ(!marker("codex_exhausted").has_value(), c.restarted) << c.name;
        // The restart leaves the evicted marker alone: it is there afterwards exactly when the row
        // had set it.
        EXPECT_EQ(marker("evicted").has_value(), c.markers.back().first == "evicted") << c.name;
    }
    // Each row leads to one run, so a restart comes before the scan and doesn't replace it.
    EXPECT_EQ(calls.size(), std::size(cases));
}

// The restart is a step before the run. When it fails, the scan ends there, but it is still
// numbered, announced and logged like others.
TEST_F(ScanThreadTest, AFailedRestartOfDiscoveryIsAFailedScanOfNoTime)
{
    set_markers({{"claude_discovery", R"({"phase":2})"}, {"codex_exhausted", "true"}, {"evicted", "true"}});
    // Another writer holds the catalog: reading works, writing does not.
    auto other = scanner::sqlite_open(engine->settled_catalog_path, scanner::kCatalogOpenFlags, 0);
    ASSERT_TRUE(other);
    // BEGIN IMMEDIATE takes SQLite's write lock at once and not at the first write. The connection
    // lives to the end of the test and keeps the lock throughout.
    ASSERT_TRUE(scanner::sqlite_execute(*other, "BEGIN IMMEDIATE"));
    // The recording runner is there to show, by staying unused, that no run took place.
    record_runs();

    scan("older history", true);
    auto status = last_status(listener->updates());
    EXPECT_FALSE(status.ok);
    ASSERT_TRUE(status.error);
    EXPECT_FALSE(status.error->empty());
    EXPECT_EQ(status.duration_ms, 0U);
    EXPECT_TRUE(calls.empty());
    EXPECT_THAT(scan_lines(listener->lines()),
        ElementsAre("scan (older history) #1: FAILED in 0 ms, 0 resident sessions: " + *status.error));
    // Read while the lock is still held. The marker is still there, so the failed restart left the
    // catalog unchanged.
    EXPECT_EQ(marker("codex_exhausted"), "true");
}

TEST_F(ScanThreadTest, AHiddenSessionWithNewerActivityComesBackBeforeTheStatusIsAnnounced)
{
    // The engine from SetUp has real_data off; this test and the next two work with one that has
    // it on.
    engine = make_engine(true);
    scan();
    std::string account;
    // The mark key depends on the account that the scan gave the session, so a first scan has to
    // find it out.
    account = engine->last_scan.snapshot().sessions.at(kSessionKey).account.value_or("");
    // Sets the mark directly, so nothing is announced for it. Its last activity is one minute
    // before the one in the transcript, which makes the session's activity newer than the mark.
    engine->hidden.with([&](store::HiddenState& hidden) {
        hidden.revision = 4;
        hidden.sessions[store::hidden_mark_key(kSessionKey, account)] = {.key = kSessionKey,
            .account = std::nullopt, .seen_at = 0, .missing_since = 0, .unchecked_since = 0,
            .at = kLastActivityMs - 120'000, .last = kLastActivityMs - 60'000, .title = "Login tests", .project = "app"};
    });
    scan();
    scan();
    auto updates = listener->updates();
    // The hidden update comes before the status of the same scan, so a page knows that the session
    // is back when it gets the document. The third scan finds no mark left and announces no hidden
    // list.
    EXPECT_EQ(kinds(updates),
        "scanning, status, stopped, scanning, hidden, status, stopped, scanning, status, stopped");
    // The fifth update is the hidden one: scanning, status, stopped, scanning, hidden.
    auto const& announced = std::get<HiddenUpdate>(updates[4].kind).hidden;
    EXPECT_EQ(announced.revision, 5U);
    EXPECT_TRUE(announced.sessions.empty());
    EXPECT_EQ(hidden_snapshot(*engine), announced);
    // The file holds the same revision that was announced, one more than the 4 set above.
    EXPECT_EQ(json::parse(testing::read_all(tree.path("data/hidden.json"))).at("revision"), 5);
}

// A page need not wait for the tally: the scan's own line is written first.
TEST_F(ScanThreadTest, TheTallyIsFedAfterTheScanIsAnnounced)
{
    engine = make_engine(true);
    scan();
    // A copy of the lines, so the two iterators below belong to one list and comparing them
    // compares positions.
    auto lines = listener->lines();
    auto scan_line = std::find_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("scan ("); });
    auto tally_line = std::find_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("tally saved: "); });
    ASSERT_NE(scan_line, lines.end());
    ASSERT_NE(tally_line, lines.end());
    EXPECT_LT(scan_line, tally_line);
    EXPECT_TRUE(std::filesystem::exists(tree.path("data/tally.json")));
    // The scan thread works on the tally too, so its members are read under its mutex.
    std::lock_guard lock(engine->tally->mutex);
    // The transcript ends with a completed answer, so the session is not running.
    EXPECT_TRUE(engine->tally->running_keys.empty());
}

TEST_F(ScanThreadTest, ClearedMarksDropOnlyForNewerActivity)
{
    engine = make_engine(true);
    scan();
    EXPECT_FALSE(std::filesystem::exists(tree.path("data/cleared.json"))); // no marks, nothing written

    // The first mark has exactly the activity of the transcript. The second belongs to a session
    // that no document contains, to show that absence alone doesn't remove a mark.
    auto changed = api::change_cleared_marks(*engine, [](std::map<std::string, cleared::Mark>& list) {
        list[kSessionKey] = {.at = kNowMs - 60'000, .last = kLastActivityMs};
        list["codex:019b0000"] = {.at = kNowMs - 60'000, .last = kLastActivityMs};
    });
    ASSERT_TRUE(changed) << changed.error();
    scan();
    auto marks = api::cleared_marks_snapshot(*engine);
    EXPECT_TRUE(marks.sessions.contains(kSessionKey)); // equal activity keeps the mark
    auto const revision = marks.revision;

    (void)api::change_cleared_marks(*engine, [](std::map<std::string, cleared::Mark>& list) {
        // Puts the mark one millisecond behind the session's activity, the smallest step that
        // makes the activity newer.
        list[kSessionKey].last = kLastActivityMs - 1;
    });
    scan();
    marks = api::cleared_marks_snapshot(*engine);
    EXPECT_FALSE(marks.sessions.contains(kSessionKey)); // one millisecond newer removes it
    EXPECT_TRUE(marks.sessions.contains("codex:019b0000"));
    // One step is the change made by the test and the other the removal by the scan that followed.
    EXPECT_EQ(marks.revision, revision + 2);
    auto const file = json::parse(testing::read_all(tree.path("data/cleared.json")));
    EXPECT_EQ(file.at("revision"), revision + 2);
    EXPECT_FALSE(file.at("sessions").contains(kSessionKey));
    // Changes of the cleared marks are not announced.
    EXPECT_EQ(kinds(listener->updates()),
        "scanning, status, stopped, scanning, status, stopped, scanning, status, stopped");
}

// Stopping has to wait for the run. The test holds the run with a promise, sees the stop hang on
// it and then lets both finish.
TEST_F(ScanThreadTest, StoppingLetsARunningScanEndJoinsItAndRefusesMore)
{
    // Taken when the engine already exists, so the difference at the end shows threads left over
    // from the scan or the stop.
    auto const threads_before = thread_count();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> running = false;
    set_scan_runner_for_tests([&](scan::ScanOptions const&, std::string const&, std::optional<std::string> const&, bool) {
        running = true;
        released.wait();
        return scan::ScanRun {.seen = {}, .document = std::string("stand-in"), .elapsed = {}};
    });
    ASSERT_TRUE(start_scan(engine, "page", false));
    // Waits until the run has really begun. Otherwise the stop could meet a scan that hasn't
    // started, which is a different case.
    while (!running)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The call blocks until the scan is over, so it needs a thread of its own while the test goes
    // on to release the run.
    auto stopped = std::async(std::launch::async, [this] { stop_engine(*engine); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the stop waits for the running scan";
    release.set_value();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // The scan ended as any other: published, logged, announced.
    EXPECT_EQ(kinds(listener->updates()), "scanning, status, stopped");
    EXPECT_THAT(scan_lines(listener->lines()), ElementsAre(HasSubstr("scan (page) #1: FAILED")));
    // After the stop a request is refused and announces nothing, as the unchanged list below
    // shows.
    EXPECT_FALSE(start_scan(engine, "page", false));
    EXPECT_EQ(kinds(listener->updates()), "scanning, status, stopped");
    // The stop's own thread has given its answer but may not have left yet.
    EXPECT_TRUE(threads_back_to(threads_before));
}

// The opposite of the stop above: a scan that has not begun is given up, so the stop doesn't wait
// for a home that may never be settled.
TEST_F(ScanThreadTest, StoppingEndsAScanWaitingForTheCatalogsHomeUnscanned)
{
    record_runs();
    engine->catalog_home.set_settled(false);
    ASSERT_TRUE(start_scan(engine, "launch", false));
    auto stopped = std::async(std::launch::async, [this] { stop_engine(*engine); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(calls.empty());
    // No status, because nothing was scanned, but "stopped" still follows so that the listener
    // isn't left with a scan that never ends.
    EXPECT_EQ(kinds(listener->updates()), "scanning, stopped");
    EXPECT_FALSE(engine->scan_flight.in_flight());
}

// Here the engine is destroyed on its own scan thread, and a thread can't join itself, so this
// ending needs a way of its own.
TEST_F(ScanThreadTest, TheLastReferenceDroppedOnTheScanThreadEndsTheEngine)
{
    auto const threads_before = thread_count();
    // Watches the engine without keeping it alive.
    std::weak_ptr<Engine> weak = engine;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the run until the test has dropped its reference; otherwise the scan might end first
    // and the last reference would go on the test's thread.
    set_scan_runner_for_tests([released](scan::ScanOptions const&, std::string const&,
                                  std::optional<std::string> const&, bool) {
        released.wait();
        return scan::ScanRun {.seen = {}, .document = std::string("stand-in"), .elapsed = {}};
    });
    ASSERT_TRUE(start_scan(engine, "page", false));
    engine.reset(); // the scan thread now holds the only reference
    release.set_value();
    ASSERT_TRUE(listener->wait_for_scans_ended(1));
    // Comes before the check below on purpose: the scan thread may still hold the engine for a
    // moment after announcing its end, and not once it is gone.
    EXPECT_TRUE(threads_back_to(threads_before));
    EXPECT_TRUE(weak.expired());
}

TEST_F(ScanThreadTest, CatalogPathBeforeAndAfterTheHomeIsSettled)
{
    // Until the home is settled the path is chosen from the files present, and with neither there
    // it is the one in the data folder.
    engine->catalog_home.set_settled(false);
    EXPECT_EQ(catalog_path(*engine), tree.path("data/metadata.sqlite"));
    tree.write("cache/metadata.sqlite", "an older catalog");
    tree.write("data/metadata.sqlite", ""); // an empty file does not count
    // The older catalog in the cache folder is preferred because the one in the data folder is
    // empty.
    EXPECT_EQ(catalog_path(*engine), tree.path("cache/metadata.sqlite"));
    engine->catalog_home.set_settled(true);
    engine->settled_catalog_path = tree.path("elsewhere/metadata.sqlite");
    // Once settled, the stored path is returned as it is, although no file exists there and both
    // earlier places have one.
    EXPECT_EQ(catalog_path(*engine), tree.path("elsewhere/metadata.sqlite"));
}

// Nothing is merged or sorted: claude:a occurs in two projects and gives two entries. A numeric
// key and a sessions member that is no list are skipped.
TEST(ClearedSightings, KeysInDocumentOrderWithTheirActivity)
{
    auto document = json::parse(R"({"projects": [
        {"sessions": [{"key": "claude:a", "last_activity": "2026-12-26T05:03:20.250"}, {"key": 4},
                      {"key": "codex:b", "last_activity": null}]},
        {"sessions": [{"key": "claude:a"}, {"key": "antigravity:c", "last_activity": "soon"}]},
        {"sessions": {"key": "x"}}]})");
    // The fraction .250 is kept as 250 ms, and a time without a zone is read as UTC. A null,
    // missing or unreadable time gives 0, and the session is still listed.
    EXPECT_THAT(cleared_sightings(document),
        ElementsAre(ClearedSighting {"claude:a", kNowMs + 250}, ClearedSighting {"codex:b", 0},
            ClearedSighting {"claude:a", 0}, ClearedSighting {"antigravity:c", 0}));
}

} // namespace
} // namespace vorna::api
