#pragma once

// The session desktop on Linux, through GIO: links go to the handler the
// desktop registered for their scheme, apps are desktop entries, and a
// script runs in the terminal GIO picks for entries that need one. The
// products' bundle identifiers map to desktop-entry ids through one table;
// there is no portable way to raise another program's window, so an
// activation answers false and opening the entry is what brings it forward.

#include "src/platform/session_desktop.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::platform::gtk {

// The desktop-entry id of a built-in product's bundle identifier; an id
// that already names an entry ("<name>.desktop") is its own.
std::optional<std::string> desktop_entry_for_bundle_id(std::string_view bundle_id);

std::unique_ptr<SessionDesktop> make_gio_session_desktop();

// Opens a URI in the app the desktop chose for it, started with the
// person's environment (without what this program set for its own helpers).
Result<void> open_in_default_app(std::string const& uri);

} // namespace vorna::platform::gtk
