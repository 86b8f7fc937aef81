/*
 * Fills a fixture catalog with raw rows, stores scope and filter settings as rows of its markers
 * table, and compares the keys read back through temporary views with hand-written lists. A
 * changed marker takes effect once the view is rebuilt on that connection or a new connection is
 * opened, so tests set the marker first and read afterwards. Hidden marks take another path: they
 * are passed as lists when a connection is opened and checked through a second view. The parsers,
 * encoders and clause builders behind these views are also tested directly. The last test checks
 * the view's shortcuts for reading members by rewriting its own SQL to plain json_extract and
 * comparing the rows admitted.
 */
#include "engine/catalog/views.h"

#include "engine/catalog/markers.h"
#include "engine/foundations/truthiness.h"

#include "tests/support/catalog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;

namespace {

// The constructor lets a test leave out the time and the extra members in a brace list:
// {"codex:1", "/w/app"} becomes a row updated at 100 with nothing but its key in the JSON.
struct StoredRow {
    StoredRow(std::string k, std::string r, double u = 100, std::string f = "")
        : key(std::move(k)), root(std::move(r)), updated(u), fields(std::move(f))
    {
    }
    std::string key;
    std::string root;
    double updated;
    std::string fields; // further members of the row JSON, each with a leading ","
};

struct ViewsFixture : vorna::testing::CatalogFixture {
    // The JSON is pasted together without a parser, so a test can store escapes, wrong types or a
    // member given twice. Extra members need their leading comma because they follow the key
    // directly.
    void add(std::vector<StoredRow> const& rows)
    {
        for (auto const& row : rows)
            insert_raw({.key = row.key, .updated = row.updated, .root = row.root,
                .text = "{\"key\":\"" + row.key + "\"" + row.fields + "}"});
    }

    // Has to be called after the markers are set, since the scopes are read from the catalog here.
    // A failed ASSERT leaves this helper but not the test that called it, which then goes on with
    // whatever view the connection has.
    void rebuild_view()
    {
        auto scopes = read_source_scopes(catalog);
        ASSERT_TRUE(scopes) << scopes.error();
        auto built = build_available_view(catalog, *scopes);
        ASSERT_TRUE(built) << built.error();
    }
};

// Returns the keys in the order SQLite sorts them, so expected lists must be written in that
// order, capitals before small letters: claude:DEMO comes before claude:bare.
std::vector<std::string> keys_of(SqliteConn& conn, std::string const& view)
{
    // The name is pasted into the statement ahead of ORDER BY, so a caller may append a WHERE
    // clause to it, as the last test does.
    auto rows = sqlite_query_rows(conn, "SELECT key FROM " + view + " ORDER BY key");
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::string> keys;
    // A failed query has already been recorded by the EXPECT; the empty fallback lets the helper
    // return an empty list instead of reading rows that are not there.
    for (auto const& row : rows.value_or(SqliteRows {}))
        keys.push_back(*row.front().as_text());
    return keys;
}

// Temporary views belong to one SQLite connection, so this shows what the given catalog's own
// connection built, not what another one would see.
std::vector<std::string> available(MetadataCatalog& catalog)
{
    return keys_of(catalog.conn, "temp.available_catalog");
}

// Scopes that admit everything but Codex rows: no Codex store, and an exclusion list with no
// accounts in it. The extra members need a leading comma. Unless they name ag_app or ag_cli, both
// are read as true.
std::string scopes_json(std::string const& members)
{
    return "{\"codex\":null,\"legacy_codex\":null,\"desktop\":true,\"cli\":true,\"live\":true,\"accounts\":[],"
           "\"allowlisted\":false"
        + members + "}";
}

} // namespace

TEST(CodexStoreIdentity, KeepsThePartAfterTheFirstColonOfThreeParts)
{
    // The first part is cut off where there are at least two colons. "a:b" has one and stays
    // whole, "a::" counts as three parts with two of them empty and gives ":", and "x:1:2:3" loses
    // just "x:".
    std::vector<std::pair<std::string, std::string>> cases = {
        {"a:b:c", "b:c"}, {"a:b", "a:b"}, {"a::", ":"}, {"", ""}, {"x:1:2:3", "1:2:3"}, {"plain", "plain"}};
    for (auto const& [store, identity] : cases) {
        SCOPED_TRACE(store);
        EXPECT_EQ(codex_store_identity(store), identity);
    }
}

TEST(SourceScopesJson, ReadsBothFormsAndRefusesTheRest)
{
    // The variants below are copies of this value with a few members changed. Both ag members are
    // false here, so a default of true filled in by the parser shows up as a difference.
    SourceScopes full {.codex = "1:2", .legacy_codex = std::nullopt, .desktop = true, .cli = false, .live = true,
        .accounts = {"a", "b"}, .allowlisted = true, .ag_app = false, .ag_cli = false, .extra_codex = {}};
    SourceScopes defaults_ag = full;
    defaults_ag.ag_app = true;
    defaults_ag.ag_cli = true;
    // What an array of eight elements gives: the eighth sets ag_app to false, while the absent
    // ninth leaves ag_cli at its default of true.
    SourceScopes only_ag_cli = full;
    only_ag_cli.ag_cli = true;
    SourceScopes other_stores = full;
    other_stores.extra_codex = {"3:4", "a:5:6"};

    struct Case {
        std::string text;
        std::optional<SourceScopes> want; // none: invalid
    };
    // The array form takes seven to nine elements; six and ten are refused. The object form takes
    // its members in any order, ignores unknown ones and allows codex, legacy_codex, ag_app,
    // ag_cli and extra_codex to be absent. A missing or repeated live is refused, and so are a
    // wrong type, a byte order mark and text after the value. Null is fine for the two codex
    // members but not for ag_app.
    std::vector<Case> cases = {
        {R"({"codex":"1:2","legacy_codex":null,"desktop":true,"cli":false,"live":true,"accounts":["a","b"],"allowlisted":true,"ag_app":false,"ag_cli":false})",
            full},
        {R"( {"desktop":true,"cli":false,"live":true,"accounts":["a","b"],"allowlisted":true,"codex":"1:2","other":[1,{}]} )"
         "\n\t\r",
            defaults_ag},
        {R"(["1:2",null,true,false,true,["a","b"],true])", defaults_ag},
        {R"(["1:2",null,true,false,true,["a","b"],true,false])", only_ag_cli},
        {R"(["1:2",null,true,false,true,["a","b"],true,false,false])", full},
        {R"({"codex":"1:2","legacy_codex":null,"desktop":true,"cli":false,"live":true,"accounts":["a","b"],"allowlisted":true,"ag_app":false,"ag_cli":false,"extra_codex":["3:4","a:5:6"]})",
            other_stores},
        {R"({"desktop":true,"cli":false,"live":true,"accounts":[],"allowlisted":true,"extra_codex":"3:4"})", std::nullopt},
        {R"({"desktop":true,"cli":false,"live":true,"accounts":[],"allowlisted":true,"extra_codex":[3]})", std::nullopt},
        {R"(["1:2",null,true,false,true,["a","b"]])", std::nullopt},
        {R"(["1:2",null,true,false,true,["a","b"],true,false,false,true])", std::nullopt},
        {R"({"desktop":true,"cli":false,"accounts":[],"allowlisted":true})", std::nullopt}, // no live
        {R"({"desktop":true,"cli":false,"live":true,"live":true,"accounts":[],"allowlisted":true})", std::nullopt},
        {R"({"desktop":1,"cli":false,"live":true,"accounts":[],"allowlisted":true})", std::nullopt},
        {R"({"desktop":true,"cli":false,"live":true,"accounts":[1],"allowlisted":true})", std::nullopt},
        {R"({"codex":5,"desktop":true,"cli":false,"live":true,"accounts":[],"allowlisted":true})", std::nullopt},
        {R"({"desktop":true,"cli":false,"live":true,"accounts":[],"allowlisted":true,"ag_app":null})", std::nullopt},
        {R"(["1:2",null,"yes",false,true,[],true])", std::nullopt},
        {"\xEF\xBB\xBF" R"(["1:2",null,true,false,true,[],true])", std::nullopt},
        {R"(["1:2",null,true,false,true,[],true] x)", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = parse_source_scopes(c.text);
        if (c.want) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, *c.want);
        } else {
            // Has to be an ASSERT, because the error may be read only when there is no value. One
            // message covers every reason for refusal.
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), "metadata source scope invalid");
        }
    }
}

TEST(SourceScopesJson, EncodesTheObjectFormInMemberOrder)
{
    // The quotes must come out escaped, while the apostrophe and the non-ASCII letter pass through
    // unchanged.
    SourceScopes scopes {.codex = "1:\"2\"", .legacy_codex = "ü", .desktop = false, .cli = true, .live = false,
        .accounts = {"o'brien"}, .allowlisted = false, .ag_app = true, .ag_cli = false, .extra_codex = {}};
    auto text = encode_source_scopes(scopes);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
        R"({"codex":"1:\"2\"","legacy_codex":"ü","desktop":false,"cli":true,"live":false,"accounts":["o'brien"],)"
        R"("allowlisted":false,"ag_app":true,"ag_cli":false})");
    EXPECT_EQ(parse_source_scopes(*text), scopes);

    // The other Codex stores come last, and only when there are any.
    scopes.extra_codex = {"3:4"};
    text = encode_source_scopes(scopes);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->ends_with(R"("ag_app":true,"ag_cli":false,"extra_codex":["3:4"]})")) << *text;
    EXPECT_EQ(parse_source_scopes(*text), scopes);
    // A lone 0xFF byte is not valid UTF-8, so encoding has to fail rather than write text that
    // could not be read back.
    scopes.extra_codex = {"\xff"};
    EXPECT_FALSE(encode_source_scopes(scopes));
    // Emptied first, so that the next failure can come from the accounts alone.
    scopes.extra_codex.clear();
    scopes.accounts.push_back("\xff");
    EXPECT_FALSE(encode_source_scopes(scopes));
}

TEST(SourceScopesMarker, AnInvalidOneKeepsTheCatalogClosed)
{
    ViewsFixture fixture;
    {
        // A catalog with no marker is a success holding no scopes. That differs from a marker that
        // cannot be read, which is an error.
        auto read = read_source_scopes(fixture.catalog);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, std::nullopt);
    }
    // One is an object without its required members, one an array that is too short, one no JSON
    // at all. The fixture's connection is already open and can go on changing the marker, while
    // new writers and readers are both turned away.
    for (std::string bad : {"{}", "[1]", "not json"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(set_marker(fixture.catalog, "source_scopes", bad));
        auto writer = open_catalog(fixture.path);
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error(), "metadata source scope invalid");
        auto reader = open_catalog_reader(fixture.path);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error(), "metadata source scope invalid");
    }
    // Written with plain SQL to store a blob instead of text. The value's type alone has to make
    // the read fail.
    ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, "UPDATE markers SET value=x'00' WHERE key='source_scopes'"));
    auto read = read_source_scopes(fixture.catalog);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "metadata source scope invalid");
}

TEST(AvailableView, AdmitsOnlyRowsInsideTheScopes)
{
    ViewsFixture fixture;
    // The rows come in near pairs that differ in one member, so a case shows which member decided.
    // codex:pctlike is there for the wildcard case: as a LIKE pattern, "5%_z" would also match
    // "5xyz", with % taking the x and _ the y.
    fixture.add({
        {"claude:cli", "/w", 1, R"(,"surface":"cli","account":"acc-a","source":"/h/p/x.jsonl")"},
        {"claude:live", "/w", 1, R"(,"surface":"cli","account":"acc-b","source":"/h/s/x.json")"},
        {"claude:desk", "/w", 1, R"(,"surface":"desktop","account":"acc-a","source":"/h/d/x.json")"},
        {"claude:noacct", "/w", 1, R"(,"surface":"cli","source":"/h/p/y.jsonl")"},
        {"codex:bc", "/w", 1, R"(,"codex_store":"b:c")"},
        {"codex:xbc", "/w", 1, R"(,"codex_store":"x:b:c")"},
        {"codex:other", "/w", 1, R"(,"codex_store":"b:d")"},
        {"codex:bare", "/w", 1, ""},
        {"codex:pct", "/w", 1, R"(,"codex_store":"1:5%_z")"},
        {"codex:pctlike", "/w", 1, R"(,"codex_store":"1:5xyz")"},
        {"antigravity:app", "/w", 1, R"(,"surface":"desktop")"},
        {"antigravity:cli", "/w", 1, R"(,"surface":"cli")"},
        {"antigravity:none", "/w", 1, ""},
        {"opencode:o", "/w", 1, ""},
    });
    std::vector<std::string> claude_all = {"claude:cli", "claude:desk", "claude:live", "claude:noacct"};
    // Takes its lists by value, so the shared lists stay as they are, and sorts the result because
    // the keys read from the view arrive sorted.
    auto with = [](std::vector<std::string> keys, std::vector<std::string> more) {
        keys.insert(keys.end(), more.begin(), more.end());
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    std::vector<std::string> ag_all = {"antigravity:app", "antigravity:cli", "antigravity:none"};
    // The rows that pass when the scopes name no Codex store and restrict nothing else. Most cases
    // below add Codex rows to this list or build a shorter one.
    std::vector<std::string> base = with(with(claude_all, ag_all), {"opencode:o"});

    struct Case {
        std::string name;
        // Without a value the marker is deleted, which admits every row, the Codex ones included.
        std::optional<std::string> scopes;
        std::vector<std::string> want;
    };
    // A Codex row passes when its store, with or without a leading part, has the identity of a
    // store in the scopes: "a:b:c" is cut to "b:c" and admits both "b:c" and "x:b:c". Of the cases
    // with scopes, just the one whose legacy store "z:b:c" shares the identity "b:c" admits
    // codex:bare. An allow list limits the Claude desktop rows and leaves the command line ones
    // alone. An exclusion list covers both kinds, and once it names an account it also hides
    // claude:noacct.
    std::vector<Case> cases = {
        {"no scopes: every row", std::nullopt,
            with(base, {"codex:bare", "codex:bc", "codex:other", "codex:pct", "codex:pctlike", "codex:xbc"})},
        {"no codex store", scopes_json(""), base},
        {"codex a:b:c without legacy", R"({"codex":"a:b:c","legacy_codex":null,"desktop":true,"cli":true,"live":true,"accounts":[],"allowlisted":false})",
            with(base, {"codex:bc", "codex:xbc"})},
        {"legacy identity covers bare rows", R"({"codex":"b:c","legacy_codex":"z:b:c","desktop":true,"cli":true,"live":true,"accounts":[],"allowlisted":false})",
            with(base, {"codex:bare", "codex:bc", "codex:xbc"})},
        // CODEX_HOME, an added or a found Codex home: each store's rows pass.
        {"other codex stores without the home's own", scopes_json(R"(,"extra_codex":["a:b:c","5%_z"])"),
            with(base, {"codex:bc", "codex:pct", "codex:xbc"})},
        {"the home's store and another", R"({"codex":"b:d","legacy_codex":null,"desktop":true,"cli":true,"live":true,"accounts":[],"allowlisted":false,"extra_codex":["b:c"]})",
            with(base, {"codex:bc", "codex:other", "codex:xbc"})},
        {"identity with % and _ matches literally", R"({"codex":"5%_z","legacy_codex":null,"desktop":true,"cli":true,"live":true,"accounts":[],"allowlisted":false})",
            with(base, {"codex:pct"})},
        {"no desktop app", R"({"codex":null,"legacy_codex":null,"desktop":false,"cli":true,"live":true,"accounts":[],"allowlisted":false})",
            with(with(ag_all, {"opencode:o"}), {"claude:cli", "claude:live", "claude:noacct"})},
        {"allow list, empty", R"({"codex":null,"legacy_codex":null,"desktop":true,"cli":true,"live":true,"accounts":[],"allowlisted":true})",
            with(with(ag_all, {"opencode:o"}), {"claude:cli", "claude:live", "claude:noacct"})},
        {"allow list admits desktop rows of its accounts", R"({"codex":null,"legacy_codex":null,"desktop":true,"cli":true,"live":true,"accounts":["acc-a"],"allowlisted":true})",
            with(with(ag_all, {"opencode:o"}), {"claude:cli", "claude:desk", "claude:live", "claude:noacct"})},
        {"exclusion list hides its accounts and rows without one", R"({"codex":null,"legacy_codex":null,"desktop":true,"cli":true,"live":true,"accounts":["acc-a"],"allowlisted":false})",
            with(with(ag_all, {"opencode:o"}), {"claude:live"})},
        {"command line without live files", R"({"codex":null,"legacy_codex":null,"desktop":true,"cli":true,"live":false,"accounts":[],"allowlisted":false})",
            with(with(ag_all, {"opencode:o"}), {"claude:cli", "claude:desk", "claude:noacct"})},
        {"live files only", R"({"codex":null,"legacy_codex":null,"desktop":true,"cli":false,"live":true,"accounts":[],"allowlisted":false})",
            with(with(ag_all, {"opencode:o"}), {"claude:desk", "claude:live"})},
        {"neither", R"({"codex":null,"legacy_codex":null,"desktop":true,"cli":false,"live":false,"accounts":[],"allowlisted":false})",
            with(with(ag_all, {"opencode:o"}), {"claude:desk"})},
        {"antigravity app only", scopes_json(R"(,"ag_cli":false)"),
            with(with(claude_all, {"opencode:o"}), {"antigravity:app"})},
        // A row without a surface passes neither surface test.
        {"antigravity command line only", scopes_json(R"(,"ag_app":false)"),
            with(with(claude_all, {"opencode:o"}), {"antigravity:cli"})},
        {"no antigravity", scopes_json(R"(,"ag_app":false,"ag_cli":false)"), with(claude_all, {"opencode:o"})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one catalog, so the marker of the case before is still stored and has to
        // be replaced or removed.
        if (c.scopes)
            ASSERT_TRUE(set_marker(fixture.catalog, "source_scopes", *c.scopes));
        else
            ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, "DELETE FROM markers WHERE key='source_scopes'"));
        fixture.rebuild_view();
        EXPECT_EQ(available(fixture.catalog), c.want);
        // A connection opened afterwards builds the same view.
        auto reader = open_catalog_reader(fixture.path);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(available(*reader), c.want);
    }
}

TEST(AvailableView, HidesWhatTheFiltersName)
{
    ViewsFixture fixture;
    // Several rows are near misses that must stay visible: demo2 for a name matched by its
    // beginning, aXb for an underscore and "it's 1000" for a percent sign taken as a wildcard.
    // claude:bare has a root without a slash, so its whole root is its name.
    fixture.add({
        {"codex:1", "/w/app"},
        {"claude:demo", "/w/demo"},
        {"claude:DEMO", "/w/DEMO"},
        {"claude:bare", "Demo"},
        {"claude:demo2", "/w/demo2"},
        {"claude:aXb", "/w/aXb"},
        {"claude:a_b", "/x/a_b"},
        {"claude:quote", "/w/it's 100%"},
        {"claude:quote2", "/w/it's 1000"},
        {"claude:uni", "/w/ünï"},
        {"claude:acct", "/w/app", 1, R"(,"account":"o'brien")"},
        {"claude:acct2", "/w/app", 1, R"(,"account":"obrien")"},
        {"antigravity:a", "/w/app"},
    });
    struct Case {
        std::string name;
        std::string filters;
        std::vector<std::string> hidden;
    };
    // The lists stand in the order tools, accounts, roots, names, and a row is hidden if it
    // matches any one of them. Names are compared with the last part of the root, ignoring case. A
    // text that is not four lists of strings filters nothing, unlike invalid scopes, which keep
    // the catalog from opening. Of seventeen tools the first sixteen count, so codex in the last
    // place hides nothing.
    std::vector<Case> cases = {
        {"tool and name", R"([["codex"],[],[],["demo"]])", {"claude:DEMO", "claude:bare", "claude:demo", "codex:1"}},
        {"underscore is no wildcard", R"([[],[],[],["a_b"]])", {"claude:a_b"}},
        {"quotes and percent in a root", R"([[],[],["/w/it's 100%"],[]])", {"claude:quote"}},
        {"quoted account", R"([[],["o'brien"],[],[]])", {"claude:acct"}},
        {"non-ASCII name lower-cased", R"([[],[],[],["ÜNÏ"]])", {"claude:uni"}},
        {"a tool with a wildcard matches itself only", R"([["c%"," antigravity"],[],[],[]])", {}},
        {"white space around", " [ [\"antigravity\"] , [], [], [] ] \n", {"antigravity:a"}},
        {"not JSON: no filter", R"([["codex"],[],[],["demo"])", {}},
        {"three lists: no filter", R"([["codex"],[],[]])", {}},
        {"a list of numbers: no filter", R"([["codex"],[1],[],[]])", {}},
        {"the 17th tool is dropped",
            R"([["t1","t2","t3","t4","t5","t6","t7","t8","t9","t10","t11","t12","t13","t14","t15","t16","codex"],[],[],[]])",
            {}},
    };
    // Read before the first filter is set, as the list from which each case takes away its hidden
    // keys.
    auto all = available(fixture.catalog);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(set_marker(fixture.catalog, "filters", c.filters));
        fixture.rebuild_view();
        // Built by removal, which keeps the sorted order and proves at the same time that no other
        // row went missing.
        std::vector<std::string> want;
        std::copy_if(all.begin(), all.end(), std::back_inserter(want),
            [&](auto const& key) { return std::find(c.hidden.begin(), c.hidden.end(), key) == c.hidden.end(); });
        EXPECT_EQ(available(fixture.catalog), want);
    }
}

TEST(AvailableView, ListsAtTheirCapsStillOpenAndFilter)
{
    ViewsFixture fixture;
    // Every list is filled to its cap of 16, 256, 512 or 256 entries, to show that the view's SQL
    // still works at the largest size.
    FilterLists lists;
    for (int i = 0; i < 16; ++i)
        lists.tools.push_back("tool" + std::to_string(i));
    for (int i = 0; i < 256; ++i)
        lists.accounts.push_back("acct" + std::to_string(i));
    for (int i = 0; i < 512; ++i)
        lists.roots.push_back("/w/root" + std::to_string(i));
    for (int i = 0; i < 256; ++i)
        lists.names.push_back("name" + std::to_string(i));
    // Replaces the last tool, so codex:1 is hidden only if the sixteenth entry is honoured.
    lists.tools.back() = "codex";
    // Rows match entries in the middle and at the end of the lists. The roots run from root0 to
    // root511, so /w/root512 is the first one outside and its row must stay. claude:purged matches
    // /w/root1 and is there for the DELETE further down.
    fixture.add({
        {"claude:root300", "/w/root300"},
        {"claude:root511", "/w/root511"},
        {"claude:acct255", "/w/x", 1, R"(,"account":"acct255")"},
        {"claude:name200", "/p/name200"},
        {"codex:1", "/w/x"},
        {"claude:kept", "/w/root512"},
        {"claude:purged", "/w/root1", 1, R"(,"purged":"gone")"},
    });
    auto text = encode_filter_lists(lists);
    ASSERT_TRUE(text);
    // Reading the text back unchanged shows that a list exactly at its cap loses no entry.
    EXPECT_EQ(parse_filter_lists(*text), lists);
    ASSERT_TRUE(set_marker(fixture.catalog, "filters", *text));

    auto writer = open_catalog(fixture.path);
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_EQ(available(*writer), (std::vector<std::string> {"claude:kept"}));
    {
        auto reader = open_catalog_reader(fixture.path);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(available(*reader), (std::vector<std::string> {"claude:kept"}));
    }

    // The purge uses the same clauses with bound values and spares purged rows.
    auto clauses = filter_clauses(lists);
    ASSERT_TRUE(clauses);
    auto purged = sqlite_execute(writer->conn,
        "DELETE FROM catalog WHERE (" + clauses->sql + ") AND json_extract(row,'$.purged') IS NULL", clauses->params);
    ASSERT_TRUE(purged) << purged.error();
    // Gone are root300, root511, acct255, name200 and codex:1. Of the seven rows this leaves the
    // one that no list matches and the one that matches but already has a purged member.
    EXPECT_EQ(*purged, 5);
    EXPECT_EQ(keys_of(writer->conn, "catalog"), (std::vector<std::string> {"claude:kept", "claude:purged"}));
}

TEST(FilterClauses, NoneWithoutListsAndBoundValuesOtherwise)
{
    // With nothing to filter there is no clause at all, so a caller has to handle that case before
    // it puts a condition into a statement.
    EXPECT_EQ(filter_clauses(FilterLists {}), std::nullopt);
    // The account would end the string and start a new statement if it were pasted into the SQL.
    // It must turn up in the bound values instead.
    auto clauses = filter_clauses(FilterLists {.tools = {}, .accounts = {"x'); DROP TABLE catalog; --"}, .roots = {},
        .names = {}});
    ASSERT_TRUE(clauses);
    EXPECT_EQ(clauses->sql.find("DROP"), std::string::npos);
    // Five values are bound although three of the four lists are empty. The accounts are the
    // second value, passed as one JSON array rather than one value per account.
    EXPECT_EQ(clauses->params.size(), 5u);
    EXPECT_EQ(std::get<std::string>(clauses->params[1]), R"(["x'); DROP TABLE catalog; --"])");
}

TEST(HiddenMarks, MarkTimeAndLists)
{
    struct TimeCase {
        std::int64_t at, last, want;
    };
    // When both times are positive the earlier one wins, whichever side it is on: 1000 and 900
    // give 900. When just one is positive, that one is taken, so 0 and 1000 give 1000. When
    // neither is, the first is returned as it is: -3 and -1 give -3.
    for (auto const& c : std::vector<TimeCase> {
             {1000, 900, 900}, {900, 1000, 900}, {1000, 0, 1000}, {0, 1000, 1000}, {-5, 1000, 1000}, {0, 0, 0},
             {-3, -1, -3}, {1000, -1, 1000}}) {
        SCOPED_TRACE(std::to_string(c.at) + "/" + std::to_string(c.last));
        EXPECT_EQ(hidden_mark_time(c.at, c.last), c.want);
    }

    // An empty key member means that the map key names the session; otherwise the member wins, so
    // "x" becomes claude:c. The account is dropped for the codex session, while an empty account
    // and an absent one remain different for Claude sessions.
    std::map<std::string, HiddenSessionMark> sessions = {
        {"claude:a", {.key = "", .account = std::string("acc"), .at = 10, .last = 20}},
        {"codex:b", {.key = "", .account = std::string("acc"), .at = 10, .last = 0}},
        {"x", {.key = "claude:c", .account = std::string(""), .at = 0, .last = 5}},
        {"y", {.key = "claude:d", .account = std::nullopt, .at = 0, .last = 5}},
    };
    std::map<std::string, HiddenProjectMark> projects = {{"/w/a", {.at = 30, .last = 0}}, {"/w/b", {.at = 30, .last = 40}}};
    // The results follow the order of the maps, sorted by map key, and each time goes through the
    // rule above: claude:a has 10 and 20 and gets 10, claude:c has 0 and 5 and gets 5.
    auto lists = hidden_filter_lists(sessions, projects);
    EXPECT_EQ(lists.sessions, (std::vector<HiddenSessionFilter> {{"claude:a", "acc", 10}, {"codex:b", std::nullopt, 10},
                                  {"claude:c", "", 5}, {"claude:d", std::nullopt, 5}}));
    EXPECT_EQ(lists.projects, (std::vector<HiddenProjectFilter> {{"/w/a", 30}, {"/w/b", 30}}));

    std::vector<HiddenSessionFilter> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({"k" + std::to_string(i), std::nullopt, -i});
    // Replaces the first entry with one that needs escaping, so the start of the first chunk shows
    // both an escaped key with an account and a plain key with null.
    many[0] = {"claude:it's \"q\"", "ü", -7};
    auto chunks = hidden_session_chunks(many);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(chunks[0].starts_with(R"([["claude:it's \"q\"","ü",-7],["k1",null,-1],)")) << chunks[0];
    // No key contains a bracket, so each entry adds one and the outer array adds one more: 45
    // means 44 entries here and 256 in the first chunk.
    EXPECT_EQ(std::count(chunks[1].begin(), chunks[1].end(), ']'), 45);
    EXPECT_EQ(hidden_project_chunks({{"/w/\"a\"", 12}}), (std::vector<std::string> {R"([["/w/\"a\"",12]])"}));
}

TEST(HiddenMarks, ActiveViewLeavesOutWhatMarksStillCover)
{
    ViewsFixture fixture;
    // 09:30 and 09:31 of one day, in seconds.
    double const t0930 = 1'700'000'000.0, t0931 = t0930 + 60;
    // Marks are in milliseconds and the catalog's updated column is in seconds. This is the same
    // moment as t0930, so the tests below can sit exactly on the boundary.
    std::int64_t const ms0930 = 1'700'000'000'000;
    fixture.add({
        {"claude:s", "/w/a", t0930, R"(,"account":"acc-1")"},
        {"claude:other-acct", "/w/a", t0930, R"(,"account":"acc-2")"},
        {"claude:empty-acct", "/w/a", t0930, R"(,"account":"")"},
        {"codex:c", "/w/a", t0930, R"(,"account":"whatever")"},
        {"claude:undated", "/w/a", 0, ""},
        {"claude:it's \"q\"", "/w/a", t0930, ""},
        {"claude:p1", "/w/proj", t0930, ""},
        {"claude:p2", "/w/proj", t0930 - 600, ""},
        {"claude:free", "/w/free", t0931, ""},
    });
    {
        // With no marks the connection skips the second view and creates no hidden_keys table, and
        // all nine rows stay available.
        auto plain = apply_hidden_filter(fixture.path, HiddenFilterLists {});
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_FALSE(plain->hidden_view);
        auto tables = sqlite_query_rows(plain->conn, "SELECT count(*) FROM sqlite_temp_master WHERE name='hidden_keys'");
        ASSERT_TRUE(tables);
        EXPECT_EQ(tables->front().front().as_integer(), 0);
        EXPECT_EQ(available(*plain).size(), 9u);
    }

    HiddenFilterLists lists;
    // Hidden at 10:00 while its last activity was 09:30.
    lists.sessions = {
        {"claude:s", "acc-1", ms0930},
        {"claude:other-acct", "acc-1", ms0930},
        {"claude:empty-acct", "unknown", ms0930},
        {"codex:c", std::nullopt, ms0930},
        {"claude:undated", std::nullopt, 1},
        {"claude:it's \"q\"", std::nullopt, ms0930},
        {"claude:p2", std::nullopt, ms0930},
        {"claude:missing", std::nullopt, ms0930},
    };
    // One millisecond before claude:p1 was last active, so this mark just fails to cover the
    // project. The second project has no rows, like the session claude:missing above, and marks of
    // that sort must do no harm.
    lists.projects = {{"/w/proj", ms0930 - 1}, {"/w/nothing", 5}};
    // Captures by reference and opens a new connection on each call, so later changes to the marks
    // and to the stored rows are picked up. If opening fails, the failure is recorded and an empty
    // list returned.
    auto visible = [&] {
        auto reader = apply_hidden_filter(fixture.path, lists);
        EXPECT_TRUE(reader) << reader.error();
        if (!reader)
            return std::vector<std::string> {};
        EXPECT_TRUE(reader->hidden_view);
        return keys_of(reader->conn, "temp.active_catalog");
    };
    // The project's newest row is later than its mark, so the project shows;
    // the session mark on p2 still holds.
    EXPECT_EQ(visible(), (std::vector<std::string> {"claude:free", "claude:other-acct", "claude:p1"}));

    // The mark now equals the newest activity, and equal counts as covered, so claude:p1
    // disappears. claude:other-acct stays throughout, because its mark names acc-1 and the row
    // belongs to acc-2.
    lists.projects.front().time = ms0930;
    EXPECT_EQ(visible(), (std::vector<std::string> {"claude:free", "claude:other-acct"}));

    // Activity after the mark brings a session back.
    ASSERT_TRUE(sqlite_execute(fixture.catalog.conn, "UPDATE catalog SET updated=?1 WHERE key='claude:s'", {t0931}));
    EXPECT_EQ(visible(), (std::vector<std::string> {"claude:free", "claude:other-acct", "claude:s"}));
}

namespace {

// The view's condition as it would read with json_extract for every member
// (of a row text that is JSON).
std::string plain_condition(SqliteConn& conn)
{
    // SQLite keeps the text of a temporary view in sqlite_temp_master, so the condition tested is
    // the one the connection really uses, filters and scopes included.
    auto rows
        = sqlite_query_rows(conn, "SELECT sql FROM sqlite_temp_master WHERE type='view' AND name='available_catalog'");
    EXPECT_TRUE(rows && rows->size() == 1);
    // "0" is a valid condition that admits no row, so the caller's query still runs and the
    // comparison fails there as well.
    if (!rows || rows->size() != 1)
        return "0";
    std::string const sql = *rows->front().front().as_text();
    std::string const where = " WHERE ";
    // Takes everything after the first WHERE, which relies on the part of the view before its
    // condition containing none.
    auto condition = sql.substr(sql.find(where) + where.size());
    // A member read from the row's facts where it has them reads as it
    // reads from the text.
    std::regex const fact(R"(CASE WHEN f\.fact_key IS NULL THEN (.*?) ELSE f\.\w+ END)");
    // Keeps the branch that reads the row's text. The lazy match stops at the first "ELSE f." with
    // a column name, so two such expressions in one condition are not swallowed as one.
    condition = std::regex_replace(condition, fact, "$1");
    // The back-references demand the same member name in all three places. An expression that
    // tests one member and reads another would not be replaced, and the check below would find it.
    std::regex const member(R"(CASE WHEN vorna_row_field_known\(row,'(\w+)'\) THEN vorna_row_field\(row,'\1'\))"
                            R"( ELSE (json_extract\(CASE WHEN json_valid\(row\) THEN row END,'\$\.\1'\)) END)");
    auto plain = std::regex_replace(condition, member, "$2");
    // Anything left over would mean that the comparison still uses the reading it is meant to
    // check.
    EXPECT_EQ(plain.find("vorna_row_field"), std::string::npos) << plain;
    return plain;
}

} // namespace

TEST(AvailableView, AdmitsWhatItsConditionAdmitsThroughJsonExtract)
{
    ViewsFixture fixture;
    // Member values the view's own reading takes, and those it leaves to
    // json_extract: escapes, numbers, nested values, a member given twice.
    std::vector<std::string> const surfaces = {R"("surface":"cli")", R"("surface":"desktop")",
        R"("surface":"\u0064esktop")", R"("surface":"desk\/top")", R"("surface":5)", R"("surface":null)", "",
        R"("surface":{"a":"desktop"})", R"("surface":"cli","surface":"desktop")", R"("surface":"c\u006ci")"};
    std::vector<std::string> const accounts = {R"("account":"acc-a")", R"("account":"acc\u002da")",
        R"("account":"acc-b")", R"("account":7)", R"("account":null)", "", R"("account":"acc\"a")"};
    std::vector<std::string> const sources = {R"("source":"/h/x.json")", R"("source":"/h/x.jsonl")",
        R"("source":"/h/x\u002ejson")", R"("source":1.5)", "", R"("source":"/h/\u00e9.json")"};
    std::vector<std::string> const stores = {R"("codex_store":"b:c")", R"("codex_store":"x:b:c")",
        R"("codex_store":"b\u003ac")", R"("codex_store":"1:5%_z")", R"("codex_store":12)", R"("codex_store":null)",
        "", R"("codex_store":"z:b:c")"};
    // The last two prefixes differ from the real tools in case alone, so the condition and its
    // plain form must also agree on those.
    std::vector<std::string> const tools = {"claude:", "codex:", "antigravity:", "opencode:", "CODEX:", "Claude:"};
    std::vector<StoredRow> rows;
    for (int i = 0; i < 840; ++i) {
        std::string fields;
        for (auto const* list : {&surfaces, &accounts, &sources, &stores}) {
            // Adding i divided by the list size shifts the choice after each full round, so the
            // lists do not move in step. For i = 10 the sum is 71 for all four: 71 % 10 picks
            // surface 1, 71 % 7 account 1, 71 % 6 source 5 and 71 % 8 store 7.
            auto const& member = (*list)[static_cast<std::size_t>(i * 7 + i / static_cast<int>(list->size()))
                % list->size()];
            // An empty entry stands for a row without the member, which is not the same as a
            // member set to null.
            if (!member.empty())
                fields += "," + member;
        }
        // The number makes each key unique. Row 10 becomes "CODEX:10" with root /w/app; every
        // third row gets /w/demo, which the name filter below hides.
        rows.push_back({tools[static_cast<std::size_t>(i) % tools.size()] + std::to_string(i),
            i % 3 == 0 ? "/w/demo" : "/w/app", 1, fields});
    }
    // Texts that are not JSON read as having no members.
    for (auto const* tool : {"claude:", "codex:", "antigravity:"})
        fixture.insert_raw({.key = std::string(tool) + "bad", .updated = 1, .root = "/w/app", .text = "{\"surface\":"});
    // One transaction around the 840 inserts, so that SQLite does not commit each row on its own.
    ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, "BEGIN"));
    fixture.add(rows);
    ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, "COMMIT"));

    std::vector<std::string> const scopes = {
        R"({"codex":"a:b:c","legacy_codex":null,"desktop":false,"cli":true,"live":true,"accounts":[],"allowlisted":false})",
        R"({"codex":"b:c","legacy_codex":"z:b:c","desktop":true,"cli":true,"live":false,"accounts":[],"allowlisted":false})",
        R"({"codex":"5%_z","legacy_codex":null,"desktop":true,"cli":false,"live":true,"accounts":["acc-a"],"allowlisted":true})",
        R"({"codex":null,"legacy_codex":null,"desktop":false,"cli":false,"live":false,"accounts":["acc-a","7"],"allowlisted":false})",
        scopes_json(R"(,"ag_cli":false)"),
        scopes_json(R"(,"ag_app":false)"),
        R"({"codex":"b:c","legacy_codex":"z:b:c","desktop":true,"cli":true,"live":true,"accounts":[],"allowlisted":false,"extra_codex":["a:b:d","5%_z"]})",
    };
    // The empty text stands for no filters marker at all. The other one uses all four lists, with
    // a root that no row has.
    std::vector<std::string> const filters = {"", R"([["opencode"],["acc-a"],["/w/none"],["demo"]])"};
    // The row facts kept for every row, missing for some (read from their
    // texts), and not kept at all, so that the view reads every text.
    struct Reading {
        std::string name;
        // SQL run once before the reading's cases. All readings work on the same catalog and
        // nothing is undone, so their order matters: the missing facts come before the trigger is
        // dropped.
        std::string step;
        bool facts;
    };
    // The second step removes the facts of keys ending in 0 or 5 and of the rows that are not
    // JSON, so one view has to mix both ways of reading. In the third, dropping one trigger is
    // enough for the facts to count as not kept.
    std::vector<Reading> const readings = {{"facts", "", true},
        {"some facts missing", "DELETE FROM row_facts WHERE fact_key GLOB '*[05]' OR fact_key GLOB '*bad'", true},
        {"no facts", "DROP TRIGGER catalog_facts_ad", false}};
    for (auto const& reading : readings) {
        if (!reading.step.empty()) {
            ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, reading.step));
        }
        // If the query itself fails, the fallback is the opposite of what is wanted, so an error
        // cannot pass for the expected answer.
        ASSERT_EQ(row_facts_kept(fixture.catalog.conn).value_or(!reading.facts), reading.facts);
        for (auto const& scope : scopes) {
            for (auto const& filter : filters) {
                SCOPED_TRACE(reading.name + " " + scope + " " + filter);
                ASSERT_TRUE(set_marker(fixture.catalog, "source_scopes", scope));
                if (filter.empty())
                    ASSERT_TRUE(sqlite_exec(fixture.catalog.conn, "DELETE FROM markers WHERE key='filters'"));
                else
                    ASSERT_TRUE(set_marker(fixture.catalog, "filters", filter));
                fixture.rebuild_view();
                auto const view = sqlite_query_rows(fixture.catalog.conn,
                    "SELECT count(*) FROM sqlite_temp_master WHERE name='available_catalog' AND sql LIKE '%row_facts%'");
                ASSERT_TRUE(view && view->size() == 1);
                // Without this check the readings could all take the same path through the texts
                // and still agree, leaving the facts untested.
                EXPECT_EQ(view->front().front().as_integer(), reading.facts ? 1 : 0) << "the view reads the facts";
                auto const admitted = available(fixture.catalog);
                EXPECT_EQ(admitted,
                    keys_of(fixture.catalog.conn, "main.catalog WHERE " + plain_condition(fixture.catalog.conn)));
                // Two empty lists would compare equal, so each combination must admit at least one
                // row for the comparison to mean anything.
                EXPECT_FALSE(admitted.empty());
            }
        }
    }
}
