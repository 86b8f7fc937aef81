#include "engine/scanner/catalog/light_index.h"

#include "engine/scanner/catalog/markers.h"
#include "engine/scanner/catalog/views.h"
#include "engine/scanner/catalog/writer.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using json = nlohmann::json;

namespace {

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

struct IndexFixture {
    TempTree tree;
    ScopedEnv home {"HOME", tree.root().c_str()};
    std::string path = tree.path("data/metadata.sqlite");
    MetadataCatalog writer = open_or_die(path);

    static MetadataCatalog open_or_die(std::string const& path)
    {
        auto opened = open_catalog(path);
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }

    void write(std::vector<Row> const& rows)
    {
        std::span<Row const> all(rows);
        for (std::size_t start = 0; start < all.size(); start += kWriterLimits.rows_per_call) {
            auto run = all.subspan(start, std::min(kWriterLimits.rows_per_call, all.size() - start));
            auto written = write_catalog_rows(writer, run);
            ASSERT_TRUE(written) << written.error();
        }
    }

    void exec(std::string const& sql, SqliteParams const& params = {})
    {
        auto done = sqlite_execute(writer.conn, sql, params);
        ASSERT_TRUE(done) << done.error();
    }

    // A raw row, for values of kinds the writer never stores.
    void insert_raw(std::string const& key, SqliteParam updated, SqliteParam root, SqliteParam status,
        SqliteParam archived, std::string const& row_json)
    {
        exec("INSERT INTO catalog VALUES(?1,?2,?3,'t',?4,?5,?6,'p')",
            {key, std::move(updated), std::move(root), std::move(status), std::move(archived), row_json});
    }

    MetadataCatalog reader()
    {
        auto opened = open_catalog_reader(path);
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }

    std::string revision()
    {
        auto fresh = reader();
        return catalog_revision(fresh);
    }

    // The index text the page's command answers for a token, on a fresh reader.
    std::string text_for(std::optional<std::string> const& token)
    {
        auto fresh = reader();
        auto text = catalog_light_index(fresh, token ? std::optional<std::string_view>(*token) : std::nullopt);
        EXPECT_TRUE(text) << text.error();
        return text.value_or("");
    }

    json index_for(std::optional<std::string> const& token) { return json::parse(text_for(token)); }
};

std::vector<std::string> ids_of(json const& index)
{
    return index["ids"].get<std::vector<std::string>>();
}

bool is_since(json const& index)
{
    return index.contains("base") && index.contains("gone");
}

TEST(LightIndex, EmptyCatalogGivesTheFullFormWithEveryMemberEmpty)
{
    IndexFixture fx;
    auto rev = fx.revision();
    EXPECT_EQ(fx.text_for(std::nullopt),
        "{\"a\":[],\"accounts\":[],\"f\":[],\"ids\":[],\"lid\":[],\"p\":[],\"par\":[],\"rev\":\"" + rev
            + "\",\"rk\":[],\"roots\":[],\"s\":[],\"st\":[],\"sub\":[],\"t\":[],\"tl\":[],\"tools\":[]}");
}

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
    fx.write({c, a, b});

    auto rev = fx.revision();
    EXPECT_EQ(fx.text_for(std::nullopt),
        "{\"a\":[0,1,0],\"accounts\":[\"acc1\",\"\"],\"f\":[0,4,2],\"ids\":[\"a\",\"b\",\"c\"],"
        "\"lid\":[[2,\"local_x\"]],\"p\":[0,0,1],\"par\":[[1,\"a\"]],\"rev\":\""
            + rev
            + "\",\"rk\":[[1,\"unread\"]],\"roots\":[\"/r1\",\"/r2\"],\"s\":[50,0,0],\"st\":[0,4,0],"
              "\"sub\":[[1,2]],\"t\":[101,200,300],\"tl\":[0,1,2],\"tools\":[\"claude\",\"codex\",\"opencode\"]}");
}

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

Row with(Row row, auto&& change)
{
    change(row);
    return row;
}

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
                    r.status = "waiting";
                    r.wait_kind = "error";
                }),
            "claude", "w3", 100, 0, 4, "error", 0},
        {"waiting with empty kind",
            with(make_row("claude:w4"),
                [](Row& r) {
                    r.status = "waiting";
                    r.wait_kind = "";
                }),
            "claude", "w4", 100, 0, 4, "", 0},
        {"waiting codex asking",
            with(make_row("codex:w5"),
                [](Row& r) {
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
    ASSERT_EQ(ids.size(), cases.size());
    std::vector<std::pair<std::size_t, std::string>> expected_rk;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = std::find(ids.begin(), ids.end(), c.id);
        ASSERT_NE(found, ids.end());
        auto i = static_cast<std::size_t>(found - ids.begin());
        EXPECT_EQ(index["tools"][index["tl"][i].get<std::size_t>()], c.tool);
        EXPECT_EQ(index["t"][i], c.t);
        EXPECT_EQ(index["s"][i], c.s);
        EXPECT_EQ(index["st"][i], c.st);
        EXPECT_EQ(index["f"][i], c.f);
        if (c.rk)
            expected_rk.emplace_back(i, *c.rk);
    }
    std::sort(expected_rk.begin(), expected_rk.end());
    json rk = json::array();
    for (auto const& [i, kind] : expected_rk)
        rk.push_back(json::array({i, kind}));
    EXPECT_EQ(index["rk"], rk);
}

TEST(LightIndex, ValuesOfUnexpectedKindsTakeTheDefaults)
{
    IndexFixture fx;
    // A blob root and status, a text archived flag, members of other kinds or missing.
    fx.insert_raw("claude:odd", 1e300, SqliteBlob {"\x01"}, SqliteBlob {"waiting"}, std::string("yes"),
        R"({"key":"claude:odd","started_ts":"soon","subagents":"4","folder_gone":"x","purged":1})");
    fx.insert_raw("claude:sub", 12.0, std::string("/r"), std::string("quiet"), std::int64_t {0},
        R"({"key":"claude:sub","account":5,"subagents":2.9,"parent":7,"local_id":""})");
    fx.insert_raw("claude:neg", -4.0, std::string("/r"), std::string("waiting"), std::int64_t {0},
        R"({"key":"claude:neg","account":"","subagents":-3,"wait_kind":9})");

    auto index = fx.index_for(std::nullopt);
    EXPECT_EQ(index["ids"], json::array({"neg", "odd", "sub"}));
    EXPECT_EQ(index["roots"], json::array({"/r", ""}));
    EXPECT_EQ(index["p"], json::array({0, 1, 0}));
    EXPECT_EQ(index["accounts"], json::array({"", "unknown"}));
    EXPECT_EQ(index["a"], json::array({0, 1, 1}));
    EXPECT_EQ(index["t"], json::array({0, std::numeric_limits<std::int64_t>::max(), 12}));
    EXPECT_EQ(index["s"], json::array({0, 0, 0}));
    // A wait kind that is not text reads as the default one.
    EXPECT_EQ(index["st"], json::array({1, 0, 0}));
    EXPECT_EQ(index["f"], json::array({0, 1 | 32, 0}));
    EXPECT_EQ(index["sub"], json::parse("[[2,2]]"));
    EXPECT_EQ(index["par"], json::array());
    EXPECT_EQ(index["lid"], json::array());
}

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
    fx.exec("UPDATE catalog SET key='claude:f', row=json_set(row,'$.key','claude:f','$.id','f') "
            "WHERE key='claude:d'");

    auto index = fx.index_for(token);
    ASSERT_TRUE(is_since(index));
    EXPECT_EQ(index["base"], token);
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
    ASSERT_TRUE(since);
    auto text = catalog_page_since(*hidden, since);
    ASSERT_TRUE(text) << text.error();
    auto index = json::parse(*text);
    EXPECT_EQ(ids_of(index), std::vector<std::string> {"b"});
    EXPECT_EQ(index["gone"], json::array({"claude:a"}));
}

TEST(LightIndex, TokensThatOnlyTheFullFormServes)
{
    IndexFixture fx;
    fx.write({make_row("claude:a"), make_row("claude:b"), make_row("claude:c")});
    auto current = fx.revision();
    auto colon = current.find(':');
    auto rev = std::stoll(current.substr(0, colon));
    auto hash = current.substr(colon + 1);
    ASSERT_EQ(rev, 3);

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
            EXPECT_EQ(index["base"], *c.token);
        }
        EXPECT_EQ(index["rev"], current);
    }
    EXPECT_EQ(ids_of(fx.index_for("1:" + hash)), (std::vector<std::string> {"b", "c"}));

    // After trimming or a reset the floor rises: older positions reload.
    ASSERT_TRUE(set_marker(fx.writer, "index_floor", "2"));
    EXPECT_FALSE(is_since(fx.index_for("1:" + hash)));
    EXPECT_TRUE(is_since(fx.index_for("2:" + hash)));
    ASSERT_TRUE(set_marker(fx.writer, "index_floor", "two"));
    EXPECT_FALSE(is_since(fx.index_for(current)));
    fx.exec("DELETE FROM markers WHERE key='index_floor'");
    EXPECT_FALSE(is_since(fx.index_for(current)));
    ASSERT_TRUE(set_marker(fx.writer, "index_floor", "0"));

    // Other source scopes give another hash.
    SourceScopes claude_only;
    claude_only.desktop = claude_only.cli = claude_only.live = true;
    auto scopes = encode_source_scopes(claude_only);
    ASSERT_TRUE(scopes);
    ASSERT_TRUE(set_marker(fx.writer, "source_scopes", *scopes));
    EXPECT_FALSE(is_since(fx.index_for(current)));
}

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

TEST(LightIndex, AFailingQueryGivesSqlitesTextAndNoIndex)
{
    IndexFixture fx;
    fx.write({make_row("claude:a")});
    fx.insert_raw("claude:broken", 1.0, std::string("/r"), std::string("quiet"), std::int64_t {0}, "{");
    auto reader = fx.reader();
    auto text = catalog_page_since(reader, std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("malformed JSON"), std::string::npos) << text.error();
}

} // namespace
