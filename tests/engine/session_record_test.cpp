/*
 * Checks the small helpers behind session records: the defaults of a new record, the order and
 * wording of wait items, one truthiness rule for JSON values, and lookups of a file name or a JSON
 * member. Where a test has many cases it walks a table of rows, and SCOPED_TRACE names the row so
 * that a failure points at its input. The tests share no state and touch no files, so they can run
 * in any order.
 */
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/truthiness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using namespace vorna::scanner;
using nlohmann::json;

namespace {

// Numbers the details by position so that two items of one kind can still be told apart: {"ask",
// "ask"} becomes "item 0" and "item 1". The tie cases of the best-item test depend on this.
std::vector<WaitItem> items_of(std::vector<std::string> const& kinds)
{
    std::vector<WaitItem> items;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        items.push_back({kinds[i], "item " + std::to_string(i)});
    return items;
}

} // namespace

// Only the tool and the id come from the caller; the other fields must start from fixed values.
TEST(SessionRecord, FreshRecordHasTheDefaults)
{
    auto const record = new_session_record("claude", "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5");
    EXPECT_EQ(record.tool, "claude");
    EXPECT_EQ(record.id, "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5");
    EXPECT_EQ(record.key, "");
    EXPECT_EQ(record.account, "");
    EXPECT_EQ(record.origin, "human");
    EXPECT_EQ(record.surface, "cli");
    EXPECT_EQ(record.status, "quiet");
    EXPECT_EQ(record.time_bucket, "older");
    EXPECT_EQ(record.started_in, "");
    EXPECT_EQ(record.root, "");
    // The two titles start as JSON null, not as an empty string like the text fields above.
    EXPECT_TRUE(record.title.is_null());
    EXPECT_TRUE(record.spawned_from_title.is_null());
    EXPECT_TRUE(record.wait_items.empty());
    EXPECT_FALSE(record.reason);
    // One field that is set makes the whole expression true, so a field with a new default fails
    // here without being named.
    EXPECT_FALSE(record.local_id || record.cli_id || record.account_label || record.entry || record.source
        || record.codex_store || record.ag_store || record.transcript || record.cwd || record.parent
        || record.spawned_from || record.model || record.effort || record.live || record.purged);
    EXPECT_FALSE(record.codex_counts.children || record.codex_counts.descendants);
    EXPECT_EQ(record.source_ts + record.started_ts + record.created_ts + record.updated, 0.0);
    EXPECT_EQ(record.subagents + record.prompts, 0u);
    EXPECT_FALSE(record.spawned || record.archived || record.running || record.wait_implied || record.live_wait_only
        || record.asks_are_offers || record.is_new);
}

// A lower rank is more urgent. Known kinds take 0 to 15 and anything else gets 99, so an unknown
// kind sorts last. An empty text does not mean an unknown kind: "permission" ranks 6 and still has
// none.
TEST(WaitItems, RanksAndDefaultTexts)
{
    struct Row {
        std::string_view kind;
        int rank;
        std::string_view text;
    };
    std::vector<Row> const rows = {
        {"error", 0, "host reported an error"}, {"needs you", 1, "awaiting you"},
        {"needs action", 2, "action needed from you"}, {"ask", 3, "the wrap-up asks you"},
        {"question", 4, "asked a question"}, {"plan", 5, "plan awaiting approval"}, {"permission", 6, ""},
        {"blocked", 7, "blocked"}, {"aborted", 8, ""}, {"cut off", 9, ""}, {"unread", 10, ""},
        {"review", 11, "ready for review"}, {"offer", 12, ""}, {"cut short", 13, "last turn cut short"},
        {"stopped", 14, ""}, {"interrupted", 15, ""},
        // Kinds are neither folded nor trimmed.
        {"Error", 99, ""}, {"ask ", 99, ""}, {" ask", 99, ""}, {"needs_you", 99, ""}, {"", 99, ""},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(wait_rank(row.kind), row.rank);
        EXPECT_EQ(default_wait_text(row.kind), row.text);
    }
}

// The first row has the ranks 11, 3 and 4, so index 1 wins. On a tie the earlier item wins, and an
// empty list has no best item.
TEST(WaitItems, BestItemIsTheFirstOfTheLowestRank)
{
    struct Row {
        std::vector<std::string> kinds;
        std::optional<std::size_t> best;
    };
    // An unknown kind such as "waiting" loses to a known one wherever it stands, and among unknown
    // kinds the first wins. In the row with "Ask" the capital letter makes that kind unknown, so
    // "blocked" with rank 7 is best.
    std::vector<Row> const rows = {
        {{"review", "ask", "question"}, 1},
        {{"ask", "ask"}, 0},
        {{"stopped", "waiting"}, 0},
        {{"waiting", "stopped"}, 1},
        {{"waiting", "later"}, 0},
        {{"interrupted", "cut short", "offer", "error", "error"}, 3},
        {{"Ask", "blocked"}, 1},
        {{}, std::nullopt},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.kinds));
        auto const items = items_of(row.kinds);
        auto const best = best_wait_item(items);
        // Has to be an ASSERT: the lines below dereference row.best whenever a best item was
        // found.
        ASSERT_EQ(best.has_value(), row.best.has_value());
        if (best) {
            EXPECT_EQ(best->kind, items[*row.best].kind);
            EXPECT_EQ(best->detail, items[*row.best].detail);
        }
    }
}

// The new items are appended to the list passed in, first group before second, and the item
// already there keeps its detail. What came with each new kind, be it an object, a string or a
// number, gives way to the default text of that kind.
TEST(WaitItems, DesktopItemsTakeTheDefaultTexts)
{
    std::vector<WaitItem> items = {{"stopped", "prompt sent, no reply recorded"}};
    desktop_wait_items(items, {{"error", json::parse(R"({"type":"overloaded"})")}, {"needs you", "x"}},
        {{"permission", "a permission prompt is open"}, {"something new", 1}});
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].detail, "prompt sent, no reply recorded");
    std::vector<std::pair<std::string, json>> added;
    for (std::size_t i = 1; i < items.size(); ++i)
        added.emplace_back(items[i].kind, items[i].detail);
    // A kind without a default text, known or not, gets an empty string and not null.
    std::vector<std::pair<std::string, json>> const expected = {
        {"error", "host reported an error"}, {"needs you", "awaiting you"}, {"permission", ""},
        {"something new", ""}};
    EXPECT_EQ(added, expected);
    for (auto const& [kind, detail] : added)
        EXPECT_TRUE(detail.is_string()) << kind;
}

// Null, false, zero of any number type, and empty strings, arrays and objects are falsy. Contents
// are not looked into, so "0", "false", [null] and {"a":null} are truthy. NaN is truthy as well,
// since it does not compare equal to zero.
TEST(Truthy, OneRuleForEveryValue)
{
    struct Row {
        std::string_view name;
        json value;
        bool truthy;
    };
    // The explicit integer types matter because the JSON library stores signed, unsigned and
    // floating numbers as different types, and each needs its own zero case.
    std::vector<Row> const rows = {
        {"null", nullptr, false},
        {"false", false, false},
        {"true", true, true},
        {"unsigned 0", json(std::uint64_t {0}), false},
        {"signed 0", json(std::int64_t {0}), false},
        {"float 0", 0.0, false},
        {"float -0", -0.0, false},
        {"signed -1", json(std::int64_t {-1}), true},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), true},
        {"tiny float", 1e-300, true},
        {"NaN", std::nan(""), true},
        {"empty string", "", false},
        {"string 0", "0", true},
        {"string false", "false", true},
        {"empty array", json::array(), false},
        {"array of null", json::array({nullptr}), true},
        {"empty object", json::object(), false},
        {"object with a null member", json::parse(R"({"a":null})"), true},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_truthy(row.value), row.truthy);
    }
    // The same rule for numbers as the parser stores them: 0 as unsigned, -0 as signed and 0.0 as
    // floating.
    EXPECT_FALSE(is_truthy(json::parse("0")));
    EXPECT_FALSE(is_truthy(json::parse("-0")));
    EXPECT_FALSE(is_truthy(json::parse("0.0")));
    EXPECT_TRUE(is_truthy(json::parse("-0.5")));
}

// Comparing addresses proves that a reference to an argument comes back, not a copy. The result
// therefore lives no longer than the arguments do, and a caller must not keep one that refers to a
// temporary.
TEST(Truthy, TruthyOrGivesOneOfItsArguments)
{
    json const title = "Fix login";
    json const fallback = "(untitled)";
    json const empty = "";
    EXPECT_EQ(&truthy_or(title, fallback), &title);
    EXPECT_EQ(&truthy_or(empty, fallback), &fallback);
    EXPECT_EQ(&truthy_or(empty, empty), &empty);
}

// The name is what follows the last slash, so a path that ends in one has an empty name. A
// backslash is an ordinary character here.
TEST(SessionRecordHelpers, FileNameOf)
{
    struct Row {
        std::string_view path;
        std::string_view name;
    };
    for (auto const& row : std::vector<Row> {{"local_abc.json", "local_abc.json"}, {"", ""},
             {"/home/u/.claude/projects/-home-u-code-demo-app/6ff29ce2.jsonl", "6ff29ce2.jsonl"},
             {"/home/u/.claude/projects/", ""}, {"/", ""}, {"a//b", "b"}, {"dir\\file", "dir\\file"}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(file_name_of(row.path), row.name);
    }
}

// A missing key, a null member and a value that is not an object all read as null, so a caller
// cannot tell "waitingFor":null from no such member. Keys match by exact case.
TEST(SessionRecordHelpers, MemberReadsMissingAsNull)
{
    auto const object = json::parse(R"({"status":"waiting","waitingFor":null,"pid":12993})");
    EXPECT_EQ(member(object, "status"), "waiting");
    EXPECT_EQ(member(object, "pid"), 12993);
    EXPECT_TRUE(member(object, "waitingFor").is_null());
    EXPECT_TRUE(member(object, "name").is_null());
    EXPECT_TRUE(member(object, "Status").is_null());
    EXPECT_TRUE(member(json::parse(R"(["status"])"), "status").is_null());
    EXPECT_TRUE(member(json("status"), "status").is_null());
    EXPECT_TRUE(member(json(), "status").is_null());
    // Because null is itself accepted as input, lookups can be chained without a check at each
    // level.
    EXPECT_TRUE(member(member(object, "missing"), "deeper").is_null());
}
