#pragma once

// The real Linux desktop: GTK 3 with WebKitGTK on X11 (under Wayland through
// XWayland), the tray item over D-Bus, keybinder for the global shortcut and
// an XDG autostart entry for the login item.

#include "src/platform/gtk/gtk_tray.h"
#include "src/platform/platform.h"

#include <memory>

namespace vorna::platform::gtk {

class GtkPlatform final : public Platform {
public:
    // Opens the X11 display (GDK_BACKEND=x11) on the calling thread, which
    // is then the main thread; fails when none can be opened.
    [[nodiscard]] static Result<std::unique_ptr<GtkPlatform>> open();
    // The script engine's and the allocator's settings for the web
    // processes the program starts. They read them from the environment
    // they inherit, which may only change before any other thread runs:
    // this comes first in main.
    static void tune_web_processes();

    App& app() override { return *m_app; }
    // Windows and focus reach the application through the test-run guard's
    // wrappers, as on every platform.
    Windows& windows() override { return *m_guarded_windows; }
    Displays& displays() override { return *m_displays; }
    GtkTray& tray() override { return *m_tray; }
    GlobalShortcut& shortcut() override { return *m_shortcut; }
    Autostart& autostart() override { return *m_autostart; }
    Clipboard& clipboard() override { return *m_clipboard; }
    CardExport& card_export() override { return *m_card_export; }
    Look& look() override { return *m_look; }
    Focus& focus() override { return *m_guarded_focus; }
    SessionDesktop& session_desktop() override { return *m_session_desktop; }
    Choosers& choosers() override { return *m_choosers; }

private:
    GtkPlatform() = default;

    std::unique_ptr<App> m_app;
    std::unique_ptr<Windows> m_windows;
    std::unique_ptr<Displays> m_displays;
    std::unique_ptr<GtkTray> m_tray;
    std::unique_ptr<GlobalShortcut> m_shortcut;
    std::unique_ptr<Autostart> m_autostart;
    std::unique_ptr<Clipboard> m_clipboard;
    std::unique_ptr<CardExport> m_card_export;
    std::unique_ptr<Look> m_look;
    std::unique_ptr<Focus> m_focus;
    std::unique_ptr<Windows> m_guarded_windows;
    std::unique_ptr<Focus> m_guarded_focus;
    std::unique_ptr<SessionDesktop> m_session_desktop;
    std::unique_ptr<Choosers> m_choosers;
};

} // namespace vorna::platform::gtk
