/*
 * Shifts x by the test offset when placing a window and by the opposite amount when reading its
 * frame, so both directions use the same coordinates.
 */
#include "src/popdown/placement.h"

#include "src/platform/guard.h"

namespace vorna::lib {

bool place_window_on_first_screen(platform::App& app, platform::Window& window, platform::Rect frame)
{
    if (!app.on_main_thread())
        return false;
    window.set_origin({frame.x + platform::test_window_offset(), frame.y});
    window.set_size(frame.width, frame.height);
    return true;
}

platform::Rect guarded_window_bounds(platform::Window const& window)
{
    auto frame = window.facts().frame;
    frame.x -= platform::test_window_offset();
    return frame;
}

} // namespace vorna::lib
