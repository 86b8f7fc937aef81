#pragma once

// The platform the application runs on: one object per role, all owned by
// one Platform. The GTK platform is the real desktop (GTK 3, WebKitGTK, X11);
// the headless platform keeps everything in memory and records what a
// person would have seen, for the suites.

#include "src/platform/app.h"
#include "src/platform/desktop.h"
#include "src/platform/choosers.h"
#include "src/platform/displays.h"
#include "src/platform/session_desktop.h"
#include "src/platform/shortcut.h"
#include "src/platform/tray.h"
#include "src/platform/windows.h"

#include <memory>

namespace vorna::platform {

class Platform {
public:
    virtual ~Platform() = default;

    virtual App& app() = 0;
    virtual Windows& windows() = 0;
    virtual Displays& displays() = 0;
    virtual Tray& tray() = 0;
    virtual GlobalShortcut& shortcut() = 0;
    virtual Autostart& autostart() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual CardExport& card_export() = 0;
    virtual Look& look() = 0;
    virtual Focus& focus() = 0;
    virtual SessionDesktop& session_desktop() = 0;
    virtual Choosers& choosers() = 0;
};

} // namespace vorna::platform
