// The catalog data commands through the bridge: argument decoding, the
// limits checked up front, single flight, the reader-stopped answer, and the
// hide and clear commands' target forms.

#include "src/bridge/catalog_commands.h"

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"
#include "engine/service/api/listener.h"
#include "src/bridge/page_bridge.h"
#include "tests/support/app/reading_gate.h"
#include "tests/support/app/test_app.h"
#include "tests/support/catalog_rows.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vorna;
using nlohmann::json;
using vorna::testing::ReadingGate;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// Starts the app over a folder of its own, waits for its first scan to end and then puts one row,
// opencode:a, into the catalog. The cases count on that single row for their totals.
struct AppRun {
    AppRun()
        : app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
              .on_event = [this](api::PageEvent const& event) {
                  // The same lock covers the list and the flag, which the waiting and counting
                  // methods below read.
                  std::lock_guard lock(events_lock);
                  events.push_back(std::string(event.name));
                  // The flag only ever goes up: a later scanning event with another payload leaves
                  // it true, so the waiting loop cannot miss an end that came between two of its
                  // looks.
                  first_scan_ended |= event.name == api::kScanningEvent && event.payload == "false";
              }})
    {
        auto started = app.start();
        EXPECT_TRUE(started) << started.error();
        // The run's first scan writes the catalog, and a reading that meets
        // its lock for longer than the readers' short busy time-out fails as
        // the product means it to: the cases read once it has ended.
        EXPECT_TRUE(wait_for_first_scan()) << "the first scan did not end";
        auto const row = vorna::testing::catalog_row({"opencode:a", 100});
        auto written = write_row(row);
        // The write is tried again up to 40 times with 50 ms between tries, about two seconds in
        // pauses, so a catalog that is briefly busy does not fail the case. The last error is the
        // one reported.
        for (int attempt = 0; attempt < 40 && !written; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            written = write_row(row);
        }
        EXPECT_TRUE(written) << written.error();
    }

    // The gate is set through a free function and would outlast this object, so it is cleared here
    // even when a case ends early. The body runs before the members are destroyed, so the app
    // still exists at that point.
    ~AppRun() { bridge::set_catalog_reading_gate_for_tests({}); }

    // Opens the catalog anew on each call and hands back the error without failing the test, which
    // lets the constructor try again.
    Result<void> write_row(scanner::catalog::Row const& row)
    {
        auto writer = scanner::catalog::open_catalog(api::catalog_path(*app.state().engine));
        if (!writer)
            return fail(std::move(writer.error()));
        return scanner::catalog::write_catalog_rows(*writer, std::vector {row});
    }

    bool wait_for_first_scan()
    {
        // The limit is 60 seconds on the steady clock, so a change of the wall clock neither
        // shortens nor stretches it.
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            // Posted work is run on every turn, because nothing else in this loop would run it.
            // The lock is taken only for the look at the flag and is released before the pause, so
            // the event callback is not held up.
            app.platform().headless_app().run_posted();
            {
                std::lock_guard lock(events_lock);
                if (first_scan_ended)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Gives one text for both outcomes: the answer's body, or the error after "refused: ", which
    // is why the cases can compare refusals and answers alike.
    std::string invoke(std::string const& name, json args = json::object())
    {
        return TestApp::answer_text(app.invoke(name, std::move(args)));
    }

    // Posted work runs first so that an event still waiting is counted. The count covers the whole
    // life of the run, so the numbers the cases expect add up from one step to the next.
    std::size_t hidden_events()
    {
        app.platform().headless_app().run_posted();
        std::lock_guard lock(events_lock);
        return std::ranges::count(events, std::string(api::kHiddenStateEvent));
    }

    // The order of these members matters. The app's environment is built from the tree, and its
    // event callback uses the lock, the list and the flag, so all four must be constructed before
    // the app and destroyed after it.
    TempTree tree;
    std::mutex events_lock;
    std::vector<std::string> events;
    bool first_scan_ended = false;
    TestApp app;
};

} // namespace

TEST(CatalogCommands, AnswerFromTheCatalog)
{
    AppRun run;
    auto page = json::parse(run.invoke("history_page", {{"roots", json::array()}, {"visibility", "active"}}));
    EXPECT_EQ(page["total"], 1);
    EXPECT_EQ(page["revision"], 0);

    // The index is parsed twice: the first pass yields a string, and the text in that string is
    // the JSON object that holds "rev".
    auto index = json::parse(run.invoke("catalog_index", {{"since", nullptr}}));
    ASSERT_TRUE(index.is_string()) << "the light index travels as one JSON string";
    EXPECT_TRUE(json::parse(index.get<std::string>()).contains("rev"));

    // A key the catalog does not have is left out of the rows; it does not make the request fail.
    auto rows = json::parse(run.invoke("catalog_rows", {{"keys", {"opencode:a", "opencode:missing"}}}));
    ASSERT_EQ(rows["rows"].size(), 1u);
    EXPECT_EQ(rows["rows"][0]["key"], "opencode:a");

    auto scaffolds = json::parse(run.invoke("active_project_scaffolds"));
    EXPECT_EQ(scaffolds["projects"].size(), 1u);
    EXPECT_TRUE(scaffolds.contains("seq"));
}

TEST(CatalogCommands, ArgumentsAndLimitsAreCheckedBeforeAnyReading)
{
    AppRun run;
    struct Case {
        std::string name;
        json args;
        std::string answer;
    };
    // The texts are compared in full, so the wording is part of what is kept. Lengths just past a
    // limit are refused: 513 characters of query or key, 257 roots or keys, 129 characters of
    // revision. A variant's case counts, so "Active" is unknown. The last case shows that an empty
    // key list is a valid request with an empty answer.
    std::vector<Case> const cases = {
        {"history_page", json::object(),
            "refused: invalid args `roots` for command `history_page`: command history_page missing required key "
            "roots"},
        {"history_page", {{"roots", json::array()}, {"visibility", "Active"}},
            "refused: invalid args `visibility` for command `history_page`: unknown variant `Active`, expected "
            "`active` or `all`"},
        {"history_page", {{"roots", json::array()}, {"openOnly", "yes"}},
            "refused: invalid args `openOnly` for command `history_page`: invalid type: string \"yes\", expected a "
            "boolean"},
        {"history_page", {{"roots", json::array()}, {"query", std::string(513, 'q')}},
            "refused: The history request is too long."},
        {"history_page", {{"roots", std::vector<std::string>(257, "/r")}, {"query", "q"}},
            "refused: The history request is too long."},
        {"history_page", {{"roots", json::array()}, {"cursor", "[1,2]"}}, "refused: invalid metadata cursor"},
        {"catalog_index", {{"since", 5}},
            "refused: invalid args `since` for command `catalog_index`: invalid type: integer `5`, expected a string"},
        {"catalog_index", {{"since", std::string(129, '1')}}, "refused: The index revision is too long."},
        {"catalog_rows", json::object(),
            "refused: invalid args `keys` for command `catalog_rows`: command catalog_rows missing required key keys"},
        {"catalog_rows", {{"keys", std::vector<std::string>(257, "k")}}, "refused: The row request is too long."},
        {"catalog_rows", {{"keys", {std::string(513, 'k')}}}, "refused: The row request is too long."},
        {"catalog_rows", {{"keys", json::array()}}, R"({"rows":[]})"},
    };
    // Only the first 80 characters of the arguments go into the message, since some cases carry
    // hundreds of entries.
    for (auto const& [name, args, answer] : cases)
        EXPECT_EQ(run.invoke(name, args), answer) << name << " " << args.dump().substr(0, 80);
}

TEST(CatalogCommands, OneReadingAtATimeAndTheNextIsServedOnceItEnds)
{
    struct Case {
        std::string name;
        json args;
        std::string loading;
    };
    std::vector<Case> const cases = {
        {"history_page", {{"roots", json::array()}}, "refused: History is loading. Try again in a moment."},
        {"catalog_index", json::object(), "refused: The index is loading."},
        {"active_project_scaffolds", json::object(), "refused: Project counts are loading."},
    };
    for (auto const& [name, args, loading] : cases) {
        // Each command gets its own app and gate, so a reading left from one command cannot
        // influence the next.
        AppRun run;
        ReadingGate gate(name);
        std::optional<Result<bridge::Answer>> first;
        run.app.bridge().invoke(
            {name, args, "main", [&](Result<bridge::Answer> answer) { first = std::move(answer); }});
        // The second request may be sent only once the first is known to stand at the gate.
        // Without this wait the first might not have begun, and the refusal would depend on
        // timing.
        gate.wait_held();
        EXPECT_EQ(run.invoke(name, args), loading) << name;
        if (name == "history_page") {
            // While the history reading is still held, the index answers with its JSON string,
            // whose first character is a quote.
            EXPECT_TRUE(run.invoke("catalog_index").starts_with("\"")) << "the flags are independent";
        }
        gate.open();
        // The answer reaches the callback through posted work, so that work has to be run until
        // the callback has filled the optional. The callback writes to a local of this loop body,
        // which is why the body does not end before then.
        while (!first)
            run.app.platform().headless_app().run_posted();
        EXPECT_TRUE(first->has_value()) << name << ": " << first->error();
        // Any answer but the loading text will do here: the point is that the finished reading no
        // longer blocks the next.
        EXPECT_NE(run.invoke(name, args), loading) << name;
    }
}

TEST(CatalogCommands, AReadingThatStopsAnswersTheStoppedTextAndFreesItsFlag)
{
    AppRun run;
    // The gate throws whichever reading reaches it, so each command ends by an exception and must
    // turn it into its own text. The row command reaches the gate even with no keys to read.
    bridge::set_catalog_reading_gate_for_tests([](std::string_view) { throw std::runtime_error("stopped"); });
    EXPECT_EQ(run.invoke("history_page", {{"roots", json::array()}}),
        "refused: The history reader stopped. Try again.");
    EXPECT_EQ(run.invoke("catalog_index"), "refused: The index reader stopped. Try again.");
    EXPECT_EQ(run.invoke("catalog_rows", {{"keys", json::array()}}), "refused: The row reader stopped. Try again.");
    EXPECT_EQ(run.invoke("active_project_scaffolds"), "refused: The project counts reader stopped. Try again.");
    // With the gate gone the same commands must answer normally. Had the exception left a flag
    // set, they would be refused as still loading.
    bridge::set_catalog_reading_gate_for_tests({});
    EXPECT_TRUE(run.invoke("history_page", {{"roots", json::array()}}).starts_with("{\"coverage\""));
    EXPECT_TRUE(run.invoke("active_project_scaffolds").starts_with("{\"projects\""));
}

TEST(HiddenCommands, TargetsAsObjectsOrArraysAndTheEventOnlyOnAChange)
{
    AppRun run;
    // One request mixes both forms: an object, and an array in the order key, last, title, project
    // and an optional account. A target with an account is stored under the JSON text of the pair,
    // here ["claude:b","acct"]. Two targets in one request raise the revision by one and give one
    // event.
    auto hidden = run.invoke("hide_session",
        {{"sessions", json::array({{{"key", "codex:a"}, {"last", 5}, {"title", "t"}, {"project", "p"}},
                          json::array({"claude:b", 6, "t", "p", "acct"})})}});
    auto answer = json::parse(hidden);
    EXPECT_EQ(answer["revision"], 1);
    EXPECT_TRUE(answer["sessions"].contains(R"(["claude:b","acct"])")) << hidden;
    EXPECT_EQ(run.invoke("hidden_get"), hidden);
    EXPECT_EQ(run.hidden_events(), 1u);

    auto const at = answer["sessions"]["codex:a"]["at"];
    auto revision_of = [](std::string const& text) { return json::parse(text)["revision"]; };
    auto projects_of = [](std::string const& text) { return json::parse(text)["projects"].size(); };
    // The expected time is one less than the stored one, so the request no longer describes the
    // current state. It is answered with the unchanged state at revision 1, not refused.
    auto const stale = json {{"kind", "session"}, {"id", "codex:a"}, {"expectedAt", at.get<std::int64_t>() - 1}};
    EXPECT_EQ(revision_of(run.invoke("unhide", stale)), 1);
    EXPECT_EQ(run.hidden_events(), 1u) << "nothing changed, nothing announced";
    // When a list of ids is given it takes the place of the single id, so "ignored" has no effect.
    // Without an expected time the entry is removed as it stands, which moves the revision to 2.
    EXPECT_EQ(revision_of(run.invoke("unhide", {{"kind", "session"}, {"id", "ignored"}, {"ids", {"codex:a"}}})), 2);
    EXPECT_EQ(run.hidden_events(), 2u);

    // Projects come in the same two forms as sessions; the array's order is root, name, last.
    auto const projects = json::array({json::array({"/w/x", "x", 1}), {{"root", "/w/y"}, {"name", "y"}, {"last", 2}}});
    EXPECT_EQ(projects_of(run.invoke("hide_projects", {{"projects", projects}})), 2u);
    EXPECT_EQ(projects_of(run.invoke("hide_project", {{"root", "/w/z"}, {"name", "z"}, {"last", 3}})), 3u);
    EXPECT_EQ(projects_of(run.invoke("hidden_prune", {{"sessions", json::object()}, {"projects", {{"/w/z", 99}}}})), 3u)
        << "outside stand-in runs the scan prunes";

    struct Case {
        std::string name;
        json args;
        std::string answer;
    };
    // A target's array needs four or five elements, so three are refused by length.
    // 9223372036854775808 is one above the largest signed 64-bit value and must be refused, not
    // wrapped to a negative number. An empty list and an unknown kind get texts meant for the
    // person at the menu.
    std::vector<Case> const cases = {
        {"hide_session", {{"sessions", {{{"key", "codex:a"}, {"last", 1.5}, {"title", "t"}, {"project", "p"}}}}},
            "refused: invalid args `sessions` for command `hide_session`: invalid type: floating point `1.5`, "
            "expected i64"},
        {"hide_session", {{"sessions", {{{"key", "codex:a"}, {"title", "t"}, {"project", "p"}}}}},
            "refused: invalid args `sessions` for command `hide_session`: missing field `last`"},
        {"hide_session", {{"sessions", {json::array({"codex:a", 1, "t"})}}},
            "refused: invalid args `sessions` for command `hide_session`: invalid length 3, expected 4 to 5 elements"},
        {"hide_session", {{"sessions", json::array()}},
            "refused: The session list changed. Open the session menu to try again."},
        {"hide_project", {{"root", "/w/a"}, {"name", "a"}, {"last", 9223372036854775808u}},
            "refused: invalid args `last` for command `hide_project`: invalid value: integer `9223372036854775808`, "
            "expected i64"},
        {"unhide", {{"kind", "Session"}, {"id", "codex:a"}},
            "refused: The hidden selection changed. Open its menu again."},
        {"hidden_prune", {{"sessions", {{"codex:a", "1"}}}, {"projects", json::object()}},
            "refused: invalid args `sessions` for command `hidden_prune`: invalid type: string \"1\", expected i64"},
    };
    for (auto const& [name, args, text] : cases)
        EXPECT_EQ(run.invoke(name, args), text) << name;
    // The four events are the first hide, the unhide that found its entry, and the two project
    // hides. The stale unhide, the prune and the seven refusals add none.
    EXPECT_EQ(run.hidden_events(), 4u);
}

// The page's message as a text, where an object can give a member twice: a
// target that does is refused, whichever member it repeats, and so is an
// argument given twice; a repeat inside a member the target ignores is not.
TEST(ClearCommands, ATargetOrArgumentGivenTwiceIsRefused)
{
    AppRun run;
    // Sends the raw text through the window, because a json value could not hold the same member
    // twice. The reply has to arrive during the call, as the answer is read right after it; if
    // none does, "no answer" is compared and the case fails.
    auto send = [&](std::string const& command, std::string const& args) {
        std::string answer = "no answer";
        run.app.platform().headless_window("main")->send_page_message(
            R"({"kind":"invoke","cmd":")" + command + R"(","args":)" + args + "}",
            [&](Result<platform::PageReply> reply) { answer = reply ? reply->body : "refused: " + reply.error(); });
        return answer;
    };
    struct Case {
        std::string command;
        std::string args;
        std::string answer;
    };
    // In the first case a good target stands before the faulty one. The whole request is refused
    // all the same, and the look at the cleared state afterwards shows that the good target was
    // not kept.
    std::vector<Case> const cases = {
        {"clear_sessions", R"({"sessions":[["claude:a"],{"key":"claude:b","key":"claude:c"}]})",
            "refused: invalid args `sessions` for command `clear_sessions`: duplicate field `key`"},
        {"clear_sessions", R"({"sessions":[{"key":"claude:b","last":1,"last":2}]})",
            "refused: invalid args `sessions` for command `clear_sessions`: duplicate field `last`"},
        {"clear_sessions", R"({"sessions":[{"key":"claude:b","other":1,"other":2}]})",
            "refused: invalid args `sessions` for command `clear_sessions`: duplicate field `other`"},
        {"clear_sessions", R"({"sessions":[["claude:a"]],"sessions":[["claude:b"]]})",
            "refused: invalid args `sessions` for command `clear_sessions`: duplicate field `sessions`"},
        {"hide_session", R"({"sessions":[{"key":"codex:a","last":1,"title":"t","project":"p","title":"u"}]})",
            "refused: invalid args `sessions` for command `hide_session`: duplicate field `title`"},
    };
    for (auto const& [command, args, answer] : cases)
        EXPECT_EQ(send(command, args), answer) << args;
    EXPECT_EQ(run.invoke("cleared_get"), R"({"version":1,"revision":0,"sessions":{}})") << "nothing was cleared";

    // Here the repeated "x" lies one level down, inside a member the target does not use, so the
    // request is accepted and the session is cleared.
    auto cleared = json::parse(send("clear_sessions", R"({"sessions":[{"key":"claude:d","other":{"x":1,"x":2}}]})"));
    EXPECT_EQ(cleared["sessions"].size(), 1u);
    EXPECT_TRUE(cleared["sessions"].contains("claude:d"));
}

TEST(ClearCommands, TargetsAsObjectsOrArraysAndTheirRefusals)
{
    AppRun run;
    // The three targets are a key alone, a key with its last time, and an object with an extra
    // member. A target without a last time is stored with 0, and the whole request counts as one
    // revision.
    auto cleared = json::parse(run.invoke("clear_sessions",
        {{"sessions",
            {json::array({"claude:a"}), json::array({"claude:b", 7}), {{"key", "claude:c"}, {"other", 1}}}}}));
    EXPECT_EQ(cleared["revision"], 1);
    EXPECT_EQ(cleared["sessions"]["claude:b"]["last"], 7);
    EXPECT_EQ(cleared["sessions"]["claude:a"]["last"], 0);
    // Only the beginning is compared, because the value after "at" is the time of clearing and
    // differs from run to run.
    EXPECT_TRUE(run.invoke("cleared_get").starts_with(R"({"version":1,"revision":1,"sessions":{"claude:a":{"at":)"));
    EXPECT_NE(std::ranges::find(run.app.lines(), std::string("3 session(s) cleared")), run.app.lines().end());

    struct Case {
        json args;
        std::string answer;
    };
    // A last time may be absent, as above, but a null in its place is refused, just like a
    // fraction.
    std::vector<Case> const cases = {
        {{{"sessions", json::array({json::array({"claude:a", 1.5})})}},
            "refused: invalid args `sessions` for command `clear_sessions`: invalid type: floating point `1.5`, "
            "expected i64"},
        {{{"sessions", {{{"key", "claude:a"}, {"last", nullptr}}}}},
            "refused: invalid args `sessions` for command `clear_sessions`: invalid type: null, expected i64"},
        {{{"sessions", {{{"last", 1}}}}},
            "refused: invalid args `sessions` for command `clear_sessions`: missing field `key`"},
        {{{"sessions", json::array()}}, "refused: The list changed. Open the menu again to clear this."},
    };
    for (auto const& [args, text] : cases)
        EXPECT_EQ(run.invoke("clear_sessions", args), text) << args.dump();

    auto const at = cleared["sessions"]["claude:a"]["at"].get<std::int64_t>();
    // The time is taken from claude:a and fits claude:b too, since both were cleared by one
    // request. Taking two of the three away leaves claude:c and raises the revision to 2.
    auto undone = json::parse(run.invoke("unclear_sessions", {{"keys", {"claude:a", "claude:b"}}, {"expectedAt", at}}));
    EXPECT_EQ(undone["sessions"].size(), 1u);
    // No keys means nothing to undo: the answer is the current state, with the revision still at
    // 2.
    auto unchanged = json::parse(run.invoke("unclear_sessions", {{"keys", json::array()}, {"expectedAt", nullptr}}));
    EXPECT_EQ(unchanged["revision"], 2);
    // Clearing and its undoing do not announce themselves through the hidden-state event.
    EXPECT_EQ(run.hidden_events(), 0u);
}
