// The session actions as the page asks for them: the opener each run uses,
// the commands' answers, refusals, fake log lines and diagnostic lines.

#include "src/bridge/session_openers.h"

#include "engine/foundations/text.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace vorna;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

std::string read_file(std::string const& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool has_line(TestApp const& app, std::string const& line)
{
    return std::ranges::find(app.lines(), line) != app.lines().end();
}

} // namespace

TEST(SessionOpeners, SetUpSweepsEveryLeftOverScriptWhateverItsAge)
{
    TempTree tree;
    for (auto const* name : {"resume-0b4f3c1e.command", "handoff-ABCDEF12.command", "notes.command"})
        tree.write(std::string("root/cache/") + name, "#!/bin/sh\n");
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    ASSERT_TRUE(app.start());
    EXPECT_FALSE(std::filesystem::exists(tree.path("root/cache/resume-0b4f3c1e.command")));
    EXPECT_FALSE(std::filesystem::exists(tree.path("root/cache/handoff-ABCDEF12.command")));
    EXPECT_TRUE(std::filesystem::exists(tree.path("root/cache/notes.command")));
    EXPECT_TRUE(has_line(app, "swept 2 left-over Open script(s) from the app's cache folder"));
}

TEST(SessionOpeners, TestRunsWriteTheFakeLogAndRealRunsReachTheDesktop)
{
    TempTree tree;
    {
        TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
        ASSERT_TRUE(app.start());
        auto opener = bridge::opener_in_use(app.handle());
        ASSERT_TRUE(opener->perform(open::FrontStep {open::FrontApp::Codex}));
        EXPECT_EQ(read_file(tree.path("root/cache/fake-sender.log")), "{\"opener\":\"front\",\"app\":\"codex\"}\n");
        EXPECT_TRUE(app.platform().headless_session_desktop().requests().empty());
    }
    TestApp real({.mode = config::RunMode::Real,
        .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
            {"XDG_CACHE_HOME", tree.path("cache")}}});
    ASSERT_TRUE(real.start());
    auto opener = bridge::opener_in_use(real.handle());
    std::string const link = "codex://threads/0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b";
    ASSERT_TRUE(opener->perform(open::UrlStep {link}));
    EXPECT_EQ(real.platform().headless_session_desktop().requests(), std::vector<std::string> {"link " + link});
}
