#pragma once

// The pop-down's two ways of being and their stacking: docked (hanging under
// the tray item, above every window, on every workspace) and torn off (a
// window the window manager handles like any other, kept above). Main
// thread only; a missing window does nothing.

#include "src/platform/windows.h"

#include <string>

namespace vorna::lib {

// Docked or torn off, mode first, then the level.
void set_mode_level(platform::Window* window, bool docked);
// The docked mode, which the pop-down starts in.
void set_popdown_level(platform::Window* window);

// A test run's window sits off every display; the line says whether its web
// view is kept painting there. WebKitGTK offers no switch for it.
void keep_webview_painting(platform::Window* window);

} // namespace vorna::lib
