/*
 * Checks how the newest turn state and activity time are read from the end of a JSON-lines
 * rollout, and how a remembered rollout path is found again. Small builders turn second offsets
 * from kStart into records, tests join these into file content, and the fixture writes it to a
 * temporary tree for one of two tail readers, read_rollout_turn_state or scan_rollout_tail.
 * Padding placed after a record sets how many bytes from the end it lies, which brings windows and
 * byte limits into play. Single records are judged without a file, and path lookups run against a
 * store built for each call.
 */
#include "engine/foundations/stores.h"
#include "engine/readers/codex.h"

#include "engine/foundations/guard.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include <memory>
#include <string>
#include <vector>

namespace vorna::scanner {
namespace {

using nlohmann::json;
using vorna::testing::TempTree;

// 2026-12-26T05:04:29Z, the start of the fixture threads.
constexpr double kStart = 1'798'261'469.0;

// Adds the offset to 05:04:29 and carries whole minutes by hand: stamp(31) has 29 + 31 = 60, so
// minutes become 4 + 1 and seconds 0, giving 05:05:00.0Z. The hour is fixed, so offsets must lie
// between 0 and 3330, and tenths must be a single digit.
std::string stamp(int seconds_after_start, int tenths = 0)
{
    int minutes = 4 + (29 + seconds_after_start) / 60;
    int seconds = (29 + seconds_after_start) % 60;
    return fmt::format("2026-12-26T05:{:02}:{:02}.{}Z", minutes, seconds, tenths);
}

// Without an indent argument dump() writes one line, and a line break inside a string value comes
// out escaped, so the feed added here is the only one in the record.
std::string line(json record)
{
    return record.dump() + "\n";
}

// Turn events travel under the outer type event_msg; prompts and tool calls use the response_item
// shape made by item below. The outer type matters as much as the payload, because the same
// payload under another outer type is judged differently.
std::string event(int at, json payload)
{
    return line({{"timestamp", stamp(at)}, {"type", "event_msg"}, {"payload", std::move(payload)}});
}

std::string item(int at, json payload)
{
    return line({{"timestamp", stamp(at)}, {"type", "response_item"}, {"payload", std::move(payload)}});
}

// Tests put this first as a real thread would have it. Its outer type yields no activity time, so
// it can be added to any content without moving the expected times.
std::string session_meta()
{
    return line({{"timestamp", stamp(0, 5)}, {"ordinal", 0}, {"type", "session_meta"},
        {"payload", {{"id", "01a2b0bc-7126-7d3e-9a51-2f0c1d9e8b7a"}, {"cwd", "/home/u/code/demo-app"},
                        {"originator", "codex-tui"}, {"cli_version", "0.177.3"}, {"source", "vscode"},
                        {"thread_source", "user"}}}});
}

std::string task_started(int at)
{
    return event(at, {{"type", "task_started"}, {"turn_id", "01a2b0bc-7287"}, {"started_at", 1'798'261'469},
                         {"model_context_window", 258'400}});
}

// The message is json rather than a string so that a test can pass nullptr and get a turn that
// completed with no final message.
std::string task_complete(int at, json last_message)
{
    return event(at, {{"type", "task_complete"}, {"turn_id", "01a2b0bc-7287"}, {"last_agent_message", last_message}});
}

// The additional pair of braces around the content part matters: it makes content an array holding
// one object, where one pair fewer would make it the object itself.
std::string user_prompt(int at, std::string const& words)
{
    return item(at, {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", words}}}}});
}

// The arguments value is a string that itself holds JSON, not a nested object, hence the raw
// literal.
std::string function_call(int at)
{
    return item(at, {{"type", "function_call"}, {"name", "exec_command"},
                        {"arguments", R"({"cmd":"touch lab-proof.txt","sandbox_permissions":"require_escalated"})"},
                        {"call_id", "call_b107"}});
}

std::string agent_message(int at, std::string const& words)
{
    return event(at, {{"type", "agent_message"}, {"message", words}});
}

// Bookkeeping lines that are neither activity nor turn events, exactly
// `bytes` long in all (at least 64).
std::string padding(std::size_t bytes)
{
    // The loop stops once fewer than 2,000 bytes are left, so after it has run the last line takes
    // 1,000 to 1,999 bytes and there is always room for its fixed JSON text. For 5,000 bytes it
    // writes four lines of 1,000 and a last one of 1,000; 300 bytes skip the loop and become a
    // single line.
    std::string out;
    auto pad_line = [](std::size_t length) {
        // Only the run of x between head and tail varies, so each line is valid JSON of exactly
        // the wanted length, its line feed included. The exact length is what lets tests place a
        // record at a known distance from the end of the file.
        std::string head = R"({"type":"token_usage_record","payload":{"type":"token_count","pad":")";
        std::string tail = "\"}}\n";
        return head + std::string(length - head.size() - tail.size(), 'x') + tail;
    };
    while (bytes - out.size() >= 2'000)
        out += pad_line(1'000);
    if (auto rest = bytes - out.size(); rest > 0)
        out += pad_line(rest);
    return out;
}

std::string compress(std::string const& bytes)
{
    // compressBound gives the largest size the result can have, so the buffer always suffices; the
    // string is then cut to the size really written.
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    auto n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    // A fatal assertion would need a function returning void, so a failure is only recorded here
    // and the line below returns an empty string instead of using the error code as a length.
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// Each test gets its own fixture object and with it its own temporary tree, so files written by
// one test are not seen by another.
class RolloutTest : public ::testing::Test {
protected:
    // Calls that keep the default name write to the same path, so a later content replaces the
    // earlier one; a test that needs two rollouts side by side passes names.
    std::string write(std::string const& content, std::string const& name = "rollout.jsonl")
    {
        return tree.write(".codex/sessions/2026/12/26/" + name, content);
    }

    TurnState state(std::string const& content, TurnRead read)
    {
        return read_rollout_turn_state(write(content), read);
    }

    TempTree tree;
};

TEST_F(RolloutTest, CompletedTurnThatAsksGivesItsParagraphAndTheLatestActivity)
{
    // The records after the agent message test what must not count: task_complete at 9 ends the
    // turn but is no activity, and the padding behind it is neither, so activity stays at 7 while
    // turn_time is 9. The reason is the last paragraph of the message, not the whole text.
    auto content = session_meta() + task_started(1) + user_prompt(1, "SCENARIO:bash Create the proof file.")
        + function_call(4) + agent_message(7, "Created it.")
        + task_complete(9, "Created lab-proof.txt.\n\nShall I commit it?") + padding(300);
    auto full = state(content, TurnRead::Full);
    EXPECT_EQ(full.turn, TurnKind::Completed);
    EXPECT_EQ(full.reason, json("Shall I commit it?"));
    EXPECT_DOUBLE_EQ(full.turn_time, kStart + 9);
    EXPECT_DOUBLE_EQ(full.activity, kStart + 7);

    // A TurnOnly read gives the same turn, reason and time, but leaves activity at 0.0 even though
    // the content holds activity records.
    auto turn_only = state(content, TurnRead::TurnOnly);
    EXPECT_EQ(turn_only.turn, TurnKind::Completed);
    EXPECT_EQ(turn_only.reason, json("Shall I commit it?"));
    EXPECT_DOUBLE_EQ(turn_only.turn_time, kStart + 9);
    EXPECT_EQ(turn_only.activity, 0.0);
}

TEST_F(RolloutTest, TheLastTurnEventDecidesAndGivesItsReason)
{
    struct Case {
        char const* name;
        std::string tail;
        TurnKind turn;
        json reason;
        double turn_time;
    };
    auto const earlier = task_started(1) + task_complete(5, "Shall I push?");
    Case const cases[] = {
        {"started, then agent messages", earlier + task_started(10) + agent_message(11, "Working on it")
                + function_call(12) + agent_message(13, "Still going?"),
            TurnKind::Started, nullptr, kStart + 10},
        {"aborted with a reason",
            earlier + event(20, {{"type", "turn_aborted"}, {"turn_id", "t2"}, {"reason", "interrupted"}}),
            TurnKind::Aborted, "interrupted", kStart + 20},
        {"aborted without a reason", earlier + event(21, {{"type", "turn_aborted"}, {"turn_id", "t2"}}),
            TurnKind::Aborted, nullptr, kStart + 21},
        {"aborted with an odd reason", earlier + event(22, {{"type", "turn_aborted"}, {"reason", {"a", 1}}}),
            TurnKind::Aborted, json {"a", 1}, kStart + 22},
        {"completed with no final message", earlier + task_complete(30, nullptr), TurnKind::Completed, nullptr,
            kStart + 30},
        {"completed with an offer", earlier + task_complete(31, "Done.\n\nAnything else I can help with?"),
            TurnKind::Completed, nullptr, kStart + 31},
        {"turn event with a bad stamp",
            earlier + line({{"timestamp", "2026-12-26 05:05:00"}, {"type", "event_msg"},
                                 {"payload", {{"type", "task_started"}}}}),
            TurnKind::Started, nullptr, 0.0},
        {"no turn event", session_meta() + user_prompt(1, "hi") + agent_message(2, "Hello"), TurnKind::None,
            nullptr, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both read modes must agree on these three fields; only activity depends on the mode, so
        // it is not compared here.
        for (auto read : {TurnRead::Full, TurnRead::TurnOnly}) {
            auto got = state(session_meta() + c.tail, read);
            EXPECT_EQ(got.turn, c.turn);
            EXPECT_EQ(got.reason, c.reason);
            EXPECT_DOUBLE_EQ(got.turn_time, c.turn_time);
        }
    }
}

TEST_F(RolloutTest, LineEndsCutLinesAndEmptyFiles)
{
    auto body = session_meta() + task_started(1) + agent_message(2, "ok");
    // Without its line feed the last record is still whole JSON and must count, and in the next
    // check blank lines after it must not hide it.
    auto without_feed = body + task_complete(3, "Merge it?");
    without_feed.pop_back();
    EXPECT_EQ(state(without_feed, TurnRead::Full).turn, TurnKind::Completed);
    EXPECT_EQ(state(body + task_complete(3, "Merge it?") + "\n\n", TurnRead::Full).turn, TurnKind::Completed);
    // A line Codex is still writing is passed over; the one before decides.
    auto cut = task_complete(4, "Merge it?");
    // Half of the record does not parse, so the reader steps back past the agent message to
    // task_started at second 1 and reports Started.
    EXPECT_EQ(state(body + cut.substr(0, cut.size() / 2), TurnRead::TurnOnly).turn, TurnKind::Started);

    // An empty file and a missing one give the same default state, with no turn, a null reason and
    // a time of 0.0, so callers need no separate existence check.
    EXPECT_EQ(state("", TurnRead::Full).turn, TurnKind::None);
    auto missing = read_rollout_turn_state(tree.path("nothing-here.jsonl"), TurnRead::Full);
    EXPECT_EQ(missing.turn, TurnKind::None);
    EXPECT_TRUE(missing.reason.is_null());
    EXPECT_EQ(missing.activity, 0.0);
}

TEST_F(RolloutTest, CompressedRolloutsAreNotDecompressed)
{
    // Uncompressed, this content would give Completed with a question, so None from both readers
    // shows that the packed bytes were not unpacked.
    auto content = session_meta() + task_started(1) + agent_message(2, "ok") + task_complete(3, "Merge it?");
    auto path = write(compress(content), "rollout.jsonl.zst");
    EXPECT_EQ(read_rollout_turn_state(path, TurnRead::TurnOnly).turn, TurnKind::None);
    EXPECT_EQ(scan_rollout_tail(path, kRecordTail).turn, TurnKind::None);
}

TEST_F(RolloutTest, RecordsAcrossWindowsAreHandledWhole)
{
    // A turn event that straddles the first window's start.
    auto event_line = task_complete(40, "Shall I tag the release?");
    // The first window reaches back from the end of the file over this padding and then over half
    // of the event line. With a line of 200 bytes the padding is window - 100, so the window
    // starts 100 bytes into the line and the rest must come from the window before it.
    auto after = padding(kTurnStateTail.window - event_line.size() / 2);
    // The 5,000 bytes in front keep the start of the line away from the start of the file, so the
    // line's first half has to be joined from an earlier window that also holds other records.
    auto straddling = state(session_meta() + padding(5'000) + event_line + after, TurnRead::TurnOnly);
    EXPECT_EQ(straddling.turn, TurnKind::Completed);
    EXPECT_EQ(straddling.reason, json("Shall I tag the release?"));

    // A final message longer than a window is carried through two windows.
    std::string long_message(200'000, 'a');
    long_message += "\n\nShall I go on?";
    // The activity lies in front of the 200,000-character record, so a Full read has to get past
    // all of it to find second 38. The reason is still just the last paragraph, however long the
    // first one is.
    auto content = session_meta() + agent_message(38, "Reading the logs") + task_complete(40, long_message)
        + padding(2'000);
    auto full = state(content, TurnRead::Full);
    EXPECT_EQ(full.turn, TurnKind::Completed);
    EXPECT_EQ(full.reason, json("Shall I go on?"));
    EXPECT_DOUBLE_EQ(full.activity, kStart + 38);
    // The record reader's limit ends before that record's start.
    EXPECT_EQ(scan_rollout_tail(write(content), kRecordTail).turn, TurnKind::None);
}

TEST_F(RolloutTest, ByteLimitsOfTheTwoReaders)
{
    auto head = session_meta() + agent_message(2, "Looking") + task_started(3);
    // With 900,000 bytes behind it the turn event is still within reach of read_rollout_turn_state
    // but beyond kRecordTail; with 1,100,000 bytes it is out of reach for both. The limit of the
    // first reader therefore lies between these sizes, and changing it may need new sizes here.
    auto near = write(head + padding(900'000), "near.jsonl");
    auto turn = read_rollout_turn_state(near, TurnRead::TurnOnly);
    EXPECT_EQ(turn.turn, TurnKind::Started);
    EXPECT_DOUBLE_EQ(turn.turn_time, kStart + 3);
    EXPECT_EQ(scan_rollout_tail(near, kRecordTail).turn, TurnKind::None);

    auto far = write(head + padding(1'100'000), "far.jsonl");
    // Beyond the limit the result is the same as for a file without turn events; the caller is not
    // told that the search was cut short.
    EXPECT_EQ(read_rollout_turn_state(far, TurnRead::Full).turn, TurnKind::None);
    EXPECT_EQ(read_rollout_turn_state(far, TurnRead::Full).activity, 0.0);
}

TEST_F(RolloutTest, FullReadKeepsGoingUntilItHasActivity)
{
    // The turn event is found at once, at the end, but the only activity lies 200,000 bytes
    // earlier. A Full read goes on for it, while the record reader stops at its own limit and
    // leaves activity at 0.0.
    auto content = session_meta() + function_call(5) + padding(200'000) + task_complete(9, "Done.");
    auto full = state(content, TurnRead::Full);
    EXPECT_EQ(full.turn, TurnKind::Completed);
    EXPECT_TRUE(full.reason.is_null());
    EXPECT_DOUBLE_EQ(full.activity, kStart + 5);

    auto record = scan_rollout_tail(write(content), kRecordTail);
    EXPECT_EQ(record.turn, TurnKind::Completed);
    EXPECT_EQ(record.activity, 0.0);
}

TEST_F(RolloutTest, RecordReaderCompletionCue)
{
    auto ask = scan_rollout_tail(write(session_meta() + agent_message(2, "ok") + task_complete(3, "Ready. Merge?")),
        kRecordTail);
    EXPECT_TRUE(tail_completion_asks(ask));
    EXPECT_DOUBLE_EQ(ask.activity, kStart + 2);
    auto offer = scan_rollout_tail(write(session_meta() + task_complete(3, "Done. How can I help?")), kRecordTail);
    EXPECT_FALSE(tail_completion_asks(offer));
    auto started = scan_rollout_tail(write(session_meta() + task_started(3)), kRecordTail);
    EXPECT_FALSE(tail_completion_asks(started));
}

TEST(RolloutRecordKind, ActivityRecordsAndInjectedContext)
{
    struct Case {
        char const* name;
        json payload;
        char const* type;
        bool activity;
    };
    // The same words can arrive as a response_item message with content parts or, through
    // user_event, as an event_msg with a plain string. The check for injected context has to work
    // on both shapes.
    auto user_text = [](std::string words) {
        return json {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", words}}}}};
    };
    auto user_event = [](std::string words) { return json {{"type", "user_message"}, {"message", words}}; };
    // Text that opens with a tag or with the AGENTS.md heading is injected context, not the
    // person's words. A bracket alone is not enough: "<1 is", "< x" and "<abc", where nothing
    // closes or follows the name, count as activity. Messages are judged by their parts, so
    // output_text after a refusal counts, while blank text or an empty content array does not.
    Case const cases[] = {
        {"agent message", {{"type", "agent_message"}, {"message", "Working"}}, "event_msg", true},
        {"blank agent message", {{"type", "agent_message"}, {"message", " \n "}}, "event_msg", false},
        {"user message", user_event("fix the bug"), "event_msg", true},
        {"environment block", user_event("<environment_context>\n  <cwd>/x</cwd>"), "event_msg", false},
        {"tag with a space", user_event("  <user_instructions mode=x"), "event_msg", false},
        {"underscored tag", user_event("<a_b c"), "event_msg", false},
        {"digit after the bracket", user_event("<1 is less than 2"), "event_msg", true},
        {"space after the bracket", user_event("< x"), "event_msg", true},
        {"bracket alone", user_event("<abc"), "event_msg", true},
        {"agents file", user_event("# AGENTS.md instructions for /home/u/code"), "event_msg", false},
        {"task started", {{"type", "task_started"}}, "event_msg", false},
        {"task complete", {{"type", "task_complete"}, {"last_agent_message", "Done"}}, "event_msg", false},
        {"function call", {{"type", "function_call"}, {"name", "exec_command"}}, "response_item", true},
        {"function call output", {{"type", "function_call_output"}, {"call_id", "c"}}, "response_item", true},
        {"reasoning", {{"type", "reasoning"}}, "response_item", true},
        {"custom tool output", {{"type", "custom_tool_call_output"}}, "response_item", true},
        {"unknown item", {{"type", "ghost_snapshot"}}, "response_item", false},
        {"user text", user_text("SCENARIO:bash Create the proof file."), "response_item", true},
        {"user injected text", user_text("<environment_context>"), "response_item", false},
        {"assistant blank output",
            {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "output_text"}, {"text", "  "}}}}},
            "response_item", false},
        {"assistant output after other parts",
            {{"type", "message"}, {"role", "assistant"},
                {"content", {{{"type", "refusal"}}, {{"type", "output_text"}, {"text", "Done."}}}}},
            "response_item", true},
        {"user image", {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_image"}}}}},
            "response_item", true},
        {"assistant image", {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "image"}}}}},
            "response_item", false},
        {"developer text",
            {{"type", "message"}, {"role", "developer"}, {"content", {{{"type", "input_text"}, {"text", "x"}}}}},
            "response_item", false},
        {"empty content", {{"type", "message"}, {"role", "user"}, {"content", json::array()}}, "response_item",
            false},
        {"meta record", {{"type", "function_call"}}, "session_meta", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        json record = {{"timestamp", "2026-12-26T05:04:30.250+01:00"}, {"type", c.type}, {"payload", c.payload}};
        // The stamp reads 05:04:30.25, which is kStart + 1.25, but its offset of +01:00 puts it an
        // hour earlier in UTC, hence the 3,600 taken off. A record that is no activity gives 0.0.
        EXPECT_DOUBLE_EQ(rollout_record_kind(record), c.activity ? kStart + 1.25 - 3'600 : 0.0);
    }
    json no_stamp = {{"type", "response_item"}, {"payload", {{"type", "reasoning"}}}};
    EXPECT_EQ(rollout_record_kind(no_stamp), 0.0);
    // A time without a zone cannot be placed, so it counts like a missing stamp, although the
    // record is of an activity kind.
    no_stamp["timestamp"] = "2026-12-26T05:04:30";
    EXPECT_EQ(rollout_record_kind(no_stamp), 0.0);
    // Records of the wrong shape, an array or a payload that is a string, must give 0.0 instead of
    // throwing.
    EXPECT_EQ(rollout_record_kind(json::array({1, 2})), 0.0);
    EXPECT_EQ(rollout_record_kind(json {{"type", "event_msg"}, {"payload", "agent_message"}}), 0.0);
}

class RolloutPathTest : public ::testing::Test {
protected:
    // Builds a new guard on each call. The lookup test adds a file between two lookups, and a
    // guard kept from the first could still hold what it saw then.
    AgentStore store() const
    {
        AgentStore result;
        result.home = tree.root();
        result.codex_state_db = tree.path(".codex/state_5.sqlite");
        result.read_guard = std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});
        return result;
    }

    std::string sessions(std::string const& rest) const { return tree.path(".codex/sessions/" + rest); }

    TempTree tree;
};

TEST_F(RolloutPathTest, FindsMovedAndCompressedRollouts)
{
    auto const name = "rollout-2026-12-26T05-04-29-01a2b0bc.jsonl";
    auto remembered = sessions(std::string("2026/12/26/") + name);

    // Nothing exists at the remembered path. The lookup has to match the file name in the archive
    // folder and accept the .zst ending that was added to it.
    auto archived = tree.write(std::string(".codex/archived_sessions/") + name + ".zst", compress("{}\n"));
    auto found = codex_rollout_path(store(), remembered);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file.resolved, archived);
    EXPECT_TRUE(found->compressed);

    auto plain = tree.write(std::string(".codex/sessions/2026/12/26/") + name, "{}\n");
    // Now the memory is wrong the other way: it names a .zst file, while the plain one exists in
    // the dated folder. The plain file is chosen even though the archived copy is still there.
    found = codex_rollout_path(store(), remembered + ".zst");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file.resolved, plain);
    EXPECT_FALSE(found->compressed);
}

TEST_F(RolloutPathTest, RefusesPathsOutsideTheRolloutFoldersOrOfOtherKinds)
{
    // These files do exist, so the refusals of a.json, history.jsonl and the path that climbs out
    // to elsewhere come from the rules on folder and ending, not from a missing file. b.jsonl has
    // an allowed path but no file, and is refused as well.
    tree.write(".codex/sessions/a.jsonl", "{}\n");
    tree.write(".codex/sessions/a.json", "{}\n");
    tree.write(".codex/history.jsonl", "{}\n");
    tree.write("elsewhere/a.jsonl", "{}\n");
    EXPECT_TRUE(codex_rollout_path(store(), sessions("a.jsonl")));
    EXPECT_FALSE(codex_rollout_path(store(), sessions("a.json")));
    EXPECT_FALSE(codex_rollout_path(store(), sessions("a.jsonl.zst.zst")));
    EXPECT_FALSE(codex_rollout_path(store(), tree.path(".codex/history.jsonl")));
    EXPECT_FALSE(codex_rollout_path(store(), tree.path(".codex/sessions-old/a.jsonl")));
    EXPECT_FALSE(codex_rollout_path(store(), sessions("../../elsewhere/a.jsonl")));
    EXPECT_FALSE(codex_rollout_path(store(), sessions("b.jsonl")));
}

} // namespace
} // namespace vorna::scanner
