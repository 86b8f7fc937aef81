#pragma once

// Events as GDK hands them to a window, for the desktop suites that put
// events on the web view themselves. Header only, like
// gtk_desktop.h; the suites that include it link GTK.

#include <gtk/gtk.h>

#include <string>

namespace vorna::testing {

// The window the pop-down's web view draws in, or null. A test run keeps
// the pop-down out of sight; its web view is realized all the same.
inline GdkWindow* web_view_window()
{
    GdkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        if (child && std::string(G_OBJECT_TYPE_NAME(child)) == "WebKitWebView")
            found = gtk_widget_get_window(child);
    }
    g_list_free(windows);
    return found;
}

// A two-finger pinch event at (x, y) of window; the caller frees it.
inline GdkEvent* pinch_event(GdkWindow* window, GdkTouchpadGesturePhase phase, double scale, double x, double y)
{
    GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
    event->touchpad_pinch.window = GDK_WINDOW(g_object_ref(window));
    event->touchpad_pinch.phase = phase;
    event->touchpad_pinch.n_fingers = 2;
    event->touchpad_pinch.scale = scale;
    event->touchpad_pinch.x = x;
    event->touchpad_pinch.y = y;
    return event;
}

} // namespace vorna::testing
