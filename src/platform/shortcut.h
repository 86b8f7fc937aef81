#pragma once

// The global shortcut: an accelerator text such as "Ctrl+Alt+Cmd+V" (Cmd is
// the Super key here), registered with the display server so that a press
// reaches the application whichever window has the focus.

#include "engine/foundations/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace vorna::platform {

struct Accelerator {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key; // the key's name: "V", "F5", "Space", "Comma"
    bool operator==(Accelerator const&) const = default;
};

// Modifier names (Ctrl, Control, Alt, Option, Shift, Cmd, Command, Super,
// CmdOrCtrl, CommandOrControl) and one key (a letter, a digit, KeyA to KeyZ,
// Digit0 to Digit9, F1 to F24, Space, the named keys and the punctuation
// keys), joined by "+", in any case, blanks around the parts allowed. Cmd is
// the Super key; CmdOrCtrl is Control. The failure text says what is wrong,
// without the text itself.
[[nodiscard]] Result<Accelerator> parse_accelerator(std::string const& text);

// The label a person sees: the modifiers as a Linux desktop names them,
// "Ctrl", "Alt", "Shift" and "Super" in that order (CmdOrCtrl is Ctrl),
// then the key, joined with "+": "Ctrl+Alt+Cmd+V" gives "Ctrl+Alt+Super+V".
// Any text has one: an unknown part counts as the key, and a later key
// replaces an earlier one.
std::string shortcut_label(std::string_view text);

class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;

    // Fails with a text when another program holds it or the display server
    // offers no global keys. pressed runs on the main thread, on a press only.
    [[nodiscard]] virtual Result<void> register_shortcut(Accelerator const& accelerator,
        std::function<void()> pressed) = 0;
    virtual void unregister_shortcut() = 0;
};

} // namespace vorna::platform
