#pragma once

// The application object on GTK: GTK's main loop on the main thread, work
// posted through the default main context, and the single instance as a
// well-known name on the session bus with a "Reopen" method.

#include "src/platform/app.h"

#include <memory>
#include <string>

namespace vorna::platform::gtk {

// The object path and interface the first instance answers "Reopen" on.
inline constexpr char const* kInstanceObjectPath = "/dev/dadorvorna/vorna";
inline constexpr char const* kInstanceInterface = "dev.dadorvorna.vorna.Instance";

// The main thread is the calling one. bus_name is the well-known name the
// single instance owns (the application identifier).
std::unique_ptr<App> make_gtk_app(std::string bus_name);

// True once make_accessory ran: every window made later skips the taskbar
// and the pager too.
bool accessory_mode();

} // namespace vorna::platform::gtk
