// The pop-down's move, resize and pinch on the headless layer: the dock zone,
// the frame computation of a resize, the commands' argument checks and
// their answers when no hand holds the button, and what a pinch tells the
// page.

#include "src/diagnostics/gestures.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/pointer/window_move.h"
#include "src/pointer/window_resize.h"
#include "src/platform/guard.h"
#include "tests/support/app/test_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vorna;

namespace {

// Ordered comparisons with this value are false, so a range check rejects it. The cases below pin
// down what each function does with it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using AppRun = vorna::testing::TestRun;

// The object form of the rules, with the same eight numbers that the tests below also pass as a
// plain list. In the list the order counts: it is the order written here.
nlohmann::json const kRules = {{"bar_x", 0}, {"bar_w", 1280}, {"bar_top", 0}, {"bar_bottom", 24},
    {"dock_x", 1000}, {"dock_dx", 90}, {"dock_y0", -4}, {"dock_y1", 68}};

// The zone reaches dock_dx to either side of dock_x and from dock_y0 to dock_y1: 1000 - 90 = 910
// to 1090 across and -4 to 68 down. The limits themselves are inside, half a point beyond is
// outside, and a pointer that is not a number is never inside.
TEST(WindowMove, TheDockZoneHoldsItsEdges)
{
    lib::MoveRules const rules {0, 1280, 0, 24, 1000, 90, -4, 68};
    struct Case {
        platform::Point pointer;
        bool inside;
    };
    for (auto const& c : std::vector<Case> {
             {{1000, 30}, true},
             {{910, -4}, true},   // left edge, top edge
             {{1090, 68}, true},  // right edge, bottom edge
             {{909.5, 30}, false},
             {{1090.5, 30}, false},
             {{1000, -4.5}, false},
             {{1000, 68.5}, false},
             {{kNaN, 30}, false},
         })
        EXPECT_EQ(lib::in_dock_zone(rules, c.pointer), c.inside) << c.pointer.x << "," << c.pointer.y;
}

// The window's origin is the pointer less the point where it was grabbed: (500, 300) less (40, 12)
// gives (460, 288). Over the bar, y may not be less than bar_bottom: 20 - 12 = 8 becomes 24. The
// bar still counts at -1 but not at -1.5, where y is -13.5 unheld. Its right end, 0 + 1280, no
// longer belongs to it, so there y stays 8.
TEST(WindowMove, AFollowedDragKeepsTheWindowOutOfTheBarWhileThePointerIsOverIt)
{
    lib::MoveRules const rules {0, 1280, 0, 24, 1000, 90, -4, 68};
    struct Case {
        platform::Point pointer;
        platform::Point origin;
    };
    // The press was 40 across and 12 down the window.
    for (auto const& c : std::vector<Case> {
             {{500, 300}, {460, 288}},
             {{500, 20}, {460, 24}},     // over the bar: held below it
             {{500, -1}, {460, 24}},     // the bar's top edge, less one
             {{500, -1.5}, {460, -13.5}}, // above the bar's display
             {{1280, 20}, {1240, 8}},    // past the bar's right end
         }) {
        auto const origin = lib::followed_origin(rules, {40, 12}, c.pointer);
        EXPECT_EQ(origin.x, c.origin.x) << c.pointer.x << "," << c.pointer.y;
        EXPECT_EQ(origin.y, c.origin.y) << c.pointer.x << "," << c.pointer.y;
    }
}

TEST(WindowMove, ArgumentsAreCheckedBeforeAnythingMoves)
{
    AppRun run;
    // Starts from arguments that would pass and replaces the given keys, so that each case has one
    // fault and its refusal can come from nothing else.
    auto with = [](nlohmann::json change) {
        // nlohmann::json turns a brace list into an object only when each element is a pair
        // starting with a string; {10, 5} therefore becomes an array, as the command expects.
        nlohmann::json args = {{"start", {10, 5}}, {"rules", kRules}};
        for (auto const& [key, value] : change.items())
            args[key] = value;
        return args;
    };
    // A copy, because kRules is shared by the tests and has to stay complete.
    auto rules_missing = kRules;
    rules_missing.erase("dock_y1");
    std::string const prefix = "refused: invalid args ";
    struct Case {
        nlohmann::json args;
        std::string answer;
    };
    // The rules may be an object or a list, and each form has its own refusals: a missing field by
    // name, or a wrong length. The frame may be left out, but one of the wrong length is refused,
    // not ignored. Nobody holds the button here either, so getting these texts instead of
    // "refused: released" shows that the arguments are checked first.
    for (auto const& c : std::vector<Case> {
             {with({{"start", {1}}}),
                 prefix + "`start` for command `begin_move`: invalid length 1, expected an array of length 2"},
             {with({{"start", "here"}}),
                 prefix + "`start` for command `begin_move`: invalid type: string \"here\", expected an array of "
                          "length 2"},
             {{{"rules", kRules}},
                 prefix + "`start` for command `begin_move`: command begin_move missing required key start"},
             {with({{"rules", rules_missing}}), prefix + "`rules` for command `begin_move`: missing field `dock_y1`"},
             {with({{"rules", {0, 1280, 0, 24, 1000, 90, -4}}}),
                 prefix + "`rules` for command `begin_move`: invalid length 7, expected struct MoveRules with 8 "
                          "elements"},
             {with({{"rules", "bar"}}),
                 prefix + "`rules` for command `begin_move`: invalid type: string \"bar\", expected struct MoveRules"},
             {with({{"rules", {0, 1280, 0, "24", 1000, 90, -4, 68}}}),
                 prefix + "`rules` for command `begin_move`: invalid type: string \"24\", expected f64"},
             {with({{"frame", {1, 2, 3}}}),
                 prefix + "`frame` for command `begin_move`: invalid length 3, expected an array of length 4"},
         })
        EXPECT_EQ(run.invoke("begin_move", c.args), c.answer) << c.args.dump();
}

// In a test run the guard is installed and nothing holds the button: the
// move cannot begin, but a given frame is taken first. The array form of
// the rules and an absent frame are accepted alike.
TEST(WindowMove, WithoutAHandTheMoveAnswersReleasedAfterTakingTheFrame)
{
    AppRun run;
    auto* main = run.app.platform().windows().find("main");
    // The pointer is used further down, so the test has to stop here if there is no window.
    ASSERT_NE(main, nullptr);

    // A null frame is treated like an absent one and is not an argument error.
    EXPECT_EQ(run.invoke("begin_move", {{"start", {10, 5}}, {"rules", {0, 1280, 0, 24, 1000, 90, -4, 68}},
                                           {"frame", nullptr}}),
        "refused: released");
    EXPECT_EQ(run.invoke("begin_move", {{"start", {10, 5}}, {"rules", kRules}, {"frame", {300, 40, 500, 420}}}),
        "refused: released");
    // The refusal does not undo the frame: the window stays where the page put it, with x moved by
    // the test offset as win_frame does.
    auto const frame = main->facts().frame;
    EXPECT_EQ(frame, (platform::Rect {300 + platform::test_window_offset(), 40, 500, 420}));
}

TEST(WindowMove, TheAnswerWritesNumbersThatAreNotFiniteAsNull)
{
    // The frame's x is the one number that is not finite. JSON cannot write it, so it becomes null
    // while its neighbours keep their values. In the list of frames the first number stays an
    // integer and the two positions are written as decimals. The comparison is on the dumped text,
    // whose keys come out sorted.
    lib::MoveResult result {{kNaN, 40, 500, 420}, {1000, 30}, true, {{0, 300, 40}, {16, 310, 44}}};
    EXPECT_EQ(lib::move_result_json(result).dump(),
        R"({"frames":[[0,300.0,40.0],[16,310.0,44.0]],"h":420.0,"mode":"system","near":true,"px":1000.0,)"
        R"("py":30.0,"w":500.0,"x":null,"y":40.0})");
}

TEST(WindowResize, FramesFollowTheEdgesWithinTheLimits)
{
    // The right edge is at 100 + 400 = 500 and the bottom edge at 200 + 300 = 500; these are the
    // values that must hold when the left or top edge is dragged.
    platform::Rect const start {100, 200, 400, 300};
    // In the order min_w, min_h, max_w, max_h, which is also the order of the list form the
    // command takes.
    lib::Bounds const bounds {300, 250, 600, 500};
    struct Case {
        char const* dir;
        double dx;
        double dy;
        platform::Rect frame;
    };
    // The size is limited first and the origin follows from the edge that stays. Dragging "w" by
    // -500 asks for a width of 900, gets 600, and x becomes 500 - 600 = -100. Dragging "n" by 100
    // asks for a height of 200, gets 250, and y becomes 500 - 250 = 250. Moving the origin by the
    // raw distance instead would shift the opposite edge at a limit. A direction without a known
    // letter changes nothing.
    for (auto const& c : std::vector<Case> {
             {"e", 50, 0, {100, 200, 450, 300}},
             {"e", 500, 0, {100, 200, 600, 300}},   // stopped at max_w, the left edge stays
             {"e", -300, 0, {100, 200, 300, 300}},  // stopped at min_w
             {"w", 50, 0, {150, 200, 350, 300}},    // the right edge stays
             {"w", -500, 0, {-100, 200, 600, 300}}, // also when stopped at max_w
             {"s", 0, 40, {100, 200, 400, 340}},    // the top edge stays
             {"n", 0, 40, {100, 240, 400, 260}},    // the bottom edge stays
             {"n", 0, 100, {100, 250, 400, 250}},   // stopped at min_h
             {"nw", -20, -30, {80, 170, 420, 330}},
             {"se", kNaN, 10, {100, 200, 300, 310}}, // not a number takes the lower limit
             {"x", 50, 50, {100, 200, 400, 300}},
         })
        EXPECT_EQ(lib::resize_frame(start, c.dir, bounds, c.dx, c.dy), c.frame) << c.dir << " " << c.dx << "," << c.dy;
}

TEST(WindowResize, TheEdgesAndTheHandAreCheckedFirst)
{
    AppRun run;
    nlohmann::json const bounds = {300, 250, 600, 500};
    // Edge names are case-sensitive and must match as a whole: "nex" is refused although it begins
    // with a valid edge.
    for (auto const* dir : {"", "E", "x", "nex"})
        EXPECT_EQ(run.invoke("begin_resize", {{"dir", dir}, {"bounds", bounds}}), "refused: bad edge") << dir;
    // Valid edges get past that check and stop at the button, which nobody holds. A null start is
    // accepted as absent.
    for (auto const* dir : {"ne", "sw"})
        EXPECT_EQ(run.invoke("begin_resize", {{"dir", dir}, {"bounds", bounds}, {"start", nullptr}}),
            "refused: released")
            << dir;
    // The edge is valid in these two calls and the button still free, so the answer shows that the
    // bounds are read before the hand is looked at.
    EXPECT_EQ(run.invoke("begin_resize", {{"dir", "e"}, {"bounds", {{"min_w", 1}, {"min_h", 1}, {"max_w", 9}}}}),
        "refused: invalid args `bounds` for command `begin_resize`: missing field `max_h`");
    EXPECT_EQ(run.invoke("begin_resize", {{"dir", "e"}, {"bounds", {1, 2, 3}}}),
        "refused: invalid args `bounds` for command `begin_resize`: invalid length 3, expected struct Bounds with 4 "
        "elements");
}

TEST(WindowResize, TheSimulationStepsAlongTheWholeTravel)
{
    // The simulation is refused without a self-test argument; the plain run at the end of this
    // test shows that.
    AppRun run({"agent-vorna", "--selftest=release"});
    auto* main = run.app.platform().windows().find("main");
    ASSERT_NE(main, nullptr);
    auto const start = main->facts().frame;
    double const offset = platform::test_window_offset();
    // Wide limits, so that they do not cut the travel short.
    nlohmann::json const bounds = {{"min_w", 100}, {"min_h", 100}, {"max_w", 2000}, {"max_h", 2000}};

    // Zero steps leave the window as it was and report no edge deviations, so the next call still
    // starts from the same frame.
    auto none = nlohmann::json::parse(run.invoke("debug_resize_sim",
        {{"dir", "se"}, {"dx", 40}, {"dy", 20}, {"steps", 0}, {"bounds", bounds}}));
    EXPECT_EQ(none["w"], start.width);
    // The answer is in the page's coordinates, without the test offset that the window's own facts
    // include.
    EXPECT_EQ(none["x"], start.x - offset);
    EXPECT_EQ(none["edge_off"], nlohmann::json::array());

    // A single step covers the whole distance: 40 is added to the width and 20 to the height at
    // once, and "edge_off" gets one entry for that step.
    auto once = nlohmann::json::parse(run.invoke("debug_resize_sim",
        {{"dir", "se"}, {"dx", 40}, {"dy", 20}, {"steps", 1}, {"bounds", bounds}}));
    EXPECT_EQ(once["w"], start.width + 40);
    EXPECT_EQ(once["h"], start.height + 20);
    EXPECT_EQ(once["edge_off"].size(), 1u);
    EXPECT_EQ(main->facts().frame.width, start.width + 40);

    AppRun plain;
    // Even where the command is not allowed, a fractional step count is refused for its type
    // first; with sound arguments the self-test refusal is reached.
    EXPECT_EQ(plain.invoke("debug_resize_sim", {{"dir", "se"}, {"dx", 1}, {"dy", 1}, {"steps", 1.5}, {"bounds", bounds}}),
        "refused: invalid args `steps` for command `debug_resize_sim`: invalid type: floating point `1.5`, expected "
        "i32");
    EXPECT_EQ(plain.invoke("debug_resize_sim", {{"dir", "se"}, {"dx", 1}, {"dy", 1}, {"steps", 1}, {"bounds", bounds}}),
        "refused: only in --selftest");
}

TEST(Gestures, ThePageIsToldOfThePopDownsOwnGesturesOnly)
{
    // In the script the first number tells the sort of gesture: 0 for this one, 2 for
    // "zoom_scroll" and 3 for a record from the webview, whatever its kind. Phase, magnification,
    // x and y come last and are filled in for 0 alone; the other two send zeros although their
    // records carry values.
    lib::GestureRecord magnify {.kind = "magnify", .known = true, .place = "window", .phase = 4,
        .magnification = 0.25, .x = 12, .y = 7.5};
    auto not_finite = magnify;
    // A magnification that is not a number is sent as 0, since the value goes straight into script
    // text. The negative x is a valid position and passes unchanged.
    not_finite.magnification = kNaN;
    not_finite.x = -0.5;
    auto zoom = magnify;
    zoom.kind = "zoom_scroll";
    // A record from an unknown window, or one with a tag of its own, yields no script at all,
    // which is different from a script full of zeros.
    auto other_window = magnify;
    other_window.known = false;
    auto other_tag = magnify;
    other_tag.tag = 3;
    auto webview = magnify;
    webview.src = "webview";
    struct Case {
        lib::GestureRecord record;
        std::optional<std::string> script;
    };
    for (auto const& c : std::vector<Case> {
             {magnify, "window.__gest && window.__gest(0, 0, 4, 0.25, 12, 7.5)"},
             {not_finite, "window.__gest && window.__gest(0, 0, 4, 0, -0.5, 7.5)"},
             {zoom, "window.__gest && window.__gest(2, 0, 0, 0, 0, 0)"},
             {webview, "window.__gest && window.__gest(3, 0, 0, 0, 0, 0)"},
             {other_window, std::nullopt},
             {other_tag, std::nullopt},
         })
        EXPECT_EQ(lib::gesture_script(c.record), c.script) << c.record.kind;
}

TEST(Gestures, EveryObservationIsCountedAndTheBridgeToo)
{
    AppRun run;
    // The counts are shared between tests and compared as exact numbers below, so they have to
    // start from zero.
    pinchdiag::reset_for_tests();
    pinchdiag::start_store();
    lib::GestureRecord record {.kind = "magnify", .known = true, .place = "window", .phase = 8, .key = true};
    // One gesture raises several counters: one for its place, one because the window was key, one
    // because the app was not active, and one for the message to the page. Phase 8 is reported as
    // "ended".
    lib::gesture_to_page(run.app.handle(), record);
    EXPECT_EQ(pinchdiag::event_count("monitor.magnify.window"), 1u);
    EXPECT_EQ(pinchdiag::event_count("monitor.magnify.while_key"), 1u);
    EXPECT_EQ(pinchdiag::event_count("monitor.magnify.app_inactive"), 1u);
    EXPECT_EQ(pinchdiag::event_count("bridge.told_the_page"), 1u);
    EXPECT_EQ(pinchdiag::snapshot()["last_phase_monitor"], "ended");

    record.known = false;
    record.place = "other_window";
    record.window_class = "a window that is gone";
    // This gesture is still counted under its place and its window class is remembered, but the
    // page hears nothing: the bridge count stays at 1.
    lib::gesture_to_page(run.app.handle(), record);
    EXPECT_EQ(pinchdiag::event_count("monitor.magnify.other_window"), 1u);
    EXPECT_EQ(pinchdiag::event_count("bridge.told_the_page"), 1u);
    EXPECT_EQ(pinchdiag::snapshot()["last_other_window_class"], "a window that is gone");

    run.app.platform().windows().close("main");
    // Assigning a whole new record also resets the phase, key and window class left from above.
    // The record would be passed on, but with the window closed it is counted as
    // "bridge.no_window".
    record = {.kind = "zoom_scroll", .known = true, .place = "window"};
    lib::gesture_to_page(run.app.handle(), record);
    EXPECT_EQ(pinchdiag::event_count("bridge.no_window"), 1u);
}

} // namespace
