/*
 * Checks how session transcripts, files with one JSON record per line, are turned into findings
 * about the last turn, the model, the title, the account and the start of the session. Small
 * builders make the records, jsonl joins them into text, and a TempTree puts that text on disk,
 * because the readers under test take a path. Many tests walk a table of named cases and rewrite
 * one file per case. The window tests work with exact byte counts instead, built by padded_line
 * and filler. The cache tests depend on state that outlives a call, so they clear it before
 * anything else.
 */
#include "engine/readers/claude/transcript.h"

#include "tests/support/temp_tree.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace vorna::scanner;
using nlohmann::json;
using vorna::testing::TempTree;

namespace {

// Serves both as the sessionId of the records and as the stem of the file name. The two must
// agree, since a record of another session counts neither for the last activity nor for the start
// time.
constexpr std::string_view kSession = "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5";
constexpr std::string_view kCwd = "/home/u/code/demo-app";
// The window tests derive their offsets from the reader's own constant, so the boundaries move
// along if the window size changes.
constexpr std::size_t kWindow = kTranscriptTailWindow;
// 2026-12-26T05:00:00Z
constexpr double kT0 = 1798261200.0;

using Items = std::vector<std::pair<std::string, json>>;

// "2026-12-26T05:mm:ss.250Z", seconds after kT0 (under an hour).
std::string at(int seconds)
{
    // Valid for 0 to 3599: 100 gives 05:01:40.250Z, while 3600 would give minute 60. The padded
    // digits keep all timestamps equally long, which the last cache test needs to swap second 5
    // for second 6 without changing the file size.
    return fmt::format("2026-12-26T05:{:02}:{:02}.250Z", seconds / 60, seconds % 60);
}

// The number that at(seconds) must parse to, so second 100 gives kT0 + 100.25. A quarter of a
// second is exact in binary, which lets the tests compare times with EXPECT_EQ and no tolerance.
double time_of(int seconds)
{
    return kT0 + seconds + 0.25;
}

// The records below carry what Claude Code 2.1.358 writes, trimmed of the
// bookkeeping keys that play no part here.
json user_prompt(std::string_view text, int seconds)
{
    // The record is complete on purpose: a case can erase or overwrite one key and know that this
    // key alone made the difference.
    return {{"parentUuid", nullptr}, {"isSidechain", false}, {"promptId", "9a9a3cde-1"}, {"type", "user"},
        {"message", {{"role", "user"}, {"content", text}}}, {"uuid", "6c22ad98-1"}, {"timestamp", at(seconds)},
        {"permissionMode", "default"}, {"origin", {{"kind", "human"}}}, {"promptSource", "typed"},
        {"turnOrigin", "human"}, {"userType", "external"}, {"entrypoint", "cli"}, {"cwd", kCwd},
        {"sessionId", kSession}, {"version", "2.1.358"}, {"gitBranch", "main"}};
}

// A user record of the tool itself (no origin), such as a slash command.
json user_record(json content, int seconds)
{
    // Content may be a string or an array of blocks, so one builder serves commands, interruptions
    // and tool results. The missing origin does not decide the state by itself: command text is
    // expected to give "system", while the interruption marker with a blank before it gives
    // "prompt".
    return {{"parentUuid", "1d420ee0-1"}, {"isSidechain", false}, {"type", "user"},
        {"message", {{"role", "user"}, {"content", std::move(content)}}}, {"uuid", "7d33ae01-1"},
        {"timestamp", at(seconds)}, {"userType", "external"}, {"entrypoint", "cli"}, {"cwd", kCwd},
        {"sessionId", kSession}, {"version", "2.1.358"}};
}

// The marker has to be the very start of the text to count as an interruption.
json interrupted(int seconds)
{
    return user_record(json::array({{{"type", "text"}, {"text", "[Request interrupted by user]"}}}), seconds);
}

// The id is json rather than a string so that cases can pass a number, null or an empty string.
// The number 7 still yields the tool_result state; null and the empty string do not.
json tool_result(json id, int seconds)
{
    auto record = user_record(
        json::array({{{"tool_use_id", std::move(id)}, {"type", "tool_result"}, {"content", "done"}}}), seconds);
    record["toolUseResult"] = {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}};
    return record;
}

// One content block of a reply: Claude Code writes one record per block.
json assistant(json block, int seconds, std::string_view model = "claude-opus-5-6")
{
    // The stop reason stays tool_use even around a plain text block, so no expectation may rest on
    // it. A reply with several blocks is written as several calls with the same second.
    return {{"parentUuid", "bd0d582c-0"}, {"isSidechain", false},
        {"message",
            {{"id", "msg_a11d"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                {"content", json::array({std::move(block)})}, {"stop_reason", "tool_use"}}},
        {"requestId", "req_1"}, {"type", "assistant"}, {"uuid", "bd0d582c-1"}, {"timestamp", at(seconds)},
        {"userType", "external"}, {"entrypoint", "cli"}, {"cwd", kCwd}, {"sessionId", kSession},
        {"version", "2.1.358"}};
}

json text_block(std::string_view text)
{
    return {{"type", "text"}, {"text", text}};
}

json tool_use(std::string_view id, std::string_view name, json input = json::object())
{
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}

// Wait items come from the ask, blocked and recap keys of the input. An empty object is a valid
// call that waits for nothing, and it still takes the place of earlier calls in the turn.
json wrap_up(std::string_view id, json input)
{
    return tool_use(id, "mcp__ccd_turn__wrap_up", std::move(input));
}

json ai_title(std::string_view title)
{
    return {{"type", "ai-title"}, {"aiTitle", title}, {"sessionId", kSession}};
}

// Takes json so that a title which is not a string can be written; one case expects such an object
// back unchanged.
json custom_title(json title)
{
    return {{"type", "custom-title"}, {"customTitle", std::move(title)}, {"sessionId", kSession}};
}

json agent_name(std::string_view name)
{
    return {{"type", "agent-name"}, {"agentName", name}, {"sessionId", kSession}};
}

json permission_mode()
{
    return {{"type", "permission-mode"}, {"permissionMode", "default"}, {"sessionId", kSession}};
}

json last_prompt(std::string_view text)
{
    return {{"type", "last-prompt"}, {"lastPrompt", text}, {"leafUuid", "bd0d582c-1"}, {"sessionId", kSession}};
}

json attachment(int seconds)
{
    return {{"type", "attachment"}, {"attachment", {{"type", "prompt_snapshot"}, {"content", "..."}}},
        {"timestamp", at(seconds)}, {"sessionId", kSession}, {"isSidechain", false}};
}

// An organisation of nullopt leaves the key out, while "" or false writes the key with an empty
// value. Both must end up as "?" behind the account.
json bridge_session(json account, std::optional<json> organisation)
{
    json record = {{"type", "bridge-session"}, {"ownerAccountUuid", std::move(account)}, {"sessionId", kSession}};
    if (organisation)
        record["ownerOrganizationUuid"] = std::move(*organisation);
    return record;
}

// Every line gets a line feed, the last one included, so results can be joined with + and cut at
// known bytes. dump() throws on strings that are not valid UTF-8, so tests add damaged bytes to
// the finished text and not to a record.
std::string jsonl(std::vector<json> const& records)
{
    std::string text;
    for (auto const& record : records)
        text += record.dump() + "\n";
    return text;
}

// The stem has to be kSession for the records to match the file. The directory part is a literal
// and does not follow kCwd.
std::string transcript_name()
{
    return fmt::format("projects/-home-u-code-demo-app/{}.jsonl", kSession);
}

// The path is the same for each call on one tree, so a later case replaces the file of the case
// before it.
TranscriptFindings scan(TempTree const& tree, std::vector<json> const& records)
{
    return scan_claude_transcript(tree.write(transcript_name(), jsonl(records)));
}

// The start of every turn below: a prompt and a first reply.
std::vector<json> opening()
{
    // The prompt is at second 0 and the reply at second 1, so timed records in the cases start at
    // second 2. A reply comes last, so the opening alone gives a title, a model and has_assistant,
    // but no last state.
    return {ai_title("Lab scenario bash"), permission_mode(), user_prompt("Create the proof file.", 0),
        attachment(0), assistant(text_block("Creating it."), 1)};
}

std::vector<json> with_opening(std::vector<json> const& rest)
{
    auto records = opening();
    records.insert(records.end(), rest.begin(), rest.end());
    return records;
}

// The result for a file that yields nothing: JSON null for title, cwd and entrypoint, nullopt for
// the optional strings and 0.0 for the time. A new field in the findings needs a check here too,
// or the tests for damaged input will not cover it.
void expect_empty(TranscriptFindings const& findings)
{
    EXPECT_TRUE(findings.wait_items.empty());
    EXPECT_EQ(findings.account, std::nullopt);
    EXPECT_EQ(findings.model, std::nullopt);
    EXPECT_EQ(findings.effort, std::nullopt);
    EXPECT_TRUE(findings.title.is_null());
    EXPECT_TRUE(findings.cwd.is_null());
    EXPECT_TRUE(findings.entrypoint.is_null());
    EXPECT_EQ(findings.last_activity, 0.0);
    EXPECT_EQ(findings.last_state, std::nullopt);
    EXPECT_FALSE(findings.has_assistant);
}

Items question()
{
    return {{"question", "asked a question"}};
}

} // namespace

// ---------------------------------------------------------------------------
// The state of the last turn and what waits for the person

TEST(ScanClaudeTranscript, LastStateFollowsTheLastMainTurnRecord)
{
    struct Case {
        std::string_view name;
        std::vector<json> rest;
        std::optional<std::string> state;
    };
    // A state is expected only when something other than a reply ends the main turn. Tool results
    // are judged by their ids: an id that belongs to no call in the file still counts as a tool
    // result, while one known to be the wrap-up does not. Records marked isMeta become "system",
    // and sidechain records are skipped, so the reply before them remains the last record.
    std::vector<Case> const cases = {
        {"a typed prompt, attachments after it", {user_prompt("and now?", 5), attachment(5), last_prompt("and now?")},
            "prompt"},
        {"a command the tool wrote", {user_record("<command-name>/compact</command-name>", 5)}, "system"},
        {"a meta record", {[] { auto r = user_prompt("Continue.", 5); r["isMeta"] = true; return r; }()},
            "system"},
        {"interrupted with Esc", {interrupted(5)}, "interrupted"},
        {"the marker after a blank", {user_record(" [Request interrupted by user]", 5)}, "prompt"},
        {"the result of a tool call", {assistant(tool_use("toolu_02e7", "Bash"), 2), tool_result("toolu_02e7", 3)},
            "tool_result"},
        {"a result for a call not read", {tool_result("toolu_gone", 3)}, "tool_result"},
        {"a result whose id is a number", {tool_result(7, 3)}, "tool_result"},
        {"a result without an id", {tool_result(nullptr, 3)}, std::nullopt},
        {"a result with an empty id", {tool_result("", 3)}, std::nullopt},
        {"a result that answers only the wrap-up",
            {assistant(wrap_up("toolu_w1", {{"recap", "Done."}}), 2), tool_result("toolu_w1", 3)}, std::nullopt},
        {"the wrap-up and a tool answered together",
            {assistant(wrap_up("toolu_w1", json::object()), 2), assistant(tool_use("toolu_b1", "Bash"), 2),
                [] {
                    auto r = tool_result("toolu_w1", 3);
                    // Adds a second result to the same record. One id that is not the wrap-up's is
                    // enough to make the whole record a tool_result.
                    r["message"]["content"].push_back({{"type", "tool_result"}, {"tool_use_id", "toolu_b1"}});
                    return r;
                }()},
            "tool_result"},
        {"a reply last", {assistant(text_block("Done."), 2)}, std::nullopt},
        {"a sidechain record after the reply",
            {assistant(text_block("Done."), 2), [] { auto r = user_prompt("sub", 3); r["isSidechain"] = true; return r; }()},
            std::nullopt},
    };
    TempTree tree;
    for (auto const& c : cases) {
        // Names the case in any failure below, since all cases share the same assertion lines.
        SCOPED_TRACE(c.name);
        auto findings = scan(tree, with_opening(c.rest));
        EXPECT_EQ(findings.last_state, c.state);
        // The opening holds a reply, so this must be true whatever the case adds after it.
        EXPECT_TRUE(findings.has_assistant);
    }
}

TEST(ScanClaudeTranscript, AskToolsWaitOnlyWhileTheirRecordIsLast)
{
    TempTree tree;
    // Both blocks carry second 2 because they belong to one reply. The question is the later
    // record, and only that position makes it wait.
    auto asking = with_opening({assistant(text_block("Let me ask."), 2),
        assistant(tool_use("toolu_q1", "AskUserQuestion", {{"questions", json::array()}}), 2)});
    auto findings = scan(tree, asking);
    EXPECT_EQ(findings.wait_items, question());
    // A waiting question is a reply, so it shows up in wait_items and leaves last_state unset.
    EXPECT_EQ(findings.last_state, std::nullopt);

    // Non-main-turn records after the ask do not end it.
    auto with_bookkeeping = asking;
    with_bookkeeping.push_back(last_prompt("Create the proof file."));
    with_bookkeeping.push_back(permission_mode());
    EXPECT_EQ(scan(tree, with_bookkeeping).wait_items, question());

    // The result becomes the last main-turn record, which ends the wait and sets the state in its
    // place.
    auto answered = asking;
    answered.push_back(tool_result("toolu_q1", 9));
    findings = scan(tree, answered);
    EXPECT_TRUE(findings.wait_items.empty());
    EXPECT_EQ(findings.last_state, "tool_result");

    auto plan = with_opening({assistant(tool_use("toolu_p1", "ExitPlanMode", {{"plan", "1. touch"}}), 2)});
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments. The plan's own text does not appear in the item, only a fixed phrase.
    EXPECT_EQ(scan(tree, plan).wait_items, (Items {{"plan", "plan awaiting approval"}}));
}

TEST(ScanClaudeTranscript, WrapUpOfTheCurrentTurnWaits)
{
    struct Case {
        std::string_view name;
        std::vector<json> rest;
        Items items;
    };
    json recap = {{"summary", "tests fail"}};
    // The latest wrap-up call since the last prompt decides alone, even if it asks for nothing.
    // Its own tool result does not end the wait, unlike with AskUserQuestion. A true "blocked"
    // takes the recap as it is, here an object, and falls back to the word "blocked" when the
    // recap is empty. The number 1 counts as true. If both kinds wait, the wrap-up's item comes
    // first and the question second.
    std::vector<Case> const cases = {
        {"an ask", {assistant(wrap_up("toolu_w1", {{"ask", "Merge now?"}}), 2)}, {{"ask", "Merge now?"}}},
        {"an ask answered by its tool result",
            {assistant(wrap_up("toolu_w1", {{"ask", "Merge now?"}}), 2), tool_result("toolu_w1", 3)},
            {{"ask", "Merge now?"}}},
        {"a block with a recap of any kind", {assistant(wrap_up("toolu_w1", {{"blocked", true}, {"recap", recap}}), 2)},
            {{"blocked", recap}}},
        {"a block without recap", {assistant(wrap_up("toolu_w1", {{"blocked", 1}, {"recap", ""}}), 2)},
            {{"blocked", "blocked"}}},
        {"a later call without a wait hides an earlier ask",
            {assistant(wrap_up("toolu_w1", {{"ask", "Merge now?"}}), 2), assistant(text_block("Or not."), 3),
                assistant(wrap_up("toolu_w2", json::object()), 4)},
            {}},
        {"a later ask replaces an earlier one",
            {assistant(wrap_up("toolu_w1", {{"ask", "first"}}), 2), assistant(wrap_up("toolu_w2", {{"ask", "second"}}), 4)},
            {{"ask", "second"}}},
        {"an ask of an earlier turn",
            {assistant(wrap_up("toolu_w1", {{"ask", "Merge now?"}}), 2), user_prompt("No, wait.", 3),
                assistant(text_block("OK."), 4)},
            {}},
        {"an ask of a sidechain",
            {[] { auto r = assistant(wrap_up("toolu_w1", {{"ask", "sub?"}}), 2); r["isSidechain"] = true; return r; }()},
            {}},
        {"the wrap-up ask, then the question of the last record",
            {assistant(wrap_up("toolu_w1", {{"ask", "Merge now?"}}), 2),
                assistant(tool_use("toolu_q1", "AskUserQuestion"), 3)},
            {{"ask", "Merge now?"}, {"question", "asked a question"}}},
    };
    TempTree tree;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(tree, with_opening(c.rest)).wait_items, c.items);
    }
}

// With no prompt among the records, every main-turn record is the current turn.
TEST(ScanClaudeTranscript, WithoutAPromptTheWholeFileIsTheTurn)
{
    TempTree tree;
    auto findings = scan(tree,
        {permission_mode(), assistant(wrap_up("toolu_w1", {{"ask", "Merge now?"}}), 2),
            assistant(text_block("Still here."), 3)});
    // The ask still waits although a text reply follows it, because a wrap-up need only be the
    // latest of its kind in the turn, not the last record.
    EXPECT_EQ(findings.wait_items, (Items {{"ask", "Merge now?"}}));
    EXPECT_TRUE(findings.has_assistant);
}

// ---------------------------------------------------------------------------
// Model, effort, title, account, place

TEST(ScanClaudeTranscript, ModelAndEffortOfTheLatestRealReply)
{
    // A null effort or per_turn leaves the key out of the record, which is a different case from
    // writing a blank or a number there.
    auto reply = [](std::string_view model, json effort, json per_turn = nullptr) {
        auto record = assistant(text_block("ok"), 2, model);
        if (!effort.is_null())
            record["effort"] = std::move(effort);
        if (!per_turn.is_null())
            record["perTurnEffort"] = std::move(per_turn);
        return record;
    };
    struct Case {
        std::string_view name;
        std::vector<json> records;
        std::optional<std::string> model;
        std::optional<std::string> effort;
    };
    // Model and effort must come from the same record. In the blank model case the skipped reply
    // has effort "high", but the result is no effort at all, because the accepted reply has none.
    // Both values are trimmed, Unicode spaces included, before they are judged, so " <synthetic>"
    // is skipped like the form without the blank. perTurnEffort is used only if effort is missing,
    // blank or not a string, and it must itself be a usable string.
    std::vector<Case> const cases = {
        {"the last reply", {reply("claude-old", "low"), reply("claude-opus-5-6", "high")}, "claude-opus-5-6", "high"},
        {"a synthetic model is passed over", {reply("claude-opus-5-6", "medium"), reply("<synthetic>", "high")},
            "claude-opus-5-6", "medium"},
        {"a blank model is passed over", {reply("claude-opus-5-6", nullptr), reply(" \t", "high")}, "claude-opus-5-6",
            std::nullopt},
        {"Unicode white space is trimmed", {reply("\u00a0claude-x\u3000", " max\u2003")}, "claude-x", "max"},
        {"a model that is < after trimming", {reply(" <synthetic>", "high")}, std::nullopt, std::nullopt},
        {"blank effort falls back to the per-turn effort", {reply("m", "  ", " high ")}, "m", "high"},
        {"an effort that is no string", {reply("m", 5, "low")}, "m", "low"},
        {"neither effort usable", {reply("m", "", 3)}, "m", std::nullopt},
        {"a sidechain reply does not count",
            {reply("claude-main", "low"),
                [&] { auto r = reply("claude-side", "high"); r["isSidechain"] = true; return r; }()},
            "claude-main", "low"},
        {"a reply without timestamp does not count",
            {reply("claude-main", "low"), [&] { auto r = reply("claude-late", "high"); r.erase("timestamp"); return r; }()},
            "claude-main", "low"},
        {"a model on a user record does not count",
            {[] { auto r = user_prompt("hi", 1); r["message"]["model"] = "claude-user"; return r; }()}, std::nullopt,
            std::nullopt},
    };
    TempTree tree;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto findings = scan(tree, c.records);
        EXPECT_EQ(findings.model, c.model);
        EXPECT_EQ(findings.effort, c.effort);
    }
}

TEST(ScanClaudeTranscript, TitlePrecedence)
{
    struct Case {
        std::string_view name;
        std::vector<json> records;
        json title;
    };
    // Custom titles and AI titles run in opposite directions: the last custom title wins, but the
    // first AI title does. A custom title beats AI titles on either side of it, so A, C, B gives
    // C. Empty titles are passed over and do not clear one already found.
    std::vector<Case> const cases = {
        {"custom title between AI titles", {ai_title("A"), custom_title("C"), ai_title("B")}, "C"},
        {"the first AI title", {ai_title("A"), ai_title("B")}, "A"},
        {"the last custom title", {custom_title("C1"), ai_title("A"), custom_title("C2")}, "C2"},
        {"agent name before an AI title", {agent_name("N"), ai_title("A")}, "N"},
        {"an empty AI title is passed over", {ai_title(""), ai_title("A")}, "A"},
        {"an empty custom title changes nothing", {ai_title("A"), custom_title("")}, "A"},
        {"a custom title of another kind", {custom_title({{"t", 1}}), ai_title("A")}, json({{"t", 1}})},
    };
    TempTree tree;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected title is streamed because the case name alone does not show which JSON
        // value was wanted.
        EXPECT_EQ(scan(tree, c.records).title, c.title) << c.title;
    }
}

TEST(ScanClaudeTranscript, AccountOfTheLastBridgeSession)
{
    struct Case {
        std::string_view name;
        std::vector<json> records;
        std::optional<std::string> account;
    };
    // The result is the account and the organisation joined by a slash, with "?" for an
    // organisation that is absent or empty in Python's sense, such as "" or false. Values that are
    // not strings take Python's spelling, so true inside a list becomes True. An account of 0 or
    // "" discards its whole record: in the last case "org-2" is not combined with the earlier
    // "acc-1".
    std::vector<Case> const cases = {
        {"account and organisation", {bridge_session("acc-1", "org-1")}, "acc-1/org-1"},
        {"no organisation", {bridge_session("acc-1", std::nullopt)}, "acc-1/?"},
        {"an empty organisation", {bridge_session("acc-1", "")}, "acc-1/?"},
        {"other kinds in Python's words", {bridge_session(42, json::array({"o", true}))}, "42/['o', True]"},
        {"an empty account", {bridge_session("", "org-1")}, std::nullopt},
        {"the last one wins", {bridge_session("acc-1", "org-1"), bridge_session("acc-2", false)}, "acc-2/?"},
        {"an empty one keeps the earlier", {bridge_session("acc-1", "org-1"), bridge_session(0, "org-2")},
            "acc-1/org-1"},
    };
    TempTree tree;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(tree, with_opening(c.records)).account, c.account);
    }
}

TEST(ScanClaudeTranscript, WithoutMainTurnRecordsOnlyTitleAndAccount)
{
    TempTree tree;
    auto sidechain = assistant(tool_use("toolu_q1", "AskUserQuestion"), 4);
    sidechain["isSidechain"] = true;
    // The sidechain record asks a question and has a cwd, an entrypoint and a model. None of these
    // may reach the findings, while title and account need no main-turn record.
    auto findings = scan(tree,
        {ai_title("Lab scenario bash"), permission_mode(), bridge_session("acc-1", "org-1"), last_prompt("hi"),
            sidechain});
    EXPECT_EQ(findings.title, "Lab scenario bash");
    EXPECT_EQ(findings.account, "acc-1/org-1");
    // The two expected values are cleared after their own checks so that expect_empty can vouch
    // for all the remaining fields.
    findings.title = nullptr;
    findings.account.reset();
    expect_empty(findings);
}

TEST(ScanClaudeTranscript, ActivityAndPlace)
{
    TempTree tree;
    // Second 50 is the latest zoned time in the file, so it would win if records of other sessions
    // counted as activity.
    auto other_session = assistant(text_block("elsewhere"), 50);
    other_session["sessionId"] = "another-session";
    other_session["cwd"] = "/elsewhere";
    other_session.erase("entrypoint");
    auto unzoned = assistant(text_block("unzoned"), 0);
    // The time has no zone and reads an hour later than kT0. If it were accepted, it would beat
    // the prompt at second 40.
    unzoned["timestamp"] = "2026-12-26T06:00:00";
    unzoned.erase("cwd");
    unzoned.erase("entrypoint");
    auto no_session = assistant(text_block("thinking aloud"), 30);
    no_session.erase("sessionId");
    no_session["entrypoint"] = "sdk-cli";
    // An empty cwd must be passed over like a missing one, so the search for the place goes on to
    // an earlier record.
    auto blank_place = user_prompt("next", 40);
    blank_place["cwd"] = "";
    blank_place.erase("entrypoint");
    auto stopped = interrupted(20);
    stopped.erase("cwd");
    stopped.erase("entrypoint");
    // The order in the file matters here, not the times. Going back from the end, the first usable
    // cwd is that of other_session, and the first entrypoint is that of no_session, because the
    // records after them lack these keys or have them empty.
    auto findings = scan(tree,
        {user_prompt("Create the proof file.", 0), assistant(text_block("  "), 45), no_session, other_session,
            unzoned, blank_place, stopped});
    // Blank replies, interruptions and other sessions show nothing; the
    // prompt at 40 s is the latest visible activity.
    EXPECT_EQ(findings.last_activity, time_of(40));
    // The other session's record is still a main-turn record of the file.
    EXPECT_EQ(findings.cwd, "/elsewhere");
    // cwd and entrypoint are looked up separately, so they may come from different records.
    EXPECT_EQ(findings.entrypoint, "sdk-cli");
    EXPECT_EQ(findings.last_state, "interrupted");
}

TEST(ScanClaudeTranscript, ANameWithoutTheEndingMatchesNoSession)
{
    TempTree tree;
    auto unnamed = assistant(text_block("no session"), 10);
    unnamed.erase("sessionId");
    // The prompt at second 20 names the session and the reply at second 10 names none. The
    // activity time therefore shows which of the two was matched: 20 for a proper file name, 10
    // for an empty stem.
    auto text = jsonl({user_prompt("Create the proof file.", 20), unnamed});
    EXPECT_EQ(transcript_session_stem(tree.write(std::string(kSession) + ".jsonl", text)), kSession);
    EXPECT_EQ(scan_claude_transcript(tree.write(std::string(kSession) + ".jsonl", text)).last_activity, time_of(20));
    // The third name consists of the ending alone, so nothing is left in front of it and its stem
    // is empty as well.
    for (auto name : {std::string(kSession) + ".json", std::string(kSession) + ".jsonl.bak", std::string(".jsonl")}) {
        SCOPED_TRACE(name);
        auto path = tree.write(name, text);
        EXPECT_EQ(transcript_session_stem(path), "");
        auto findings = scan_claude_transcript(path);
        // An empty stem matches only the record without a sessionId, so the later prompt is
        // ignored. Last state and has_assistant do not depend on the match.
        EXPECT_EQ(findings.last_activity, time_of(10));
        EXPECT_EQ(findings.last_state, std::nullopt);
        EXPECT_TRUE(findings.has_assistant);
        EXPECT_EQ(read_transcript_head(path).started, time_of(10));
    }
}

// ---------------------------------------------------------------------------
// Damaged input

TEST(ScanClaudeTranscript, DamagedInputGivesWhatCanBeRead)
{
    TempTree tree;
    auto good = jsonl(with_opening({assistant(tool_use("toolu_q1", "AskUserQuestion"), 2)}));
    // The length 20 is given because the literal contains zero bytes, and the first one would
    // otherwise end the string at once. The 300 bytes that follow are UTF-8 lead bytes without
    // their continuation, all in one line without a line feed.
    auto binary = std::string("\x00\x01\xff\xfe{\"type\n\x89PNG\r\n\x1a\n\x00", 20) + std::string(300, '\xc3');

    for (auto const& [name, content] : std::vector<std::pair<std::string, std::string>> {
             {"empty", ""}, {"binary", binary}, {"blank lines", "\n\n \t\r\n\v\f\n"}, {"values that are not objects",
                                                                                        "[1, 2]\n\"text\"\n42\nnull\n"}}) {
        SCOPED_TRACE(name);
        expect_empty(scan_claude_transcript(tree.write(name + ".jsonl", content)));
    }
    expect_empty(scan_claude_transcript(tree.path("missing.jsonl")));
    // A directory is passed where a file is expected; it must give empty findings just like a
    // missing path.
    expect_empty(scan_claude_transcript(tree.root()));

    struct Case {
        std::string_view name;
        std::string content;
    };
    // Every case wraps the same good records, whose last one is a question at second 2. The
    // truncated line would be a tool result, so accepting it would end the wait. The damaged lines
    // go in right after the first line, which shows that reading continues on both sides of them.
    // Without the final line feed the question itself is the open line, and it must still be read.
    std::vector<Case> const readable = {
        {"truncated last line", good + R"({"type":"user","message":{"content":[{"type":"tool_res)"},
        {"a damaged line inside", good.substr(0, good.find('\n') + 1) + "{\"type\":\"assist\x01\n" + "\xff\xfe\n"
                + good.substr(good.find('\n') + 1)},
        {"no final line feed", good.substr(0, good.size() - 1)},
        {"carriage returns", [&] {
             std::string crlf;
             for (auto c : good)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
        {"blank and foreign lines between", good + "\n  \n[\"x\"]\n"},
    };
    for (auto const& c : readable) {
        SCOPED_TRACE(c.name);
        auto findings = scan_claude_transcript(tree.write(transcript_name(), c.content));
        EXPECT_EQ(findings.wait_items, question());
        EXPECT_EQ(findings.title, "Lab scenario bash");
        EXPECT_EQ(findings.model, "claude-opus-5-6");
        EXPECT_EQ(findings.cwd, kCwd);
        EXPECT_EQ(findings.last_activity, time_of(2));
    }
}

// ---------------------------------------------------------------------------
// Reading backwards in windows

namespace {

// The record as one line of exactly length bytes, its line feed included.
std::string padded_line(json record, std::size_t length)
{
    // The key is added empty first so that its name and quotes are part of the measured size.
    // After that each "x" adds exactly one byte, as it needs no escaping: a bare line of 250 bytes
    // and a length of 300 give 50 of them.
    record["pad"] = "";
    auto bare = record.dump().size() + 1;
    // Without this check the unsigned subtraction below would wrap around and ask for an enormous
    // string. ADD_FAILURE is used because the ASSERT macros cannot return from a function that has
    // a result.
    if (bare > length) {
        ADD_FAILURE() << "a line of " << length << " bytes cannot hold " << bare;
        return record.dump() + "\n";
    }
    record["pad"] = std::string(length - bare, 'x');
    return record.dump() + "\n";
}

// Plain reply records filling exactly length bytes.
std::string filler(std::size_t length)
{
    // A full line is taken only while at least two remain, and a rest above one line is halved, so
    // no tiny remainder is left that could not hold a record. For 10000 bytes the lines are 4096,
    // 2952 and 2952. Only a small length passed in by the caller can make a line too short.
    constexpr std::size_t kLine = 4096;
    std::string text;
    int second = 100;
    while (length > 0) {
        auto line = length >= 2 * kLine ? kLine : length;
        if (line > kLine)
            line = length / 2;
        // The remainder keeps the seconds below 3000, inside the hour that at() can express,
        // however many lines are written.
        text += padded_line(assistant(text_block("working"), second++ % 3000), line);
        length -= line;
    }
    return text;
}

// Takes ready text instead of records, since these tests depend on the exact size of the file.
TranscriptFindings scan_bytes(TempTree const& tree, std::string const& bytes)
{
    return scan_claude_transcript(tree.write(transcript_name(), bytes));
}

} // namespace

// The prompt line that starts exactly where the last window starts is cut by
// that window and read whole with the window before it; one byte later it
// lies inside the last window and that window is the only one read.
TEST(ScanClaudeTranscriptWindows, APromptAtAWindowStartIsReadWithTheNextWindow)
{
    TempTree tree;
    for (std::size_t shift : {0, 1}) {
        SCOPED_TRACE(shift);
        // The first AI title wins, so "third window" would replace "second window" if reading went
        // one window too far back. The filler behind it keeps it out of reach of the second
        // window.
        auto older = jsonl({ai_title("third window")}) + filler(kWindow);
        auto before_prompt = jsonl({ai_title("second window"), assistant(wrap_up("toolu_w1", {{"ask", "stale"}}), 5)});
        before_prompt += filler(kWindow / 2 - before_prompt.size());
        auto prompt = jsonl({user_prompt("Create the proof file.", 10)});
        // From the first byte of the prompt to the end of the file there are kWindow - shift
        // bytes. With shift 0 the last window starts on the prompt itself, and with shift 1 on the
        // line feed before it.
        auto after = filler(kWindow - shift - prompt.size());
        auto bytes = older + before_prompt + prompt + after;
        // Confirms the layout before anything is read: the prompt begins shift bytes after the
        // start of the last window.
        ASSERT_EQ(bytes.size() - kWindow + shift, older.size() + before_prompt.size());

        auto findings = scan_bytes(tree, bytes);
        // With shift 1 the prompt is found in the last window and reading stops, so no title has
        // been seen. With shift 0 the second window is needed, and its title comes along.
        EXPECT_EQ(findings.title, shift == 0 ? json("second window") : json(nullptr));
        // The stale ask lies before the prompt, so it must not wait even when its window has been
        // read.
        EXPECT_TRUE(findings.wait_items.empty());
        EXPECT_TRUE(findings.has_assistant);
        EXPECT_EQ(findings.last_state, std::nullopt);
    }
}

TEST(ScanClaudeTranscriptWindows, ARecordAcrossWindowsIsReadWhole)
{
    TempTree tree;
    // The title line crosses one window start, or covers more than a window.
    for (std::size_t length : {std::size_t {300}, kWindow + 5000}) {
        SCOPED_TRACE(length);
        auto start = jsonl({user_prompt("Create the proof file.", 0)});
        auto title = padded_line(custom_title("spanning"), length);
        // This puts the last window's start 150 bytes before the end of the title line. The 300
        // byte line is cut in the middle, while the longer one also covers all of the second
        // window and reaches into the third.
        auto after_title = kWindow - 150;
        // Middle, title and the filler after it add up to three windows for either length. The
        // prompt lies before them, so reading does not stop before the whole title has been
        // collected.
        auto middle = filler(2 * kWindow + 150 - length);
        auto bytes = start + middle + title + filler(after_title);
        ASSERT_LT(bytes.size() - kWindow, start.size() + middle.size() + title.size());
        ASSERT_GT(bytes.size() - kWindow, start.size() + middle.size());

        auto findings = scan_bytes(tree, bytes);
        EXPECT_EQ(findings.title, "spanning");
        EXPECT_EQ(findings.last_state, std::nullopt);
    }
}

// Without a prompt, reading stops after twelve windows: the last record that
// lies whole in them is the oldest one read, and nothing before it counts.
TEST(ScanClaudeTranscriptWindows, ReadingStopsAfterTwelveWindows)
{
    TempTree tree;
    auto oldest = jsonl({user_prompt("Create the proof file.", 0), ai_title("outside"),
        assistant(wrap_up("toolu_w0", {{"ask", "outside"}}), 1)});
    // Exactly one window long, so the parts after it alone determine where the twelve windows
    // begin.
    auto outside = oldest + filler(kWindow - oldest.size());
    auto inside = jsonl({ai_title("inside"), assistant(wrap_up("toolu_w1", {{"ask", "inside"}}), 2)});
    // The line before the first one inside begins before the twelfth window
    // and ends ten bytes into it.
    auto bytes = outside + inside + filler(12 * kWindow - 10 - inside.size());
    ASSERT_GT(bytes.size(), 12 * kWindow);
    // The twelve windows start ten bytes before the end of the outside part. Its last line is
    // therefore cut and must be dropped, and the inside title is the first whole line.
    ASSERT_EQ(bytes.size() - 12 * kWindow + 10, outside.size());

    auto findings = scan_bytes(tree, bytes);
    // The first AI title wins, so this would be "outside" if one more window were read.
    EXPECT_EQ(findings.title, "inside");
    EXPECT_EQ(findings.wait_items, (Items {{"ask", "inside"}}));
    EXPECT_EQ(findings.last_state, std::nullopt);
    EXPECT_TRUE(findings.has_assistant);
}

TEST(ScanClaudeTranscriptWindows, ALineLongerThanTheBudgetIsNeverParsed)
{
    TempTree tree;
    auto bytes = jsonl({user_prompt("Create the proof file.", 0)});
    // The line is longer than all twelve windows together, so its beginning is never reached, nor
    // is the prompt in front of it. Only the reply behind it can be read.
    bytes += padded_line(custom_title("too long"), 12 * kWindow + 100);
    bytes += jsonl({assistant(text_block("Done."), 7)});
    auto findings = scan_bytes(tree, bytes);
    EXPECT_TRUE(findings.title.is_null());
    EXPECT_EQ(findings.last_activity, time_of(7));
    EXPECT_TRUE(findings.has_assistant);

    // A whole file no larger than twelve windows is read to its start.
    bytes = jsonl({user_prompt("Create the proof file.", 0)});
    // The size is taken before the line is appended, so the file ends up at exactly twelve
    // windows, the largest that is still read from its first byte.
    bytes += padded_line(custom_title("fits"), 12 * kWindow - bytes.size());
    EXPECT_EQ(scan_bytes(tree, bytes).title, "fits");
}

// ---------------------------------------------------------------------------
// The head

TEST(ReadTranscriptHead, HowTheSessionStarted)
{
    TempTree tree;
    // A command is not a first prompt, but it is a user record without a tool result. It therefore
    // supplies the entrypoint and the turn origin, although the prompt after it has its own.
    auto command = user_record("<command-name>/model</command-name>", 3);
    command["entrypoint"] = "sdk-cli";
    command["turnOrigin"] = "scheduled";
    auto prompt = user_prompt("Create the proof file.", 5);
    // The command before it already has a cwd, and the first one found is kept. This value and the
    // one in the reply must both be ignored.
    prompt["cwd"] = "/home/u/code/other";
    auto reply = assistant(text_block("Sure."), 6);
    reply["cwd"] = "/after/the/prompt";
    auto path = tree.write(transcript_name(),
        jsonl({ai_title("Lab"), permission_mode(), attachment(2), command, prompt, reply}));

    auto head = read_transcript_head(path);
    EXPECT_EQ(head.first_prompt, "Create the proof file.");
    EXPECT_EQ(head.cwd, json(kCwd));
    // The first user record without a tool result, even a synthetic one.
    EXPECT_EQ(head.entrypoint, json("sdk-cli"));
    EXPECT_EQ(head.turn_origin, json("scheduled"));
    // The title and the permission record have no timestamp, so the attachment at second 2 is the
    // first record that can date the start.
    EXPECT_EQ(head.started, time_of(2));
}

TEST(ReadTranscriptHead, EdgeCases)
{
    // A tool result must not supply the entrypoint or the turn origin, and "scheduled" would show
    // it if it did. Its cwd and its timestamp do count.
    auto result_first = tool_result("toolu_1", 1);
    result_first["turnOrigin"] = "scheduled";
    auto bare_prompt = user_prompt("go", 2);
    bare_prompt.erase("entrypoint");
    bare_prompt.erase("turnOrigin");
    bare_prompt.erase("cwd");

    auto undated_prompt = user_prompt("first", 0);
    undated_prompt.erase("timestamp");
    auto other_session = assistant(text_block("x"), 1);
    other_session["sessionId"] = "another-session";
    auto unzoned = assistant(text_block("x"), 1);
    unzoned["timestamp"] = "2026-12-26T05:00:01";
    // Second 4 stands before second_prompt's second 3 in the file. Expecting 4 shows that the
    // start is the first usable timestamp in file order, not the smallest.
    auto after_prompt_cwd = assistant(text_block("x"), 4);
    after_prompt_cwd["cwd"] = "/later";
    auto second_prompt = user_prompt("second", 3);
    second_prompt["entrypoint"] = "claude-desktop";

    // A prompt line of 501 bytes that begins room bytes before the head's end.
    auto prompt_at_head_end = [](std::string_view text, std::size_t room) {
        auto start = jsonl({permission_mode()});
        // The attachment is padded so that the prompt starts at kTranscriptHeadSize - room. With
        // room 100 only the first 100 of its 501 bytes lie in the head, and with 500 just the line
        // feed is left out.
        start += padded_line(attachment(1), kTranscriptHeadSize - room - start.size());
        return start + padded_line(user_prompt(text, 2), 501);
    };
    using Json = std::optional<json>;
    auto const none = std::nullopt;
    struct Case {
        std::string_view name;
        std::string content;
        std::optional<std::string> first_prompt;
        Json cwd;
        Json entrypoint;
        Json turn_origin;
        double started;
    };
    // nullopt and a JSON null mean different things here. For the entrypoint and the turn origin,
    // nullopt says that no suitable user record was found, and null that the record was found but
    // lacks the key. An interruption is such a record without being a prompt, so the case without
    // a prompt still has the entrypoint "cli".
    std::vector<Case> const cases = {
        {"a tool result first, then a prompt without the keys", jsonl({result_first, bare_prompt}), "go", json(kCwd),
            json(nullptr), json(nullptr), time_of(1)},
        {"the start time after the prompt",
            jsonl({undated_prompt, other_session, unzoned, after_prompt_cwd, second_prompt}), "first", json(kCwd),
            json("cli"), json("human"), time_of(4)},
        {"no prompt", jsonl({permission_mode(), result_first, interrupted(3)}), none, json(kCwd), json("cli"),
            json(nullptr), time_of(1)},
        {"damaged lines", "\xff\n{\"type\":\n\n[1]\n" + jsonl({bare_prompt}), "go", none, json(nullptr),
            json(nullptr), time_of(2)},
        {"an empty file", "", none, none, none, none, 0.0},
        {"a prompt cut at the end of the head", prompt_at_head_end("cut", 100), none, none, none, none, time_of(1)},
        // Only the line feed after it lies beyond the head.
        {"a prompt that ends the head exactly", prompt_at_head_end("whole", 500), "whole", json(kCwd), json("cli"),
            json("human"), time_of(1)},
    };
    TempTree tree;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto head = read_transcript_head(tree.write(transcript_name(), c.content));
        EXPECT_EQ(head.first_prompt, c.first_prompt);
        EXPECT_EQ(head.cwd, c.cwd);
        EXPECT_EQ(head.entrypoint, c.entrypoint);
        EXPECT_EQ(head.turn_origin, c.turn_origin);
        EXPECT_EQ(head.started, c.started);
    }
    auto missing = read_transcript_head(tree.path("missing.jsonl"));
    EXPECT_EQ(missing.first_prompt, std::nullopt);
    EXPECT_EQ(missing.cwd, std::nullopt);
    EXPECT_EQ(missing.started, 0.0);
}

TEST(CachedTranscriptReadings, FollowTheFileAsItChanges)
{
    // Kept readings outlive a single call, so leftovers from earlier tests must go before the
    // first one here.
    clear_transcript_cache_for_tests();
    TempTree tree;
    auto path = tree.write(transcript_name(), jsonl(with_opening({user_prompt("and now?", 5)})));
    // A file changed a moment ago may change again within the same clock
    // tick, so it is only kept once it has been still for a while.
    tree.set_mtime(transcript_name(), 1'700'000'000);
    EXPECT_EQ(cached_transcript_findings(path).last_state, "prompt");
    // Findings and head are separate readings of the same path: the head reports the first prompt,
    // while the state above comes from the last one.
    EXPECT_EQ(cached_transcript_head(path).first_prompt, "Create the proof file.");

    // Same stamp: the kept reading, even though nothing is read again.
    auto again = cached_transcript_findings(path);
    EXPECT_EQ(again.last_state, "prompt");
    EXPECT_EQ(again.last_activity, time_of(5));

    // The session goes on: a reply is appended, so the stamp changes.
    std::ofstream(path, std::ios::app) << jsonl({assistant(text_block("Done."), 9)});
    // The temporary stream above is destroyed at the end of its statement, which flushes and
    // closes it, so the appended reply is on disk before this reading.
    auto grown = cached_transcript_findings(path);
    EXPECT_EQ(grown.last_state, std::nullopt);
    EXPECT_EQ(grown.last_activity, time_of(9));

    // A file that is gone is read (and found empty), not answered from memory.
    std::remove(path.c_str());
    expect_empty(cached_transcript_findings(path));
}

TEST(CachedTranscriptReadings, AFileChangedAMomentAgoIsReadAgain)
{
    clear_transcript_cache_for_tests();
    TempTree tree;
    auto const recent = static_cast<std::int64_t>(std::time(nullptr));
    // Two versions of the same size, written within one tick of the clock:
    // their stamps are equal, only their contents differ.
    auto path = tree.write(transcript_name(), jsonl(with_opening({user_prompt("and now?", 5)})));
    // The time is set by hand because the clock could move on between the two writes, and
    // different stamps would hide what is tested here.
    tree.set_mtime(transcript_name(), recent);
    EXPECT_EQ(cached_transcript_findings(path).last_activity, time_of(5));
    tree.write(transcript_name(), jsonl(with_opening({user_prompt("and now?", 6)})));
    // Writing the file again gave it a new time, so the old one is put back to make the stamps
    // equal.
    tree.set_mtime(transcript_name(), recent);
    // If the first reading had been kept, the equal stamp would bring it back and this would still
    // be second 5.
    EXPECT_EQ(cached_transcript_findings(path).last_activity, time_of(6));
}
