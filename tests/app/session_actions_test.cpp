// The session actions as the page asks for them: the opener each run uses,
// the commands' answers, refusals, fake log lines and diagnostic lines.

#include "src/bridge/session_openers.h"

#include "engine/foundations/text.h"
#include "engine/service/api/commands.h"
#include "tests/support/app/test_app.h"
#include "tests/support/claude_records.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vorna;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// The whole file comes back as one string. A file that cannot be opened gives no characters and no
// error, so a fake log that does not exist yet reads the same as an empty one.
std::string read_file(std::string const& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The match is on the complete line, so an expected text has to spell out the log line from start
// to end. Where the line stands and how often it was logged are not checked.
bool has_line(TestApp const& app, std::string const& line)
{
    return std::ranges::find(app.lines(), line) != app.lines().end();
}

} // namespace

// The three files are written moments before the start, so a sweep that spared recent scripts
// would fail here. Names decide instead: the `resume-` and `handoff-` scripts go, while
// `notes.command` has the same ending and stays, which gives the count of 2 in the log line.
TEST(SessionOpeners, SetUpSweepsEveryLeftOverScriptWhateverItsAge)
{
    TempTree tree;
    for (auto const* name : {"resume-0b4f3c1e.command", "handoff-ABCDEF12.command", "notes.command"})
        tree.write(std::string("root/cache/") + name, "#!/bin/sh\n");
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    // The scripts have to be in place before this call, because the sweep is part of starting up.
    ASSERT_TRUE(app.start());
    EXPECT_FALSE(std::filesystem::exists(tree.path("root/cache/resume-0b4f3c1e.command")));
    EXPECT_FALSE(std::filesystem::exists(tree.path("root/cache/handoff-ABCDEF12.command")));
    EXPECT_TRUE(std::filesystem::exists(tree.path("root/cache/notes.command")));
    EXPECT_TRUE(has_line(app, "swept 2 left-over Open script(s) from the app's cache folder"));
}

// One step is performed in each kind of run, and the place it leaves its trace is checked. With
// the test folder set, the step becomes a JSON line in `fake-sender.log` and the headless desktop
// hears nothing. In a real run the same kind of call arrives at the headless desktop as a request.
TEST(SessionOpeners, TestRunsWriteTheFakeLogAndRealRunsReachTheDesktop)
{
    TempTree tree;
    {
        // The inner block ends this app before the real one is built, so the two never run at the
        // same time over the shared tree.
        TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
        ASSERT_TRUE(app.start());
        auto opener = bridge::opener_in_use(app.handle());
        ASSERT_TRUE(opener->perform(open::FrontStep {open::FrontApp::Codex}));
        EXPECT_EQ(read_file(tree.path("root/cache/fake-sender.log")), "{\"opener\":\"front\",\"app\":\"codex\"}\n");
        EXPECT_TRUE(app.platform().headless_session_desktop().requests().empty());
    }
    // No test folder is named here, which is what separates this run from the one above. The
    // config and cache folders still point into the temporary tree, so the run does not use the
    // user's own.
    TestApp real({.mode = config::RunMode::Real,
        .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
            {"XDG_CACHE_HOME", tree.path("cache")}}});
    ASSERT_TRUE(real.start());
    auto opener = bridge::opener_in_use(real.handle());
    std::string const link = "codex://threads/0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b";
    ASSERT_TRUE(opener->perform(open::UrlStep {link}));
    EXPECT_EQ(real.platform().headless_session_desktop().requests(), std::vector<std::string> {"link " + link});
}

namespace {

// The first eight characters matter for the account ids below: an account without a label is shown
// by them, so `kAccountA` appears as `aaaaaaaa` in the expected answers.
constexpr char kId[] = "0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b";
constexpr char kAccountA[] = "aaaaaaaa-1111-4222-8333-444444444444";
constexpr char kAccountB[] = "bbbbbbbb-1111-4222-8333-444444444444";
// This stands inside the log line, after the list of steps and before the note on the product
// coming to the front, so expected lines are put together around it.
constexpr char kFake[] = ", fake opener: nothing was really opened";

using Json = nlohmann::json;

// A run on stand-in data with a private test folder: the page hands every
// route in, and every opening goes to the fake log.
struct StandinRun {
    // The initialisers take their paths from `tree`, which works because `tree` is declared ahead
    // of `home` and `app`. Passing other arguments, such as `--selftest`, is how a test turns on
    // the commands kept for that mode.
    explicit StandinRun(std::vector<std::string> arguments = {"agent-vorna"})
        : home("HOME", tree.path("home").c_str())
        , app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")},
                   {"AGENT_VORNA_STANDIN", "1"}},
              .arguments = std::move(arguments)})
    {
        // A fatal assertion returns from the function it is in, which a constructor does not
        // allow. A failed start is therefore recorded as a failure while the test body still runs.
        EXPECT_TRUE(app.start());
    }

    std::string invoke(std::string const& name, Json args) { return TestApp::answer_text(app.invoke(name, args)); }

    // The fake log's lines written since the last call.
    std::vector<std::string> new_log_lines()
    {
        // The file is read again in full on each call, and `seen` marks how far earlier calls got.
        // With the text `a\nb\n` and `seen` at 2, the search begins at `b` and the result is the
        // single line `b`.
        auto const text = read_file(tree.path("root/cache/fake-sender.log"));
        std::vector<std::string> lines;
        std::size_t at = seen;
        for (auto end = text.find('\n', at); end != std::string::npos; at = end + 1, end = text.find('\n', at))
            lines.push_back(text.substr(at, end - at));
        // Moving the mark to the end is what lets a later check for an empty result mean that
        // nothing was opened since the last call.
        seen = text.size();
        return lines;
    }

    // Members are built in the order they are declared, so the folder and transcript exist before
    // the app starts. They are destroyed in reverse, so the app ends while `home` and the tree are
    // still there. Keep `tree` first and `app` after `home`.
    TempTree tree;
    std::string const project = tree.mkdir("work/project");
    std::string const transcript = tree.write("home/t/" + std::string(kId) + ".jsonl", "{}\n");
    ScopedEnv home;
    TestApp app;
    std::size_t seen = 0;
};

// Fields in `extra` are added to the basic route and replace those of the same name. So
// `route("codex", "cli", {{"id", "a.b"}})` carries `a.b` in place of `kId`, while its `archived`
// stays false.
Json route(std::string const& tool, std::string const& surface, Json extra = Json::object())
{
    Json value = {{"tool", tool}, {"surface", surface}, {"archived", false}, {"id", kId}};
    value.update(extra);
    return value;
}

// This is the value the page would send as `standin`. The list of accounts starts out empty, and
// an `accounts` entry in `extra` takes its place, as the tests on other accounts need.
Json standin(Json route_value, Json extra = Json::object())
{
    Json value = {{"route", std::move(route_value)}, {"accounts", Json::array()}};
    value.update(extra);
    return value;
}

std::string codex_link()
{
    return "codex://threads/" + std::string(kId);
}

std::string claude_link()
{
    return "claude://code/continue?session=local_" + std::string(kId);
}

// A command that succeeds answers in JSON, so a string comes back with its quotation marks and
// escapes. A refusal is plain text behind a prefix, which keeps the answer `"refused"` of a plan
// apart from a real refusal.
std::string quoted(std::string const& text)
{
    return Json(text).dump();
}

std::string refused(std::string const& text)
{
    return "refused: " + text;
}

} // namespace

// One session is taken through opening, an archive refusal and an account refusal. The log is
// emptied through `new_log_lines` after the first opening, so the last check covers the refusals
// alone.
TEST(SessionCommands, OpenSessionPlansThenOpensOrSaysWhyNot)
{
    StandinRun run;
    auto const codex = standin(route("codex", "desktop", {{"open_url", codex_link()}}));
    EXPECT_EQ(run.invoke("open_session", {{"key", "codex:x"}, {"standin", codex}}), quoted("Codex"));
    // Comparing the whole vector fixes the order as well as the steps: the link is opened first
    // and the product is asked to the front after it.
    EXPECT_EQ(run.new_log_lines(), (std::vector<std::string> {R"({"opener":"url","url":")" + codex_link() + "\"}",
                                      R"({"opener":"front","app":"codex"})"}));
    EXPECT_TRUE(has_line(run.app,
        std::string("open codex session (desktop): opened (url+front)") + kFake + "; product asked to the front"));

    // The copy keeps the working link and changes the flag alone, so the refusal can come from
    // nothing but the archived state.
    auto archived = codex;
    archived["route"]["archived"] = true;
    EXPECT_EQ(run.invoke("open_session", {{"key", "codex:x"}, {"standin", archived}}),
        refused("This session is archived."));
    EXPECT_TRUE(has_line(run.app, "open codex session (desktop): refused"));

    // The session belongs to `kAccountA` while the run is signed in as `kAccountB`. The accounts
    // passed in decide how the owner is named: with a matching entry its label `Work`, without one
    // the start of its id.
    auto const elsewhere = [&](Json accounts) {
        return standin(route("claude", "desktop", {{"open_url", claude_link()}, {"account", kAccountA}}),
            {{"accounts", accounts}, {"current", kAccountB}});
    };
    EXPECT_EQ(run.invoke("open_session",
                  {{"key", "claude:x"}, {"standin", elsewhere({{{"id", kAccountA}, {"tool", "claude"}, {"label", "Work"}}})}}),
        refused("other-account:Work"));
    EXPECT_EQ(run.invoke("open_session", {{"key", "claude:x"}, {"standin", elsewhere(Json::array())}}),
        refused("other-account:aaaaaaaa"))
        << "an account without a label is named by its first characters";
    EXPECT_TRUE(has_line(run.app, "open claude session: refused (another Claude account)"));
    EXPECT_TRUE(run.new_log_lines().empty()) << "a refusal opens nothing";
}

// Each row pairs a session with a target app and gives the expected answer and first step. The
// same target can mean two things: `claude` resumes a live session of the signed-in account, but
// starts a new one for an archived session or one from another product.
TEST(SessionCommands, OpenWithDecidesBetweenResumingAndHandingOver)
{
    StandinRun run;
    // These fields are shared by all rows: the transcript a handover is made from, and the account
    // that is signed in. A row becomes another account's session by its route alone.
    auto const transcript = Json {{"transcript", run.transcript}, {"current", kAccountA}};
    auto const with_root = Json {{"root", run.project}, {"cwd", run.project}};
    auto const claude_app = [&](bool archived) {
        auto value = route("claude", "desktop", {{"open_url", claude_link()}, {"account", kAccountA}});
        value.update(with_root);
        value["archived"] = archived;
        return value;
    };
    // This route names no account, and it is accepted. The copy below adds `kAccountB` while
    // `kAccountA` is signed in, and that single difference turns the resume into a refusal.
    auto cli = route("claude", "cli", {{"cli_id", kId}});
    cli.update(with_root);
    auto cli_elsewhere = cli;
    cli_elsewhere["account"] = kAccountB;
    auto codex = route("codex", "desktop", {{"open_url", codex_link()}});
    codex.update(with_root);
    struct Case {
        char const* what;
        Json route;
        std::string target;
        std::string answer;
        std::string opener; // the first step's opener in the fake log
    };
    std::vector<Case> const cases = {
        {"no such place", codex, "nope", refused("That app is not installed and signed in now."), ""},
        {"a folder app", codex, "cursor", refused("That app opens the project's folder."), ""},
        {"Codex's own thread", codex, "codex", quoted("Codex"), "url"},
        {"the signed-in Claude app's session", claude_app(false), "claude", quoted("Claude Code"), "url"},
        {"an archived one is handed over", claude_app(true), "claude", quoted("Claude Code"), "url"},
        {"Claude Code's own session", cli, "claude-cli", quoted("Terminal"), "terminal"},
        {"another account's", cli_elsewhere, "claude-cli",
            refused("Claude Code in a terminal picks up only its own sessions."), ""},
        {"into Antigravity", codex, "antigravity", quoted("Antigravity"), "agy_continue"},
        {"into Claude", codex, "claude", quoted("Claude Code"), "url"},
    };
    for (auto const& [what, route_value, target, answer, opener] : cases) {
        EXPECT_EQ(run.invoke("open_with", {{"key", "k"}, {"target", target}, {"standin", standin(route_value, transcript)}}),
            answer)
            << what;
        // The log has to be read in each round, also for refusals, because the call moves the
        // mark. Otherwise the lines of one row would be counted for the next.
        auto const lines = run.new_log_lines();
        if (opener.empty()) {
            EXPECT_TRUE(lines.empty()) << what;
            continue;
        }
        ASSERT_FALSE(lines.empty()) << what;
        // Only the first step is compared here. The full list of steps shows in the app's log
        // lines checked after the loop.
        EXPECT_EQ(Json::parse(lines[0])["opener"], opener) << what;
    }
    // This repeats the last row of the table so that its first log line can be looked at closely.
    // The loop has already consumed the line of the earlier call.
    auto const handed = run.invoke("open_with", {{"key", "k"}, {"target", "claude"}, {"standin", standin(codex, transcript)}});
    auto const url = Json::parse(run.new_log_lines()[0]);
    EXPECT_EQ(url["url"], "claude://code/new?prompt=") << "a prompt shows only as its length and hash";
    // Sixteen characters are a 64-bit hash in hexadecimal, four bits to a character. A fixed width
    // means that leading zeros are kept.
    EXPECT_EQ(url["fnv64"].get<std::string>().size(), 16u);
    EXPECT_TRUE(has_line(run.app, std::string("open codex session in claude: new session handed over, prompt pre-filled "
                                              "(url+front)")
            + kFake + "; product asked to the front"));
    // This line and the next come from the `codex` and `cursor` rows of the loop. A session taken
    // up in its own product is logged as `resumed`, unlike the handover above.
    EXPECT_TRUE(has_line(run.app,
        std::string("open codex session in codex: resumed (url+front)") + kFake + "; product asked to the front"));
    EXPECT_TRUE(has_line(run.app, "open codex session in cursor: refused"));
    EXPECT_EQ(run.invoke("open_with", {{"key", "k"}, {"target", "claude"}, {"standin", standin(codex, {{"current", kAccountA}})}}),
        refused("stand-in transcript missing"));
}

// Two commands that both start a new session are compared: `continue_other` moves to the other
// product, `continue_session` stays in the product but moves to the account signed in now.
TEST(SessionCommands, ContinueElsewhereOrInTheSignedInAccount)
{
    StandinRun run;
    auto claude_app = route("claude", "desktop", {{"account", kAccountA}, {"root", run.project}});
    // The session stays with `kAccountA`, and the argument sets who is signed in. Passing
    // `kAccountA` makes it the user's own session, passing `kAccountB` makes it one from
    // elsewhere.
    auto const signed_in_as = [&](char const* current) {
        return standin(claude_app, {{"transcript", run.transcript}, {"current", current}});
    };
    struct Case {
        char const* command;
        Json args;
        std::string answer;
    };
    // For a Claude session, `codex` is the one target accepted as the other product. `expect` is
    // compared by the part before the slash: with `kAccountB` signed in, `kAccountB/x` passes,
    // while `kAccountA/kAccountB` is refused although the right id stands after the slash. A call
    // without `expect` skips that check.
    std::vector<Case> const cases = {
        {"continue_other", {{"to", "claude"}, {"standin", signed_in_as(kAccountA)}},
            refused("That is not this session's other product.")},
        {"continue_other", {{"to", "opencode"}, {"standin", signed_in_as(kAccountA)}},
            refused("That is not this session's other product.")},
        {"continue_other", {{"to", "codex"}, {"standin", signed_in_as(kAccountA)}}, quoted("Codex")},
        {"continue_other", {{"to", "codex"}, {"standin", standin(route("claude", "cli"), {{"transcript", run.transcript}})}},
            refused("No project folder for this session.")},
        {"continue_session", {{"standin", signed_in_as(kAccountA)}}, refused("This session is in this account: use Open.")},
        {"continue_session", {{"standin", signed_in_as(kAccountB)}}, quoted("Claude Code")},
        {"continue_session", {{"standin", signed_in_as(kAccountB)}, {"expect", std::string(kAccountB) + "/x"}},
            quoted("Claude Code")},
        {"continue_session", {{"standin", signed_in_as(kAccountB)}, {"expect", std::string(kAccountA) + "/" + kAccountB}},
            refused("not-signed-in")},
        {"continue_session", {{"standin", signed_in_as(kAccountB)}, {"expect", ""}}, refused("not-signed-in")},
    };
    for (auto const& [command, args, answer] : cases) {
        // The table is const, so the key is added to a copy. The untouched `args` then serve as
        // the failure message.
        auto call = args;
        call["key"] = "claude:x";
        EXPECT_EQ(run.invoke(command, call), answer) << command << " " << args.dump();
    }
    EXPECT_TRUE(has_line(run.app, std::string("continue claude session in codex: new session handed over, prompt "
                                              "pre-filled (url+front)")
            + kFake + "; product asked to the front"));
    EXPECT_TRUE(has_line(run.app, "continue claude session in codex: refused"));
    EXPECT_TRUE(has_line(run.app, "continue claude session: refused (Claude is not signed in to the account asked for)"));
    EXPECT_TRUE(has_line(run.app, std::string("continue claude session in this account: new session handed over, "
                                              "prompt pre-filled (url+front)")
            + kFake + "; product asked to the front"));
}

// In a run with a test folder, text meant for the clipboard is written to the fake log as a
// `clipboard` line, and the headless clipboard stays empty.
TEST(SessionCommands, CopiesGoToTheFakeLogInATestRun)
{
    StandinRun run;
    auto const codex = standin(route("codex", "desktop", {{"open_url", codex_link()}}));
    EXPECT_EQ(run.invoke("copy_link", {{"key", "k"}, {"standin", codex}}), "null");
    EXPECT_EQ(run.invoke("copy_link", {{"key", "k"}, {"standin", standin(route("codex", "cli"))}}),
        refused("No link for this session."));
    struct Case {
        Json route;
        std::string answer;
    };
    // Claude Code in a terminal gives its own `cli_id`, while a Codex session gives its `id` even
    // when a `cli_id` is present. The last four rows fix the limits: 256 characters are accepted
    // and 257 refused, and neither a dot nor a space may appear.
    std::vector<Case> const ids = {
        {route("claude", "cli", {{"cli_id", "cli-1"}}), quoted("cli-1")},
        {route("claude", "cli", {{"cli_id", ""}}), quoted(kId)},
        {route("codex", "cli", {{"cli_id", "cli-1"}}), quoted(kId)},
        {route("codex", "cli", {{"id", std::string(256, 'a')}}), quoted(std::string(256, 'a'))},
        {route("codex", "cli", {{"id", std::string(257, 'a')}}), refused("No session id.")},
        {route("codex", "cli", {{"id", "a.b"}}), refused("No session id.")},
        {route("codex", "cli", {{"id", "a b"}}), refused("No session id.")},
    };
    for (auto const& [route_value, answer] : ids)
        EXPECT_EQ(run.invoke("copy_session_id", {{"key", "k"}, {"standin", standin(route_value)}}), answer)
            << route_value.dump();
    EXPECT_EQ(run.invoke("project_path", {{"root", run.project}, {"action", "copy"}}), "null");
    EXPECT_EQ(run.invoke("project_path", {{"root", run.project}, {"action", "reveal"}}),
        refused("Stand-in data: nothing to reveal."));
    // Six lines are expected: one link, four ids and one folder. The refused calls in between
    // leave no line, so a refusal that still copied something would show up here.
    EXPECT_EQ(run.new_log_lines(),
        (std::vector<std::string> {Json({{"clipboard", codex_link()}}).dump(), R"({"clipboard":"cli-1"})",
            Json({{"clipboard", kId}}).dump(), Json({{"clipboard", kId}}).dump(),
            Json({{"clipboard", std::string(256, 'a')}}).dump(), Json({{"clipboard", run.project}}).dump()}));
    EXPECT_TRUE(run.app.platform().headless_clipboard().written().empty());
}

// The plan is told as a string and nothing is carried out. A session that would not open therefore
// answers with the JSON text `"refused"`, and the command itself succeeds.
TEST(SessionCommands, DebugOpenPlanTellsWhatOpenWouldDo)
{
    StandinRun plain;
    auto const codex = standin(route("codex", "desktop", {{"open_url", codex_link()}}));
    // This run was started without `--selftest`, and the command turns it down before giving any
    // plan. The second run below differs in that argument alone.
    EXPECT_EQ(plain.invoke("debug_open_plan", {{"key", "k"}, {"standin", codex}}), refused("only in --selftest"));

    StandinRun run({"agent-vorna", "--selftest"});
    auto archived = codex;
    archived["route"]["archived"] = true;
    auto const elsewhere = standin(route("claude", "desktop", {{"open_url", claude_link()}, {"account", kAccountA}}),
        {{"current", kAccountB}});
    // The `gone` folder is not created, and the plan still names the terminal. The plan says what
    // would be tried, without looking at the disk.
    auto gone = route("claude", "cli", {{"cli_id", kId}, {"cwd", run.tree.path("gone")}});
    EXPECT_EQ(run.invoke("debug_open_plan", {{"key", "k"}, {"standin", codex}}), quoted("url+front"));
    EXPECT_EQ(run.invoke("debug_open_plan", {{"key", "k"}, {"standin", archived}}), quoted("refused"));
    EXPECT_EQ(run.invoke("debug_open_plan", {{"key", "k"}, {"standin", elsewhere}}), quoted("refused (other account)"));
    EXPECT_EQ(run.invoke("debug_open_plan", {{"key", "k"}, {"standin", standin(gone)}}), quoted("terminal+front"))
        << "the folder is not looked for";
    EXPECT_TRUE(run.new_log_lines().empty());
}

TEST(SessionCommands, StandInDataWithoutATestFolderOpensNothingButStillCopies)
{
    TempTree tree;
    ScopedEnv home("HOME", tree.path("home").c_str());
    TestApp app({.mode = config::RunMode::Real,
        .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
            {"XDG_CACHE_HOME", tree.path("cache")}, {"AGENT_VORNA_STANDIN", "1"}}});
    ASSERT_TRUE(app.start());
    auto const codex = standin(route("codex", "desktop", {{"open_url", codex_link()}}));
    // One set of arguments serves all five commands, so it holds both `target` and `to`. Each has
    // what it needs, and the refusal is not about a missing argument.
    for (auto const* command : {"open_session", "open_with", "continue_other", "continue_session", "resume_in_terminal"})
        EXPECT_EQ(TestApp::answer_text(app.invoke(command,
                      {{"key", "k"}, {"standin", codex}, {"target", "codex"}, {"to", "claude"}})),
            refused("Stand-in data: nothing to open."))
            << command;
    EXPECT_EQ(TestApp::answer_text(app.invoke("copy_link", {{"key", "k"}, {"standin", codex}})), "null");
    EXPECT_EQ(app.platform().headless_clipboard().written(), std::vector<std::string> {codex_link()});
    EXPECT_TRUE(app.platform().headless_session_desktop().requests().empty());
}

namespace {

constexpr char kClaudeId[] = "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5";

// A real run over a home with one finished Claude Code session: the system
// opener reaches the headless desktop.
struct RealRun {
    // The finished session is written before the app is built and started, with a time two minutes
    // in the past, so that the scan at launch finds it there.
    RealRun()
        : home("HOME", tree.path("home").c_str())
        , project(tree.path("home"), kClaudeId, now_seconds() - 120, "Tidy the parser")
        , app({.mode = config::RunMode::Real,
              .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
                  {"XDG_CACHE_HOME", tree.path("cache")}}})
    {
        auto started = app.start();
        EXPECT_TRUE(started) << started.error();
    }

    // Being static, this can be called from the initialiser list, before the object is complete.
    // It gives seconds since the epoch with fractions.
    static double now_seconds()
    {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // Waits until the launch scan has been logged and the engine can also give a resume command
    // for the session. Either alone is not taken as enough. Tests call this before they use `key`,
    // and false after 60 seconds stops them at their assertion.
    bool session_scanned()
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            bool const ended = std::ranges::any_of(app.lines(),
                [](std::string const& line) { return line.find("scan (launch) #1") != std::string::npos; });
            if (ended && api::resume_command_for(*app.state().engine, key).has_value())
                return true;
            // No main loop runs in these tests, so work posted to it is carried out here. The
            // pause comes only when nothing was waiting, which keeps the loop quick while there is
            // work and idle otherwise.
            if (app.platform().headless_app().run_posted() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // `attached` chooses between a docked pop-down and a torn-off one. Work posted by the command
    // is run before returning, so that `shown()` can be read straight afterwards.
    void show(bool attached)
    {
        auto shown = app.invoke("win_show", {{"x", 900}, {"y", 30}, {"w", 537}, {"h", 588}, {"attached", attached}});
        EXPECT_TRUE(shown) << shown.error();
        app.platform().headless_app().run_posted();
    }

    bool shown() { return app.platform().headless_window("main")->facts().visible; }
    platform::headless::HeadlessSessionDesktop& desktop() { return app.platform().headless_session_desktop(); }
    std::string invoke(std::string const& name, Json args) { return TestApp::answer_text(app.invoke(name, args)); }

    // The order counts: `home` and `project` need the tree's paths, and the app must come last so
    // that it starts over a finished home and is destroyed first.
    std::string const key = "claude:" + std::string(kClaudeId);
    TempTree tree;
    ScopedEnv home;
    vorna::testing::FinishedClaudeProject project;
    TestApp app;
};

} // namespace

// The same session is opened three times: with the terminal refusing, with only the request to the
// front refusing, and with both taken. Whether the pop-down closes depends on the terminal step
// and on its being docked.
TEST(SessionCommands, InARealRunThePlanReachesTheDesktop)
{
    RealRun run;
    ASSERT_TRUE(run.project.made());
    ASSERT_TRUE(run.session_scanned());
    // The script is named after the first eight characters of the session id, so `kClaudeId` gives
    // `resume-6ff29ce2.command`.
    auto const script = "terminal " + run.app.state().cache_dir + "/resume-6ff29ce2.command";

    run.show(true);
    run.desktop().refuse_requests("terminal ");
    EXPECT_EQ(run.invoke("open_session", {{"key", run.key}}), refused("The terminal did not open"));
    EXPECT_TRUE(has_line(run.app, "open claude session (cli): not taken"));
    EXPECT_TRUE(run.shown()) << "nothing opened: the pop-down stays";
    // The desktop records a request even when it refuses it, so the script is listed once. The
    // missing `app` entry shows that the plan stopped there.
    EXPECT_EQ(run.desktop().requests(), std::vector<std::string> {script}) << "no step after the one not taken";

    // This replaces the earlier refusal, so the terminal opens again and the second step fails.
    // The session is open by then, so the answer is still a success and the failure shows in the
    // log alone.
    run.desktop().refuse_requests("app ");
    EXPECT_EQ(run.invoke("open_session", {{"key", run.key}}), quoted("Terminal"));
    EXPECT_TRUE(has_line(run.app, "open claude session (cli): opened (terminal+front); could not ask the product to "
                                  "the front"));
    EXPECT_FALSE(run.shown()) << "a docked pop-down goes once the session opened";

    run.show(false);
    run.desktop().refuse_requests("");
    EXPECT_EQ(run.invoke("open_session", {{"key", run.key}}), quoted("Terminal"));
    EXPECT_TRUE(has_line(run.app, "open claude session (cli): opened (terminal+front); product asked to the front"));
    EXPECT_TRUE(run.shown()) << "a torn-off pop-down stays where it was put";
    // The list covers the whole test: one request from the first attempt, where the plan stopped,
    // and two each from the second and third, five in all.
    EXPECT_EQ(run.desktop().requests(),
        (std::vector<std::string> {script, script, "app com.apple.Terminal", script, "app com.apple.Terminal"}));
}

// A folder must be a recorded path, must be one the app knows from a session, and must suit the
// action. Revealing the parent is meant for a folder that is gone, so it is refused while the
// folder exists.
TEST(SessionCommands, ProjectFoldersAreCopiedOrRevealedWhenKnown)
{
    RealRun run;
    ASSERT_TRUE(run.project.made());
    ASSERT_TRUE(run.session_scanned());
    auto const root = run.project.project();
    struct Case {
        std::string root;
        std::string action;
        std::string answer;
    };
    // The `elsewhere` folder really exists, so its refusal rests on its not belonging to a known
    // session. The two rows that succeed come last and leave the clipboard entry and the first
    // `reveal` request checked below.
    std::vector<Case> const cases = {
        {"?", "copy", refused("This session didn't record its folder.")},
        {"", "reveal", refused("This session didn't record its folder.")},
        {"demo-app", "reveal", refused("This session didn't record its folder.")},
        {run.tree.mkdir("elsewhere"), "reveal", refused("Vorna doesn't know this folder.")},
        {root, "reveal-parent", refused("This folder is still on this computer.")},
        {root, "open", refused("unknown action")},
        {root, "copy", "null"},
        {root, "reveal", "null"},
    };
    for (auto const& [path, action, answer] : cases)
        EXPECT_EQ(run.invoke("project_path", {{"root", path}, {"action", action}}), answer) << path << " " << action;
    EXPECT_EQ(run.app.platform().headless_clipboard().written(), std::vector<std::string> {root});

    // This has to follow the loop, whose rows need the folder on disk. The app still knows the
    // folder after this, so the answers change with the disk and not with what was scanned.
    std::filesystem::remove_all(root);
    EXPECT_EQ(run.invoke("project_path", {{"root", root}, {"action", "reveal"}}),
        refused("This folder is no longer on this computer."));
    EXPECT_EQ(run.invoke("project_path", {{"root", root}, {"action", "reveal-parent"}}), "null");
    EXPECT_EQ(run.invoke("project_path", {{"root", root}, {"action", "copy"}}), "null") << "a gone folder still copies";
    auto const parent = std::filesystem::path(root).parent_path().string();
    // Two requests remain from both halves: the folder itself while it was there, then its parent.
    // The reveal of the missing folder added none.
    EXPECT_EQ(run.desktop().requests(), (std::vector<std::string> {"reveal " + root, "reveal " + parent}));
}

// The list of apps is asked for before a folder is opened. An app can be chosen only if it is
// installed, which is why `finder` is refused here although it is an id the app knows.
TEST(OpenProjectIn, ARealRunOpensAKnownFolderInAnInstalledApp)
{
    RealRun run;
    ASSERT_TRUE(run.project.made());
    ASSERT_TRUE(run.session_scanned());
    auto const code = run.tree.path("apps/code.desktop");
    run.desktop().install_app("com.microsoft.VSCode", code);
    run.desktop().set_icon(code, "png");
    // With `refresh` the apps are looked up anew, which is needed because this one was installed
    // after the start.
    auto view = Json::parse(run.invoke("open_in_get", {{"refresh", true}}));
    ASSERT_EQ(view["apps"].size(), 1u);
    EXPECT_EQ(view["apps"][0]["id"], "vscode");
    EXPECT_EQ(view["apps"][0]["icon"], nullptr) << "the icon is drawn off the main loop";
    // Asked again, as the page asks when its copy is old, the list has it.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The icon arrives some time after the first answer, so the list is asked for every 5 ms, for
    // at most 30 seconds. If it never arrives, the loop ends and the check below fails with the
    // null value.
    while (view["apps"][0]["icon"].is_null() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        view = Json::parse(run.invoke("open_in_get", Json::object()));
    }
    EXPECT_EQ(view["apps"][0]["icon"], "data:image/png;base64,cG5n");

    auto const root = run.project.project();
    EXPECT_EQ(run.invoke("open_project_in", {{"root", "demo-app"}, {"id", "vscode"}}),
        refused("This session didn't record its folder."));
    EXPECT_EQ(run.invoke("open_project_in", {{"root", run.tree.mkdir("other")}, {"id", "vscode"}}),
        refused("Vorna doesn't know this folder."));
    EXPECT_EQ(run.invoke("open_project_in", {{"root", root}, {"id", "finder"}}),
        refused("That app is not offered any more."));
    EXPECT_EQ(run.invoke("open_project_in", {{"root", root}, {"id", "vscode"}}), quoted("Visual Studio Code"));
    // One request is expected, from the last call. The three refused ones must not have reached
    // the desktop.
    EXPECT_EQ(run.desktop().requests(), std::vector<std::string> {"folder " + root + " with " + code});
    EXPECT_TRUE(has_line(run.app, "open in: vscode (folder)"));
}

// A home with the desktop's own apps installed: the names the page lists,
// and the answer its toast takes, are the ones their desktop entries give.
TEST(OpenProjectIn, TheAppsAreNamedAsTheirDesktopEntriesNameThem)
{
    RealRun run;
    ASSERT_TRUE(run.project.made());
    ASSERT_TRUE(run.session_scanned());
    // Writes a desktop entry with the given lines and registers it as the app behind the bundle
    // id. The path is returned because the desktop's request names the app by it.
    auto const install = [&](std::string const& bundle, std::string const& file, std::string const& keys) {
        auto const entry = run.tree.write("home/.local/share/applications/" + file,
            "[Desktop Entry]\nType=Application\nExec=true %F\n" + keys);
        run.desktop().install_app(bundle, entry);
        return entry;
    };
    auto const thunar = install("com.apple.finder", "thunar.desktop", "Name=Thunar File Manager\nIcon=org.xfce.thunar\n");
    install("com.apple.Terminal", "xfce4-terminal.desktop", "Name=Xfce Terminal\n");
    install("com.microsoft.VSCode", "code.desktop", "Name=Visual Studio Code\n");
    // Each app becomes `id=name`, so one comparison covers ids, names and order. The order is the
    // app's own: the terminal is installed before the editor but listed after it.
    auto const names_of = [](Json const& view) {
        std::vector<std::string> names;
        for (auto const& app : view["apps"])
            names.push_back(app["id"].get<std::string>() + "=" + app["name"].get<std::string>());
        return names;
    };
    auto const view = Json::parse(run.invoke("open_in_get", {{"refresh", true}}));
    EXPECT_EQ(names_of(view),
        (std::vector<std::string> {"finder=Thunar File Manager", "vscode=Visual Studio Code", "terminal=Xfce Terminal"}));
    EXPECT_EQ(view["default"], "finder");
    auto const root = run.project.project();
    EXPECT_EQ(run.invoke("open_project_in", {{"root", root}, {"id", "finder"}}), quoted("Thunar File Manager"));
    EXPECT_EQ(run.desktop().requests(), std::vector<std::string> {"folder " + root + " with " + thunar});

    // The same apps with entries that name nothing: the plain words.
    run.tree.write("home/.local/share/applications/thunar.desktop", "[Desktop Entry]\nType=Application\n");
    // Both entries are overwritten in place and lose their `Name` line, while the one for the
    // editor is left as it was. The refresh that follows must read the entries again, or the old
    // names would still be listed.
    run.tree.write("home/.local/share/applications/xfce4-terminal.desktop", "[Desktop Entry]\nType=Application\n");
    EXPECT_EQ(names_of(Json::parse(run.invoke("open_in_get", {{"refresh", true}}))),
        (std::vector<std::string> {"finder=file manager", "vscode=Visual Studio Code", "terminal=terminal"}));
    EXPECT_EQ(run.invoke("open_project_in", {{"root", root}, {"id", "terminal"}}), quoted("terminal"));
}

// `open_info` and `reply_route` are checked to give the same text for each session. A running
// session in a terminal cannot be opened from here and gets a hint instead, while the Antigravity
// app can be opened even when it is running.
TEST(RouteInfo, TellsWhetherAndWhereASessionOpensFromHere)
{
    StandinRun run({"agent-vorna", "--selftest"});
    auto const claude_app = route("claude", "desktop", {{"open_url", claude_link()}, {"account", kAccountA}});
    struct Case {
        char const* what;
        Json standin;
        // Holds kind, label and hint joined by bars, so `none||` means that the session does not
        // open and neither a label nor a hint is given.
        std::string kind_label_hint;
        std::string account_state;
    };
    // Archived wins over running: the same live session gets a hint when it is not archived and
    // none when it is.
    auto archived_live = route("claude", "cli", {{"live", "busy"}});
    archived_live["archived"] = true;
    std::vector<Case> const cases = {
        {"a Codex thread", standin(route("codex", "desktop", {{"open_url", codex_link()}})), "open|Open in Codex ↗|", "na"},
        {"Claude Code, finished", standin(route("claude", "cli")), "open|Open in Claude Code ↗|", "na"},
        {"Claude Code, running", standin(route("claude", "cli", {{"live", "busy"}})),
            "none||running in a terminal: switch to it there", "na"},
        {"archived and running", standin(archived_live), "none||", "na"},
        {"the signed-in Claude app's", standin(claude_app, {{"current", kAccountA}}), "open|Open in Claude Code ↗|", "ok"},
        {"the other account's", standin(claude_app, {{"current", kAccountB}}), "none||", "other"},
        {"Antigravity's app, running", standin(route("antigravity", "desktop", {{"live", "busy"}})),
            "open|Open in Antigravity ↗|", "na"},
        {"Antigravity's terminal, running", standin(route("antigravity", "cli", {{"live", "busy"}})),
            "none||running in a terminal: switch to it there", "na"},
        {"OpenCode", standin(route("opencode", "cli")), "none||", "na"},
    };
    for (auto const& [what, standin_value, kind_label_hint, account_state] : cases) {
        auto const text = run.invoke("open_info", {{"key", "k"}, {"standin", standin_value}});
        EXPECT_EQ(run.invoke("reply_route", {{"key", "k"}, {"standin", standin_value}}), text) << what;
        auto const info = Json::parse(text);
        EXPECT_EQ(info["kind"].get<std::string>() + "|" + info["label"].get<std::string>() + "|"
                + info["hint"].get<std::string>(),
            kind_label_hint)
            << what;
        // `open` repeats `kind` as a yes or no, and the two must not drift apart.
        EXPECT_EQ(info["open"], info["kind"] == "open") << what;
        EXPECT_EQ(info["account"]["state"], account_state) << what;
    }
    EXPECT_EQ(run.invoke("open_info", {{"key", "k"}, {"standin", standin(claude_app, {{"current", kAccountB}})}}),
        R"({"kind":"none","label":"","hint":"","open":false,"account":{"state":"other","label":"aaaaaaaa","several":false}})");
    EXPECT_EQ(run.invoke("open_info", {{"key", "k"}}), refused("stand-in session missing"));

    EXPECT_EQ(run.invoke("send_reply", {{"key", "k"}, {"text", "yes"}}), refused("Replies are not part of this build."));
    // A search backwards from position 0 can match only at the start, so this checks the beginning
    // of the message and leaves the rest of its wording open.
    EXPECT_EQ(run.invoke("send_reply", {{"key", "k"}}).rfind("refused: invalid args `text`", 0), 0u);
    EXPECT_EQ(run.invoke("debug_set_replies", {{"mode", "on"}}), "null");
    EXPECT_EQ(run.invoke("debug_set_replies", {{"mode", "copy-only"}}), refused("replies are on or off"));
    EXPECT_TRUE(run.new_log_lines().empty());
}
