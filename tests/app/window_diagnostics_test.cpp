// The window log and the page's diagnostics commands: the torn-off window's
// moves kept as the last 50, each press and release told the display it
// lay on most, texts the page sends kept only when they are short fixed
// words, and the input records' argument checks.

#include "src/inputdiag/inputdiag.h"
#include "src/diagnostics/window_report.h"
#include "src/platform/headless/displays.h"
#include "tests/support/app/test_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorna;

namespace {

nlohmann::json frame(double x, double y, double w, double h)
{
    return {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

} // namespace

// The winner is the display sharing the largest area with the frame. A frame from 900 to 1200 has
// 100 points on the first display and 200 on the second, so index 1 is told; from 900 to 1100 each
// has 100 and the lower index wins. With no shared area the answer is null, which an empty
// optional stands for in the cases.
TEST(WindowLog, APressFrameIsToldTheDisplayHoldingMostOfIt)
{
    std::vector<platform::Display> const displays = {platform::headless::plain_display({0, 0, 1000, 800}),
        platform::headless::plain_display({1000, 0, 1000, 800})};
    struct Case {
        platform::Rect frame;
        std::optional<std::size_t> display;
    };
    std::vector<Case> const cases = {
        {{900, 10, 300, 100}, 1},   // the larger part on the second
        {{900, 10, 200, 100}, 0},   // equal parts: the first
        {{2100, 10, 100, 100}, {}}, // off every display
        {{1000, 10, 0, 100}, {}},   // no area
        {{10, 10, 50, 50}, 0},
    };
    for (auto const& each : cases) {
        auto const found = lib::display_under_rect(displays, each.frame);
        if (each.display)
            EXPECT_EQ(found["index"], *each.display) << each.frame.x << " " << each.frame.width;
        else
            EXPECT_TRUE(found.is_null()) << each.frame.x << " " << each.frame.width;
    }
    // "press" is a full frame and gets its display. "release" has a text for x and no size, so its
    // display is null and the event is still kept. "kind" is no frame and gets no such key.
    auto const told = lib::window_event_with_displays(displays,
        {{"kind", "move"}, {"press", frame(900, 10, 300, 100)}, {"release", {{"x", "left"}}}});
    EXPECT_EQ(told["press_display"], (nlohmann::json {{"h", 800.0}, {"index", 1}, {"scale", 1.0}, {"w", 1000.0},
                                         {"x", 1000.0}, {"y", 0.0}}));
    EXPECT_TRUE(told["release_display"].is_null());
    // This checks the stored number type: a signed integer would fail even with a positive value.
    EXPECT_TRUE(told["at_ms"].is_number_unsigned());
    EXPECT_FALSE(told.contains("kind_display"));
}

TEST(WindowLog, TheFileKeepsTheLast50EventsSanitised)
{
    // The log outlives a single TestRun, so events left by another test would count towards the
    // 50; it is emptied here and again at the end.
    lib::reset_window_log_for_tests();
    vorna::testing::TestRun run;
    std::string const forty_nine(49, 'a');
    for (int i = 0; i < 51; ++i) {
        // Each text tries one rule: the 24-character dock reason with spaces is kept, while the 49
        // letters, the slash and the accented letter are each turned into null. The key stays, and
        // the rest of the event is still logged.
        nlohmann::json event {{"kind", "resize"}, {"steps", i}, {"dock_reason", "pointer at the tray item"},
            {"mode", forty_nine}, {"handle", "a/b"}, {"outcome", "caf\u00e9"}, {"press", frame(10, 10, 100, 100)},
            {"page_frames", std::vector<std::vector<int>>(200, {0, 0, 1, 1})}};
        ASSERT_EQ(run.invoke("window_diag", {{"event", event}}), "null");
    }
    // An event that is not an object is answered like a good one but not stored: the last entry is
    // still the one with steps 50. Leaving the key out altogether is refused.
    EXPECT_EQ(run.invoke("window_diag", {{"event", "not an object"}}), "null");
    EXPECT_EQ(run.invoke("window_diag"),
        "refused: invalid args `event` for command `window_diag`: command window_diag missing required key event");

    // The log is read back from the run's own data directory, so this checks what was written and
    // not what is held in memory.
    auto const log = nlohmann::json::parse(vorna::testing::read_all(run.tree.path("root/data/window-diagnostics.json")));
    // ASSERT stops the test here if the count is wrong, before entries 0 and 49 are indexed. Of
    // steps 0 to 50 the first was pushed out, so the oldest is 1.
    ASSERT_EQ(log["events"].size(), 50u);
    auto const& oldest = log["events"][0];
    EXPECT_EQ(oldest["steps"], 1);
    EXPECT_EQ(log["events"][49]["steps"], 50);
    EXPECT_EQ(oldest["dock_reason"], "pointer at the tray item");
    EXPECT_TRUE(oldest["mode"].is_null());
    EXPECT_TRUE(oldest["handle"].is_null());
    EXPECT_TRUE(oldest["outcome"].is_null());
    // 200 page frames were sent; the list is cut to 150 instead of being dropped.
    EXPECT_EQ(oldest["page_frames"].size(), 150u);
    EXPECT_EQ(oldest["press_display"]["index"], 0);
    EXPECT_EQ(log["displays"].size(), 1u);
    EXPECT_EQ(log["about"], "the torn-off window's last resizes and moves: geometry only (page coordinates: points, "
                            "top-left of the main display)");
    lib::reset_window_log_for_tests();
}

TEST(InputCommands, ThePagesRecordsMustComeAsAList)
{
    inputdiag::reset_for_tests();
    vorna::testing::TestRun run;
    struct Case {
        nlohmann::json args;
        std::string answer;
    };
    // A list under another name counts as missing, and a single record that is not wrapped in a
    // list is refused as a map.
    std::vector<Case> const cases = {
        {nlohmann::json::object(),
            "refused: invalid args `page` for command `input_diag`: command input_diag missing required key page"},
        {{{"page", {{"kind", "click"}}}},
            "refused: invalid args `page` for command `input_diag`: invalid type: a map, expected a sequence"},
        {{{"records", nlohmann::json::array()}},
            "refused: invalid args `page` for command `input_diag`: command input_diag missing required key page"},
        {{{"page", nlohmann::json::array({{{"kind", "wheel"}, {"decided", "scrolled"}}})}}, "null"},
    };
    for (auto const& each : cases)
        EXPECT_EQ(run.invoke("input_diag", each.args), each.answer) << each.args.dump();
    auto const report = inputdiag::input_diagnostics_snapshot();
    // The counter's name is put together from "page", the record's kind and its decision. The
    // whole object is compared, which also shows that the refused click left no count.
    EXPECT_EQ(report["counts"], (nlohmann::json {{"page.wheel.scrolled", 1}}));
    EXPECT_EQ(inputdiag::input_report_path(), run.tree.path("root/data/input-diagnostics.json"));
    EXPECT_EQ(report["about"]["test_run"], true);
    EXPECT_EQ(report["about"]["keeps"], 100);
    inputdiag::reset_for_tests();
}
