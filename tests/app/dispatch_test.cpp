#include "src/bridge/dispatch.h"

#include "src/bridge/arguments.h"
#include "src/bridge/helpers.h"
#include "src/bridge/inline_commands.h"
#include "src/bridge/page_bridge.h"
#include "src/platform/guard.h"
#include "tests/support/app/test_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vorna;

namespace {

struct AppRun : vorna::testing::TestRun {
    using TestRun::TestRun;

    std::string fake_log() const
    {
        std::ifstream in(tree.path("root/cache/fake-sender.log"));
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

bool has_line(std::vector<std::string> const& lines, std::string const& wanted)
{
    return std::ranges::find(lines, wanted) != lines.end();
}

} // namespace

namespace vorna::bridge {
void PrintTo(RepeatedMember const& member, std::ostream* out)
{
    *out << "{\"" << member.object << "\", \"" << member.name << "\"}";
}
} // namespace vorna::bridge

TEST(Dispatch, NamesMatchByteForByteAndUnknownNamesAnswerNotFound)
{
    AppRun run;
    EXPECT_TRUE(run.invoke("boot").starts_with("{\"move_to_applications\":"));
    for (std::string name : {"Boot", "boot ", "boo", "", "abc", "abcdefghijklmnopqrstuvwxy", "lab_seen", "lab_quit",
             "hidden_ge", "debug_guard_"}) {
        bridge::Call call {name, nlohmann::json::object(), "main", [](auto) {}};
        EXPECT_FALSE(bridge::dispatch_command({run.app.handle(), run.app.bridge().runtime()}, call)) << name;
        EXPECT_EQ(run.invoke(name), "refused: Command " + name + " not found");
    }
}

TEST(Dispatch, ArgumentsAreDecodedByKeyAndTypeBeforeAnyWork)
{
    AppRun run;
    struct Case {
        std::string name;
        nlohmann::json args;
        std::string answer;
    };
    // A resize's steps are an i32, decoded before its self-test gate.
    auto const resize = [](nlohmann::json steps) {
        return nlohmann::json {
            {"dir", "se"}, {"dx", 0}, {"dy", 0}, {"steps", std::move(steps)}, {"bounds", {0, 0, 0, 0}}};
    };
    std::string const steps_refused = "refused: invalid args `steps` for command `debug_resize_sim`: invalid value: ";
    std::vector<Case> const cases = {
        {"debug_resize_sim", resize(std::int64_t {-2147483648}), "refused: only in --selftest"},
        {"debug_resize_sim", resize(std::int64_t {2147483647}), "refused: only in --selftest"},
        {"debug_resize_sim", resize(std::int64_t {-2147483649}), steps_refused + "integer `-2147483649`, expected i32"},
        {"debug_resize_sim", resize(std::int64_t {2147483648}), steps_refused + "integer `2147483648`, expected i32"},
        {"debug_resize_sim", resize(std::numeric_limits<std::int64_t>::min()),
            steps_refused + "integer `-9223372036854775808`, expected i32"},
        {"debug_resize_sim", resize(std::numeric_limits<std::uint64_t>::max()),
            steps_refused + "integer `18446744073709551615`, expected i32"},
        {"set_setting", {{"value", 1}},
            "refused: invalid args `key` for command `set_setting`: command set_setting missing required key key"},
        {"set_setting", {{"key", "size"}},
            "refused: invalid args `value` for command `set_setting`: command set_setting missing required key value"},
        {"shortcut_pause", {{"paused", "true"}},
            "refused: invalid args `paused` for command `shortcut_pause`: invalid type: string \"true\", expected a "
            "boolean"},
        {"shortcut_pause", {{"paused", nullptr}},
            "refused: invalid args `paused` for command `shortcut_pause`: invalid type: null, expected a boolean"},
        {"timing", {{"label", 3}},
            "refused: invalid args `label` for command `timing`: invalid type: integer `3`, expected a string"},
        {"detail_focus", {{"key", 1.5}},
            "refused: invalid args `key` for command `detail_focus`: invalid type: floating point `1.5`, expected a "
            "string"},
        {"welcome_set", {{"key", {1}}, {"value", 1}},
            "refused: invalid args `key` for command `welcome_set`: invalid type: a sequence, expected a string"},
        // Absent and null optional arguments are absent; extra members are ignored.
        {"detail_focus", {{"key", nullptr}, {"extra", true}}, "null"},
        {"detail_focus", nlohmann::json(nullptr), "null"},
        {"timing", {{"label", "drawn"}, {"unused", {{"a", 1}}}}, "null"},
    };
    for (auto const& [name, args, answer] : cases)
        EXPECT_EQ(run.invoke(name, args), answer) << name << " " << args.dump();
}

// The library keeps the last of a member given twice; the bridge notes where
// each repeat was, so that the readers can refuse it.
TEST(Dispatch, ArgumentTextsNoteEveryMemberGivenTwice)
{
    struct Case {
        std::string text;
        std::vector<bridge::RepeatedMember> repeated;
    };
    std::vector<Case> const cases = {
        {R"({"key":"a","key":"b"})", {{"", "key"}}},
        {R"({"sessions":[["claude:a"],{"key":"claude:b","last":1,"key":"claude:c"}]})", {{"/sessions/1", "key"}}},
        {R"({"a/b":{"~x":[0,{"q":1,"q":2,"q":3}]},"n":[[],{"k":{},"k":[]}]})",
            {{"/a~1b/~0x/1", "q"}, {"/a~1b/~0x/1", "q"}, {"/n/1", "k"}}},
        {R"([{"key":1},{"key":1}])", {}},
        {R"({"key":"a","key":)", {}},
    };
    for (auto const& [text, repeated] : cases) {
        auto const parsed = bridge::parse_noting_repeats(text);
        EXPECT_EQ(parsed.repeated, repeated) << text;
    }
    EXPECT_EQ(bridge::parse_noting_repeats(R"({"key":"a","key":"b"})").value, nlohmann::json({{"key", "b"}}));
    EXPECT_TRUE(bridge::parse_noting_repeats(R"({"key":"a","key":)").value.is_discarded());
    // Every kind of value comes out as the library's own reading makes it,
    // a replaced member's earlier value (with all it held) gone.
    std::string const mixed = R"({"n":[-1,18446744073709551615,2.5e-3,true,false,null,"\u00e9\n\"x"],)"
                              R"("o":{"deep":[[{}],[]],"deep":{"k":[1,{"z":"y"}]}},"":"",)"
                              R"("p":{"a":1,"b":[{"c":"d"},[[]]]}})";
    EXPECT_EQ(bridge::parse_noting_repeats(mixed).value, nlohmann::json::parse(mixed));
    EXPECT_EQ(bridge::parse_noting_repeats(mixed).repeated, (std::vector<bridge::RepeatedMember> {{"/o", "deep"}}));
}

namespace {

// levels arrays, one inside the other.
std::string nested_arrays(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

} // namespace

// Reading stops at the engine's depth limit: what lies deeper is never built,
// and the place where it began is noted.
TEST(Dispatch, ArgumentTextsNestedPastTheDepthLimitAreNotBuilt)
{
    std::string const first_too_deep = [] {
        std::string pointer;
        for (int level = 1; level < 129; ++level)
            pointer += "/0";
        return pointer;
    }();
    struct Case {
        std::string text;
        std::optional<std::string> too_deep;
    };
    std::vector<Case> const cases = {
        {nested_arrays(128), std::nullopt},
        {nested_arrays(129), first_too_deep},
        {nested_arrays(100000), first_too_deep},
        {R"({"key":"a","a~/b":[1,)" + nested_arrays(100000) + R"(,{"k":1,"k":2}],"key":"b"})",
            "/a~0~1b/1" + first_too_deep.substr(0, 2 * 126)},
    };
    for (auto const& [text, too_deep] : cases) {
        auto const parsed = bridge::parse_noting_repeats(text);
        EXPECT_FALSE(parsed.value.is_discarded()) << text.substr(0, 40);
        EXPECT_EQ(parsed.too_deep, too_deep) << text.substr(0, 40);
    }
    auto const member = bridge::parse_noting_repeats(cases[3].text);
    // The rest of the text is read on: its members and repeats are all there.
    EXPECT_EQ(member.value["key"], "b");
    EXPECT_EQ(member.value["a~/b"].size(), 3u);
    EXPECT_EQ(member.value["a~/b"][2], nlohmann::json({{"k", 2}}));
    EXPECT_EQ(member.repeated, (std::vector<bridge::RepeatedMember> {{"/a~0~1b/2", "k"}, {"", "key"}}));
    EXPECT_EQ(bridge::pointer_key(*member.too_deep), "a~/b");
    EXPECT_TRUE(bridge::parse_noting_repeats(nested_arrays(100000) + "]").value.is_discarded());
    EXPECT_FALSE(bridge::parse_noting_repeats(nested_arrays(100000) + "]").too_deep);
}

// A page's message with arguments nested 100,000 levels deep (200 KB) is
// refused like any other bad argument, and the application lives on.
TEST(PageBridge, ArgumentsNestedPastTheDepthLimitAreRefused)
{
    AppRun run;
    std::vector<std::string> answers;
    auto record = [&](Result<platform::PageReply> reply) {
        answers.push_back(reply ? reply->body : "refused: " + reply.error());
    };
    auto const deep = nested_arrays(100000);
    for (std::string message : {R"({"kind":"invoke","cmd":"set_setting","args":{"key":"size","value":)" + deep + "}}",
             R"({"kind":"invoke","args":{"sessions":[)" + deep + R"(]},"cmd":"hide_session"})"})
        run.app.bridge().on_message_for_tests("main", message, record);
    EXPECT_EQ(answers, (std::vector<std::string> {
                           "refused: invalid args `value` for command `set_setting`: nested more than 128 levels deep",
                           "refused: invalid args `sessions` for command `hide_session`: nested more than 128 levels "
                           "deep",
                       }));
    EXPECT_TRUE(run.invoke("hidden_get").starts_with("{\"revision\":"));
}

TEST(Dispatch, SelftestCommandsAreRefusedOutsideSelftestRunsAfterTheirArgumentsDecode)
{
    AppRun plain;
    EXPECT_EQ(plain.invoke("debug_fake_log"), "refused: only in --selftest");
    EXPECT_EQ(plain.invoke("debug_appearance", {{"mode", "dark"}}), "refused: only in --selftest");
    EXPECT_EQ(plain.invoke("debug_appearance"),
        "refused: invalid args `mode` for command `debug_appearance`: command debug_appearance missing required key "
        "mode");
    EXPECT_TRUE(plain.invoke("hidden_get").starts_with("{\"revision\":"));
    EXPECT_TRUE(plain.invoke("cleared_get").starts_with("{\"version\":1,\"revision\":"));

    AppRun selftest({"agent-vorna", "--selftest=release"});
    EXPECT_EQ(selftest.invoke("debug_fake_log"), "[]");
    EXPECT_EQ(selftest.invoke("debug_appearance", {{"mode", "dark"}}), "null");
}

TEST(Dispatch, EveryGatedRouteIsRefusedOutsideSelftestRuns)
{
    AppRun run;
    for (auto const& facts : bridge::command_table()) {
        if (facts.gate == bridge::Gate::None)
            continue;
        // Arguments that decode for every gated command this table holds;
        // a pinch's steps are a list.
        nlohmann::json args {{"mode", "dark"}, {"dir", "e"}, {"dx", 0}, {"dy", 0}, {"steps", 0}, {"bounds", {0, 0, 0, 0}},
            {"key", "k"}, {"on", true}, {"ok", true}, {"report", "{}"}, {"x", 0}, {"y", 0}, {"kind", "report"}};
        if (facts.name == "debug_pinch" || facts.name == "debug_input")
            args["steps"] = nlohmann::json::array();
        auto answer = run.invoke(std::string(facts.name), args);
        EXPECT_EQ(answer, "refused: only in --selftest") << facts.name;
    }
}

// The routes the page may call in any run. A route missing from its gate
// by mistake is no longer skipped by the test above: it is not on this list.
// Test-run commands open here check a run of their own kind themselves.
TEST(Dispatch, OnlyTheCommandsMeantForEveryRunAreUngated)
{
    std::set<std::string> const open_on_purpose {"active_project_scaffolds", "agent_folders", "agent_folders_add",
        "agent_folders_remove", "begin_move", "begin_resize", "boot", "catalog_index", "catalog_rows", "clear_sessions",
        "cleared_get", "continue_other", "continue_session", "copy_link", "copy_resume_command", "copy_session_id",
        "copy_version", "detail_focus", "get_settings", "handoff_products", "hidden_get", "hidden_prune",
        "hide_project", "hide_projects", "hide_session", "history_page", "item_rect", "load_older_history",
        "mine_get", "mine_set", "open_in_add", "open_in_get", "open_in_remove", "open_in_set", "open_info",
        "open_project_in", "open_session", "open_targets", "open_with", "project_path", "quit_app", "reply_route",
        "request_scan", "resume_in_terminal", "scan_json", "score_export", "screens", "send_reply", "session_turns",
        "set_setting", "set_tray_state", "shortcut_pause", "tally", "tour_done", "tour_state", "unclear_sessions",
        "unhide", "update_check", "update_install", "update_restart", "welcome_change_shortcut", "welcome_done",
        "welcome_found", "welcome_open", "welcome_report", "welcome_set", "welcome_tour", "whatsnew_open",
        "win_frame", "win_hide", "win_mode", "win_show", "win_state", "window_acted", "window_close",
        "window_pressed", "window_shown",
        // The page's own records of what it saw, kept in every run.
        "input_diag", "pinch_diag", "timing", "window_diag",
        // A soak's request for a collection, which only the page collects.
        "soak_gc"};
    // Each refuses any run but the test run it serves, on a check of its own.
    std::set<std::string> const gated_by_themselves {"debug_guard", "debug_mine", "debug_open_in", "debug_welcome"};

    std::set<std::string> ungated;
    for (auto const& facts : bridge::command_table())
        if (facts.gate == bridge::Gate::None)
            ungated.emplace(facts.name);
    std::set<std::string> listed = open_on_purpose;
    listed.insert(gated_by_themselves.begin(), gated_by_themselves.end());
    EXPECT_EQ(ungated, listed);
    for (auto const& name : open_on_purpose)
        EXPECT_FALSE(name.starts_with("debug_") || name.starts_with("selftest_")) << name;
}

TEST(Dispatch, SelftestReportEndsOnlyASelftestRunWithTheVerdictsStatus)
{
    AppRun plain;
    EXPECT_EQ(plain.invoke("selftest_report", {{"ok", true}, {"report", "{}"}}), "refused: only in --selftest");
    EXPECT_FALSE(plain.app.platform().headless_app().quit_asked());

    struct Case {
        bool ok;
        std::string line;
        int status;
    };
    for (auto const& [ok, line, status] :
        std::vector<Case> {{true, "SELFTEST PASS {}", 0}, {false, "SELFTEST FAIL {\"failed\":[\"lanes\"]}", 1}}) {
        AppRun selftest({"agent-vorna", "--selftest"});
        auto report = line.substr(line.find(' ', 9) + 1);
        ::testing::internal::CaptureStdout();
        selftest.invoke("selftest_report", {{"ok", ok}, {"report", report}});
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line + "\n");
        EXPECT_TRUE(selftest.app.platform().headless_app().quit_asked());
        EXPECT_EQ(selftest.app.platform().headless_app().quit_status(), status);
    }
    EXPECT_EQ(plain.invoke("selftest_report", {{"ok", "yes"}, {"report", "{}"}}),
        "refused: invalid args `ok` for command `selftest_report`: invalid type: string \"yes\", expected a boolean");
}

TEST(Dispatch, AFailedVerdictSaysWhatFailedOnAShortLine)
{
    struct Case {
        std::string report;
        std::string summary;
    };
    std::string const long_fail(5'000, 'x');
    for (auto const& [report, summary] : std::vector<Case> {
             {R"({"mode":"standin","errs":["TypeError: x is null"],"fails":["lanes: no row","reader: not shown"],"out":[]})",
                 "self-test failed: 2 failed checks: [lanes: no row] [reader: not shown] 1 page errors: [TypeError: x is null]"},
             {R"({"fails":[{"step":"drag"}]})", R"(self-test failed: 1 failed checks: [{"step":"drag"}])"},
             {R"({"fails":[],"errs":[]})", "self-test failed: the report names no failed check (see the SELFTEST line)"},
             {"not json", "self-test failed: the report names no failed check (see the SELFTEST line)"},
         }) {
        EXPECT_EQ(vorna::bridge::selftest_failure_summary(report), summary) << report;
    }
    auto const cut = vorna::bridge::selftest_failure_summary(R"({"fails":[")" + long_fail + R"("]})");
    EXPECT_EQ(cut.size(), 4'000 + std::string_view(" …").size());
}

TEST(Dispatch, TheScannerComparisonIsRefusedInEveryRun)
{
    AppRun plain;
    AppRun selftest({"agent-vorna", "--selftest=lanes"});
    EXPECT_EQ(plain.invoke("debug_scan_both"), "refused: only in --selftest");
    EXPECT_EQ(selftest.invoke("debug_scan_both"), "refused: debug builds only");
}

TEST(Dispatch, TheGuardCheckAnswersOnlyInAQuietTestRunWithATestFolder)
{
    {
        vorna::testing::TestApp real({.mode = config::RunMode::Real});
        ASSERT_TRUE(real.start());
        EXPECT_EQ(vorna::testing::TestApp::answer_text(real.invoke("debug_guard")), "refused: test runs only");
    }
    AppRun run({"agent-vorna", "--selftest"});

    auto report = nlohmann::json::parse(run.invoke("debug_guard"));
    std::vector<std::string> keys;
    for (auto const& [key, value] : report.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> {"app_active", "attempt", "has_test_folder", "made_invisible_late", "menu_bar_item",
            "moved_off_before_showing", "refused", "run", "screen_changes", "shortcut_registered", "windows",
            "windows_on_a_display"}));
    EXPECT_EQ(report["run"], "Test");
    EXPECT_EQ(report["has_test_folder"], true);
    EXPECT_EQ(report["menu_bar_item"], false);
    EXPECT_EQ(report["attempt"], nullptr);
    EXPECT_EQ(report["shortcut_registered"], false);
    EXPECT_EQ(report["refused"].size(), 9u);

    struct Case {
        nlohmann::json args;
        std::string answer;
    };
    for (auto const& [args, answer] : std::vector<Case> {
             {{{"attempt", "sing"}}, "refused: no such attempt: sing"},
             {{{"attempt", 3}}, "refused: invalid args `attempt` for command `debug_guard`: invalid type: integer `3`, "
                                "expected a string"},
         })
        EXPECT_EQ(run.invoke("debug_guard", args), answer) << args.dump();
}

namespace {

// A self-test run, its guard installed by the start sequence; the guard's
// counters are the process's, so cases compare changes.
struct GuardedRun : AppRun {
    GuardedRun()
        : AppRun({"agent-vorna", "--selftest"})
    {
        EXPECT_TRUE(platform::guard_installed());
    }

    nlohmann::json guard(nlohmann::json args = nlohmann::json::object())
    {
        auto const text = invoke("debug_guard", std::move(args));
        auto report = nlohmann::json::parse(text, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << text;
        return report;
    }
};

// The refusal counts that moved between two reports.
nlohmann::json changed(nlohmann::json const& before, nlohmann::json const& after)
{
    auto changes = nlohmann::json::object();
    for (auto const& [name, count] : after["refused"].items()) {
        auto const d = count.get<int>() - before["refused"][name].get<int>();
        if (d != 0)
            changes[name] = d;
    }
    return changes;
}

} // namespace

TEST(Dispatch, EachGuardedAttemptIsRefusedAndCountedUnderItsOwnName)
{
    GuardedRun run;
    struct Case {
        std::string attempt;
        nlohmann::json answer;
        nlohmann::json counted;
    };
    std::vector<Case> const cases = {
        {"activate", "returned", {{"activate", 1}}},
        {"give_back", false, {{"activate_other", 1}}},
        {"key", "returned", {{"key_window", 1}}},
        {"front", "returned", {{"front_window", 1}}},
        {"show", "returned", nlohmann::json::object()}, // ordered in out of sight, not refused
        {"tray", false, {{"menu_bar_item", 1}}},
        {"shortcut", false, {{"shortcut", 1}}},
        {"login", false, {{"login_item", 1}}},
    };
    for (auto const& [attempt, answer, counted] : cases) {
        auto const before = run.guard();
        auto const after = run.guard({{"attempt", attempt}});
        EXPECT_EQ(after["attempt"], answer) << attempt;
        EXPECT_EQ(changed(before, after), counted) << attempt;
        EXPECT_EQ(after["menu_bar_item"], false) << attempt;
        EXPECT_EQ(after["windows_on_a_display"], 0) << attempt;
    }
    // The "show" attempt left the main window ordered in, and invisible.
    auto const windows = run.guard()["windows"];
    ASSERT_FALSE(windows.empty());
    for (auto const& window : windows) {
        if (!window["visible"].get<bool>())
            continue;
        EXPECT_EQ(window["alpha"], 0) << window.dump();
        EXPECT_EQ(window["ignores_mouse"], true) << window.dump();
        EXPECT_LT(window["level"].get<int>(), 0) << window.dump();
    }
}

TEST(Dispatch, ADisplayAddedOnEachSideIsHandledAsARealChange)
{
    GuardedRun run;
    auto before = run.guard({{"attempt", "show"}});
    for (std::string side : {"right", "left", "above"}) {
        auto const after = run.guard({{"simulate", side}});
        auto const& sim = after["attempt"];
        ASSERT_TRUE(sim.is_object()) << after.dump();
        EXPECT_EQ(sim["side"], side);
        EXPECT_EQ(after["screen_changes"], before["screen_changes"].get<int>() + 1) << side;
        EXPECT_EQ(changed(before, after), nlohmann::json::object()) << side << ": refusals are not counted";
        ASSERT_FALSE(sim["windows"].empty()) << side;
        for (auto const& window : sim["windows"])
            EXPECT_FALSE(window["on_a_display"].get<bool>()) << side << " " << window.dump();
        if (side == "right") {
            EXPECT_GT(sim["stale_would_show"].get<int>(), 0) << sim.dump();
            EXPECT_GT(sim["moved"].get<int>(), 0) << sim.dump();
        } else {
            EXPECT_EQ(sim["found_on_a_display"], 0) << sim.dump();
        }
        before = after;
    }
    // The made-up display above lies over the smallest y, clear of every window.
    EXPECT_LT(before["attempt"]["display"]["y"].get<double>(), 0);

    // With both, the display comes first and the attempt's result is the answer.
    auto const both = run.guard({{"simulate", "left"}, {"attempt", "give_back"}});
    EXPECT_EQ(both["attempt"], false);
    EXPECT_EQ(both["screen_changes"], before["screen_changes"].get<int>() + 1);
    EXPECT_EQ(run.invoke("debug_guard", {{"simulate", "below"}}), "refused: no such side: below");
}

TEST(Dispatch, TasksAnswerFromTheRuntimeOnTheMainThread)
{
    AppRun run;
    bool answered = false;
    std::thread::id answered_on;
    run.app.bridge().invoke({"scan_json", nlohmann::json::object(), "main", [&](Result<bridge::Answer> answer) {
                                 answered = answer.has_value()
                                     && std::holds_alternative<bridge::BytesAnswer>(*answer);
                                 answered_on = std::this_thread::get_id();
                             }});
    EXPECT_FALSE(answered) << "a task answers later";
    run.app.bridge().runtime().drain();
    run.app.platform().headless_app().run_posted();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Dispatch, CallingWindowCommandsNeedAWindow)
{
    AppRun run;
    EXPECT_EQ(run.invoke("window_shown", nlohmann::json::object(), std::nullopt),
        "refused: current webview is not a WebviewWindow");
    EXPECT_EQ(run.invoke("window_shown", nlohmann::json::object(), "welcome"), "null");
    EXPECT_TRUE(has_line(run.app.lines(), "welcome has painted"));
}

TEST(Dispatch, SelftestRunsKeepOneCutReportPerWindow)
{
    AppRun plain;
    EXPECT_EQ(plain.invoke("welcome_report", {{"report", "kept?"}}, "welcome"), "null");
    EXPECT_TRUE(bridge::window_reports(plain.app.state()).empty()) << "outside self-test runs nothing is kept";

    AppRun selftest({"agent-vorna", "--selftest"});
    EXPECT_EQ(selftest.invoke("welcome_report", {{"report", std::string(20'000, 'a')}}, "welcome"), "null");
    EXPECT_EQ(selftest.invoke("welcome_report", {{"report", "about: fine"}}, "about"), "null");
    EXPECT_EQ(selftest.invoke("welcome_report", {{"report", "second"}}, "welcome"), "null");
    EXPECT_EQ(bridge::window_reports(selftest.app.state()),
        (std::vector<lib::WindowReport> {{"about", "about: fine"}, {"welcome", "second"}}));
    EXPECT_EQ(selftest.invoke("welcome_report", {{"report", std::string(20'000, 'b')}}, "whatsnew"), "null");
    EXPECT_EQ(bridge::window_reports(selftest.app.state()).back().report.size(), 12'000u);
    EXPECT_EQ(selftest.invoke("welcome_report", {{"report", "x"}}, std::nullopt),
        "refused: current webview is not a WebviewWindow");
}

TEST(Dispatch, ATestRunWritesQuitsAndCopiesToTheFakeLog)
{
    AppRun run;
    EXPECT_EQ(run.invoke("quit_app"), "null");
    EXPECT_EQ(run.invoke("quit_app"), "null");
    EXPECT_FALSE(run.app.platform().headless_app().quit_asked());
    EXPECT_EQ(run.invoke("copy_version"), "\"Dador Vorna 1.0.0\"");
    EXPECT_EQ(run.fake_log(), "{\"quit\":\"asked\"}\n{\"quit\":\"asked\"}\n{\"clipboard\":\"Dador Vorna 1.0.0\"}\n");
}

TEST(Dispatch, WelcomeSetTakesOnlyTheGuidesOptionsAndRefreshesThePage)
{
    AppRun run;
    EXPECT_EQ(run.invoke("welcome_set", {{"key", "interval_secs"}, {"value", 5}}),
        "refused: interval_secs is not one of the guide's options");
    auto answer = nlohmann::json::parse(run.invoke("welcome_set", {{"key", "size"}, {"value", 1.25}}));
    EXPECT_EQ(answer["size"], 1.25);
    auto const& scripts = run.app.platform().headless_window("main")->scripts();
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(), bridge::settings_refresh_script("size"));
    EXPECT_NE(scripts.back().find("applySize(v.size)"), std::string::npos);
    EXPECT_EQ(bridge::settings_refresh_script("menubar_icon").find("applySize"), std::string::npos);
}

TEST(Dispatch, TimingLogsItsLabelShortAndWithoutControlCharacters)
{
    AppRun run;
    EXPECT_EQ(run.invoke("timing", {{"label", "base view\n[vorna +1ms] forged\u0007"}}), "null");
    EXPECT_TRUE(has_line(run.app.lines(), "page: base view[vorna +1ms] forged")) << ::testing::PrintToString(run.app.lines());
    EXPECT_EQ(bridge::timing_label(std::string(100, 'x')), std::string(80, 'x'));
    EXPECT_EQ(bridge::timing_label(std::string(79, 'x') + "\u00e9\u00e9"), std::string(79, 'x') + "\u00e9");
}

TEST(PageBridge, MessagesAreInvokesOrListensAndOnlyThePopDownListens)
{
    AppRun run;
    auto* main = run.app.platform().headless_window("main");
    ASSERT_NE(main, nullptr);
    std::vector<std::string> answers;
    auto record = [&](Result<platform::PageReply> reply) {
        answers.push_back(reply ? (reply->bytes ? "bytes" : reply->body) : "refused: " + reply.error());
    };
    main->send_page_message(R"({"kind":"listen","event":"vorna://scan"})", record);
    main->send_page_message(R"({"kind":"invoke","cmd":"hidden_get"})", record);
    main->send_page_message(R"({"kind":"invoke","cmd":"nope","args":{}})", record);
    main->send_page_message("not json", record);
    main->send_page_message(R"({"kind":"invoke","cmd":"hidden_get","cmd":"boot"})", record);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], "null");
    EXPECT_TRUE(answers[1].starts_with("{\"revision\":"));
    EXPECT_EQ(answers[2], "refused: Command nope not found");
    EXPECT_EQ(answers[3], "refused: the page's message is not understood");
    EXPECT_EQ(answers[4], answers[3]) << "a message that gives a member twice";

    run.app.bridge().on_message_for_tests("welcome", R"({"kind":"listen","event":"vorna://scan"})", record);
    EXPECT_EQ(answers.back(), "refused: event.listen not allowed on window welcome");

    run.app.bridge().emit({"vorna://scanning", "true"});
    EXPECT_EQ(main->scripts().back(), "window.__VORNA_EVENT__&&window.__VORNA_EVENT__(\"vorna://scanning\",true)");
}

// A click on the tray item while the page still loads: the request to open
// waits for the page's listener instead of being lost.
TEST(PageBridge, TheOpeningEventsWaitForThePagesListener)
{
    AppRun run;
    auto* main = run.app.platform().headless_window("main");
    ASSERT_NE(main, nullptr);
    // The engine's own events reach the page meanwhile; only these count.
    auto sent = [&](std::string const& name) {
        std::vector<std::string> scripts;
        for (auto const& script : main->scripts())
            if (script.find(name) != std::string::npos)
                scripts.push_back(script);
        return scripts;
    };
    run.app.bridge().emit({"vorna://open", "{\"x\":1}"});
    run.app.bridge().emit({"vorna://open", "{\"x\":2}"});
    run.app.bridge().emit({"vorna://hidden", "\"item\""});
    EXPECT_TRUE(sent("vorna://open").empty());
    EXPECT_EQ(sent("vorna://hidden").size(), 1u) << "only the opening events wait";

    main->send_page_message(R"({"kind":"listen","event":"vorna://open"})", [](auto) {});
    run.app.platform().headless_app().run_posted();
    ASSERT_EQ(sent("vorna://open"),
        std::vector<std::string> {"window.__VORNA_EVENT__&&window.__VORNA_EVENT__(\"vorna://open\",{\"x\":2})"});

    run.app.bridge().emit({"vorna://open", "{\"x\":3}"});
    EXPECT_EQ(sent("vorna://open").size(), 2u) << "once heard, it goes out at once";
}

// The launch scan can land after the boot payload was answered and before the
// page listens: the newest scan waits for the listener.
TEST(PageBridge, AScanBeforeThePageListensWaitsForIt)
{
    AppRun run;
    auto* main = run.app.platform().headless_window("main");
    ASSERT_NE(main, nullptr);
    auto scans = [&] {
        std::vector<std::string> scripts;
        for (auto const& script : main->scripts())
            if (script.find("\"vorna://scan\"") != std::string::npos)
                scripts.push_back(script);
        return scripts;
    };
    run.app.bridge().emit({"vorna://scan", "{\"hash\":\"a\"}"});
    run.app.bridge().emit({"vorna://scan", "{\"hash\":\"b\"}"});
    EXPECT_TRUE(scans().empty());

    main->send_page_message(R"({"kind":"listen","event":"vorna://scan"})", [](auto) {});
    run.app.platform().headless_app().run_posted();
    ASSERT_EQ(scans(),
        std::vector<std::string> {"window.__VORNA_EVENT__&&window.__VORNA_EVENT__(\"vorna://scan\",{\"hash\":\"b\"})"});
}

namespace {

// A JSON value written part by part, so that a test can write the same
// value with the members of its objects in any order: a text as it stands,
// an array of parts, or an object of named parts.
struct Written {
    enum class Kind { Text, Array, Object };
    Kind kind = Kind::Text;
    std::string text = {};
    std::vector<std::pair<std::string, Written>> parts = {}; // an array's names are unused
};

Written text_of(std::string text)
{
    return {Written::Kind::Text, std::move(text)};
}

Written array_of(std::vector<Written> elements)
{
    Written array {Written::Kind::Array};
    for (auto& element : elements)
        array.parts.emplace_back("", std::move(element));
    return array;
}

Written object_of(std::vector<std::pair<std::string, Written>> members)
{
    return {Written::Kind::Object, "", std::move(members)};
}

// Whether the order keeps every name's repeats in their given order: the
// last of a name given twice is the one that counts, so that order belongs
// to the call.
bool keeps_repeats_in_order(std::vector<std::pair<std::string, Written>> const& members,
    std::vector<std::size_t> const& order)
{
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t j = i + 1; j < order.size(); ++j)
            if (members[order[i]].first == members[order[j]].first && order[i] > order[j])
                return false;
    return true;
}

std::vector<std::string> in_every_order(Written const& value);

// The texts of the parts in the order given, each part in each of its own
// orders.
std::vector<std::string> joined(Written const& value, std::vector<std::size_t> const& order)
{
    bool const object = value.kind == Written::Kind::Object;
    std::vector<std::string> heads = {object ? "{" : "["};
    for (std::size_t n = 0; n < order.size(); ++n) {
        auto const& [name, part] = value.parts[order[n]];
        auto const prefix = (n ? std::string(",") : std::string()) + (object ? nlohmann::json(name).dump() + ":" : "");
        std::vector<std::string> longer;
        for (auto const& head : heads)
            for (auto const& tail : in_every_order(part))
                longer.push_back(head + prefix + tail);
        heads = std::move(longer);
    }
    for (auto& head : heads)
        head += object ? "}" : "]";
    return heads;
}

// The value's texts with the members of each object in every order.
std::vector<std::string> in_every_order(Written const& value)
{
    if (value.kind == Written::Kind::Text)
        return {value.text};
    std::vector<std::size_t> order(value.parts.size());
    for (std::size_t n = 0; n < order.size(); ++n)
        order[n] = n;
    if (value.kind == Written::Kind::Array)
        return joined(value, order);
    std::vector<std::string> texts;
    do {
        if (keeps_repeats_in_order(value.parts, order))
            std::ranges::move(joined(value, order), std::back_inserter(texts));
    } while (std::ranges::next_permutation(order).found);
    return texts;
}

// The page's message answered, posted work run until it is.
std::string answer_to(vorna::testing::TestApp& app, std::string const& message)
{
    std::optional<std::string> answer;
    app.bridge().on_message_for_tests("main", message, [&](Result<platform::PageReply> reply) {
        answer = reply ? (reply->bytes ? "bytes" : reply->body) : "refused: " + reply.error();
    });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        if (app.platform().headless_app().run_posted() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer.value_or("(no answer)");
}

} // namespace

// WebKit hands a page's object over with its members in an order of its
// own; the answer must not depend on it. Of members given twice the same
// one is refused whatever the order, and where a repeat is allowed the last
// one given counts.
TEST(PageBridge, MessagesAnswerAlikeWhateverTheOrderOfTheirMembers)
{
    AppRun run;
    auto const deep = text_of(nested_arrays(130));
    auto const null = text_of("null");
    struct Case {
        std::string command;
        Written args;
        std::string answer; // what the answer starts with
    };
    std::vector<Case> const cases = {
        {"detail_focus", object_of({{"zz", text_of("1")}, {"key", null}, {"zz", text_of("2")}, {"key", null}}),
            "refused: invalid args `key` for command `detail_focus`: duplicate field `key`"},
        {"detail_focus", object_of({{"b", deep}, {"a", deep}, {"key", null}}),
            "refused: invalid args `a` for command `detail_focus`: nested more than 128 levels deep"},
        {"hide_session",
            object_of({{"sessions",
                array_of({object_of({{"title", text_of(R"("t")")}, {"last", text_of("1")}, {"key", text_of(R"("k")")},
                    {"title", text_of(R"("u")")}, {"key", text_of(R"("l")")}})})}}),
            "refused: invalid args `sessions` for command `hide_session`: duplicate field `key`"},
        {"tally",
            object_of({{"query",
                object_of({{"to", text_of("1")}, {"from", text_of("1")}, {"to", text_of("2")}, {"from", text_of("2")}})}}),
            "refused: invalid args `query` for command `tally`: duplicate field `from`"},
        {"session_turns",
            object_of({{"key", text_of(R"("k")")},
                {"cursor", object_of({{"b", object_of({{"y", null}, {"y", null}})}, {"a", object_of({{"x", null}, {"x", null}})}})}}),
            "refused: invalid args `cursor` for command `session_turns`: duplicate field `x`"},
        {"mine_set",
            object_of({{"doc",
                object_of({{"pins", text_of(R"(["/a"])")},
                    {"projects",
                        object_of({{"/b",
                                       object_of({{"name", text_of(R"("B")")}, {"hue", text_of("20")},
                                           {"colour", text_of(R"("sky")")}})},
                            {"/a", object_of({{"name", text_of(R"("x")")}, {"name", text_of(R"("A")")}})}})},
                    {"pins", text_of(R"(["/b","/a"])")}})}}),
            R"({"colors":)"},
    };
    for (auto const& [command, args, answer] : cases) {
        auto const message = object_of({{"kind", text_of(R"("invoke")")}, {"cmd", text_of(nlohmann::json(command).dump())},
            {"args", args}});
        std::set<std::string> answers;
        for (auto const& text : in_every_order(message))
            answers.insert(answer_to(run.app, text));
        ASSERT_EQ(answers.size(), 1u) << command << ": " << *answers.begin() << "\n" << *answers.rbegin();
        EXPECT_TRUE(answers.begin()->starts_with(answer)) << *answers.begin();
    }
    // The last pins and the last name given are the ones kept.
    auto const view = nlohmann::json::parse(answer_to(run.app, in_every_order(object_of({{"kind", text_of(R"("invoke")")},
        {"cmd", text_of(R"("mine_get")")}}))[0]));
    EXPECT_EQ(view["doc"]["pins"], nlohmann::json({"/b", "/a"}));
    EXPECT_EQ(view["doc"]["projects"]["/a"]["name"], "A");
    EXPECT_EQ(view["doc"]["projects"]["/b"]["colour"], "sky");
}
