// Synthetic input on the real desktop: clicks, scroll gestures, drags and
// pinches made as GDK events reach the pop-down page's own handlers through
// GTK and the web view, while the window stays off every display; the
// input watch counts what the web view was handed, and the pinch reaches
// the page through window.__gest.

#include "src/inputdiag/inputdiag.h"
#include "src/pointer/synthetic_input.h"
#include "src/pointer/window_move.h"
#include "src/pointer/window_resize.h"
#include "src/pinchdiag/pinchdiag.h"
#include "tests/support/gtk_app_run.h"
#include "tests/support/gtk_events.h"
#include "tests/support/page_reader.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vorna::testing::GtkAppRun;
using vorna::testing::PageReader;
using vorna::testing::TempTree;

// The page's own listeners, first in the capture phase: what of each kind
// of event it was handed.
// Counted from 0 again at each call.
constexpr char kCountEvents[] = R"js((() => {
  if (window.__seen) {
    for (const key of Object.keys(window.__seen)) window.__seen[key] = 0;
    return 'counting';
  }
  const seen = window.__seen = { down: 0, up: 0, click: 0, move: 0, wheel: 0, wheelDy: 0, gest: 0 };
  addEventListener('pointerdown', () => seen.down++, true);
  addEventListener('pointerup', () => seen.up++, true);
  addEventListener('click', () => seen.click++, true);
  addEventListener('pointermove', (e) => { if (e.buttons & 1) seen.move++; }, true);
  addEventListener('wheel', (e) => { seen.wheel++; seen.wheelDy += e.deltaY; }, true);
  const told = window.__gest;
  window.__gest = function (...args) { seen.gest++; return told && told.apply(this, args); };
  return 'counting';
})())js";

template <typename T>
T on_a_thread(GtkAppRun& run, std::function<T()> work)
{
    std::optional<T> done;
    std::thread worker([&] { done = work(); });
    vorna::testing::run_until(run.platform().app(), [&] { return done.has_value(); }, 30s);
    worker.join();
    return *done;
}

auto no_sleep_lost = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };

// One application for the suite: the desktop takes one set-up per process.
struct SyntheticInput : ::testing::Test {
    static void SetUpTestSuite()
    {
        vorna::inputdiag::reset_for_tests();
        vorna::pinchdiag::reset_for_tests();
        tree = new TempTree;
        run = new GtkAppRun;
        auto started = run->start({{"AGENT_VORNA_TEST_DIR", tree->path("root")}, {"HOME", tree->path("home")}},
            {"agent-vorna", "--open"});
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(vorna::testing::run_until(run->platform().app(),
            [] { return run->line_after("page: page ready").has_value(); }, 60s))
            << run->every_line();
        // The page is ready before its window is first mapped; until it is,
        // no event can be made for it.
        ASSERT_TRUE(vorna::testing::run_until(run->platform().app(), [] {
            GdkWindow* view = vorna::testing::web_view_window();
            return view && gdk_window_is_viewable(view);
        }, 30s));
    }

    static void TearDownTestSuite()
    {
        delete run;
        delete tree;
    }

    void SetUp() override { ASSERT_EQ(page.read(kCountEvents), "counting"); }

    static std::uint64_t counted(std::string const& name)
    {
        auto const counts = vorna::inputdiag::input_diagnostics_snapshot()["counts"];
        return counts.contains(name) ? counts[name].get<std::uint64_t>() : 0;
    }

    vorna::Result<void> job(vorna::lib::InputJob const& input)
    {
        return on_a_thread<vorna::Result<void>>(*run,
            [&] { return vorna::lib::run_input_job(run->handle(), input, no_sleep_lost); });
    }

    static inline TempTree* tree = nullptr;
    static inline GtkAppRun* run = nullptr;
    PageReader page {*run};
};

} // namespace

TEST_F(SyntheticInput, AClickAndAScrollReachThePageAndTheInputReport)
{
    auto const scrolls_before = counted("webview.scroll_events");
    auto const asks_before = counted("webview.first_mouse_asked");
    ASSERT_TRUE(job({.kind = "click", .x = 24, .y = 300}));
    EXPECT_TRUE(page.wait_for("__seen.down + ' ' + __seen.up + ' ' + __seen.click", "1 1 1", 10s))
        << page.read("JSON.stringify(__seen)").value_or("?");

    // A two-finger gesture and its glide, handed straight to GTK, then one
    // put on its queue.
    std::vector<vorna::lib::InputStep> const steps = {
        {32, 0, 0, 0}, {1, 0, 20, 0}, {4, 0, 40, 0}, {4, 0, 40, 0}, {8, 0, 0, 0}, {0, 1, 20, 0}, {0, 8, 0, 0}};
    ASSERT_TRUE(job({.kind = "scroll", .x = 24, .y = 300, .steps = steps}));
    ASSERT_TRUE(job({.kind = "scroll", .x = 24, .y = 300, .steps = {{4, 0, 40, 0}}, .direct = false, .gap_ms = 0}));
    EXPECT_TRUE(page.wait_for("__seen.wheel >= 5 && __seen.wheelDy > 0", "true", 10s))
        << page.read("JSON.stringify(__seen)").value_or("?");

    auto const report = vorna::inputdiag::input_diagnostics_snapshot();
    EXPECT_EQ(counted("webview.scroll_events") - scrolls_before, 8u) << report["counts"].dump();
    EXPECT_EQ(counted("webview.first_mouse_asked") - asks_before, 1u) << "the window was not active";
    auto const& gestures = report["native"]["wheel_gestures"];
    ASSERT_FALSE(gestures.empty());
    auto const& gesture = gestures.back();
    EXPECT_EQ(gesture["phases"], (nlohmann::json {"changed", "ended"})) << gestures.dump();
    // The queued step came within 400 ms of the glide's end: the same gesture.
    EXPECT_EQ(gesture["sum_dy"], -160.0) << "the page was scrolled down by 160 points";
    EXPECT_EQ(gesture["first"]["precise"], true);
    EXPECT_EQ(gesture["first"]["window_key"], false);
    EXPECT_EQ(report["native"]["first_mouse"].back()["at_pt"], nlohmann::json::array({24.0, 300.0}));

    // What the page said of the press reaches the report with its records.
    EXPECT_TRUE(vorna::testing::run_until(run->platform().app(), [] {
        return counted("page.press.first_click") > 0 && counted("page.click.acted") > 0;
    }, 10s)) << vorna::inputdiag::input_diagnostics_snapshot()["counts"].dump();
    vorna::inputdiag::write_input_report();
    auto const on_disk = nlohmann::json::parse(vorna::testing::read_all(tree->path("root/data/input-diagnostics.json")));
    EXPECT_EQ(on_disk["counts"]["webview.scroll_events"], counted("webview.scroll_events"));
}

TEST_F(SyntheticInput, ADragPressesMovesAndLetsGoOnThePage)
{
    auto const asks_before = counted("webview.first_mouse_asked");
    auto const answer = vorna::lib::debug_post_drag(run->handle(), {.x = 40, .y = 300, .dx = 30, .dy = 20, .steps = 6});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["buttons_held"], 0);
    EXPECT_TRUE(vorna::lib::synthetic_drag_in_progress());
    // The web view sends only the newest of the moves its page has not
    // taken yet: the page sees at least one, then the release.
    EXPECT_TRUE(page.wait_for("__seen.up + ' ' + (__seen.move > 0)", "1 true", 10s))
        << page.read("JSON.stringify(__seen)").value_or("?");
    EXPECT_EQ(counted("webview.first_mouse_asked") - asks_before, 1u) << "the press reached the web view";
    EXPECT_EQ(vorna::lib::synthetic_button(), 0u);
    auto const end = vorna::lib::synthetic_drag_location(6);
    auto const middle = vorna::lib::synthetic_drag_location(3);
    ASSERT_TRUE(end && middle);
    EXPECT_DOUBLE_EQ(end->x - middle->x, 15);
    EXPECT_DOUBLE_EQ(end->y - middle->y, 10) << "a positive dy moves the pointer down";
    EXPECT_EQ(vorna::lib::synthetic_drag_location(60), end) << "past the last step is the last step";
    EXPECT_TRUE(vorna::testing::run_until(run->platform().app(), [] { return !vorna::lib::synthetic_drag_in_progress(); },
        10s));
}

// A self-test run's move or resize, begun while the press is held as the
// page begins it, follows the drag's events instead of the window manager.
struct FollowedAnswer {
    std::mutex lock;
    std::optional<vorna::Result<nlohmann::json>> answer;
};

// late: the move begins only once the release has been handed, as from a
// page too busy to answer the press in time.
std::optional<vorna::Result<nlohmann::json>> follow_a_drag(GtkAppRun& run, vorna::lib::DragRequest const& drag,
    std::function<void(vorna::lib::BlockingSpawner const&, vorna::lib::MoveDone)> const& begin, bool late = false)
{
    auto shared = std::make_shared<FollowedAnswer>();
    vorna::lib::BlockingSpawner const spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    auto const started = vorna::lib::debug_post_drag(run.handle(), drag);
    if (!started)
        return vorna::Result<nlohmann::json>(std::unexpected(started.error()));
    auto const pressed = [] { return vorna::lib::synthetic_button() == 1; };
    auto const let_go = [] { return vorna::lib::last_handed_drag_event().release; };
    if (!vorna::testing::run_until(run.platform().app(), late ? std::function<bool()>(let_go) : pressed, 10s))
        return std::nullopt;
    begin(spawn, [shared](vorna::Result<nlohmann::json> outcome) {
        std::lock_guard guard(shared->lock);
        shared->answer = std::move(outcome);
    });
    vorna::testing::run_until(run.platform().app(), [&] {
        std::lock_guard guard(shared->lock);
        return shared->answer.has_value();
    }, 20s);
    // The drag's own thread is done once the flag is down: the next drag
    // starts from nothing of this one.
    vorna::testing::run_until(run.platform().app(), [] { return !vorna::lib::synthetic_drag_in_progress(); }, 10s);
    std::lock_guard guard(shared->lock);
    return shared->answer;
}

TEST_F(SyntheticInput, AMoveAndAResizeFollowTheDragInsteadOfThePointer)
{
    auto const before = vorna::lib::main_window_bounds(run->handle());
    ASSERT_TRUE(before);
    vorna::lib::MoveRequest move {{40, 300}, vorna::lib::move_rules_from({0, 1280, 0, 24, 1000, 90, -4, 68})};
    move.follow_synthetic = true;
    auto const moved = follow_a_drag(*run, {.x = 40, .y = 300, .dx = 60, .dy = 45, .steps = 8},
        [&](auto const& spawn, auto done) { vorna::lib::begin_move(run->handle(), move, spawn, std::move(done)); });
    ASSERT_TRUE(moved && *moved) << (moved ? moved->error() : "no answer");
    EXPECT_EQ((**moved)["mode"], "loop");
    EXPECT_EQ((**moved)["x"], before->x + 60) << moved->value().dump();
    EXPECT_EQ((**moved)["y"], before->y + 45) << moved->value().dump();
    EXPECT_EQ((**moved)["w"], before->width);
    EXPECT_GE((**moved)["steps"].get<int>(), 1);

    auto const late_from = *vorna::lib::main_window_bounds(run->handle());
    vorna::lib::MoveRequest late_move = move;
    late_move.frame = late_from;
    auto const late = follow_a_drag(*run, {.x = 40, .y = 300, .dx = -25, .dy = 10, .steps = 3},
        [&](auto const& spawn, auto done) { vorna::lib::begin_move(run->handle(), late_move, spawn, std::move(done)); },
        true);
    ASSERT_TRUE(late && *late) << (late ? late->error() : "no answer");
    EXPECT_EQ((**late)["x"], late_from.x - 25) << late->value().dump();
    EXPECT_EQ((**late)["y"], late_from.y + 10) << late->value().dump();

    // The south-east corner, 30 wider and 20 taller, within roomy limits.
    // The press is where the page does nothing of its own: only the travel
    // counts.
    auto const from = *vorna::lib::main_window_bounds(run->handle());
    vorna::lib::ResizeRequest resize {"se", {200, 150, 2000, 2000}, vorna::platform::Point {40, 300}};
    resize.follow_synthetic = true;
    auto const resized = follow_a_drag(*run, {.x = 40, .y = 300, .dx = 30, .dy = 20, .steps = 5},
        [&](auto const& spawn, auto done) { vorna::lib::begin_resize(run->handle(), resize, spawn, std::move(done)); });
    ASSERT_TRUE(resized && *resized) << (resized ? resized->error() : "no answer");
    EXPECT_EQ((**resized)["x"], from.x) << resized->value().dump();
    EXPECT_EQ((**resized)["w"], from.width + 30) << resized->value().dump();
    EXPECT_EQ((**resized)["h"], from.height + 20) << resized->value().dump();
    EXPECT_NE(vorna::lib::read_last_resize_trace().find(" up=("), std::string::npos)
        << vorna::lib::read_last_resize_trace();
}

TEST_F(SyntheticInput, APinchReachesThePageThroughItsGestureHook)
{
    vorna::lib::PinchRequest const pinch {.x = 200, .y = 200, .steps = {{1, 0}, {4, 0.1}, {4, 0.1}, {8, 0}}};
    auto const answer = on_a_thread<vorna::Result<nlohmann::json>>(*run,
        [&] { return vorna::lib::debug_pinch(run->handle(), pinch, no_sleep_lost); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["types"], (nlohmann::json {30, 1000, 30, 1000, 30, 1000, 30, 1000}));
    EXPECT_EQ((*answer)["monitor_saw"], 4) << "the pinch steps were watched as the page's pinch";
    EXPECT_EQ((*answer)["webview_got"], 0);
    EXPECT_TRUE(page.wait_for("__seen.gest", "4", 10s)) << page.read("JSON.stringify(__seen)").value_or("?");

    // A phase a touchpad pinch does not have is not made at all.
    auto const odd = on_a_thread<vorna::Result<nlohmann::json>>(*run, [&] {
        return vorna::lib::debug_pinch(run->handle(), {.x = 200, .y = 200, .steps = {{32, 0}}}, no_sleep_lost);
    });
    ASSERT_TRUE(odd);
    EXPECT_EQ((*odd)["types"], nlohmann::json::array());
}

TEST_F(SyntheticInput, TheWindowReportDescribesTheWindowAndWhatLiesUnderItsPoints)
{
    nlohmann::json lines;
    ASSERT_TRUE(vorna::testing::run_until(run->platform().app(), [&] {
        lines = vorna::pinchdiag::snapshot()["window_at_start"];
        return lines.is_array() && !lines.empty();
    }, 10s));
    auto const text = [&](std::size_t i) { return lines[i].get<std::string>(); };
    EXPECT_EQ(text(0).rfind("window: GtkWindow < GtkBin < GtkContainer < GtkWidget", 0), 0u) << text(0);
    std::vector<std::string> hits;
    bool web_view_listed = false;
    for (auto const& line : lines) {
        auto const one = line.get<std::string>();
        if (one.starts_with("hit test at "))
            hits.push_back(one);
        if (one.starts_with("web view: WebKitWebView"))
            web_view_listed = one.find("; pinch ours (counts, then the page's)") != std::string::npos;
    }
    EXPECT_TRUE(web_view_listed) << lines.dump(2);
    ASSERT_EQ(hits.size(), 4u) << lines.dump(2);
    EXPECT_EQ(hits[0].rfind("hit test at centre: WebKitWebView (the web view) [pinch: ours (counts, then the page's)]"
                            "  ->  GtkWindow (the window) [pinch: passes it up]", 0),
        0u)
        << hits[0];
    EXPECT_EQ(hits[3].rfind("hit test at header (50% across, 14 pt down): WebKitWebView", 0), 0u) << hits[3];
}
