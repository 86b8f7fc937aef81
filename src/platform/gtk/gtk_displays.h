#pragma once

// The displays as GDK sees its monitors: geometry, work area and scale, with
// the screen's monitors-changed signal.

#include "src/platform/displays.h"

#include <memory>

namespace vorna::platform::gtk {

std::unique_ptr<Displays> make_gtk_displays();

} // namespace vorna::platform::gtk
