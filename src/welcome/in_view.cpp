/*
 * Decides whether a window is in view and counts how long it has stayed so.
 */
#include "src/welcome/in_view.h"

namespace vorna::welcome {

bool in_view(ViewFlags const& flags)
{
    return flags.visible && flags.active_space && flags.on_a_screen && (flags.key || flags.unobscured);
}

nlohmann::json view_flags_json(ViewFlags const& flags)
{
    return {{"visible", flags.visible}, {"key", flags.key}, {"active_space", flags.active_space},
        {"on_a_screen", flags.on_a_screen}, {"unobscured", flags.unobscured}};
}

// The first tick in view counts 0, so the ninth in a row reaches 2.0. The answer stays true on
// later ticks until one is out of view.
bool InViewCount::tick(bool now_in_view)
{
    if (m_previous && now_in_view)
        m_seconds += 0.25;
    else
        m_seconds = 0;
    m_previous = now_in_view;
    return m_seconds >= kSeenAfterSeconds;
}

} // namespace vorna::welcome
