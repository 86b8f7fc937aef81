/*
 * Keeps a replaceable list of displays and calls the change handlers directly, on the thread that
 * calls change_to.
 */
#include "src/platform/headless/displays.h"

namespace vorna::platform::headless {

Display plain_display(Rect frame)
{
    return {.frame = frame, .work_area = frame, .scale = 1};
}

HeadlessDisplays::HeadlessDisplays(std::vector<Display> displays)
    : m_displays(std::move(displays))
{
}

void HeadlessDisplays::on_change(std::function<void()> handler)
{
    m_handlers.push_back(std::move(handler));
}

void HeadlessDisplays::change_to(std::vector<Display> displays)
{
    // Replaced before any handler runs, so a handler that calls displays gets the new list.
    m_displays = std::move(displays);
    for (auto const& handler : m_handlers)
        handler();
    if (m_after_change)
        m_after_change();
}

} // namespace vorna::platform::headless
