#pragma once

// Windows by label on GTK, each a toplevel GtkWindow holding one WebKitGTK
// web view. The page talks to the application through the script message
// handler "vorna" with replies:
//     window.webkit.messageHandlers.vorna.postMessage(text) -> Promise
// which resolves with the answer text or rejects with the failure text.
// Messages are taken only while the web view shows a page of the origin the
// window was opened with.

#include "src/platform/windows.h"

#include <memory>
#include <string>
#include <vector>

// GTK's own declaration, so that this header needs no GTK to be included.
typedef struct _GtkWindow GtkWindow;

namespace vorna::platform::gtk {

inline constexpr char const* kPageMessageHandler = "vorna";

std::unique_ptr<Windows> make_gtk_windows();

// The origin a page address belongs to: "scheme://host[:port]" in lower
// case, or "scheme:" for addresses without a host (data:, about:).
std::string origin_of(std::string const& url);

// The names of the atoms in an atom-list property of the window's X window
// (such as "_NET_WM_STATE"); empty before the window is realized. The
// window manager's own record of the window, for checks and diagnostics.
std::vector<std::string> window_atoms(Window& window, std::string const& property);

// The toplevel behind a window of these (or behind the guard's wrapper of
// one), for the dialogs that belong to it; none for a window of another
// kind.
GtkWindow* toplevel_of(Window& window);

} // namespace vorna::platform::gtk
