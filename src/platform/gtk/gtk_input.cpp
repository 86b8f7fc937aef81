/*
 * Makes GDK events from synthetic input, turns GDK scroll events into sightings, and describes a
 * window in lines of text. deliver finds the view's mapped window through target_of, has the
 * builder for the input's kind fill in an event by way of aim, names the pointer device on it,
 * dispatches or queues it, then frees its own copy. A pinch's scale lives with the caller, who
 * passes the same variable from the beginning to the end of the gesture. report_lines changes
 * nothing: it walks the widgets downwards for the listing, and upwards from a few probe points for
 * the hit tests.
 */
#include "src/platform/gtk/gtk_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorna::platform::gtk::input {

namespace {

// Phases are compared whole and not masked, though the values are single bits: pinch_event refuses
// 5, which would be began and changed together.
constexpr std::uint64_t kBegan = 1;
constexpr std::uint64_t kStationary = 2;
constexpr std::uint64_t kChanged = 4;
constexpr std::uint64_t kEnded = 8;
constexpr std::uint64_t kCancelled = 16;
constexpr guint kZoomKeys = GDK_CONTROL_MASK | GDK_SUPER_MASK | GDK_META_MASK;
constexpr int kChildrenListed = 12;
constexpr int kDeepestListed = 3;
constexpr int kResponders = 12;

GdkDevice* pointer_device()
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
}

// Strictly growing, so that no two synthetic events look like one event
// handed on twice.
guint32 event_time()
{
    static guint32 last = 0;
    // GDK's event times are milliseconds and the clock gives microseconds. Two events within
    // millisecond 5000 get 5000 and 5001.
    last = std::max(static_cast<guint32>(g_get_monotonic_time() / 1000), last + 1);
    return last;
}

// The web view's own GDK window, with the point in the root window's
// coordinates.
struct Target {
    // Borrowed from the widget; aim takes the reference that an event needs.
    GdkWindow* window = nullptr;
    double root_x = 0;
    double root_y = 0;
};

Result<Target> target_of(GtkWidget* view, double x, double y)
{
    GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
    if (!window)
        return std::unexpected(std::string("the web view has no window yet"));
    // GTK drops a press, a move or a scroll on a window that is not
    // mapped, but lets its release through: a web view that gets only the
    // release of a press is left in a state its teardown does not survive.
    if (!gdk_window_is_viewable(window))
        return std::unexpected(std::string("the web view is not mapped"));
    int origin_x = 0;
    int origin_y = 0;
    // The input's point counts from the view's window, while an event also carries root
    // coordinates: with the window's origin at 100,50 the point 20,30 becomes 120,80.
    gdk_window_get_origin(window, &origin_x, &origin_y);
    return Target {window, origin_x + x, origin_y + y};
}

// Every synthetic pointer event is addressed the same way: to the target's
// window, at the input's point, marked as sent.
template <typename PointerEvent>
void aim(PointerEvent& event, Target const& target, SyntheticInput const& input)
{
    // gdk_event_free gives up a reference to the event's window, so the event must own one;
    // without it each delivery would take one away from the widget's.
    event.window = GDK_WINDOW(g_object_ref(target.window));
    event.send_event = TRUE;
    event.time = event_time();
    event.x = input.x;
    event.y = input.y;
    event.x_root = target.root_x;
    event.y_root = target.root_y;
}

GdkEvent* mouse_event(Target const& target, SyntheticInput const& input)
{
    GdkEventType const type = input.kind == SyntheticInput::Kind::Press ? GDK_BUTTON_PRESS
        : input.kind == SyntheticInput::Kind::Release                  ? GDK_BUTTON_RELEASE
                                                                        : GDK_MOTION_NOTIFY;
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
        auto& motion = event->motion;
        aim(motion, target, input);
        // Motion stands for a drag here, so the first button is shown as held.
        motion.state = GDK_BUTTON1_MASK;
        return event;
    }
    auto& button = event->button;
    aim(button, target, input);
    button.button = 1;
    // An event's state tells what was held just before it: at a press the button is not yet in it,
    // at a release it still is.
    button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    return event;
}

// A glide has no form on X11: its steps are more of the same scroll, and
// its end is the scroll's stop.
GdkEvent* scroll_event(Target const& target, SyntheticInput const& input)
{
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    auto& scroll = event->scroll;
    aim(scroll, target, input);
    scroll.direction = GDK_SCROLL_SMOOTH;
    // Points become wheel steps, so 80 points are a delta of 2. A value that is not finite counts
    // as no movement.
    scroll.delta_x = std::isfinite(input.dx) ? input.dx / kPointsPerScrollStep : 0;
    scroll.delta_y = std::isfinite(input.dy) ? input.dy / kPointsPerScrollStep : 0;
    bool const ends = input.phase == kEnded || input.phase == kCancelled || input.momentum == kEnded;
    // A stop carries no movement. An ending phase that still has a delta, such as 40 points, goes
    // out as an ordinary scroll step of 1.
    scroll.is_stop = ends && scroll.delta_x == 0 && scroll.delta_y == 0;
    return event;
}

Result<GdkEvent*> pinch_event(Target const& target, SyntheticInput const& input, double& pinch_scale)
{
    GdkTouchpadGesturePhase phase = GDK_TOUCHPAD_GESTURE_PHASE_UPDATE;
    switch (input.phase) {
    case kBegan:
        phase = GDK_TOUCHPAD_GESTURE_PHASE_BEGIN;
        // Each gesture starts again from 1, whatever scale the last one left with the caller.
        pinch_scale = 1;
        break;
    case kStationary:
    case kChanged:
        // Magnifications are relative to the step before and multiply: 0.5 and 0.5 again take the
        // scale from 1 to 1.5 and then 2.25. At -1 or below the scale would reach zero or turn
        // negative, so such a step leaves it alone, but its event is still sent.
        if (std::isfinite(input.magnification) && input.magnification > -1)
            pinch_scale *= 1 + input.magnification;
        break;
    case kEnded:
        phase = GDK_TOUCHPAD_GESTURE_PHASE_END;
        break;
    case kCancelled:
        phase = GDK_TOUCHPAD_GESTURE_PHASE_CANCEL;
        break;
    default:
        // Refused before the event is allocated, so there is nothing to free on this path.
        return std::unexpected("a touchpad pinch has no phase " + std::to_string(input.phase) + " here");
    }
    GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
    auto& pinch = event->touchpad_pinch;
    aim(pinch, target, input);
    pinch.phase = phase;
    pinch.n_fingers = 2;
    pinch.scale = pinch_scale;
    return event;
}

std::string shortest(double value)
{
    if (!std::isfinite(value))
        return "?";
    char buffer[32];
    // Without a precision to_chars writes the fewest digits that read back as the same value, 0.85
    // as "0.85". It adds no terminating zero, hence the string made from the range.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

std::string yes_no(bool value)
{
    return value ? "true" : "false";
}

// The type's name and those of up to five of its parents.
std::string class_chain(GType type)
{
    std::string chain;
    for (int i = 0; i < 6 && type != 0; ++i, type = g_type_parent(type)) {
        if (!chain.empty())
            chain += " < ";
        chain += g_type_name(type);
    }
    return chain;
}

std::string class_name_or_nil(GtkWidget* widget)
{
    return widget ? G_OBJECT_TYPE_NAME(widget) : "nil";
}

void widget_tree_lines(GtkWidget* widget, GtkWidget* view, int depth, std::vector<std::string>& lines)
{
    GtkAllocation box {};
    gtk_widget_get_allocation(widget, &box);
    std::string line(static_cast<std::size_t>(2 * (depth + 1)), ' ');
    line += class_name_or_nil(widget) + " at " + std::to_string(box.x) + "," + std::to_string(box.y) + " "
        + std::to_string(box.width) + "x" + std::to_string(box.height);
    if (!gtk_widget_get_visible(widget))
        line += " HIDDEN";
    if (widget == view)
        line += "  <- the web view";
    lines.push_back(std::move(line));
    // Depths 0 to 3 are opened, so the deepest lines are at depth 4, indented by ten spaces.
    if (depth > kDeepestListed || !GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    int listed = 0;
    for (GList* item = children; item && listed < kChildrenListed; item = item->next, ++listed)
        widget_tree_lines(GTK_WIDGET(item->data), view, depth + 1, lines);
    // Frees the list alone; the widgets in it still belong to the container.
    g_list_free(children);
}

// The deepest visible widget whose allocation holds the point, in the
// window's own coordinates.
GtkWidget* widget_at(GtkWidget* widget, int x, int y)
{
    if (!GTK_IS_CONTAINER(widget))
        return widget;
    // The container itself is the answer when no visible child holds the point.
    GtkWidget* found = widget;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item; item = item->next) {
        GtkWidget* child = GTK_WIDGET(item->data);
        GtkAllocation box {};
        gtk_widget_get_allocation(child, &box);
        // The right and bottom edges lie outside: a box at 10 with width 20 holds 10 to 29, so
        // neighbours that touch never both match. Where children overlap, the first in the
        // container's list wins.
        if (gtk_widget_get_visible(child) && x >= box.x && y >= box.y && x < box.x + box.width
            && y < box.y + box.height) {
            found = widget_at(child, x, y);
            break;
        }
    }
    g_list_free(children);
    return found;
}

std::string hit_test_line(ReportSubject const& subject, std::string const& name, int x, int y)
{
    GtkWidget* hit = widget_at(subject.window, x, y);
    std::string line = "hit test at " + name + ": ";
    int listed = 0;
    // From the widget hit up through its parents, the way GTK passes on an event that nobody has
    // handled; the walk stops after the window or at the listing's limit.
    for (GtkWidget* widget = hit; widget && listed < kResponders; widget = gtk_widget_get_parent(widget), ++listed) {
        if (listed > 0)
            line += "  ->  ";
        line += class_name_or_nil(widget);
        if (widget == subject.window)
            line += " (the window)";
        if (widget == subject.view)
            line += " (the web view)";
        line += widget == subject.view && subject.pinch_watched ? " [pinch: ours (counts, then the page's)]"
                                                                : " [pinch: passes it up]";
    }
    return line;
}

} // namespace

InputSighting scroll_sighting(GdkEventScroll const& scroll)
{
    InputSighting sighting;
    sighting.kind = InputSighting::Kind::Scroll;
    sighting.x = scroll.x;
    sighting.y = scroll.y;
    sighting.zoom_keys = (scroll.state & kZoomKeys) != 0;
    switch (scroll.direction) {
    case GDK_SCROLL_SMOOTH:
        sighting.precise = true;
        // GDK's deltas grow to the right and down, a sighting's the other way: a delta_y of 1.5
        // gives a dy of -60. The wheel's clicks below follow the same signs, one step each.
        sighting.dx = -scroll.delta_x * kPointsPerScrollStep;
        sighting.dy = -scroll.delta_y * kPointsPerScrollStep;
        sighting.phase = scroll.is_stop ? kEnded : kChanged;
        break;
    case GDK_SCROLL_UP:
        sighting.dy = kPointsPerScrollStep;
        break;
    case GDK_SCROLL_DOWN:
        sighting.dy = -kPointsPerScrollStep;
        break;
    case GDK_SCROLL_LEFT:
        sighting.dx = kPointsPerScrollStep;
        break;
    case GDK_SCROLL_RIGHT:
        sighting.dx = -kPointsPerScrollStep;
        break;
    }
    return sighting;
}

Result<void> deliver(GtkWidget* view, SyntheticInput const& input, double& pinch_scale)
{
    auto target = VORNA_TRY(target_of(view, input.x, input.y));
    GdkEvent* event = nullptr;
    switch (input.kind) {
    case SyntheticInput::Kind::Press:
    case SyntheticInput::Kind::Drag:
    case SyntheticInput::Kind::Release:
        event = mouse_event(target, input);
        break;
    case SyntheticInput::Kind::Scroll:
        event = scroll_event(target, input);
        break;
    case SyntheticInput::Kind::Pinch:
        event = VORNA_TRY(pinch_event(target, input, pinch_scale));
        break;
    }
    // A newly made event names no device, so the seat's pointer is set both as the device and as
    // its source. Where there is none, the event goes on without.
    if (GdkDevice* device = pointer_device()) {
        gdk_event_set_device(event, device);
        gdk_event_set_source_device(event, device);
    }
    // Direct input is handled before this call returns; queued input waits for the main loop.
    // gdk_event_put queues a copy, so the event made here is freed either way.
    if (input.direct)
        gtk_main_do_event(event);
    else
        gdk_event_put(event);
    gdk_event_free(event);
    return {};
}

std::vector<std::string> report_lines(ReportSubject const& subject)
{
    std::vector<std::string> lines;
    if (!subject.window)
        return lines;
    GtkWindow* window = GTK_WINDOW(subject.window);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    GdkWindow* native = gtk_widget_get_window(subject.window);
    // A window not yet realized has no GDK window, and its above and sticky flags then read false.
    GdkWindowState const state = native ? gdk_window_get_state(native) : GdkWindowState(0);
    lines.push_back("window: " + class_chain(G_OBJECT_TYPE(subject.window)) + "; type hint "
        + std::to_string(static_cast<int>(gtk_window_get_type_hint(window))) + "; level "
        + std::to_string(subject.level) + "; decorated " + yes_no(gtk_window_get_decorated(window)) + "; above "
        + yes_no(state & GDK_WINDOW_STATE_ABOVE) + "; sticky " + yes_no(state & GDK_WINDOW_STATE_STICKY)
        + "; ignoresMouseEvents " + yes_no(subject.ignores_mouse) + "; active " + yes_no(gtk_window_is_active(window))
        + "; visible " + yes_no(gtk_widget_get_visible(subject.window)) + "; mapped "
        + yes_no(gtk_widget_get_mapped(subject.window)) + "; acceptFocus " + yes_no(gtk_window_get_accept_focus(window))
        + "; skipTaskbar " + yes_no(gtk_window_get_skip_taskbar_hint(window)) + "; alpha " + shortest(subject.alpha)
        + "; size " + std::to_string(width) + "x" + std::to_string(height));
    GdkScreen* screen = gtk_widget_get_screen(subject.window);
    lines.push_back("screen: scale " + std::to_string(gtk_widget_get_scale_factor(subject.window)) + "; composited "
        + yes_no(screen && gdk_screen_is_composited(screen)));
    // With no child in the window the report ends after the window and screen lines, before the
    // listing and the hit tests.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(subject.window));
    if (!child) {
        lines.push_back("no content view");
        return lines;
    }
    GtkWidget* focus = gtk_window_get_focus(window);
    lines.push_back("focus widget: " + (focus ? class_name_or_nil(focus) : std::string("none")));
    if (subject.view)
        lines.push_back("web view: " + class_chain(G_OBJECT_TYPE(subject.view)) + "; pinch "
            + (subject.pinch_watched ? "ours (counts, then the page's)" : "the web view's own zoom") + "; hidden "
            + yes_no(!gtk_widget_get_visible(subject.view)));
    lines.push_back("widgets, from the top of the window:");
    widget_tree_lines(subject.window, subject.view, 0, lines);
    struct Probe {
        char const* name;
        double across;
        double down;
        // When set, down is a distance in pixels from the top edge and not a share of the height.
        bool from_top = false;
    };
    static constexpr Probe kProbes[] = {{"centre", 0.5, 0.5}, {"lanes (30% across, 40% down)", 0.3, 0.4},
        {"names (85% across, 40% down)", 0.85, 0.4}, {"header (50% across, 14 pt down)", 0.5, 14, true}};
    for (auto const& probe : kProbes) {
        // Fractions are cut off: the centre of a window 401 wide and 600 high is probed at
        // 200,300, and its header at 200,14.
        int const x = static_cast<int>(probe.across * width);
        int const y = probe.from_top ? static_cast<int>(probe.down) : static_cast<int>(probe.down * height);
        lines.push_back(hit_test_line(subject, probe.name, x, y));
    }
    return lines;
}

} // namespace vorna::platform::gtk::input
