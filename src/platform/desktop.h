#pragma once

// The smaller services of the desktop: starting at login, the clipboard,
// the share cards' way out, the light or dark appearance, and which
// application has the focus.

#include "engine/foundations/result.h"
#include "src/platform/choosers.h"

#include <optional>
#include <string>

namespace vorna::platform {

// Launch at login, as an XDG autostart entry on a real desktop.
class Autostart {
public:
    virtual ~Autostart() = default;
    [[nodiscard]] virtual Result<void> set_enabled(bool on) = 0;
    virtual bool enabled() const = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    [[nodiscard]] virtual Result<void> write_text(std::string const& text) = 0;
};

// Where a share card goes when it leaves the application: as a PNG on the
// clipboard, or to a file the person picks in the desktop's own chooser.
// Main thread only.
class CardExport {
public:
    virtual ~CardExport() = default;
    [[nodiscard]] virtual Result<void> copy_png(std::string const& png) = 0;
    // The path picked for a file suggested as name (PNG files offered),
    // in a chooser above the window that asked; none when the chooser was
    // dismissed.
    virtual std::optional<std::string> choose_png_target(AskingWindow const& asking, std::string const& name) = 0;
};

enum class Appearance { System, Light, Dark };

class Look {
public:
    virtual ~Look() = default;
    // System follows the desktop's theme again.
    virtual void apply(Appearance appearance) = 0;
    virtual bool system_prefers_dark() const = 0;
};

// Who has the focus, as three signals: a window of this application has
// the keyboard (GTK's own view), the window manager names one of our
// windows active (_NET_ACTIVE_WINDOW), and the active window belongs to
// this process (its _NET_WM_PID).
struct ActivationSignals {
    bool app_active = false;
    bool system_says_active = false;
    bool frontmost_is_us = false;
    bool operator==(ActivationSignals const&) const = default;
};

// The window the window manager names active, and its process.
struct FrontWindow {
    bool present = false;
    unsigned long id = 0;
    int pid = 0; // 0 when the window names none
    bool operator==(FrontWindow const&) const = default;
};

// Activation: making this application the active one, and handing the
// focus back to the window that had it before.
class Focus {
public:
    virtual ~Focus() = default;

    virtual ActivationSignals signals() const { return {}; }
    virtual FrontWindow front() const { return {}; }
    // Asks the window manager to activate the window again; false when it
    // is gone.
    virtual bool give_to(FrontWindow const&) { return false; }
    virtual void activate_app() = 0;
    virtual void remember_active_window() = 0;
    virtual void give_focus_back() = 0;
};

} // namespace vorna::platform
