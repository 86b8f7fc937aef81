/*
 * Checks how Claude session records and host state are turned into texts, activity times and wait
 * items, using tables of small JSON documents. The record tests take a complete user or assistant
 * record, merge a patch into it and compare several readers on the result, so a row shows where
 * two readers disagree. The judgement tests feed whole session objects and process files to the
 * status functions, and the last test merges lists of wait items. Rows are independent: the
 * builders parse fresh JSON for each call, and a trace label names the row that failed.
 */
#include "engine/foundations/session_record.h"
#include "engine/readers/claude/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace vorna::scanner;
using nlohmann::json;

namespace {

// Has to equal the sessionId inside both record builders. expect_record passes it to
// classify_claude_record, and the "another session" row shows that a differing id turns the
// activity into 0, so changing one copy alone breaks the rows that expect a time.
constexpr std::string_view kSession = "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5";
// Seconds since the epoch with the milliseconds as a fraction. Both builders carry the same
// instant as text, so this value and the two timestamps have to change together.
constexpr double kStampSeconds = 1798261305.175; // 2026-12-26T05:01:45.175Z

// Records as Claude Code 2.1.358 writes them, with the members a case changes
// merged in (a null member removes the key).
json user_record(std::string_view patch)
{
    // The unpatched record is already an accepted prompt: no origin, no isMeta, not a sidechain, a
    // zoned timestamp and visible text. A case therefore has to patch in just the one thing it
    // tests.
    auto record = json::parse(R"({"parentUuid":"1d420ee0-5a8e-4c1e-9a51-0b7f3c2e6d11","isSidechain":false,
        "promptId":"9a9a3cde-2f6b-4d3c-8e7a-5b1c0d9e8f70","type":"user",
        "message":{"role":"user","content":"SCENARIO:bash Create the proof file."},
        "uuid":"6c22ad98-3b5e-4f1a-9c7d-2e8f0a1b3c4d","timestamp":"2026-12-26T05:01:45.175Z",
        "permissionMode":"default","turnPosition":{"promptIndex":1,"turnIndex":1},"userType":"external",
        "entrypoint":"cli","cwd":"/home/u/code/demo-app","sessionId":"6ff29ce2-bd72-4c68-9f63-119ebd38b1f5",
        "version":"2.1.358","gitBranch":"main"})");
    // A merge patch goes into objects member by member but replaces arrays and scalars whole.
    // Patching message.content thus keeps message.role, while a patch such as {"message":"hello"}
    // drops the entire message object.
    record.merge_patch(json::parse(patch));
    return record;
}

json assistant_record(std::string_view patch)
{
    // The unpatched reply holds one visible text item, which is enough to count as activity. Its
    // session id and timestamp equal those of the user record, so both kinds of row can share the
    // same expected time.
    auto record = json::parse(R"({"parentUuid":"6c22ad98-3b5e-4f1a-9c7d-2e8f0a1b3c4d","isSidechain":false,
        "message":{"id":"msg_a11d7e2f","type":"message","role":"assistant","model":"claude-opus-5-6",
          "content":[{"type":"text","text":"LAB-OK: the proof file exists."}],"stop_reason":"end_turn"},
        "requestId":"req_011CX9","type":"assistant","uuid":"bd0d582c-7e1f-4a2b-8c3d-9e0f1a2b3c4d",
        "timestamp":"2026-12-26T05:01:45.175Z","userType":"external","entrypoint":"cli",
        "cwd":"/home/u/code/demo-app","sessionId":"6ff29ce2-bd72-4c68-9f63-119ebd38b1f5","version":"2.1.358"})");
    record.merge_patch(json::parse(patch));
    return record;
}

json assistant_calls(std::string_view items)
{
    // The argument is the complete JSON array including its brackets, since it is pasted in as the
    // value of content. The base text item is replaced, not appended to, so a case sees nothing
    // but the items it names.
    return assistant_record(R"({"message":{"stop_reason":"tool_use","content":)" + std::string(items) + "}}");
}

// Members without the surrounding braces, so that typed() can put more members behind them in the
// same object.
constexpr std::string_view kTyped = R"("origin":{"kind":"human"},"promptSource":"typed")";

std::string typed(std::string_view members)
{
    // The comma is written only when something follows, because JSON allows no trailing comma.
    // typed("") gives an object with just origin and promptSource, and typed with a "message"
    // member gives those two, a comma and the message.
    return "{" + std::string(kTyped) + (members.empty() ? "" : ",") + std::string(members) + "}";
}

std::string content(std::string_view value)
{
    // The value is raw JSON, not text to be quoted: content("42") sets a number, and a string case
    // has to bring its own quotation marks, as in content(R"("")") for an empty string.
    return R"({"message":{"content":)" + std::string(value) + "}}";
}

// One record with the answer expected from each of the five readers. The answers are kept apart
// because they don't follow from one another: a compact summary is a user prompt yet has activity
// 0, and a tool result has activity yet is no prompt.
struct RecordCase {
    std::string_view name;
    json record;
    // No value and an empty string are different results. An empty array or a lone image gives "",
    // while content that is a number or an object, or a user record with a tool_result item, gives
    // no value.
    std::optional<std::string> text;
    bool synthetic;
    bool user_prompt;
    // Needs the exact type "user" or "assistant", no sidechain mark and a timestamp that is
    // neither missing nor empty. The timestamp need not be readable: the row with a number there
    // still expects true, though its activity is 0.
    bool main_turn;
    // Epoch seconds when the record counts as activity, and 0 when it doesn't or when its time
    // can't be read.
    double activity;
};

void expect_record(RecordCase const& row)
{
    SCOPED_TRACE(row.name);
    // Compared as optionals, so a reader that returned "" where no value is expected would fail
    // here.
    EXPECT_EQ(claude_message_text(row.record), row.text);
    EXPECT_EQ(is_synthetic_prompt(row.record), row.synthetic);
    EXPECT_EQ(is_user_prompt_record(row.record), row.user_prompt);
    EXPECT_EQ(is_main_turn_record(row.record), row.main_turn);
    // Tolerates the last few bits of rounding from parsing the fraction .175. An expected 0 still
    // can't be confused with a real time.
    EXPECT_DOUBLE_EQ(classify_claude_record(row.record, kSession), row.activity);
}

} // namespace

// The rows on origin fix an order of precedence. A promptSource of "system" makes a record
// synthetic even with a human origin; a human origin makes command text a real prompt; another
// non-empty kind makes plain text synthetic. With an empty kind, or an origin that isn't an
// object, the start of the text decides: "Caveat: local" is synthetic, while the plain scenario
// text is not.
TEST(ClaudeRecords, UserRecords)
{
    auto const t = kStampSeconds;
    // Some rows look alike but differ in one reader. The interrupt marker is no prompt when it
    // starts the text, but with a blank before it is_user_prompt_record says true, while the
    // activity is 0 both times. An empty toolUseResult counts as absent, a non-empty one rules out
    // a prompt without taking away the activity. A session id that is missing or not a string
    // doesn't exclude the record. 06:01:45.175+01:00 is 05:01:45.175Z and gives t, while the same
    // time without a zone gives 0.
    std::vector<RecordCase> const rows = {
        {"typed prompt", user_record(typed("")), "SCENARIO:bash Create the proof file.", false, true, true, t},
        {"prompt without origin", user_record("{}"), "SCENARIO:bash Create the proof file.", false, true, true, t},
        {"empty string content", user_record(content(R"("")")), "", false, true, true, 0},
        {"image only", user_record(content(R"([{"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}}])")),
            "", false, true, true, t},
        {"document only", user_record(content(R"([{"type":"document","source":{"type":"text","data":"x"}}])")),
            "", false, true, true, t},
        {"empty content array", user_record(content("[]")), "", false, true, true, 0},
        {"tool result", user_record(R"({"toolUseResult":{"stdout":"","stderr":"","interrupted":false},
            "message":{"content":[{"tool_use_id":"toolu_02e7","type":"tool_result","content":"","is_error":false}]}})"),
            std::nullopt, false, false, true, t},
        {"tool result beside text, no toolUseResult",
            user_record(content(R"([{"type":"text","text":"hi"},{"type":"tool_result","tool_use_id":"toolu_1"}])")),
            std::nullopt, false, false, true, t},
        {"toolUseResult with a text", user_record(R"({"toolUseResult":"Error: denied"})"),
            "SCENARIO:bash Create the proof file.", false, false, true, t},
        {"toolUseResult empty string", user_record(R"({"toolUseResult":""})"),
            "SCENARIO:bash Create the proof file.", false, true, true, t},
        {"interrupt marker", user_record(content(R"([{"type":"text","text":"[Request interrupted by user]"}])")),
            "[Request interrupted by user]", false, false, true, 0},
        {"interrupt marker after a blank", user_record(content(R"(" [Request interrupted by user for tool use]")")),
            " [Request interrupted by user for tool use]", false, true, true, 0},
        {"blank text", user_record(content(R"(" \n\t\u3000")")), " \n\t\u3000", false, true, true, 0},
        {"command without origin", user_record(content(R"("<command-name>/clear</command-name>")")),
            "<command-name>/clear</command-name>", true, false, true, 0},
        {"command typed by a person",
            user_record(typed(R"("message":{"content":"<command-name>/clear</command-name>"})")),
            "<command-name>/clear</command-name>", false, true, true, t},
        {"origin of another kind", user_record(R"({"origin":{"kind":"task-notification"}})"),
            "SCENARIO:bash Create the proof file.", true, false, true, 0},
        {"origin kind empty, plain text", user_record(R"({"origin":{"kind":""}})"),
            "SCENARIO:bash Create the proof file.", false, true, true, t},
        {"origin kind empty, command text",
            user_record(R"({"origin":{"kind":""},"message":{"content":"<command-message>clear</command-message>"}})"),
            "<command-message>clear</command-message>", true, false, true, 0},
        {"origin not an object", user_record(R"({"origin":"human","message":{"content":"Caveat: local"}})"),
            "Caveat: local", true, false, true, 0},
        {"prompt source system beats human origin",
            user_record(R"({"origin":{"kind":"human"},"promptSource":"system"})"),
            "SCENARIO:bash Create the proof file.", true, false, true, 0},
        {"meta", user_record(R"({"isMeta":true})"), "SCENARIO:bash Create the proof file.", true, false, true, 0},
        {"meta false", user_record(R"({"isMeta":false})"), "SCENARIO:bash Create the proof file.", false, true, true, t},
        {"prefix after Unicode white space",
            user_record(content(R"("\u00a0\u2003\u3000\n<system-reminder>x</system-reminder>")")),
            "\u00a0\u2003\u3000\n<system-reminder>x</system-reminder>", true, false, true, 0},
        {"zero-width space is not white space", user_record(content(R"("\u200b<system-reminder>x")")),
            "\u200b<system-reminder>x", false, true, true, t},
        {"prefix split over text items",
            user_record(content(R"([{"type":"text","text":"Base"},{"type":"text","text":"directory for this skill: /s"}])")),
            "Base directory for this skill: /s", true, false, true, 0},
        {"prefix after an empty first item",
            user_record(content(R"([{"type":"text","text":""},{"type":"text","text":"<task-notification>"}])")),
            " <task-notification>", true, false, true, 0},
        {"prefix case differs", user_record(content(R"("caveat: lower case")")), "caveat: lower case", false, true,
            true, t},
        {"compact summary", user_record(R"({"isCompactSummary":true,"isVisibleInTranscriptOnly":true})"),
            "SCENARIO:bash Create the proof file.", false, true, true, 0},
        {"api error", user_record(R"({"isApiErrorMessage":1})"), "SCENARIO:bash Create the proof file.", false, true,
            true, 0},
        {"sidechain", user_record(R"({"isSidechain":true,"agentId":"a3f09c1d2e4b5a697"})"),
            "SCENARIO:bash Create the proof file.", false, false, false, 0},
        {"another session", user_record(R"({"sessionId":"01a2b0bc-7126-4e5f-8a9b-0c1d2e3f4a5b"})"),
            "SCENARIO:bash Create the proof file.", false, true, true, 0},
        {"no session id", user_record(R"({"sessionId":null})"), "SCENARIO:bash Create the proof file.", false, true,
            true, t},
        {"session id not a string", user_record(R"({"sessionId":7})"), "SCENARIO:bash Create the proof file.", false,
            true, true, t},
        {"timestamp without zone", user_record(R"({"timestamp":"2026-12-26T05:01:45.175"})"),
            "SCENARIO:bash Create the proof file.", false, true, true, 0},
        {"timestamp with offset", user_record(R"({"timestamp":"2026-12-26T06:01:45.175+01:00"})"),
            "SCENARIO:bash Create the proof file.", false, true, true, t},
        {"timestamp a number", user_record(R"({"timestamp":1798261305175})"), "SCENARIO:bash Create the proof file.",
            false, true, true, 0},
        {"timestamp empty", user_record(R"({"timestamp":""})"), "SCENARIO:bash Create the proof file.", false, true,
            false, 0},
        {"no timestamp", user_record(R"({"timestamp":null})"), "SCENARIO:bash Create the proof file.", false, true,
            false, 0},
        {"content a number", user_record(content("42")), std::nullopt, false, false, true, 0},
        {"content an object", user_record(content(R"({"type":"text","text":"x"})")), std::nullopt, false, false,
            true, 0},
        {"message a string", user_record(R"({"message":"hello"})"), std::nullopt, false, false, true, 0},
    };
    for (auto const& row : rows)
        expect_record(row);
}

// Runs each prefix twice on the same text, first without an origin and then with a human one, to
// show that the origin and not the wording settles the matter once a person is named.
TEST(ClaudeRecords, EverySyntheticPrefix)
{
    for (std::string_view prefix : {"<command-name>", "<command-message>", "<local-command-stdout>",
             "<task-notification>", "<system-reminder>", "<scheduled-task id=\"t1\">", "Caveat:",
             "Base directory for this skill"}) {
        SCOPED_TRACE(prefix);
        auto record = user_record("{}");
        // Assigned directly instead of through a patch, because one prefix contains quotation
        // marks that would have to be escaped inside JSON text. The library does the escaping
        // here.
        record["message"]["content"] = std::string(prefix) + " rest";
        EXPECT_TRUE(is_synthetic_prompt(record));
        EXPECT_FALSE(is_user_prompt_record(record));
        EXPECT_EQ(classify_claude_record(record, kSession), 0.0);

        // The nested braces build the object {"kind":"human"}, since a list whose elements are all
        // pairs starting with a string becomes an object. This step has to follow the checks
        // above, which need the record without an origin.
        record["origin"] = {{"kind", "human"}};
        EXPECT_FALSE(is_synthetic_prompt(record));
        EXPECT_TRUE(is_user_prompt_record(record));
    }
}

TEST(ClaudeRecords, MessageTextJoinsTextItemsOnly)
{
    // Four of the seven items have the type "text". The loose string, the image and the item
    // without a type are passed over, while the two whose text is a number or missing still take
    // part as empty strings.
    auto record = user_record(content(R"(["loose", {"type":"text","text":"a"}, {"type":"image"},
        {"type":"text","text":5}, {"type":"text"}, {"text":"untyped"}, {"type":"text","text":"b"}])"));
    // Joining "a", "", "" and "b" with one space between neighbours gives three spaces. Dropping
    // the empty parts would give "a b", and the "prefix after an empty first item" row relies on
    // the same rule for its leading space.
    EXPECT_EQ(claude_message_text(record), "a   b");
}

// A reply counts as activity through visible text in an item, through thinking, or through tool
// items, even when the thinking text is empty. Unlike for user records, string content doesn't
// count: "LAB-OK" is returned as the text but the activity is 0. A promptSource of "system" makes
// even an assistant record synthetic and takes its activity away.
TEST(ClaudeRecords, AssistantRecords)
{
    auto const t = kStampSeconds;
    // Wraps a single item in the array brackets that assistant_calls expects. The base text is
    // gone in these rows, so the one item alone decides the outcome.
    auto item = [](std::string_view text) { return assistant_calls("[" + std::string(text) + "]"); };
    std::vector<RecordCase> const rows = {
        {"text reply", assistant_record("{}"), "LAB-OK: the proof file exists.", false, false, true, t},
        {"blank text", item(R"({"type":"text","text":" \n"})"), " \n", false, false, true, 0},
        {"no-break space text", item(R"({"type":"text","text":"\u00a0\u2028"})"), "\u00a0\u2028", false, false,
            true, 0},
        {"text not a string", item(R"({"type":"text","text":["x"]})"), "", false, false, true, 0},
        {"thinking", item(R"({"type":"thinking","thinking":"","signature":"EqQB"})"), "", false, false, true, t},
        {"redacted thinking", item(R"({"type":"redacted_thinking","data":"x"})"), "", false, false, true, t},
        {"tool use", item(R"({"type":"tool_use","id":"toolu_02e7","name":"Bash","input":{"command":"ls"}})"), "",
            false, false, true, t},
        {"server tool use", item(R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search"})"), "", false,
            false, true, t},
        {"web search result", item(R"({"type":"web_search_tool_result","tool_use_id":"srvtoolu_1"})"), "", false,
            false, true, t},
        {"image only", item(R"({"type":"image"})"), "", false, false, true, 0},
        {"type case differs", item(R"({"type":"Thinking"})"), "", false, false, true, 0},
        {"content a string", assistant_record(content(R"("LAB-OK")")), "LAB-OK", false, false, true, 0},
        {"api error", assistant_record(R"({"isApiErrorMessage":true})"), "LAB-OK: the proof file exists.", false,
            false, true, 0},
        {"sidechain", assistant_record(R"({"isSidechain":true})"), "LAB-OK: the proof file exists.", false, false,
            false, 0},
        {"prompt source system", assistant_record(R"({"promptSource":"system"})"), "LAB-OK: the proof file exists.",
            true, false, true, 0},
    };
    for (auto const& row : rows)
        expect_record(row);
}

// Records of other types and values that aren't objects must be answered calmly, without an
// exception. The text reader doesn't look at the type: the attachment record gives "" because its
// content is an array, and the record typed "User" still gives its prompt text, although neither
// is a main turn.
TEST(ClaudeRecords, OtherRecordsAndValues)
{
    std::vector<RecordCase> const rows = {
        {"ai title", json::parse(R"({"type":"ai-title","aiTitle":"Lab scenario bash","sessionId":"6ff29ce2"})"),
            std::nullopt, false, false, false, 0},
        {"attachment", json::parse(R"({"type":"attachment","timestamp":"2026-12-26T05:01:45.175Z",
            "attachment":{"type":"image"},"message":{"content":[{"type":"image"}]}})"),
            "", false, false, false, 0},
        {"type case differs", user_record(R"({"type":"User"})"), "SCENARIO:bash Create the proof file.", false, false,
            false, 0},
        {"array", json::parse(R"([{"type":"user"}])"), std::nullopt, false, false, false, 0},
        {"string", json("user"), std::nullopt, false, false, false, 0},
        {"null", json(), std::nullopt, false, false, false, 0},
    };
    for (auto const& row : rows)
        expect_record(row);
}

// The items come back as a pointer into the record that was passed in, so they must not be used
// after that record is gone or its content is replaced.
TEST(ClaudeRecords, ContentItemsAndAttachments)
{
    auto record = user_record(content(R"([{"type":"text","text":"see"},{"type":"document"}])"));
    auto const* items = message_content_items(record);
    ASSERT_NE(items, nullptr);
    // Compares addresses, not contents, so a copy with equal items would fail. Both keys exist
    // already, which keeps the subscripts from inserting anything into the record.
    EXPECT_EQ(items, &record["message"]["content"]);
    EXPECT_TRUE(has_attachment_item(items));

    // String content has no items, so the result is null. The next two checks go with this: null
    // also stands for a record that isn't an object, and has_attachment_item takes null as having
    // no attachment, which lets callers pass the result straight on.
    EXPECT_EQ(message_content_items(user_record("{}")), nullptr);
    EXPECT_EQ(message_content_items(json::array()), nullptr);
    EXPECT_FALSE(has_attachment_item(nullptr));
    // Three near misses: a bare string instead of an object, a type in the wrong case, and the
    // right word under another key.
    auto const not_attachments = json::parse(R"(["image", {"type":"Image"}, {"kind":"document"}])");
    EXPECT_FALSE(has_attachment_item(&not_attachments));
}

// Text is invisible when nothing but Unicode white space is in it or when the interrupt marker
// comes first after such white space. The marker has to be complete and at the front: "[Request"
// alone and "x [Request interrupted" stay visible. U+200B isn't white space, and the lone byte C2,
// an unfinished UTF-8 sequence, counts as visible instead of being skipped.
TEST(ClaudeRecords, VisibleUserText)
{
    struct Row {
        std::string_view text;
        bool visible;
    };
    for (auto const& row : std::vector<Row> {{"fix it", true}, {"", false}, {" \t\r\n\v\f", false},
             {"\u0085\u00a0\u1680\u2000\u200a\u2029\u202f\u205f\u3000", false}, {"\u200b", true},
             {"[Request interrupted by user]", false}, {"\u3000[Request interrupted by user]", false},
             {"[Request", true}, {"x [Request interrupted", true}, {"\xC2", true}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(is_visible_user_text(row.text), row.visible);
    }
}

// Separates no call at all from a call that asks for nothing. Values are judged by whether they
// are empty or zero, not by type: "" and 0 don't ask, and 1 is enough for blocked. A non-empty ask
// wins over blocked, and blocked takes its value from recap, or the word "blocked" when recap is
// empty.
TEST(ClaudeRecords, WrapUpCall)
{
    using Kind = WrapUpCall::Kind;
    // Produces one item as text, with the input pasted in as raw JSON, so that rows can join
    // several calls with commas. The brackets are left to the row.
    auto wrap_up = [](std::string_view input) {
        return R"({"type":"tool_use","id":"toolu_07ab","name":"mcp__ccd_turn__wrap_up","input":)" + std::string(input)
            + "}";
    };
    struct Row {
        std::string_view name;
        json record;
        Kind kind;
        std::string wait_kind;
        // A nullptr in a row becomes JSON null, the value expected whenever there is no wait.
        json value;
    };
    // When there are several calls the last one counts, even if it asks for nothing:
    // {"ask":"first"} followed by {} gives CallWithoutWait, and the text item behind them changes
    // nothing. The tool name matters only on a tool_use item of an assistant record.
    std::vector<Row> const rows = {
        {"ask", assistant_calls("[" + wrap_up(R"({"ask":"Merge now?"})") + "]"), Kind::Wait, "ask", "Merge now?"},
        {"ask object", assistant_calls("[" + wrap_up(R"({"ask":{"q":"Ship?"},"blocked":true})") + "]"), Kind::Wait,
            "ask", json::parse(R"({"q":"Ship?"})")},
        {"blocked without recap", assistant_calls("[" + wrap_up(R"({"ask":"","blocked":true,"recap":""})") + "]"),
            Kind::Wait, "blocked", "blocked"},
        {"blocked with recap", assistant_calls("[" + wrap_up(R"({"blocked":1,"recap":"tests fail on main"})") + "]"),
            Kind::Wait, "blocked", "tests fail on main"},
        {"empty input", assistant_calls("[" + wrap_up("{}") + "]"), Kind::CallWithoutWait, "", nullptr},
        {"input not an object", assistant_calls("[" + wrap_up(R"("ask")") + "]"), Kind::CallWithoutWait, "", nullptr},
        {"nothing asked", assistant_calls("[" + wrap_up(R"({"ask":0,"blocked":false,"recap":"done"})") + "]"),
            Kind::CallWithoutWait, "", nullptr},
        {"the last call decides",
            assistant_calls("[" + wrap_up(R"({"ask":"first"})") + "," + wrap_up("{}") + R"(,{"type":"text","text":"x"}])"),
            Kind::CallWithoutWait, "", nullptr},
        {"the last call asks",
            assistant_calls("[" + wrap_up("{}") + "," + wrap_up(R"({"ask":"second"})") + "]"), Kind::Wait, "ask",
            "second"},
        {"another tool", assistant_calls(R"([{"type":"tool_use","id":"t","name":"Bash","input":{"ask":"x"}}])"),
            Kind::NoCall, "", nullptr},
        {"name in a text item",
            assistant_calls(R"([{"type":"text","name":"mcp__ccd_turn__wrap_up","input":{"ask":"x"}}])"), Kind::NoCall,
            "", nullptr},
        {"empty content", assistant_calls("[]"), Kind::NoCall, "", nullptr},
        {"user record", user_record(content("[" + wrap_up(R"({"ask":"x"})") + "]")), Kind::NoCall, "", nullptr},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto const call = read_wrap_up_call(row.record);
        EXPECT_EQ(call.kind, row.kind);
        EXPECT_EQ(call.wait_kind, row.wait_kind);
        EXPECT_EQ(call.value, row.value);
    }
}

// Each kind is reported once however often its tool is called, and the order is fixed: a plan call
// followed by a question call still gives question, then plan. Names are matched with their case.
TEST(ClaudeRecords, AskToolUses)
{
    auto ask = [](std::string_view name) {
        return R"({"type":"tool_use","id":"toolu_1","name":")" + std::string(name) + R"(","input":{}})";
    };
    struct Row {
        std::string_view name;
        json record;
        std::vector<std::string_view> kinds;
    };
    std::vector<Row> const rows = {
        {"question", assistant_calls("[" + ask("AskUserQuestion") + "]"), {"question"}},
        {"plan", assistant_calls("[" + ask("ExitPlanMode") + "]"), {"plan"}},
        {"both, in table order", assistant_calls("[" + ask("ExitPlanMode") + "," + ask("AskUserQuestion") + "]"),
            {"question", "plan"}},
        {"twice", assistant_calls("[" + ask("AskUserQuestion") + "," + ask("AskUserQuestion") + "]"), {"question"}},
        {"name case differs", assistant_calls("[" + ask("askuserquestion") + "]"), {}},
        {"not a tool use", assistant_calls(R"([{"type":"text","name":"AskUserQuestion"}])"), {}},
        {"user record", user_record(content("[" + ask("AskUserQuestion") + "]")), {}},
        {"content a string", assistant_record(content(R"("AskUserQuestion")")), {}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Holds views, not copies, and is read after the loop has ended. The text behind use.kind
        // must therefore outlive the range being looped over.
        std::vector<std::string_view> kinds;
        for (auto const& use : collect_ask_tool_uses(row.record))
            kinds.push_back(use.kind);
        EXPECT_EQ(kinds, row.kinds);
    }
    // Refers by position to the row with both tools, so a row inserted ahead of it would shift the
    // index and break these checks.
    auto const uses = collect_ask_tool_uses(rows[2].record);
    // Stops the test on a wrong size, since the two subscripts below would otherwise read past the
    // end.
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(uses[0].wait_text, "asked a question");
    EXPECT_EQ(uses[1].wait_text, "plan awaiting approval");
}

// ---------------------------------------------------------------------------
// The host's judgement

namespace {

// The two lists are compared separately, because a wait reported in the wrong one is an error even
// if its kind and detail are right.
struct JudgementCase {
    std::string_view name;
    std::string_view session;
    std::vector<JudgedWait> early;
    std::vector<JudgedWait> late;
    bool summary_current;
};

// Comparing dumped text is stricter than comparing JSON values, where 1 equals 1.0, and it makes
// failures readable. The first desktop row becomes error="rate limited";needs you="interrupted,
// awaiting you"; with the order of the list kept.
std::string kinds_and_details(std::vector<JudgedWait> const& pairs)
{
    std::string text;
    for (auto const& [kind, detail] : pairs)
        text += kind + "=" + detail.dump() + ";";
    return text;
}

} // namespace

// Errors and interruptions go to the early list. The late list has a fixed order: the summary
// first, then the wrap-up, then the cut-short turn, as the "every late step" row shows. The
// summary adds at most one wait, and needs_action comes before the category, so a blocked summary
// with "approve" gives "needs action" and no "blocked". A missing or empty detail is replaced by a
// fixed phrase, while an object or array is kept as JSON.
TEST(ClaudeJudgement, DesktopSessions)
{
    // Matching ids are treated differently for the two results. A completed summary is current
    // even when both ids are absent, but a blocked one without ids gives no wait, nor does one
    // where both ids are false. The integer 1 and the float 1.0 don't match, although the JSON
    // library's own comparison calls them equal. A needsUser text is its own detail; with true or
    // 1 the description is used, or "needs you" without one.
    std::vector<JudgementCase> const rows = {
        {"error and interrupted", R"({"error":"rate limited","interruptedAwaitingPerson":true})",
            {{"error", "rate limited"}, {"needs you", "interrupted, awaiting you"}}, {}, false},
        {"error zero", R"({"error":0})", {}, {}, false},
        {"error empty string", R"({"error":""})", {}, {}, false},
        {"error empty array", R"({"error":[]})", {}, {}, false},
        {"error object", R"({"error":{"type":"overloaded","status":529}})",
            {{"error", json::parse(R"({"type":"overloaded","status":529})")}}, {}, false},
        {"completed, no ids", R"({"postTurnSummary":{"status_category":"completed"}})", {}, {}, true},
        {"completed, same id",
            R"({"postTurnSummary":{"status_category":"completed","needs_action":""},"postTurnSummaryFor":"m1","lastAssistantUuid":"m1"})",
            {}, {}, true},
        {"completed, older summary",
            R"({"postTurnSummary":{"status_category":"completed"},"postTurnSummaryFor":"m1","lastAssistantUuid":"m2"})",
            {}, {}, false},
        {"completed, integer against float",
            R"({"postTurnSummary":{"status_category":"completed"},"postTurnSummaryFor":1,"lastAssistantUuid":1.0})",
            {}, {}, false},
        {"completed, needs action",
            R"({"postTurnSummary":{"status_category":"completed","needs_action":"rotate the key"},"postTurnSummaryFor":"m1","lastAssistantUuid":"m1"})",
            {}, {{"needs action", "rotate the key"}}, false},
        {"needs action beats blocked",
            R"({"postTurnSummary":{"status_category":"blocked","needs_action":"approve","status_detail":"x"},"postTurnSummaryFor":"m1","lastAssistantUuid":"m1"})",
            {}, {{"needs action", "approve"}}, false},
        {"blocked, empty detail",
            R"({"postTurnSummary":{"status_category":"blocked","status_detail":""},"postTurnSummaryFor":"m1","lastAssistantUuid":"m1"})",
            {}, {{"blocked", "blocked"}}, false},
        {"blocked, detail",
            R"({"postTurnSummary":{"status_category":"blocked","status_detail":["no network"]},"postTurnSummaryFor":"m1","lastAssistantUuid":"m1"})",
            {}, {{"blocked", json::parse(R"(["no network"])")}}, false},
        {"review ready",
            R"({"postTurnSummary":{"status_category":"review_ready"},"postTurnSummaryFor":"m1","lastAssistantUuid":"m1"})",
            {}, {{"review", "ready for review"}}, false},
        {"summary of an older message",
            R"({"postTurnSummary":{"status_category":"blocked"},"postTurnSummaryFor":"m1","lastAssistantUuid":"m2"})",
            {}, {}, false},
        {"summary without its message", R"({"postTurnSummary":{"status_category":"blocked"}})", {}, {}, false},
        {"summary for false", R"({"postTurnSummary":{"status_category":"blocked"},"postTurnSummaryFor":false,
            "lastAssistantUuid":false})", {}, {}, false},
        {"summary not an object",
            R"({"postTurnSummary":"blocked","postTurnSummaryFor":"m1","lastAssistantUuid":"m1"})", {}, {}, false},
        {"unknown category",
            R"({"postTurnSummary":{"status_category":"Blocked"},"postTurnSummaryFor":"m1","lastAssistantUuid":"m1"})",
            {}, {}, false},
        {"needs user text", R"({"turnWrapUp":{"needsUser":"pick a name","description":"other"}})", {},
            {{"needs you", "pick a name"}}, false},
        {"needs user true with description", R"({"turnWrapUp":{"needsUser":true,"description":"confirm the deploy"}})",
            {}, {{"needs you", "confirm the deploy"}}, false},
        {"needs user one", R"({"turnWrapUp":{"needsUser":1}})", {}, {{"needs you", "needs you"}}, false},
        {"needs user empty text", R"({"turnWrapUp":{"needsUser":"","description":"x"}})", {}, {}, false},
        {"needs user false", R"({"turnWrapUp":{"needsUser":false,"description":"x"}})", {}, {}, false},
        {"wrap-up not an object", R"({"turnWrapUp":"needsUser"})", {}, {}, false},
        {"cut short", R"({"lastTurnCutShort":true})", {}, {{"cut short", "last turn cut short"}}, false},
        {"every late step",
            R"({"sessionId":"local_abc","cliSessionId":"6ff29ce2","lastTurnCutShort":1,"turnWrapUp":{"needsUser":true},
                "postTurnSummary":{"status_category":"review_ready","status_detail":"PR #12 is open"},
                "postTurnSummaryFor":"m1","lastAssistantUuid":"m1","error":"boom"})",
            {{"error", "boom"}},
            {{"review", "PR #12 is open"}, {"needs you", "needs you"}, {"cut short", "last turn cut short"}}, false},
        {"not an object", R"(["error"])", {}, {}, false},
        {"null", "null", {}, {}, false},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto const judgement = judge_claude_status(json::parse(row.session));
        EXPECT_EQ(kinds_and_details(judgement.early), kinds_and_details(row.early));
        EXPECT_EQ(kinds_and_details(judgement.late), kinds_and_details(row.late));
        EXPECT_EQ(judgement.summary_current, row.summary_current);
    }
}

// Details have to pass through as JSON: the error object must come out as an object, not as its
// dumped text, and order and count stay the same.
TEST(ClaudeJudgement, JudgementItemsKeepDetails)
{
    auto const detail = json::parse(R"({"type":"overloaded"})");
    auto const items = judgement_items({{"error", detail}, {"cut short", "last turn cut short"}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, "error");
    EXPECT_EQ(items[0].detail, detail);
    EXPECT_EQ(items[1].kind, "cut short");
    EXPECT_EQ(items[1].detail, "last turn cut short");
    EXPECT_TRUE(judgement_items({}).empty());
}

TEST(ClaudeJudgement, LiveWait)
{
    // The base has neither status nor waitingFor, so each row adds exactly the members that decide
    // the result.
    auto pid_file = [](std::string_view members) {
        auto file = json::parse(R"({"pid":12993,"sessionId":"6ff29ce2-bd72-4c68-9f63-119ebd38b1f5",
            "cwd":"/home/u/code/demo-app","startedAt":1798261302822,"procStart":"247453","version":"2.1.358",
            "kind":"interactive","entrypoint":"cli","name":"Lab scenario bash","updatedAt":1798261305305})");
        file.merge_patch(json::parse(members));
        return file;
    };
    struct Row {
        std::string_view members;
        std::optional<std::pair<std::string_view, std::string_view>> wait;
    };
    // Both members have to match exactly. A capital letter or a trailing space gives no wait, and
    // so does a waitingFor text that isn't known, instead of being passed on as it is. Worker and
    // sandbox requests share one wording, which differs from that of the permission prompt.
    std::vector<Row> const rows = {
        {R"({"status":"waiting","waitingFor":"input needed"})", {{"needs you", "input needed"}}},
        {R"({"status":"waiting","waitingFor":"worker request"})", {{"permission", "a permission request is open"}}},
        {R"({"status":"waiting","waitingFor":"sandbox request"})", {{"permission", "a permission request is open"}}},
        {R"({"status":"waiting","waitingFor":"permission prompt"})", {{"permission", "a permission prompt is open"}}},
        {R"({"status":"waiting","waitingFor":"Permission prompt"})", std::nullopt},
        {R"({"status":"waiting","waitingFor":"permission prompt "})", std::nullopt},
        {R"({"status":"waiting","waitingFor":"something new"})", std::nullopt},
        {R"({"status":"waiting","waitingFor":1})", std::nullopt},
        {R"({"status":"waiting"})", std::nullopt},
        {R"({"status":"busy","waitingFor":"input needed"})", std::nullopt},
        {R"({"status":"Waiting","waitingFor":"input needed"})", std::nullopt},
        {R"({"status":"idle"})", std::nullopt},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.members);
        auto const wait = live_wait(pid_file(row.members));
        // Has to be an ASSERT: past this point a present wait implies a present expectation, which
        // the block below relies on when it dereferences row.wait.
        ASSERT_EQ(wait.has_value(), row.wait.has_value());
        if (wait) {
            EXPECT_EQ(wait->kind, row.wait->first);
            EXPECT_EQ(wait->text, row.wait->second);
        }
    }
    EXPECT_FALSE(live_wait(json::parse(R"(["waiting","input needed"])")));
}

// The empty id counts as Gemini, but "#" and "###" don't, so emptiness is a matter of the id as
// given and not of what is left behind the marks. Leading marks are ignored, as in
// "##gemini-3f2a9c01b7de"; the name must then follow at once, complete and in lower case, which
// rules out "# gemini", "#gemin" and "x#gemini".
TEST(ClaudeJudgement, NamesGemini)
{
    struct Row {
        std::string_view id;
        bool gemini;
    };
    for (auto const& row : std::vector<Row> {{"", true}, {"gemini", true}, {"##gemini-3f2a9c01b7de", true},
             {"#gemini-0123456789ab", true}, {"#gemin", false}, {"gemin", false}, {"#codex-0123456789ab", false},
             {"#", false}, {"###", false}, {"#Gemini-0123", false}, {"# gemini", false}, {"x#gemini", false}}) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(names_gemini(row.id), row.gemini);
    }
}

// ---------------------------------------------------------------------------
// Merging the wait items of one session

namespace {

// Each detail string turns into a JSON string, which is why the expected texts in the merge table
// have quotation marks around the details but not around the kinds.
std::vector<WaitItem> items_of(std::vector<std::pair<std::string, std::string>> const& pairs)
{
    std::vector<WaitItem> items;
    for (auto const& [kind, detail] : pairs)
        items.push_back({kind, detail});
    return items;
}

// Overload for wait items in the same format as the one for judged waits; the element type of the
// vector selects between them.
std::string kinds_and_details(std::vector<WaitItem> const& items)
{
    std::string text;
    for (auto const& item : items)
        text += item.kind + "=" + item.detail.dump() + ";";
    return text;
}

} // namespace

// The base is kept whole, repeats included, and an extra item is added only if its kind hasn't
// occurred yet, so "p2" is dropped after "p1". Kinds are compared before asks are renamed to
// offers. With an offer "o" in the base and an ask "a" in the extra list, both remain; renaming
// first would make the ask look like a repeat and lose it. The comparison heeds case, so "Ask" is
// a kind of its own and isn't renamed.
TEST(MergeWaitItems, KeepsTheFirstItemOfEachKind)
{
    struct Row {
        std::string_view name;
        std::vector<WaitItem> base;
        std::vector<WaitItem> extra;
        bool asks_are_offers;
        std::string merged;
    };
    std::vector<Row> const rows = {
        {"repeated kinds", items_of({{"ask", "Merge now?"}}),
            items_of({{"ask", "other"}, {"plan", "p1"}, {"plan", "p2"}}), false,
            R"(ask="Merge now?";plan="p1";)"},
        {"asks become offers", items_of({{"ask", "Merge now?"}}),
            items_of({{"ask", "other"}, {"plan", "p1"}, {"plan", "p2"}}), true,
            R"(offer="Merge now?";plan="p1";)"},
        {"empty base", {}, items_of({{"ask", "a"}, {"question", "q"}, {"Ask", "b"}}), true,
            R"(offer="a";question="q";Ask="b";)"},
        {"base repeats stay", items_of({{"ask", "a"}, {"ask", "b"}}), items_of({{"ask", "c"}}), true,
            R"(offer="a";offer="b";)"},
        {"offer already there", items_of({{"offer", "o"}}), items_of({{"ask", "a"}}), true,
            R"(offer="o";offer="a";)"},
        {"empty extra", items_of({{"stopped", "s"}}), {}, false, R"(stopped="s";)"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Copies from before the call, against which the last two checks show that the merge,
        // renaming included, left both input lists as they were.
        auto const base = row.base;
        auto const extra = row.extra;
        EXPECT_EQ(kinds_and_details(claude::merge_wait_items(row.base, row.extra, row.asks_are_offers)), row.merged);
        EXPECT_EQ(kinds_and_details(row.base), kinds_and_details(base));
        EXPECT_EQ(kinds_and_details(row.extra), kinds_and_details(extra));
    }
}
