#pragma once

// The choosers of the GTK desktop: the toolkit's native file chooser (the
// portal's where the desktop has one), modal, on the main thread.

#include "src/platform/choosers.h"

#include <memory>

namespace vorna::platform::gtk {

std::unique_ptr<Choosers> make_gtk_choosers();

} // namespace vorna::platform::gtk
