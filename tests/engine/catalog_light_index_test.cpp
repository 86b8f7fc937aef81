/*
 * Checks the column-wise JSON index that the catalog answers for a token, both in its full form
 * and in the since form that carries changes and gone keys. The LightIndex tests write rows
 * through the fixture and compare the answer with values worked out by hand. The LightIndexReading
 * tests compare catalog_page_since with defined_light_index, a paged query whose rows DefinedIndex
 * turns into the same JSON; the two must give the same text, or the same error. Dice supplies
 * repeatable odd rows for that comparison, and StatementLog shows by the SQL a reader ran which
 * way of reading it took.
 */
#include "engine/catalog/light_index.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/views.h"
#include "engine/catalog/writer.h"

#include "tests/support/catalog_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using json = nlohmann::json;

namespace {

// Splits the key at its first colon, so "claude:x:y" gives tool "claude" and id "x:y"; a key
// without a colon keeps its whole text as id and takes the tool "claude". Root, account and time
// are fixed, so a test has to state just the fields it is about.
Row make_row(std::string const& key, double updated = 100)
{
    Row row;
    row.key = key;
    auto colon = key.find(':');
    row.tool = colon == std::string::npos ? "claude" : key.substr(0, colon);
    row.id = colon == std::string::npos ? key : key.substr(colon + 1);
    row.root = "/r";
    row.account = "acc";
    row.updated = updated;
    return row;
}

// The number is padded to five digits so that text order is also number order: "00002" sorts
// before "00010", while "10" would sort before "2". Tests compare these rows with an index sorted
// by key and depend on this.
std::vector<Row> numbered_rows(std::string const& prefix, int count)
{
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%05d", i);
        rows.push_back(make_row(prefix + id));
    }
    return rows;
}

// The helpers open a new reader for each call, so a test can write, ask, write again and ask again
// without holding on to a reader from before the second write.
struct IndexFixture : vorna::testing::CatalogFixture {
    MetadataCatalog& writer = catalog; // beside the readers the suite opens

    // The result has the form position, colon, hash. A test takes it before a write and hands it
    // back later as the token to ask for the changes since that moment.
    std::string revision()
    {
        auto fresh = reader();
        return catalog_revision(fresh);
    }

    // The index text the page's command answers for a token, on a fresh reader.
    std::string text_for(std::optional<std::string> const& token)
    {
        auto fresh = reader();
        // The view points into the caller's token, which outlives this call.
        auto text = catalog_light_index(fresh, token ? std::optional<std::string_view>(*token) : std::nullopt);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns text. After a failure the text is empty, and parsing it in
        // index_for throws.
        EXPECT_TRUE(text) << text.error();
        return text.value_or("");
    }

    json index_for(std::optional<std::string> const& token) { return json::parse(text_for(token)); }
};

std::vector<std::string> ids_of(json const& index)
{
    return index["ids"].get<std::vector<std::string>>();
}

// The full form has neither member, so finding both tells the two forms apart. A test further down
// checks that one never comes without the other.
bool is_since(json const& index)
{
    return index.contains("base") && index.contains("gone");
}

// Compares the text itself and not parsed JSON, so the order of the members and the absence of
// white space are checked too. Empty columns have to be [] and may not be left out.
TEST(LightIndex, EmptyCatalogGivesTheFullFormWithEveryMemberEmpty)
{
    IndexFixture fx;
    auto rev = fx.revision();
    EXPECT_EQ(fx.text_for(std::nullopt),
        "{\"a\":[],\"accounts\":[],\"f\":[],\"ids\":[],\"lid\":[],\"p\":[],\"par\":[],\"rev\":\"" + rev
            + "\",\"rk\":[],\"roots\":[],\"s\":[],\"st\":[],\"sub\":[],\"t\":[],\"tl\":[],\"tools\":[]}");
}

// A full answer traced by hand. The times 100.5 and 200.4 become 101 and 200, and the start of -5
// becomes 0. Session b waits without a kind and is a codex one, so its state is 4 and rk holds
// [1,"unread"]. The columns lid, par, rk and sub are sparse pairs of row position and value, which
// is why the empty parent of c has no entry.
TEST(LightIndex, ColumnsAndTablesOfAFewSessions)
{
    IndexFixture fx;
    auto a = make_row("claude:a", 100.5);
    a.root = "/r1";
    a.account = "acc1";
    a.started_ts = 50;
    auto b = make_row("codex:b", 200.4);
    b.root = "/r1";
    b.account = "";
    b.started_ts = -5;
    b.status = "waiting";
    b.subagents = 2;
    b.parent = "a";
    auto c = make_row("opencode:c", 300);
    c.root = "/r2";
    c.account = "acc1";
    c.surface = "desktop";
    c.local_id = "local_x";
    c.parent = "";
    // Written out of order on purpose: the index is sorted by key, and its tables are numbered by
    // first use in that order. The roots are therefore "/r1" at 0 and "/r2" at 1, although the row
    // with "/r2" is written first.
    fx.write({c, a, b});

    auto rev = fx.revision();
    EXPECT_EQ(fx.text_for(std::nullopt),
        "{\"a\":[0,1,0],\"accounts\":[\"acc1\",\"\"],\"f\":[0,4,2],\"ids\":[\"a\",\"b\",\"c\"],"
        "\"lid\":[[2,\"local_x\"]],\"p\":[0,0,1],\"par\":[[1,\"a\"]],\"rev\":\""
            + rev
            + "\",\"rk\":[[1,\"unread\"]],\"roots\":[\"/r1\",\"/r2\"],\"s\":[50,0,0],\"st\":[0,4,0],"
              "\"sub\":[[1,2]],\"t\":[101,200,300],\"tl\":[0,1,2],\"tools\":[\"claude\",\"codex\",\"opencode\"]}");
}

// One row and what the index must say of it. The flags in f add up: 1 archived, 2 desktop, 4
// codex, 8 automated, 16 purged, 32 folder gone and 64 purged by clean-up, so a row purged by
// clean-up has 16 + 64 = 80. A value in rk is expected together with state 4 only.
struct SessionCase {
    char const* name;
    Row row;
    char const* tool;
    char const* id;
    std::int64_t t;
    std::int64_t s;
    int st;
    std::optional<std::string> rk;
    int f;
};

// Takes the row by value and returns the changed copy, so a case can set a field in the middle of
// an initializer list.
Row with(Row row, auto&& change)
{
    change(row);
    return row;
}

// The rows are written together and found again by id, since the index has them in key order and
// not in case order. A new case therefore needs an id that no other case uses, even under another
// tool.
TEST(LightIndex, EachSessionsTimesStateAndFlags)
{
    std::vector<SessionCase> cases {
        {"codex key", make_row("codex:abc"), "codex", "abc", 100, 0, 0, {}, 4},
        {"key without colon", make_row("plainkey"), "claude", "plainkey", 100, 0, 0, {}, 0},
        {"id keeps later colons", make_row("claude:x:y"), "claude", "x:y", 100, 0, 0, {}, 0},
        {"half second rounds up", make_row("claude:half", 1'700'000'000.5), "claude", "half", 1'700'000'001, 0, 0,
            {}, 0},
        {"even half rounds away from zero", make_row("claude:even", 2.5), "claude", "even", 3, 0, 0, {}, 0},
        {"negative start", with(make_row("claude:neg"), [](Row& r) { r.started_ts = -7; }), "claude", "neg", 100,
            0, 0, {}, 0},
        {"start rounded", with(make_row("claude:st"), [](Row& r) { r.started_ts = 41.49; }), "claude", "st", 100,
            41, 0, {}, 0},
        {"waiting codex without kind", with(make_row("codex:w1"), [](Row& r) { r.status = "waiting"; }), "codex",
            "w1", 100, 0, 4, "unread", 4},
        {"waiting claude without kind", with(make_row("claude:w2"), [](Row& r) { r.status = "waiting"; }),
            "claude", "w2", 100, 0, 1, {}, 0},
        {"waiting with error kind",
            with(make_row("claude:w3"),
                [](Row& r) {
                    // "error" is not one of the kinds that ask the user for something, so the
                    // state is 4 and the kind itself is sent in rk.
                    r.status = "waiting";
                    r.wait_kind = "error";
                }),
            "claude", "w3", 100, 0, 4, "error", 0},
        {"waiting with empty kind",
            with(make_row("claude:w4"),
                [](Row& r) {
                    // An empty kind is still a stored text and does not take the default. A
                    // missing kind on a claude row gives state 1, as in the case "waiting claude
                    // without kind"; the empty one gives state 4 with "" in rk.
                    r.status = "waiting";
                    r.wait_kind = "";
                }),
            "claude", "w4", 100, 0, 4, "", 0},
        {"waiting codex asking",
            with(make_row("codex:w5"),
                [](Row& r) {
                    // A stored kind wins over the codex default "unread", so this row is in state
                    // 1 and has no rk entry.
                    r.status = "waiting";
                    r.wait_kind = "needs action";
                }),
            "codex", "w5", 100, 0, 1, {}, 4},
        {"running", with(make_row("claude:run"), [](Row& r) { r.status = "running"; }), "claude", "run", 100, 0,
            0, {}, 0},
        {"suggested", with(make_row("claude:sug"), [](Row& r) { r.status = "suggested"; }), "claude", "sug", 100,
            0, 2, {}, 0},
        {"moved", with(make_row("claude:mov"), [](Row& r) { r.status = "moved"; }), "claude", "mov", 100, 0, 3, {},
            0},
        {"sdk entry", with(make_row("claude:sdk"), [](Row& r) { r.entry = "sdk-ts"; }), "claude", "sdk", 100, 0,
            0, {}, 8},
        {"desktop entry", with(make_row("claude:cd"), [](Row& r) { r.entry = "claude-desktop"; }), "claude", "cd",
            100, 0, 0, {}, 2},
        {"desktop surface before sdk entry",
            with(make_row("claude:ds"),
                [](Row& r) {
                    // The desktop surface is looked at before the entry, so the flags are 2 and
                    // not 8 or 10.
                    r.surface = "desktop";
                    r.entry = "sdk-py";
                }),
            "claude", "ds", 100, 0, 0, {}, 2},
        {"codex cli with sdk entry", with(make_row("codex:cli"), [](Row& r) { r.entry = "sdk-ts"; }), "codex",
            "cli", 100, 0, 0, {}, 4},
        {"codex app", with(make_row("codex:app"), [](Row& r) { r.surface = "desktop"; }), "codex", "app", 100, 0,
            0, {}, 6},
        {"purged by clean-up", with(make_row("claude:pc"), [](Row& r) { r.purged = "claude-cleanup"; }), "claude",
            "pc", 100, 0, 0, {}, 80},
        {"purged gone", with(make_row("claude:pg"), [](Row& r) { r.purged = "gone"; }), "claude", "pg", 100, 0, 0,
            {}, 16},
        {"archived", with(make_row("claude:ar"), [](Row& r) { r.archived = true; }), "claude", "ar", 100, 0, 0, {},
            1},
        {"folder gone", with(make_row("claude:fg"), [](Row& r) { r.folder_gone = true; }), "claude", "fg", 100, 0,
            0, {}, 32},
    };
    IndexFixture fx;
    std::vector<Row> rows;
    for (auto const& c : cases)
        rows.push_back(c.row);
    fx.write(rows);

    auto index = fx.index_for(std::nullopt);
    auto ids = ids_of(index);
    // The loop below uses positions in ids to index the other columns, so a wrong length must stop
    // the test here.
    ASSERT_EQ(ids.size(), cases.size());
    std::vector<std::pair<std::size_t, std::string>> expected_rk;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = std::find(ids.begin(), ids.end(), c.id);
        ASSERT_NE(found, ids.end());
        auto i = static_cast<std::size_t>(found - ids.begin());
        // Goes through the tools table and does not compare the number in tl, which depends on
        // which tool comes first in key order.
        EXPECT_EQ(index["tools"][index["tl"][i].get<std::size_t>()], c.tool);
        EXPECT_EQ(index["t"][i], c.t);
        EXPECT_EQ(index["s"][i], c.s);
        EXPECT_EQ(index["st"][i], c.st);
        EXPECT_EQ(index["f"][i], c.f);
        if (c.rk)
            expected_rk.emplace_back(i, *c.rk);
    }
    // The pairs were gathered in case order, while the index lists them by row position.
    std::sort(expected_rk.begin(), expected_rk.end());
    json rk = json::array();
    for (auto const& [i, kind] : expected_rk)
        rk.push_back(json::array({i, kind}));
    EXPECT_EQ(index["rk"], rk);
}

// Stores column values and row texts of kinds that have no place in the index and expects
// defaults, not a failure. In key order the rows are neg, odd and sub. The blob root reads as an
// empty root, a missing or numeric account as "unknown", and a purged member that is a number sets
// no flag, while the non-empty texts "yes" and "x" count as true.
TEST(LightIndex, ValuesOfUnexpectedKindsTakeTheDefaults)
{
    IndexFixture fx;
    // A blob root and status, a text archived flag, members of other kinds or missing.
    fx.insert_raw({.key = "claude:odd", .updated = 1e300, .root = SqliteBlob {"\x01"},
        .status = SqliteBlob {"waiting"}, .archived = std::string("yes"),
        .text = std::string(
            R"({"key":"claude:odd","started_ts":"soon","subagents":"4","folder_gone":"x","purged":1})")});
    // A count is cut and not rounded, so 2.9 subagents give 2, unlike the times. The numeric
    // parent and the empty local id leave no entry in their sparse columns.
    fx.insert_raw({.key = "claude:sub", .updated = 12.0, .root = std::string("/r"),
        .text = std::string(R"({"key":"claude:sub","account":5,"subagents":2.9,"parent":7,"local_id":""})")});
    fx.insert_raw({.key = "claude:neg", .updated = -4.0, .root = std::string("/r"),
        .status = std::string("waiting"),
        .text = std::string(R"({"key":"claude:neg","account":"","subagents":-3,"wait_kind":9})")});

    auto index = fx.index_for(std::nullopt);
    EXPECT_EQ(index["ids"], json::array({"neg", "odd", "sub"}));
    EXPECT_EQ(index["roots"], json::array({"/r", ""}));
    EXPECT_EQ(index["p"], json::array({0, 1, 0}));
    EXPECT_EQ(index["accounts"], json::array({"", "unknown"}));
    EXPECT_EQ(index["a"], json::array({0, 1, 1}));
    // The time of -4 is raised to 0, and 1e300 is held at the largest 64-bit value.
    EXPECT_EQ(index["t"], json::array({0, std::numeric_limits<std::int64_t>::max(), 12}));
    EXPECT_EQ(index["s"], json::array({0, 0, 0}));
    // A wait kind that is not text reads as the default one.
    EXPECT_EQ(index["st"], json::array({1, 0, 0}));
    EXPECT_EQ(index["f"], json::array({0, 1 | 32, 0}));
    EXPECT_EQ(index["sub"], json::parse("[[2,2]]"));
    EXPECT_EQ(index["par"], json::array());
    EXPECT_EQ(index["lid"], json::array());
}

// The count is one more than the 4,096 keys of a page, so a paged reading has to go on to a second
// query to find the last row. The reversed writing order keeps the order of insertion from passing
// for key order.
TEST(LightIndex, ReadsAllSessionsInKeyOrderAcrossQueries)
{
    IndexFixture fx;
    auto rows = numbered_rows("claude:s", 4'097);
    std::reverse(rows.begin(), rows.end());
    fx.write(rows);

    auto ids = ids_of(fx.index_for(std::nullopt));
    std::vector<std::string> expected;
    for (auto const& row : numbered_rows("claude:s", 4'097))
        expected.push_back(row.id);
    EXPECT_EQ(ids, expected);
}

TEST(LightIndex, SinceFormSendsOnlyChangedKeysAndListsTheGoneOnes)
{
    IndexFixture fx;
    fx.write({make_row("claude:a"), make_row("claude:b"), make_row("claude:c"), make_row("claude:d")});
    auto token = fx.revision();

    auto b = make_row("claude:b", 200);
    b.status = "waiting";
    fx.write({b, make_row("claude:e"), make_row("claude:a")}); // a is written unchanged
    fx.exec("DELETE FROM catalog WHERE key='claude:c'");
    // A renamed key counts as two changes: the old key is gone and the new one is sent. The key
    // and id inside the row text are changed along with it, so that they agree with the column.
    fx.exec("UPDATE catalog SET key='claude:f', row=json_set(row,'$.key','claude:f','$.id','f') "
            "WHERE key='claude:d'");

    auto index = fx.index_for(token);
    ASSERT_TRUE(is_since(index));
    EXPECT_EQ(index["base"], token);
    // Ids come without their tool, while gone below lists whole keys. The unchanged a is in
    // neither, although it was written again.
    EXPECT_EQ(ids_of(index), (std::vector<std::string> {"b", "e", "f"}));
    EXPECT_EQ(index["gone"], json::array({"claude:c", "claude:d"}));
    EXPECT_EQ(index["t"], json::array({200, 100, 100}));
    EXPECT_EQ(index["st"], json::array({1, 0, 0}));
    auto rev = fx.revision();
    EXPECT_EQ(index["rev"], rev);
    EXPECT_NE(rev, token);

    // The page moves on to the new token: nothing has changed since.
    auto next = fx.index_for(rev);
    ASSERT_TRUE(is_since(next));
    EXPECT_EQ(next["ids"], json::array());
    EXPECT_EQ(next["gone"], json::array());
    EXPECT_EQ(next["rev"], rev);
}

// What is gone is judged by the view being read and not by the table. Both rows changed after the
// token and both still exist, but the filter hides a, so a page that had it before must be told to
// drop it.
TEST(LightIndex, SinceFormOfAHiddenViewListsKeysThatLeftIt)
{
    IndexFixture fx;
    fx.write({make_row("claude:a"), make_row("claude:b")});
    auto token = fx.revision();
    fx.write({make_row("claude:a", 300), make_row("claude:b", 300)});

    HiddenFilterLists lists;
    lists.sessions.push_back({"claude:a", std::nullopt, 400'000});
    auto hidden = apply_hidden_filter(fx.path, lists);
    ASSERT_TRUE(hidden) << hidden.error();
    auto since = choose_index_since(*hidden, token);
    // An unset since would turn the next call into the full form, which has no gone member to
    // check.
    ASSERT_TRUE(since);
    auto text = catalog_page_since(*hidden, since);
    ASSERT_TRUE(text) << text.error();
    auto index = json::parse(*text);
    EXPECT_EQ(ids_of(index), std::vector<std::string> {"b"});
    EXPECT_EQ(index["gone"], json::array({"claude:a"}));
}

// A token gets the since form if its text before the first colon is a decimal position, its hash
// is the current one, and the position lies between the floor and the catalog's own position, both
// ends included. Other tokens get the full form and not an error.
TEST(LightIndex, TokensThatOnlyTheFullFormServes)
{
    IndexFixture fx;
    fx.write({make_row("claude:a"), make_row("claude:b"), make_row("claude:c")});
    auto current = fx.revision();
    auto colon = current.find(':');
    auto rev = std::stoll(current.substr(0, colon));
    auto hash = current.substr(colon + 1);
    // Three rows written give position 3. The cases below spell out positions on both sides of it,
    // so the test stops here if that does not hold.
    ASSERT_EQ(rev, 3);

    // An empty catalog stands at position 0. That is not ahead of the catalog under test, so
    // refusing this token rests on its hash.
    IndexFixture other;
    auto foreign = other.revision();
    ASSERT_EQ(foreign.substr(0, foreign.find(':')), "0");

    struct Case {
        char const* name;
        std::optional<std::string> token;
        bool since;
    };
    std::vector<Case> cases {
        {"no token", std::nullopt, false},
        {"the current token", current, true},
        {"an older position", "1:" + hash, true},
        {"a position with a plus sign", "+2:" + hash, true},
        {"another hash", "3:" + hash + "0", false},
        {"another catalog", foreign, false},
        {"no colon", "3", false},
        {"no position", ":" + hash, false},
        {"a position that is not decimal", "0x3:" + hash, false},
        {"a sign alone", "+:" + hash, false},
        {"two signs", "+-1:" + hash, false},
        {"a position past 64 bits", "9223372036854775808:" + hash, false},
        {"a position ahead of the catalog", "4:" + hash, false},
        {"a position below the floor", "-1:" + hash, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = fx.index_for(c.token);
        EXPECT_EQ(is_since(index), c.since);
        EXPECT_EQ(index.contains("base"), index.contains("gone"));
        if (c.since) {
            // The base is the token as it was sent and not a rewritten form: "+2:" keeps its plus
            // sign.
            EXPECT_EQ(index["base"], *c.token);
        }
        // Both forms carry the current revision, so a page whose token was refused can still use
        // the new one next time.
        EXPECT_EQ(index["rev"], current);
    }
    // The first row was written at position 1, so only the two after it have changed since.
    EXPECT_EQ(ids_of(fx.index_for("1:" + hash)), (std::vector<std::string> {"b", "c"}));

    // After trimming or a reset the floor rises: older positions reload.
    ASSERT_TRUE(set_marker(fx.writer, "index_floor", "2"));
    EXPECT_FALSE(is_since(fx.index_for("1:" + hash)));
    // A position equal to the floor is still served; only those below it are refused.
    EXPECT_TRUE(is_since(fx.index_for("2:" + hash)));
    // A floor that cannot be read as a number, or is missing as in the next step, refuses even the
    // current token, which has no changes to send.
    ASSERT_TRUE(set_marker(fx.writer, "index_floor", "two"));
    EXPECT_FALSE(is_since(fx.index_for(current)));
    fx.exec("DELETE FROM markers WHERE key='index_floor'");
    EXPECT_FALSE(is_since(fx.index_for(current)));
    // Puts back a usable floor, so that the refusal at the end comes from the scopes and not from
    // the marker removed above.
    ASSERT_TRUE(set_marker(fx.writer, "index_floor", "0"));

    // Other source scopes give another hash.
    SourceScopes claude_only;
    claude_only.desktop = claude_only.cli = claude_only.live = true;
    auto scopes = encode_source_scopes(claude_only);
    ASSERT_TRUE(scopes);
    ASSERT_TRUE(set_marker(fx.writer, "source_scopes", *scopes));
    EXPECT_FALSE(is_since(fx.index_for(current)));
}

// The limit is inclusive. The token stands before the first write, so 4,096 changes still come as
// a since form, and one more makes the same token get the full form with all 4,097 ids.
TEST(LightIndex, MoreThan4096ChangesBehindGetTheFullForm)
{
    IndexFixture fx;
    auto token = fx.revision();
    fx.write(numbered_rows("claude:a", 4'096));
    auto index = fx.index_for(token);
    ASSERT_TRUE(is_since(index));
    EXPECT_EQ(index["ids"].size(), 4'096u);

    fx.write({make_row("claude:b")});
    index = fx.index_for(token);
    EXPECT_FALSE(is_since(index));
    EXPECT_EQ(index["ids"].size(), 4'097u);
}

// Checks the position by itself, without the hash, which may be empty as in "0:". Only the first
// colon counts, so "007:x:y" gives 7. The lowest and highest 64-bit values are read, and one past
// the highest gives no position instead of being held at the limit.
TEST(LightIndex, RevisionPositions)
{
    struct Case {
        char const* token;
        std::optional<std::int64_t> position;
    };
    Case const cases[] {
        {"12:ab", 12},
        {"+12:ab", 12},
        {"-3:ab", -3},
        {"0:", 0},
        {"007:x:y", 7},
        {"9223372036854775807:x", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808:x", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808:x", std::nullopt},
        {"12", std::nullopt},
        {":ab", std::nullopt},
        {"1 2:ab", std::nullopt},
        {" 12:ab", std::nullopt},
        {"+:ab", std::nullopt},
        {"-:ab", std::nullopt},
        {"+-1:ab", std::nullopt},
        {"1e3:ab", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(revision_position(c.token), c.position);
    }
}

// The broken row sorts after "claude:a", so one row has been read well before the failure. The
// answer must still be the error alone and not an index with the rows read so far.
TEST(LightIndex, AFailingQueryGivesSqlitesTextAndNoIndex)
{
    IndexFixture fx;
    fx.write({make_row("claude:a")});
    fx.insert_raw({.key = "claude:broken", .updated = 1.0, .root = std::string("/r"), .text = std::string("{")});
    auto reader = fx.reader();
    auto text = catalog_page_since(reader, std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("malformed JSON"), std::string::npos) << text.error();
}

// --- the index as its reading is defined ---
//
// The row query, 4,096 keys a page, with SQLite reading every member, and
// the index built with the JSON library: what catalog_page_since answers,
// however it reads the rows.

SqliteValue const* column(SqliteRow const& row, std::size_t index)
{
    // Null for a column past the end of the row, which the readers below treat like a value of the
    // wrong kind.
    return index < row.size() ? &row[index] : nullptr;
}

// Null unless the value is text. NULL, numbers and blobs all look missing to the callers, who then
// use their default; a blob that spells "waiting" is no status.
std::string const* text_at(SqliteRow const& row, std::size_t index)
{
    auto const* value = column(row, index);
    return value ? value->as_text() : nullptr;
}

// Numbers count as true unless they are zero, and -0.0 is zero. Texts and blobs count as true
// unless they are empty, whatever they say. A JSON object comes out of json_extract as the text
// "{}", so it counts as true as well.
bool truthy_at(SqliteRow const& row, std::size_t index)
{
    auto const* value = column(row, index);
    if (!value)
        return false;
    if (auto integer = value->as_integer())
        return *integer != 0;
    if (auto real = value->as_float())
        return *real != 0.0;
    if (auto const* text = value->as_text())
        return !text->empty();
    if (auto const* blob = value->as_blob())
        return !blob->empty();
    return false;
}

// Whole seconds, with halves rounded away from zero: 2.5 gives 3 and 41.49 gives 41. Negative
// numbers, NaN and values that are not numbers give 0.
std::int64_t seconds_at(SqliteRow const& row, std::size_t index)
{
    auto const* value = column(row, index);
    if (!value)
        return 0;
    if (auto integer = value->as_integer())
        return *integer < 0 ? 0 : *integer;
    auto real = value->as_float();
    if (!real || std::isnan(*real) || *real <= 0.0)
        return 0;
    double const rounded = std::round(*real);
    // The bound is 2 to the 63rd, which a double holds exactly; the largest 64-bit integer is one
    // less and has no double of its own. Converting a double at or above the bound would be
    // undefined.
    if (rounded >= 9'223'372'036'854'775'808.0)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

// Like seconds_at, but cut and not rounded, and unsigned: 2.9 gives 2 and 0.5 gives 0.
std::uint64_t count_at(SqliteRow const& row, std::size_t index)
{
    auto const* value = column(row, index);
    if (!value)
        return 0;
    if (auto integer = value->as_integer())
        return *integer < 0 ? 0 : static_cast<std::uint64_t>(*integer);
    auto real = value->as_float();
    if (!real || std::isnan(*real) || *real <= 0.0)
        return 0;
    // Here the bound is 2 to the 64th, again to keep the conversion below within its range.
    if (*real >= 18'446'744'073'709'551'616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*real);
}

// Builds the index one row at a time. Rows must be added in key order, and their columns must
// stand in the order of the SELECT in defined_light_index, because add picks them by number, from
// 0 for the key to 14 for folder_gone. The dense columns get one entry per row; par, sub, lid and
// rk hold pairs for the rows that have a value.
class DefinedIndex {
public:
    void add(SqliteRow const& row)
    {
        // Taken before the id is pushed, so it is the position of this row, which the sparse pairs
        // below refer to.
        std::size_t const i = m_ids.size();
        auto const* key_text = text_at(row, 0);
        std::string key = key_text ? *key_text : "";
        auto colon = key.find(':');
        std::string tool = colon == std::string::npos ? "claude" : key.substr(0, colon);
        m_ids.push_back(colon == std::string::npos ? key : key.substr(colon + 1));
        m_tl.push_back(position(m_tools, tool));
        auto const* root = text_at(row, 1);
        m_p.push_back(position(m_roots, root ? *root : ""));
        m_t.push_back(seconds_at(row, 2));
        m_s.push_back(seconds_at(row, 3));
        // State 0 stands for any status not named here, such as "running", and for one that is not
        // text.
        int state = 0;
        if (auto const* status = text_at(row, 4)) {
            if (*status == "suggested")
                state = 2;
            else if (*status == "moved")
                state = 3;
            else if (*status == "waiting") {
                // A missing kind depends on the tool: codex rows read as "unread" and end in state
                // 4, other tools as "needs you" and end in state 1.
                auto const* stored = text_at(row, 11);
                std::string kind = stored ? *stored : (tool == "codex" ? "unread" : "needs you");
                static std::vector<std::string> const asking = {
                    "ask", "plan", "blocked", "question", "needs you", "permission", "needs action"};
                state = std::ranges::find(asking, kind) != asking.end() ? 1 : 4;
                // The kind is sent for state 4 alone; a row in state 1 says only that it is asking
                // for something.
                if (state == 4)
                    m_rk.push_back(json::array({i, kind}));
            }
        }
        m_st.push_back(state);
        auto const* surface_text = text_at(row, 6);
        std::string surface = surface_text ? *surface_text : "cli";
        auto const* entry = text_at(row, 12);
        std::string word;
        // The entry matters for claude rows only. For other tools a codex row on the cli with
        // entry "sdk-ts" is still a terminal one, and any surface but "cli", even "web", counts as
        // desktop.
        if (tool == "claude") {
            if (surface == "desktop" || (entry && *entry == "claude-desktop"))
                word = "desktop";
            else if (entry && entry->starts_with("sdk"))
                word = "automated";
            else
                word = "terminal";
        } else {
            word = surface == "cli" ? "terminal" : "desktop";
        }
        int flags = truthy_at(row, 5) ? 1 : 0;
        flags |= word == "desktop" ? 2 : 0;
        flags |= tool == "codex" ? 4 : 0;
        flags |= word == "automated" ? 8 : 0;
        // Any text marks the row as purged, the empty one too. "claude-cleanup" adds 64 to the 16.
        if (auto const* purged = text_at(row, 13))
            flags |= 16 | (*purged == "claude-cleanup" ? 64 : 0);
        flags |= truthy_at(row, 14) ? 32 : 0;
        m_f.push_back(flags);
        auto const* account = text_at(row, 7);
        // A missing account goes under "unknown", while an empty one keeps its own entry "" in the
        // table.
        m_a.push_back(position(m_accounts, account ? *account : "unknown"));
        if (auto const* parent = text_at(row, 8); parent && !parent->empty())
            m_par.push_back(json::array({i, *parent}));
        if (auto subagents = count_at(row, 9); subagents > 0)
            m_sub.push_back(json::array({i, subagents}));
        if (auto const* local_id = text_at(row, 10); local_id && !local_id->empty())
            m_lid.push_back(json::array({i, *local_id}));
    }

    json document(std::string const& revision) const
    {
        // The JSON library keeps object members sorted by name, so the text comes out in the same
        // order however they are listed here, and gone and base fall into place when they are
        // added later.
        return json {{"a", m_a}, {"accounts", m_accounts.second}, {"f", m_f}, {"ids", m_ids}, {"lid", m_lid},
            {"p", m_p}, {"par", m_par}, {"rev", revision}, {"rk", m_rk}, {"roots", m_roots.second}, {"s", m_s},
            {"st", m_st}, {"sub", m_sub}, {"t", m_t}, {"tl", m_tl}, {"tools", m_tools.second}};
    }

private:
    using Table = std::pair<std::unordered_map<std::string, std::size_t>, std::vector<std::string>>;

    // Gives the text's number in the table and adds it at the end if it is new. The roots "/r1",
    // "/r1" and "/r2" give 0, 0 and 1. The size is read before the text is added, so it is the
    // position the new text will have.
    static std::size_t position(Table& table, std::string const& text)
    {
        auto [at, added] = table.first.try_emplace(text, table.second.size());
        if (added)
            table.second.push_back(text);
        return at->second;
    }

    std::vector<std::string> m_ids;
    std::vector<std::size_t> m_tl, m_p, m_a;
    std::vector<std::int64_t> m_t, m_s, m_st, m_f;
    // Set to arrays from the start, because a json value left at its default would be written as
    // null and not as [] when no row has an entry.
    json m_lid = json::array(), m_par = json::array(), m_rk = json::array(), m_sub = json::array();
    Table m_tools, m_roots, m_accounts;
};

// The slow reading that the tests take as the measure. It pages through the view by key, lets
// SQLite extract each member, and for a since form adds the changed keys that the view no longer
// holds. The first failing query ends it with SQLite's error.
vorna::Result<std::string> defined_light_index(MetadataCatalog& reader, std::optional<IndexSince> const& since)
{
    // The same name is used for the rows and for the gone keys, so a hidden session drops out of
    // the one and turns up in the other.
    std::string const view = reader.hidden_view ? "temp.active_catalog" : "temp.available_catalog";
    std::string sql =
        "SELECT key, root, updated, coalesce(json_extract(row,'$.started_ts'),0), status, archived,"
        " json_extract(row,'$.surface'), json_extract(row,'$.account'), json_extract(row,'$.parent'),"
        " coalesce(json_extract(row,'$.subagents'),0), json_extract(row,'$.local_id'), json_extract(row,'$.wait_kind'),"
        " json_extract(row,'$.entry'), json_extract(row,'$.purged'), json_extract(row,'$.folder_gone') FROM "
        + view + " WHERE key > ?1";
    // Limits the rows to keys changed after the position; the second parameter is bound below
    // under the same condition, since the SQL without this part has no place for it.
    if (since)
        sql += " AND key IN (SELECT key FROM index_changes WHERE seq>?2)";
    sql += " ORDER BY key LIMIT 4096";
    DefinedIndex index;
    // Starts as the empty text, and the comparison is strict, so a row whose key is empty is never
    // read.
    std::string cursor;
    for (;;) {
        SqliteParams params {cursor};
        if (since)
            params.emplace_back(since->position);
        auto rows = sqlite_query_rows(reader.conn, sql, params);
        if (!rows)
            return vorna::fail(rows.error());
        for (auto const& row : *rows)
            index.add(row);
        // A short page is the last one. A full page that ends in a key that is not text ends the
        // reading too, since there is no text to go on from. After a full page of text keys one
        // more query runs, even if it finds nothing.
        if (rows->size() < 4096 || !text_at(rows->back(), 0))
            break;
        cursor = *text_at(rows->back(), 0);
    }
    auto document = index.document(catalog_revision(reader));
    if (since) {
        auto rows = sqlite_query_rows(reader.conn,
            "SELECT key FROM index_changes x WHERE seq>?1 AND NOT EXISTS(SELECT 1 FROM " + view
                + " c WHERE c.key=x.key) ORDER BY key",
            {since->position});
        if (!rows)
            return vorna::fail(rows.error());
        json gone = json::array();
        for (auto const& row : *rows) {
            if (auto const* key = text_at(row, 0))
                gone.push_back(*key);
        }
        document["gone"] = gone;
        document["base"] = since->token;
    }
    // Compact text with non-ASCII characters left as they are. Bytes that are not UTF-8 are
    // replaced; the library's default would throw on them.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Turns an index or an error into one text, so that a single comparison covers both and two
// failures agree only if their messages do.
std::string answer_of(vorna::Result<std::string> const& result)
{
    return result ? *result : "error: " + result.error();
}

// A fixed sequence of choices, the same on every run and platform.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next()
    {
        // Unsigned arithmetic wraps, so the overflow here is well defined and gives the same
        // numbers everywhere.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // The count must not be zero, as it is the divisor; pick therefore needs a list that is not
    // empty.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool one_in(std::size_t n) { return below(n) == 0; }

    template <class T>
    T const& pick(std::vector<T> const& items)
    {
        return items[below(items.size())];
    }

private:
    std::uint64_t m_state;
};

// Member texts as rows may hold them: what the writer writes, and what an
// older program or damage leaves, none of which makes SQLite fail. The odd
// ones are those the one pass leaves to SQLite.
struct MemberValues {
    std::vector<std::string> plain;
    std::vector<std::string> odd;
};

// The entries stand in the order of kMemberNames, and row_text pairs the two by position and takes
// entry 1 for the surface. A member added to one list must be added to the other at the same
// place.
std::vector<MemberValues> const& member_values()
{
    // Some odd numbers lie next to a rounding edge: 0.49999999999999994 rounds to 0, but adding
    // one half and cutting would give 1. Others lie at or past the limits of a double or a 64-bit
    // integer.
    static std::vector<MemberValues> const values = {
        // started_ts
        {{"1700000000.5", "2.5", "-0.0", "41.49", "1e3", "1E2", "922337203685477580", "-5", "0", "12", "true",
             "false", "null", "\"soon\"", "{\"a\":1}", "[1,2]", "1.5e-300", "0.1", "1798257702.123", "-1.5",
             "1798257702.0", "1.7982577025e9", "0.5e1", "9.3e18"},
            {"0.49999999999999994", "0.5000000000000001", "2.4999999999999996", "1e-400", "1e400",
                "123456789012345678901", "9.223372036854776e18", "4503599627370495.5", "9223372036854775807"}},
        // surface
        {{"\"cli\"", "\"desktop\"", "\"web\"", "5", "null", "{\"x\":1}", "[\"cli\"]", "\"de\\/sktop\"",
             "\"cl\\ti\"", "\"\""},
            {"\"\\u0063li\""}},
        // account
        {{"\"acc\"", "\"\"", "5", "null", "\"a\\\"b\"", "\"Gr\xC3\xB6\"", "\"tab\\there\"", "\"sl\\\\ash\"",
             "\"11111111-2222/66666666-7777\""},
            {"\"\\u00e9\"", "{\"x\":1}", "[\"a\"]", "{ \"x\" : [1, 2] }"}},
        // parent
        {{"\"\"", "\"p\"", "7", "null", "\"x\\\\y\"", "true"}, {"\"\\u0041\"", "[\"p\"]", "[ \"p\" ]"}},
        // subagents
        {{"2", "0", "-3", "2.9", "3.0", "1e20", "true", "\"4\"", "null", "{}", "0.5", "1e2", "2.5e-300"},
            {"2.9999999999999996", "1.8446744073709552e19", "1e-400", "7.0000000000000001", "1e19",
                "18446744073709551616"}},
        // local_id
        {{"\"\"", "\"local_x\"", "7", "null", "\"lo\\ncal\""}, {"\"\\u006cocal\"", "{\"a\":\"b\"}"}},
        // wait_kind
        {{"\"ask\"", "\"error\"", "\"\"", "9", "\"needs you\"", "\"plan\"", "\"unread\"", "null"},
            {"{\"k\":1}", "\"needs\\u0020you\"", "{ \"k\" :1 }"}},
        // entry
        {{"\"sdk-ts\"", "\"claude-desktop\"", "\"sdkx\"", "5", "{\"a\":1}", "\"Sdk\"", "null", "[\"sdk\"]"},
            {"\"\\u0073dk\""}},
        // purged
        {{"\"claude-cleanup\"", "\"gone\"", "1", "\"\"", "[\"x\"]", "null", "{\"claude-cleanup\":1}"},
            {"\"claude\\u002dcleanup\""}},
        // folder_gone
        {{"true", "false", "0", "1", "0.0", "-0.0", "2.5e-200", "\"x\"", "\"\"", "{}", "[]", "null", "0e10",
             "1e300"},
            {"1e-320", "5e-324", "2.5e-300", "1e400"}},
    };
    return values;
}

std::vector<std::string> const kMemberNames = {"started_ts", "surface", "account", "parent", "subagents",
    "local_id", "wait_kind", "entry", "purged", "folder_gone"};

// Members no reading looks at, some long, escaped or odd in other ways.
std::vector<std::string> const kOtherMembers = {
    "\"title\":\"Fix the failing tests in module 12 \xE2\x80\x94 100% green\"",
    "\"title\":\"quote \\\" and backslash \\\\ and \\u00e9 and \\ud83d\\ude00 and \\u0000\"",
    "\"title\":\"bytes \xFF\xFE that are not UTF-8\"",
    "\"source\":\"/home/u/.claude/projects/-home-u-code-project-000/00000000-0000-4000-8000-000000000000.jsonl\"",
    "\"prompts\":40", "\"archived\":false", "\"cwd\":null",
    "\"nested\":{\"a\":[1,{\"b\":[true,false,null]}],\"c\":-1.5e-7,\"surface\":\"desktop\"}", "\"empty\":{}",
    "\"list\":[]", "\"key\":\"claude:x\"", "\"deep\":" + std::string(60, '[') + std::string(60, ']'),
};
// The first name spells "surface" once its escape is decoded, so it is a wanted member that a
// comparison of raw bytes would miss. The second is nested 70 deep, where the list above stops at
// 60.
std::vector<std::string> const kOddMembers = {
    "\"\\u0073urface\":\"desktop\"", "\"deep\":" + std::string(70, '[') + std::string(70, ']')};

// About one row in four holds something odd.
std::string row_text(Dice& dice)
{
    // Each draw moves the dice on, so adding, removing or reordering one changes the rest of this
    // row and the rows after it for the same seed.
    std::vector<std::string> members;
    auto const& values = member_values();
    for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
        if (dice.one_in(4))
            continue;
        auto const& value = dice.one_in(40) ? dice.pick(values[i].odd) : dice.pick(values[i].plain);
        members.push_back("\"" + kMemberNames[i] + "\":" + value);
    }
    if (dice.one_in(60)) // a wanted member twice: SQLite takes the first
        members.push_back("\"surface\":" + dice.pick(values[1].plain));
    for (int extra = static_cast<int>(dice.below(3)); extra > 0; --extra)
        members.push_back(dice.pick(kOtherMembers));
    if (dice.one_in(60))
        members.push_back(dice.pick(kOddMembers));
    // Shuffles with the dice, since the order std::shuffle gives may differ between standard
    // libraries. Members thus come in any order, and either of two surfaces may be the first.
    for (std::size_t i = members.size(); i > 1; --i)
        std::swap(members[i - 1], members[dice.below(i)]);
    std::string text = dice.one_in(10) ? " {\n" : "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            text += dice.one_in(10) ? " ,\t" : ",";
        text += members[i];
    }
    text += dice.one_in(10) ? "} \r\n" : "}";
    return text;
}

// The empty prefix makes keys without a colon, which fall to the tool "claude", and "claude:x:"
// makes ids that hold a colon themselves.
std::vector<std::string> const kKeyPrefixes = {"claude:", "codex:", "opencode:", "antigravity:", "", "claude:x:"};

SqliteParam column_value(Dice& dice, std::vector<SqliteParam> const& choices)
{
    return dice.pick(choices);
}

// A raw row of the catalog table: columns of kinds the writer never stores,
// and a row text from row_text or given.
void insert_row(IndexFixture& fx, Dice& dice, std::string const& key, std::string const& text)
{
    static std::vector<SqliteParam> const updated = {1'700'000'000.5, 2.5, 0.0, -4.0, 1e300, 1'798'257'702.123,
        std::string("abc"), SqliteBlob {"\x01"}, 12.0, 100.25};
    // The blob has the same bytes as the first text but must read as an empty root, so a reading
    // that ignores the kind of a value is caught. The statuses below do the same with "waiting".
    static std::vector<SqliteParam> const roots = {std::string("/r"), std::string("/home/u/code/project-001"),
        std::string(""), SqliteBlob {"/r"}, std::string("/w/\xC3\xA9t\xC3\xA9"), std::string("?")};
    static std::vector<SqliteParam> const statuses = {std::string("waiting"), std::string("moved"),
        std::string("suggested"), std::string("running"), std::string("quiet"), SqliteBlob {"waiting"},
        std::string("")};
    static std::vector<SqliteParam> const archived = {std::int64_t {0}, std::int64_t {1}, 2.5, std::string("yes"),
        std::string(""), SqliteBlob {"\x00"}, SqliteBlob {""}};
    // The fixed 't' and 'p' fill columns that the row query does not select. A braced list is
    // evaluated from left to right, so the dice are drawn in the same order on any compiler.
    fx.exec("INSERT INTO catalog VALUES(?1,?2,?3,'t',?4,?5,?6,'p')",
        {key, column_value(dice, updated), column_value(dice, roots), column_value(dice, statuses),
            column_value(dice, archived), text});
}

// Every statement a connection starts, by its SQL.
class StatementLog {
public:
    // SQLite keeps the pointer to this object for its callback, which is why it can't be copied.
    // Create it after any reading that should not be counted.
    explicit StatementLog(MetadataCatalog& catalog) : m_db(catalog.conn.raw())
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementLog::record, this);
    }
    // Takes the callback away before the object ends, because the connection lives on and would
    // otherwise call into a dead object.
    ~StatementLog() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    StatementLog(StatementLog const&) = delete;
    StatementLog& operator=(StatementLog const&) = delete;

    // The statements whose SQL holds every one of the parts.
    std::size_t count(std::initializer_list<std::string_view> parts) const
    {
        // A statement counts once, however often a part occurs in it, and a statement run again
        // counts again.
        return static_cast<std::size_t>(std::ranges::count_if(m_sql, [&](std::string const& sql) {
            return std::ranges::all_of(
                parts, [&](std::string_view part) { return sql.find(part) != std::string::npos; });
        }));
    }

private:
    // Keeps the SQL as it was prepared, with ?1 in place of the bound value, so that the tests can
    // search for text such as "WHERE key=?1".
    static int record(unsigned, void* self, void* stmt, void*)
    {
        if (char const* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))
            static_cast<StatementLog*>(self)->m_sql.emplace_back(sql);
        return 0;
    }

    sqlite3* m_db;
    std::vector<std::string> m_sql;
};

// The columns the row query reads from each row text.
constexpr std::string_view kMemberQuery = "json_extract(row,'$.started_ts')";

TEST(LightIndexReading, AgreesWithTheRowQueryOnRowsOfEveryKind)
{
    for (std::uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        IndexFixture fx;
        Dice dice(seed);
        // One transaction for all the inserts, so that they don't commit one by one.
        fx.exec("BEGIN");
        for (int i = 0; i < 600; ++i) {
            auto key = dice.pick(kKeyPrefixes) + "k" + std::to_string(i);
            // Now and then the key is a blob. It sorts after all text keys and reads as an empty
            // key, so its id is empty and its tool "claude".
            if (dice.one_in(50)) {
                fx.exec("INSERT INTO catalog VALUES(?1,1.0,'/r','t','quiet',0,?2,'p')",
                    {SqliteBlob {key}, row_text(dice)});
                continue;
            }
            insert_row(fx, dice, key, row_text(dice));
        }
        // Row texts that are not objects, or no text at all: every member reads as NULL.
        for (std::string text : {"[1,2]", "5", "\"s\"", "null", "  {}  "})
            insert_row(fx, dice, "claude:odd" + std::to_string(text.size()) + text.substr(0, 1), text);
        fx.exec("INSERT INTO catalog VALUES('claude:blobrow',1.0,'/r','t','quiet',0,x'7b7d','p')");
        fx.exec("INSERT INTO catalog VALUES('claude:introw',1.0,'/r','t','quiet',0,42,'p')");
        // A key the reading never reaches, with a row text it would fail on.
        fx.exec("INSERT INTO catalog VALUES('',1.0,'/r','t','quiet',0,'{','p')");
        fx.exec("COMMIT");

        auto reader = fx.reader();
        auto defined = defined_light_index(reader, std::nullopt);
        ASSERT_TRUE(defined) << defined.error();
        // Starts after the defined reading has run on the same connection, or its paged queries
        // would be counted below.
        StatementLog log(reader);
        EXPECT_EQ(answer_of(catalog_page_since(reader, std::nullopt)), *defined);
        // Read in one pass, the odd rows by the row query one at a time.
        EXPECT_EQ(log.count({kMemberQuery, "ORDER BY key LIMIT 4096"}), 0u);
        // Makes sure the dice did produce rows for the single-row query; without them the
        // comparison would pass and say nothing about that path.
        EXPECT_GT(log.count({kMemberQuery, "WHERE key=?1"}), 20u);
    }
}

TEST(LightIndexReading, ReadsAWrittenCatalogInOnePass)
{
    IndexFixture fx;
    auto rows = numbered_rows("claude:s", 300);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Steps of one eighth are exact in a double, so the starts run through clear fractions:
        // row 4 starts at a half second and rounds up.
        rows[i].started_ts = 1'700'000'000.0 + static_cast<double>(i) * 0.125;
        rows[i].status = i % 3 == 0 ? "waiting" : "quiet";
        // Set for every second waiting row, so that rows waiting with and without a kind both
        // occur.
        rows[i].wait_kind = i % 6 == 0 ? std::optional<std::string>("error") : std::nullopt;
        // The quote is stored with a backslash in the row text. It must not send the row to
        // SQLite, since the count at the end allows for just the two rows changed below.
        rows[i].parent = i % 5 == 0 ? std::optional<std::string>("p\"arent") : std::nullopt;
        rows[i].subagents = i % 4;
        rows[i].title = "T\xC3\xA9st \"" + std::to_string(i) + "\"";
    }
    fx.write(rows);
    // Two rows only SQLite reads: an escape it decodes, and a number near a rounding edge.
    fx.exec("UPDATE catalog SET row=replace(row,'\"started_ts\":1700000000.0','\"started_ts\":0.49999999999999994')"
            " WHERE key='claude:s00000'");
    // The replacement depends on the exact spelling the writer uses. If it did not match, the row
    // would stay as it was and the count of two below would fail.
    fx.exec("UPDATE catalog SET row=replace(row,'\"account\":\"acc\"','\"account\":\"\\u00e9\"')"
            " WHERE key='claude:s00007'");

    auto reader = fx.reader();
    auto defined = defined_light_index(reader, std::nullopt);
    ASSERT_TRUE(defined) << defined.error();
    StatementLog log(reader);
    EXPECT_EQ(answer_of(catalog_page_since(reader, std::nullopt)), *defined);
    // One statement reads the table; the row query runs once for each of the two rows.
    EXPECT_EQ(log.count({"SELECT key, root, updated, status, archived, row FROM"}), 1u);
    EXPECT_EQ(log.count({kMemberQuery}), 2u);
    // Together with the count before it this shows that both uses were for a single key and that
    // no paged query ran.
    EXPECT_EQ(log.count({kMemberQuery, "WHERE key=?1"}), 2u);
}

// Each row holds escapes that are left to SQLite. Past some share of such rows, asking for them
// one at a time is given up and the paged query reads the catalog. The kind decodes to "xA", which
// is not an asking one, so the rows also fill rk.
TEST(LightIndexReading, ManyRowsOnlySQLiteReadsGoBackToThePagedQuery)
{
    IndexFixture fx;
    fx.exec("BEGIN");
    for (int i = 0; i < 400; ++i) {
        fx.exec("INSERT INTO catalog VALUES(?1,?2,'/r','t','waiting',0,?3,'p')",
            {"codex:u" + std::to_string(i), static_cast<double>(i),
                std::string(R"({"account":"\u00e9","wait_kind":"x\u0041"})")});
    }
    fx.exec("COMMIT");
    auto reader = fx.reader();
    auto defined = defined_light_index(reader, std::nullopt);
    ASSERT_TRUE(defined) << defined.error();
    StatementLog log(reader);
    EXPECT_EQ(answer_of(catalog_page_since(reader, std::nullopt)), *defined);
    // Not even one row was asked for by itself, so the choice falls before any single-row query
    // has run. The 400 rows fit on one page, hence the one paged query.
    EXPECT_EQ(log.count({kMemberQuery, "WHERE key=?1"}), 0u);
    EXPECT_EQ(log.count({kMemberQuery, "ORDER BY key LIMIT 4096"}), 1u);
}

// Blob keys sort after text keys, so they close the last page. With 4,096 texts the first page
// ends in a text and the three blobs come on a second one. With 4,095 the full page ends in the
// first blob and the other two are left out. With 4,094 and 2 the full page takes in the last
// blob, and with 10 and 5 one short page holds them all.
TEST(LightIndexReading, BlobKeysEndTheReadingWhereThePagesEnd)
{
    struct Case {
        int texts;
        int blobs;
    };
    // After 4,096 text keys a page of blobs follows; a full page ending in a blob ends it.
    for (auto c : {Case {4'096, 3}, Case {4'095, 3}, Case {4'094, 2}, Case {10, 5}}) {
        SCOPED_TRACE(std::to_string(c.texts) + " texts, " + std::to_string(c.blobs) + " blobs");
        IndexFixture fx;
        // Makes the text rows in one statement. The padding to five digits keeps their key order
        // equal to their number.
        fx.exec("INSERT INTO catalog WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
                "SELECT printf('claude:%05d',i),i,'/r','t','quiet',0,'{\"subagents\":1}','p' FROM n",
            {std::int64_t {c.texts}});
        // The last blob's row text is damaged: the reading fails only if it reaches it.
        for (int b = 0; b < c.blobs; ++b) {
            fx.exec("INSERT INTO catalog VALUES(?1,1.0,'/b','t','waiting',1,?2,'p')",
                {SqliteBlob {"blob" + std::to_string(b)}, std::string(b + 1 == c.blobs ? "{" : "{}")});
        }
        auto reader = fx.reader();
        EXPECT_EQ(answer_of(catalog_page_since(reader, std::nullopt)),
            answer_of(defined_light_index(reader, std::nullopt)));
    }
}

// Each case puts a suspect row between good ones and a second bad row, and both readings must give
// the same answer down to the error text.
TEST(LightIndexReading, FailsWhereTheRowQueryFails)
{
    struct Case {
        char const* name;
        std::string key;
        SqliteParam root;
        std::string text;
    };
    // The text with a NUL inside is given with its length of 15 bytes, since a string made from
    // the bare literal would end at the NUL.
    std::vector<Case> cases = {
        {"malformed row text", "claude:m", std::string("/r"), R"({"account":"a",})"},
        {"leading zero", "claude:m", std::string("/r"), R"({"subagents":01})"},
        {"empty row text", "claude:m", std::string("/r"), ""},
        {"byte-order mark", "claude:m", std::string("/r"), "\xEF\xBB\xBF{}"},
        {"text after the object", "claude:m", std::string("/r"), "{} x"},
        {"NUL inside the text", "claude:m", std::string("/r"), std::string("{\"title\":\"a\0b\"}", 15)},
        {"control character in a string", "claude:m", std::string("/r"), "{\"title\":\"a\x01b\"}"},
        {"vertical tab between members", "claude:m", std::string("/r"), "{\"a\":1,\v\"b\":2}"},
        {"form feed after the object", "claude:m", std::string("/r"), "{}\f"},
        {"account that is not UTF-8", "claude:m", std::string("/r"), "{\"account\":\"\xFF\"}"},
        {"lone surrogate escape", "claude:m", std::string("/r"), R"({"account":"\ud800"})"},
        {"object holding bytes that are not UTF-8", "claude:m", std::string("/r"), "{\"surface\":{\"a\":\"\xC3\"}}"},
        {"root that is not UTF-8", "claude:m", std::string("/r\xFF"), "{}"},
        {"key that is not UTF-8", "claude:m\xFF", std::string("/r"), "{}"},
    };
    // A row after it in key order that fails too, each way: the first one's error is the answer.
    std::vector<std::string> const later = {"{", "{\"account\":\"\xFE\"}"};
    for (auto const& c : cases) {
        for (auto const& after : later) {
            SCOPED_TRACE(std::string(c.name) + ", then " + after);
            IndexFixture fx;
            // These keys sort before those of the cases, so the reading is already under way when
            // it meets the row in question.
            fx.write(numbered_rows("claude:a", 5));
            // Through a blob, so that a NUL byte gets into the text.
            fx.exec("INSERT INTO catalog VALUES(?1,1.0,?2,'t','quiet',0,CAST(?3 AS TEXT),'p')",
                {c.key, c.root, SqliteBlob {c.text}});
            fx.exec("INSERT INTO catalog VALUES('claude:zz',1.0,'/r','t','quiet',0,?1,'p')", {after});
            auto reader = fx.reader();
            auto defined = defined_light_index(reader, std::nullopt);
            EXPECT_EQ(answer_of(catalog_page_since(reader, std::nullopt)), answer_of(defined));
        }
    }
}

TEST(LightIndexReading, AgreesOnTheSinceFormTheHiddenViewAndScopedViews)
{
    IndexFixture fx;
    Dice dice(7);
    fx.exec("BEGIN");
    for (int i = 0; i < 300; ++i)
        insert_row(fx, dice, dice.pick(kKeyPrefixes) + "k" + std::to_string(i), row_text(dice));
    fx.exec("COMMIT");
    auto token = fx.revision();
    fx.exec("BEGIN");
    // The pattern ends in the number, so "%k7" matches k7 but not k17 or k70. Every seventh row
    // from 0 to 294 changes, 43 in all.
    for (int i = 0; i < 300; i += 7)
        fx.exec("UPDATE catalog SET row=?1, status='waiting' WHERE key LIKE ?2",
            {row_text(dice), "%k" + std::to_string(i)});
    for (int i = 300; i < 340; ++i)
        insert_row(fx, dice, "codex:n" + std::to_string(i), row_text(dice));
    // The underscore stands for exactly one character, so k10 to k19 go and k1 and k100 stay. k14
    // was changed just before and must still end up among the gone keys.
    fx.exec("DELETE FROM catalog WHERE key LIKE '%k1_'");
    fx.exec("COMMIT");

    {
        auto reader = fx.reader();
        // The changed, new and deleted keys together stay far below 4,096, so the token still gets
        // the since form.
        auto since = choose_index_since(reader, token);
        ASSERT_TRUE(since);
        auto defined = defined_light_index(reader, since);
        ASSERT_TRUE(defined) << defined.error();
        EXPECT_EQ(answer_of(catalog_page_since(reader, since)), *defined);
    }
    {
        HiddenFilterLists lists;
        // Hides one of the rows added above, and the next line a whole project, whose root is one
        // that insert_row often picks.
        lists.sessions.push_back({"codex:n301", std::nullopt, 4'000'000'000'000});
        lists.projects.push_back({"/r", 4'000'000'000'000});
        auto hidden = apply_hidden_filter(fx.path, lists);
        ASSERT_TRUE(hidden) << hidden.error();
        auto defined = defined_light_index(*hidden, std::nullopt);
        ASSERT_TRUE(defined) << defined.error();
        EXPECT_EQ(answer_of(catalog_page_since(*hidden, std::nullopt)), *defined);
    }
    {
        // Scopes that leave out desktop sessions read the surface of every Claude row.
        SourceScopes scopes;
        // This block has to come last: the marker stays in the catalog and would change what the
        // blocks above read. Desktop keeps its default and is the scope left out.
        scopes.cli = scopes.live = true;
        auto encoded = encode_source_scopes(scopes);
        ASSERT_TRUE(encoded);
        ASSERT_TRUE(set_marker(fx.writer, "source_scopes", *encoded));
        {
            auto reader = fx.reader();
            auto defined = defined_light_index(reader, std::nullopt);
            ASSERT_TRUE(defined) << defined.error();
            EXPECT_EQ(answer_of(catalog_page_since(reader, std::nullopt)), *defined);
        }

        // Then a damaged Claude row, which the view reads past: both readings agree on it.
        fx.exec("INSERT INTO catalog VALUES('claude:zzz',1.0,'/r','t','quiet',0,'{','p')");
        auto damaged = fx.reader();
        // Compares the answers without first asking for success, so the two may agree on an index
        // or on an error.
        EXPECT_EQ(answer_of(catalog_page_since(damaged, std::nullopt)),
            answer_of(defined_light_index(damaged, std::nullopt)));
    }
}

} // namespace
