#pragma once

// The smaller desktop services on GTK: the clipboard, the light or dark
// preference, and activation with the give-back of focus by EWMH.

#include "src/platform/desktop.h"
#include "src/platform/windows.h"

#include <memory>
#include <string>

namespace vorna::platform::gtk {

std::unique_ptr<Clipboard> make_gtk_clipboard();
// The card on GTK's clipboard as image/png; the save target from
// GtkFileChooserNative (the desktop's portal where one runs), a dialog of
// the window of these that asked.
std::unique_ptr<CardExport> make_gtk_card_export(Windows& windows);
std::unique_ptr<Look> make_gtk_look();
std::unique_ptr<Focus> make_gtk_focus();

// A GTK theme named as dark: "Adwaita-dark", "Arc-Dark", "Yaru:dark".
bool theme_name_is_dark(std::string const& name);
// The theme without its dark ending: "Adwaita" for "Adwaita-dark".
std::string light_sibling(std::string const& theme);

} // namespace vorna::platform::gtk
