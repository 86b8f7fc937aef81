#pragma once

// The headless platform: every role in memory, for the suites. The
// application reaches windows and focus only through the guard's wrappers,
// as on the real desktop; a test reaches the recording objects beside them
// and reads what a person would have seen.

#include "src/platform/headless/app.h"
#include "src/platform/headless/desktop.h"
#include "src/platform/headless/displays.h"
#include "src/platform/headless/session_desktop.h"
#include "src/platform/headless/shortcut.h"
#include "src/platform/headless/sightings.h"
#include "src/platform/headless/tray.h"
#include "src/platform/headless/windows.h"
#include "src/platform/platform.h"

#include <memory>

namespace vorna::platform::headless {

// One display of 1440 x 900 at the origin.
std::vector<Display> one_display();

class HeadlessPlatform final : public Platform {
public:
    explicit HeadlessPlatform(std::vector<Display> displays = one_display());
    ~HeadlessPlatform() override;

    App& app() override { return m_app; }
    Windows& windows() override { return *m_guarded_windows; }
    Displays& displays() override { return m_displays; }
    Tray& tray() override { return m_tray; }
    GlobalShortcut& shortcut() override { return m_shortcut; }
    Autostart& autostart() override { return m_autostart; }
    Clipboard& clipboard() override { return m_clipboard; }
    CardExport& card_export() override { return m_card_export; }
    Look& look() override { return m_look; }
    Focus& focus() override { return *m_guarded_focus; }
    SessionDesktop& session_desktop() override { return m_session_desktop; }
    Choosers& choosers() override { return m_choosers; }

    HeadlessApp& headless_app() { return m_app; }
    HeadlessDisplays& headless_displays() { return m_displays; }
    // The windows behind the guard, for tests that get past it on purpose.
    HeadlessWindows& headless_windows() { return m_windows; }
    HeadlessWindow* headless_window(std::string const& label) { return m_windows.find_headless(label); }
    HeadlessTray& headless_tray() { return m_tray; }
    HeadlessShortcut& headless_shortcut() { return m_shortcut; }
    HeadlessAutostart& headless_autostart() { return m_autostart; }
    HeadlessClipboard& headless_clipboard() { return m_clipboard; }
    HeadlessCardExport& headless_card_export() { return m_card_export; }
    HeadlessLook& headless_look() { return m_look; }
    HeadlessFocus& headless_focus() { return m_focus; }
    HeadlessSessionDesktop& headless_session_desktop() { return m_session_desktop; }
    HeadlessChoosers& headless_choosers() { return m_choosers; }

    Sightings const& seen() const { return m_seen; }

private:
    Sightings m_seen;
    HeadlessApp m_app;
    HeadlessDisplays m_displays;
    HeadlessWindows m_windows;
    HeadlessTray m_tray;
    HeadlessShortcut m_shortcut;
    HeadlessAutostart m_autostart;
    HeadlessClipboard m_clipboard;
    HeadlessCardExport m_card_export;
    HeadlessLook m_look;
    HeadlessFocus m_focus;
    HeadlessSessionDesktop m_session_desktop;
    HeadlessChoosers m_choosers;
    std::unique_ptr<Windows> m_guarded_windows;
    std::unique_ptr<Focus> m_guarded_focus;
};

} // namespace vorna::platform::headless
