#pragma once

// The smaller services of the desktop: starting at login, the clipboard,
// the light or dark appearance, and which application has the focus.

#include "engine/foundations/result.h"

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

enum class Appearance { System, Light, Dark };

class Look {
public:
    virtual ~Look() = default;
    // System follows the desktop's theme again.
    virtual void apply(Appearance appearance) = 0;
    virtual bool system_prefers_dark() const = 0;
};

// Activation: making this application the active one, and handing the
// focus back to the window that had it before.
class Focus {
public:
    virtual ~Focus() = default;
    virtual void activate_app() = 0;
    virtual void remember_active_window() = 0;
    virtual void give_focus_back() = 0;
};

} // namespace vorna::platform
