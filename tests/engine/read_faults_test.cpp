/*
 * Makes file reads fail on purpose and checks that a reader then gives either its complete result
 * or the one it gives for an unreadable file, with nothing in between. A reader here is a pair of
 * functions: one writes a fixture, the other reads it and flattens the result into a JSON string,
 * so that results of different shapes compare as text. The main test first takes an undisturbed
 * reading and one of a missing path, then reads again under each fault case and compares. The
 * fault list is shared state outside the fixture, so it is set just before a read and cleared
 * after it.
 */
#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/readers/antigravity.h"
#include "engine/readers/claude/transcript.h"
#include "engine/readers/codex.h"

#include "tests/support/claude_records.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {
namespace {

using nlohmann::json;
using vorna::testing::TempTree;

constexpr double kStart = 1'798'261'469.0; // 2026-12-26T05:04:29Z
constexpr std::string_view kSession = "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5";
constexpr char const* kCwd = "/home/u/code/demo-app";

// Lines enough that each file spans several of its reader's windows, so a
// fault can fall between two.
constexpr int kPaddingLines = 1500;
// 1,500 lines with this text come to at least 300,000 bytes before any JSON around it. Shrinking
// either number can bring a fixture down to a single window, and the later-read cases would then
// have nothing to hit.
std::string const kPadding(200, 'p');

// Puts one record on each line. dump() escapes line breaks inside strings, so a message such as
// the two-paragraph one in the codex rollout still takes a single line.
std::string lines_of(std::vector<json> const& records)
{
    std::string text;
    for (auto const& record : records)
        text += record.dump() + "\n";
    return text;
}

// A prompt at the top, a long run of tool work and a last reply: the tail
// reader goes back over every window to the prompt.
std::string write_claude_transcript(TempTree const& tree, std::string const& folder)
{
    using namespace vorna::testing;
    std::string const session(kSession);
    std::vector<json> records {prompt_record(session, kCwd, kStart, "Make the tests pass")};
    // The stamps rise by a second per line, from kStart + 1 to kStart + 1500, so the closing reply
    // at kStart + 1505 stays the latest activity.
    for (int i = 0; i < kPaddingLines; ++i)
        records.push_back(assistant_record(session, kCwd, kStart + 1 + i,
            json::array({{{"type", "text"}, {"text", kPadding}}}), "tool_use"));
    records.push_back(reply_record(session, kCwd, kStart + kPaddingLines + 5));
    return tree.write(fmt::format("{}/{}.jsonl", folder, kSession), lines_of(records));
}

// Joins the results of two separate reads, the scan for findings and the read of the head, so a
// fault that spoils just one of them still changes the string. A missing account, model, state or
// prompt is written as "-".
std::string read_claude_transcript(std::string const& path)
{
    auto findings = scan_claude_transcript(path);
    auto head = read_transcript_head(path);
    json items = json::array();
    for (auto const& [kind, value] : findings.wait_items)
        items.push_back({kind, value});
    return json {{"items", items}, {"account", findings.account.value_or("-")},
        {"model", findings.model.value_or("-")}, {"title", findings.title}, {"cwd", findings.cwd},
        {"last_activity", findings.last_activity}, {"last_state", findings.last_state.value_or("-")},
        {"has_assistant", findings.has_assistant}, {"first_prompt", head.first_prompt.value_or("-")},
        {"head_cwd", head.cwd.value_or(nullptr)}, {"started", head.started}}
        .dump();
}

// Counts from 05:04:29, the same moment as kStart: 20 gives 05:04:49 and 40 gives 05:05:09. The
// hour is fixed, so the offset has to stay well under an hour; the ones used here run from 1 to
// 20.
std::string codex_stamp(int seconds_after_start)
{
    return fmt::format("2026-12-26T05:{:02}:{:02}.0Z", 4 + (29 + seconds_after_start) / 60 % 60,
        (29 + seconds_after_start) % 60);
}

// The padding is stamped 4, between the function call at 2 and the second turn start at 10, and
// its record type is none of those that the turn fixtures use.
std::vector<json> codex_padding(int lines)
{
    return std::vector<json>(static_cast<std::size_t>(lines),
        {{"timestamp", codex_stamp(4)}, {"type", "turn_context"}, {"payload", {{"note", kPadding}}}});
}

// The only activity is at the top, so the scan walks back over every window;
// an earlier turn start sits in the older half of the last window, where the
// bytes before a failed read would show it as the last turn.
std::string write_codex_rollout(TempTree const& tree, std::string const& folder)
{
    auto started = [](int at) {
        return json {{"timestamp", codex_stamp(at)}, {"type", "event_msg"},
            {"payload", {{"type", "task_started"}, {"turn_id", "01a2b0bc-7287"}}}};
    };
    std::vector<json> records {started(1),
        {{"timestamp", codex_stamp(2)}, {"type", "response_item"},
            {"payload", {{"type", "function_call"}, {"name", "exec_command"}, {"arguments", "{}"}}}}};
    auto append = [&records](std::vector<json> more) { records.insert(records.end(), more.begin(), more.end()); };
    append(codex_padding(kPaddingLines));
    records.push_back(started(10));
    append(codex_padding(400)); // about 100 KiB
    records.push_back({{"timestamp", codex_stamp(20)}, {"type", "event_msg"},
        {"payload",
            {{"type", "task_complete"}, {"turn_id", "01a2b0bc-7287"},
                {"last_agent_message", "Created lab-proof.txt.\n\nShall I commit it?"}}}});
    return tree.write(folder + "/rollout-2026-12-26T05-04-29-01a2b0bc.jsonl", lines_of(records));
}

// Reads the turn through both entry points, the full turn state and the record tail. The enums are
// cast to int because the string only has to be comparable, not readable.
std::string read_codex_rollout(std::string const& path)
{
    auto state = read_rollout_turn_state(path, TurnRead::Full);
    auto tail = scan_rollout_tail(path, kRecordTail);
    return json {{"turn", static_cast<int>(state.turn)}, {"reason", state.reason}, {"turn_time", state.turn_time},
        {"activity", state.activity}, {"record_turn", static_cast<int>(tail.turn)}, {"record_activity", tail.activity}}
        .dump();
}

// A document of a few hundred KiB, read whole.
std::string write_json_document(TempTree const& tree, std::string const& folder)
{
    // nlohmann::json sorts object keys, so the file holds "kept" first, then "skipped", then
    // "version", whatever the order here. The array to be skipped therefore lies between two parts
    // that are wanted.
    json document = {{"version", 3}, {"skipped", json::array()}, {"kept", json::array()}};
    for (int i = 0; i < kPaddingLines; ++i) {
        document["skipped"].push_back(kPadding);
        document["kept"].push_back({{"n", i}, {"text", kPadding}});
    }
    return tree.write(folder + "/document.json", document.dump());
}

// Covers the plain text read and the parse that leaves out "skipped". Both get the same size cap,
// and a read without a result becomes "-" or null.
std::string read_json_document(std::string const& path)
{
    constexpr std::array<std::string_view, 1> skip {"skipped"};
    auto text = read_text_file(path, kLargeFileCap);
    auto kept = read_json_skipping_fields(path, skip, kLargeFileCap);
    return json {{"text", text.value_or("-")}, {"kept", kept.value_or(nullptr)}}.dump();
}

// The model is named only at the top, three chunks back from the end.
std::string write_antigravity_transcript(TempTree const& tree, std::string const& folder)
{
    std::vector<json> steps {{{"type", "PLANNER_RESPONSE"}, {"created_at", vorna::testing::utc_stamp(kStart)},
        {"model", "gemini-3-pro-high"}, {"tool_calls", json::array({{{"name", "ask_question"}}})}}};
    // These steps only add bytes between the first step, which holds the model, and the last one,
    // which holds the latest time. A scan that kept a partial result could report that time
    // without the model and so match neither expected string.
    for (int i = 0; i < 700; ++i)
        steps.push_back({{"type", "CHECKPOINT"}, {"created_at", vorna::testing::utc_stamp(kStart + 1)}, {"content", kPadding}});
    steps.push_back({{"type", "RUN_COMMAND"}, {"created_at", vorna::testing::utc_stamp(kStart + 30)}, {"source", "MODEL"}});
    return tree.write(folder + "/transcript.jsonl", lines_of(steps));
}

std::string read_antigravity_transcript(std::string const& path)
{
    auto scan = antigravity::transcript_scan(path, kStart + 60);
    return json {{"model", scan.model.value_or("-")}, {"wait", scan.wait_kind.value_or("-")},
        {"last_activity", scan.last_activity}}
        .dump();
}

// Plain function pointers keep the table constexpr. A new reader needs a write function that
// returns the path of its file and a read function that gives one string for a missing file and
// another for the fixture.
struct Reader {
    char const* name;
    std::string (*write)(TempTree const&, std::string const& folder);
    std::string (*read)(std::string const& path);
};

constexpr std::array kReaders {
    Reader {"claude transcript", write_claude_transcript, read_claude_transcript},
    Reader {"codex rollout", write_codex_rollout, read_codex_rollout},
    Reader {"json document", write_json_document, read_json_document},
    Reader {"antigravity transcript", write_antigravity_transcript, read_antigravity_transcript},
};

enum class Outcome { AsWhole, AsUnreadable };

struct FaultCase {
    char const* name;
    std::vector<ReadFault> faults; // their paths are set to the fixture's
    Outcome outcome;
};

// pass_first is the number of reads let through before the fault starts, and times is how many
// reads it then hits. The cases below use 0 times for a fault that does not stop.
ReadFault fault(ReadFaultKind kind, std::uint64_t pass_first, std::uint64_t times)
{
    ReadFault made;
    made.kind = kind;
    made.pass_first = pass_first;
    made.times = times;
    return made;
}

// The last case joins two faults: (Short, 0, 1) cuts the first read short, and (Eio, 1, 0) lets
// that one pass and fails the reads after it. By then the reader already holds some bytes, which
// it must drop to answer as unreadable.
std::vector<FaultCase> fault_cases()
{
    using enum ReadFaultKind;
    return {
        {"interrupted first reads are retried", {fault(Interrupted, 0, 5)}, Outcome::AsWhole},
        {"interrupted later reads are retried", {fault(Interrupted, 2, 3)}, Outcome::AsWhole},
        {"every read short is continued", {fault(Short, 0, 0)}, Outcome::AsWhole},
        {"every read failing", {fault(Eio, 0, 0)}, Outcome::AsUnreadable},
        {"a failure after a short first read", {fault(Short, 0, 1), fault(Eio, 1, 0)}, Outcome::AsUnreadable},
    };
}

class ReadFaults : public ::testing::Test {
protected:
    // Clears the list even when a test ends early, since faults left behind would reach into the
    // tests that follow.
    void TearDown() override { set_read_faults_for_tests({}); }
    TempTree tree;
};

TEST_F(ReadFaults, ReadersGiveTheWholeReadingOrNone)
{
    for (auto const& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        auto const path = reader.write(tree, reader.name);
        auto const whole = reader.read(path);
        // Nothing is written under "missing", so this is the reader's own answer for a file it
        // cannot open, and no fixed value has to be spelled out per reader.
        auto const unreadable = reader.read(tree.path(std::string("missing/") + reader.name));
        ASSERT_NE(whole, unreadable) << "the fixture must tell a reading from none";
        // Taken by value because the fixture's path is filled into the faults below.
        for (auto fault_case : fault_cases()) {
            SCOPED_TRACE(fault_case.name);
            for (auto& fault : fault_case.faults)
                fault.path = path;
            set_read_faults_for_tests(fault_case.faults);
            auto const faulted = reader.read(path);
            // Cleared before the comparison, so that nothing after the faulted read meets the
            // fault.
            set_read_faults_for_tests({});
            EXPECT_EQ(faulted, fault_case.outcome == Outcome::AsWhole ? whole : unreadable);
        }
    }
}

TEST_F(ReadFaults, OnlyTheNamedFileIsFaulted)
{
    auto const faulted = tree.write("faulted.txt", "faulted");
    auto const other = tree.write("other.txt", "other");
    auto failing = fault(ReadFaultKind::Eio, 0, 0);
    failing.path = faulted;
    set_read_faults_for_tests({failing});
    EXPECT_EQ(read_file_capped(faulted, 100), std::nullopt);
    EXPECT_EQ(read_file_capped(other, 100), "other");
    // With the list empty the same file reads normally again, which shows that the earlier failure
    // came from the fault and was not remembered.
    set_read_faults_for_tests({});
    EXPECT_EQ(read_file_capped(faulted, 100), "faulted");
}

} // namespace
} // namespace vorna::scanner
