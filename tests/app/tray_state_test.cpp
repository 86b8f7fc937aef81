/*
 * Drives the tray through the app's commands and reads back what the headless tray was given. The
 * page sends asking, title and tooltip with set_tray_state; the app keeps the last state and draws
 * the icon from it, from the menubar_icon setting and from the panel's darkness, and draws again
 * when the style or the panel changes. Expected icons come from lib::tray_icon, so these tests
 * check which look is chosen, not its pixels. Only a real run has a tray item; the last tests
 * cover runs that refuse for want of one.
 */
#include "src/tray/tray_state.h"

#include "src/tray/tray_icons.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

using namespace vorna;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// A started app in real mode whose home, config and cache folders lie in a temporary tree, so it
// does not use the folders of the person running the tests.
struct RealRun {
    RealRun()
        : app({.mode = config::RunMode::Real,
              .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
                  {"XDG_CACHE_HOME", tree.path("cache")}}})
    {
        // An expectation, because gtest's ASSERT macros return from the function and cannot be
        // used in a constructor.
        auto started = app.start();
        EXPECT_TRUE(started) << started.error();
    }

    // Gives the answer as text: JSON on success, or a line that begins with "refused: ".
    std::string invoke(std::string const& name, nlohmann::json args)
    {
        return TestApp::answer_text(app.invoke(name, std::move(args)));
    }

    // Must stay above app: members are built in this order and app's paths come from the tree. It
    // also outlives the app when both are destroyed.
    TempTree tree;
    TestApp app;
};

std::vector<platform::IconImage> expected_icon(lib::TrayIconLook const& look)
{
    auto sizes = lib::tray_icon(look);
    EXPECT_TRUE(sizes) << sizes.error();
    return sizes ? *sizes : std::vector<platform::IconImage> {};
}

void set_icon_style(RealRun& run, std::string const& style)
{
    auto const answer = run.invoke("set_setting", {{"key", "menubar_icon"}, {"value", style}});
    // A refusal is not JSON, so parse throws and the test fails there. The ASSERT itself would
    // leave only this helper, not the test that called it.
    ASSERT_TRUE(nlohmann::json::parse(answer).is_object()) << answer;
}

} // namespace

TEST(TrayState, ThePagesStateReachesTheItem)
{
    RealRun run;
    auto& tray = run.app.platform().headless_tray();
    ASSERT_TRUE(tray.exists());
    // A copy, so it keeps the starting icon to compare with after the tray changes.
    auto const rest_icon = tray.icon();

    EXPECT_EQ(run.invoke("set_tray_state", {{"asking", true}, {"title", "3"}, {"tooltip", "Dador Vorna · 3 asking"}}), "null");
    EXPECT_EQ(tray.title(), "3");
    EXPECT_EQ(tray.tooltip(), "Dador Vorna · 3 asking");
    EXPECT_NE(tray.icon(), rest_icon) << "the asking picture";
    EXPECT_EQ(run.app.state().tray_state.copy(), (lib::TrayState {true, "3", "Dador Vorna · 3 asking"}));

    // Eight characters of several bytes each pass; a ninth does not, and
    // nothing changes.
    EXPECT_EQ(run.invoke("set_tray_state", {{"asking", false}, {"title", "↑↑↑↑↑↑↑↑"}, {"tooltip", ""}}), "null");
    // The limit counts characters, not bytes: these eight arrows take 24 bytes in UTF-8, while the
    // nine digits refused below take only 9.
    EXPECT_EQ(tray.title(), "↑↑↑↑↑↑↑↑");
    EXPECT_EQ(tray.tooltip(), "");
    EXPECT_NE(tray.icon(), rest_icon) << "the title's badge";
    auto const badged = tray.icon();
    EXPECT_EQ(run.invoke("set_tray_state", {{"asking", true}, {"title", "123456789"}, {"tooltip", "x"}}),
        "refused: title too long");
    // The refused call also carried a new asking and tooltip; the title is checked before any of
    // it is applied or kept.
    EXPECT_EQ(tray.title(), "↑↑↑↑↑↑↑↑");
    EXPECT_EQ(tray.icon(), badged);
    EXPECT_EQ(run.app.state().tray_state.copy()->title, "↑↑↑↑↑↑↑↑");

    // An empty title takes the badge away; the tooltip is still set.
    EXPECT_EQ(run.invoke("set_tray_state", {{"asking", false}, {"title", ""}, {"tooltip", "quiet"}}), "null");
    // Equal to the very first icon, so neither the asking picture nor the badge leaves a trace.
    EXPECT_EQ(tray.icon(), rest_icon);
    EXPECT_EQ(tray.tooltip(), "quiet");

    // Text is not converted to a boolean, even when it reads "true".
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
    // No new state is sent after this: the app has to draw from the one it kept.
    ASSERT_TRUE(nlohmann::json::parse(run.invoke("set_setting", {{"key", "menubar_icon"}, {"value", "mono"}})).is_object());
    EXPECT_NE(tray.icon(), colour_asking);
    ASSERT_TRUE(nlohmann::json::parse(run.invoke("set_setting", {{"key", "menubar_icon"}, {"value", "colour"}})).is_object());
    // The whole icon is compared, so this covers the badge with the 1 as well.
    EXPECT_EQ(tray.icon(), colour_asking) << "still the asking picture";
}

TEST(TrayState, TheIconFollowsAskingTheStyleTheDesktopsDarknessAndTheTitle)
{
    using lib::TrayPicture;
    struct Case {
        std::string style;
        // The panel's darkness, which is set apart from the system's preference for dark windows.
        bool dark;
        bool asking;
        std::string title;
        lib::TrayIconLook look;
    };
    Case const cases[] = {
        {"colour", false, false, "", {TrayPicture::Rest, true, lib::kTrayInkOnLight, ""}},
        {"colour", false, true, "3", {TrayPicture::Asking, true, lib::kTrayInkOnLight, "3"}},
        {"mono", false, false, "?", {TrayPicture::Rest, false, lib::kTrayInkOnLight, "?"}},
        {"mono", false, true, "", {TrayPicture::Asking, false, lib::kTrayInkOnLight, ""}},
        {"mono", true, true, "2?", {TrayPicture::Asking, false, lib::kTrayInkOnDark, "2?"}},
        // Colour takes no ink.
        {"colour", true, false, "↑", {TrayPicture::Rest, true, lib::kTrayInkOnLight, "↑"}},
    };
    for (auto const& [style, dark, asking, title, look] : cases) {
        // A new app and tree for each case, so no style or state carries over from the one before.
        RealRun run;
        auto& tray = run.app.platform().headless_tray();
        // Set before the style and the state, so the first drawing for this case already has to
        // take it into account.
        tray.set_panel_dark(dark);
        set_icon_style(run, style);
        ASSERT_EQ(run.invoke("set_tray_state", {{"asking", asking}, {"title", title}, {"tooltip", "t"}}), "null");
        EXPECT_EQ(tray.icon(), expected_icon(look)) << style << " dark " << dark << " asking " << asking << " " << title;
    }
}

TEST(TrayState, TheMonoPictureFollowsThePanelTurningDarkOrLight)
{
    using lib::TrayPicture;
    RealRun run;
    auto& tray = run.app.platform().headless_tray();
    set_icon_style(run, "mono");
    ASSERT_EQ(run.invoke("set_tray_state", {{"asking", true}, {"title", "2"}, {"tooltip", "t"}}), "null");
    EXPECT_EQ(tray.icon(), expected_icon({TrayPicture::Asking, false, lib::kTrayInkOnLight, "2"}));
    // The panel change alone must redraw the icon; no command runs between this and the check.
    tray.set_panel_dark(true);
    EXPECT_EQ(tray.icon(), expected_icon({TrayPicture::Asking, false, lib::kTrayInkOnDark, "2"})) << "light on dark";
    tray.set_panel_dark(false);
    EXPECT_EQ(tray.icon(), expected_icon({TrayPicture::Asking, false, lib::kTrayInkOnLight, "2"})) << "dark on light";
    // The app's own appearance is for its windows, not the panel.
    run.app.platform().headless_look().set_system_prefers_dark(true);
    // Sends a state so that the icon is drawn afresh after the preference changed; the ink must
    // still be the one for a light panel.
    ASSERT_EQ(run.invoke("set_tray_state", {{"asking", false}, {"title", ""}, {"tooltip", "t"}}), "null");
    EXPECT_EQ(tray.icon(), expected_icon({TrayPicture::Rest, false, lib::kTrayInkOnLight, ""}));
}

TEST(TrayState, AStyleChangeBeforeAnyStateShowsTheRestPictureWithoutABadge)
{
    RealRun run;
    auto& tray = run.app.platform().headless_tray();
    EXPECT_EQ(tray.icon(), expected_icon({lib::TrayPicture::Rest, true, lib::kTrayInkOnLight, ""})) << "at start";
    // With no state kept yet, the style change falls back to not asking and an empty title.
    set_icon_style(run, "mono");
    EXPECT_EQ(tray.icon(), expected_icon({lib::TrayPicture::Rest, false, lib::kTrayInkOnLight, ""}));
    // A later change keeps the last state's title on the badge.
    ASSERT_EQ(run.invoke("set_tray_state", {{"asking", true}, {"title", "4"}, {"tooltip", ""}}), "null");
    set_icon_style(run, "colour");
    EXPECT_EQ(tray.icon(), expected_icon({lib::TrayPicture::Asking, true, lib::kTrayInkOnLight, "4"}));
}

TEST(TrayState, DebugTrayReportsTheLastStateAndTheFourPictures)
{
    TempTree tree;
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
        .arguments = {"agent-vorna", "--selftest=release"}});
    ASSERT_TRUE(app.start());
    // Asks the app anew at each call, so before and after are separate snapshots.
    auto const report = [&] { return nlohmann::json::parse(TestApp::answer_text(app.invoke("debug_tray"))); };

    auto const before = report();
    std::vector<std::string> keys;
    for (auto const& [key, value] : before.items())
        keys.push_back(key);
    // nlohmann::json keeps an object's keys sorted, so the list is in alphabetical order and a new
    // member belongs at its sorted place.
    EXPECT_EQ(keys, (std::vector<std::string> {"asking", "asking_vived", "colour", "icon", "mono", "rest",
                        "same_image", "template", "title", "tooltip", "vived"}));
    // Null means that no state has come yet, as opposed to false or an empty text that the page
    // sent.
    for (auto const* key : {"asking", "title", "tooltip", "vived"})
        EXPECT_TRUE(before[key].is_null()) << key;
    EXPECT_EQ(before["icon"], "colour");
    EXPECT_EQ(before["template"], false);
    EXPECT_EQ(before["same_image"], false);
    for (auto const* style : {"colour", "mono"}) {
        for (auto const* name : {"asking", "rest"}) {
            auto const& icon = before[style][name];
            auto const expected = lib::tray_icon_report(
                std::string_view(name) == "asking" ? lib::TrayPicture::Asking : lib::TrayPicture::Rest,
                std::string_view(style) == "colour");
            ASSERT_TRUE(expected);
            // Compares the whole object, so an added or missing member fails too. The numbers come
            // from tray_icon_report and need no change when a picture is redrawn, but the size is
            // fixed here.
            EXPECT_EQ(icon, (nlohmann::json {{"bytes", expected->bytes}, {"coloured", expected->coloured},
                                {"drawn", expected->drawn}, {"name", name}, {"px", {44, 36}}}))
                << style << " " << name;
        }
        EXPECT_EQ(before[style]["asking"]["coloured"] == 0, std::string_view(style) == "mono");
    }
    // The top-level pictures are those of the style in use, colour at this point; after the change
    // to mono below they equal the mono ones.
    EXPECT_EQ(before["rest"], before["colour"]["rest"]);
    EXPECT_EQ(before["asking_vived"], before["colour"]["asking"]);

    // A test run has no item, yet the state the page sent is kept.
    ASSERT_EQ(TestApp::answer_text(app.invoke("set_tray_state", {{"asking", true}, {"title", "2?"}, {"tooltip", "tip"}})),
        "refused: no tray");
    ASSERT_TRUE(nlohmann::json::parse(TestApp::answer_text(
        app.invoke("set_setting", {{"key", "menubar_icon"}, {"value", "mono"}}))).is_object());
    // The state was kept although the command answered with a refusal, so a refusal here does not
    // mean that nothing changed.
    auto const after = report();
    EXPECT_EQ(after["asking"], true);
    EXPECT_EQ(after["title"], "2?");
    EXPECT_EQ(after["tooltip"], "tip");
    EXPECT_EQ(after["icon"], "mono");
    EXPECT_EQ(after["template"], true);
    // Null in the first report; now it is the picture for the kept asking state in the new style.
    // The first report can serve as the expected value because it lists both styles whichever is
    // in use.
    EXPECT_EQ(after["vived"], before["mono"]["asking"]);
    EXPECT_EQ(after["rest"], before["mono"]["rest"]);
}

TEST(TrayState, ATestRunHasNoTray)
{
    TempTree tree;
    // No --selftest argument this time: the test folder without it gives the same refusal.
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    ASSERT_TRUE(app.start());
    EXPECT_EQ(TestApp::answer_text(app.invoke("set_tray_state", {{"asking", false}, {"title", ""}, {"tooltip", "t"}})),
        "refused: no tray");
}
