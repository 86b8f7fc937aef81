// The web views of the program itself, on the suites' desktop: where they
// keep their caches and data, and a memory soak whose collections the page
// extension runs in the page's own process.

#include "tests/support/child_process.h"
#include "tests/support/gtk_app_run.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vorna::testing::ChildProcess;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
namespace fs = std::filesystem;

namespace {

// The program with its output and errors on one pipe, its pid first.
struct Started {
    ChildProcess child;
    int pid;
};

Started start_program(std::vector<std::string> arguments, std::vector<std::string> environment)
{
    std::vector<std::string> command = {"/bin/sh", "-c", "echo $$; exec \"$@\" 2>&1", "sh", VORNA_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto child = ChildProcess::start(command, environment);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    auto const pid = std::stoi(child->read_line(5s).value_or("0"));
    return {std::move(*child), pid};
}

void end_program(Started& program)
{
    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.child.wait(10s), 0);
}

} // namespace

TEST(WebViews, ARealRunKeepsTheirStorageInTheApplicationsOwnFolders)
{
    ScopedEnv const tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    TempTree tree;
    // What an earlier run left where the toolkit kept the page's local
    // storage, in a folder named after the program.
    tree.write("home/.local/share/agent-vorna/storage/kept", "the page's choices");
    auto program = start_program({}, {"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + tree.path("home/.config"),
        "XDG_CACHE_HOME=" + tree.path("home/.cache"), "XDG_DATA_HOME=" + tree.path("home/.local/share"),
        "AGENT_VORNA_AUTO_UPDATE=0"});
    ASSERT_TRUE(program.child.wait_for_line("page: page ready", 30s)) << "the page never booted";
    end_program(program);

    for (auto const* home : {"home/.cache", "home/.local/share"})
        EXPECT_FALSE(fs::exists(tree.path(home) + "/agent-vorna")) << "a second folder in " << home;
    EXPECT_TRUE(fs::is_directory(tree.path("home/.cache/dev.dadorvorna.vorna/webkit")));
    EXPECT_EQ(vorna::testing::read_all(tree.path("home/.config/dev.dadorvorna.vorna/webkit/storage/kept")),
        "the page's choices");
}

TEST(WebViews, ASoakThatAsksForCollectionsHasThePageCollect)
{
    ScopedEnv const tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    TempTree tree;
    auto program = start_program({}, {"AGENT_VORNA_TEST_DIR=" + tree.path("root"),
        "HOME=" + tree.path("home"), "AGENT_VORNA_SOAK=mode=none,toggle=1,n=2,every=1,gc=1"});
    auto lines = program.child.lines_until("page: soak done", 90s);
    end_program(program);
    ASSERT_TRUE(lines) << "the soak never ended";

    std::regex const report(R"(page: soak c=(\d) win=.* gc=(\w+)$)");
    std::vector<std::string> answers;
    for (auto const& line : *lines) {
        if (std::smatch found; std::regex_search(line, found, report))
            answers.push_back(found[1].str() + " " + found[2].str());
    }
    EXPECT_EQ(answers, (std::vector<std::string> {"1 true", "2 true"})) << ::testing::PrintToString(*lines);
}

// What the soak's collection does in the page: objects the page no longer
// reaches are gone once soak_gc has answered.
TEST(WebViews, TheSoaksCollectionFreesWhatThePageNoLongerReaches)
{
    ScopedEnv const tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    TempTree tree;
    vorna::testing::GtkAppRun run;
    auto started = run.start({{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")},
                                 {"AGENT_VORNA_SOAK", "mode=none,n=1,gc=1"}},
        {"agent-vorna"}, VORNA_PROGRAM);
    ASSERT_TRUE(started) << started.error();
    auto& app = run.platform().app();
    auto has = [&](std::string const& text) { return run.line_after(text).has_value(); };
    ASSERT_TRUE(vorna::testing::run_until(app, [&] { return has("page: page ready"); }, 20s)) << run.every_line();

    // Only weak references reach the objects once the function that made
    // them returns; they may go at the first collection after this task.
    run.main_window()->evaluate_script(R"js((async () => {
        const refs = [];
        (() => { for (let i = 0; i < 2000; i++) refs.push(new WeakRef({ i, pad: new Array(16).fill(i) })); })();
        await new Promise((done) => setTimeout(done, 0));
        const before = refs.filter((ref) => ref.deref() === undefined).length;
        const answer = await invoke('soak_gc');
        const after = refs.filter((ref) => ref.deref() === undefined).length;
        await invoke('timing', { label: `probe ${answer} ${before} ${after}` });
    })())js");
    ASSERT_TRUE(vorna::testing::run_until(app, [&] { return has("page: probe "); }, 20s)) << run.every_line();

    std::istringstream probe(*run.line_after("page: probe "));
    std::string answer;
    int before = -1;
    int after = -1;
    probe >> answer >> before >> after;
    EXPECT_EQ(answer, "true");
    EXPECT_LT(before, 100) << "collected before it was asked";
    EXPECT_GT(after, 1900) << "of 2000 left to the collection";
}
