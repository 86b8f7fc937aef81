/*
 * Pairs each of the pop-down's two modes with its stacking level and sets both on every call, so
 * that neither mode keeps the level of the other.
 */
#include "src/popdown/panel.h"

#include "src/state/launch_clock.h"

namespace vorna::lib {

void set_mode_level(platform::Window* window, bool docked)
{
    if (!window)
        return;
    window->set_panel_mode(docked ? platform::PanelMode::Docked : platform::PanelMode::TornOff);
    window->set_level(docked ? platform::kPopUpMenuLevel : platform::kFloatingLevel);
}

void set_popdown_level(platform::Window* window)
{
    set_mode_level(window, true);
}

void keep_webview_painting(platform::Window*)
{
    log_line("test mode: web view keeps painting off-screen: false");
}

} // namespace vorna::lib
