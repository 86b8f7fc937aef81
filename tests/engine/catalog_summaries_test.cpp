#include "engine/scanner/catalog/row_views.h"
#include "engine/scanner/catalog/summaries.h"

#include "engine/scanner/catalog/views.h"
#include "engine/scanner/catalog/writer.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using json = nlohmann::json;

namespace {

// 2023-11-14T22:13:20Z
constexpr double kT = 1'700'000'000;

struct RowSpec {
    std::string key = {};
    std::string root = "/w/app";
    std::string project_name = "app";
    std::string status = "quiet";
    double updated = 0;
    bool archived = false;
};

Row make_row(RowSpec const& spec)
{
    Row row;
    row.key = spec.key;
    row.tool = spec.key.substr(0, spec.key.find(':'));
    row.id = spec.key.substr(spec.key.find(':') + 1);
    row.account = "acct";
    row.root = spec.root;
    row.project_name = spec.project_name;
    row.status = spec.status;
    row.updated = spec.updated;
    row.archived = spec.archived;
    return row;
}

struct SummaryFixture {
    TempTree tree;
    ScopedEnv home {"HOME", tree.root().c_str()};
    std::string path = tree.path("data/metadata.sqlite");
    MetadataCatalog catalog = open_or_die(path);

    static MetadataCatalog open_or_die(std::string const& path)
    {
        auto opened = open_catalog(path);
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }

    void add(std::vector<RowSpec> const& specs)
    {
        std::vector<Row> rows;
        for (auto const& spec : specs)
            rows.push_back(make_row(spec));
        auto written = write_catalog_rows(catalog, rows);
        ASSERT_TRUE(written) << written.error();
    }

    void exec(std::string const& sql, SqliteParams const& params = {})
    {
        auto done = sqlite_execute(catalog.conn, sql, params);
        ASSERT_TRUE(done) << done.error();
    }

    json summaries(MetadataCatalog& handle)
    {
        auto list = project_summaries(handle);
        EXPECT_TRUE(list) << list.error();
        return list.value_or(json::array());
    }
};

json summary_of(json const& list, std::string const& root)
{
    for (auto const& summary : list)
        if (summary["root"] == root)
            return summary;
    return nullptr;
}

Row claude_row()
{
    Row row;
    row.key = "claude:3f2a";
    row.tool = "claude";
    row.id = "3f2a";
    row.title = "Fix the \"build\"";
    row.account = "acct-1";
    row.local_id = "local_abc";
    row.cli_id = "cli-1";
    row.cwd = "/w/app/sub";
    row.root = "/w/app";
    row.project_name = "app";
    row.source = "/h/.claude/projects/-w-app/3f2a.jsonl";
    row.parent = "p-1";
    row.subagents = 2;
    row.prompts = 3;
    row.source_ts = kT;
    row.updated = kT + 0.25;
    row.status = "running";
    row.surface = "desktop";
    row.started_ts = kT - 10'000;
    row.wait_kind = "ask";
    row.entry = "claude-desktop";
    row.folder_gone = true;
    return row;
}

Row codex_row()
{
    Row row;
    row.key = "codex:019a";
    row.tool = "codex";
    row.id = "019a";
    row.title = "Refactor";
    row.account = "default";
    row.codex_store = "12:34";
    row.archived = true;
    row.status = "waiting";
    row.purged = "gone";
    return row;
}

SqliteRow text_row(std::string text)
{
    return {SqliteValue::text(std::move(text))};
}

std::string encoded(Row const& row)
{
    auto text = encode_row(row);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
}

} // namespace

TEST(ProjectSummaries, CountsAndTimesPerRoot)
{
    SummaryFixture fixture;
    fixture.add({
        {.key = "claude:r1", .status = "running", .updated = kT},
        {.key = "claude:r2", .status = "running", .updated = kT + 100},
        {.key = "codex:r3", .status = "running", .updated = kT + 200.25},
        {.key = "claude:a1", .status = "waiting", .updated = kT + 300, .archived = true},
        {.key = "claude:a2", .status = "running", .updated = kT + 50, .archived = true},
        {.key = "claude:o1", .root = "/w/old", .project_name = "old", .updated = 1'600'000'000, .archived = true},
        {.key = "claude:u1", .root = "/w/undated", .project_name = "undated", .status = "waiting"},
        {.key = "claude:u2", .root = "/w/undated", .project_name = "undated", .status = "suggested"},
        {.key = "claude:n1", .root = "?", .project_name = "something", .updated = kT},
        {.key = "claude:x1", .root = "/w/odd", .project_name = "odd", .status = "unknown", .updated = kT + 400},
        {.key = "claude:x2", .root = "/w/odd", .project_name = "odd", .status = "moved", .updated = kT},
    });
    // A name that is not text falls back to the root's last part.
    fixture.exec("INSERT INTO catalog VALUES('claude:f1',?1,'/w/from-root//','t','quiet',0,'{}',x'00')", {kT});

    auto list = project_summaries(fixture.catalog);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->dump(),
        "["
        R"({"counts":{"archived":2,"moved":0,"quiet":0,"running":3,"suggested":0,"waiting":0},)"
        R"("last_activity":"2023-11-14T22:18:20+00:00","last_open_activity":"2023-11-14T22:16:40.250+00:00",)"
        R"("name":"app","root":"/w/app","sessions":[]},)"
        R"({"counts":{"archived":0,"moved":0,"quiet":1,"running":0,"suggested":0,"waiting":0},)"
        R"("last_activity":"2023-11-14T22:13:20+00:00","last_open_activity":"2023-11-14T22:13:20+00:00",)"
        R"("name":"from-root","root":"/w/from-root//","sessions":[]},)"
        R"({"counts":{"archived":0,"moved":1,"quiet":0,"running":0,"suggested":0,"waiting":0},)"
        R"("last_activity":"2023-11-14T22:20:00+00:00","last_open_activity":"2023-11-14T22:20:00+00:00",)"
        R"("name":"odd","root":"/w/odd","sessions":[]},)"
        R"({"counts":{"archived":1,"moved":0,"quiet":0,"running":0,"suggested":0,"waiting":0},)"
        R"("last_activity":"2020-09-13T12:26:40+00:00","name":"old","root":"/w/old","sessions":[]},)"
        R"({"counts":{"archived":0,"moved":0,"quiet":0,"running":0,"suggested":1,"waiting":1},)"
        R"("last_activity":null,"name":"undated","root":"/w/undated","sessions":[]},)"
        R"({"counts":{"archived":0,"moved":0,"quiet":1,"running":0,"suggested":0,"waiting":0},)"
        R"("last_activity":"2023-11-14T22:13:20+00:00","last_open_activity":"2023-11-14T22:13:20+00:00",)"
        R"("name":"No folder recorded","root":"?","sessions":[]})"
        "]");

    auto reader = open_catalog_reader(fixture.path);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(fixture.summaries(*reader), *list);
}

TEST(ProjectSummaries, HiddenMarksLeaveOutProjectsAndSessions)
{
    SummaryFixture fixture;
    fixture.add({
        {.key = "claude:r1", .status = "running", .updated = kT},
        {.key = "claude:r2", .status = "running", .updated = kT + 100},
        {.key = "claude:h1", .root = "/w/hidden", .project_name = "hidden", .updated = kT},
    });
    HiddenFilterLists lists;
    lists.sessions = {{"claude:r2", std::nullopt, 1'700'000'100'000}};
    lists.projects = {{"/w/hidden", 1'700'000'000'000}};
    auto reader = apply_hidden_filter(fixture.path, lists);
    ASSERT_TRUE(reader) << reader.error();

    auto list = fixture.summaries(*reader);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["root"], "/w/app");
    EXPECT_EQ(list[0]["counts"]["running"], 1);
    EXPECT_EQ(list[0]["last_activity"], "2023-11-14T22:13:20+00:00");

    EXPECT_EQ(fixture.summaries(fixture.catalog).size(), 2u);
}

TEST(ProjectSummaries, KeepsTheMostRecentlyActiveRootsUpToTheCap)
{
    SummaryFixture fixture;
    // The cap's worth of roots less one, all newer than the two that share the oldest time.
    fixture.exec("INSERT INTO catalog WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
                 "SELECT 'claude:r'||i,1000+i,printf('/r/%05d',i),'t','quiet',0,'{}','p' FROM n",
        {kSummaryRootCap - 1});
    fixture.exec("INSERT INTO catalog VALUES('claude:b','10','/s/b','t','quiet',0,'{}','p'),"
                 "('claude:a','10','/s/a','t','quiet',0,'{}','p')");

    auto list = fixture.summaries(fixture.catalog);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kSummaryRootCap));
    EXPECT_FALSE(summary_of(list, "/s/a").is_null());
    EXPECT_TRUE(summary_of(list, "/s/b").is_null());
    EXPECT_FALSE(summary_of(list, "/r/00001").is_null());
}

TEST(RowView, ClaudeRowMembersInByteOrder)
{
    EXPECT_EQ(row_view(claude_row()).dump(),
        R"({"account":"acct-1","app":"desktop","archived":false,"cli_session_id":"cli-1","cwd":"/w/app/sub",)"
        R"("entry":"claude-desktop","folder_gone":true,"id":"3f2a","key":"claude:3f2a","kind":"human",)"
        R"("last_activity":"2023-11-14T22:13:20.250+00:00","live":null,"local_id":"local_abc","new":false,)"
        R"("project":"app","project_root":"/w/app","prompts":3,"purged":null,"reason":null,"reason_kind":null,)"
        R"("spawned_from":{"id":"p-1"},"started_at":"2023-11-14T19:26:40+00:00","status":"quiet","subagents":2,)"
        R"("surface":"desktop","time_bucket":"older","title":"Fix the \"build\"","tool":"claude"})");
}

TEST(RowView, CodexRowMembersInByteOrder)
{
    EXPECT_EQ(row_view(codex_row()).dump(),
        R"({"account":"default","app":"terminal","archived":true,"cli_session_id":null,"cwd":null,"entry":null,)"
        R"("folder_gone":false,"id":"019a","key":"codex:019a","kind":"human","last_activity":null,"live":null,)"
        R"("local_id":null,"new":false,"project":"","project_root":"?","prompts":0,"purged":"gone","reason":null,)"
        R"("reason_kind":"unread","spawned_from":null,"started_at":null,"status":"waiting","subagents":0,)"
        R"("surface":"cli","time_bucket":"older","title":"Refactor","tool":"codex"})");
}

TEST(RowView, StatusReasonKindAndAppByRow)
{
    struct Case {
        std::string tool;
        std::string status;
        std::optional<std::string> wait_kind;
        std::string surface;
        std::optional<std::string> entry;
        std::string want_status;
        json want_reason_kind;
        std::string want_app;
    };
    std::vector<Case> cases = {
        {"claude", "suggested", std::nullopt, "cli", std::nullopt, "suggested", "suggested", "terminal"},
        {"codex", "waiting", std::nullopt, "desktop", std::nullopt, "waiting", "unread", "desktop"},
        {"opencode", "waiting", std::nullopt, "cli", std::nullopt, "waiting", "needs you", "terminal"},
        {"claude", "waiting", "offer", "cli", "sdk-py", "waiting", "suggested", "automated"},
        {"claude", "waiting", "ask", "desktop", "sdk-ts", "waiting", "ask", "desktop"},
        {"claude", "quiet", std::nullopt, "cli", "claude-desktop", "quiet", nullptr, "desktop"},
        {"claude", "running", "ask", "cli", "cli", "quiet", nullptr, "terminal"},
        {"antigravity", "moved", std::nullopt, "cli", "sdk", "moved", nullptr, "terminal"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.status + " " + c.wait_kind.value_or("-") + " " + c.entry.value_or("-"));
        Row row;
        row.key = c.tool + ":x";
        row.tool = c.tool;
        row.status = c.status;
        row.wait_kind = c.wait_kind;
        row.surface = c.surface;
        row.entry = c.entry;
        auto view = row_view(row);
        EXPECT_EQ(view["status"], c.want_status);
        EXPECT_EQ(view["reason_kind"], c.want_reason_kind);
        EXPECT_EQ(view["app"], c.want_app);
        EXPECT_EQ(view.size(), 28u);
    }
}

TEST(RowView, TimesShowMillisecondsOnlyWhenThereAreAny)
{
    Row row = codex_row();
    row.updated = kT;
    row.started_ts = kT - 0.001;
    auto view = row_view(row);
    EXPECT_EQ(view["last_activity"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(view["started_at"], "2023-11-14T22:13:19.999+00:00");
}

TEST(RowViews, ViewsEveryRowOrFailsOnTheFirstBadOne)
{
    std::string const first = encoded(claude_row());
    std::string const second = encoded(codex_row());
    SqliteRows good = {text_row(first), {SqliteValue::blob(second)}, {}, {SqliteValue::null()}, text_row(second)};
    auto views = row_views(good);
    ASSERT_TRUE(views) << views.error();
    EXPECT_EQ(*views, json::array({row_view(claude_row()), row_view(codex_row())}));

    SqliteRows oversized = {text_row(first), text_row(std::string(kRowBudget + 1, ' ')), text_row(second)};
    auto refused = row_views(oversized);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRowExceedsBudget);

    SqliteRows invalid = {text_row(first), text_row(R"({"key":"claude:x"})"), text_row(second)};
    auto unreadable = row_views(invalid);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), kRowInvalid);

    auto none = row_views({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->dump(), "[]");
}
