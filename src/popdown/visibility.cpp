/*
 * Turns what a window says of itself, the application's other windows and the displays into the
 * flags of ViewFlags. probe_window_visibility gathers the facts on the main thread and hands them
 * to view_flags_of, which works from its arguments alone. Where the window can tell the stacking
 * at the probe points, that answer then replaces the one worked out from focus and level.
 */
#include "src/popdown/visibility.h"

#include <array>

namespace vorna::lib {

namespace {

// The left and top edges count, the right and bottom ones do not, so a point on the seam of two
// displays belongs to one: with widths of 1000 from x = 0, x = 1000 is on the second.
bool holds(platform::Rect const& rect, platform::Point point)
{
    return rect.x <= point.x && point.x < rect.x + rect.width && rect.y <= point.y && point.y < rect.y + rect.height;
}

} // namespace

ViewFlags view_flags_of(platform::WindowFacts const& window, std::vector<platform::WindowFacts> const& others,
    std::vector<platform::Display> const& displays)
{
    ViewFlags flags;
    flags.visible = window.visible && window.alpha > 0;
    flags.key = window.focused;
    flags.active_space = flags.visible;
    auto const& frame = window.frame;
    platform::Point const centre {frame.x + frame.width * 0.5, frame.y + frame.height * 0.5};
    for (auto const& display : displays)
        flags.on_a_screen = flags.on_a_screen || holds(display.frame, centre);
    flags.unobscured = flags.visible;
    for (auto const& at : probe_points(frame)) {
        for (auto const& other : others) {
            // Another of this application's windows over the point, holding
            // the keyboard or kept above: it is in front.
            bool const in_front = other.focused || other.level > window.level;
            // The list may hold the window itself, as probe_window_visibility passes them all; the
            // label keeps it from obscuring itself.
            if (other.label != window.label && other.visible && in_front && holds(other.frame, at))
                flags.unobscured = false;
        }
        if (!flags.unobscured)
            break;
    }
    return flags;
}

std::vector<platform::Point> probe_points(platform::Rect const& frame)
{
    static constexpr std::array<std::array<double, 2>, 5> kFractions = {
        {{0.5, 0.5}, {0.25, 0.3}, {0.75, 0.3}, {0.25, 0.7}, {0.75, 0.7}}};
    std::vector<platform::Point> points;
    for (auto const& fraction : kFractions)
        points.push_back({frame.x + frame.width * fraction[0], frame.y + frame.height * fraction[1]});
    return points;
}

ViewFlags probe_window_visibility(platform::Windows& windows, platform::Displays& displays, std::string const& label)
{
    auto* window = windows.find(label);
    if (!window)
        return {};
    std::vector<platform::WindowFacts> others;
    for (auto* other : windows.all())
        others.push_back(other->facts());
    auto const facts = window->facts();
    auto flags = view_flags_of(facts, others, displays.displays());
    // An empty answer leaves the flag as worked out above.
    if (auto const topmost = window->topmost_at(probe_points(facts.frame)))
        flags.unobscured = flags.visible && *topmost;
    return flags;
}

} // namespace vorna::lib
