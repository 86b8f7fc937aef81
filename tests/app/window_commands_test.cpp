/*
 * Drives the pop-down's window commands by name against a headless app and compares their answer
 * texts with what the window, the state and the show records then hold. Each test builds its own
 * PopdownRun, sends commands through answer(), and reads the effect back from run.main(),
 * run.state(), last_shows() or the pinchdiag counters. Mode changes and activations are looked at
 * after run_posted(), because they take effect in posted work. A refusal is ordinary answer text
 * beginning with "refused: ", and a command with nothing to report answers "null".
 */
#include "src/popdown/window_commands.h"

#include "src/pinchdiag/pinchdiag.h"
#include "src/popdown/popdown.h"
#include "src/platform/guard.h"
#include "tests/support/app/popdown_run.h"

#include <gtest/gtest.h>

using namespace vorna;
using namespace vorna::lib;
using platform::Display;
using vorna::testing::PopdownRun;
using vorna::testing::TestApp;

namespace {

std::string answer(PopdownRun& run, std::string const& name, nlohmann::json args = nlohmann::json::object())
{
    return TestApp::answer_text(run.app().invoke(name, std::move(args)));
}

// Window "main" again, without the page's minimum size.
void replace_main_window(PopdownRun& run)
{
    auto& windows = run.app().platform().windows();
    windows.close("main");
    // ASSERT_TRUE returns from this helper alone: if the creation fails, the calling test still
    // runs on and fails at its own checks.
    ASSERT_TRUE(windows.create({.label = "main"}));
}

} // namespace

TEST(WindowCommands, TheFrameIsSetWithTheTestOffsetAndReadBackWithoutIt)
{
    PopdownRun run;
    // The page's minimum size would hide the lower limit of 1 by 1 that is checked below.
    replace_main_window(run);
    auto const offset = platform::test_window_offset();
    // With an offset of 0 the checks could not tell whether it is added on writing and taken off
    // on reading.
    ASSERT_GT(offset, 0);

    // Width 0 and height -5 are both raised to 1. The offset goes on x alone, y stays 20.
    EXPECT_EQ(answer(run, "win_frame", {{"x", 10}, {"y", 20}, {"w", 0}, {"h", -5}}), "null");
    EXPECT_EQ(run.main().facts().frame, (platform::Rect {10 + offset, 20, 1, 1}));

    EXPECT_EQ(answer(run, "win_frame", {{"x", 100.5}, {"y", 40}, {"w", 537}, {"h", 588}}), "null");
    // The scale changes its own field and nothing else: the frame is still answered in points, 537
    // wide and not 1074.
    run.main().set_scale(2);
    EXPECT_EQ(answer(run, "win_state"),
        R"({"visible":false,"focused":false,"on_top":true,"x":100.5,"y":40.0,"w":537.0,"h":588.0,"scale":2.0})");
    EXPECT_EQ(answer(run, "win_frame", {{"x", "10"}, {"y", 20}, {"w", 1}, {"h", 1}}),
        "refused: invalid args `x` for command `win_frame`: invalid type: string \"10\", expected f64");
}

TEST(WindowCommands, WithoutWindowMainTheFrameCommandsRefuseAndTheShowOnlyClearsItsPendingOpen)
{
    PopdownRun run;
    // Both flags are set first, so the checks at the end can tell a cleared flag from one that was
    // never set.
    run.state().window.change([](WindowBlock& block) { block.open_pending = block.person_asked = true; });
    run.app().platform().windows().close("main");
    // One argument object carries the keys for both commands, so neither can refuse over a missing
    // key before it looks for the window.
    for (auto const* name : {"win_frame", "win_show"}) {
        EXPECT_EQ(answer(run, name, {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"attached", true}}),
            "refused: no window")
            << name;
    }
    EXPECT_EQ(answer(run, "win_mode", {{"attached", false}}), "refused: no window");
    EXPECT_EQ(answer(run, "win_state"), "refused: no window");
    // Hiding a window that is not there counts as done, unlike the refusals above.
    EXPECT_EQ(answer(run, "win_hide"), "null");
    auto const block = run.state().window.copy();
    EXPECT_FALSE(block.open_pending);
    EXPECT_TRUE(block.person_asked);
    EXPECT_EQ(show_count(run.handle()), 0u);
    // A refused win_mode must leave the flag alone; with a window the same call clears it, as the
    // next test shows.
    EXPECT_TRUE(run.state().docked.load());
}

TEST(WindowCommands, TheModeStepSetsTheDockedFlagAndThePanelMode)
{
    PopdownRun run;
    EXPECT_EQ(answer(run, "win_mode", {{"attached", false}}), "null");
    // The panel mode is read after the posted work has run; checking straight after the answer
    // could see the old one.
    run.run_posted();
    EXPECT_FALSE(run.state().docked.load());
    EXPECT_EQ(run.main().panel_modes().back(), platform::PanelMode::TornOff);
    EXPECT_EQ(nlohmann::json::parse(answer(run, "win_state"))["on_top"], false);
}

TEST(WindowCommands, TheLastEightShowsAreKeptWithTheirRecordsAndPublished)
{
    PopdownRun run;
    // Nine shows against eight kept: record 1 drops out and 2 to 9 stay, while the numbering and
    // both counts go on to 9.
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(TestApp::answer_text(run.show()), "null");
    auto const shows = last_shows(run.handle());
    ASSERT_EQ(shows.size(), kShowsKept);
    EXPECT_EQ(shows.front().n, 2u);
    EXPECT_EQ(shows.back().n, 9u);
    EXPECT_EQ(show_count(run.handle()), 9u);
    EXPECT_EQ(pinchdiag::event_count("pop_down_shown"), 9u);

    auto const record = show_record_json(shows.back());
    // nlohmann::json keeps object keys sorted, so the expected list is alphabetical.
    // "while_visible" and "closed" are absent here because they appear once a note is made.
    std::vector<std::string> names;
    for (auto const& [name, value] : record.items())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string> {"activation", "at_ms", "before", "n", "opened_by", "right_after",
                         "the_person_asked"}));
    EXPECT_EQ(record["before"].size(), 4u);
    // The time is in milliseconds since the epoch; a value in seconds would be about a thousand
    // times too small to pass.
    EXPECT_GT(record["at_ms"].get<std::int64_t>(), 1'700'000'000'000);

    auto const facts = pinchdiag::snapshot();
    EXPECT_EQ(facts["shows"].size(), kShowsKept);
    EXPECT_EQ(facts["gate"]["run"], "Test");
    // contains() looks for a key, so "refused" must be an object; on an array it would answer
    // false whatever the array held.
    EXPECT_TRUE(facts["gate"]["refused"].contains("activate"));
}

TEST(WindowCommands, NotesWhileVisibleStopAtFifteenAndNotesOnAForgottenShowAreLost)
{
    PopdownRun run;
    (void)run.show();
    // Notes 0 to 15 are sent and the sixteenth is dropped, so the last one kept is 14. This list
    // keeps its beginning, whereas the list of shows keeps its end.
    for (int i = 0; i < 16; ++i)
        show_gate(run.handle(), 1, "while_visible", i);
    // No show has number 99. The note must not create a record, or back() below would return the
    // wrong one.
    show_gate(run.handle(), 99, "closed", "lost");
    // "closed" holds a single value, and a later note replaces the earlier one.
    show_gate(run.handle(), 1, "closed", "first");
    show_gate(run.handle(), 1, "closed", "second");
    auto const record = show_record_json(last_shows(run.handle()).back());
    EXPECT_EQ(record["while_visible"].size(), 15u);
    EXPECT_EQ(record["while_visible"].back(), 14);
    EXPECT_EQ(record["closed"], "second");
}

TEST(WindowCommands, ScreensListEveryDisplayInPoints)
{
    PopdownRun run;
    auto& displays = run.app().platform().headless_displays();
    displays.change_to({
        {.frame = {0, 0, 1440, 900}, .work_area = {0, 27, 1440, 873}, .scale = 1},
        {.frame = {1440, -200, 1280, 800}, .work_area = {1440, -200, 1280, 770}, .scale = 2},
    });
    EXPECT_EQ(answer(run, "screens"),
        R"([{"x":0.0,"y":0.0,"w":1440.0,"h":900.0,"wx":0.0,"wy":27.0,"ww":1440.0,"wh":873.0,"scale":1.0},)"
        R"({"x":1440.0,"y":-200.0,"w":1280.0,"h":800.0,"wx":1440.0,"wy":-200.0,"ww":1280.0,"wh":770.0,"scale":2.0}])");
    displays.change_to({});
    EXPECT_EQ(answer(run, "screens"), "[]");
}

TEST(WindowCommands, APressAnswersTheActivationStateAndAsksForActivationUnlessTold)
{
    PopdownRun run;
    (void)run.show();
    // The counter is compared with its value here, so the test does not depend on what the show
    // itself counted.
    auto const before = pinchdiag::event_count("activation.on_click");
    EXPECT_EQ(answer(run, "window_pressed", {{"activate", false}}),
        R"({"first":false,"asked":false,"app":{"active":false,"held":false,"simulated":true}})");
    run.run_posted();
    EXPECT_EQ(pinchdiag::event_count("activation.on_click"), before);

    // The answer describes the state before the posted activation runs, so it still says inactive;
    // the press after run_posted() is the first to see "active" true.
    EXPECT_EQ(answer(run, "window_pressed"),
        R"({"first":false,"asked":false,"app":{"active":false,"held":false,"simulated":true}})");
    run.run_posted();
    EXPECT_EQ(pinchdiag::event_count("activation.on_click"), before + 1);
    EXPECT_EQ(nlohmann::json::parse(answer(run, "window_pressed"))["app"]["active"], true);
}

TEST(WindowCommands, TheSelfTestPlaysTheItemsClickAndTheShortcut)
{
    PopdownRun run({"agent-vorna", "--selftest"});
    EXPECT_EQ(answer(run, "debug_item_click"), "null");
    // The click sends the page an open event, and the show that follows takes the click as its
    // cause.
    EXPECT_EQ(run.events("vorna://open").size(), 1u);
    (void)run.show();
    EXPECT_EQ(last_shows(run.handle()).back().opened_by, kCauseItemClick);

    // The window is visible at this point, so the shortcut hides it.
    EXPECT_EQ(answer(run, "debug_shortcut"), "null");
    EXPECT_FALSE(run.main().facts().visible);
    EXPECT_TRUE(run.logged("pop-down hidden (shortcut)"));
}

TEST(WindowCommands, TheItemIsMeasuredWhereTheTrayHostPutsIt)
{
    PopdownRun run({"agent-vorna"}, config::RunMode::Real);
    // Until the tray host has given the item a frame there is nothing to measure, and the answer
    // is null, not a refusal.
    EXPECT_EQ(answer(run, "item_rect"), "null");

    auto& tray = run.app().platform().headless_tray();
    tray.set_host_frame(platform::Rect {1500, 0, 24, 24}); // right of the only display
    // Both calls log the line: the message is not held back after the first time. The answered x
    // is 1440 - 220 = 1220, not the host's 1500.
    for (int call = 0; call < 2; ++call) {
        auto const item = nlohmann::json::parse(answer(run, "item_rect"));
        EXPECT_EQ(item["hidden"], true);
        EXPECT_EQ(item["x"], 1440 - 220);
    }
    EXPECT_EQ(run.times_logged("the tray item is off-screen (the panel is full, or its tray hides the item)"), 2u);
    EXPECT_TRUE(run.state().window.copy().last_item_rect->hidden);

    // The item's own click measures it for the toggle.
    tray.set_host_frame(platform::Rect {1300, 0, 24, 24});
    // The point is the middle of the 24 by 24 item at x 1300. That item lies on the display, so
    // the event carries its real x and not the substitute above.
    ASSERT_TRUE(tray.click({1312, 12}));
    EXPECT_EQ(take_show_cause(run.handle()), kCauseItemClick);
    EXPECT_EQ(nlohmann::json::parse(run.events("vorna://open").back().payload)["x"], 1300);
}
