/*
 * Checks the JSON reader that builds just the members named by a shape against a plain whole read
 * of the same text. One table of odd lines feeds three comparisons: the picked value against the
 * pruned whole value, the newest time of a line or chunk against times taken from whole records,
 * and the findings of a transcript tail against those from whole records. The whole read serves as
 * the reference throughout, so the table carries no expected results. Helpers supply a strict
 * equality and a realistic run of session records.
 */
#include "engine/catalog/repair_dates.h"
#include "engine/foundations/json_pick.h"
#include "engine/foundations/jsonl.h"
#include "engine/readers/antigravity.h"
#include "engine/readers/claude/records.h"
#include "engine/readers/claude/transcript.h"
#include "engine/readers/codex/rollout.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace vorna::scanner;
using nlohmann::json;
using namespace std::literals;

namespace {

// Lies in March 2030, later than the 2030-01-01 stamps that the table hides in nested objects and
// strings. A reader that wrongly picked one of those would therefore get a time within the allowed
// range and newer than the right one, and the comparison would fail.
constexpr double kScanTime = 1'900'000'000.0;
constexpr std::string_view kSessionId = "3f2a9c1e-0000-4000-8000-00000000abcd";

// Equal values of equal kinds all the way down: nlohmann's == takes 1, 1u
// and 1.0 for one value.
bool same_value(json const& a, json const& b)
{
    // Signed, unsigned and floating numbers are separate types here, so a picked read that turned
    // 1 into 1.0 fails at this point.
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            // With equal sizes and unique keys, finding each key of `a` in `b` proves that the key
            // sets are the same; no second pass from `b` is needed.
            auto other = b.find(it.key());
            if (other == b.end() || !same_value(*it, *other))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_value(a[i], b[i]))
                return false;
        }
        return true;
    }
    // NaN is unequal to itself, so two of them are matched explicitly. Zero and minus zero still
    // compare equal.
    if (a.is_number_float())
        return a.get<double>() == b.get<double>() || (std::isnan(a.get<double>()) && std::isnan(b.get<double>()));
    return a == b;
}

std::string nested(std::size_t depth)
{
    // `nested(2)` gives `[[]]`: the count is the number of arrays open at the innermost point.
    return std::string(depth, '[') + std::string(depth, ']');
}

// Equals 1,800,007,200 seconds, well before `kScanTime`, so records that carry it can be dated.
constexpr char const* kStamp = "2027-01-15T10:00:00.000Z";

// Lines a transcript can hold, odd ones above all.
std::vector<std::string> odd_lines()
{
    auto const user = fmt::format(
        R"({{"type":"user","sessionId":"{}","timestamp":"{}","message":{{"role":"user","content":"fix the build"}}}})",
        kSessionId, kStamp);
    // The tool input has its own "timestamp" with a value that is no date. A reader that matched
    // key names without regard to depth would take it for the record's.
    auto const assistant = fmt::format(
        R"({{"parentUuid":"a","type":"assistant","timestamp":"{}","sessionId":"{}","message":{{"content":[{{"type":"text","text":"Done."}},{{"type":"tool_use","name":"Bash","input":{{"command":"ls","timestamp":"x"}}}}]}}}})",
        kStamp, kSessionId);
    // A new row needs no verdict on whether it is valid, since the tests ask the whole read. Rows
    // with a zero byte need the `s` suffix: made from a plain character pointer, the string would
    // end at that byte. Rows with invalid text in a member such as "skipped" matter as much as the
    // rest, because passing over a member must not hide an error in it.
    std::vector<std::string> lines = {
        user,
        assistant,
        // keys in other orders, the same key names nested deeper
        fmt::format(R"({{"message":{{"timestamp":"2030-01-01T00:00:00Z","type":"assistant","content":"hi"}},"timestamp":"{}","type":"user"}})", kStamp),
        fmt::format(R"({{"toolUseResult":{{"type":"user","sessionId":"other"}},"type":"user","timestamp":"{}","message":{{"content":[{{"type":"tool_result","content":[{{"type":"text","text":"out"}}]}}]}}}})", kStamp),
        // escapes: quotes, backslashes, unicode, a key written with escapes
        fmt::format(R"({{"ty\u0070e":"us\u0065r","timestamp":"{}","message":{{"content":"say \"hi\" \\ \/ \b\f\n\r\t back"}}}})", kStamp),
        R"({"type":"user","message":{"content":"caf\u00e9 \u00E9 \ud83d\ude00 \uD83D\uDE00"},"timestamp":"2027-01-15T10:00:00Z"})",
        R"({"type":"user","message":{"content":"lone \ud800 high"},"timestamp":"2027-01-15T10:00:00Z"})",
        R"({"type":"user","message":{"content":"lone \udc00 low, then \ud800\u0041 and \ud800\ud800\udc00"},"timestamp":"2027-01-15T10:00:00Z"})",
        R"({"type":"user","message":{"content":"\\ud800 is text"},"timestamp":"2027-01-15T10:00:00Z"})",
        R"({"type":"user","message":{"content":"bad \uZZZZ"},"timestamp":"2027-01-15T10:00:00Z"})",
        R"({"type":"user","message":{"content":"short \u00e"}})",
        R"({"type":"user","message":{"content":"bad \q escape"}})",
        // a key name inside a string value
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"\"timestamp\":\"2030-01-01T00:00:00Z\""}]},"note":"\"type\":\"user\""})",
        // truncated and invalid lines
        fmt::format(R"({{"type":"user","timestamp":"{}","message":{{"content":"cut)", kStamp),
        R"({"type":"user",})",
        R"({"type":"user","a":[1,]})",
        R"({'type':'user'})",
        R"({type:"user"})",
        R"({"type":"user"} x)",
        R"({"type":"user"}{"type":"user"})",
        R"({"a":NaN})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":-})",
        R"({"a":1e})",
        R"({"a":+1})",
        R"({"a":truex})",
        R"({"a":nul})",
        R"({"a":1 /* note */})",
        R"({"a" 1})",
        "",
        "   ",
        "\r",
        "{\"type\":\"user\",\"message\":{\"content\":\"tab\there\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"nul\0here\"}}"s,
        "{\"type\":\"user\"}\0"s,
        // CRLF and blanks around the value
        fmt::format("{}\r", user),
        fmt::format(" \t{}\r\n ", assistant),
        // byte-order marks
        fmt::format("\xEF\xBB\xBF{}", user),
        fmt::format("\xEF\xBB\xBF\xEF\xBB\xBF{}", user),
        // UTF-8, well-formed and not
        "{\"type\":\"user\",\"message\":{\"content\":\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xEF\xBF\xBF \xF4\x8F\xBF\xBF\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xC0\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xED\xA0\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xF4\x90\x80\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xE2\x82\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xE0\x80\xAF\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xF0\x8F\xBF\xBF\"}}",
        "{\"type\":\"user\",\"skipped\":\"\xFF\"}",
        "{\"type\":\"user\"}\xC3\xA9",
        // numbers of every kind, kept and skipped
        R"({"a":0,"b":-0,"c":18446744073709551615,"d":18446744073709551616,"e":-9223372036854775808,"f":-9223372036854775809,"g":1.5,"h":1E+2,"i":2e-3,"j":1e-400})",
        R"({"isMeta":18446744073709551616,"isSidechain":-0,"origin":{"kind":0.0},"promptSource":1e-400,"type":"user"})",
        R"({"type":"user","a":1e400})",
        R"({"type":"user","isMeta":-1e400})",
        "{\"type\":\"user\",\"a\":1" + std::string(400, '0') + "}",
        // repeated keys: the later one stands
        fmt::format(R"({{"type":"assistant","type":"user","timestamp":"2020-01-01T00:00:00Z","timestamp":"{}","message":{{"content":"one"}},"message":{{"content":"two"}}}})", kStamp),
        // values of other kinds where objects are looked for
        R"([{"type":"user"},{"message":{"content":[1,"x",null,[{"type":"text","text":"deep"}]]}}])",
        R"("just a string")",
        R"(42)",
        R"(true)",
        R"(null)",
        R"({})",
        R"([])",
        fmt::format(R"({{"type":"user","message":"text","timestamp":"{}"}})", kStamp),
        fmt::format(R"({{"type":"user","message":{{"content":{{"type":"text","text":"x"}}}},"timestamp":"{}"}})", kStamp),
        fmt::format(R"({{"type":"user","isMeta":{{}},"isSidechain":[],"origin":{{"kind":"human","extra":[1,2]}},"timestamp":"{}","message":{{"content":"hi"}}}})", kStamp),
        fmt::format(R"({{"type":"user","isMeta":{{"a":1}},"timestamp":"{}","message":{{"content":"hi"}}}})", kStamp),
        // Codex and Antigravity records
        fmt::format(R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"user","content":[{{"type":"input_text","text":"<environment_context>x"}},{{"type":"input_text","text":"go"}}],"id":"m"}}}})", kStamp),
        fmt::format(R"({{"payload":{{"message":"done","type":"agent_message","info":{{"type":"x"}}}},"type":"event_msg","timestamp":"{}"}})", kStamp),
        R"({"type":"USER_INPUT","content":"hi","created_at":"2027-01-15 10:00:00","metadata":{"source":"MODEL"}})",
        R"({"type":"PLANNER_RESPONSE","source":"MODEL","created_at":"2027-01-15T10:00:00Z","content":{"text":"x"}})",
    };
    // nesting at the depth limit and one past it, in a member that is
    // skipped and in one that is built
    for (auto depth : {kJsonDepthLimit - 1, kJsonDepthLimit}) {
        // The record itself is one level, so depth `kJsonDepthLimit - 1` lands on the limit and
        // `kJsonDepthLimit` one past it. With a limit of 10, that is 1 + 9 = 10 and 1 + 10 = 11.
        lines.push_back(R"({"type":"user","deep":)" + nested(depth) + "}");
        // Two objects surround the arrays here, the record and its message, so one array fewer
        // gives the same total as the line above.
        lines.push_back(R"({"type":"user","message":{"content":)" + nested(depth - 1) + "}}");
    }
    // every kind of byte that ends a plain run, at every place in a word
    for (std::string_view special : {"\\n"sv, "\\\""sv, "\t"sv, "\x7F"sv, "\xC3\xA9"sv, "\x80"sv, "\0"sv, "\x1F"sv}) {
        // Offsets 0 to 16 put the special byte at each place of two eight-byte words and at the
        // start of a third. A scan that reads several bytes at once could go wrong at one offset
        // alone.
        for (std::size_t before = 0; before < 17; ++before) {
            auto text = std::string("abcdefghijklmnopq").substr(0, before) + std::string(special) + "rstuvwxyz0123456";
            // The same text stands in two members, so both the path that builds a string and the
            // one that passes over it can meet the byte.
            lines.push_back(R"({"type":"user","message":{"content":")" + text + R"("},"skipped":")" + text + R"("})");
        }
    }
    // a very long line
    lines.push_back(fmt::format(R"({{"type":"assistant","timestamp":"{}","message":{{"content":[{{"type":"tool_use","input":{{"blob":"{}"}}}},{{"type":"text","text":"{}"}}]}}}})",
        kStamp, std::string(3'000'000, 'x'), std::string(200'000, 'y')));
    return lines;
}

// These names match the number rows and the "deep" rows of the table, so under this shape such
// values are built and compared. Others from the same rows, such as "b" and "e", are not named and
// have to be passed over, which exercises both paths on one line.
constexpr std::array kWholeMembers = {JsonKeep {"a"}, JsonKeep {"c"}, JsonKeep {"d"}, JsonKeep {"f"},
    JsonKeep {"j"}, JsonKeep {"deep"}, JsonKeep {"type"}};
constexpr JsonShape kSomeWholeShape {kWholeMembers};

// The name appears in failure traces; the comparison uses the pointer alone.
struct NamedShape {
    char const* name;
    JsonShape const* shape;
};

} // namespace

TEST(ParseJsonPicked, GivesTheWholeReadCutDownToTheShapeOnOddLines)
{
    // The first three shapes are the ones the engine's own readers supply, so a change to one of
    // them is tested here without editing this list.
    std::array const shapes = {
        NamedShape {"claude", &claude_record_time_shape()},
        NamedShape {"codex", &rollout_record_kind_shape()},
        NamedShape {"antigravity", &antigravity::step_time_shape()},
        NamedShape {"some whole members", &kSomeWholeShape},
    };
    auto const lines = odd_lines();
    std::size_t read = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto whole = parse_json_value_lenient(lines[i]);
        // Counts the lines that parse, for the check on the table's balance at the end.
        read += whole ? 1 : 0;
        for (auto const& shape : shapes) {
            // Cuts the line to 120 bytes, since one row of the table runs to more than three
            // million.
            SCOPED_TRACE(fmt::format("line {} ({}), shape {}", i, lines[i].substr(0, 120), shape.name));
            auto picked = parse_json_picked(lines[i], *shape.shape);
            // Both reads have to agree on whether the line is valid, even if the fault lies in a
            // member the shape leaves out. This has to be an ASSERT: after a mismatch, `*picked`
            // below could dereference an empty optional.
            ASSERT_EQ(picked.has_value(), whole.has_value());
            if (whole) {
                // The expectation is made by cutting down the whole value with the same shape, so
                // the test states the rule picked = pruned whole for each pair of line and shape.
                auto expected = prune_json(*whole, *shape.shape);
                EXPECT_TRUE(same_value(*picked, expected)) << picked->dump() << "\nexpected " << expected.dump();
            }
        }
    }
    // The table holds both kinds in numbers, or it tests little.
    EXPECT_GT(read, 25u);
    EXPECT_GT(lines.size() - read, 25u);
}

TEST(ParseJsonPicked, BuildsOnlyTheMembersTheShapeNames)
{
    auto picked = parse_json_picked(
        R"({"type":"assistant","message":{"id":"m","content":[{"type":"tool_use","input":{"a":1}},"x"]},"cwd":"/w"})",
        claude_record_time_shape());
    ASSERT_TRUE(picked);
    // An example written out by hand, independent of `prune_json`. "id", "input" and "cwd" are
    // gone, while the plain string in the array stays, so the elements keep their positions.
    // "message" comes before "type" because nlohmann's default object sorts its keys.
    EXPECT_EQ(picked->dump(), R"({"message":{"content":[{"type":"tool_use"},"x"]},"type":"assistant"})");
}

// The dating of a chunk by picked fields against the same rules over whole
// records, line by line and over the chunk.
TEST(NewestLineTime, AgreesWithTheWholeReadOfEveryLine)
{
    auto const lines = odd_lines();
    // The reference dating: read the whole line, then let the tool's own rule find the time. A
    // line that does not parse counts as 0.0, the same as one without a usable time.
    auto whole_time = [](std::string_view line, std::string_view tool) {
        auto record = parse_json_value_lenient(line);
        if (!record)
            return 0.0;
        // A tool name other than the first two falls through to the claude rule, the one that also
        // needs the session id.
        double t = tool == "antigravity" ? antigravity::step_time(*record)
            : tool == "codex"            ? rollout_record_kind(*record)
                                         : classify_claude_record(*record, kSessionId);
        // A time may lie at most 60 seconds past the scan: 1,900,000,060 is kept and 1,900,000,061
        // becomes 0.0. Zero, negative and non-finite times become 0.0 as well.
        return std::isfinite(t) && t > 0 && t <= kScanTime + 60 ? t : 0.0;
    };
    for (auto tool : {"claude"sv, "codex"sv, "antigravity"sv}) {
        double newest = 0;
        std::string chunk;
        for (auto const& line : lines) {
            // The chunk below is split at line feeds, so a row that contains one would count as
            // several lines there and no longer match its single expected time.
            if (line.find('\n') != std::string::npos)
                continue;
            SCOPED_TRACE(fmt::format("{}: {}", tool, line.substr(0, 120)));
            auto expected = whole_time(line, tool);
            EXPECT_EQ(newest_line_time(line, 0, tool, kScanTime, kSessionId).time, expected);
            // Gathers the maximum of the expected times, not of the tested ones, so the chunk
            // check below does not rest on the function it is testing.
            newest = std::max(newest, expected);
            chunk += line + "\n";
        }
        // Without a dated line for this tool, the comparisons would pass as 0.0 against 0.0 and
        // prove nothing.
        EXPECT_GT(newest, 0.0) << tool;
        EXPECT_EQ(newest_line_time(chunk, 0, tool, kScanTime, kSessionId).time, newest) << tool;
    }
}

namespace {

// A short session in order: title and account records, then calls and replies stamped from minute
// 1 to minute 9. Tool calls t1 and t2 get results, t3 and t4 are followed by an interruption, and
// t5 ends the run without a result, so cutting the list at different places leaves different calls
// open.
std::vector<std::string> turn_lines()
{
    auto const stamp = [](int minute) { return fmt::format("2027-01-15T10:{:02}:00.000Z", minute); };
    auto const sid = std::string(kSessionId);
    // Some members change kind or value on purpose: "ask" is a string in one call and an object in
    // another, the organization id is a number, and "cwd", "model" and the effort members differ
    // between records. A shape that dropped or cut one of them too far could then change the
    // findings.
    return {
        fmt::format(R"({{"type":"bridge-session","ownerAccountUuid":"acc","ownerOrganizationUuid":7,"sessionId":"{}"}})", sid),
        fmt::format(R"({{"type":"custom-title","customTitle":"Named by hand","sessionId":"{}"}})", sid),
        fmt::format(R"({{"type":"ai-title","aiTitle":"Made up","sessionId":"{}"}})", sid),
        fmt::format(R"({{"type":"user","cwd":"/w/app","entrypoint":"cli","sessionId":"{}","timestamp":"{}","message":{{"role":"user","content":"fix the build"}}}})", sid, stamp(1)),
        fmt::format(R"({{"type":"assistant","effort":"high","sessionId":"{}","timestamp":"{}","message":{{"model":"claude-x","usage":{{"input_tokens":5}},"content":[{{"type":"thinking","thinking":"hmm"}},{{"type":"tool_use","id":"t1","name":"Bash","input":{{"command":"make","ask":"no"}}}}]}}}})", sid, stamp(2)),
        fmt::format(R"({{"type":"user","sessionId":"{}","timestamp":"{}","toolUseResult":{{"stdout":"ok"}},"message":{{"content":[{{"type":"tool_result","tool_use_id":"t1","content":"ok"}}]}}}})", sid, stamp(3)),
        fmt::format(R"({{"type":"assistant","perTurnEffort":"low","cwd":"/w/app/sub","sessionId":"{}","timestamp":"{}","message":{{"model":"<synthetic>","content":[{{"type":"tool_use","id":"t2","name":"mcp__ccd_turn__wrap_up","input":{{"ask":{{"question":"ship it?"}},"recap":"done"}}}}]}}}})", sid, stamp(4)),
        fmt::format(R"({{"type":"user","sessionId":"{}","timestamp":"{}","message":{{"content":[{{"type":"tool_result","tool_use_id":"t2","content":"answered"}}]}}}})", sid, stamp(5)),
        fmt::format(R"({{"type":"assistant","sessionId":"{}","timestamp":"{}","message":{{"model":"claude-y","content":[{{"type":"text","text":"Plan:"}},{{"type":"tool_use","id":"t3","name":"ExitPlanMode","input":{{"plan":"x"}}}},{{"type":"tool_use","id":"t4","name":"AskUserQuestion","input":{{}}}}]}}}})", sid, stamp(6)),
        fmt::format(R"({{"type":"user","sessionId":"{}","timestamp":"{}","message":{{"content":"[Request interrupted by user]"}}}})", sid, stamp(7)),
        fmt::format(R"({{"type":"user","isMeta":true,"sessionId":"{}","timestamp":"{}","message":{{"content":"<command-name>/x</command-name>"}}}})", sid, stamp(8)),
        fmt::format(R"({{"type":"assistant","sessionId":"{}","timestamp":"{}","message":{{"content":[{{"type":"tool_use","id":"t5","name":"mcp__ccd_turn__wrap_up","input":{{"blocked":true,"recap":"stuck"}}}}]}}}})", sid, stamp(9)),
    };
}

// Returns void because GoogleTest's ASSERT macros need it. A failed size check leaves this helper,
// not the calling test, and keeps the loop from indexing past the shorter list. Findings are
// compared field by field, so a field added to `TranscriptFindings` is not covered until it is
// added here.
void expect_same_findings(TranscriptFindings const& picked, TranscriptFindings const& whole)
{
    ASSERT_EQ(picked.wait_items.size(), whole.wait_items.size());
    for (std::size_t i = 0; i < whole.wait_items.size(); ++i) {
        EXPECT_EQ(picked.wait_items[i].first, whole.wait_items[i].first);
        EXPECT_TRUE(same_value(picked.wait_items[i].second, whole.wait_items[i].second));
    }
    EXPECT_EQ(picked.account, whole.account);
    EXPECT_EQ(picked.model, whole.model);
    EXPECT_EQ(picked.effort, whole.effort);
    // The fields that hold JSON go through `same_value`, because `==` would let a number of
    // another kind pass.
    EXPECT_TRUE(same_value(picked.title, whole.title));
    EXPECT_TRUE(same_value(picked.cwd, whole.cwd));
    EXPECT_TRUE(same_value(picked.entrypoint, whole.entrypoint));
    EXPECT_EQ(picked.last_activity, whole.last_activity);
    EXPECT_EQ(picked.last_state, whole.last_state);
    EXPECT_EQ(picked.has_assistant, whole.has_assistant);
}

} // namespace

// The tail's findings from records built by the tail's shape against the
// same findings from whole records, for every place the tail could end.
TEST(TranscriptTail, FindingsOfPickedRecordsMatchThoseOfWholeRecords)
{
    auto lines = turn_lines();
    for (auto& line : odd_lines()) {
        // Leaves out the row of more than three million bytes. The loop below copies the records
        // again for each window, which would make that row very costly.
        if (line.size() < 100'000)
            lines.push_back(std::move(line));
    }
    // The session is repeated after the odd records, so windows near the end cover ordinary turns
    // that follow strange ones, and the same tool ids appear a second time.
    auto more = turn_lines();
    lines.insert(lines.end(), more.begin(), more.end());
    std::vector<json> whole;
    std::vector<json> picked;
    for (auto const& line : lines) {
        auto full = parse_json_value_lenient(line);
        // The tail has a shape of its own, which has to keep whatever `findings_of_records` reads.
        // If that function starts using another member, the shape has to name it too, or the two
        // sides differ here.
        auto cut = parse_json_picked(line, transcript_tail_shape());
        ASSERT_EQ(full.has_value(), cut.has_value()) << line.substr(0, 120);
        // Values such as `42` or `[]` are valid lines but not records, so they are left out. One
        // condition governs both pushes, which keeps the two vectors in step: index i is the same
        // line in each.
        if (full && full->is_object()) {
            whole.push_back(std::move(*full));
            picked.push_back(std::move(*cut));
        }
    }
    for (std::size_t end = 1; end <= whole.size(); ++end) {
        // Tries the whole run so far, the last record alone and the last four: for `end` = 10 the
        // starts are 0, 9 and 6. The test for `end > 4` keeps the unsigned subtraction from
        // wrapping, and `end - 1` cannot wrap because `end` begins at 1.
        for (std::size_t start : {std::size_t {0}, end - 1, end > 4 ? end - 4 : 0}) {
            SCOPED_TRACE(fmt::format("records {}..{}", start, end));
            std::vector<json> const whole_part(whole.begin() + start, whole.begin() + end);
            std::vector<json> const picked_part(picked.begin() + start, picked.begin() + end);
            // Both sides run the same function, so a difference can come from the records alone,
            // meaning that the shape cut away something the findings depend on.
            expect_same_findings(findings_of_records(picked_part, kSessionId), findings_of_records(whole_part, kSessionId));
        }
    }
}
