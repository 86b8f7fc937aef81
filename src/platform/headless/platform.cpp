/*
 * Builds the in-memory roles around one shared Sightings, then puts the guard's wrappers around
 * windows and focus.
 */
#include "src/platform/headless/platform.h"

#include "src/platform/guard.h"

namespace vorna::platform::headless {

std::vector<Display> one_display()
{
    return {plain_display({0, 0, 1440, 900})};
}

// Members are built in the header's declaration order: m_seen and m_displays must stay above the
// objects that take them, and the wrappers below what they wrap.
HeadlessPlatform::HeadlessPlatform(std::vector<Display> displays)
    : m_displays(std::move(displays))
    , m_windows(m_displays, m_seen)
    , m_tray(m_seen)
    , m_shortcut(m_seen)
    , m_autostart(m_seen)
    , m_clipboard(m_seen)
    , m_card_export(m_seen)
    , m_focus(m_seen)
    , m_session_desktop(m_seen)
    , m_guarded_windows(guarded_windows(m_windows, m_displays))
    , m_guarded_focus(guarded_focus(m_focus))
{
    m_displays.after_change([this] { m_windows.look_at_all(); });
}

HeadlessPlatform::~HeadlessPlatform() = default;

} // namespace vorna::platform::headless
