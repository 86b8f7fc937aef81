// Turning windows of Claude Code, Codex and Antigravity files into a page's
// turns and tool-step runs, with the pending ask at the data's end.

#include "engine/service/transcript/turns.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace vorna::transcript;
using nlohmann::json;

namespace {

// dump() without an indent writes compact JSON and escapes line feeds inside strings, so each
// record fills exactly one physical line. The window edges are found by line feeds, so the tests
// can add up these string sizes to get record offsets.
std::string line(json const& value)
{
    return value.dump() + "\n";
}

// The content may be a plain string, as for a typed prompt, or an array of parts, as for a tool
// result. The default time is one second before that of claude_assistant, so an expected time
// shows which record it came from.
json claude_user(json content, std::string ts = "2026-01-02T03:04:05.000Z")
{
    return {{"type", "user"}, {"timestamp", ts}, {"sessionId", "S"},
        {"message", {{"role", "user"}, {"content", std::move(content)}}}};
}

// Records that share an id are pieces of one reply, and their neighbouring texts are joined into
// one turn. Pass a different id when a test needs separate turns. The default time is
// 1767323046000 in milliseconds, the value the ask tests expect.
json claude_assistant(json content, std::string id = "m1", std::string ts = "2026-01-02T03:04:06.000Z")
{
    return {{"type", "assistant"}, {"timestamp", ts}, {"sessionId", "S"},
        {"message", {{"id", id}, {"model", "claude-x"}, {"role", "assistant"}, {"content", std::move(content)}}}};
}

json text_part(std::string text)
{
    return {{"type", "text"}, {"text", std::move(text)}};
}

// The id is always "t", which is also the id tool_result answers, so any call built here is
// matched by any result built there.
json tool_use(std::string name = "Bash", json input = json::object())
{
    return {{"type", "tool_use"}, {"id", "t"}, {"name", std::move(name)}, {"input", std::move(input)}};
}

// A tool's result is stored as a user record, so it has to be told apart from a prompt by its
// content. It yields no turn of its own.
json tool_result()
{
    return claude_user(json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "ok"}}}));
}

// Reads the text as a complete file: the range starts at 0 and ends at data_end, which is what
// lets the page carry a pending ask. With newer false, a page over its caps keeps the latest
// records; with newer true, it keeps the earliest.
WindowTurns whole(std::string const& text, std::string_view source = "claude", bool newer = false)
{
    // Designated initializers must follow the order in which the struct declares its fields. The
    // fixed now_seconds, 4e9, falls in 2096, later than every timestamp used here, so results
    // don't depend on the real clock.
    return window_turns(WindowRequest {.text = text,
        .base = 0,
        .from = 0,
        .to = text.size(),
        .data_end = text.size(),
        .newer = newer,
        .source = source,
        .prefix = "p",
        .session_id = "S",
        .now_seconds = 4e9});
}

// Flattens a page to strings that compare in one assertion: a run of tool steps becomes its count,
// such as "[2]", and a turn becomes "who:text". Ids, times and offsets are lost here, so tests
// check those separately.
std::vector<std::string> texts(std::vector<TurnItem> const& items)
{
    std::vector<std::string> out;
    for (auto const& item : items)
        out.push_back(item.kind == TurnItem::Kind::Steps ? fmt::format("[{}]", item.n) : item.who + ":" + item.text);
    return out;
}

} // namespace

TEST(ClaudeTurns, PromptsRepliesAndStepsInFileOrder)
{
    std::string text;
    text += line(claude_user("hi <system-reminder>note</system-reminder> there"));
    text += line(claude_assistant(json::array({text_part("one")}), "m1"));
    text += line(claude_assistant(json::array({text_part("two")}), "m1", "2026-01-02T03:04:07.000Z"));
    text += line(claude_assistant(json::array({tool_use()}), "m1"));
    text += line(tool_result());
    // A slash command without a human origin is dropped, while the next one, marked as human, is
    // kept with its tags as they stand.
    text += line(claude_user("<command-name>/clear</command-name>"));
    auto human = claude_user("<command-name>/review</command-name>");
    human["origin"] = {{"kind", "human"}};
    text += line(human);
    auto meta = claude_user("meta text");
    meta["isMeta"] = true;
    text += line(meta);
    // The interruption marker has the shape of a prompt but must not show up as something the user
    // said.
    text += line(claude_user("[Request interrupted by user]"));
    auto side = claude_user("side");
    side["isSidechain"] = true;
    text += line(side);
    // A line that doesn't parse is skipped, and the records after it are still read.
    text += "not json\n";
    text += line(claude_assistant(json::array({tool_use(), text_part("after")}), "m2"));
    text += line(claude_assistant(json::array({text_part("other id")}), "m3"));

    auto page = whole(text);
    // The reminder block is replaced by one space, which with the spaces on either side makes
    // three. The two "[1]" runs stay apart because a prompt lies between them, and "after" and
    // "other id" stay apart because their message ids differ.
    EXPECT_EQ(texts(page.items), (std::vector<std::string> {"you:hi   there", "agent:one\ntwo", "[1]",
                                     "you:<command-name>/review</command-name>", "[1]", "agent:after",
                                     "agent:other id"}));
    EXPECT_EQ(page.items[1].at_ms, 1767323047000); // the second record's time
    EXPECT_EQ(page.items[1].run.model, "claude-x");
    EXPECT_FALSE(page.items[0].run.model);
    // A record's tool_use then text: n-parts 0 and 1.
    EXPECT_TRUE(page.items[4].id.ends_with(":0"));
    // An id ends with the item's position inside its record. Both items come from one record and
    // share its offset, so this last part is what keeps their ids distinct.
    EXPECT_TRUE(page.items[5].id.ends_with(":1"));
    EXPECT_EQ(page.items[4].offset, page.items[5].offset);
    // The page covers the whole input, including records that gave no item, so the next page can
    // continue from its edges without reading them again.
    EXPECT_EQ(page.start, 0u);
    EXPECT_EQ(page.end, text.size());
    EXPECT_FALSE(page.limited);
    // This is the latest time seen, not the last record's: the file ends with records at second
    // 06, but the second text of "m1" is at 07.
    EXPECT_EQ(page.last_activity_ms, 1767323047000);
    for (auto const& item : page.items)
        EXPECT_FALSE(item.cut);
}

TEST(ClaudeTurns, ToolStepsBetweenResultsMergeIntoOneRun)
{
    std::string text;
    for (int i = 0; i < 10; ++i) {
        text += line(claude_assistant(json::array({tool_use()}), fmt::format("m{}", i),
            fmt::format("2026-01-02T03:04:{:02}.000Z", i)));
        text += line(tool_result());
    }
    auto page = whole(text);
    ASSERT_EQ(page.items.size(), 1u);
    // Neither the results in between nor the changing message ids split the run, so ten calls
    // count as one item with n = 10.
    EXPECT_EQ(page.items[0].n, 10u);
    // The id is built from the prefix, the byte offset of the run's first record and the part
    // number. It stays the same as further steps join the run.
    EXPECT_EQ(page.items[0].id, "p:0:0");
    // The run carries the time of its last step, second 09, while its id still points to the
    // first.
    EXPECT_EQ(page.items[0].at_ms, 1767323049000);
}

TEST(WindowTurns, EdgesAlignToWholeRecords)
{
    std::string first = line(claude_user("first"));
    std::string second = line(claude_user("second"));
    // The JSON stops in the middle of a string and has no line feed, like a record that is still
    // being written.
    std::string cut = R"({"type":"user","timestamp":"2026-01-02T03:04:05Z","message":{"content":"cu)";
    std::string text = first + second + cut;
    // Starting inside the first record drops it; the cut-off last record is left out.
    auto page = window_turns(WindowRequest {.text = text, .base = 0, .from = 3, .to = text.size(),
        .data_end = text.size(), .source = "claude", .prefix = "p", .now_seconds = 4e9});
    EXPECT_EQ(texts(page.items), (std::vector<std::string> {"you:second"}));
    // The start moves forward to the first whole record, so an older page that ends here would
    // pick up the dropped one.
    EXPECT_EQ(page.start, first.size());
    // Read towards older records, the end stays where the request put it, even though the cut-off
    // record gives no item.
    EXPECT_EQ(page.end, text.size());
    // Read newer, the page ends where the cut-off record starts.
    page = whole(text, "claude", true);
    // A later read that starts here gets the record again once it is complete. An end at
    // text.size() would skip it for good.
    EXPECT_EQ(page.end, first.size() + second.size());
    EXPECT_EQ(texts(page.items).size(), 2u);
    // A whole last record without its line feed counts.
    std::string unfinished = first + R"({"type":"user","timestamp":"2026-01-02T03:04:05Z","message":{"content":"last"}}  )";
    page = whole(unfinished, "claude", true);
    EXPECT_EQ(texts(page.items), (std::vector<std::string> {"you:first", "you:last"}));
    // The two trailing spaces belong to the record: they don't stop it from parsing, and the end
    // moves past them.
    EXPECT_EQ(page.end, unfinished.size());
    // One record longer than the whole window: an empty, limited page.
    std::string long_record(kWindowBytes, 'x');
    page = whole(long_record);
    EXPECT_TRUE(page.items.empty());
    EXPECT_TRUE(page.limited);
}

TEST(WindowTurns, RecordAndItemCaps)
{
    // Holds each record's byte offset, so the expected page edges can be given by record index.
    std::vector<std::size_t> starts;
    std::string results;
    for (int i = 0; i < 300; ++i) {
        starts.push_back(results.size());
        results += line(tool_result());
    }
    auto page = whole(results);
    // Tool results give no items, so the cap on items can't apply here and the cap of 256 records
    // is what moves the edge. 300 - 256 = 44 records are left out at the start.
    EXPECT_TRUE(page.items.empty());
    EXPECT_EQ(page.start, starts[44]); // the 45th line: the last 256 are kept
    page = whole(results, "claude", true);
    // Read newer, the first 256 records are kept, indexes 0 to 255, so the page ends where record
    // 256 starts.
    EXPECT_EQ(page.end, starts[256]);

    std::string prompts;
    starts.clear();
    for (int i = 0; i < 300; ++i) {
        starts.push_back(prompts.size());
        prompts += line(claude_user(fmt::format("prompt {}", i)));
    }
    page = whole(prompts);
    ASSERT_EQ(page.items.size(), 40u);
    EXPECT_EQ(page.items.front().text, "prompt 260");
    // The item cap moves the start to a record edge: 300 - 40 = 260. The 260 earlier prompts
    // remain reachable from there, which is why the page isn't marked as limited.
    EXPECT_EQ(page.start, starts[260]);
    EXPECT_FALSE(page.limited);
    page = whole(prompts, "claude", true);
    ASSERT_EQ(page.items.size(), 40u);
    EXPECT_EQ(page.items.back().text, "prompt 39");
    // The same cap moves the other edge when reading newer: prompts 0 to 39 are kept and the page
    // ends where prompt 40 starts.
    EXPECT_EQ(page.end, starts[40]);

    // One record of 50 texts: still over 40 after moving the edge.
    json many = json::array();
    // Putting a tool call after each text keeps the texts from joining, so this single record
    // gives far more than 40 items.
    for (int i = 0; i < 50; ++i) {
        many.push_back(text_part(fmt::format("t{}", i)));
        many.push_back(tool_use());
    }
    page = whole(line(claude_assistant(many)));
    EXPECT_EQ(page.items.size(), 40u);
    // An edge can't fall inside a record, so the surplus items are dropped from the page itself,
    // and limited reports that.
    EXPECT_TRUE(page.limited);
}

TEST(ClaudeAsks, QuestionsPlansAndWrapUps)
{
    // The first question becomes the ask, with its text trimmed and its option labels as choices.
    // The second only adds to the count of further questions, hence the 1 at the end of the
    // expected value.
    json questions = {{"questions",
        json::array({{{"question", " Which one? "},
                         {"options", json::array({{{"label", "A"}}, {{"label", "B"}}, {{"label", "C"}}})}},
            {{"question", "Second?"}}})}};
    auto asking = line(claude_assistant(json::array({tool_use("AskUserQuestion", questions)})));
    // A blank ask together with blocked gives the fixed text "Blocked." Of the actions, only the
    // object with a label becomes an option; the plain string is passed over.
    auto wrap_blocked = line(claude_assistant(json::array({tool_use("mcp__ccd_turn__wrap_up",
        {{"ask", "  "}, {"blocked", true}, {"actions", json::array({"plain", {{"label", "Retry"}}})}})})));
    auto wrap_ask = line(claude_assistant(json::array({tool_use("mcp__ccd_turn__wrap_up", {{"ask", "Ship it?"}})})));

    // An empty ask means that the page must carry none. The name is printed on failure, since all
    // cases share one assertion.
    struct Case {
        std::string name;
        std::string text;
        std::optional<PendingAsk> ask;
    };
    // A question is closed by its tool result or by another tool call, while a wrap-up outlives
    // its own result and ends with the next prompt. A plan call with no plan text gets a fixed
    // sentence, but a plan given as an empty string stays empty.
    std::vector<Case> cases = {
        {"question", asking, PendingAsk {"question", "Which one?", {"A", "B", "C"}, 1767323046000, 1}},
        {"answered", asking + line(tool_result()), std::nullopt},
        {"plan without plan", line(claude_assistant(json::array({tool_use("ExitPlanMode", json::object())}))),
            PendingAsk {"plan", "A plan is waiting for approval.", {}, 1767323046000, 0}},
        {"empty plan", line(claude_assistant(json::array({tool_use("ExitPlanMode", {{"plan", ""}})}))),
            PendingAsk {"plan", "", {}, 1767323046000, 0}},
        {"blocked", wrap_blocked, PendingAsk {"blocked", "Blocked.", {"Retry"}, 1767323046000, 0}},
        {"wrap-up survives its result", wrap_ask + line(tool_result()),
            PendingAsk {"ask", "Ship it?", {}, 1767323046000, 0}},
        {"empty questions fall back to the wrap-up",
            wrap_ask + line(tool_result())
                + line(claude_assistant(json::array({tool_use("AskUserQuestion", {{"questions", json::array()}})}))),
            PendingAsk {"ask", "Ship it?", {}, 1767323046000, 0}},
        {"a prompt clears it", wrap_ask + line(claude_user("thanks")), std::nullopt},
        {"another tool call replaces the question", asking + line(claude_assistant(json::array({tool_use()}))),
            std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(whole(c.text).ask, c.ask) << c.name;

    // Only a page that reaches the data's end carries an ask.
    auto text = asking;
    // The data goes on 10 bytes past this range, so what follows could already have answered the
    // question.
    auto page = window_turns(WindowRequest {.text = text, .base = 0, .from = 0, .to = text.size(),
        .data_end = text.size() + 10, .source = "claude", .prefix = "p", .now_seconds = 4e9});
    EXPECT_FALSE(page.ask);
    // A long question is cut to 40,000 characters.
    auto long_plan = line(claude_assistant(json::array({tool_use("ExitPlanMode", {{"plan", std::string(50'000, 'x')}})})));
    EXPECT_EQ(whole(long_plan).ask->text.size(), 40'000u);
}

namespace {

json codex(std::string type, json payload, std::string ts = "2026-01-02T03:04:05.000Z")
{
    return {{"timestamp", ts}, {"type", std::move(type)}, {"payload", std::move(payload)}};
}

// The part type depends on the role: input_text for the user, output_text for anyone else.
json codex_message(std::string role, std::string text)
{
    return codex("response_item", {{"type", "message"}, {"role", role},
        {"content", json::array({{{"type", role == "user" ? "input_text" : "output_text"}, {"text", text}}})}});
}

} // namespace

TEST(CodexTurns, MessagesStepsAndFinalMessages)
{
    std::string text;
    text += line(codex("turn_context", {{"model", "gpt-5"}, {"effort", "high"}}));
    // This record and the next have the user role but hold context supplied by the tool, so
    // neither becomes a turn.
    text += line(codex_message("user", "<environment_context>cwd</environment_context>"));
    text += line(codex_message("user", "# AGENTS.md instructions for /x\n..."));
    // Text that starts with "<" is dropped only if it looks like a tag. A digit can't begin a tag
    // name, so this prompt must stay.
    text += line(codex_message("user", "<1 is a digit"));
    text += line(codex("event_msg", {{"type", "task_started"}}));
    text += line(codex_message("user", "do it"));
    text += line(codex("response_item", {{"type", "function_call"}, {"name", "shell"}}));
    // Both kinds of call count as steps, and with nothing between them they form one run of 2.
    text += line(codex("response_item", {{"type", "custom_tool_call"}}));
    text += line(codex_message("assistant", "Done."));
    // The final message repeats the reply just before it, so it adds no second "Done." turn.
    text += line(codex("event_msg", {{"type", "task_complete"}, {"last_agent_message", "Done."}}));
    text += line(codex("turn_context", {{"effort", "medium"}}));
    text += line(codex_message("assistant", "Again."));
    auto page = whole(text, "codex");
    EXPECT_EQ(texts(page.items),
        (std::vector<std::string> {"you:<1 is a digit", "you:do it", "[2]", "agent:Done.", "agent:Again."}));
    EXPECT_EQ(page.items[3].run, (vorna::transcript::Run {"gpt-5", "high"}));
    // A new turn_context replaces the earlier one as a whole. The second names no model, so
    // "gpt-5" doesn't carry over to the later reply.
    EXPECT_EQ(page.items[4].run, (vorna::transcript::Run {std::nullopt, "medium"}));
}

TEST(CodexTurns, LookBackBeforeTheRangeGivesRunAndPreviousReply)
{
    // These two records lie before the range and give no items. They are read only for the model
    // in force and for the last reply, against which the range's first message is compared.
    std::string before = line(codex("turn_context", {{"model", "gpt-5"}})) + line(codex_message("assistant", "Same."));
    std::string range = line(codex("event_msg", {{"type", "task_complete"}, {"last_agent_message", "Same."}}))
        + line(codex("event_msg", {{"type", "task_complete"}, {"last_agent_message", "New reply"}}));
    std::string text = before + range;
    auto page = window_turns(WindowRequest {.text = text, .base = 0, .from = before.size(), .to = text.size(),
        .data_end = text.size(), .source = "codex", .prefix = "p", .now_seconds = 4e9});
    // "Same." is left out as a repeat of the reply before the range, while "New reply" has no
    // matching message record and becomes a turn by itself.
    EXPECT_EQ(texts(page.items), (std::vector<std::string> {"agent:New reply"}));
    EXPECT_EQ(page.items[0].run.model, "gpt-5");
}

TEST(CodexAsks, FinalMessagesThatAskTheUser)
{
    // Builds the record that ends a task, whose last message is checked for a request to the user.
    auto complete = [](std::string m) {
        return line(codex("event_msg", {{"type", "task_complete"}, {"last_agent_message", m}}));
    };
    auto asking = complete("I changed the file.\n\nShould I also run the migration? Please approve.");
    auto page = whole(asking, "codex");
    ASSERT_TRUE(page.ask);
    EXPECT_EQ(page.ask->kind, "codex");
    EXPECT_FALSE(page.ask->text.empty());
    // A new task or a user message means that the conversation has moved on, so the ask is gone.
    EXPECT_FALSE(whole(asking + line(codex("event_msg", {{"type", "task_started"}})), "codex").ask);
    EXPECT_FALSE(whole(asking + line(codex_message("user", "yes")), "codex").ask);
    // The later final message takes the place of the earlier one, and its polite closing offer
    // doesn't count as a question.
    EXPECT_FALSE(whole(asking + complete("All done. Let me know if you need anything else!"), "codex").ask);
}

namespace {

// The fields in extra are merged last, so they can add to the defaults or override them.
json step(std::string type, json extra = json::object())
{
    json out = {{"type", type}, {"created_at", "2026-01-02T03:04:05Z"}};
    out.update(extra);
    return out;
}

} // namespace

TEST(AntigravityTurns, StepsBecomeTurnsAndRuns)
{
    std::string text;
    text += line(step("USER_INPUT", {{"source", "USER_EXPLICIT"}, {"content", "<USER_REQUEST>fix it</USER_REQUEST>"}}));
    // Only the source tells this input from a typed one; injected input gives no turn.
    text += line(step("USER_INPUT", {{"source", "SYSTEM"}, {"content", "injected"}}));
    // The calls are plain numbers, so the count of 3 has to come from the array's length and not
    // from what the entries hold.
    text += line(step("PLANNER_RESPONSE", {{"model", "gemini-3-pro-high"}, {"content", "On it"},
                                              {"tool_calls", json::array({1, 2, 3})}, {"step_index", 4}}));
    text += line(step("PLANNER_RESPONSE", {{"tool_calls", json::array({{{"name", "x"}}, {{"name", "y"}}})}}));
    text += line(step("CHECKPOINT", {{"content", "skip"}}));
    auto page = whole(text, "antigravity");
    // The request tags are stripped from the prompt. The 3 calls of the first response and the 2
    // of the next, which has no text, join into one run of 5.
    EXPECT_EQ(texts(page.items), (std::vector<std::string> {"you:fix it", "agent:On it", "[5]"}));
    EXPECT_TRUE(page.items[1].id.ends_with(":0"));
    EXPECT_TRUE(page.items[2].id.ends_with(":1"));
    // The effort isn't a field of the record here; it is taken from the end of the model name.
    EXPECT_EQ(page.items[1].run, (vorna::transcript::Run {"gemini-3-pro-high", "high"}));

    // A full text from the sibling file replaces a cut one.
    FullTexts full {{4, "On it, in full"}};
    auto with_full = window_turns(WindowRequest {.text = text, .base = 0, .from = 0, .to = text.size(),
        .data_end = text.size(), .source = "antigravity", .prefix = "p", .full_texts = &full, .now_seconds = 4e9});
    EXPECT_EQ(with_full.items[1].text, "On it, in full");
}

TEST(AntigravityAsks, PermissionAndQuestionCalls)
{
    // The questions arrive as a string that itself holds JSON and needs a second parse. Options
    // may be plain strings or objects with a label, and both kinds are accepted.
    auto asking = line(step("PLANNER_RESPONSE",
        {{"tool_calls", json::array({{{"name", "ask_question"},
                            {"args", {{"questions", R"([{"question":"Pick","options":["x",{"label":"y"}]},{}])"}}}}})}}));
    auto page = whole(asking, "antigravity");
    ASSERT_TRUE(page.ask);
    // The empty second question has nothing to show but is still counted as one more.
    EXPECT_EQ(*page.ask, (PendingAsk {"question", "Pick", {"x", "y"}, 1767323045000, 1}));
    // A checkpoint leaves the ask open, whereas an error or user input closes it.
    EXPECT_EQ(whole(asking + line(step("CHECKPOINT")), "antigravity").ask, page.ask);
    EXPECT_FALSE(whole(asking + line(step("ERROR_MESSAGE")), "antigravity").ask);
    EXPECT_FALSE(whole(asking + line(step("USER_INPUT", {{"content", "ok"}})), "antigravity").ask);
    auto no_args = line(step("PLANNER_RESPONSE", {{"tool_calls", json::array({{{"name", "ask_question"}}})}}));
    // A question call without arguments gives no ask of its own and leaves the earlier one in
    // place.
    EXPECT_EQ(whole(asking + no_args, "antigravity").ask, page.ask);
    auto permission = line(step("PLANNER_RESPONSE", {{"tool_calls", json::array({{{"name", "ask_permission"}}})}}));
    // A permission call needs no arguments to count as an ask; its name is enough.
    EXPECT_EQ(whole(permission, "antigravity").ask->kind, "permission");
}
