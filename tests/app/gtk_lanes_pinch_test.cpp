// A touchpad pinch over the real pop-down zooms the lanes: the application
// set up as a test run opens the stored page over a home with one Claude
// session, the person has chosen the lanes view, and a pinch put on the web
// view's window goes through the gesture handler and `window.__gest` to the
// page, whose time scale and drawn rows follow it.

#include "tests/support/claude_records.h"
#include "tests/support/gtk_app_run.h"
#include "tests/support/gtk_events.h"
#include "tests/support/page_reader.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace std::chrono_literals;
using vorna::testing::GtkAppRun;
using vorna::testing::PageReader;
using vorna::testing::TempTree;

void put_pinch(GdkWindow* window, GdkTouchpadGesturePhase phase, double scale)
{
    GdkEvent* event = vorna::testing::pinch_event(window, phase, scale, 300, 120);
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_event_put(event);
    gdk_event_free(event);
}

} // namespace

TEST(GtkLanesPinch, APinchOverTheWebViewZoomsTheLanes)
{
    TempTree tree;
    vorna::testing::FinishedClaudeProject const project(tree.path("home"), "0c5d1e7a-2f34-4b6a-8e9d-5a7b3c1d2e4f",
        static_cast<double>(std::time(nullptr)) - 2 * 3600, "Tidy the release notes");
    ASSERT_TRUE(project.made());

    GtkAppRun run;
    auto started = run.start({{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
        {"agent-vorna", "--open"});
    ASSERT_TRUE(started) << started.error();
    auto& app = run.platform().app();
    ASSERT_TRUE(vorna::testing::run_until(app, [&] { return run.line_after("page: page ready").has_value(); }, 60s))
        << "the page never booted";

    // The person's choice of the lanes view, kept in the page's storage; the
    // page opens with it. The page before the reload is marked: a scan
    // drawn there already shows the lanes, and a reading it is asked for is
    // lost with it.
    PageReader page(run);
    ASSERT_EQ(page.read("(window.__beforeReload = true, store.set('view', 'lanes'), "
                        "setTimeout(() => location.reload(), 100), 'reloading')"),
        "reloading");
    std::string const drawn = "!window.__beforeReload && !st.closed && !!st.last() && !st.last().hideLanes && "
                              "st.stage.querySelectorAll('.lane-row').length";
    ASSERT_TRUE(page.wait_for(drawn, "1", 60s)) << run.every_line();
    auto const before = page.read("st.last().G.S");
    ASSERT_TRUE(before);
    double const span = std::strtod(before->c_str(), nullptr);
    ASSERT_GT(span, 0);
    std::string const scale = "st.stage.querySelector('.head .scl').textContent";
    auto const named = page.read(scale);

    GdkWindow* view = nullptr;
    ASSERT_TRUE(vorna::testing::run_until(app, [&] { return (view = vorna::testing::web_view_window()) != nullptr; }, 5s));
    put_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1);
    put_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.1);
    put_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.21);
    put_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_END, 1.21);

    // Fingers apart zoom in: the span shrinks by the pinch's scale; once the
    // gesture has settled the rows are painted at it, the scale is kept and
    // the header names it, with the one row still there.
    auto const expected = std::to_string(span / 1.21);
    EXPECT_TRUE(page.wait_for("!VornaNavigation.zoomFrame && Math.abs(st.S - " + expected + ") < 1e-4 && st.last().G.S === st.S"
                              " && store.get('scale', null) === st.S",
        "true", 30s))
        << "span " << span << " then "
        << page.read("st.S + ' drawn at ' + st.last().G.S + ' gesture ' + !!VornaNavigation.zoomFrame + ' kept ' + store.get('scale', null)")
               .value_or("?");
    EXPECT_NE(page.read(scale), named) << "still " << named.value_or("?");
    EXPECT_EQ(page.read(drawn), "1");
    EXPECT_EQ(page.read("VornaBase.PINCH_SEEN.monitor + ' ' + VornaBase.PINCH_SEEN.byFallback + ' ' + window.__errs.length"), "4 1 0")
        << page.read("JSON.stringify(window.__errs)").value_or("?");
}
