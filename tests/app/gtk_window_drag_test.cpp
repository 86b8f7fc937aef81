// Windows and the window manager on a real desktop: what the window manager
// does to a window comes back as its events, the pop-down's two modes reach
// the window manager's record, a press held through XTest lets the window
// manager move and resize the window, pinches and zoom scrolls over the web
// view reach the gesture handler, the focus stays through grabs of the
// keyboard, and it can be read and handed to a window of another client.

#include "src/platform/gtk/gtk_windows.h"

#include "src/state/app_state.h"
#include "src/pointer/window_move.h"
#include "src/pointer/window_resize.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/gtk_events.h"
#include "tests/support/run_until.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Xlib last, and its macros that clash with names here undone.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef None
#undef Above
#undef Below
#undef Status

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorna::platform::gtk {
namespace {

using testing::desktop;

::Display* x_display()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

bool contains(std::vector<std::string> const& names, std::string const& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A mapped, undecorated window with its web view, closed at the end.
struct Opened {
    explicit Opened(std::string const& label, Rect frame = {100, 100, 300, 200})
    {
        auto options = testing::blank_window(label);
        options.title = label;
        options.width = frame.width;
        options.height = frame.height;
        options.position = Point {frame.x, frame.y};
        auto created = desktop().windows().create(options);
        EXPECT_TRUE(created) << created.error();
        window = *created;
        window->order_in(Window::Order::Above);
        EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return widget() && gtk_widget_get_mapped(widget()); }));
        // The window manager manages it (it may still be starting).
        EXPECT_TRUE(testing::run_until(desktop().app(),
            [&] { return !window_atoms(*window, "_NET_WM_ALLOWED_ACTIONS").empty(); }));
        settle();
    }
    ~Opened() { desktop().windows().close(window->label()); }

    GtkWidget* widget() const
    {
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            char const* title = gtk_window_get_title(GTK_WINDOW(item->data));
            if (title && window->label() == title)
                found = GTK_WIDGET(item->data);
        }
        g_list_free(windows);
        return found;
    }

    static void settle() { testing::run_until(desktop().app(), [] { return false; }, std::chrono::milliseconds(300)); }

    Window* window = nullptr;
};

void pointer_to(double x, double y)
{
    XTestFakeMotionEvent(x_display(), -1, static_cast<int>(x), static_cast<int>(y), 0);
    XFlush(x_display());
}

void button(bool down)
{
    XTestFakeButtonEvent(x_display(), 1, down ? True : False, 0);
    XFlush(x_display());
}

// Presses at from, hands the drag to the window manager, and travels to
// `to` in steps before letting go.
template <typename Begin>
void drag(Point from, Point to, Begin begin)
{
    pointer_to(from.x, from.y);
    button(true);
    ASSERT_TRUE(testing::run_until(desktop().app(), [] { return desktop().displays().pointer().left_held; }));
    Opened::settle();
    auto const pointer = desktop().displays().pointer();
    EXPECT_TRUE(pointer.known);
    EXPECT_EQ(pointer.position, from);
    auto begun = begin(pointer.position);
    ASSERT_TRUE(begun) << begun.error();
    Opened::settle();
    for (int step = 1; step <= 10; ++step) {
        pointer_to(from.x + (to.x - from.x) * step / 10, from.y + (to.y - from.y) * step / 10);
        testing::run_until(desktop().app(), [] { return false; }, std::chrono::milliseconds(30));
    }
    button(false);
    Opened::settle();
    EXPECT_FALSE(desktop().displays().pointer().left_held);
}

TEST(GtkWindowDrag, TheWindowManagerMovesTheWindowWhileTheButtonIsHeld)
{
    Opened opened("move");
    std::vector<WindowEvent::Kind> events;
    opened.window->on_event([&](WindowEvent const& event) { events.push_back(event.kind); });
    auto const before = opened.window->facts().frame;

    drag({before.x + 50, before.y + 50}, {before.x + 250, before.y + 150},
        [&](Point at) { return opened.window->begin_move_drag(at); });
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return opened.window->facts().frame.x > before.x + 150; }))
        << before.x << "," << before.y << " -> " << opened.window->facts().frame.x << ","
        << opened.window->facts().frame.y;
    auto const after = opened.window->facts().frame;
    EXPECT_NEAR(after.x, before.x + 200, 2);
    EXPECT_NEAR(after.y, before.y + 100, 2);
    EXPECT_EQ(after.width, before.width);
    EXPECT_TRUE(std::ranges::count(events, WindowEvent::Kind::Moved) > 0);
}

TEST(GtkWindowDrag, TheWindowManagerResizesWithinTheLimits)
{
    Opened opened("resize");
    auto const before = opened.window->facts().frame;
    opened.window->set_size_limits(SizeLimits {200, 150, 400, 260});

    Point const corner {before.x + before.width - 2, before.y + before.height - 2};
    drag(corner, {corner.x + 300, corner.y + 300},
        [&](Point at) { return opened.window->begin_resize_drag("se", at); });
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return opened.window->facts().frame.width > before.width; }));
    auto const after = opened.window->facts().frame;
    EXPECT_EQ(after.width, 400);
    EXPECT_EQ(after.height, 260);
    EXPECT_EQ(after.x, before.x);
    EXPECT_FALSE(opened.window->begin_resize_drag("up", {0, 0}));
    opened.window->set_size_limits(std::nullopt);
}

TEST(GtkWindowDrag, ACloseRequestGoesToTheHandlerAndKeepsTheWindow)
{
    Opened opened("close");
    std::vector<WindowEvent> events;
    opened.window->on_event([&](WindowEvent const& event) { events.push_back(event); });

    gtk_window_close(GTK_WINDOW(opened.widget()));
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] {
        return std::ranges::any_of(events, [](auto const& e) { return e.kind == WindowEvent::Kind::CloseRequested; });
    }));
    EXPECT_TRUE(opened.window->facts().visible);

    opened.window->on_event({});
    gtk_window_close(GTK_WINDOW(opened.widget()));
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return !opened.window->facts().visible; }));
}

TEST(GtkWindowDrag, ThePanelModesReachTheWindowManager)
{
    Opened opened("panel");
    opened.window->set_panel_mode(PanelMode::Docked);
    auto state = [&] { return window_atoms(*opened.window, "_NET_WM_STATE"); };
    auto type = [&] { return window_atoms(*opened.window, "_NET_WM_WINDOW_TYPE"); };
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] {
        auto s = state();
        return contains(s, "_NET_WM_STATE_ABOVE") && contains(s, "_NET_WM_STATE_SKIP_TASKBAR")
            && contains(s, "_NET_WM_STATE_SKIP_PAGER");
    })) << ::testing::PrintToString(state());
    EXPECT_EQ(type(), (std::vector<std::string> {"_NET_WM_WINDOW_TYPE_UTILITY"}));

    opened.window->set_panel_mode(PanelMode::TornOff);
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] {
        auto s = state();
        return contains(s, "_NET_WM_STATE_ABOVE");
    })) << ::testing::PrintToString(state());
    EXPECT_EQ(type(), (std::vector<std::string> {"_NET_WM_WINDOW_TYPE_NORMAL"}));
    EXPECT_GE(opened.window->facts().scale, 1);
}

// The commands' own road on the real desktop, without the test-run guard:
// the application's handle over this desktop, its events kept, and a
// thread of its own for each piece of blocking work.
struct CommandRun {
    lib::SharedStates states;
    std::vector<std::string> events;
    lib::AppHandle app {desktop(), states, {}, {},  {},
        [this](api::PageEvent const& event) { events.push_back(std::string(event.name) + " " + event.payload); }};
    lib::BlockingSpawner spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    std::optional<Result<nlohmann::json>> answer;
    lib::MoveDone done = [this](Result<nlohmann::json> outcome) {
        desktop().app().post([this, outcome] { answer = outcome; });
    };

    Result<nlohmann::json> wait()
    {
        EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return answer.has_value(); }));
        return answer.value_or(std::unexpected(std::string("no answer")));
    }

    // The whole drag within one run of the event loop, as a person's would
    // be: a quit between runs drops the watcher's posted looks. One step per
    // check (10 ms): press, begin once the button is held, travel, let go,
    // then wait for the answer.
    Result<nlohmann::json> drag(Point from, Point to, std::function<void()> const& begin)
    {
        int step = 0;
        constexpr int kTravel = 20;
        bool const answered = testing::run_until(desktop().app(), [&] {
            if (step == 0) {
                pointer_to(from.x, from.y);
                button(true);
                ++step;
            } else if (step < 10) {
                step += desktop().displays().pointer().left_held ? 1 : 0;
            } else if (step == 10) {
                begin();
                ++step;
            } else if (step < 20) {
                ++step;
            } else if (step < 20 + kTravel) {
                double const t = double(step - 19) / kTravel;
                pointer_to(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
                ++step;
            } else if (step == 20 + kTravel) {
                button(false);
                ++step;
            }
            return answer.has_value();
        });
        EXPECT_TRUE(answered);
        return answer.value_or(std::unexpected(std::string("no answer")));
    }
};

TEST(GtkWindowDrag, AMoveFollowsTheWindowManagersDragAndTellsThePageOfTheDockZone)
{
    Opened opened("main");
    CommandRun run;
    auto const before = opened.window->facts().frame;
    Point const from {before.x + 50, before.y + 50};
    Point const to {from.x + 200, from.y + 100};
    // The dock zone lies around where the drag ends.
    lib::MoveRules const rules {0, 1280, 0, 24, to.x, 90, to.y - 20, to.y + 20};
    auto answer = run.drag(from, to, [&] { lib::begin_move(run.app, {{50, 50}, rules}, run.spawn, run.done); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["mode"], "system");
    EXPECT_NEAR((*answer)["x"].get<double>(), before.x + 200, 2);
    EXPECT_NEAR((*answer)["y"].get<double>(), before.y + 100, 2);
    EXPECT_EQ((*answer)["px"], to.x);
    EXPECT_EQ((*answer)["near"], true);
    auto const& frames = (*answer)["frames"];
    // Openbox tells the window of its new place only when its move ends, so
    // the samples may hold the start alone.
    ASSERT_GE(frames.size(), 1u);
    EXPECT_LE(frames.size(), lib::kMaxMoveSamples);
    EXPECT_EQ(frames[0][1], before.x);
    // Entered once, and no closing false.
    EXPECT_EQ(run.events, (std::vector<std::string> {"vorna://moving true"}));

    // The button is up now: the move cannot begin, but the frame is taken.
    run.answer.reset();
    lib::begin_move(run.app, {{50, 50}, rules, Rect {200, 150, 320, 240}}, run.spawn, run.done);
    EXPECT_EQ(run.wait(), Result<nlohmann::json>(std::unexpected(std::string("released"))));
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return opened.window->facts().frame == Rect {200, 150, 320, 240}; }));
}

TEST(GtkWindowDrag, AResizeFollowsTheWindowManagerWithinTheBoundsAndCountsItsFrames)
{
    Opened opened("main");
    CommandRun run;
    auto const before = opened.window->facts().frame;
    Point const corner {before.x + before.width - 2, before.y + before.height - 2};
    auto answer = run.drag(corner, {corner.x + 300, corner.y + 300},
        [&] { lib::begin_resize(run.app, {"se", {200, 150, 420, 280}}, run.spawn, run.done); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["w"], 420);
    EXPECT_EQ((*answer)["h"], 280);
    EXPECT_EQ((*answer)["x"], before.x);
    EXPECT_GE((*answer)["steps"].get<int>(), 1);
    EXPECT_TRUE(lib::read_last_resize_trace().starts_with("m0=(")) << lib::read_last_resize_trace();
    EXPECT_NE(lib::read_last_resize_trace().find(" up=("), std::string::npos);
}

TEST(GtkWindowDrag, TheResizeSimulationStepsTheRealWindow)
{
    Opened opened("main");
    CommandRun run;
    auto const before = opened.window->facts().frame;
    auto answer = lib::debug_resize_sim(run.app, {"w", -60, 0, 4, {100, 100, 1000, 1000}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["w"], before.width + 60);
    EXPECT_EQ((*answer)["x"], before.x - 60);
    ASSERT_EQ((*answer)["edge_off"].size(), 4u);
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] {
        return opened.window->facts().frame == Rect {before.x - 60, before.y, before.width + 60, before.height};
    }));
}

// Presses the keys together through XTest, then lets them go.
void press_keys(std::vector<KeySym> const& keys)
{
    for (auto key : keys)
        XTestFakeKeyEvent(x_display(), XKeysymToKeycode(x_display(), key), True, 0);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        XTestFakeKeyEvent(x_display(), XKeysymToKeycode(x_display(), *key), False, 0);
    XFlush(x_display());
}

std::vector<WindowEvent::Kind> kinds_of(std::vector<WindowEvent> const& events)
{
    std::vector<WindowEvent::Kind> kinds;
    for (auto const& event : events)
        kinds.push_back(event.kind);
    return kinds;
}

// A focused window, its events kept from then on.
struct Focused : Opened {
    explicit Focused(std::string const& label)
        : Opened(label)
    {
        window->make_key();
        EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return window->facts().focused; }));
        settle();
        window->on_event([this](WindowEvent const& event) { events.push_back(event); });
    }
    std::vector<WindowEvent> events;
};

// While a grab holds the keyboard, GDK says the window lost the focus; the
// person sees it keep the focus, and so does the window's handler.
TEST(GtkWindowDrag, GrabsOfTheKeyboardLeaveTheFocusWhereItIs)
{
    Focused focused("grabs");
    auto& window = *focused.window;

    // A key another client grabbed, as a global shortcut is.
    ::Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_v), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
        GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    press_keys({XK_Control_L, XK_Alt_L, XK_v});
    XEvent key {};
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return XCheckTypedEvent(other, KeyPress, &key); }));
    XCloseDisplay(other);
    Opened::settle();

    // The window manager's resize by the left edge.
    auto const before = window.facts().frame;
    Point const edge {before.x + 1, before.y + before.height / 2};
    drag(edge, {edge.x - 80, edge.y}, [&](Point at) { return window.begin_resize_drag("w", at); });
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return window.facts().frame.width > before.width; }));

    // The window manager's own key, which asks the window to close.
    press_keys({XK_Alt_L, XK_F4});
    EXPECT_TRUE(testing::run_until(desktop().app(),
        [&] { return std::ranges::count(kinds_of(focused.events), WindowEvent::Kind::CloseRequested) > 0; }));

    EXPECT_EQ(std::ranges::count(kinds_of(focused.events), WindowEvent::Kind::FocusChanged), 0);
    EXPECT_TRUE(window.facts().focused);
}

// A focus the window manager hands elsewhere while it holds the keyboard
// (as Alt+Tab does) is lost all the same.
TEST(GtkWindowDrag, AFocusMovedAwayDuringAGrabIsLost)
{
    Focused focused("moved during a grab");
    ::Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ::Window plain = XCreateSimpleWindow(other, DefaultRootWindow(other), 600, 100, 200, 150, 0, 0, 0);
    XMapWindow(other, plain);
    XSync(other, False);
    XWindowAttributes attributes {};
    ASSERT_TRUE(testing::run_until(desktop().app(),
        [&] { return XGetWindowAttributes(other, plain, &attributes) && attributes.map_state == IsViewable; }));

    XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSetInputFocus(other, plain, RevertToParent, CurrentTime);
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return !focused.events.empty(); }));
    Opened::settle();

    ASSERT_EQ(focused.events.size(), 1u);
    EXPECT_EQ(focused.events[0].kind, WindowEvent::Kind::FocusChanged);
    EXPECT_FALSE(focused.events[0].focused);
    EXPECT_FALSE(focused.window->facts().focused);
    XDestroyWindow(other, plain);
    XCloseDisplay(other);
}

GdkEvent* pinch(GdkWindow* window, GdkTouchpadGesturePhase phase, double scale)
{
    return testing::pinch_event(window, phase, scale, 20, 30);
}

TEST(GtkWindowDrag, PinchesAndZoomScrollsOverTheWebViewReachTheHandler)
{
    Opened opened("pinch");
    std::vector<GestureEvent> seen;
    opened.window->on_gesture([&](GestureEvent const& event) { seen.push_back(event); });
    GdkWindow* view = gtk_widget_get_window(gtk_bin_get_child(GTK_BIN(opened.widget())));
    ASSERT_NE(view, nullptr);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));

    GdkEvent* scroll = gdk_event_new(GDK_SCROLL);
    scroll->scroll.window = GDK_WINDOW(g_object_ref(view));
    scroll->scroll.direction = GDK_SCROLL_UP;
    scroll->scroll.state = GDK_CONTROL_MASK;
    scroll->scroll.time = 1000;
    std::vector<GdkEvent*> events {pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1),
        pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.1), pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.21),
        pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_END, 1.21), scroll};
    for (GdkEvent* event : events) {
        gdk_event_set_device(event, pointer);
        gdk_event_put(event);
        gdk_event_free(event);
    }
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return seen.size() >= 5; }));
    Opened::settle(); // the web view hands back a scroll its page left alone: it is seen once
    using Kind = GestureEvent::Kind;
    std::vector<Kind> kinds;
    for (auto const& event : seen)
        kinds.push_back(event.kind);
    EXPECT_EQ(kinds, (std::vector<Kind> {Kind::PinchBegin, Kind::PinchUpdate, Kind::PinchUpdate, Kind::PinchEnd,
                         Kind::ZoomScroll}));
    EXPECT_NEAR(seen[1].magnification, 0.1, 1e-9);
    EXPECT_NEAR(seen[2].magnification, 0.1, 1e-9);
    EXPECT_EQ(seen[1].x, 20);
    EXPECT_EQ(seen[1].y, 30);
}

TEST(GtkWindowDrag, TheFocusIsReadAndHandedToAnotherClientsWindow)
{
    Opened opened("focus");
    auto& focus = desktop().focus();
    std::vector<bool> focus_changes;
    opened.window->on_event([&](WindowEvent const& event) {
        if (event.kind == WindowEvent::Kind::FocusChanged)
            focus_changes.push_back(event.focused);
    });
    opened.window->make_key();
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return focus.signals().frontmost_is_us; }));
    EXPECT_EQ(focus.signals(), (ActivationSignals {true, true, true}));
    auto const ours = focus.front();

    // A plain window of another connection to the X server, naming no process.
    ::Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ::Window plain = XCreateSimpleWindow(other, DefaultRootWindow(other), 600, 100, 200, 150, 0, 0, 0);
    XMapWindow(other, plain);
    XFlush(other);
    Opened::settle();

    EXPECT_TRUE(focus.give_to({true, plain, 0}));
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return focus.front().id == plain; }));
    EXPECT_EQ(focus.front().pid, 0);
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return !focus.signals().app_active; }));
    EXPECT_EQ(focus.signals(), (ActivationSignals {false, false, false}));

    EXPECT_TRUE(focus.give_to(ours));
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return focus.signals().frontmost_is_us; }));
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return !focus_changes.empty() && focus_changes.back(); }));
    EXPECT_TRUE(std::ranges::count(focus_changes, false) > 0);

    XDestroyWindow(other, plain);
    XCloseDisplay(other);
    Opened::settle();
    EXPECT_FALSE(focus.give_to({true, plain, 0}));
}

} // namespace
} // namespace vorna::platform::gtk
