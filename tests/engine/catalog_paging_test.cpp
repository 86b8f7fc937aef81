/*
 * Checks which rows a catalog page holds, in what order, and which errors stop it. The first tests
 * fill a small catalog and compare returned keys with lists written out by hand, covering cursors,
 * project pages, search, input limits, damaged rows, hidden sessions and look-ups by key. The
 * later ones fill thousands of rows from a seeded generator and compare catalog_page with
 * defined_page, a plain single-query statement of the same answer, by way of answer_of. Where
 * scopes, tool filters or hidden lists matter, rows and markers are written first and a second
 * reader is opened on the same path afterwards.
 */
#include "engine/catalog/paging.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/views.h"
#include "engine/catalog/writer.h"

#include "tests/support/catalog_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;

namespace {

using RowSpec = vorna::testing::CatalogRowSpec;
using vorna::testing::catalog_row;

// Adds two ways of reading keys to the shared catalog fixture. page_keys reads one page and hands
// an error back to the caller, while walk follows cursors to the end and reports failures itself
// through EXPECT, since ASSERT cannot be used in a function that returns a value.
struct PagingFixture : vorna::testing::CatalogFixture {
    vorna::Result<std::vector<std::string>> page_keys(CatalogPageQuery const& query)
    {
        auto page = catalog_page(catalog, query);
        if (!page)
            return vorna::fail(page.error());
        std::vector<std::string> keys;
        for (auto const& row : *page)
            keys.push_back(row.key);
        return keys;
    }

    // Every page of the query, each continued from the last row of the one before.
    std::vector<std::string> walk(CatalogPageQuery query)
    {
        std::vector<std::string> keys;
        // The bound ends the test if a cursor fails to move on; without it, the same page would be
        // read forever. Seven rows at a page size of 2 take five reads: 2, 2, 2 and 1 rows, then
        // the empty page that breaks the loop.
        for (int pages = 0; pages < 100; ++pages) {
            auto page = catalog_page(catalog, query);
            EXPECT_TRUE(page) << page.error();
            if (!page || page->empty())
                break;
            EXPECT_LE(page->size(), query.page_size);
            for (auto const& row : *page)
                keys.push_back(row.key);
            // The cursor's form depends on the kind of page: two values (time, key) for the whole
            // catalog, three (time, start, key) within a project. A cursor of the other form is
            // refused, so the flag has to follow project_root. The query is taken by value, so the
            // caller's copy keeps its own cursor.
            query.cursor = metadata_cursor_text(page->back(), query.project_root.has_value());
        }
        return keys;
    }
};

using Keys = std::vector<std::string>;

// Turns success into an empty string, so comparing with an expected error also fails when the call
// unexpectedly succeeds, and error() is not called on a result that holds a value.
template <class T>
std::string error_of(vorna::Result<T> const& result)
{
    return result ? std::string() : result.error();
}

} // namespace

TEST(CatalogPage, WalksNewestFirstWithTiesByKeyDescending)
{
    PagingFixture fixture;
    fixture.add({
        {"claude:a", 300}, {"claude:b", 200}, {"codex:c", 200}, {"claude:it's", 200},
        {"claude:d", 100.25}, {"claude:e", 0}, {"opencode:f", 400, "/w/other"},
    });
    // Three rows share the time 200 and fall back to descending key order: "codex:c" comes before
    // the claude keys because 'o' is above 'l', and "claude:it's" before "claude:b" because 'i' is
    // above 'b'.
    Keys const newest_first = {"opencode:f", "claude:a", "codex:c", "claude:it's", "claude:b", "claude:d", "claude:e"};

    auto whole = fixture.page_keys({});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, newest_first);
    // Pages of two cut through the tie at 200: the second page ends on "claude:it's" and the third
    // has to begin with "claude:b". A cursor that compared times alone would lose that row or
    // repeat its neighbours.
    EXPECT_EQ(fixture.walk({.page_size = 2}), newest_first);
    EXPECT_EQ(fixture.walk({.page_size = kHistoryPageSize}), newest_first);

    // Strictly after [U, K]: older times, and equal times with smaller keys.
    struct Case {
        std::string cursor;
        Keys want;
    };
    // A cursor marks a position and need not name a stored row. No key is "~", but it sorts above
    // the letters, so [200,"~"] is followed by the three rows at 200; 1e9 is newer than every row
    // here, so the whole list follows. Spaces around the array and 200.0 in place of 200 are
    // accepted.
    std::vector<Case> cases = {
        {R"([200,"codex:c"])", {"claude:it's", "claude:b", "claude:d", "claude:e"}},
        {R"([200,"claude:it's"])", {"claude:b", "claude:d", "claude:e"}},
        {R"( [200.0, "claude:b"] )", {"claude:d", "claude:e"}},
        {R"([200,"~"])", {"codex:c", "claude:it's", "claude:b", "claude:d", "claude:e"}},
        {R"([100.25,"claude:d"])", {"claude:e"}},
        {R"([0,"claude:e"])", {}},
        {R"([1e9,""])", newest_first},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cursor);
        auto keys = fixture.page_keys({.cursor = c.cursor});
        ASSERT_TRUE(keys) << keys.error();
        EXPECT_EQ(*keys, c.want);
    }
}

TEST(CatalogPage, ProjectPagePutsUndatedRowsLastByStartTime)
{
    PagingFixture fixture;
    // Rows with an updated time of 0 count as undated and are ordered among themselves by
    // started_ts, descending, then by key. A dated row's start plays no part: "claude:dated"
    // started at 5, earlier than three of the undated rows, and still precedes them.
    fixture.add({
        {.key = "claude:old-start", .updated = 0, .started_ts = 50},
        {.key = "claude:x-start", .updated = 0, .started_ts = 90},
        {.key = "claude:y-start", .updated = 0, .started_ts = 90},
        {.key = "claude:no-start", .updated = 0},
        {.key = "claude:dated", .updated = 10, .started_ts = 5},
        {.key = "claude:newest", .updated = 20},
        {.key = "claude:elsewhere", .updated = 30, .root = "/w/other"},
        {.key = "claude:closed", .updated = 15, .archived = true},
    });
    Keys const order = {"claude:newest", "claude:closed", "claude:dated", "claude:y-start", "claude:x-start",
        "claude:old-start", "claude:no-start"};
    // The second page ends on "claude:y-start" and the third begins with "claude:x-start", both
    // started at 90, so the cursor must carry the start time and the key to part them. Archived
    // rows stay in a project page unless open_only is set.
    EXPECT_EQ(fixture.walk({.page_size = 2, .project_root = "/w/app"}), order);
    EXPECT_EQ(fixture.walk({.page_size = kProjectNewestPageSize, .project_root = "/w/app", .open_only = true}),
        (Keys {"claude:newest", "claude:dated", "claude:y-start", "claude:x-start", "claude:old-start",
            "claude:no-start"}));

    auto after = fixture.page_keys({.cursor = R"([0,90,"claude:y-start"])", .project_root = "/w/app"});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, (Keys {"claude:x-start", "claude:old-start", "claude:no-start"}));

    // A root without rows gives an empty page, not an error.
    auto unknown_root = fixture.page_keys({.project_root = "/w/nothing"});
    ASSERT_TRUE(unknown_root) << unknown_root.error();
    EXPECT_TRUE(unknown_root->empty());
}

TEST(CatalogPage, SearchMatchesTextAsItIs)
{
    PagingFixture fixture;
    // Times fall from 9 to 1 in the order of listing, so each expected list below reads in the
    // same order as these rows.
    fixture.add({
        {.key = "claude:case", .updated = 9, .title = "Fix the BUILD"},
        {.key = "claude:quote", .updated = 8, .title = "it's done"},
        {.key = "claude:percent", .updated = 7, .title = "100% sure"},
        {.key = "claude:underscore", .updated = 6, .title = "snake_case names"},
        {.key = "claude:backslash", .updated = 5, .title = R"(C:\temp)"},
        {.key = "claude:accent", .updated = 4, .title = "Größe ändern"},
        {.key = "claude:by-name", .updated = 3, .root = "/w/tools", .title = "misc", .project_name = "BuildKit"},
        {.key = "claude:alias", .updated = 2, .root = "/w/renamed", .title = "misc", .project_name = "other"},
        {.key = "claude:plain", .updated = 1, .title = "plain words"},
    });
    Keys const all = {"claude:case", "claude:quote", "claude:percent", "claude:underscore", "claude:backslash",
        "claude:accent", "claude:by-name", "claude:alias", "claude:plain"};
    struct Case {
        std::string search;
        std::vector<std::string> alias_roots;
        Keys want;
    };
    std::vector<Case> cases = {
        {"build", {}, {"claude:case", "claude:by-name"}},
        {"'", {}, {"claude:quote"}},
        {"it's", {}, {"claude:quote"}},
        {"%", {}, {"claude:percent"}},
        {"_", {}, {"claude:underscore"}},
        {"\\", {}, {"claude:backslash"}},
        {"ße ä", {}, {"claude:accent"}},
        {"100%", {"/w/renamed"}, {"claude:percent", "claude:alias"}},
        {"nothing like it", {"/w/renamed", "/w/it's"}, {"claude:alias"}},
        {"nothing like it", {}, {}},
        {"   \t", {"/w/renamed"}, all},
        {"", {}, all},
        {"\xE3\x80\x80", {}, all}, // an ideographic space is blank too
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.search);
        auto keys = fixture.page_keys({.search = c.search, .alias_roots = c.alias_roots});
        ASSERT_TRUE(keys) << keys.error();
        EXPECT_EQ(*keys, c.want);
    }
}

TEST(CatalogPage, RefusesWhatIsOverItsLimitsOrMalformed)
{
    PagingFixture fixture;
    fixture.add({{"claude:a", 5}});

    struct Case {
        std::string name;
        CatalogPageQuery query;
        std::string error; // empty: the page is read
    };
    // Each limit is tried at its last accepted size and one beyond. The text [9,"k"] is 7 bytes,
    // so kCursorBudget - 7 spaces fill the budget exactly. A search is measured with its trailing
    // spaces, yet an entirely blank one passes at 600 bytes because it counts as no search. Cases
    // with two faults fix which error wins: the project root before the search, and the search or
    // the alias roots before the cursor. 1e400 is beyond a double's range.
    std::vector<Case> cases = {
        {"cursor of 2,048 bytes", {.cursor = R"([9,"k"])" + std::string(kCursorBudget - 7, ' ')}, ""},
        {"cursor of 2,049 bytes", {.cursor = R"([9,"k"])" + std::string(kCursorBudget - 6, ' ')},
            std::string(kInvalidCursor)},
        {"time only", {.cursor = "[9]"}, std::string(kInvalidCursor)},
        {"trailing letter", {.cursor = R"([9,"k"]x)"}, std::string(kInvalidCursor)},
        {"two values on a project page", {.cursor = R"([9,"k"])", .project_root = "/w/app"},
            std::string(kInvalidCursor)},
        {"three values without a project", {.cursor = R"([9,0,"k"])"}, std::string(kInvalidCursor)},
        {"not finite", {.cursor = R"([1e400,"k"])"}, std::string(kInvalidCursor)},
        {"key first", {.cursor = R"(["k",9])"}, std::string(kInvalidCursor)},
        {"key not text", {.cursor = "[9,9]"}, std::string(kInvalidCursor)},
        {"object", {.cursor = R"({"u":9,"k":"k"})"}, std::string(kInvalidCursor)},
        {"empty", {.cursor = ""}, std::string(kInvalidCursor)},
        {"byte-order mark", {.cursor = "\xEF\xBB\xBF[9,\"k\"]"}, std::string(kInvalidCursor)},
        {"search of 512 bytes", {.search = "x" + std::string(kSearchBudget - 1, ' ')}, ""},
        {"search of 513 bytes, mostly spaces", {.search = "x" + std::string(kSearchBudget, ' ')},
            std::string(kQueryTooLong)},
        {"blank search of 600 bytes", {.search = std::string(600, ' ')}, ""},
        {"root of 2,048 bytes", {.project_root = std::string(kProjectRootBudget, 'r')}, ""},
        {"root of 2,049 bytes", {.project_root = std::string(kProjectRootBudget + 1, 'r')},
            std::string(kProjectRootExceedsBudget)},
        {"256 alias roots", {.search = "x", .alias_roots = std::vector<std::string>(kAliasRootCap, "/w")}, ""},
        {"257 alias roots before a bad cursor",
            {.search = "x", .cursor = "bad", .alias_roots = std::vector<std::string>(kAliasRootCap + 1, "/w")},
            std::string(kAliasRootsExceedBudget)},
        {"an alias root of 2,049 bytes", {.alias_roots = {std::string(kAliasRootBudget + 1, 'r')}},
            std::string(kAliasRootsExceedBudget)},
        {"root before search", {.search = std::string(600, 'x'), .project_root = std::string(3000, 'r')},
            std::string(kProjectRootExceedsBudget)},
        {"search before cursor", {.search = std::string(600, 'x'), .cursor = "bad"}, std::string(kQueryTooLong)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = catalog_page(fixture.catalog, c.query);
        if (c.error.empty())
            EXPECT_TRUE(page) << page.error();
        else
            EXPECT_EQ(error_of(page), c.error);
    }
}

TEST(CatalogPage, FailsOnTheFirstDamagedRowOfThePage)
{
    PagingFixture fixture;
    fixture.add({{"claude:good", 9}, {"claude:older", 1}});
    // Row text stored as a blob is passed over without an error, unlike the two kinds of damage
    // added further down.
    fixture.insert_raw({.key = "claude:blob", .updated = 8.0, .root = std::string("/w/app"),
        .text = SqliteBlob {"not text"}});
    auto keys = fixture.page_keys({});
    ASSERT_TRUE(keys) << keys.error();
    EXPECT_EQ(*keys, (Keys {"claude:good", "claude:older"}));

    fixture.insert_raw({.key = "claude:big", .updated = 7.0, .root = std::string("/w/app"),
        .text = std::string(kRowBudget + 1, ' ')});
    EXPECT_EQ(error_of(catalog_page(fixture.catalog, {})), kRowExceedsBudget);
    // A page that ends before the damaged row reads.
    EXPECT_TRUE(catalog_page(fixture.catalog, {.page_size = 2}));

    // At 8.5 this row comes ahead of the oversized one at 7, so its error replaces the earlier
    // one: the page reports the first damage in page order, not the first stored.
    fixture.insert_raw({.key = "claude:broken", .updated = 8.5, .root = std::string("/w/app"),
        .text = std::string("{\"key\":")});
    EXPECT_EQ(error_of(catalog_page(fixture.catalog, {})), kRowInvalid);

    // The active view is temporary and belongs to the connection that created it. The fixture's
    // own connection has none, so SQLite's message comes through unchanged.
    EXPECT_EQ(error_of(catalog_page(fixture.catalog, {.active = true})),
        "no such table: temp.active_catalog");
}

TEST(CatalogPage, ActiveViewLeavesOutHiddenSessions)
{
    PagingFixture fixture;
    fixture.add({{"claude:hidden", 1'700'000'000}, {"claude:shown", 1'600'000'000}});
    HiddenFilterLists lists;
    // The mark's last number is the row's updated time multiplied by 1,000, so a mark exactly as
    // old as the row is enough to hide it.
    lists.sessions = {{"claude:hidden", std::nullopt, 1'700'000'000'000}};
    auto reader = apply_hidden_filter(fixture.path, lists);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_TRUE(reader->hidden_view);

    // Reads through the filtered connection, where both views exist, so the flag alone decides
    // whether the hidden session shows. A failed read is reported by EXPECT and then gives an
    // empty list in place of a value that is not there.
    auto keys_of = [&](bool active) {
        auto page = catalog_page(*reader, {.active = active});
        EXPECT_TRUE(page) << page.error();
        Keys keys;
        for (auto const& row : page.value_or(std::vector<Row> {}))
            keys.push_back(row.key);
        return keys;
    };
    EXPECT_EQ(keys_of(true), (Keys {"claude:shown"}));
    EXPECT_EQ(keys_of(false), (Keys {"claude:hidden", "claude:shown"}));
    // A look-up by key ignores the hidden marks.
    EXPECT_TRUE(catalog_row_by_key(*reader, "claude:hidden"));
}

TEST(CatalogFilterSql, CountsTheRowsOfThePage)
{
    PagingFixture fixture;
    fixture.add({
        {.key = "claude:a", .updated = 3, .title = "Alpha"},
        {.key = "claude:b", .updated = 2, .title = "alphabet", .archived = true},
        {.key = "claude:c", .updated = 1, .root = "/w/alias", .title = "gamma"},
        {.key = "claude:d", .updated = 1, .root = "/w/other", .title = "alpha"},
    });
    std::vector<std::string> const aliases = {"/w/alias"};
    // Puts the condition into a statement that already has a parameter, as another caller might.
    // Every row is dated above 0, so updated>?1 excludes nothing and the count is due to the
    // condition alone. A failed query gives -1, which no real count can equal.
    auto count = [&](std::optional<std::string_view> search, std::optional<std::string_view> root, bool open_only) {
        auto condition = catalog_filter_sql(search, aliases, root, open_only);
        EXPECT_TRUE(condition) << condition.error();
        // The caller's own numbered parameter comes first; the condition's follow it.
        auto params = condition->params;
        params.insert(params.begin(), SqliteParam {std::int64_t {0}});
        // SQLite numbers a bare ? one above the highest number used so far, so the condition's
        // parameters start at 2 after ?1. That is why the extra value goes to the front of the
        // list and the ?1 stands before the condition in the text.
        auto rows = sqlite_query_rows(fixture.catalog.conn,
            "SELECT count(*) FROM temp.available_catalog WHERE updated>?1 AND " + condition->sql, params);
        EXPECT_TRUE(rows) << rows.error();
        return rows ? rows->front().front().as_integer().value_or(-1) : -1;
    };
    EXPECT_EQ(count(std::nullopt, std::nullopt, false), 4);
    // Titles a, b and d contain "alpha" and c comes in through its alias root, which makes 4.
    // Leaving out the archived b gives 3, and asking for /w/app as well drops c and d, leaving 1.
    // "bet" finds "alphabet" and again the alias row.
    EXPECT_EQ(count("ALPHA", std::nullopt, false), 4);
    EXPECT_EQ(count("ALPHA", std::nullopt, true), 3);
    EXPECT_EQ(count("alpha", "/w/app", true), 1);
    EXPECT_EQ(count("bet", std::nullopt, false), 2);
    EXPECT_EQ(count(std::nullopt, "/w/alias", false), 1);

    // Without a search the aliases add neither text nor parameters. The condition is still a valid
    // expression, so callers can join it with AND without testing for an empty string.
    auto plain = catalog_filter_sql(std::nullopt, aliases, std::nullopt, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->sql, "1=1");
    EXPECT_TRUE(plain->params.empty());
}

TEST(CatalogRowByKey, FindsOnlyStoredReadableRowsWithinTheScopes)
{
    PagingFixture fixture;
    // The prefix "claude:" is 7 bytes, so long_key is exactly kLookupKeyBudget long and
    // too_long_key one byte over.
    std::string const long_key = "claude:" + std::string(kLookupKeyBudget - 7, 'k');
    std::string const too_long_key = long_key + "k";
    fixture.add({{"claude:it's \"q\"", 5}, {"codex:c", 4}, {long_key, 3}});
    fixture.insert_raw({.key = too_long_key, .updated = 2.0, .root = std::string("/w/app"),
        .text = std::string(R"({"key":"x"})")});
    fixture.insert_raw({.key = "claude:big", .updated = 1.0, .root = std::string("/w/app"),
        .text = std::string(kRowBudget + 1, ' ')});
    fixture.insert_raw({.key = "claude:broken", .updated = 1.0, .root = std::string("/w/app"),
        .text = std::string("[]")});

    auto found = catalog_row_by_key(fixture.catalog, "claude:it's \"q\"");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, catalog_row({"claude:it's \"q\"", 5}));
    EXPECT_TRUE(catalog_row_by_key(fixture.catalog, long_key));
    // Each of these gives no row: a key over the budget, one that is not stored, a row text that
    // is too large, valid JSON that is not an object, a key that would match others if it were
    // taken as a pattern, and a key with a NUL inside. The length 7 keeps that NUL, where a plain
    // literal would stop at "bad".
    for (std::string key : {too_long_key, std::string("claude:missing"), std::string("claude:big"),
             std::string("claude:broken"), std::string("claude:%"), std::string("bad\0key", 7)}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(catalog_row_by_key(fixture.catalog, key));
    }

    // Hiding a tool takes its rows out of the scopes.
    ASSERT_TRUE(set_marker(fixture.catalog, "filters", R"([["codex"],[],[],[]])"));
    auto reader = open_catalog_reader(fixture.path);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_FALSE(catalog_row_by_key(*reader, "codex:c"));
    EXPECT_TRUE(catalog_row_by_key(*reader, "claude:it's \"q\""));
}

TEST(MetadataCursorText, ReadsBackToTheRowsExactValues)
{
    // The time has more digits than a double can hold, so the comparison is with the rounded value
    // in the row. The cursor text must read back to that same double; a shortened one would shift
    // the page border and skip or repeat rows.
    Row dated = catalog_row({.key = "claude:\"odd\" ü", .updated = 1'700'000'000.123456789, .started_ts = 3});
    Row undated = catalog_row({.key = "codex:u", .updated = 0, .started_ts = 0.1});
    EXPECT_EQ(parse_metadata_cursor(metadata_cursor_text(dated, false), false),
        (MetadataCursor {dated.updated, std::nullopt, dated.key}));
    // For a dated row the middle value is 0.0 and not its start of 3, because started_ts orders
    // undated rows alone. The undated row below carries its 0.1 there.
    EXPECT_EQ(parse_metadata_cursor(metadata_cursor_text(dated, true), true),
        (MetadataCursor {dated.updated, 0.0, dated.key}));
    EXPECT_EQ(parse_metadata_cursor(metadata_cursor_text(undated, true), true),
        (MetadataCursor {0.0, 0.1, "codex:u"}));
    EXPECT_EQ(metadata_cursor_text(undated, false), R"([0.0,"codex:u"])");
}

namespace {

// --- the page as its query is defined ---
//
// One query over the view, its condition as catalog_filter_sql writes it,
// newest first from the cursor: what catalog_page answers, however it finds
// the rows.

vorna::Result<std::vector<Row>> defined_page(MetadataCatalog& catalog, CatalogPageQuery const& query)
{
    std::optional<std::string_view> search;
    if (query.search)
        search = *query.search;
    std::optional<std::string_view> root;
    if (query.project_root)
        root = *query.project_root;
    auto condition = catalog_filter_sql(search, query.alias_roots, root, query.open_only);
    if (!condition)
        return vorna::fail(condition.error());
    bool const within_project = query.project_root.has_value();
    if (query.cursor) {
        auto cursor = parse_metadata_cursor(*query.cursor, within_project);
        if (!cursor)
            return vorna::fail(std::string(kInvalidCursor));
        if (cursor->undated) {
            // Row values compare from left to right, so (updated,key)<(200,'codex:c') holds for an
            // older time, or for 200 with a smaller key. With both sorted descending, that is
            // exactly what follows the cursor. The columns must match those of ORDER BY below in
            // number and order.
            condition->sql += " AND (updated,(" + std::string(kUndatedOrder) + "),key)<(?,?,?)";
            condition->params.emplace_back(cursor->updated);
            condition->params.emplace_back(*cursor->undated);
        } else {
            condition->sql += " AND (updated,key)<(?,?)";
            condition->params.emplace_back(cursor->updated);
        }
        condition->params.emplace_back(cursor->key);
    }
    std::string order = within_project ? "updated DESC,(" + std::string(kUndatedOrder) + ") DESC,key DESC"
                                       : "updated DESC,key DESC";
    // The cap keeps a very large page_size from turning negative in the conversion, as SQLite
    // takes a negative LIMIT to mean no limit.
    condition->params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(query.page_size, INT64_MAX)));
    auto rows = sqlite_query_rows(catalog.conn,
        "SELECT row FROM " + std::string(query.active ? "temp.active_catalog" : "temp.available_catalog")
            + " WHERE " + condition->sql + " ORDER BY " + order + " LIMIT ?",
        condition->params);
    if (!rows)
        return vorna::fail(rows.error());
    return collect_catalog_rows(*rows);
}

// Makes two results comparable as text, errors included, so a page that fails has to fail with the
// same message on both sides. Keys and their order are compared; the other fields of a row are
// not.
std::string answer_of(vorna::Result<std::vector<Row>> const& page)
{
    if (!page)
        return "error: " + page.error();
    std::string keys;
    for (auto const& row : *page)
        keys += row.key + "\n";
    return keys;
}

// A fixed sequence of choices, the same on every run and platform.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : m_state(seed) {}

    // Advances the state by a fixed step and mixes it into a number below n. Unsigned 64-bit
    // arithmetic wraps the same way everywhere, whereas the standard library's distributions may
    // differ between implementations. n must not be 0, since it is a divisor.
    std::size_t below(std::size_t n)
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<std::size_t>((z ^ (z >> 31)) % n);
    }

    // The list must not be empty. The result refers into it, so the list has to outlive the use.
    template <class T>
    T const& pick(std::vector<T> const& items)
    {
        return items[below(items.size())];
    }

private:
    std::uint64_t m_state;
};

// Titles and project names as the table may hold them: mixed case, other
// scripts, bytes that are not UTF-8, a NUL byte, and blobs.
std::vector<SqliteParam> const kTitles = {std::string("Fix the BUILD"), std::string("build kit"),
    std::string("Gr\xC3\xB6\xC3\x9F" "e \xC3\xA4ndern"), std::string("\xC3\x89" "COLE"), std::string("\xC3\xA9" "cole"),
    std::string("snake_case"), std::string("100% sure"), std::string("it's"), std::string("C:\\temp"),
    std::string("\x80" "abc"), std::string("a\x80" "bc"), std::string("MODULE 97"), std::string("module 9"),
    std::string(""), SqliteBlob {"build"}, SqliteBlob {std::string("nul\0 build", 10)}, std::string("plain words"),
    std::string("plain words"), std::string("plain words"), std::string("quiet day"), std::string("quiet day"),
    std::string("notes"), std::string("notes"), std::string("notes"), std::string("notes")};
// Entries are drawn evenly, so repeating one raises its share: "app" falls to about three rows in
// eight, and among the titles "notes" to about four in 25.
std::vector<SqliteParam> const kNames = {std::string("app"), std::string("BuildKit"), std::string("other"),
    std::string("\xC3\x89" "cole"), SqliteBlob {"build"}, std::string(""), std::string("app"), std::string("app")};
std::vector<std::string> const kRoots = {"/w/app", "/w/renamed", "/w/other", "/w/it's"};

// A catalog of rows in date order on disk, or scattered over it.
void fill(PagingFixture& fixture, int count, bool scattered)
{
    // The seed comes from the arguments, so the same count and layout give the same catalog on
    // each run.
    Dice dice(static_cast<std::uint64_t>(count) + (scattered ? 1 : 0));
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<std::size_t>(i)] = i;
    // A shuffle that swaps each place, from the last down, with one at or before it. It changes
    // the order of insertion and thus where rows lie in the table; row i keeps its key and date.
    if (scattered) {
        for (std::size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[dice.below(i)]);
    }
    ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, "BEGIN"));
    for (int i : order) {
        // Integer division gives three neighbours one date: rows 0, 1 and 2 get 1,000,000 and rows
        // 3 to 5 get 999,999, so page borders often fall inside a tie. The title in the encoded
        // text is 200 letters t, while the title column gets a drawn one. The draws stand in
        // braces, which C++ evaluates from left to right; as plain function arguments they could
        // come in a different order with another compiler.
        auto spec = RowSpec {.key = "claude:" + std::to_string(i), .updated = 1'000'000.0 - (i / 3),
            .root = dice.pick(kRoots), .title = std::string(200, 't'), .archived = dice.below(5) == 0};
        auto text = encode_row(catalog_row(spec));
        ASSERT_TRUE(text) << text.error();
        // CAST changes a bound blob to text with the same bytes. This is how a title with a NUL
        // byte gets into the column as text.
        auto done = sqlite_execute(fixture.catalog.conn,
            "INSERT INTO catalog VALUES(?1,?2,?3,CAST(?4 AS TEXT),'quiet',?5,?6,CAST(?7 AS TEXT))",
            {spec.key, spec.updated, spec.root, dice.pick(kTitles), std::int64_t {spec.archived ? 1 : 0}, *text,
                dice.pick(kNames)});
        ASSERT_TRUE(done) << done.error();
    }
    ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, "COMMIT"));
}

// The statements a connection starts that hold every part given.
class StatementLog {
public:
    // SQLite keeps the address of this object until the trace is removed, so the log cannot be
    // copied and the connection must outlive it. A connection has one trace callback, so a second
    // log on it would replace the first.
    explicit StatementLog(MetadataCatalog& catalog) : m_db(catalog.conn.raw())
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementLog::record, this);
    }
    ~StatementLog() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    StatementLog(StatementLog const&) = delete;
    StatementLog& operator=(StatementLog const&) = delete;

    // Looks in the statement's text as prepared, where parameters are still question marks. A part
    // such as "(updated,key)<(?,?)" can therefore be matched whatever values are bound.
    std::size_t count(std::initializer_list<std::string_view> parts) const
    {
        return static_cast<std::size_t>(std::ranges::count_if(m_sql, [&](std::string const& sql) {
            return std::ranges::all_of(
                parts, [&](std::string_view part) { return sql.find(part) != std::string::npos; });
        }));
    }

private:
    // Static because SQLite takes a plain function pointer; the object comes back through the
    // second argument. For SQLITE_TRACE_STMT the third is the prepared statement. The null check
    // matters because a string cannot be built from a null pointer.
    static int record(unsigned, void* self, void* stmt, void*)
    {
        if (char const* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))
            static_cast<StatementLog*>(self)->m_sql.emplace_back(sql);
        return 0;
    }

    sqlite3* m_db;
    std::vector<std::string> m_sql;
};

// Some literals are split because a hex escape takes in all hex digits that follow: "\x80a" would
// be one escape, not the byte 0x80 and an a. The list mixes letter case, accented letters, a lone
// byte that is not valid UTF-8, pattern characters and "zzzz", which no generated title or project
// name contains.
std::vector<std::string> const kSearches = {"build", "BUILD", "\xC3\x9F" "e", "\xC3\x89", "\xC3\xA9", "\x80",
    "\x80" "a", "module 9", "zzzz", "'", "%", "_", "it's", "a", " 9", "\\", "NUL", "plain words", "notes"};

} // namespace

TEST(CatalogPageSearch, AgreesWithThePageQueryWhereverTheRowsLie)
{
    std::size_t walked_on = 0;
    std::size_t passes = 0;
    for (bool scattered : {false, true}) {
        SCOPED_TRACE(scattered ? "scattered" : "in date order");
        PagingFixture fixture;
        // 4,000 rows are enough to go beyond the first 2,048 in page order, so searches that are
        // not satisfied early have to go on.
        fill(fixture, 4'000, scattered);
        auto reader = open_catalog_reader(fixture.path);
        ASSERT_TRUE(reader) << reader.error();
        Dice dice(scattered ? 11 : 12);
        for (auto const& search : kSearches) {
            for (std::size_t page_size : {std::size_t {1}, std::size_t {7}, kHistoryPageSize}) {
                CatalogPageQuery query {.search = search, .page_size = page_size};
                if (dice.below(3) == 0)
                    query.alias_roots = {"/w/renamed"};
                query.open_only = dice.below(3) == 0;
                SCOPED_TRACE("search " + search + ", " + std::to_string(page_size) + " rows");
                auto defined = defined_page(*reader, query);
                ASSERT_TRUE(defined) << defined.error();
                {
                    // The log lives in its own block, opened after defined_page has run and closed
                    // before the next page, so the counters see the statements of this one
                    // catalog_page call.
                    StatementLog log(*reader);
                    EXPECT_EQ(answer_of(catalog_page(*reader, query)), answer_of(defined));
                    // The two marks tell apart how the search goes on: a sort over "+updated",
                    // where the unary plus keeps SQLite from using an index for that column, or a
                    // further walk from a cursor with the folded search.
                    passes += log.count({"+updated DESC"});
                    walked_on += log.count({"vorna_folded_search", "(updated,key)<(?,?)"});
                }
                // And the page after it.
                if (!defined->empty() && defined->size() == page_size) {
                    query.cursor = metadata_cursor_text(defined->back(), false);
                    EXPECT_EQ(answer_of(catalog_page(*reader, query)), answer_of(defined_page(*reader, query)));
                }
            }
        }
    }
    // Both ways on from the first stretch were taken.
    EXPECT_GT(passes, 0u);
    EXPECT_GT(walked_on, 0u);
}

TEST(CatalogPageSearch, AgreesOnHiddenMarksAndDamagedRows)
{
    PagingFixture fixture;
    fill(fixture, 3'000, true);
    // Damage at the newest end, in the middle and at the oldest end of the catalog.
    fixture.insert_raw({.key = "claude:broken-new", .updated = 2'000'000.0, .root = std::string("/w/app"),
        .text = std::string("{\"key\":")});
    // The 3,000 filled rows are dated from 1,000,000 down to 999,001, so 999,500 and 999,400 lie
    // among them, 2,000,000 above them and 1.0 below.
    fixture.insert_raw({.key = "claude:big-mid", .updated = 999'500.0, .root = std::string("/w/app"),
        .text = std::string(kRowBudget + 1, ' ')});
    fixture.insert_raw({.key = "claude:blob-mid", .updated = 999'400.0, .root = std::string("/w/app"),
        .text = SqliteBlob {"not text"}});
    fixture.insert_raw({.key = "claude:bytes-old", .updated = 1.0, .root = std::string("/w/app"),
        .text = std::string("{\"key\":\"\xFF\"}")});
    // The new title brings the four damaged rows into the results for "damaged" and "notes".
    ASSERT_TRUE(sqlite_execute(fixture.catalog.conn,
        "UPDATE catalog SET title='damaged notes' WHERE key IN ('claude:broken-new','claude:big-mid',"
        "'claude:blob-mid','claude:bytes-old')"));
    HiddenFilterLists lists;
    // The marks' time is far beyond 1,000 times any date here, so they cover the session and the
    // whole /w/other project whatever the age of the rows.
    lists.sessions = {{"claude:7", std::nullopt, 4'000'000'000'000}};
    lists.projects = {{"/w/other", 4'000'000'000'000}};
    auto hidden = apply_hidden_filter(fixture.path, lists);
    ASSERT_TRUE(hidden) << hidden.error();
    for (bool active : {false, true}) {
        for (auto const& search : {"damaged", "notes", "zzzz", "build"}) {
            // 4,000 is more than the catalog holds, so that page has room for every match down to
            // the oldest row.
            for (std::size_t page_size : {std::size_t {1}, kHistoryPageSize, std::size_t {4'000}}) {
                SCOPED_TRACE(std::string(search) + ", " + std::to_string(page_size) + (active ? ", active" : ""));
                CatalogPageQuery query {.active = active, .search = search, .page_size = page_size};
                EXPECT_EQ(answer_of(catalog_page(*hidden, query)), answer_of(defined_page(*hidden, query)));
                // This position lies between the damaged rows at 999,500 and 999,400. The page
                // passes by the first two and meets only the blob and the oldest one, so the
                // expected answer differs from that of the page without a cursor.
                query.cursor = R"([999450.0,"claude:zzz"])";
                EXPECT_EQ(answer_of(catalog_page(*hidden, query)), answer_of(defined_page(*hidden, query)));
            }
        }
    }
    // A NUL byte in the search fails the page query's binding.
    CatalogPageQuery nul {.search = std::string("no\0tes", 6)};
    EXPECT_EQ(answer_of(catalog_page(*hidden, nul)), answer_of(defined_page(*hidden, nul)));
    // Agreement alone would also hold if both failed for some unrelated reason, so the message is
    // checked as well.
    EXPECT_EQ(answer_of(catalog_page(*hidden, nul)), "error: " + std::string(kSqliteBadSql));
}

TEST(CatalogPageSearch, AScopedViewFailsOnlyWhereThePageQueryReadsIt)
{
    PagingFixture fixture;
    fill(fixture, 3'000, true);
    // Scopes without desktop sessions read every Claude row's text; one of them is damaged.
    SourceScopes scopes;
    scopes.cli = scopes.live = true;
    auto encoded = encode_source_scopes(scopes);
    ASSERT_TRUE(encoded);
    ASSERT_TRUE(set_marker(fixture.catalog, "source_scopes", *encoded));
    // Dated 10.0, the damaged row is the oldest. A page that fills from newer rows need not come
    // to it, while "zzzz" has no match in the filled rows and so cannot stop early. Either way
    // catalog_page must succeed or fail exactly as the reference does.
    fixture.insert_raw({.key = "claude:damaged", .updated = 10.0, .root = std::string("/w/app"),
        .text = std::string("{")});
    auto reader = open_catalog_reader(fixture.path);
    ASSERT_TRUE(reader) << reader.error();
    for (auto const& search : {"notes", "zzzz", "plain words"}) {
        for (std::size_t page_size : {std::size_t {1}, kHistoryPageSize}) {
            SCOPED_TRACE(std::string(search) + ", " + std::to_string(page_size));
            CatalogPageQuery query {.search = search, .page_size = page_size};
            EXPECT_EQ(answer_of(catalog_page(*reader, query)), answer_of(defined_page(*reader, query)));
        }
    }
}

TEST(CatalogPageSearch, NullKeysAtTheFirstStretchsEndAreNotLost)
{
    PagingFixture fixture;
    fill(fixture, 3'000, false);
    // Rows without a key beside the 2,048th row in page order, whose date
    // three rows share; only they hold the search. The journal's trigger
    // refuses them, as a file another program wrote would not.
    ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, "DROP TRIGGER catalog_index_ai"));
    // The 682 dates from 1,000,000 to 999,319 hold 2,046 filled rows. SQLite sorts NULL below
    // other values, so the two rows added at 999,319 come last on that date, as the 2,047th and
    // 2,048th. A comparison with NULL is not true in SQL, so continuing with (updated,key)<(?,?)
    // would pass over keyless rows on the cursor's own date.
    for (double updated : {999'319.0, 999'318.0, 999'317.0}) {
        for (int copy = 0; copy < 2; ++copy) {
            // The key column will be NULL, but the encoded text carries a distinct key for each
            // copy. Pages take their keys from that text, so answer_of can tell the six rows
            // apart.
            auto text = encode_row(catalog_row({.key = "claude:null" + std::to_string(static_cast<int>(updated)) + "-"
                    + std::to_string(copy),
                .updated = updated,
                .title = "needle"}));
            ASSERT_TRUE(text) << text.error();
            ASSERT_TRUE(sqlite_execute(fixture.catalog.conn,
                "INSERT INTO catalog VALUES(NULL,?1,'/w/app','needle','quiet',0,?2,'app')", {updated, *text}));
        }
    }
    auto reader = open_catalog_reader(fixture.path);
    ASSERT_TRUE(reader) << reader.error();
    for (std::size_t page_size : {std::size_t {1}, std::size_t {4}, kHistoryPageSize}) {
        SCOPED_TRACE(page_size);
        CatalogPageQuery query {.search = "needle", .page_size = page_size};
        auto defined = defined_page(*reader, query);
        ASSERT_TRUE(defined) << defined.error();
        EXPECT_EQ(answer_of(catalog_page(*reader, query)), answer_of(defined));
        // Three dates with two copies each make 6 matches. Checking the number shows that the
        // reference itself finds the keyless rows, so the two sides cannot agree by both losing
        // them.
        EXPECT_EQ(defined->size(), std::min<std::size_t>(page_size, 6));
    }
}

TEST(CatalogPageSearch, AgreesOnAScopedViewThatLeavesRowsOut)
{
    PagingFixture fixture;
    fill(fixture, 4'000, true);
    // A third of the rows are desktop sessions, which scopes without the desktop app leave out.
    ASSERT_TRUE(sqlite_exec(fixture.catalog.conn,
        "UPDATE catalog SET row=replace(row,'\"surface\":\"cli\"','\"surface\":\"desktop\"') "
        "WHERE CAST(substr(key,8) AS INTEGER)%3=0"));
    // desktop is left unset while cli and live are on. The marker has to be stored before the
    // reader below is opened for its view to be tested with these scopes.
    SourceScopes scopes;
    scopes.cli = scopes.live = true;
    auto encoded = encode_source_scopes(scopes);
    ASSERT_TRUE(encoded);
    ASSERT_TRUE(set_marker(fixture.catalog, "source_scopes", *encoded));
    auto reader = open_catalog_reader(fixture.path);
    ASSERT_TRUE(reader) << reader.error();
    for (auto const& search : kSearches) {
        for (std::size_t page_size : {std::size_t {1}, std::size_t {7}, kHistoryPageSize}) {
            SCOPED_TRACE("search " + search + ", " + std::to_string(page_size) + " rows");
            CatalogPageQuery query {.search = search, .page_size = page_size};
            // The limit has to count rows that remain in the view. If a page counted the left-out
            // desktop rows too, it would come out shorter than the reference or end at a different
            // key.
            auto defined = defined_page(*reader, query);
            ASSERT_TRUE(defined) << defined.error();
            EXPECT_EQ(answer_of(catalog_page(*reader, query)), answer_of(defined));
            if (!defined->empty() && defined->size() == page_size) {
                query.cursor = metadata_cursor_text(defined->back(), false);
                EXPECT_EQ(answer_of(catalog_page(*reader, query)), answer_of(defined_page(*reader, query)));
            }
        }
    }
}
