#include "src/lib/tray_state.h"

#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

using namespace vorna;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

struct RealRun {
    RealRun()
        : app({.mode = config::RunMode::Real,
              .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
                  {"XDG_CACHE_HOME", tree.path("cache")}}})
    {
        auto started = app.start();
        EXPECT_TRUE(started) << started.error();
    }

    std::string invoke(std::string const& name, nlohmann::json args)
    {
        return TestApp::answer_text(app.invoke(name, std::move(args)));
    }

    TempTree tree;
    TestApp app;
};

} // namespace

TEST(TrayState, ThePagesStateReachesTheItem)
{
    RealRun run;
    auto& tray = run.app.platform().headless_tray();
    ASSERT_TRUE(tray.exists());
    auto const rest_icon = tray.icon();

    EXPECT_EQ(run.invoke("set_tray_state", {{"asking", true}, {"title", "3"}, {"tooltip", "Dador Vorna · 3 asking"}}), "null");
    EXPECT_EQ(tray.title(), "3");
    EXPECT_EQ(tray.tooltip(), "Dador Vorna · 3 asking");
    EXPECT_NE(tray.icon(), rest_icon) << "the asking picture";
    EXPECT_EQ(run.app.state().tray_state.copy(), (lib::TrayState {true, "3", "Dador Vorna · 3 asking"}));

    // Eight characters of several bytes each pass; a ninth does not, and
    // nothing changes.
    EXPECT_EQ(run.invoke("set_tray_state", {{"asking", false}, {"title", "↑↑↑↑↑↑↑↑"}, {"tooltip", ""}}), "null");
    EXPECT_EQ(tray.title(), "↑↑↑↑↑↑↑↑");
    EXPECT_EQ(tray.tooltip(), "");
    EXPECT_EQ(tray.icon(), rest_icon);
    EXPECT_EQ(run.invoke("set_tray_state", {{"asking", true}, {"title", "123456789"}, {"tooltip", "x"}}),
        "refused: title too long");
    EXPECT_EQ(tray.title(), "↑↑↑↑↑↑↑↑");
    EXPECT_EQ(run.app.state().tray_state.copy()->title, "↑↑↑↑↑↑↑↑");

    EXPECT_EQ(run.invoke("set_tray_state", {{"asking", "true"}, {"title", ""}, {"tooltip", ""}}),
        "refused: invalid args `asking` for command `set_tray_state`: invalid type: string \"true\", expected a "
        "boolean");
}

TEST(TrayState, AChangedIconStyleKeepsTheLastAsking)
{
    RealRun run;
    auto& tray = run.app.platform().headless_tray();
    ASSERT_EQ(run.invoke("set_tray_state", {{"asking", true}, {"title", "1"}, {"tooltip", ""}}), "null");
    auto const colour_asking = tray.icon();
    ASSERT_TRUE(nlohmann::json::parse(run.invoke("set_setting", {{"key", "menubar_icon"}, {"value", "mono"}})).is_object());
    EXPECT_NE(tray.icon(), colour_asking);
    ASSERT_TRUE(nlohmann::json::parse(run.invoke("set_setting", {{"key", "menubar_icon"}, {"value", "colour"}})).is_object());
    EXPECT_EQ(tray.icon(), colour_asking) << "still the asking picture";
}

TEST(TrayState, ATestRunHasNoTray)
{
    TempTree tree;
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    ASSERT_TRUE(app.start());
    EXPECT_EQ(TestApp::answer_text(app.invoke("set_tray_state", {{"asking", false}, {"title", ""}, {"tooltip", "t"}})),
        "refused: no tray");
}
