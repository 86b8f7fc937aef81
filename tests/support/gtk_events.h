#pragma once

// Touchpad pinches as GDK hands them to a window, for the desktop suites
// that put events on the web view themselves. Header only, like
// gtk_desktop.h; the suites that include it link GTK.

#include <gtk/gtk.h>

namespace vorna::testing {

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
