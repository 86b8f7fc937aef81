#include "src/platform/gtk/gtk_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

namespace vorna::platform::gtk::x11 {

namespace {

::Display* x_display()
{
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

::Window x_root()
{
    ::Display* display = x_display();
    return display ? DefaultRootWindow(display) : 0;
}

// The XInput extension's major opcode; 0 without it.
int xinput_opcode(::Display* display)
{
    static int const opcode = [display] {
        int major = 0;
        int first_event = 0;
        int first_error = 0;
        return XQueryExtension(display, "XInputExtension", &major, &first_event, &first_error) ? major : 0;
    }();
    return opcode;
}

struct FocusEvent {
    bool in = false;
    ::Window window = 0;
    int mode = 0;
    int detail = 0;
};

// A focus event, from the core protocol or XInput 2 (which GDK asks for
// when the server has it); GDK has fetched the XInput event's data by now.
std::optional<FocusEvent> focus_event(XEvent const& event, ::Display* display)
{
    if (event.type == FocusIn || event.type == FocusOut)
        return FocusEvent {event.type == FocusIn, event.xfocus.window, event.xfocus.mode, event.xfocus.detail};
    auto const& cookie = event.xcookie;
    if (event.type != GenericEvent || cookie.extension != xinput_opcode(display) || !cookie.data)
        return std::nullopt;
    if (cookie.evtype != XI_FocusIn && cookie.evtype != XI_FocusOut)
        return std::nullopt;
    auto const* focus = static_cast<XIFocusInEvent const*>(cookie.data);
    return FocusEvent {cookie.evtype == XI_FocusIn, focus->event, focus->mode, focus->detail};
}

// Grabs begin and end with their own modes (XINotifyPassiveGrab and
// XINotifyPassiveUngrab are XInput's, for a passive grab's key or button).
bool moved_by_grab(int mode)
{
    return mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab || mode == XINotifyPassiveUngrab;
}

// The focus came from outside the window or went outside it; Inferior is
// a move between the window and its own children, and the Pointer details
// belong to a focus that follows the pointer over the root.
bool crosses_the_border(int detail)
{
    return detail == NotifyAncestor || detail == NotifyVirtual || detail == NotifyNonlinear
        || detail == NotifyNonlinearVirtual;
}

// A window of this program's own, never shown, the X server's time is read
// from: a request stamped with it is newer than any focus change before it.
GdkWindow* clock_window()
{
    static GdkWindow* const window = [] {
        GdkWindowAttr attributes {};
        attributes.x = -100;
        attributes.y = -100;
        attributes.width = 1;
        attributes.height = 1;
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.window_type = GDK_WINDOW_TEMP;
        attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
        return gdk_window_new(nullptr, &attributes, GDK_WA_X | GDK_WA_Y);
    }();
    return window;
}

// The items of a format-32 property of the given type (windows, atoms), as
// Xlib hands them back: as longs. Empty when the window has none.
std::vector<unsigned long> property_items(::Display* display, ::Window window, char const* property, Atom kind)
{
    std::vector<unsigned long> items;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 65536, False, kind,
        &type, &format, &count, &left, &data);
    if (status == Success && type == kind && format == 32) {
        auto const* listed = reinterpret_cast<unsigned long const*>(data);
        items.assign(listed, listed + count);
    }
    if (data)
        XFree(data);
    return items;
}

// The window manager's clients, the lowest first.
std::vector<::Window> managed_windows(::Display* display)
{
    auto windows = property_items(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return windows.empty() ? property_items(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)
                           : windows;
}

bool has_state(::Display* display, ::Window window, Atom state)
{
    auto const states = property_items(display, window, "_NET_WM_STATE", XA_ATOM);
    return std::ranges::find(states, state) != states.end();
}

// The child of the root that holds the window: the window manager's frame
// around it, or the window itself where it has none. 0 when the window is
// gone.
::Window top_level_of(::Display* display, ::Window window)
{
    ::Window const root = DefaultRootWindow(display);
    while (window) {
        ::Window root_seen = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root_seen, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}

// A child of the root as it stands on the screen, its border included.
struct TopLevel {
    ::Window id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool holds(int px, int py) const { return x <= px && px < x + width && y <= py && py < y + height; }
};

// The root's children a person can see, the topmost first: mapped, drawn
// (not input-only), and not the frame of a client the window manager marks
// hidden. The X server's own stacking of the root's children is the order
// the window manager's stacking list follows, with the windows it does not
// manage (menus, tooltips, pop-ups) in their places among them.
std::vector<TopLevel> shown_top_levels(::Display* display)
{
    std::set<::Window> hidden;
    Atom const hidden_state = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    for (auto client : managed_windows(display)) {
        if (has_state(display, client, hidden_state))
            hidden.insert(top_level_of(display, client));
    }
    ::Window root_seen = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> shown;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_seen, &parent, &children, &count))
        return shown;
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
            || attributes.c_class != InputOutput || hidden.contains(children[i]))
            continue;
        int const border = 2 * attributes.border_width;
        shown.push_back({children[i], attributes.x, attributes.y, attributes.width + border,
            attributes.height + border});
    }
    if (children)
        XFree(children);
    return shown;
}

} // namespace

bool display_is_x11()
{
    return x_display() != nullptr;
}

std::vector<std::string> atom_names(GtkWidget* toplevel, char const* property)
{
    std::vector<std::string> names;
    ::Display* display = x_display();
    ::Window window = window_id(toplevel);
    if (!display || !window)
        return names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
        XA_ATOM, &type, &format, &count, &left, &data);
    if (status == Success && type == XA_ATOM && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            names.emplace_back(name ? name : "");
            if (name)
                XFree(name);
        }
    }
    if (data)
        XFree(data);
    return names;
}

std::optional<double> window_opacity(GtkWidget* toplevel)
{
    ::Display* display = x_display();
    ::Window window = window_id(toplevel);
    if (!display || !window)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    double opacity = 1;
    int status = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), 0, 1,
        False, XA_CARDINAL, &type, &format, &count, &left, &data);
    // A format-32 property comes back as longs; the value is 32 bits wide.
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 1)
        opacity = static_cast<double>(*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL) / 0xffffffffUL;
    // The property is fixed-point; a half written as 0x7fffffff reads as 0.5.
    opacity = std::round(opacity * 10000) / 10000;
    if (data)
        XFree(data);
    return opacity;
}

std::optional<bool> input_shape_empty(GtkWidget* toplevel)
{
    ::Display* display = x_display();
    ::Window window = window_id(toplevel);
    int event_base = 0;
    int error_base = 0;
    if (!display || !window || !XShapeQueryExtension(display, &event_base, &error_base))
        return std::nullopt;
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    if (rectangles)
        XFree(rectangles);
    return count == 0;
}

guint32 server_time(GtkWidget* toplevel)
{
    GdkWindow* native = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    return native && GDK_IS_X11_WINDOW(native) ? gdk_x11_get_server_time(native) : GDK_CURRENT_TIME;
}

unsigned long active_window()
{
    ::Display* display = x_display();
    if (!display)
        return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    unsigned long active = 0;
    int status = XGetWindowProperty(display, x_root(), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
        False, XA_WINDOW, &type, &format, &count, &left, &data);
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1)
        active = *reinterpret_cast<::Window*>(data);
    if (data)
        XFree(data);
    return active;
}

void activate_window(unsigned long window)
{
    ::Display* display = x_display();
    if (!display || !window)
        return;
    constexpr long kFromPager = 2;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = kFromPager;
    event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(clock_window()));
    XSendEvent(display, x_root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

std::vector<ClientWindow> client_windows()
{
    std::vector<ClientWindow> clients;
    ::Display* display = x_display();
    if (!display)
        return clients;
    GdkDisplay* gdk = gdk_display_get_default();
    for (auto window : managed_windows(display)) {
        ClientWindow client;
        client.id = window;
        client.pid = window_pid(window);
        XClassHint hint {};
        gdk_x11_display_error_trap_push(gdk);
        Status const named = XGetClassHint(display, window, &hint);
        gdk_x11_display_error_trap_pop_ignored(gdk);
        if (named) {
            client.instance = hint.res_name ? hint.res_name : "";
            client.class_name = hint.res_class ? hint.res_class : "";
        }
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        clients.push_back(std::move(client));
    }
    return clients;
}

// Windows may come and go while they are looked at: the requests' errors
// are trapped, and a window gone counts as not shown.
std::optional<bool> topmost_at(GtkWidget* toplevel, std::vector<Point> const& points)
{
    ::Display* display = x_display();
    if (!display)
        return std::nullopt;
    ::Window const own = window_id(toplevel);
    if (!own)
        return false;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    auto const shown = shown_top_levels(display);
    ::Window const own_top = top_level_of(display, own);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    if (!own_top)
        return false;
    // The root's pixels are the device's; the points are logical ones.
    int const scale = gdk_window_get_scale_factor(gtk_widget_get_window(toplevel));
    for (auto const& point : points) {
        int const x = static_cast<int>(std::floor(point.x * scale));
        int const y = static_cast<int>(std::floor(point.y * scale));
        auto const on_top = std::ranges::find_if(shown, [&](TopLevel const& top) { return top.holds(x, y); });
        if (on_top == shown.end() || on_top->id != own_top)
            return false;
    }
    return true;
}

int window_pid(unsigned long window)
{
    ::Display* display = x_display();
    if (!display || !window)
        return 0;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    int pid = 0;
    int status = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
        XA_CARDINAL, &type, &format, &count, &left, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 1)
        pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// A window may be destroyed by its client at any moment: the requests'
// errors are trapped, never GDK's fatal default.
bool window_exists(unsigned long window)
{
    GdkDisplay* gdk = gdk_display_get_default();
    ::Display* display = x_display();
    if (!display || !window)
        return false;
    gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes attributes {};
    Status found = XGetWindowAttributes(display, window, &attributes);
    bool const failed = gdk_x11_display_error_trap_pop(gdk) != 0;
    return found != 0 && !failed;
}

unsigned long window_id(GtkWidget* toplevel)
{
    GdkWindow* native = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    return native && GDK_IS_X11_WINDOW(native) ? GDK_WINDOW_XID(native) : 0;
}

bool system_tray_present()
{
    ::Display* display = x_display();
    if (!display)
        return false;
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != 0;
}

FocusMove focus_move(GdkXEvent* event, GtkWidget* toplevel)
{
    ::Display* display = x_display();
    if (!display || !event)
        return FocusMove::Kept;
    auto const focus = focus_event(*static_cast<XEvent const*>(static_cast<void const*>(event)), display);
    if (!focus || focus->window != window_id(toplevel) || moved_by_grab(focus->mode)
        || !crosses_the_border(focus->detail))
        return FocusMove::Kept;
    return focus->in ? FocusMove::In : FocusMove::Out;
}

void keep_from_window_manager(GtkWidget* toplevel)
{
    gtk_widget_realize(toplevel);
    if (GdkWindow* native = gtk_widget_get_window(toplevel))
        gdk_window_set_override_redirect(native, TRUE);
}

} // namespace vorna::platform::gtk::x11
