#include "src/platform/headless/tray.h"

#include <algorithm>

namespace vorna::platform::headless {

namespace {

// Where the host gives no geometry, the item is taken to be a small square
// around the last click, as on a tray that only reports click points.
constexpr double kClickSquare = 24;

} // namespace

HeadlessTray::HeadlessTray(Sightings& seen)
    : m_seen(seen)
{
}

Result<bool> HeadlessTray::create(Menu const& menu, TrayHandlers handlers)
{
    m_menu = menu;
    m_handlers = std::move(handlers);
    if (!m_host_present)
        return false;
    if (!m_exists)
        m_seen.add(SightingKind::TrayItem, "tray item shown");
    m_exists = true;
    return true;
}

std::optional<Rect> HeadlessTray::frame() const
{
    if (!m_exists)
        return std::nullopt;
    if (m_host_frame)
        return m_host_frame;
    if (m_last_click)
        return Rect {m_last_click->x - kClickSquare / 2, m_last_click->y - kClickSquare / 2, kClickSquare, kClickSquare};
    return std::nullopt;
}

void HeadlessTray::remove()
{
    m_exists = false;
    m_last_click.reset();
}

void HeadlessTray::set_panel_dark(bool dark)
{
    bool const changed = dark != m_panel_dark;
    m_panel_dark = dark;
    if (changed && m_exists && m_handlers.panel_look_changed)
        m_handlers.panel_look_changed();
}

bool HeadlessTray::click(Point where)
{
    if (!m_exists)
        return false;
    m_last_click = where;
    if (m_handlers.activated)
        m_handlers.activated(where);
    return true;
}

bool HeadlessTray::choose(std::string const& id)
{
    if (!m_exists || id.empty())
        return false;
    auto const entry = std::ranges::find_if(m_menu, [&](MenuEntry const& e) { return e.id == id && !e.separator; });
    if (entry == m_menu.end() || !entry->enabled)
        return false;
    if (m_handlers.menu_chosen)
        m_handlers.menu_chosen(id);
    return true;
}

} // namespace vorna::platform::headless
