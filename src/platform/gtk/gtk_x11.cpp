#include "src/platform/gtk/gtk_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <optional>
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
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, x_root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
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
