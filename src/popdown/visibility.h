#pragma once

// How much of a window a person can see: the five flags a look at it gives
// (the welcome windows count as seen by them).

#include "src/platform/displays.h"
#include "src/platform/windows.h"

#include <vector>

namespace vorna::lib {

// In this order: shown (and not minimised), holding the keyboard, on the
// workspace shown, its centre on a display, and no other window above any
// of five inner points.
struct ViewFlags {
    bool visible = false;
    bool key = false;
    bool active_space = false;
    bool on_a_screen = false;
    bool unobscured = false;
    bool operator==(ViewFlags const&) const = default;
};

// From what the window and the others say of themselves. A window manager
// unmaps the windows of the workspaces not shown, so a visible window is on
// the one shown. Of the other programs' windows nothing is known here: a
// window that holds the keyboard is taken as the one in front.
ViewFlags view_flags_of(platform::WindowFacts const& window, std::vector<platform::WindowFacts> const& others,
    std::vector<platform::Display> const& displays);

// The five points of a frame a look tests, in the order tested: the
// centre, then a quarter and three quarters across at 30 % and at 70 % of
// the height.
std::vector<platform::Point> probe_points(platform::Rect const& frame);

// Main thread: the flags of the window with the label; all false without it.
// Where the display server tells the stacking of every program's windows,
// a window of any program over one of the points obscures it; elsewhere
// only this application's windows are known.
ViewFlags probe_window_visibility(platform::Windows& windows, platform::Displays& displays,
    std::string const& label);

} // namespace vorna::lib
