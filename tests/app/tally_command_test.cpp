// The tally command through the bridge over a small fixture catalog: the
// periods it resolves, the query's refusals and malformed arguments, piles
// by project, hidden work, and the catalog feed that runs before each count.

#include "src/bridge/tally_command.h"

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"
#include "engine/service/api/hide.h"
#include "src/bridge/catalog_commands.h"
#include "tests/support/app/test_app.h"
#include "tests/support/catalog_rows.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace vorna;
using nlohmann::json;
using vorna::testing::TempTree;

namespace {

// The suite runs with TZ=UTC. Noon of a day in February 2026, so that any
// zone within eleven hours reads the same date.
double noon(int day_of_february)
{
    // Days count from 1, so noon(25) adds 24 days of 86,400 seconds and gives 1,772,020,800, noon
    // on 25 February.
    return 1'769'947'200.0 + 86'400.0 * (day_of_february - 1); // 2026-02-01T12:00:00Z
}

// An engine and application state over five catalogued sessions, one of them hidden, with helpers
// that send a request through the bridge's tally task and wait for its answer. Each test makes its
// own, so rows added in one test do not reach another.
struct TallyRun {
    TallyRun()
    {
        config::ConfigInputs inputs;
        // An environment with no variables and a file check that finds nothing keep the
        // configuration independent of the machine running the tests.
        inputs.environment = [](std::string_view) { return std::optional<std::string> {}; };
        inputs.arguments = {"agent-vorna"};
        inputs.exists = [](std::string const&) { return false; };
        auto config = config::load_config(tree.path("config"), inputs);
        // Sunday 1 March 2026, 09:05 UTC.
        auto engine = vorna::testing::test_engine(tree, {});
        state = std::make_shared<lib::AppState>(config, tree.path("data"), tree.path("cache"), engine);
        // Only a has a start time, a day before its last activity, so it counts on both 24 and 25
        // February. The hidden h is alone on the 26th, and b and c share the 27th in different
        // projects. The oldest row sets the "earliest" date that the reports give.
        write({
            {.key = "claude:a", .updated = noon(25), .root = "/w/app", .started_ts = noon(24)},
            {.key = "codex:b", .updated = noon(27), .root = "/w/app"},
            {.key = "claude:c", .updated = noon(27), .root = "/w/kite"},
            {.key = "claude:h", .updated = noon(26), .root = "/w/kite"},
            {.key = "claude:old", .updated = noon(1) - 86'400.0 * 60, .root = "/w/app"}, // 2025-12-03
        });
        // The catalog rows hold seconds while this field takes milliseconds, hence the factor of
        // 1000.
        api::HideSessionTarget hidden {.key = "claude:h", .last = static_cast<std::int64_t>(noon(26) * 1000),
            .title = "work", .project = "kite", .account = "acct"};
        auto hid = api::hide_session(*state->engine, std::span(&hidden, 1));
        // A non-fatal check, because the fatal ones return from the enclosing function in a way a
        // constructor does not allow.
        EXPECT_TRUE(hid) << hid.error();
    }

    // Writes rows straight into the catalog file that the engine reads, without telling the
    // engine. A count sees them only through the feed that runs before it. The fatal checks leave
    // this method alone: the caller carries on with the failure recorded.
    void write(std::vector<vorna::testing::CatalogRowSpec> const& specs) const
    {
        std::vector<scanner::catalog::Row> rows;
        for (auto const& spec : specs)
            rows.push_back(vorna::testing::catalog_row(spec));
        auto catalog = scanner::catalog::open_catalog(state->engine->settled_catalog_path);
        ASSERT_TRUE(catalog) << catalog.error();
        auto written = scanner::catalog::write_catalog_rows(*catalog, rows);
        ASSERT_TRUE(written) << written.error();
    }

    // The answer as JSON, or the refusal's text as a JSON string.
    json ask(json args, std::vector<bridge::RepeatedMember> const& repeated = {})
    {
        // The callback holds a reference to this local promise, so the method must not return
        // before the callback has run. The get() below blocks until then, and a task that never
        // answered would hang the test.
        std::promise<Result<bridge::Answer>> answered;
        bridge::tally_task(state, runtime, bridge::Arguments("tally", args, &repeated), repeated,
            [&answered](Result<bridge::Answer> answer) { answered.set_value(std::move(answer)); });
        auto answer = answered.get_future().get();
        if (!answer)
            return answer.error();
        // std::get throws if the answer is of another kind than JSON, which fails the test.
        return json::parse(std::get<bridge::JsonAnswer>(*answer).text);
    }

    // Wraps the members under "query", the one argument the command takes. Tests of a missing or
    // malformed "query" call ask() directly.
    json query(json q) { return ask({{"query", std::move(q)}}); }

    // Declared first so that it is destroyed last, after the fixture has let go of the state whose
    // paths lie inside it.
    TempTree tree;
    bridge::Runtime runtime;
    std::shared_ptr<lib::AppState> state;
};

} // namespace

TEST(TallyCommand, ResolvesEachPeriodAndCountsItsSessions)
{
    TallyRun run;
    struct Case {
        json query;
        char const* from;
        char const* to;
        int sessions;
        int projects;
        int hidden;
    };
    // Weeks run from Monday to Sunday: Wednesday 25 February gives the 23rd to 1 March. A
    // fortnight is that week and the one before it, so it starts on the 16th. Null members count
    // as absent and unknown ones are ignored. From the 24th to the 26th only a is counted and h is
    // reported as hidden; with include_hidden both are counted and the hidden number drops to 0.
    Case const cases[] = {
        {json::object(), "2026-03-01", "2026-03-01", 0, 0, 0},
        {{{"at", "2026-02-27"}}, "2026-02-27", "2026-02-27", 2, 2, 0},
        {{{"at", "2026-02-25"}, {"span", "week"}}, "2026-02-23", "2026-03-01", 3, 2, 1},
        {{{"at", "2026-02-25"}, {"span", "fortnight"}}, "2026-02-16", "2026-03-01", 3, 2, 1},
        {{{"at", "2026-02-25"}, {"span", "month"}}, "2026-02-01", "2026-02-28", 3, 2, 1},
        {{{"at", nullptr}, {"span", nullptr}, {"unknown", 1}}, "2026-03-01", "2026-03-01", 0, 0, 0},
        {{{"at", "2026-02-25"}, {"span", "year"}}, "2026-01-01", "2026-12-31", 3, 2, 1},
        {{{"at", "2025-07-04"}, {"span", "year"}}, "2025-01-01", "2025-12-31", 1, 1, 0},
        {{{"at", "2025-03-05"}, {"span", "fortnight"}}, "2025-02-24", "2025-03-09", 0, 0, 0},
        // An explicit range wins over at and span.
        {{{"from", "2026-02-24"}, {"to", "2026-02-26"}, {"span", "year"}}, "2026-02-24", "2026-02-26", 1, 1, 1},
        {{{"from", "2026-02-24"}, {"to", "2026-02-26"}, {"include_hidden", true}}, "2026-02-24", "2026-02-26", 2, 2, 0},
        // 4,000 days inclusive is the longest range.
        {{{"from", "2015-03-06"}, {"to", "2026-02-15"}}, "2015-03-06", "2026-02-15", 1, 1, 0},
    };
    for (auto const& c : cases) {
        auto const report = run.query(c.query);
        // A refusal comes back as a JSON string, and looking up a member of a string throws.
        // Stopping here shows the refusal's text instead.
        ASSERT_TRUE(report.is_object()) << c.query.dump() << " " << report.dump();
        EXPECT_EQ(report["from"], c.from) << c.query.dump();
        EXPECT_EQ(report["to"], c.to) << c.query.dump();
        EXPECT_EQ(report["totals"]["sessions"], c.sessions) << c.query.dump();
        EXPECT_EQ(report["totals"]["projects"], c.projects) << c.query.dump();
        EXPECT_EQ(report["hidden"], c.hidden) << c.query.dump();
        EXPECT_EQ(report["today"], "2026-03-01");
        EXPECT_EQ(report["earliest"], "2025-12-03");
        EXPECT_FALSE(report.contains("piles")) << "piles only when asked";
        EXPECT_FALSE(report.contains("projects"));
    }
    // A query absent or null asks for today.
    EXPECT_EQ(run.ask(json::object())["from"], "2026-03-01");
    EXPECT_EQ(run.ask({{"query", nullptr}})["to"], "2026-03-01");
}

TEST(TallyCommand, AnswersWithItsMembersInTheirFixedOrder)
{
    TallyRun run;
    // Only a falls on the 24th, and its root /w/app is the second one sent. The report therefore
    // names the project by its position in "roots", 1, and not by its path.
    auto const report = run.query({{"at", "2026-02-24"}, {"piles", true}, {"roots", {"/w/kite", "/w/app"}}});
    EXPECT_EQ(report["projects"], json::parse("[1]")) << "the second root names the project";
    // The text itself, as the parsed object sorts its members.
    std::promise<Result<bridge::Answer>> answered;
    json const args = {{"query", {{"at", "2026-02-24"}, {"piles", true}, {"roots", {"/w/kite", "/w/app"}}}}};
    bridge::tally_task(run.state, run.runtime, bridge::Arguments("tally", args), {},
        [&answered](Result<bridge::Answer> answer) { answered.set_value(std::move(answer)); });
    // The future yields a temporary result, so the text is taken into a value of its own before
    // that temporary goes away.
    auto const text = std::get<bridge::JsonAnswer>(*answered.get_future().get()).text;
    // Comparing the raw string pins the order of members as well as their values, and shows that
    // apps without sessions are still listed with a zero.
    EXPECT_EQ(text,
        R"({"from":"2026-02-24","to":"2026-02-24","today":"2026-03-01","earliest":"2025-12-03",)"
        R"("totals":{"sessions":1,"projects":1,"subagents":0,"apps":{"claude":1,"codex":0,"antigravity":0,"opencode":0}},)"
        R"("active_days":1,"days":[{"day":"2026-02-24","sessions":1,"projects":1,"subagents":0,)"
        R"("apps":{"claude":1,"codex":0,"antigravity":0,"opencode":0},"sealed":false}],"hidden":0,)"
        R"("piles":[{"day":"2026-02-24","balls":[[0,1]],"other":0,"subagents":0}],"projects":[1]})");
}

TEST(TallyCommand, PilesEachSessionOnItsLastDayByProject)
{
    TallyRun run;
    // The first number of a ball is a position in "projects", whose entries are in turn positions
    // in the "roots" sent. Here project 0 is /w/app, which was not sent and so is null, and
    // project 1 is /w/kite, root 0. On the 27th b falls to project 0 and c to project 1.
    auto const week = run.query({{"at", "2026-02-25"}, {"span", "week"}, {"piles", true}, {"roots", {"/w/kite"}}});
    // a started on the 24th and was last active on the 25th: one ball, on the 25th.
    EXPECT_EQ(week["piles"], json::parse(R"([
        {"day":"2026-02-25","balls":[[0,1]],"other":0,"subagents":0},
        {"day":"2026-02-27","balls":[[0,1],[1,1]],"other":0,"subagents":0}])"));
    EXPECT_EQ(week["projects"], json::parse("[null,0]"));
    // The 24th counts as active because a started then, although its only ball lies on the 25th.
    // With the 25th and the 27th that makes three; the 26th has only hidden work.
    EXPECT_EQ(week["active_days"], 3);

    // Without roots the projects are still told apart, but none can be named, so both entries are
    // null.
    auto const unnamed = run.query({{"at", "2026-02-25"}, {"span", "week"}, {"piles", true}});
    EXPECT_EQ(unnamed["projects"], json::parse("[null,null]"));

    // The hidden session is a ball only when hidden work is asked for.
    auto const all = run.query({{"at", "2026-02-26"}, {"piles", true}, {"include_hidden", true}});
    EXPECT_EQ(all["piles"], json::parse(R"([{"day":"2026-02-26","balls":[[0,1]],"other":0,"subagents":0}])"));
    // Piles that were asked for but have nothing to show are an empty array, whereas the member is
    // absent when they were not asked for.
    EXPECT_EQ(run.query({{"at", "2026-02-26"}, {"piles", true}})["piles"], json::array());
}

TEST(TallyCommand, RefusesMalformedArgumentsAndQueries)
{
    TallyRun run;
    // Opens the refusals of a query whose JSON shape is wrong. A query of the right shape with
    // unacceptable contents gets a plain sentence without it.
    std::string const invalid = "invalid args `query` for command `tally`: ";
    struct Case {
        json args;
        std::string refusal;
    };
    // Some rows break two rules and so fix the order of the checks: "2026-2-1" is given without
    // its other end, yet the date is what is refused, and a date with a time attached is too long
    // before it is a bad date. The range from 5 March 2015 is 4,001 days, one more than allowed.
    // json(4'097, "/w") needs its round brackets to mean that many copies; braces would make an
    // array of two elements.
    Case const cases[] = {
        {{{"query", "today"}}, invalid + "invalid type: string \"today\", expected struct TallyQuery"},
        {{{"query", {1, 2}}}, invalid + "invalid type: a sequence, expected struct TallyQuery"},
        {{{"query", {{"span", 7}}}}, invalid + "member `span`: invalid type: integer `7`, expected a string"},
        {{{"query", {{"piles", "yes"}}}}, invalid + "member `piles`: invalid type: string \"yes\", expected a boolean"},
        {{{"query", {{"roots", {"/w/app", 3}}}}}, invalid + "member `roots`: invalid type: integer `3`, expected a string"},
        {{{"query", {{"roots", "/w/app"}}}}, invalid + "member `roots`: invalid type: string \"/w/app\", expected a sequence"},
        {{{"query", {{"from", "2026-02-01"}}}}, "The tally request has only one end of its range."},
        {{{"query", {{"to", "2026-2-1"}}}}, "The tally request has a date that is not YYYY-MM-DD."},
        {{{"query", {{"at", "2025-02-29"}}}}, "The tally request has a date that is not YYYY-MM-DD."},
        {{{"query", {{"span", "quarter"}}}},
            "The tally request has a span other than day, week, fortnight, month or year."},
        {{{"query", {{"from", "2026-02-02"}, {"to", "2026-02-01"}}}},
            "The tally request has a range that ends before it starts or is too long."},
        {{{"query", {{"from", "2015-03-05"}, {"to", "2026-02-15"}}}},
            "The tally request has a range that ends before it starts or is too long."},
        {{{"query", {{"at", "2026-02-01T00:00:00"}}}}, "The tally request is too long."},
        {{{"query", {{"roots", json(4'097, "/w")}}}}, "The tally request names too many projects."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(run.ask(c.args), c.refusal) << c.args.dump();
    // A member given twice would be read as the last one given.
    EXPECT_EQ(run.ask({{"query", {{"span", "week"}}}}, {{"/query", "span"}}), invalid + "duplicate field `span`");
}

TEST(TallyCommand, FoldsWhatTheCatalogLearnedBeforeCounting)
{
    TallyRun run;
    json const day = {{"at", "2026-02-28"}};
    // This first count makes the engine read the catalog before the new row exists, so the second
    // one shows that later rows are picked up and not merely loaded at the start.
    EXPECT_EQ(run.query(day)["totals"]["sessions"], 0);
    // The row goes into the file behind the engine's back, and nothing but the next query prompts
    // the engine to look.
    run.write({{.key = "opencode:n", .updated = noon(28), .root = "/w/new"}});
    auto const report = run.query(day);
    EXPECT_EQ(report["totals"]["sessions"], 1);
    EXPECT_EQ(report["totals"]["apps"]["opencode"], 1);
}

TEST(TallyCommand, IsRoutedAsAPageCommand)
{
    TempTree tree;
    // Both the test folder and the home folder lie in the temporary tree. This test goes through
    // the whole application's command routing, where TallyRun calls the task directly.
    vorna::testing::TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    ASSERT_TRUE(app.start());
    auto const answer = vorna::testing::TestApp::answer_text(app.invoke("tally", {{"query", {{"span", "week"}}}}));
    auto const report = json::parse(answer);
    EXPECT_EQ(report["active_days"], 0);
    // With no sessions in the catalog there is no first day to name, so the member is present but
    // null.
    EXPECT_EQ(report["earliest"], nullptr);
    // Through the application a refusal arrives as text with "refused: " in front, which ask()
    // does not show because it returns the bare error.
    EXPECT_EQ(vorna::testing::TestApp::answer_text(app.invoke("tally", {{"query", {{"span", "eon"}}}})),
        "refused: The tally request has a span other than day, week, fortnight, month or year.");
}
