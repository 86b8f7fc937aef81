#include "src/platform/gtk/gtk_platform.h"

#include "engine/foundations/homes.h"
#include "src/config/config.h"
#include "src/config/folders.h"
#include "src/platform/gtk/gtk_app.h"
#include "src/platform/gtk/gtk_choosers.h"
#include "src/platform/gtk/gtk_desktop.h"
#include "src/platform/gtk/gtk_displays.h"
#include "src/platform/gtk/gio_session_desktop.h"
#include "src/platform/gtk/gtk_shortcut.h"
#include "src/platform/gtk/gtk_windows.h"
#include "src/platform/gtk/xdg_autostart.h"
#include "src/platform/guard.h"

#include <gtk/gtk.h>

namespace vorna::platform::gtk {

// The pages run in short bursts, a model built after a scan and a draw at
// an opening, where the engine's optimising compiler costs more than it
// earns: over a 2,000-session home the web process held 3 to 6 MiB more
// with it and spent more time compiling, for openings about 5 ms quicker.
// The baseline compiler stays, for what runs every frame, such as the pinch,
// but only for code that has run some twenty thousand steps: at its usual
// threshold it compiled most of what a scan's model and an opening run once
// or twice, and its code held 2 to 3 MiB more, for about the same CPU time.
//
// Each scan builds the page's model again, and the engine's usual heap
// grows with that churn for minutes before it collects in full: after
// two and a half minutes closed the web process held 63 MiB, against
// 48 MiB with the engine's small-heap mode, which collects in full and
// sweeps at once, for about a third of a second more work in those
// minutes and openings some 5 to 8 ms slower.
//
// An opening paints through buffers the allocator keeps once they are
// freed, its trim threshold having followed the largest of them; fixed at
// 128 KiB, as in the program's own process (which also keeps the threshold
// for mapping a block on its own at 128 KiB), an open pop-down's web process
// held about 1.4 MiB less, after hiding too.
//
// A value set in the environment already is left as it is, and none of
// these reaches the programs the person starts from here.
void GtkPlatform::tune_web_processes()
{
    config::set_for_own_helpers("JSC_useDFGJIT", "false");
    config::set_for_own_helpers("JSC_forceMiniVMMode", "true");
    config::set_for_own_helpers("JSC_thresholdForJITAfterWarmUp", "20000");
    config::set_for_own_helpers("JSC_thresholdForJITSoon", "5000");
    config::set_for_own_helpers("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072");
}

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::open()
{
    // The window placement, the input shapes, the global keys and the focus
    // hand-over all need X11; a Wayland session gives it through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        auto display = scanner::process_env("DISPLAY");
        return std::unexpected("cannot open the X11 display "
            + (display ? "\"" + *display + "\"" : std::string("(DISPLAY is not set)")));
    }
    auto program = config::running_program_path();
    if (!program)
        return std::unexpected(program.error());
    std::string id(config::kAppIdentifier);
    std::unique_ptr<GtkPlatform> platform(new GtkPlatform());
    platform->m_app = make_gtk_app(id);
    platform->m_windows = make_gtk_windows();
    platform->m_displays = make_gtk_displays();
    platform->m_tray = std::make_unique<GtkTray>(id);
    platform->m_shortcut = make_gtk_shortcut();
    platform->m_autostart = make_xdg_autostart(scanner::process_env, id, *program);
    platform->m_clipboard = make_gtk_clipboard();
    platform->m_card_export = make_gtk_card_export(*platform->m_windows);
    platform->m_look = make_gtk_look();
    platform->m_focus = make_gtk_focus();
    platform->m_guarded_windows = guarded_windows(*platform->m_windows, *platform->m_displays);
    platform->m_guarded_focus = guarded_focus(*platform->m_focus);
    platform->m_session_desktop = make_gio_session_desktop();
    platform->m_choosers = make_gtk_choosers(*platform->m_windows);
    return platform;
}

} // namespace vorna::platform::gtk
