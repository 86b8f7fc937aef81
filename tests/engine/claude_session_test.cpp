/*
 * Checks how the session scanner turns transcript lines, pid files and desktop files into
 * SessionRecord values. The free helpers build JSON records in memory, and the fixture writes them
 * below a temporary home folder with chosen modification times. From there a test takes one of two
 * routes: scan() judges a single session from parts handed to it, while sessions() makes the
 * scanner find the files itself through an AgentStore. Times are counted from the fixed kNow, so
 * limits can be tested to the second. Fixture state such as start_times and workers must be set
 * before sessions() is called, because the store is built at that moment.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/claude/session.h"
#include "engine/readers/claude/transcript.h"

#include "engine/foundations/fsx.h"
#include "tests/support/session_records.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorna::scanner;
using nlohmann::json;
using vorna::testing::TempTree;
using vorna::testing::ids_of;

namespace {

constexpr double kNow = 1'798'261'400; // 2026-12-26T05:03:20Z
// 48 hours before kNow. Tests place times at kCutoff - 1 or kCutoff - 10 to land just on the old
// side.
constexpr double kCutoff = kNow - 48 * 3600;
constexpr char const* kCwd = "/home/u/code/demo-app";
// The folder name is kCwd with its slashes turned into dashes. Transcripts are written here, and
// sub-agent files go into a subfolder named after the session.
constexpr char const* kProject = ".claude/projects/-home-u-code-demo-app";

// Formats in UTC so that results do not depend on the machine's time zone. The cast drops
// fractions of a second, and both formats used here give 24 characters, which fit the buffer with
// their terminator.
std::string utc_text(double t, char const* format)
{
    auto const seconds = static_cast<std::time_t>(t);
    std::tm fields {};
    gmtime_r(&seconds, &fields);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &fields);
    return buffer;
}

// The milliseconds are a literal .000, so only whole seconds survive the trip through a
// transcript. The tests pass whole seconds and can therefore compare the parsed times directly.
std::string stamp(double t)
{
    return utc_text(t, "%Y-%m-%dT%H:%M:%S.000Z");
}

// The start time the way ps prints its lstart column.
std::string lstart(double t)
{
    return utc_text(t, "%a %b %e %H:%M:%S %Y");
}

// --- transcript records as Claude Code 2.1.358 writes them ---

json turn_record(std::string const& type, std::string const& session, double t)
{
    // Shared by all calls in the process, so two records never carry the same uuid, even across
    // tests.
    static int counter = 0;
    return {{"parentUuid", nullptr}, {"isSidechain", false}, {"userType", "external"}, {"cwd", kCwd},
        {"sessionId", session}, {"version", "2.1.358"}, {"gitBranch", "main"}, {"entrypoint", "cli"},
        {"type", type}, {"uuid", fmt::format("0d9e{:04}-6c1a-4f4e-9a51-1b2c3d4e5f60", ++counter)},
        {"timestamp", stamp(t)}};
}

// The content is plain text here, while tool_result and interrupted put a list of blocks into a
// record of the same "user" type. The scanner has to tell the three apart by content, not by type.
json prompt(std::string const& session, double t, std::string const& text = "Fix the failing test.")
{
    auto record = turn_record("user", session, t);
    record["message"] = {{"role", "user"}, {"content", text}};
    return record;
}

// stop_reason is json rather than a string so that a caller can pass nullptr and get a JSON null,
// which stands for a reply that has not ended.
json assistant(std::string const& session, double t, json content, json stop_reason)
{
    auto record = turn_record("assistant", session, t);
    record["message"] = {{"id", "msg_01a11d"}, {"type", "message"}, {"role", "assistant"},
        {"model", "claude-opus-5-6"}, {"content", std::move(content)}, {"stop_reason", std::move(stop_reason)}};
    record["requestId"] = "req_011CX";
    return record;
}

json reply(std::string const& session, double t, json stop_reason = "end_turn")
{
    // json::array keeps the content a list holding one block. Bare braces around key and value
    // pairs would be read as an object.
    return assistant(session, t, json::array({{{"type", "text"}, {"text", "Done: the test passes now."}}}),
        std::move(stop_reason));
}

// The block id is built from the tool name, and tool_result builds it the same way, so a call and
// its result pair up when both are given the same name. Two calls of one tool share an id.
json tool_call(std::string const& session, double t, std::string const& name, json input = json::object())
{
    return assistant(session, t,
        json::array({{{"type", "tool_use"}, {"id", "toolu_02e7" + name}, {"name", name}, {"input", input}}}),
        "tool_use");
}

json tool_result(std::string const& session, double t, std::string const& name = "Bash")
{
    auto record = turn_record("user", session, t);
    record["toolUseResult"] = {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}};
    record["message"] = {{"role", "user"},
        {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_02e7" + name}, {"content", ""}}})}};
    return record;
}

// This is a "user" record as well, recognisable only by the fixed text in its single block. It
// comes after a reply with a null stop reason in the tests, as when a reply is broken off.
json interrupted(std::string const& session, double t)
{
    auto record = turn_record("user", session, t);
    record["message"] = {{"role", "user"},
        {"content", json::array({{{"type", "text"}, {"text", "[Request interrupted by user]"}}})}};
    return record;
}

// The prompt comes 20 s before the reply, so a session built with t = kNow - 60 is expected to
// start at kNow - 80 and to be last active at kNow - 60. Many expected values below rest on this
// gap.
std::vector<json> finished_turn(std::string const& session, double t)
{
    return {prompt(session, t - 20), reply(session, t)};
}

// dump() without an indent writes no line breaks and escapes those inside strings, so one record
// is exactly one line. The last line ends in a newline too; tests that need a cut line shorten the
// text themselves.
std::string jsonl(std::vector<json> const& records)
{
    std::string text;
    for (auto const& record : records)
        text += record.dump() + "\n";
    return text;
}

// --- pid files and desktop files ---

json pid_object(json pid, std::string const& session, std::string const& status)
{
    // pid is json so that tests can store text, false or null in place of a number. startedAt and
    // updatedAt are fixed milliseconds and do not follow the times a test picks.
    return {{"pid", std::move(pid)}, {"sessionId", session}, {"cwd", kCwd}, {"startedAt", 1798261302822},
        {"procStart", "247453"}, {"version", "2.1.358"}, {"peerProtocol", 1}, {"kind", "interactive"},
        {"entrypoint", "cli"}, {"messagingSocketPath", "/tmp/cc-socks/12993.sock"}, {"name", "Lab scenario bash"},
        {"nameSource", "auto"}, {"status", status}, {"updatedAt", 1798261305305}};
}

// Desktop files count in milliseconds, hence the factor of 1000 on last_activity. Without a cli_id
// the member is left out entirely, whereas an empty string is written as an empty member; the
// tests expect both to give a record without a cli_id.
json desktop_object(std::string const& session_id, std::optional<std::string> cli_id, double last_activity)
{
    json object = {{"sessionId", session_id}, {"title", "Fix login"}, {"cwd", kCwd}, {"originCwd", kCwd},
        {"createdAt", 1'798'250'000'000}, {"lastActivityAt", last_activity * 1000}, {"isArchived", false},
        {"model", "claude-opus-5-6"}, {"permissionMode", "default"},
        {"enabledMcpTools", {{"mcp__ccd_turn__wrap_up", true}}}};
    if (cli_id)
        object["cliSessionId"] = *cli_id;
    return object;
}

// GoogleTest makes a new fixture object for each test, so files, start times and the worker count
// do not leak from one test to the next. Transcript readings are kept outside the fixture, which
// is why raw_transcript clears them.
class ClaudeSessionTest : public ::testing::Test {
protected:
    TempTree tree;
    // Must stay below tree, since members are initialised in declaration order and this one asks
    // tree for its root.
    std::shared_ptr<ReadGuard> guard = std::make_shared<ReadGuard>(
        GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});
    // Maps a pid to the start time of its process in seconds. A pid that is not listed counts as
    // not running, so a test must add an entry before its pid file can make a session live.
    std::map<std::int64_t, double> start_times;
    std::size_t workers = 1;

    // Builds a fresh store on every call from the current start_times and workers. A store already
    // handed out does not see later changes to them.
    AgentStore store() const
    {
        AgentStore store;
        store.home = tree.root();
        store.scan_time = kNow;
        store.evidence = ProcessEvidence::Fixed {start_times, std::nullopt};
        store.workers = workers;
        store.claude_desktop_dir = tree.path("Library/Application Support/Claude");
        store.claude_projects = tree.path(".claude/projects");
        store.claude_sessions_dir = tree.path(".claude/sessions");
        store.read_guard = guard;
        return store;
    }

    // mtime is the file's own time and is independent of the stamps inside the records. The scan
    // of a store tests both: a file older than the cutoff is left out even when its records are
    // recent.
    std::string transcript(std::string const& id, std::vector<json> const& records, double mtime = kNow) const
    {
        return raw_transcript(id, jsonl(records), mtime);
    }

    std::string raw_transcript(std::string const& id, std::string const& bytes, double mtime = kNow) const
    {
        auto relative = fmt::format("{}/{}.jsonl", kProject, id);
        auto path = tree.write(relative, bytes);
        // Set after the write, because writing would move the modification time to the present.
        tree.set_mtime(relative, static_cast<std::int64_t>(mtime));
        // Rows rewrite one path with the same size and time; a real file
        // would have a new stamp, so forget what was read of the old one.
        clear_transcript_cache_for_tests();
        return path;
    }

    // folders is the path below claude-code-sessions. With two levels, such as "acct-1/org-1",
    // that same text becomes the account of the record; other depths are not picked up.
    void desktop_file(std::string const& folders, std::string const& name, json const& object,
        double mtime = kNow) const
    {
        raw_desktop_file(folders, name, object.dump(), mtime);
    }

    void raw_desktop_file(std::string const& folders, std::string const& name, std::string const& bytes,
        double mtime = kNow) const
    {
        auto relative = fmt::format("Library/Application Support/Claude/claude-code-sessions/{}/{}", folders, name);
        tree.write(relative, bytes);
        tree.set_mtime(relative, static_cast<std::int64_t>(mtime));
    }

    void pid_file(std::string const& name, std::string const& bytes) const
    {
        tree.write(".claude/sessions/" + name, bytes);
    }

    // Judges one session without searching for files: a null pointer means that the session has no
    // desktop entry, transcript or live process. The live object is taken as given, so start_times
    // plays no part, and an empty result means that the session was dropped.
    std::optional<SessionRecord> scan(std::string const& id, DesktopLocalEntry const* desktop,
        std::string const* transcript_path, json const* live, bool all_origins = false) const
    {
        return scan_claude_session(*guard, id, desktop, transcript_path, kNow, kCutoff, live, all_origins);
    }

    // Takes the whole route: finds the files, matches pid files to processes, joins the parts and
    // filters. Use it where file names, folders or process start times matter.
    std::vector<SessionRecord> sessions(bool all_origins = false) const
    {
        return claude_sessions(store(), all_origins, kCutoff);
    }
};

// The pointer leads into the caller's vector, so that vector must outlive it and must not be
// changed meanwhile. An id that is not there gives null.
SessionRecord const* find_record(std::vector<SessionRecord> const& records, std::string const& id)
{
    for (auto const& record : records) {
        if (record.id == id)
            return &record;
    }
    return nullptr;
}

// Reduces the wait items to pairs of kind and detail that can be compared in one step. Their order
// is kept, so the tests fix the order of the items as well as their content.
std::vector<std::pair<std::string, json>> items_of(SessionRecord const& record)
{
    std::vector<std::pair<std::string, json>> items;
    for (auto const& item : record.wait_items)
        items.emplace_back(item.kind, item.detail);
    return items;
}

using Items = std::vector<std::pair<std::string, json>>;

} // namespace

// ---------------------------------------------------------------------------
// One session

TEST_F(ClaudeSessionTest, OriginsDropUnlessAllOriginsIsOn)
{
    // Takes the record by value and returns the changed copy, so a shared builder result can be
    // altered inside a table row.
    auto with = [](json record, char const* key, json value) {
        record[key] = std::move(value);
        return record;
    };
    // Carries the session id "x" although the rows scan "S": scan() hands the object over
    // directly, so no matching by id takes place.
    json const live = pid_object(12993, "x", "idle");
    DesktopLocalEntry const scheduled {"local_9", "acct/org",
        with(desktop_object("local_9", std::nullopt, kNow), "scheduledTaskId", "daily-triage")};
    struct Row {
        char const* name;
        std::vector<json> records;
        DesktopLocalEntry const* desktop;
        json const* live;
        std::string origin;
    };
    std::string const s = "S";
    // Apart from the origin under test, the rows describe ordinary recent sessions. The two pairs
    // at the end show that a live process turns both "orphan" and "empty" into "human".
    std::vector<Row> const rows = {
        {"typed by a person", finished_turn(s, kNow - 60), nullptr, nullptr, "human"},
        {"sdk entry in the head", {with(prompt(s, kNow - 80), "entrypoint", "sdk-cli"), reply(s, kNow - 60)},
            nullptr, nullptr, "sdk"},
        {"sdk entry only in the tail", {prompt(s, kNow - 80), with(reply(s, kNow - 60), "entrypoint", "sdk-cli")},
            nullptr, nullptr, "sdk"},
        {"scheduled desktop task", finished_turn(s, kNow - 60), &scheduled, nullptr, "scheduled"},
        {"scheduled turn", {with(prompt(s, kNow - 80), "turnOrigin", "scheduled"), reply(s, kNow - 60)}, nullptr,
            nullptr, "scheduled"},
        {"temporary folder", {with(prompt(s, kNow - 80), "cwd", "/tmp/scratch"), reply(s, kNow - 60)}, nullptr,
            nullptr, "tmp"},
        {"desktop transcript without its host",
            {with(prompt(s, kNow - 80), "entrypoint", "claude-desktop"), reply(s, kNow - 60)}, nullptr, nullptr,
            "orphan"},
        {"desktop transcript with a live process",
            {with(prompt(s, kNow - 80), "entrypoint", "claude-desktop"), reply(s, kNow - 60)}, nullptr, &live,
            "human"},
        {"no reply and no host", {prompt(s, kNow - 80)}, nullptr, nullptr, "empty"},
        {"no reply but a live process", {prompt(s, kNow - 80)}, nullptr, &live, "human"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes the same path again. The helper drops the kept reading each time, or a
        // row could be judged by the records of the one before it.
        auto const path = transcript(s, row.records);
        auto const kept = scan(s, row.desktop, &path, row.live, false);
        // Without all_origins only "human" sessions come back. The second scan lets the others
        // through and shows which origin was the reason.
        EXPECT_EQ(kept.has_value(), row.origin == "human");
        auto const all = scan(s, row.desktop, &path, row.live, true);
        ASSERT_TRUE(all);
        EXPECT_EQ(all->origin, row.origin);
    }
}

TEST_F(ClaudeSessionTest, TranscriptOnlySessionTakesItsFactsFromTheTranscript)
{
    auto records = finished_turn("S1", kNow - 60);
    // The effort goes on the last record, the reply, and is expected in the session's facts next
    // to the model from the same record.
    records.back()["effort"] = "high";
    // This record has no timestamp, so the last activity is still expected at the reply, kNow -
    // 60.
    records.push_back({{"type", "ai-title"}, {"aiTitle", "Fix the failing test"}, {"sessionId", "S1"}});
    auto const path = transcript("S1", records);
    auto record = scan("S1", nullptr, &path, nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tool, "claude");
    EXPECT_EQ(record->cli_id, "S1");
    // With neither a desktop entry nor an owner record there is nothing to name a local id or an
    // account, which leaves "cli" as the surface and "unknown" as the account.
    EXPECT_FALSE(record->local_id);
    EXPECT_EQ(record->surface, "cli");
    EXPECT_EQ(record->account, "unknown");
    EXPECT_EQ(record->cwd, kCwd);
    EXPECT_EQ(record->transcript, path);
    EXPECT_EQ(record->model, "claude-opus-5-6");
    EXPECT_EQ(record->effort, "high");
    EXPECT_EQ(record->title, "Fix the failing test");
    EXPECT_DOUBLE_EQ(record->created_ts, kNow - 80);
    EXPECT_DOUBLE_EQ(record->updated, kNow - 60);
    EXPECT_FALSE(record->live);
    EXPECT_FALSE(record->running);
    EXPECT_TRUE(record->wait_items.empty());

    // The owner's two ids are joined with a slash, giving "acc-1/org-1", the same shape that
    // desktop sessions get from their folder names.
    records.push_back({{"type", "bridge-session"}, {"ownerAccountUuid", "acc-1"}, {"ownerOrganizationUuid", "org-1"}});
    auto const bridged = transcript("S1", records);
    EXPECT_EQ(scan("S1", nullptr, &bridged, nullptr)->account, "acc-1/org-1");
}

TEST_F(ClaudeSessionTest, CutoffDropsOnlyIdleSessionsWithAnOldActivity)
{
    json const live = pid_object(12993, "S", "idle");
    auto const old = transcript("S", finished_turn("S", kCutoff - 10));
    EXPECT_FALSE(scan("S", nullptr, &old, nullptr));
    // The same old transcript is kept once a process holds the session open, even an idle one. Its
    // last activity stays at the old time and is not moved up to now.
    auto const kept_live = scan("S", nullptr, &old, &live);
    ASSERT_TRUE(kept_live);
    EXPECT_DOUBLE_EQ(kept_live->updated, kCutoff - 10);

    // A stamp without a zone leaves the activity unknown (0), which is kept.
    auto undated = finished_turn("S", kNow);
    for (auto& record : undated)
        record["timestamp"] = "2026-12-20T05:00:00";
    auto const undated_path = transcript("S", undated);
    auto const kept_undated = scan("S", nullptr, &undated_path, nullptr);
    ASSERT_TRUE(kept_undated);
    EXPECT_EQ(kept_undated->updated, 0.0);
    EXPECT_EQ(kept_undated->created_ts, 0.0);

    // Times over a minute ahead of now are not believed.
    auto const future = transcript("S", {prompt("S", kNow + 61), reply("S", kNow + 120)});
    auto const kept_future = scan("S", nullptr, &future, nullptr);
    ASSERT_TRUE(kept_future);
    EXPECT_EQ(kept_future->updated, 0.0);
    EXPECT_EQ(kept_future->created_ts, 0.0);
    // The limit itself still counts: 60 s ahead is believed, 61 s is not.
    auto const near_future = transcript("S", {prompt("S", kNow + 60), reply("S", kNow + 60)});
    EXPECT_DOUBLE_EQ(scan("S", nullptr, &near_future, nullptr)->updated, kNow + 60);
}

TEST_F(ClaudeSessionTest, LastTurnStateGivesStoppedAndInterruptedItems)
{
    std::string const s = "S";
    // A "busy" process marks the session as running and suppresses the stopped and interrupted
    // items. An "idle" one does neither.
    json const busy = pid_object(12993, s, "busy");
    json const idle = pid_object(12993, s, "idle");
    Items const stopped_prompt = {{"stopped", "prompt sent, no reply recorded"}};
    Items const stopped_tool = {{"stopped", "stopped mid-task (no reply after tool result)"}};
    Items const was_interrupted = {{"interrupted", "interrupted by you"}};
    struct Row {
        char const* name;
        std::vector<json> tail;
        json const* live;
        Items items;
    };
    // A stopped item needs more than 300 s of silence, so the rows stand on both sides: 301 s
    // gives the item, 300 s does not. An interruption is reported however it is aged here, at a
    // full hour.
    std::vector<Row> const rows = {
        {"prompt 301 s ago", {prompt(s, kNow - 301)}, nullptr, stopped_prompt},
        {"prompt 300 s ago", {prompt(s, kNow - 300)}, nullptr, {}},
        {"prompt 301 s ago, open process", {prompt(s, kNow - 301)}, &idle, stopped_prompt},
        {"prompt 301 s ago, busy process", {prompt(s, kNow - 301)}, &busy, {}},
        {"tool result 301 s ago", {tool_call(s, kNow - 400, "Bash"), tool_result(s, kNow - 301)}, nullptr,
            stopped_tool},
        {"tool result 300 s ago", {tool_call(s, kNow - 400, "Bash"), tool_result(s, kNow - 300)}, nullptr, {}},
        {"interrupted an hour ago", {reply(s, kNow - 3610, nullptr), interrupted(s, kNow - 3600)}, nullptr,
            was_interrupted},
        {"interrupted, busy process", {reply(s, kNow - 3610, nullptr), interrupted(s, kNow - 3600)}, &busy, {}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // The finished turn in front supplies a reply. Without it, a lone prompt with no process
        // would have the origin "empty" and be dropped before its items could be checked. At 5000
        // s old it is still well within the cutoff.
        auto records = finished_turn(s, kNow - 5000);
        records.insert(records.end(), row.tail.begin(), row.tail.end());
        auto const path = transcript(s, records);
        auto const record = scan(s, nullptr, &path, row.live);
        ASSERT_TRUE(record);
        EXPECT_EQ(items_of(*record), row.items);
        // Compares addresses: the rows point at the two objects above, so this asks whether the
        // row used the busy one.
        EXPECT_EQ(record->running, row.live == &busy);
    }
}

TEST_F(ClaudeSessionTest, LiveWaitIsFlaggedWhenItIsTheOnlyWait)
{
    // "waiting" shows up as live "open" and not running. The text in waitingFor becomes the detail
    // of the item.
    json const waiting = {{"pid", 12993}, {"sessionId", "S"}, {"status", "waiting"}, {"waitingFor", "input needed"}};
    auto const finished = transcript("S", finished_turn("S", kNow - 60));
    auto const alone = scan("S", nullptr, &finished, &waiting);
    ASSERT_TRUE(alone);
    // The parentheses keep the braced list together as one macro argument. The preprocessor would
    // otherwise split it at the commas.
    EXPECT_EQ(items_of(*alone), (Items {{"needs you", "input needed"}}));
    EXPECT_TRUE(alone->live_wait_only);
    EXPECT_EQ(alone->live, "open");
    EXPECT_FALSE(alone->running);

    auto const asking = transcript("S", {prompt("S", kNow - 80), tool_call("S", kNow - 60, "AskUserQuestion")});
    auto const with_question = scan("S", nullptr, &asking, &waiting);
    ASSERT_TRUE(with_question);
    // The transcript's own question comes first and the process's wait second. With two waits
    // present the flag for a lone live wait must be off.
    EXPECT_EQ(items_of(*with_question), (Items {{"question", "asked a question"}, {"needs you", "input needed"}}));
    EXPECT_FALSE(with_question->live_wait_only);
}

TEST_F(ClaudeSessionTest, CurrentSummaryTurnsOnlyTheTranscriptsAsksIntoOffers)
{
    // The ask sits in the input of the wrap_up tool call, so it comes from the transcript, while
    // the error and the cut-short turn below come from the desktop entry.
    auto const path = transcript("S1",
        {prompt("S1", kNow - 80), tool_call("S1", kNow - 60, "mcp__ccd_turn__wrap_up", {{"ask", "Merge now?"}})});
    auto object = desktop_object("local_1", "S1", kNow - 60);
    object["error"] = "rate limited";
    object["postTurnSummary"] = {{"status_category", "completed"}, {"status_detail", "Tests pass."}};
    object["lastAssistantUuid"] = "m1";
    object["lastTurnCutShort"] = true;
    struct Row {
        char const* summary_for;
        char const* findings_kind;
    };
    // A summary is current when postTurnSummaryFor equals lastAssistantUuid. "m1" matches and
    // softens the ask to an offer; "m0" belongs to an earlier message and leaves it an ask. The
    // error and cut-short items are the same in both rows.
    for (auto const& row : {Row {"m1", "offer"}, Row {"m0", "ask"}}) {
        SCOPED_TRACE(row.summary_for);
        object["postTurnSummaryFor"] = row.summary_for;
        DesktopLocalEntry const desktop {"local_1", "acct/org", object};
        auto const record = scan("S1", &desktop, &path, nullptr);
        ASSERT_TRUE(record);
        Items const expected = {
            {"error", "rate limited"}, {row.findings_kind, "Merge now?"}, {"cut short", "last turn cut short"}};
        EXPECT_EQ(items_of(*record), expected);
    }
}

TEST_F(ClaudeSessionTest, DesktopEntryGivesIdentityAndPlace)
{
    auto const path = transcript("S1", finished_turn("S1", kNow - 60));
    // The empty cliSessionId must be read as no id at all: cli_id stays unset although the session
    // is scanned as "S1" and has a transcript.
    auto object = desktop_object("local_7", "", kNow - 60);
    // false counts as no folder, so originCwd is used instead.
    object["cwd"] = false;
    object["originCwd"] = "/home/u/code/other";
    object["isArchived"] = true;
    object["createdAt"] = 0;
    object["spawnedFrom"] = {{"sessionId", "local_parent"}, {"title", "Parent task"}};
    DesktopLocalEntry const desktop {"local_7", "acct-1/org-1", object};
    auto const record = scan("S1", &desktop, &path, nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->local_id, "local_7");
    EXPECT_FALSE(record->cli_id);
    EXPECT_EQ(record->account, "acct-1/org-1");
    EXPECT_EQ(record->surface, "desktop");
    EXPECT_EQ(record->title, "Fix login");
    EXPECT_EQ(record->cwd, "/home/u/code/other");
    EXPECT_TRUE(record->archived);
    EXPECT_EQ(record->parent, "local_parent");
    EXPECT_EQ(record->spawned_from_title, "Parent task");
    EXPECT_DOUBLE_EQ(record->created_ts, kNow - 80); // createdAt 0 falls back to the transcript's start

    // A number is not treated like false above: the result is the transcript's folder, although
    // originCwd still names the other one. Keep this difference in mind when changing how the
    // folder is chosen.
    object["cwd"] = 1;
    // A parent id that is not text gives no parent, and the absent title comes out as JSON null.
    object["spawnedFrom"] = {{"sessionId", 42}};
    DesktopLocalEntry const odd {"local_7", "acct-1/org-1", object};
    auto const odd_record = scan("S1", &odd, &path, nullptr);
    ASSERT_TRUE(odd_record);
    EXPECT_EQ(odd_record->cwd, kCwd);
    EXPECT_FALSE(odd_record->parent);
    EXPECT_TRUE(odd_record->spawned_from_title.is_null());
}

TEST_F(ClaudeSessionTest, CreationTimeComesFromTheDesktopWhenItHasOne)
{
    auto const path = transcript("S1", finished_turn("S1", kNow - 60));
    struct Row {
        char const* name;
        json created_at;
        double expected;
    };
    // Numbers are milliseconds and keep their fraction: 1798250000500 becomes 1798250000.5. Text
    // without a zone is ignored in favour of the transcript's start at kNow - 80, but a time 61 s
    // ahead gives 0 and does not fall back.
    std::vector<Row> const rows = {
        {"milliseconds", 1'798'250'000'500, 1'798'250'000.5},
        {"zoned text", "2026-12-26T04:00:00Z", 1'798'257'600},
        {"text without zone", "2026-12-26T04:00:00", kNow - 80},
        {"61 s ahead", (kNow + 61) * 1000, 0},
        {"60 s ahead", (kNow + 60) * 1000, kNow + 60},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto object = desktop_object("local_1", "S1", kNow - 60);
        object["createdAt"] = row.created_at;
        DesktopLocalEntry const desktop {"local_1", "acct/org", object};
        EXPECT_DOUBLE_EQ(scan("S1", &desktop, &path, nullptr)->created_ts, row.expected);
    }
}

TEST_F(ClaudeSessionTest, TitleFallsBackToTheProcessNameThenUntitled)
{
    auto const path = transcript("S1", finished_turn("S1", kNow - 60));
    auto object = desktop_object("local_1", "S1", kNow - 60);
    // An empty title counts as missing, and finished_turn writes no ai-title record, so only the
    // process name is left to try.
    object["title"] = "";
    DesktopLocalEntry const desktop {"local_1", "acct/org", object};
    json const live = pid_object(12993, "S1", "idle");
    EXPECT_EQ(scan("S1", &desktop, &path, &live)->title, "Lab scenario bash");
    EXPECT_EQ(scan("S1", &desktop, &path, nullptr)->title, "(untitled)");
    // The title is held as JSON, so a name that is a number is passed on unchanged as 7 and not
    // turned into text.
    json const numbered = {{"pid", 12993}, {"name", 7}};
    EXPECT_EQ(scan("S1", &desktop, &path, &numbered)->title, 7);
}

// ---------------------------------------------------------------------------
// Sub-agents of a live, idle session

namespace {

// Marks a record as written by a sub-agent. The agentId is the same for every file, even where the
// file name carries another id.
json sidechain(json record)
{
    record["isSidechain"] = true;
    record["agentId"] = "a1b2c3d4e5f607182";
    return record;
}

// Makes filler of a chosen size. Its type is neither "user" nor "assistant", so the search for the
// last record has to pass over it.
json progress_line(std::size_t size)
{
    return {{"type", "progress"}, {"data", std::string(size, 'p')}, {"sessionId", "S"}};
}

} // namespace

TEST_F(ClaudeSessionTest, SubagentActivityByItsLastRecordAndAge)
{
    std::string const s = "S";
    // Finished 2000 s ago, so the session has no wait of its own and any running state must come
    // from the sub-agent.
    auto const path = transcript(s, finished_turn(s, kNow - 2000));
    json const idle = pid_object(12993, s, "idle");
    std::string const agent = fmt::format("{}/{}/subagents/agent-a1b2c3d4e5f607182.jsonl", kProject, s);
    struct Row {
        char const* name;
        std::vector<json> records;
        // Applied to the file's modification time. The records themselves are stamped 0, that is
        // 1970, so the expected results cannot come from their stamps.
        double age;
        bool running;
    };
    // The last record decides how long silence still counts as work. A tool call is running at 800
    // s but not at 901 s, a tool result at 250 s but not at 400 s, and a reply without a stop
    // reason at 300 s but not at 301 s. A finished or interrupted reply is not running at its age
    // here.
    std::vector<Row> const rows = {
        {"finished reply, 200 s", {reply(s, 0)}, 200, false},
        {"tool call, 800 s", {tool_call(s, 0, "Bash")}, 800, true},
        {"tool call, 901 s", {tool_call(s, 0, "Bash")}, 901, false},
        {"tool result, 400 s", {tool_call(s, 0, "Bash"), tool_result(s, 0)}, 400, false},
        {"tool result, 250 s", {tool_call(s, 0, "Bash"), tool_result(s, 0)}, 250, true},
        {"reply without stop reason, 300 s", {reply(s, 0, nullptr)}, 300, true},
        {"reply without stop reason, 301 s", {reply(s, 0, nullptr)}, 301, false},
        {"interrupted, 10 s", {reply(s, 0, nullptr), interrupted(s, 0)}, 10, false},
        {"tool call then other records, 100 s",
            {tool_call(s, 0, "Bash"), progress_line(100), {{"type", "attachment"}}}, 100, true},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<json> records;
        for (auto const& record : row.records)
            records.push_back(sidechain(record));
        // Adds an empty line and one of spaces after the records, which must not be taken for the
        // last record.
        tree.write(agent, jsonl(records) + "\n  \n");
        tree.set_mtime(agent, static_cast<std::int64_t>(kNow - row.age));
        auto const record = scan(s, nullptr, &path, &idle);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->running, row.running);
        EXPECT_EQ(record->live, "open");
    }

    // Only an idle session without any wait looks at its sub-agents.
    tree.write(agent, jsonl({sidechain(tool_call(s, 0, "Bash"))}));
    tree.set_mtime(agent, static_cast<std::int64_t>(kNow - 10));
    json const waiting = {{"pid", 12993}, {"status", "waiting"}, {"waitingFor", "permission prompt"}};
    // The sub-agent file is the same in these three scans. A waiting session and one without a
    // process ignore it; the idle one, scanned last, shows that the file would count.
    EXPECT_FALSE(scan(s, nullptr, &path, &waiting)->running);
    EXPECT_FALSE(scan(s, nullptr, &path, nullptr)->running);
    EXPECT_TRUE(scan(s, nullptr, &path, &idle)->running);
}

TEST_F(ClaudeSessionTest, SubagentLastRecordIsSoughtWithinAMegabyte)
{
    std::string const s = "S";
    auto const path = transcript(s, finished_turn(s, kNow - 2000));
    json const idle = pid_object(12993, s, "idle");
    std::string const agent = fmt::format("{}/{}/subagents/agent-0f1e2d3c4b5a69788.jsonl", kProject, s);
    // Complete with its newline, so rows can put other lines before or after it.
    auto const call = sidechain(tool_call(s, 0, "Bash")).dump() + "\n";
    auto const big_call = sidechain(tool_call(s, 0, "Write", {{"content", std::string(150'000, 'w')}})).dump();
    // Adds whole lines until the size is reached, so the text may exceed the request by up to one
    // line of a little over 1000 bytes.
    auto filler = [](std::size_t bytes) {
        std::string text;
        while (text.size() < bytes)
            text += progress_line(1000).dump() + "\n";
        return text;
    };
    struct Row {
        char const* name;
        std::string bytes;
        bool running;
    };
    // The search runs backwards from the end of the file with a limited budget: a call behind 300
    // KB is found, one behind 1.1 MB is not. In the fourth row the overlong line lies before the
    // call, so it does not hinder the search. The byte strings are given a length because they
    // contain zero bytes.
    std::vector<Row> const rows = {
        {"record behind 300 KB of other lines", call + filler(300'000), true},
        {"record behind 1.1 MB of other lines", call + filler(1'100'000), false},
        {"record longer than a window", filler(70'000) + big_call, true},
        {"record after a line longer than the budget", std::string(1'200'000, 'x') + "\n" + call, true},
        {"binary bytes", std::string("\x00\xff\x13\n\x00{\"type\":", 12) + std::string(70'000, '\0'), false},
        {"empty file", "", false},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        tree.write(agent, row.bytes);
        // At 100 s a tool call would count as running, so the result depends only on whether the
        // record is found.
        tree.set_mtime(agent, static_cast<std::int64_t>(kNow - 100));
        auto const record = scan(s, nullptr, &path, &idle);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->running, row.running);
    }
}

// ---------------------------------------------------------------------------
// The sessions of a store

TEST_F(ClaudeSessionTest, PidFileNamingAReusedPidIsStale)
{
    // Claude Code writes procStart as the start in clock ticks. After a kill
    // or a reboot its pid may belong to any live process: here this test's own.
    auto const own = process_start_ticks(ProcessEvidence {}, {getpid()});
    // Stops the test if the process could not be looked up, since the next line reads the first
    // entry.
    ASSERT_EQ(own.size(), 1u);
    auto const ticks = own.begin()->second;
    struct Row {
        char const* session;
        std::uint64_t proc_start;
        bool live;
    };
    // One tick of difference either way is accepted, two or more are not. All five files name this
    // same pid and are told apart only by procStart.
    std::vector<Row> const rows = {
        {"S-same-start", ticks, true},
        {"S-a-tick-later", ticks + 1, true},
        {"S-a-tick-earlier", ticks - 1, true},
        {"S-started-before", ticks - 2, false},
        {"S-started-after", ticks + 40, false},
    };
    std::vector<std::string> expected;
    for (auto const& row : rows) {
        auto object = pid_object(getpid(), row.session, "busy");
        object["procStart"] = std::to_string(row.proc_start);
        pid_file(fmt::format("{}.json", row.session), object.dump());
        if (row.live)
            expected.push_back(row.session);
    }
    std::sort(expected.begin(), expected.end());

    // this-> is needed because the new variable is called store too and hides the method.
    auto store = this->store();
    // Replaces the fixed start times with real process lookup, which the pid of this test needs.
    store.evidence = ProcessEvidence {};
    EXPECT_EQ(ids_of(claude_sessions(store, false, kCutoff)), expected);
}

TEST_F(ClaudeSessionTest, PidFilesOfLiveProcessesOnly)
{
    double const started = kNow - 3600;
    struct Row {
        char const* session;
        json pid;      // null: no "pid" member
        json proc_start; // null: no "procStart" member
        bool alive;
        bool live;
    };
    // Zero, false, empty text and a missing pid give no session, while digits as text do. A start
    // written as a date may differ from the process by up to 3 s; 4 s makes the file stale. A tick
    // count, as text or number, leaves the session live here.
    std::vector<Row> const rows = {
        {"S-ticks", 4101, "247453", true, true},
        {"S-zero", 0, nullptr, true, false},
        {"S-false", false, nullptr, true, false},
        {"S-empty-text", "", nullptr, true, false},
        {"S-missing", nullptr, nullptr, true, false},
        {"S-digit-text", "4106", nullptr, true, true},
        {"S-dead", 4107, nullptr, false, false},
        {"S-start-3s-late", 4108, lstart(started + 3), true, true},
        {"S-start-3s-early", 4109, lstart(started - 3), true, true},
        {"S-start-4s-late", 4110, lstart(started + 4), true, false},
        {"S-start-number", 4111, 247453, true, true},
    };
    std::vector<std::string> expected;
    int file = 0;
    for (auto const& row : rows) {
        auto object = pid_object(row.pid, row.session, "idle");
        if (row.pid.is_null())
            object.erase("pid");
        object.erase("procStart");
        if (!row.proc_start.is_null())
            object["procStart"] = row.proc_start;
        // File names and start times run from 4101 in row order and must agree with the pids
        // written in the rows, so a row added in the middle shifts those after it. The rows with
        // unusable pids get a running process under their file number, which shows that the file
        // name does not stand in for the pid.
        ++file;
        if (row.alive)
            start_times[4100 + file] = started;
        pid_file(fmt::format("{}.json", 4100 + file), object.dump());
        if (row.live)
            expected.push_back(row.session);
    }
    // Files of live pids that still give nothing.
    for (std::int64_t pid = 4120; pid <= 4125; ++pid)
        start_times[pid] = started;
    // Cutting the text at 60 characters leaves JSON that does not parse.
    pid_file("4120.json", pid_object(4120, "S-truncated", "idle").dump().substr(0, 60));
    // The literal is split after \x7f because E is a hex digit and would be taken into the escape.
    // The length is given since the bytes include zeros.
    pid_file("4121.json", std::string("\x7f" "ELF\x02\x01\x01\x00\x00\x00", 10));
    auto oversized = pid_object(4122, "S-oversized", "idle");
    // A valid entry for a live process in every other way, so only its size, over 16,400 bytes,
    // can keep it out.
    oversized["peerFeatures"] = std::string(16'400, 'f');
    pid_file("4122.json", oversized.dump());
    pid_file("4123.json", "[4123]");
    pid_file("4124.json", pid_object(4124, "", "idle").dump());
    pid_file("4125.json", "");
    pid_file("4126.key", pid_object(4126, "S-not-json-name", "idle").dump());
    std::sort(expected.begin(), expected.end());

    auto const records = sessions();
    // No transcripts exist here, so a live pid file alone is enough to list a session, with its
    // title taken from the process name.
    EXPECT_EQ(ids_of(records), expected);
    for (auto const& record : records) {
        SCOPED_TRACE(record.id);
        EXPECT_EQ(record.live, "open");
        EXPECT_EQ(record.title, "Lab scenario bash");
        EXPECT_EQ(record.origin, "human");
    }
}

TEST_F(ClaudeSessionTest, DesktopSessionFindsItsProcessThroughTheHostId)
{
    start_times = {{5001, kNow - 600}, {5002, kNow - 600}, {5003, kNow - 600}};
    desktop_file("acct-1/org-1", "local_abc.json", desktop_object("local_abc", "S1", kNow - 60));
    desktop_file("acct-1/org-1", "local_def.json", desktop_object("local_def", "S3", kNow - 60));
    // The process names its own session S2 but its host is local_abc, whose cliSessionId is S1. S1
    // is therefore expected to take its live state from this process, and S2 is still listed by
    // itself.
    auto hosted = pid_object(5001, "S2", "waiting");
    hosted["hostSessionId"] = "local_abc";
    hosted["waitingFor"] = "permission prompt";
    pid_file("5001.json", hosted.dump());
    pid_file("5002.json", pid_object(5002, "S3", "busy").dump());
    // Points at local_def, which is already served by process 5002 under its own session id S3.
    // The two statuses differ, busy and idle, so the result shows which one was used.
    auto other_host = pid_object(5003, "S4", "idle");
    other_host["hostSessionId"] = "local_def";
    pid_file("5003.json", other_host.dump());

    auto const records = sessions();
    EXPECT_EQ(ids_of(records), (std::vector<std::string> {"S1", "S2", "S3", "S4"}));
    auto const* s1 = find_record(records, "S1");
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->local_id, "local_abc");
    EXPECT_EQ(s1->account, "acct-1/org-1");
    EXPECT_EQ(s1->live, "open");
    EXPECT_EQ(items_of(*s1), (Items {{"permission", "a permission prompt is open"}}));
    auto const* s3 = find_record(records, "S3");
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->live, "busy"); // its own pid file comes before the host link
    EXPECT_TRUE(s3->running);
}

TEST_F(ClaudeSessionTest, DesktopFilesAreReadOnlyWhenRecentAndWellFormed)
{
    // Here a null value removes the member, so passing nullptr tests a missing key and not a null
    // one.
    auto with = [](json object, char const* key, json value) {
        if (value.is_null())
            object.erase(key);
        else
            object[key] = std::move(value);
        return object;
    };
    auto const fresh = desktop_object("local_ok", std::nullopt, kNow - 60);
    // A large member does not disqualify a desktop file: this 200,000-byte one is the only file
    // expected to pass.
    desktop_file("acct-1/org-1", "local_ok.json", with(fresh, "toolSurfaceSnapshot", std::string(200'000, 't')));
    // Both ages are checked separately. Here the activity is recent but the file is a second too
    // old; local_old_activity below has a new file with an activity a second too old. Either is
    // enough to leave the session out.
    desktop_file("acct-1/org-1", "local_old_file.json", desktop_object("local_old_file", "D1", kNow - 60),
        kCutoff - 1);
    desktop_file("acct-1/org-1", "local_no_activity.json",
        with(desktop_object("local_no_activity", "D2", 0), "lastActivityAt", nullptr));
    desktop_file("acct-1/org-1", "local_old_activity.json", desktop_object("local_old_activity", "D3", kCutoff - 1));
    desktop_file("acct-1/org-1", "local_text_activity.json",
        with(desktop_object("local_text_activity", "D4", 0), "lastActivityAt", "1798261300000"));
    desktop_file("acct-1/org-1", "local_numeric_id.json", with(desktop_object("x", "D5", kNow), "sessionId", 5));
    raw_desktop_file("acct-1/org-1", "local_broken.json", "{\"sessionId\":\"local_broken\",");
    // The files from here on hold good contents and fail by place alone: the name lacks the
    // "local_" prefix, or the file lies one or three folders deep instead of two.
    desktop_file("acct-1/org-1", "other_name.json", desktop_object("other_name", "D6", kNow));
    desktop_file("acct-1", "local_one_level.json", desktop_object("local_one_level", "D7", kNow));
    desktop_file("acct-1/org-1/deeper", "local_three_levels.json",
        desktop_object("local_three_levels", "D8", kNow));

    auto const records = sessions();
    // Without a cliSessionId the session is listed under its local id.
    EXPECT_EQ(ids_of(records), (std::vector<std::string> {"local_ok"}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].local_id, "local_ok");
    EXPECT_FALSE(records[0].cli_id);
    EXPECT_EQ(records[0].account, "acct-1/org-1");
    EXPECT_EQ(records[0].surface, "desktop");
    EXPECT_EQ(records[0].cwd, kCwd);
    EXPECT_FALSE(records[0].transcript);
}

TEST_F(ClaudeSessionTest, LaterDesktopFileOfTheSameSessionWins)
{
    auto first = desktop_object("local_dup", "S1", kNow - 60);
    first["title"] = "from acct-a";
    auto second = desktop_object("local_dup", "S1", kNow - 60);
    second["title"] = "from acct-b";
    desktop_file("acct-a/org", "local_dup.json", first);
    desktop_file("acct-b/org", "local_dup.json", second);
    // The order in which a folder lists its entries is not fixed, so the test asks for the listing
    // first and expects the title and account of whichever file comes last.
    auto const listed = list_files_at_depth(
        *guard, tree.path("Library/Application Support/Claude/claude-code-sessions"), 2, "local_", ".json");
    ASSERT_EQ(listed.size(), 2u);
    bool const b_last = listed[1].find("/acct-b/") != std::string::npos;

    auto const records = sessions();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, b_last ? "from acct-b" : "from acct-a");
    EXPECT_EQ(records[0].account, b_last ? "acct-b/org" : "acct-a/org");
}

TEST_F(ClaudeSessionTest, RecordsComeInIdOrderWithTheirParentsLinked)
{
    // Ids are compared byte by byte, so upper case sorts before lower case: B-1 comes before C1,
    // and a-3 only after P1.
    transcript("b-2", finished_turn("b-2", kNow - 60));
    transcript("B-1", finished_turn("B-1", kNow - 60));
    transcript("a-3", finished_turn("a-3", kNow - 60));
    desktop_file("acct/org", "local_parent.json", desktop_object("local_parent", "P1", kNow - 60));
    auto child = desktop_object("local_child", "C1", kNow - 60);
    child["spawnedFrom"] = {{"sessionId", "local_parent"}, {"title", "Parent task"}};
    desktop_file("acct/org", "local_child.json", child);
    auto orphan = desktop_object("local_orphan", "C2", kNow - 60);
    orphan["spawnedFrom"] = {{"sessionId", "local_gone"}};
    desktop_file("acct/org", "local_orphan.json", orphan);

    auto const records = sessions();
    EXPECT_EQ(ids_of(records), (std::vector<std::string> {"B-1", "C1", "C2", "P1", "a-3", "b-2"}));
    using From = SessionRecord::SpawnedFrom;
    // The child names its parent by local id, and the link is translated to the id under which the
    // parent is listed: local_parent becomes P1.
    EXPECT_EQ(find_record(records, "C1")->spawned_from, (From {"claude", "P1"}));
    // When the parent is not among the records, the link stays but has no id. This differs from a
    // session that was never spawned, whose link is absent.
    EXPECT_EQ(find_record(records, "C2")->spawned_from, (From {"claude", std::nullopt}));
    EXPECT_FALSE(find_record(records, "P1")->spawned_from);
    EXPECT_FALSE(find_record(records, "a-3")->spawned_from);
}

TEST_F(ClaudeSessionTest, StoreWithoutFoldersGivesNothing)
{
    EXPECT_TRUE(sessions(true).empty());
    // More workers than there is work: with both folders present but empty, the scan must still
    // end and give nothing.
    workers = 8;
    tree.mkdir(".claude/projects");
    tree.mkdir(".claude/sessions");
    EXPECT_TRUE(sessions(true).empty());
}

TEST_F(ClaudeSessionTest, DamagedTranscriptsNeverFailTheScan)
{
    raw_transcript("S-binary", std::string("\x00\x01\xfe\xff\n\x89PNG\r\n\x1a\n", 13) + std::string(5000, '\0'));
    raw_transcript("S-empty", "");
    // Ends in the first 80 characters of a further prompt, as if the file were being written. The
    // broken line is skipped, so the last activity stays at kNow - 60 and does not become kNow -
    // 30.
    auto cut = jsonl(finished_turn("S-cut", kNow - 60)) + prompt("S-cut", kNow - 30).dump().substr(0, 80);
    raw_transcript("S-cut", cut);
    // Has good records but a file time before the cutoff, so it is missing even from the scan with
    // all origins.
    transcript("S-stale", finished_turn("S-stale", kNow - 60), kCutoff - 1);
    tree.write(std::string(kProject) + "/S-text.json", jsonl(finished_turn("S-text", kNow - 60)));

    EXPECT_EQ(ids_of(sessions()), (std::vector<std::string> {"S-cut"}));
    auto const all = sessions(true);
    // The binary and the empty file are still listed here, because their names give an id; with no
    // reply in them their origin is "empty", which the default scan filters out.
    EXPECT_EQ(ids_of(all), (std::vector<std::string> {"S-binary", "S-cut", "S-empty"}));
    EXPECT_EQ(find_record(all, "S-binary")->origin, "empty");
    EXPECT_EQ(find_record(all, "S-binary")->title, "(untitled)");
    EXPECT_DOUBLE_EQ(find_record(all, "S-cut")->updated, kNow - 60);
}

TEST_F(ClaudeSessionTest, OnlyTheNewestRecentTranscriptsAreReadPastTheCap)
{
    // T1 is the newest; T3 and T3x share a time, so the greater path goes first.
    std::vector<std::pair<std::string, double>> const recent = {
        {"T4", kNow - 400}, {"T1", kNow - 100}, {"T3", kNow - 300}, {"T2", kNow - 200}, {"T3x", kNow - 300}};
    // The records of these sessions all carry the same times, so the order can come only from the
    // file times. The list is shuffled so that the order of writing does not give the answer
    // either.
    for (auto const& [id, mtime] : recent)
        transcript(id, finished_turn(id, kNow - 600), mtime);
    transcript("T-stale", finished_turn("T-stale", kCutoff - 60), kCutoff - 1);
    desktop_file("acct/org", "local_d.json", desktop_object("local_d", "D1", kNow - 60));

    struct Row {
        std::size_t cap;
        std::vector<std::string> ids;
        bool noted;
    };
    // The cap counts recent transcripts only. The desktop session D1 appears in every row without
    // using up a place, and T-stale does not count, so a cap of 5 fits all five and leaves no
    // note. With a cap of 3 the tie at kNow - 300 goes to T3x.
    std::vector<Row> const rows = {
        {1, {"D1", "T1"}, true},
        {3, {"D1", "T1", "T2", "T3x"}, true},
        {4, {"D1", "T1", "T2", "T3", "T3x"}, true},
        {5, {"D1", "T1", "T2", "T3", "T3x", "T4"}, false},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.cap);
        std::vector<std::string> notes;
        auto const records = claude_sessions(store(), false, kCutoff, notes, row.cap);
        EXPECT_EQ(ids_of(records), row.ids);
        auto const expected_notes
            = row.noted ? std::vector<std::string> {std::string(kRecentTranscriptCapNote)} : std::vector<std::string> {};
        EXPECT_EQ(notes, expected_notes);
    }
}

TEST_F(ClaudeSessionTest, WorkersGiveTheSameRecordsAsOneThread)
{
    start_times = {{6000, kNow - 600}};
    for (int i = 0; i < 24; ++i) {
        // Two digits keep the id order equal to the number order, from S00 to S23.
        auto id = fmt::format("S{:02}", i);
        transcript(id, finished_turn(id, kNow - 60 * (i + 1)));
    }
    pid_file("6000.json", pid_object(6000, "S07", "busy").dump());
    auto const serial = sessions();
    // Takes effect in the next call, which builds a new store with six workers.
    workers = 6;
    auto const parallel = sessions();
    // Must hold before the loop, which compares the two lists by position.
    ASSERT_EQ(ids_of(parallel), ids_of(serial));
    ASSERT_EQ(serial.size(), 24u);
    for (std::size_t i = 0; i < serial.size(); ++i) {
        SCOPED_TRACE(serial[i].id);
        EXPECT_EQ(parallel[i].updated, serial[i].updated);
        EXPECT_EQ(parallel[i].running, serial[i].running);
    }
    EXPECT_TRUE(find_record(parallel, "S07")->running);
}

TEST_F(ClaudeSessionTest, SessionsReadFromKeptReadingsTellTheirFoldersApart)
{
    auto in_folder = [](std::string const& id, char const* cwd) {
        auto records = finished_turn(id, kNow - 60);
        for (auto& record : records)
            record["cwd"] = cwd;
        return records;
    };
    // Neighbours in id order, so that the kept readings of the second scan
    // are read in one turn: the scratch folder's answer is not the others'.
    transcript("S1", in_folder("S1", "/tmp/scratch"));
    transcript("S2", in_folder("S2", kCwd));
    transcript("S3", in_folder("S3", "/tmp/scratch"));
    transcript("S4", in_folder("S4", kCwd));
    // Nothing is written between the rounds, since writing a transcript would drop the kept
    // readings. The first round reads the files, and the second must give the same origins from
    // what was kept.
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan);
        auto const all = sessions(true);
        ASSERT_EQ(ids_of(all), (std::vector<std::string> {"S1", "S2", "S3", "S4"}));
        EXPECT_EQ(find_record(all, "S1")->origin, "tmp");
        EXPECT_EQ(find_record(all, "S2")->origin, "human");
        EXPECT_EQ(find_record(all, "S3")->origin, "tmp");
        EXPECT_EQ(find_record(all, "S4")->origin, "human");
        // The default scan right after it must drop the two scratch sessions by the same answer,
        // and keep their neighbours.
        EXPECT_EQ(ids_of(sessions()), (std::vector<std::string> {"S2", "S4"}));
    }
}

TEST(ModifiedSeconds, FollowsLinksAndRefusesMissingPaths)
{
    TempTree tree;
    tree.write("file", "x");
    tree.set_mtime("file", 1'700'000'000);
    // The link is created just now while its target is dated 2023, so the same answer for both
    // paths shows that the target's time is read and not the link's own.
    tree.symlink("link", tree.path("file"));
    EXPECT_EQ(modified_seconds(tree.path("file")), 1'700'000'000.0);
    EXPECT_EQ(modified_seconds(tree.path("link")), 1'700'000'000.0);
    // A missing path gives an empty result rather than 0, which could be mistaken for a real time.
    EXPECT_FALSE(modified_seconds(tree.path("missing")));
}
