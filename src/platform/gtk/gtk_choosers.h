#pragma once

// The choosers of the GTK desktop, modal, on the main thread, each one a
// dialog of the window that asked, standing above it: the desktop's own
// app chooser for folders, and the toolkit's native file chooser (the
// portal's where the desktop has one) for a folder.

#include "src/platform/choosers.h"
#include "src/platform/windows.h"

#include <gtk/gtk.h>

#include <memory>

namespace vorna::platform::gtk {

// Windows are the ones the choosers' dialogs belong to.
std::unique_ptr<Choosers> make_gtk_choosers(Windows& windows);

// The toplevel of the window that asked, while it is shown; none when no
// window asked or it is hidden, since a dialog of a hidden window stands
// where no one looks.
GtkWindow* asking_toplevel(Windows& windows, AskingWindow const& asking);

// A native chooser as a modal dialog of the window that asked: the window
// manager keeps a window's dialogs above it, the pop-down's too, though
// that is kept above others.
GtkFileChooserNative* new_native_chooser(Windows& windows, AskingWindow const& asking, char const* title,
    GtkFileChooserAction action, char const* accept, char const* cancel);

} // namespace vorna::platform::gtk
