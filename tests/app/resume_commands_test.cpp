#include "src/bridge/session_route.h"
#include "src/open/links.h"
#include "src/open/plans.h"
#include "src/open/scripts.h"

#include "engine/foundations/text.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include "engine/service/api/commands.h"
#include "tests/support/claude_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace vorna;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

constexpr char kId[] = "0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b";

// A route that resolves as it stands; the refusal cases copy it and change one field, so each
// answer can be traced to that field. The folder holds a space and an apostrophe to make every
// quoting check meet both.
open::Route codex_route()
{
    return {.tool = "codex", .surface = "cli", .id = kId, .cwd = "/work/it's here"};
}

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_file(std::string const& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets both the access and the modification time back by age. The ASSERT only leaves this
// function, which must return void for it; the calling test would go on.
void age_file(std::string const& path, std::chrono::seconds age)
{
    auto const when = std::chrono::system_clock::now() - age;
    timespec const times[2] = {{std::chrono::system_clock::to_time_t(when), 0}, {std::chrono::system_clock::to_time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

TEST(ResumeCommand, IsTheAgentsOwnCommandInTheRecordedFolder)
{
    // Two fields here are unusable on purpose: cli_id is no UUID and cwd is relative. The expected
    // answer shows the fallbacks, id in place of cli_id and root in place of cwd.
    auto claude = open::Route {.tool = "claude", .surface = "cli", .id = kId, .cli_id = "not-a-uuid", .root = "/p"};
    claude.cwd = "relative/folder";
    // The answer is either "folder | command" or the refusal's sentence, so both outcomes fit one
    // table.
    struct Case {
        open::Route route;
        std::string answer;
    };
    auto archived = codex_route();
    archived.archived = true;
    auto live = codex_route();
    live.live = "busy";
    auto bad_id = codex_route();
    bad_id.id = "thread-1";
    auto no_folder = codex_route();
    no_folder.cwd = "/work/../etc";
    auto opencode = codex_route();
    opencode.tool = "opencode";
    std::vector<Case> const cases = {
        {codex_route(), "/work/it's here | codex resume " + std::string(kId)},
        {claude, "/p | claude --resume " + std::string(kId)},
        {archived, "This session is archived."},
        {live, "Running in a terminal: switch to it there."},
        {bad_id, "No resumable session id."},
        {no_folder, "This session didn't record its folder."},
        {opencode, "Only Claude Code and Codex sessions resume in a terminal."},
    };
    for (auto const& [route, answer] : cases) {
        auto resume = open::terminal_resume_command(route);
        EXPECT_EQ(resume ? resume->folder + " | " + resume->command : resume.error(), answer) << route.tool;
    }
    // An apostrophe can't stand inside single quotes, so the quoting closes them, adds an escaped
    // one and opens them again: it's becomes 'it'\''s'. The command itself is appended unchanged.
    EXPECT_EQ(open::cd_and_run("/tmp/it's", "codex resume x"), "cd '/tmp/it'\\''s' && codex resume x");
    // The script's form differs from the copied one: exec lets the agent take the shell's place,
    // and the id is quoted too.
    EXPECT_EQ(open::script_line(*open::terminal_resume_command(codex_route())),
        "cd '/work/it'\\''s here' && exec codex resume '" + std::string(kId) + "'");
}

TEST(ResumeCommand, PlainAbsolutePaths)
{
    // Only a whole component of two dots counts as a step upwards, so the name ..x passes, as does
    // a hidden folder.
    for (auto const* path : {"/a", "/home/me/proj", "/x/.hidden/..x"})
        EXPECT_TRUE(open::is_plain_absolute_path(path)) << path;
    // Refused are the root alone, a double slash at the start, relative paths, parent steps in the
    // middle or at the end, and control characters. The last one is U+0085, which takes two bytes
    // in UTF-8, so a check of single ASCII bytes would not find it.
    for (auto const* path : {"/", "//server/share", "relative", "/a/../b", "/a/..", "/a\nb", "/a\x7f", "/a\xc2\x85"})
        EXPECT_FALSE(open::is_plain_absolute_path(path)) << path;
}

TEST(TerminalScripts, AreWrittenPrivateAndSweptWhenOld)
{
    TempTree tree;
    auto const folder = tree.path("cache");
    std::filesystem::create_directories(folder);
    auto const script = folder + "/resume-0b4f3c1e.command";
    ASSERT_TRUE(open::write_script(script, "cd '/p' && exec codex resume x"));
    // The script deletes itself before the command line, because nothing after a successful exec
    // would run. A shell may remove the file it is reading, since the open file stays readable.
    EXPECT_EQ(read_file(script), open::script_shebang() + "\nrm -f -- \"$0\"\ncd '/p' && exec codex resume x\n");
    struct stat info {};
    ASSERT_EQ(::stat(script.c_str(), &info), 0);
    // The owner needs the execute bit to run it, and nobody else may read the folder and session
    // id inside.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Only the first name has a shape the sweep takes: a known prefix and eight hex digits. The
    // others have seven digits, a g among the digits, or no known prefix.
    for (auto const* name : {"handoff-ABCDEF12.command", "resume-0b4f3c1.command", "resume-0b4f3c1g.command",
             "notes.command"})
        tree.write(std::string("cache/") + name, "x");
    // The link's name has the right shape, so only its being a link can save it from the sweep.
    std::filesystem::create_symlink(script, folder + "/resume-11111111.command");
    // 120 seconds is past the limit of 60 in the first sweep, while the script written a moment
    // ago is not.
    age_file(folder + "/handoff-ABCDEF12.command", std::chrono::seconds(120));
    EXPECT_EQ(open::sweep_old_scripts(folder, std::chrono::seconds(60)), 1u) << "only the old one";
    // With a limit of zero, age no longer protects anything, so what remains is kept for its name
    // or its type alone.
    EXPECT_EQ(open::sweep_old_scripts(folder, std::chrono::seconds(0)), 1u) << "the new script, never the link";
    // The link now dangles, as its script was swept. is_symlink looks at the link itself, whereas
    // exists would follow it and answer false.
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/resume-11111111.command"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/resume-0b4f3c1.command"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/resume-0b4f3c1g.command"));
    // A folder that isn't there counts as nothing to sweep, not as an error.
    EXPECT_EQ(open::sweep_old_scripts(tree.path("missing"), std::chrono::seconds(0)), 0u);
}

TEST(TerminalScripts, TheDefaultTerminalComesFirstThenTheKnownOnes)
{
    TempTree tree;
    // Writes the file and then sets the execute bits, without which the search passes a program
    // over.
    auto make_program = [&](std::string const& relative) {
        tree.write(relative, "#!/bin/sh\n");
        ::chmod(tree.path(relative).c_str(), 0755);
    };
    make_program("a/xterm");
    // This one has a terminal's name but no execute bit, so xterm is the only candidate at first.
    tree.write("b/gnome-terminal", "not executable");
    auto const path = tree.path("a") + ":" + tree.path("b");
    EXPECT_EQ(open::find_terminal(path), (open::Terminal {tree.path("a/xterm"), {"-e"}}));
    // The name's rank beats the order of folders on PATH: x-terminal-emulator in the second folder
    // wins over xterm in the first.
    make_program("b/x-terminal-emulator");
    EXPECT_EQ(open::find_terminal(path), (open::Terminal {tree.path("b/x-terminal-emulator"), {"-e"}}));
    EXPECT_EQ(open::find_terminal(tree.path("nothing")), std::nullopt);
    EXPECT_EQ(open::find_terminal(std::nullopt), std::nullopt);
}

TEST(ResumeCommands, OnStandInDataUseThePagesRouteAndTheFakeLog)
{
    TempTree tree;
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")},
                     {"AGENT_VORNA_STANDIN", "1"}}});
    ASSERT_TRUE(app.start());
    // The route comes from this argument and not from the key, which is just "codex:x" below. The
    // unknown member "extra" has to be tolerated.
    nlohmann::json const standin = {{"route", {{"tool", "codex"}, {"surface", "cli"}, {"archived", false},
                                                  {"id", kId}, {"cwd", "/work/it's here"}, {"extra", 1}}},
        {"accounts", nlohmann::json::array()}};
    // The form meant for pasting: no exec, and the id is left unquoted.
    auto const line = "cd '/work/it'\\''s here' && codex resume " + std::string(kId);

    EXPECT_EQ(TestApp::answer_text(app.invoke("copy_resume_command", {{"key", "codex:x"}, {"standin", standin}})),
        nlohmann::json(line).dump());
    EXPECT_EQ(TestApp::answer_text(app.invoke("resume_in_terminal", {{"key", "codex:x"}, {"standin", standin}})),
        "\"Terminal\"");
    EXPECT_EQ(TestApp::answer_text(
                  app.invoke("resume_in_terminal", {{"key", "codex:x"}, {"terminal", "iterm"}, {"standin", standin}})),
        "\"iTerm\"");
    // The log notes opened commands by hash. It is taken over the pasteable line, not over the
    // script's exec form.
    auto const hash = scanner::text::fnv1a64_hex(line);
    // One line for each of the three requests above, in their order. Members come out sorted by
    // name, because nlohmann::json keeps object keys sorted.
    EXPECT_EQ(read_file(tree.path("root/cache/fake-sender.log")),
        nlohmann::json({{"clipboard", line}}).dump() + "\n"
            + R"({"cmd_fnv64":")" + hash + R"(","open":"resume_in_terminal","terminal":"Terminal","tool":"codex"})" + "\n"
            + R"({"cmd_fnv64":")" + hash + R"(","open":"resume_in_terminal","terminal":"iTerm","tool":"codex"})" + "\n");
    EXPECT_NE(std::ranges::find(app.lines(),
                  "resume codex session in a terminal, fake opener: nothing was really opened"),
        app.lines().end());

    EXPECT_EQ(TestApp::answer_text(app.invoke("resume_in_terminal", {{"key", "codex:x"}})),
        "refused: stand-in session missing");
    EXPECT_EQ(TestApp::answer_text(app.invoke("copy_resume_command", {{"key", "k"}, {"standin", {{"accounts", {}}}}})),
        "refused: invalid args `standin` for command `copy_resume_command`: missing field `route`");
    EXPECT_EQ(TestApp::answer_text(app.invoke("copy_resume_command",
                  {{"key", "k"}, {"standin", {{"route", {{"tool", "codex"}, {"surface", 1}}}, {"accounts", {}}}}})),
        "refused: invalid args `standin` for command `copy_resume_command`: invalid type: integer `1`, expected a "
        "string");
}

TEST(ResumeCommands, OnRealDataAskTheEngineForTheSession)
{
    TempTree tree;
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    ASSERT_TRUE(app.start());
    // The key is well formed, but the empty home holds no such session. The 600-character key
    // below gets a different refusal, about the identity itself.
    EXPECT_EQ(TestApp::answer_text(app.invoke("resume_in_terminal", {{"key", "codex:" + std::string(kId)}})),
        "refused: That session is not in the available metadata.");
    EXPECT_EQ(TestApp::answer_text(app.invoke("copy_resume_command", {{"key", std::string(600, 'k')}})),
        "refused: Invalid session identity.");
}

namespace {

// Its first eight characters, 6ff29ce2, return in the name of the script that the real run writes.
constexpr char kClaudeId[] = "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5";

// A real run over a home with one finished Claude Code session, whose
// terminal is a stand-in that notes what it was handed.
struct RealResumeRun {
    RealResumeRun()
        : project(tree.path("home"), kClaudeId, now_seconds() - 120, "Tidy the parser")
        , terminal_folder(tree.mkdir("bin"))
        , path("PATH", (terminal_folder + ":" + original_path()).c_str())
        , app({.mode = config::RunMode::Real,
              .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
                  {"XDG_CACHE_HOME", tree.path("cache")}}})
    {
        // Writes one argument per line to a .part file and renames it when complete. A waiting
        // test that sees the final name therefore never reads half a list.
        tree.write("bin/x-terminal-emulator", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\" && mv \"$0.args.part\" \"$0.args\"\n");
        ::chmod((terminal_folder + "/x-terminal-emulator").c_str(), 0755);
        auto started = app.start();
        // A constructor can't use ASSERT, which returns from the function, so a failed start is
        // only recorded here.
        EXPECT_TRUE(started) << started.error();
    }

    static double now_seconds()
    {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    static std::string original_path()
    {
        char const* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }

    // Runs posted work until done says so; a minute at most.
    bool run_until(std::function<bool()> const& done)
    {
        // The steady clock keeps the limit right even if the system time is changed during the
        // wait.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            // Sleeps only when no work was waiting, so a backlog is worked off without pauses.
            if (app.platform().headless_app().run_posted() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    // The first scan has ended and holds the session. Before it ends the
    // session is read from the catalog, which the scan's own commit can
    // hold locked for a moment.
    bool session_scanned()
    {
        return run_until([&] {
            auto const lines = app.lines();
            bool const ended = std::ranges::any_of(lines, [](std::string const& line) {
                return line.find("scan (launch) #1") != std::string::npos;
            });
            // The order matters: the catalog isn't asked until the scan's line is in the log. An
            // answer that fails is simply tried again on the next round.
            return ended && api::resume_command_for(*app.state().engine, key).has_value();
        });
    }

    std::string terminal_arguments()
    {
        auto const noted = terminal_folder + "/x-terminal-emulator.args";
        // The result isn't checked here: after a timeout the file is missing, read_file gives an
        // empty string and the caller's comparison fails.
        run_until([&] { return std::filesystem::exists(noted); });
        return read_file(noted);
    }

    platform::headless::HeadlessWindow& main() { return *app.platform().headless_window("main"); }

    void show(bool attached)
    {
        auto shown = app.invoke("win_show", {{"x", 900}, {"y", 30}, {"w", 537}, {"h", 588}, {"attached", attached}});
        EXPECT_TRUE(shown) << shown.error();
        app.platform().headless_app().run_posted();
    }

    // Members are constructed from top to bottom, so tree must stay above those that use its
    // paths, and path above app. Destruction runs the other way, ending app before PATH and the
    // folders it works with.
    std::string const key = "claude:" + std::string(kClaudeId);
    TempTree tree;
    vorna::testing::FinishedClaudeProject project;
    std::string terminal_folder;
    vorna::testing::ScopedEnv path;
    TestApp app;
};

} // namespace

// The terminal takes the person's attention: a docked pop-down goes once it
// has opened, a torn-off one stays where the person put it.
TEST(ResumeCommands, InARealRunTheTerminalOpensAndTheDockedPopdownHides)
{
    // Each round gets a fresh run, so neither the window's state nor the log lines carry over from
    // docked to torn off.
    for (bool docked : {true, false}) {
        SCOPED_TRACE(docked ? "docked" : "torn off");
        RealResumeRun run;
        ASSERT_TRUE(run.project.made());
        ASSERT_TRUE(run.session_scanned());
        run.show(docked);
        ASSERT_TRUE(run.main().facts().visible);

        EXPECT_EQ(TestApp::answer_text(run.app.invoke("resume_in_terminal", {{"key", run.key}})), "\"Terminal\"");
        auto const script = run.app.state().cache_dir + "/resume-6ff29ce2.command";
        EXPECT_EQ(run.terminal_arguments(), "-e\n" + script + "\n");
        EXPECT_EQ(std::ranges::count(run.app.lines(), "pop-down hidden (open)"), docked ? 1 : 0);
        EXPECT_EQ(run.main().facts().visible, !docked);
    }
}
