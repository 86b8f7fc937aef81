/*
 * Checks the text a catalog Row is stored as, the readers of that text and what is derived from a
 * row. The fixtures pair Row values with literal texts, so writer and reader are each held to a
 * fixed form as well as to one another. Most refusal and acceptance cases start from the minimal
 * text and change one spot, which ties a failure to that spot. The walk tests feed such texts
 * through SQLite result rows, and the last tests turn rows into session records. Kept readings and
 * logged keys outlive a single call, so those tests call the same walk twice.
 */
#include "engine/catalog/row.h"
#include "engine/foundations/session_record.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;

namespace {

// The waiting Claude session of the catalog's documentation.
Row waiting_claude_row()
{
    Row row;
    row.key = "claude:3f2a9c1e-0000-4000-8000-000000000001";
    row.tool = "claude";
    row.id = "3f2a9c1e-0000-4000-8000-000000000001";
    row.title = "Fix the build";
    row.account = "11111111-2222-4333-8444-555555555555/66666666-7777-4888-9999-aaaaaaaaaaaa";
    row.cwd = "/home/u/code/app";
    row.root = "/home/u/code/app";
    row.project_name = "app";
    row.source = "/home/u/.claude/projects/-home-u-code-app/3f2a9c1e-0000-4000-8000-000000000001.jsonl";
    row.prompts = 3;
    // A quarter is exact in binary, so this time can be compared with plain equality after a trip
    // through text.
    row.source_ts = 1700000000.25;
    row.updated = 1700000000.25;
    row.status = "waiting";
    row.surface = "cli";
    row.started_ts = 1699990000.0;
    row.wait_kind = "ask";
    return row;
}

// Shows the two ways an unset optional is written. local_id, cli_id and parent stay as null, while
// codex_store, ag_store, entry, purged and folder_gone do not appear at all.
constexpr std::string_view kWaitingClaudeText =
    R"({"key":"claude:3f2a9c1e-0000-4000-8000-000000000001","tool":"claude","id":"3f2a9c1e-0000-4000-8000-000000000001",)"
    R"("title":"Fix the build","account":"11111111-2222-4333-8444-555555555555/66666666-7777-4888-9999-aaaaaaaaaaaa",)"
    R"("local_id":null,"cli_id":null,"cwd":"/home/u/code/app","root":"/home/u/code/app","project_name":"app",)"
    R"("source":"/home/u/.claude/projects/-home-u-code-app/3f2a9c1e-0000-4000-8000-000000000001.jsonl",)"
    R"("parent":null,"subagents":0,"prompts":3,"source_ts":1700000000.25,"updated":1700000000.25,)"
    R"("archived":false,"status":"waiting","surface":"cli","started_ts":1699990000.0,"wait_kind":"ask"})";

// Sets just what has no usable default. The other values in the matching text, such as the title
// "(untitled)", the root "?" and the status "quiet", come from Row itself, so changing a default
// there breaks the tests that compare with this text.
Row minimal_row()
{
    Row row;
    row.key = "codex:t1";
    row.tool = "codex";
    row.id = "t1";
    row.account = "default";
    return row;
}

// The ~ in the raw string delimiter is needed because "(untitled)" holds a parenthesis followed by
// a quote, which would end a plain raw string early.
constexpr std::string_view kMinimalText =
    R"~({"key":"codex:t1","tool":"codex","id":"t1","title":"(untitled)","account":"default",)~"
    R"("local_id":null,"cli_id":null,"cwd":null,"root":"?","project_name":"","source":null,"parent":null,)"
    R"("subagents":0,"prompts":0,"source_ts":0.0,"updated":0.0,"archived":false,"status":"quiet","surface":"cli"})";

// Gives a value other than the default to each member that may be null or left out, so losing any
// one of them in writing or reading makes the rows differ.
Row full_row()
{
    Row row = waiting_claude_row();
    row.local_id = "local_1";
    row.cli_id = "cli-1";
    row.parent = "p-1";
    row.subagents = 2;
    row.codex_store = "12:34";
    row.ag_store = "ag";
    row.archived = true;
    row.entry = "claude-desktop";
    row.purged = "gone";
    row.folder_gone = true;
    return row;
}

// A failed encoding is recorded as a test failure and yields an empty text, so the caller runs on.
// Tests that expect a refusal call encode_row directly instead.
std::string encoded(Row const& row)
{
    auto text = encode_row(row);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
}

// Builds a result row of one column, the place where the walks look for the row's text.
SqliteRow text_row(std::string text)
{
    return {SqliteValue::text(std::move(text))};
}

} // namespace

TEST(CatalogRowEncode, WritesTheDocumentedTextByteForByte)
{
    EXPECT_EQ(encoded(waiting_claude_row()), kWaitingClaudeText);
    // Reads the literal, not the text just encoded, so a mistake shared by writer and reader
    // cannot cancel itself out.
    auto back = row_from_json(kWaitingClaudeText);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, waiting_claude_row());
}

TEST(CatalogRowEncode, EmptyOptionalsAreNullOrLeftOutAndReadBack)
{
    EXPECT_EQ(encoded(minimal_row()), kMinimalText);
    auto back = row_from_json(kMinimalText);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, minimal_row());
}

TEST(CatalogRowEncode, EveryMemberInItsPlaceWhenSet)
{
    std::string text = encoded(full_row());
    std::vector<std::string> order = {"key", "tool", "id", "title", "account", "local_id", "cli_id", "cwd", "root",
        "project_name", "source", "parent", "subagents", "prompts", "codex_store", "ag_store", "source_ts", "updated",
        "archived", "status", "surface", "started_ts", "wait_kind", "entry", "purged", "folder_gone"};
    // The search position only moves forward, so a member written before its predecessor is not
    // found and the order is proven, not just the presence.
    std::size_t at = 0;
    for (auto const& name : order) {
        SCOPED_TRACE(name);
        // The opening quote and the colon belong to the pattern. Without the quote, a search for
        // id would also stop inside local_id or cli_id.
        auto found = text.find("\"" + name + "\":", at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
    // When set, the two store members stand between prompts and source_ts, not at the end with the
    // other members that can be left out.
    EXPECT_NE(text.find(R"("codex_store":"12:34","ag_store":"ag","source_ts")"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("entry":"claude-desktop","purged":"gone","folder_gone":true})"));
    auto back = row_from_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, full_row());
}

TEST(CatalogRowEncode, NumberForms)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double time;
        std::string_view text;
        // What the written text gives when read. It differs from time only for NaN and the
        // infinities, which JSON cannot express and which are written as 0.0.
        double reads_as;
    };
    // Times are written without an exponent and with at least one digit after the point: 1e-7
    // becomes 0.0000001 and 1e21 becomes its 22 digits followed by .0. No digits are added beyond
    // what the value needs, so 0.1 stays 0.1.
    Case const cases[] = {
        {0.0, "0.0", 0.0},
        {1700000000.0, "1700000000.0", 1700000000.0},
        {1700000000.25, "1700000000.25", 1700000000.25},
        {0.1, "0.1", 0.1},
        {1e-7, "0.0000001", 1e-7},
        {1e21, "1000000000000000000000.0", 1e21},
        {-1.5, "-1.5", -1.5},
        {1700000000.123456, "1700000000.123456", 1700000000.123456},
        {nan, "0.0", 0.0},
        {inf, "0.0", 0.0},
        {-inf, "0.0", 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Row row = minimal_row();
        row.updated = c.time;
        row.source_ts = c.time;
        std::string text = encoded(row);
        // The one argument is used twice, so a single search proves that both times take the same
        // form and stand next to each other.
        std::string expected = fmt::format(R"("source_ts":{0},"updated":{0},)", c.text);
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        auto back = row_from_json(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->updated, c.reads_as);
    }

    Row counts = minimal_row();
    // The largest 64-bit count has no exact double, so it survives only if counts are written and
    // read as integers all the way.
    counts.prompts = std::numeric_limits<std::uint64_t>::max();
    counts.subagents = 7;
    std::string text = encoded(counts);
    EXPECT_NE(text.find(R"("subagents":7,"prompts":18446744073709551615,)"), std::string::npos);
    // On a failed read the fallback is a default Row, whose counts differ from these, so the
    // comparison fails instead of passing unnoticed.
    EXPECT_EQ(row_from_json(text).value_or(Row {}), counts);
}

TEST(CatalogRowEncode, StartedTimeIsLeftOutWhenItIsNoDate)
{
    // Zero means that no start is known. Negative zero compares equal to zero, but NaN equals
    // nothing, not even itself, so a plain comparison with zero does not cover it.
    for (double started : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(started);
        Row row = minimal_row();
        row.started_ts = started;
        std::string text = encoded(row);
        EXPECT_EQ(text.find("started_ts"), std::string::npos);
        EXPECT_EQ(row_from_json(text).value_or(Row {}).started_ts, 0.0);
    }
}

TEST(CatalogRowEncode, TextsAreEscapedOnlyWhereJsonNeedsIt)
{
    Row row = minimal_row();
    // Holds the characters with a short escape, two control characters without one, and some that
    // need none: DEL, the percent sign, the underscore, the single quote and UTF-8 sequences of
    // two and four bytes.
    row.title = "say \"hi\" \\ 100% _x_ 'q' caf\xc3\xa9 \xf0\x9f\x9a\x80\n\t\r\b\f\x01\x1f\x7f";
    std::string text = encoded(row);
    EXPECT_NE(text.find(R"("title":"say \"hi\" \\ 100% _x_ 'q' café 🚀\n\t\r\b\f\u0001\u001f)"
                        "\x7f\""),
        std::string::npos)
        << text;
    EXPECT_EQ(row_from_json(text).value_or(Row {}), row);

    // The length of 10 counts the NUL: three letters, the NUL and six letters. Without it the
    // string would end after "nul" and the case would test nothing.
    row.title = std::string("nul\0inside", 10);
    EXPECT_EQ(row_from_json(encoded(row)).value_or(Row {}), row);

    // Three ways for bytes not to be UTF-8: a byte that never occurs in it, a lead byte with
    // nothing after it, and an encoded surrogate.
    for (std::string bad : {"\xff", "\xc3", "\xed\xa0\x80"}) {
        row.title = bad;
        EXPECT_FALSE(encode_row(row));
        // Puts a valid title back, so the next refusal can only come from cwd. This way a required
        // text and an optional one are each checked alone.
        row.title = "t";
        row.cwd = bad;
        EXPECT_FALSE(encode_row(row));
        // Clears the bad cwd, or the next round's title check would be refused because of it.
        row.cwd.reset();
    }
}

TEST(CatalogRowRead, AcceptsWhiteSpaceIntegersAndMissingOptionals)
{
    struct Case {
        std::string_view label;
        std::string text;
    };
    std::string minimal(kMinimalText);
    // Changes the first occurrence in a fresh copy. A pattern that is not in the text makes
    // replace throw, so a case whose pattern no longer matches cannot pass on unchanged text.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = minimal;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each text must read as exactly the minimal row: member order and white space carry no
    // meaning, a missing optional equals a null one, and a count of -0 is 0.
    Case const cases[] = {
        {"line feed after", minimal + "\n"},
        {"white space around", " \t\r\n" + minimal + " \t\r\n"},
        {"spaced tokens", replaced(R"("key":"codex:t1",)", " \"key\" : \"codex:t1\" , ")},
        {"optional texts left out", replaced(R"("local_id":null,"cli_id":null,"cwd":null,)", "")},
        {"source and parent left out", replaced(R"("source":null,"parent":null,)", "")},
        {"members in another order",
            replaced(R"("key":"codex:t1","tool":"codex",)", R"("tool":"codex","key":"codex:t1",)")},
        {"negative zero count", replaced(R"("subagents":0)", R"("subagents":-0)")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto row = row_from_json(c.text);
        ASSERT_TRUE(row) << row.error();
        EXPECT_EQ(*row, minimal_row());
    }

    // Times are looser than counts: a whole number, an exponent and a negative value are all
    // taken, though the writer itself puts out a point and no exponent.
    auto integer_times
        = row_from_json(replaced(R"("source_ts":0.0,"updated":0.0)", R"("source_ts":5,"updated":1700000000)"));
    ASSERT_TRUE(integer_times) << integer_times.error();
    EXPECT_EQ(integer_times->updated, 1700000000.0);
    EXPECT_EQ(integer_times->source_ts, 5.0);
    auto exponent_time = row_from_json(replaced(R"("updated":0.0)", R"("updated":1.7e9)"));
    ASSERT_TRUE(exponent_time) << exponent_time.error();
    EXPECT_EQ(exponent_time->updated, 1.7e9);
    auto negative_time = row_from_json(replaced(R"("updated":0.0)", R"("updated":-3)"));
    ASSERT_TRUE(negative_time) << negative_time.error();
    EXPECT_EQ(negative_time->updated, -3.0);
}

TEST(CatalogRowRead, RefusesEveryTextThatIsNotARow)
{
    std::string minimal(kMinimalText);
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = minimal;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The second base text, with all optional members present, shows that an unknown name is
    // refused there too and not taken as one more trailing member.
    std::string full = encoded(full_row());
    struct Case {
        std::string_view label;
        std::string text;
    };
    // Counts must be plain unsigned integers, so 2.0 and 1e2 are refused although their values are
    // whole. 18446744073709551616 is one more than a 64-bit count can hold, and 1e400 is beyond a
    // double. Nothing but white space may stand around the object, and a repeated member is
    // refused even when both values agree.
    Case const cases[] = {
        {"empty", ""},
        {"white space only", " \n"},
        {"letter after", minimal + "x"},
        {"second value after", minimal + "{}"},
        {"comma after", minimal + ","},
        {"byte-order mark", "\xEF\xBB\xBF" + minimal},
        {"not JSON", "{key}"},
        {"cut short", minimal.substr(0, minimal.size() - 1)},
        {"string", R"("row")"},
        {"number", "1"},
        {"null", "null"},
        {"unknown member", replaced(R"("key")", R"("extra":1,"key")")},
        {"unknown member on a full row", full.substr(0, full.size() - 1) + R"(,"note":null})"},
        {"member name in other case", replaced(R"("tool")", R"("Tool")")},
        {"duplicate member", replaced(R"("tool":"codex",)", R"("tool":"codex","tool":"codex",)")},
        {"duplicate optional", replaced(R"("cwd":null,)", R"("cwd":null,"cwd":null,)")},
        {"count negative", replaced(R"("subagents":0)", R"("subagents":-1)")},
        {"count with fraction", replaced(R"("subagents":0)", R"("subagents":2.5)")},
        {"count whole with point", replaced(R"("prompts":0)", R"("prompts":2.0)")},
        {"count with exponent", replaced(R"("prompts":0)", R"("prompts":1e2)")},
        {"count beyond 64 bits", replaced(R"("prompts":0)", R"("prompts":18446744073709551616)")},
        {"count as string", replaced(R"("prompts":0)", R"("prompts":"3")")},
        {"count null", replaced(R"("prompts":0)", R"("prompts":null)")},
        {"time null", replaced(R"("updated":0.0)", R"("updated":null)")},
        {"time as string", replaced(R"("updated":0.0)", R"("updated":"0")")},
        {"time overflowing", replaced(R"("updated":0.0)", R"("updated":1e400)")},
        {"flag as number", replaced(R"("archived":false)", R"("archived":0)")},
        {"flag null", replaced(R"("archived":false)", R"("archived":null)")},
        {"text null", replaced(R"~("title":"(untitled)")~", R"("title":null)")},
        {"text as number", replaced(R"("account":"default")", R"("account":1)")},
        {"optional text as number", replaced(R"("cwd":null)", R"("cwd":1)")},
        {"nested object", replaced(R"("cwd":null)", R"("cwd":{})")},
        {"nested array", replaced(R"("cwd":null)", R"("cwd":[])")},
        {"invalid UTF-8", replaced("\"(untitled)\"", "\"\xff\"")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(row_from_json(c.text));
    }

    // The members without which an object is no row. The zero counts, the zero times and the false
    // flag are among them, so a reader may not fill them in from defaults.
    for (std::string_view name : {"key", "tool", "id", "title", "account", "root", "project_name", "subagents",
             "prompts", "source_ts", "updated", "archived", "status", "surface"}) {
        SCOPED_TRACE(name);
        auto parsed = nlohmann::json::parse(minimal);
        // Parsing and dumping again may reorder the members, which is harmless because their order
        // is not checked. The missing name is therefore the only reason for a refusal.
        parsed.erase(std::string(name));
        EXPECT_FALSE(row_from_json(parsed.dump()));
    }
}

TEST(CatalogRowRead, ArrayFormOfEveryAllowedLength)
{
    Row row = full_row();
    // In the array form the position alone names a member, in the same order as the object's.
    // codex_store and ag_store hold places 14 and 15, so they cannot be dropped there and need a
    // null when unset.
    nlohmann::json const all = nlohmann::json::array({row.key, row.tool, row.id, row.title, row.account,
        *row.local_id, *row.cli_id, *row.cwd, row.root, row.project_name, *row.source, *row.parent, row.subagents,
        row.prompts, *row.codex_store, *row.ag_store, row.source_ts, row.updated, row.archived, row.status,
        row.surface, row.started_ts, *row.wait_kind, *row.entry, *row.purged, row.folder_gone});
    ASSERT_EQ(all.size(), 26u);

    // Runs from no elements to one more than a row has, so both edges of the allowed range, 21 to
    // 26, are met from either side.
    for (std::size_t length = 0; length <= 27; ++length) {
        SCOPED_TRACE(length);
        nlohmann::json array = nlohmann::json::array();
        for (std::size_t i = 0; i < std::min<std::size_t>(length, 26); ++i)
            array.push_back(all[i]);
        // The extra element is null, which shows that even an empty value past the end is refused.
        if (length == 27)
            array.push_back(nullptr);
        auto read = row_from_json(array.dump());
        // Twenty-one elements reach up to surface, at index 20. The five after it may be cut off,
        // but only from the end.
        if (length < 21 || length > 26) {
            EXPECT_FALSE(read);
            continue;
        }
        ASSERT_TRUE(read) << read.error();
        // Each missing trailing element falls back to its default. With 24 elements the last one
        // is entry, at index 23, so only purged and folder_gone are cleared.
        Row expected = row;
        if (length < 26)
            expected.folder_gone = false;
        if (length < 25)
            expected.purged.reset();
        if (length < 24)
            expected.entry.reset();
        if (length < 23)
            expected.wait_kind.reset();
        if (length < 22)
            expected.started_ts = 0;
        EXPECT_EQ(*read, expected);
    }
}

TEST(CatalogRowRead, ArrayFormTakesNullForOptionalTextsOnly)
{
    nlohmann::json array = nlohmann::json::array({"codex:t1", "codex", "t1", "(untitled)", "default", nullptr,
        nullptr, nullptr, "?", "", nullptr, nullptr, 0, 0, nullptr, nullptr, 0.0, 0.0, false, "quiet", "cli"});
    auto read = row_from_json(array.dump());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, minimal_row());

    // Picks positions of each required kind: texts at 0, 3, 8 and 20, a count at 12, a time at 16
    // and a flag at 18.
    for (std::size_t required : {0u, 3u, 8u, 12u, 16u, 18u, 20u}) {
        SCOPED_TRACE(required);
        nlohmann::json broken = array;
        broken[required] = nullptr;
        EXPECT_FALSE(row_from_json(broken.dump()));
    }
    nlohmann::json nested = array;
    // Position 5 is local_id, which takes null. An array there is still refused, so optional does
    // not mean that any value will do.
    nested[5] = nlohmann::json::array();
    EXPECT_FALSE(row_from_json(nested.dump()));
}

TEST(CatalogRowWalk, BudgetIsSixteenKibibytesExactly)
{
    Row row = minimal_row();
    // The size of everything but the title. Filling up with x, which takes one byte and no escape,
    // then brings the text to exactly the budget.
    std::size_t base = encoded(row).size() - row.title.size();
    row.title = std::string(kRowBudget - base, 'x');
    std::string exact = encoded(row);
    // The checks below mean something only at the exact limit, so the test stops here if the
    // filling missed it.
    ASSERT_EQ(exact.size(), kRowBudget);

    auto read = row_from_json(exact);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, row);
    EXPECT_EQ(first_row_in_results({text_row(exact)}), row);
    auto walked = collect_catalog_rows({text_row(exact)});
    ASSERT_TRUE(walked) << walked.error();
    EXPECT_EQ(walked->size(), 1u);

    row.title += "x";
    std::string over = encoded(row);
    ASSERT_EQ(over.size(), kRowBudget + 1);
    // One byte too many has its own error, apart from the one for invalid text, although the text
    // is a well-formed row.
    EXPECT_EQ(row_from_json(over).error(), kRowExceedsBudget);
    EXPECT_EQ(collect_catalog_rows({text_row(over)}).error(), kRowExceedsBudget);
    // This lookup has no way to report an error, so an oversized row counts as no row found.
    EXPECT_EQ(first_row_in_results({text_row(over)}), std::nullopt);
    // White space after the value counts against the budget too.
    EXPECT_EQ(collect_catalog_rows({text_row(exact + "\n")}).error(), kRowExceedsBudget);
}

TEST(CatalogRowWalk, StopsAtTheFirstBadRowAndSkipsRowsWithoutText)
{
    Row second = minimal_row();
    second.key = "codex:t2";
    second.id = "t2";
    // Indexes 0 to 2 and 4 hold no text in the first column and are passed over without an error.
    // The blob at 4 is skipped although its bytes are a valid row: the type decides, not the
    // content.
    SqliteRows rows = {
        {},
        {SqliteValue::null()},
        {SqliteValue::integer(1)},
        text_row(encoded(minimal_row())),
        {SqliteValue::blob(encoded(second))},
        text_row("{\"key\":1}"),
        text_row(encoded(second)),
        text_row(std::string(kRowBudget + 1, ' ')),
    };

    // The cursor belongs to the caller and each call moves it past the row it answers for. It must
    // be kept between calls and start at 0 for a new result.
    std::size_t next = 0;
    auto first = next_catalog_row(rows, next);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, minimal_row());
    auto bad = next_catalog_row(rows, next);
    // The outer optional tells whether there was a row left to read, the inner result whether it
    // was good. A bad row therefore has a value outside and an error inside.
    ASSERT_TRUE(bad && !*bad);
    EXPECT_EQ(bad->error(), kRowInvalid);
    // The bad row sits at index 5 and the cursor already points behind it, so calling again cannot
    // meet the same row forever.
    EXPECT_EQ(next, 6u);
    // A caller that chooses to go on meets the rows after the bad one.
    auto after = next_catalog_row(rows, next);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(**after, second);
    auto oversized = next_catalog_row(rows, next);
    ASSERT_TRUE(oversized && !*oversized);
    EXPECT_EQ(oversized->error(), kRowExceedsBudget);
    // After the last row the answer is an empty optional, not an error. That is what ends a
    // caller's loop.
    EXPECT_FALSE(next_catalog_row(rows, next).has_value());

    // Collecting is all or nothing: the good row at index 3 is not returned, and the error is that
    // of the first bad row, not of the oversized one later on.
    EXPECT_EQ(collect_catalog_rows(rows).error(), kRowInvalid);
    auto clean = collect_catalog_rows({{}, text_row(encoded(second))});
    ASSERT_TRUE(clean);
    EXPECT_EQ(*clean, std::vector<Row> {second});
    // The fallback holds one row, so an error could not be mistaken for the empty list expected
    // here.
    EXPECT_EQ(collect_catalog_rows({}).value_or(std::vector<Row> {Row {}}), std::vector<Row> {});

    // Unlike collecting, this lookup steps over a damaged row and a null to reach the first good
    // one.
    SqliteRows damaged_first = {text_row("[]"), {SqliteValue::null()}, text_row(encoded(second))};
    EXPECT_EQ(first_row_in_results(damaged_first), second);
    EXPECT_EQ(first_row_in_results({text_row("{}")}), std::nullopt);
}

TEST(CatalogRowWalk, KeptReadingsGiveWhatAFreshWalkGives)
{
    Row second = minimal_row();
    second.key = "codex:t2";
    second.id = "t2";
    // Has the same key and id as second but another text. A reading kept by key alone would give
    // the old title here.
    Row retitled = second;
    retitled.title = "renamed";
    std::vector<SqliteRows> const cases = {
        {},
        {{}, text_row(encoded(minimal_row())), {SqliteValue::blob(encoded(second))}, text_row(encoded(second))},
        {text_row(encoded(second)), text_row(encoded(retitled))},
        {text_row(encoded(second)), text_row("{\"key\":1}"), text_row(encoded(minimal_row()))},
        {text_row(encoded(second)), text_row(std::string(kRowBudget + 1, ' '))},
    };
    for (std::size_t at = 0; at < cases.size(); ++at) {
        SCOPED_TRACE(at);
        // The plain walk sets the expected answer, errors included, so the kept one must also fail
        // with the same error and return no partial list.
        auto const fresh = collect_catalog_rows(cases[at]);
        // The second time the readings come from what the first one kept.
        EXPECT_EQ(collect_kept_catalog_rows(cases[at]), fresh);
        EXPECT_EQ(collect_kept_catalog_rows(cases[at]), fresh);
    }
}

TEST(CatalogRowWalk, SkippingWalkLogsEachBadKeyOncePerProcess)
{
    Row good = minimal_row();
    auto keyed = [](std::string text, std::string key) {
        return SqliteRow {SqliteValue::text(std::move(text)), SqliteValue::text(std::move(key))};
    };
    // The text is in column 0 and the key in column 1, the index handed to the walk. A bad row's
    // own text cannot be relied on for its key, so the log takes it from there. One broken key
    // comes twice to show that it is logged once.
    SqliteRows rows = {
        keyed("{", "codex:skip-test-broken"),
        keyed(encoded(good), good.key),
        keyed(std::string(kRowBudget + 1, ' '), "codex:skip-test-long"),
        keyed("{", "codex:skip-test-broken"),
    };
    std::vector<std::string> lines;
    CatalogLog log = [&](std::string const& line) { lines.push_back(line); };

    // Bad rows cost only themselves: the good row between them is returned, and each line names
    // the key and the reason.
    EXPECT_EQ(collect_catalog_rows_skipping(rows, 1, log), std::vector<Row> {good});
    EXPECT_EQ(lines, (std::vector<std::string> {
                         "metadata row codex:skip-test-broken skipped: metadata cache row invalid",
                         "metadata row codex:skip-test-long skipped: metadata row exceeds budget",
                     }));
    // The same rows again add no lines, because the logged keys are remembered beyond the call.
    // Another test in this process that logged these keys first would break the counts, so they
    // carry names of their own.
    EXPECT_EQ(collect_catalog_rows_skipping(rows, 1, log), std::vector<Row> {good});
    EXPECT_EQ(lines.size(), 2u);
}

TEST(CatalogRowReason, KindOfEveryStatus)
{
    struct Case {
        std::string_view tool;
        std::string_view status;
        std::optional<std::string> wait_kind;
        std::optional<std::string> kind;
        bool derived;
    };
    // A stored wait kind counts only for the statuses suggested and waiting. Without one,
    // suggested gives "offer", and waiting gives "unread" for codex and "needs you" for the other
    // tools. Only this fallback for waiting is marked as derived. Names match by exact case, so
    // "Codex" gets "needs you" and the status "Waiting" gives no kind.
    Case const cases[] = {
        {"claude", "suggested", "plan", "plan", false},
        {"codex", "suggested", std::nullopt, "offer", false},
        {"claude", "waiting", "ask", "ask", false},
        {"codex", "waiting", std::nullopt, "unread", true},
        {"Codex", "waiting", std::nullopt, "needs you", true},
        {"claude", "waiting", std::nullopt, "needs you", true},
        {"antigravity", "waiting", std::nullopt, "needs you", true},
        {"claude", "running", "ask", std::nullopt, false},
        {"claude", "quiet", std::nullopt, std::nullopt, false},
        {"claude", "moved", "ask", std::nullopt, false},
        {"claude", "Waiting", std::nullopt, std::nullopt, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.tool, c.status, c.wait_kind.value_or("-")));
        Row row = minimal_row();
        row.tool = c.tool;
        row.status = c.status;
        row.wait_kind = c.wait_kind;
        EXPECT_EQ(row_reason_kind(row), c.kind);
        EXPECT_EQ(row_wait_kind_derived(row), c.derived);
        auto record = session_from_row(row);
        EXPECT_EQ(record.wait_kind_derived, c.derived);
        if (c.kind) {
            // The kind becomes the record's single wait item. The size is asserted first because
            // the next lines index into it.
            ASSERT_EQ(record.wait_items.size(), 1u);
            EXPECT_EQ(record.wait_items[0].kind, *c.kind);
            EXPECT_TRUE(record.wait_items[0].detail.is_null());
        } else {
            EXPECT_TRUE(record.wait_items.empty());
        }
        // Holds for each case, whatever the row's status: that status shapes the wait item but is
        // not copied to the record.
        EXPECT_EQ(record.status, "quiet");
    }
}

TEST(CatalogRowSession, CarriesTheStoredFactsOfARecord)
{
    // Related fields get different values, such as local_id and cli_id, cwd and root, or the two
    // times, so a mix-up between them shows in the comparison.
    SessionRecord original = new_session_record("claude", "s-1");
    original.key = "claude:s-1";
    original.title = "Ship it";
    original.account = "acct";
    original.local_id = "local_9";
    original.cli_id = "cli-9";
    original.cwd = "/w/app/sub";
    original.root = "/w/app";
    original.source = "/h/.claude/projects/x/s-1.jsonl";
    original.parent = "s-0";
    original.codex_store = "1:2";
    original.ag_store = "ag";
    original.entry = "claude-desktop";
    original.purged = "claude-cleanup";
    original.subagents = 4;
    original.prompts = 12;
    original.source_ts = 1700000100.5;
    original.updated = 1700000000.25;
    original.started_ts = 1699999000.0;
    original.archived = true;
    original.surface = "desktop";

    Row row;
    row.key = original.key;
    row.tool = original.tool;
    row.id = original.id;
    // The record keeps its title as a JSON value and the row as a plain string, hence the
    // conversion here and the check further down that it comes back as a JSON string.
    row.title = original.title.get<std::string>();
    row.account = original.account;
    row.local_id = original.local_id;
    row.cli_id = original.cli_id;
    row.cwd = original.cwd;
    row.root = original.root;
    row.project_name = "app";
    row.source = original.source;
    row.parent = original.parent;
    row.subagents = original.subagents;
    row.prompts = original.prompts;
    row.codex_store = original.codex_store;
    row.ag_store = original.ag_store;
    row.source_ts = original.source_ts;
    row.updated = original.updated;
    row.archived = original.archived;
    // Deliberately not the default, so a status carried over into the record would be noticed.
    row.status = "running";
    row.surface = original.surface;
    row.started_ts = original.started_ts;
    row.entry = original.entry;
    row.purged = original.purged;
    row.folder_gone = true;

    // Goes through the stored text instead of converting the row directly, so the comparison
    // covers writing, reading and conversion together.
    auto stored = row_from_json(encoded(row));
    ASSERT_TRUE(stored) << stored.error();
    SessionRecord back = session_from_row(*stored);
    EXPECT_EQ(back.tool, original.tool);
    EXPECT_EQ(back.id, original.id);
    EXPECT_EQ(back.key, original.key);
    EXPECT_EQ(back.title, original.title);
    EXPECT_TRUE(back.title.is_string());
    EXPECT_EQ(back.account, original.account);
    EXPECT_EQ(back.local_id, original.local_id);
    EXPECT_EQ(back.cli_id, original.cli_id);
    EXPECT_EQ(back.cwd, original.cwd);
    EXPECT_EQ(back.root, original.root);
    EXPECT_EQ(back.source, original.source);
    EXPECT_EQ(back.parent, original.parent);
    EXPECT_EQ(back.codex_store, original.codex_store);
    EXPECT_EQ(back.ag_store, original.ag_store);
    EXPECT_EQ(back.entry, original.entry);
    EXPECT_EQ(back.purged, original.purged);
    EXPECT_EQ(back.subagents, original.subagents);
    EXPECT_EQ(back.prompts, original.prompts);
    EXPECT_EQ(back.source_ts, original.source_ts);
    EXPECT_EQ(back.updated, original.updated);
    EXPECT_EQ(back.started_ts, original.started_ts);
    EXPECT_EQ(back.archived, original.archived);
    EXPECT_EQ(back.surface, original.surface);
    // The scan judges again: status, bucket and reason start from the defaults.
    EXPECT_EQ(back.status, "quiet");
    EXPECT_EQ(back.time_bucket, "older");
    EXPECT_TRUE(back.wait_items.empty());
    EXPECT_FALSE(back.reason);
}

TEST(CatalogRowSession, ToolAndSurfaceWords)
{
    struct Case {
        std::string_view tool;
        std::string_view surface;
        std::string_view record_tool;
        std::string_view record_surface;
    };
    // A tool that is not known by its exact name becomes codex, as "gemini" and "Claude" do, and a
    // surface other than exactly "desktop" becomes cli. The two are judged apart: "Claude" with
    // "desktop" turns into codex but stays on desktop.
    Case const cases[] = {
        {"claude", "desktop", "claude", "desktop"},
        {"opencode", "cli", "opencode", "cli"},
        {"antigravity", "app", "antigravity", "cli"},
        {"codex", "Desktop", "codex", "cli"},
        {"gemini", "", "codex", "cli"},
        {"Claude", "desktop", "codex", "desktop"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.tool, c.surface));
        Row row = minimal_row();
        row.tool = c.tool;
        row.surface = c.surface;
        auto record = session_from_row(row);
        EXPECT_EQ(record.tool, c.record_tool);
        EXPECT_EQ(record.surface, c.record_surface);
        // The key is copied, not rebuilt from the tool: it stays codex:t1 even where the record's
        // tool is claude.
        EXPECT_EQ(record.key, row.key);
    }
}
