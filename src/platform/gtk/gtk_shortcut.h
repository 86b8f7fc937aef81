#pragma once

// The global shortcut on X11, through keybinder (a passive key grab on the
// root window). Cmd is the Super key.

#include "src/platform/shortcut.h"

#include <memory>

namespace vorna::platform::gtk {

std::unique_ptr<GlobalShortcut> make_gtk_shortcut();

// The accelerator as keybinder and GTK write it: "<Control><Alt><Super>v".
[[nodiscard]] Result<std::string> keybinder_text(Accelerator const& accelerator);

} // namespace vorna::platform::gtk
