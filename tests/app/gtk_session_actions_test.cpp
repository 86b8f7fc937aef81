// The session actions from the real page in the real web view: a session's
// Open, its Resume in a terminal and its project folder handed to an
// Open-in app all reach the fake opener of a test run, as the page sends
// them through the bridge. (The desktop's side of the same, entries
// launched on a folder, is the session desktop's own suite.)

#include "engine/foundations/text.h"
#include "src/open/plans.h"
#include "tests/support/claude_records.h"
#include "tests/support/gtk_app_run.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

using namespace vorna;
using vorna::testing::TempTree;

namespace {

constexpr char kId[] = "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5";

std::string read_file(std::string const& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(GtkSessionActions, OpenResumeAndOpenInReachTheFakeOpener)
{
    TempTree tree;
    vorna::testing::FinishedClaudeProject const project(tree.path("home"), kId,
        static_cast<double>(std::time(nullptr)) - 300, "Add a health check");
    ASSERT_TRUE(project.made());
    vorna::testing::GtkAppRun run;
    auto started = run.start({{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}});
    ASSERT_TRUE(started) << started.error();
    auto& platform = run.platform();
    auto has = [&](std::string const& text) { return run.line_after(text).has_value(); };
    ASSERT_TRUE(vorna::testing::run_until(platform.app(), [&] { return has("page: page ready"); }, std::chrono::seconds(20)))
        << run.every_line();

    // Each call says what it got through the bridge's own timing line.
    auto const ask = [&](std::string const& name, std::string const& args) {
        return "invoke('" + name + "', " + args + ").then((a) => invoke('timing', {label: '" + name
            + " ' + a}), (e) => invoke('timing', {label: '" + name + " failed ' + e}))";
    };
    std::string const key = "{key: 'claude:" + std::string(kId) + "'}";
    auto* main = run.main_window();
    ASSERT_NE(main, nullptr);
    // The session is known once the first scan has read it.
    bool opened = false;
    for (int attempt = 0; attempt < 50 && !opened; ++attempt) {
        main->evaluate_script(ask("open_session", key));
        opened = vorna::testing::run_until(platform.app(), [&] { return has("page: open_session Terminal"); },
            std::chrono::milliseconds(400));
    }
    ASSERT_TRUE(opened) << run.every_line();
    main->evaluate_script(ask("resume_in_terminal", key));
    ASSERT_TRUE(vorna::testing::run_until(platform.app(), [&] { return has("page: resume_in_terminal Terminal"); },
        std::chrono::seconds(20)))
        << run.every_line();
    main->evaluate_script(ask("open_project_in", "{root: '" + project.project() + "', id: 'vscode'}"));
    ASSERT_TRUE(vorna::testing::run_until(platform.app(),
        [&] { return has("page: open_project_in Visual Studio Code"); }, std::chrono::seconds(20)))
        << run.every_line();

    auto const log = read_file(tree.path("root/cache/fake-sender.log"));
    auto const line = open::cd_and_run(project.project(), "claude --resume " + std::string(kId));
    EXPECT_NE(log.find(R"({"opener":"terminal","cwd":")" + project.project() + R"(","id":")" + kId + "\"}"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(R"({"opener":"front","app":"terminal"})"), std::string::npos) << log;
    EXPECT_NE(log.find(R"({"cmd_fnv64":")" + scanner::text::fnv1a64_hex(line)
                  + R"(","open":"resume_in_terminal","terminal":"Terminal","tool":"claude"})"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(R"({"app":"vscode","folder_fnv64":")" + scanner::text::fnv1a64_hex(project.project())
                  + R"(","how":"folder","opener":"open_in"})"),
        std::string::npos)
        << log;
    EXPECT_TRUE(has("open claude session (cli): opened (terminal+front), fake opener: nothing was really opened"));
}
