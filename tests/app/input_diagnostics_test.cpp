// The input report: scroll events grouped into gestures by their phases
// and the 400 ms gap, first-mouse asks taken by the next press, the page's
// records within their limits, all in bounded queues and one file form
// (keys in byte order, written whole through a rename after a change).

#include "src/inputdiag/inputdiag.h"
#include "src/pinchdiag/report_file.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace vorna;
using vorna::testing::TempTree;
using namespace std::chrono_literals;

namespace {

// Collects keys in the object's own order, so comparing the list pins the complete set of keys: an
// added, lost or renamed one fails.
std::vector<std::string> keys_of(nlohmann::json const& object)
{
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The report lives behind free functions and is shared by the whole process, so it is reset on
// both sides of each case. Tests ask for no report thread and call write_input_report() themselves
// where they need the file.
struct InputReport : ::testing::Test {
    void SetUp() override
    {
        inputdiag::reset_for_tests();
        inputdiag::start_input_report(path, {{"what", "w"}}, pinchdiag::ReportThread::No);
    }
    void TearDown() override { inputdiag::reset_for_tests(); }

    // An event at ms after the start of the case.
    void scroll(std::uint64_t phase, std::uint64_t momentum, std::int64_t ms, double dy = 0)
    {
        // Times are counted from a fixed start, not read as the test runs, so gaps of 400 and 401
        // ms are exact on a slow machine too.
        inputdiag::record_scroll({.phase = phase, .momentum = momentum, .dy = dy}, window,
            {start + std::chrono::milliseconds(ms), static_cast<std::uint64_t>(1000 + ms)});
    }

    nlohmann::json gestures() const { return inputdiag::input_diagnostics_snapshot()["native"]["wheel_gestures"]; }

    TempTree tree;
    std::string path = tree.path("data/input-diagnostics.json");
    // The fractions are there for the rounding check: 10.4 goes down to 10 and 20.5 goes up to 21.
    // The level of 101 reads as docked.
    inputdiag::WindowSnapshot window {.x = 10.4, .y = 20.5, .w = 400, .h = 300, .level = 101, .screen_scale = 2};
    inputdiag::Clock::time_point start = inputdiag::Clock::now();
};

// Used for the phase and the momentum field alike; an event of the glide has phase kNone and its
// state in momentum.
constexpr std::uint64_t kNone = 0, kBegan = 1, kChanged = 4, kEnded = 8, kMayBegin = 32;

} // namespace

TEST(InputReportAbsent, BeforeTheStartNothingIsRecordedOrWritten)
{
    // Only a reset and no start, so each recording call below must be accepted and do nothing.
    inputdiag::reset_for_tests();
    inputdiag::record_scroll({}, {});
    inputdiag::record_first_mouse({}, {});
    inputdiag::take_page_records(nlohmann::json::array({{{"kind", "click"}}}));
    EXPECT_FALSE(inputdiag::take_press().asked);
    EXPECT_TRUE(inputdiag::input_diagnostics_snapshot().is_null());
    EXPECT_EQ(inputdiag::input_report_path(), std::nullopt);
    EXPECT_FALSE(inputdiag::write_input_report());
}

TEST_F(InputReport, TheFirstWriteHoldsTheEmptyReport)
{
    // The first write succeeds with nothing recorded yet; the second returns false because nothing
    // has changed since.
    EXPECT_TRUE(inputdiag::write_input_report());
    EXPECT_FALSE(inputdiag::write_input_report());
    auto const text = vorna::testing::read_all(path);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    auto const report = nlohmann::json::parse(text);
    EXPECT_EQ(keys_of(report), (std::vector<std::string> {"about", "counts", "native", "page", "started_ms",
                                   "updated_ms", "window_last_seen"}));
    EXPECT_EQ(report["counts"], nlohmann::json::object());
    EXPECT_EQ(report["native"], (nlohmann::json {{"first_mouse", nlohmann::json::array()},
                                    {"wheel_gestures", nlohmann::json::array()}}));
    EXPECT_EQ(report["page"], nlohmann::json::array());
    EXPECT_TRUE(report["window_last_seen"].is_null());
    // Counts the entries in the report's folder: only the report may remain once it has been
    // renamed into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()), {}), 1)
        << "no temporary file";
}

TEST_F(InputReport, ScrollEventsMakeGesturesByTheirPhasesAndTheGap)
{
    struct Step {
        std::uint64_t phase;
        std::uint64_t momentum;
        // Measured from the start of the case, not from the step before.
        std::int64_t ms;
    };
    struct Case {
        char const* name;
        std::vector<Step> steps;
        std::vector<std::vector<std::string>> phases; // of each gesture, oldest first
    };
    // In the swipe, eight events give five phases: the repeated "changed" is listed once, and the
    // three glide events fold into a single "momentum". The 400 and 401 ms cases fix the gap's
    // edge: 400 still joins, 401 splits.
    std::vector<Case> const cases = {
        {"a swipe and its glide",
            {{kMayBegin, 0, 0}, {kBegan, 0, 10}, {kChanged, 0, 20}, {kChanged, 0, 30}, {kEnded, 0, 40},
                {kNone, kBegan, 50}, {kNone, kChanged, 60}, {kNone, kEnded, 70}},
            {{"may begin", "began", "changed", "ended", "momentum"}}},
        {"began after changed", {{kChanged, 0, 0}, {kBegan, 0, 10}}, {{"changed"}, {"began"}}},
        {"wheel clicks 400 ms apart", {{kNone, 0, 0}, {kNone, 0, 400}}, {{"none"}}},
        {"wheel clicks 401 ms apart", {{kNone, 0, 0}, {kNone, 0, 401}}, {{"none"}, {"none"}}},
        {"may begin starts anew", {{kChanged, 0, 0}, {kMayBegin, 0, 5}}, {{"changed"}, {"may begin"}}},
    };
    for (auto const& each : cases) {
        // Every case reuses the same start time, so without a reset its events would meet the
        // gestures of the case before.
        inputdiag::reset_for_tests();
        inputdiag::start_input_report(path, {}, pinchdiag::ReportThread::No);
        for (auto const& step : each.steps)
            scroll(step.phase, step.momentum, step.ms);
        auto const made = gestures();
        // Fatal, because the loop below indexes the expected phases by the number of gestures
        // made.
        ASSERT_EQ(made.size(), each.phases.size()) << each.name;
        for (std::size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i]["phases"], nlohmann::json(each.phases[i])) << each.name << " gesture " << i;
    }
    auto const swipe_counts = [&] {
        inputdiag::reset_for_tests();
        inputdiag::start_input_report(path, {}, pinchdiag::ReportThread::No);
        scroll(kBegan, 0, 0, 1.25);
        scroll(kChanged, 0, 10, 2.2);
        // The NaN spoils the sum of dy, which must come out as null since JSON has no such number.
        // The event itself still counts, as the third event and the only glide one, and sets the
        // length to 30 ms.
        scroll(kNone, kChanged, 30, NAN);
        return gestures()[0];
    }();
    EXPECT_EQ(swipe_counts["events"], 3);
    EXPECT_EQ(swipe_counts["momentum_events"], 1);
    EXPECT_EQ(swipe_counts["ms"], 30);
    EXPECT_TRUE(swipe_counts["sum_dy"].is_null());
    EXPECT_EQ(swipe_counts["sum_dx"], 0.0);
    EXPECT_EQ(keys_of(swipe_counts), (std::vector<std::string> {"events", "first", "momentum_events", "ms", "phases",
                                         "sum_dx", "sum_dy", "t_ms"}));
}

TEST_F(InputReport, TheFirstEventCarriesTheWindowAsItWas)
{
    scroll(kBegan, 0, 0, -3.45);
    auto const gesture = gestures()[0];
    // Sums are kept to one decimal, so -3.45 is stored as -3.5.
    EXPECT_EQ(gesture["sum_dy"], -3.5);
    auto const& first = gesture["first"];
    EXPECT_EQ(first["frame_pt"], nlohmann::json::array({10.0, 21.0, 400.0, 300.0}));
    EXPECT_EQ(first["docked"], true);
    EXPECT_EQ(first["screen_scale"], 2.0);
    EXPECT_EQ(first["phase"], "began");
    EXPECT_EQ(first["momentum"], "none");
    EXPECT_EQ(keys_of(first), (std::vector<std::string> {"app_active", "at_pt", "docked", "frame_pt", "level",
                                  "momentum", "phase", "precise", "screen_scale", "window_key", "zoom_keys"}));
    auto const counts = inputdiag::input_diagnostics_snapshot()["counts"];
    // The fixture's window sets neither the active nor the key flag, so this gesture is counted
    // under both.
    EXPECT_EQ(counts["webview.gestures.app_not_active"], 1);
    EXPECT_EQ(counts["webview.gestures.window_not_key"], 1);
    EXPECT_EQ(counts["webview.scroll_events"], 1);

    // Docked is worked out from the level: 101 gave true and 3 gives false.
    window.level = 3;
    EXPECT_EQ(inputdiag::window_snapshot_json(window)["docked"], false);
    window.x = INFINITY;
    // Only the coordinate that is not finite becomes null.
    EXPECT_TRUE(inputdiag::window_snapshot_json(window)["frame_pt"][0].is_null());
}

TEST_F(InputReport, TheQueuesKeepTheirNewest)
{
    // Clicks 500 ms apart: each its own gesture.
    for (int i = 0; i < 101; ++i)
        scroll(kNone, 0, i * 500, i);
    auto with_open = gestures();
    ASSERT_EQ(with_open.size(), 100u);
    // Each dy is its click's number, so the ends show what was dropped: of 0 to 100 the oldest is
    // gone. The last gesture is still open, yet counts towards the 100.
    EXPECT_EQ(with_open.front()["sum_dy"], 1.0);
    EXPECT_EQ(with_open.back()["sum_dy"], 100.0);
    scroll(kNone, 0, 101 * 500, 101);
    auto const after = gestures();
    ASSERT_EQ(after.size(), 100u);
    EXPECT_EQ(after.front()["sum_dy"], 2.0);

    for (int i = 0; i < 101; ++i)
        inputdiag::record_first_mouse({.answered = i % 2 == 0}, window);
    auto const asks = inputdiag::input_diagnostics_snapshot()["native"]["first_mouse"];
    ASSERT_EQ(asks.size(), 100u);
    // Of 101 asks, number 0 is dropped; number 1 is now the oldest, and being odd it was not
    // answered.
    EXPECT_EQ(asks.front()["answered"], false);
    EXPECT_EQ(asks.front()["at_pt"], nlohmann::json::array({0.0, 0.0}));
}

TEST_F(InputReport, APressIsAFirstClickOnlyWithinASecondOfTheAsk)
{
    struct Case {
        bool asked;
        std::chrono::milliseconds after;
        bool first_click;
    };
    // The limit is exclusive: 999 ms after the ask is a first click, 1000 ms is not. The last row
    // has no ask at all.
    std::vector<Case> const cases = {{true, 999ms, true}, {true, 1000ms, false}, {false, 0ms, false}};
    for (auto const& each : cases) {
        auto const asked_at = inputdiag::Clock::now();
        if (each.asked)
            inputdiag::record_first_mouse({}, window, {asked_at, 0});
        // The press time is passed in, so the test never waits. Taking the press also uses up the
        // ask, whether or not it came in time.
        auto const press = inputdiag::take_press(asked_at + each.after);
        EXPECT_EQ(press.first_click, each.first_click) << each.after.count();
        EXPECT_EQ(press.asked, each.asked);
        EXPECT_FALSE(inputdiag::take_press(asked_at + each.after).asked) << "the ask is taken";
    }
    auto const counts = inputdiag::input_diagnostics_snapshot()["counts"];
    EXPECT_EQ(counts["page.press.first_click"], 1);
    // Three cases with two presses each make six: one first click and five others, the repeated
    // presses included.
    EXPECT_EQ(counts["page.press.not_first"], 5);
    EXPECT_EQ(counts["webview.first_mouse_asked"], 2);
}

TEST_F(InputReport, ThePagesRecordsAreCountedByKindAndDecisionWithinTheirLimits)
{
    // The wrapping {"k":""} takes 8 bytes, so the dumped record is exactly the size asked for. A
    // size below 8 would wrap round.
    auto sized = [](std::size_t bytes) { return nlohmann::json {{"k", std::string(bytes - 8, 'x')}}; };
    nlohmann::json const batch = nlohmann::json::array({
        {{"kind", "click"}, {"decided", "acted"}},
        {{"kind", "wheel"}, {"decided", ""}},
        {{"decided", "x"}},
        {{"kind", 3}},
        7,
        "text",
        sized(1500),
        sized(1501),
    });
    inputdiag::take_page_records(batch);
    auto const report = inputdiag::input_diagnostics_snapshot();
    // The two under page.other are the numeric kind and the 1500-byte record, which has no kind.
    // Refused are the number, the text and the 1501-byte record, which leaves five of the eight
    // kept.
    EXPECT_EQ(report["counts"], (nlohmann::json {{"page.click.acted", 1}, {"page.other", 2}, {"page.other.x", 1},
                                    {"page.record_refused", 3}, {"page.wheel", 1}}));
    EXPECT_EQ(report["page"].size(), 5u);
    EXPECT_EQ(report["page"][0], batch[0]);

    // Clears the pending change, so the false returned after the next batch proves that it left no
    // record and no count.
    inputdiag::write_input_report();
    inputdiag::take_page_records(nlohmann::json(std::vector<nlohmann::json>(51, {{"kind", "click"}})));
    EXPECT_FALSE(inputdiag::write_input_report()) << "a batch over 50 is dropped whole";
    inputdiag::take_page_records(nlohmann::json(std::vector<nlohmann::json>(50, {{"kind", "wheel"}})));
    // One wheel record from the first batch plus the 50 just taken: a batch of exactly 50 is
    // accepted.
    EXPECT_EQ(inputdiag::input_diagnostics_snapshot()["counts"]["page.wheel"], 51);
    for (int i = 0; i < 4; ++i)
        inputdiag::take_page_records(nlohmann::json(std::vector<nlohmann::json>(50, {{"kind", "click"}})));
    // 5 + 50 + 200 records were accepted in all, and the queue holds on to 200.
    EXPECT_EQ(inputdiag::input_diagnostics_snapshot()["page"].size(), 200u);
    EXPECT_TRUE(inputdiag::write_input_report());
    EXPECT_EQ(nlohmann::json::parse(vorna::testing::read_all(path))["page"].size(), 200u);
}
