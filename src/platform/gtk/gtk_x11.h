#pragma once

// The few X11 requests GTK does not make for us: window-manager properties,
// the active window by EWMH and the system tray's presence. Kept in one
// place because Xlib's macros (None, Above, Below, Status) clash with names
// elsewhere. Used only inside the GTK platform.

#include "src/platform/geometry.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace vorna::platform::gtk::x11 {

bool display_is_x11();

// The names of the atoms in an atom-list property of a realized toplevel.
std::vector<std::string> atom_names(GtkWidget* toplevel, char const* property);

// The X server's time, for requests the window manager orders by time.
guint32 server_time(GtkWidget* toplevel);

// The window _NET_ACTIVE_WINDOW names on the root window; 0 when none.
unsigned long active_window();

// Asks the window manager to activate a window, as a pager would, stamped
// with the X server's time.
void activate_window(unsigned long window);

// A window the window manager lists as one of its clients: the names its
// WM_CLASS gives (the instance and the class) and the process it names in
// _NET_WM_PID (0 when none).
struct ClientWindow {
    unsigned long id = 0;
    std::string instance;
    std::string class_name;
    int pid = 0;
};

// Every client of the window manager, the lowest first
// (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST); empty without one.
std::vector<ClientWindow> client_windows();

// Whether a realized toplevel is the topmost window of the screen at each
// of the points (global logical pixels), whatever client the others belong
// to; stops at the first point where it is not. None off X11; false when
// the toplevel has no X window.
std::optional<bool> topmost_at(GtkWidget* toplevel, std::vector<Point> const& points);

// The process a window names in _NET_WM_PID; 0 when it names none.
int window_pid(unsigned long window);

// True while the X server still knows the window.
bool window_exists(unsigned long window);

// The window id of a realized toplevel; 0 before it is realized.
unsigned long window_id(GtkWidget* toplevel);

// True when a system tray owns the X11 tray selection of the screen.
bool system_tray_present();

// What an X event says about the keyboard focus of a toplevel. A grab of
// the keyboard (a key another client grabbed, the window manager's move or
// resize, its own keys such as Alt+F4) moves the focus only for its
// duration and gives it back: GDK reports such a grab as a focus change,
// this gives Kept for it. A focus the window manager moves elsewhere while
// it holds a grab (Alt+Tab) is a real change.
enum class FocusMove { Kept, In, Out };
FocusMove focus_move(GdkXEvent* event, GtkWidget* toplevel);

// What the X server holds of a realized toplevel's traits, read back
// rather than remembered: its _NET_WM_WINDOW_OPACITY (1 without one), and
// whether its input shape is empty (every click passes through). None when
// the window is not realized on an X server.
std::optional<double> window_opacity(GtkWidget* toplevel);
std::optional<bool> input_shape_empty(GtkWidget* toplevel);

// Makes a toplevel one the window manager never manages: mapped, it keeps
// the place the application gave it, even off every monitor.
void keep_from_window_manager(GtkWidget* toplevel);

} // namespace vorna::platform::gtk::x11
