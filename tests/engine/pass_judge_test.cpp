/*
 * Checks the step that gives each session its status, its shown reason, its time bucket and its
 * flag for being new since the previous scan. Cut-off times are computed from one fixed moment, so
 * the results do not depend on the clock. judge_sessions reaches records through the indices held
 * by the projects, writes its verdicts into the records and returns how many new ones lie inside
 * the window. Most cases judge a single record in a project of its own and look at the copy handed
 * back.
 */
#include "engine/foundations/session_record.h"
#include "engine/pass/judge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::pass;
using nlohmann::json;

namespace {

constexpr double kNow = 1'700'000'000;
// The window covers 48 hours and the stale limit is 5 days, both counted back from kNow.
auto const kCutoffs = scan_cutoffs(kNow, 48, 5);
// Must stay below kCutoffs: namespace-scope variables that need run-time initialisation in one
// file are set up in order of definition.
double const kWindow = kCutoffs.window;

// The detail repeats the kind, so a test can tell that kind and detail were taken from the same
// item.
std::vector<WaitItem> items_of(std::vector<std::string> const& kinds)
{
    std::vector<WaitItem> items;
    for (auto const& kind : kinds)
        items.push_back({kind, "text of " + kind});
    return items;
}

SessionRecord record_of(double updated, std::vector<std::string> const& kinds = {})
{
    auto record = new_session_record("claude", "s1");
    record.updated = updated;
    record.wait_items = items_of(kinds);
    return record;
}

// Judges one record alone in one project.
SessionRecord judged(SessionRecord record, std::optional<json> const& previous = std::nullopt,
    std::uint64_t* counted = nullptr)
{
    // judge_sessions changes the list it is given, so the record gets a list of its own and is
    // read back from there. Index 0 in the project refers to it.
    std::vector<SessionRecord> records = {std::move(record)};
    ScanProject project;
    project.sessions = {0};
    auto count = judge_sessions({project}, records, kCutoffs, previous);
    if (counted != nullptr)
        *counted = count;
    return records[0];
}

TEST(ScanCutoffs, FromNowAndSettings)
{
    // The window is given in hours and the stale limit in days: 36.5 hours are 131,400 seconds and
    // 2 days are 172,800.
    auto cutoffs = scan_cutoffs(kNow, 36.5, 2);
    EXPECT_EQ(cutoffs.now, kNow);
    EXPECT_EQ(cutoffs.window, kNow - 36.5 * 3600);
    EXPECT_EQ(cutoffs.stale, kNow - 2 * 86400);
    // Fixed at 21 days before now; neither setting moves it.
    EXPECT_EQ(cutoffs.languishing_floor, kNow - 21 * 86400);
}

TEST(PickWaitReason, ScheduledSessionsNeverAsk)
{
    struct Case {
        std::string origin;
        std::vector<std::string> kinds;
        std::optional<std::string> picked;
    };
    // The pick goes by the rank of a kind and not by its place in the list: ask beats an unread
    // listed before it, and offer loses to error and unread but beats stopped. For the origin
    // "scheduled" the seven asking kinds are set aside first, so ask, plan and error leave error.
    Case const cases[] = {
        {"human", {}, std::nullopt},
        {"human", {"unread", "ask"}, "ask"},
        {"scheduled", {"ask", "plan", "blocked", "question", "needs you", "permission", "needs action"},
            std::nullopt},
        {"scheduled", {"ask", "plan", "error"}, "error"},
        {"scheduled", {"Ask", "unread"}, "unread"}, // whole-word, case-sensitive
        {"Scheduled", {"ask", "unread"}, "ask"},
        {"human", {"offer", "stopped"}, "offer"},
        {"human", {"offer", "error"}, "error"},
        {"human", {"offer", "unread"}, "unread"},
    };
    for (auto const& c : cases) {
        auto picked = pick_wait_reason(c.origin, items_of(c.kinds));
        // Stops the test on a mismatch, because both optionals are dereferenced below once picked
        // holds a value.
        ASSERT_EQ(picked.has_value(), c.picked.has_value()) << c.origin << " " << c.kinds.size();
        if (picked) {
            EXPECT_EQ(picked->kind, *c.picked);
            EXPECT_EQ(picked->detail, "text of " + *c.picked);
        }
    }
}

TEST(SettledStatus, WindowStartCountsAsInside)
{
    EXPECT_EQ(settled_status(kWindow, kWindow), "moved");
    EXPECT_EQ(settled_status(kWindow - 1, kWindow), "quiet");
    // Comparisons with NaN are false, so a session without a usable time cannot pass the window
    // test and counts as quiet.
    EXPECT_EQ(settled_status(std::nan(""), kWindow), "quiet");
}

TEST(JudgeSessions, StatusRule)
{
    struct Case {
        char const* name;
        double updated;
        std::vector<std::string> kinds;
        bool archived;
        bool running;
        std::string origin;
        std::string status;
        std::optional<std::string> reason;
    };
    // The rules apply in this order: archived, running, the picked reason, then the window. Age
    // does not matter before the last step, so an ask from before the window still gives waiting,
    // and a running session stays running. A reason is kept just for waiting and suggested.
    Case const cases[] = {
        {"archived ignores items and live evidence", kNow - 60, {"ask"}, true, true, "human", "moved", {}},
        {"archived outside the window", kWindow - 1, {"ask"}, true, true, "human", "quiet", {}},
        {"running shows no reason", kNow - 60, {"ask"}, false, true, "human", "running", {}},
        {"running long ago still runs", kWindow - 1000, {}, false, true, "human", "running", {}},
        {"asking", kWindow - 1000, {"ask"}, false, false, "human", "waiting", "ask"},
        {"scheduled never asks", kNow - 60, {"ask", "plan"}, false, false, "scheduled", "moved", {}},
        {"scheduled never asks, old", kWindow - 1, {"ask", "plan"}, false, false, "scheduled", "quiet", {}},
        {"scheduled error", kNow - 60, {"ask", "plan", "error"}, false, false, "scheduled", "waiting", "error"},
        {"offer before stopped", kNow - 60, {"stopped", "offer"}, false, false, "human", "suggested", "offer"},
        {"error before offer", kNow - 60, {"offer", "error"}, false, false, "human", "waiting", "error"},
        {"at the cut-off", kWindow, {}, false, false, "human", "moved", {}},
        {"one second before", kWindow - 1, {}, false, false, "human", "quiet", {}},
        {"undatable", std::nan(""), {}, false, false, "human", "quiet", {}},
    };
    for (auto const& c : cases) {
        auto record = record_of(c.updated, c.kinds);
        record.archived = c.archived;
        record.running = c.running;
        record.origin = c.origin;
        record.reason = WaitItem {"stale", nullptr}; // any earlier reason is dropped
        auto out = judged(record);
        EXPECT_EQ(out.status, c.status) << c.name;
        ASSERT_EQ(out.reason.has_value(), c.reason.has_value()) << c.name;
        if (c.reason) {
            EXPECT_EQ(out.reason->kind, *c.reason) << c.name;
        }
    }
}

TEST(JudgeSessions, KeyAndBucket)
{
    auto record = record_of(kNow - 60);
    // An earlier key must be replaced by the tool and the id joined with a colon.
    record.key = "leftover";
    auto out = judged(record);
    EXPECT_EQ(out.key, "claude:s1");
    EXPECT_EQ(out.time_bucket, "now");
    EXPECT_EQ(judged(record_of(kNow - 30 * 86400)).time_bucket, "older");
}

TEST(JudgeSessions, NewFlag)
{
    double const scanned_at = kNow - 600;
    // The recorded last_ts equals the updated time of many cases below. Those sessions had no
    // activity since the scan, so their result hangs on the change of status alone.
    json const state = {{"scanned_at", scanned_at},
        {"sessions", {{"claude:s1", {{"status", "waiting"}, {"last_ts", scanned_at - 100}}}}}};
    // Works on a copy, so the shared state stays the same for the cases that use it unchanged.
    auto state_with = [&](json sessions) {
        auto copy = state;
        copy["sessions"] = std::move(sessions);
        return copy;
    };
    struct Case {
        char const* name;
        std::optional<json> state;
        double updated;
        std::vector<std::string> kinds;
        bool running;
        bool is_new;
        std::uint64_t counted;
    };
    // A session is new when it was active more than one second after the previous scan, or when it
    // is now waiting or running and the recorded status differs; no usable record counts as
    // different. Without a state, or with a null or empty one, nothing is new. A state without
    // scanned_at counts from time 0, so 2.5 is already new, but it lies before the window and is
    // not counted.
    Case const cases[] = {
        {"no state file", std::nullopt, kNow - 60, {}, false, false, 0},
        {"empty state", json::object(), kNow - 60, {}, false, false, 0},
        {"null state", json(nullptr), kNow - 60, {"ask"}, false, false, 0},
        {"active since the last scan", state, kNow - 60, {}, false, true, 1},
        {"active exactly one second after it", state, scanned_at + 1, {}, false, false, 0},
        {"waiting as before", state, scanned_at - 100, {"ask"}, false, false, 0},
        {"was running, now waiting", state_with({{"claude:s1", {{"status", "running"}}}}), scanned_at - 100,
            {"ask"}, false, true, 1},
        {"not recorded, waiting", state_with(json::object()), scanned_at - 100, {"ask"}, false, true, 1},
        {"recorded as an empty object", state_with({{"claude:s1", json::object()}}), scanned_at - 100, {"ask"},
            false, true, 1},
        {"status not a text", state_with({{"claude:s1", {{"status", 1}}}}), scanned_at - 100, {"ask"}, false,
            true, 1},
        {"sessions of the wrong shape", state_with(json::array({1})), scanned_at - 100, {"ask"}, false, true, 1},
        {"running as before", state_with({{"claude:s1", {{"status", "running"}}}}), scanned_at - 100, {}, true,
            false, 0},
        {"was waiting, now running", state, scanned_at - 100, {}, true, true, 1},
        {"quiet is never news", state_with(json::object()), kWindow - 86400, {}, false, false, 0},
        {"suggested is never news", state_with(json::object()), scanned_at - 100, {"offer"}, false, false, 0},
        {"no scanned_at: anything after the epoch", json {{"sessions", json::object()}}, 2.5, {}, false, true,
            0},
        {"no scanned_at, inside the window", json {{"sessions", json::object()}}, kWindow, {}, false, true, 1},
        {"a state that is no object", json::array({1}), kNow - 60, {}, false, true, 1},
    };
    for (auto const& c : cases) {
        auto record = record_of(c.updated, c.kinds);
        record.running = c.running;
        // Starts at a number that no case expects, so a count that was never written would show.
        std::uint64_t counted = 99;
        auto out = judged(record, c.state, &counted);
        EXPECT_EQ(out.is_new, c.is_new) << c.name;
        EXPECT_EQ(counted, c.counted) << c.name;
    }
}

TEST(JudgeSessions, NewBeforeTheWindowIsFlaggedNotCounted)
{
    // The previous scan lies further back than the window.
    json const state = {{"scanned_at", kNow - 5 * 86400}, {"sessions", json::object()}};
    // The window reaches back 2 days and the previous scan was 5 days ago. So 3 days is after the
    // scan but before the window, 60 seconds is inside both, and 6 days is older than the scan.
    std::vector<SessionRecord> records = {record_of(kNow - 3 * 86400), record_of(kNow - 60),
        record_of(kNow - 6 * 86400)};
    records[1].id = "s2";
    records[2].id = "s3";
    ScanProject first;
    first.sessions = {0};
    ScanProject second;
    // The indices are out of order on purpose: a project may list its sessions in any order.
    second.sessions = {2, 1};
    // Two records are flagged below, but just the one inside the window adds to the count.
    EXPECT_EQ(judge_sessions({first, second}, records, kCutoffs, state), 1u);
    EXPECT_TRUE(records[0].is_new);
    EXPECT_TRUE(records[1].is_new);
    EXPECT_FALSE(records[2].is_new);
}

TEST(JudgeSessions, SessionsOutsideTheProjectsKeepTheirDefaults)
{
    // Both records start out with the same content, so any difference at the end comes from index
    // 1 alone being listed in the project.
    std::vector<SessionRecord> records = {record_of(kNow - 60, {"ask"}), record_of(kNow - 60, {"ask"})};
    ScanProject project;
    project.sessions = {1};
    judge_sessions({project}, records, kCutoffs, json {{"scanned_at", 1}});
    EXPECT_EQ(records[0].status, "quiet");
    EXPECT_EQ(records[0].time_bucket, "older");
    EXPECT_EQ(records[0].key, "");
    EXPECT_FALSE(records[0].is_new);
    EXPECT_EQ(records[1].status, "waiting");
    EXPECT_TRUE(records[1].is_new);
}

} // namespace
