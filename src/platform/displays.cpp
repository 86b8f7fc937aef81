/*
 * Copies out the displays' frames, so that frame i belongs to display i; no displays give none.
 */
#include "src/platform/displays.h"

namespace vorna::platform {

std::vector<Rect> display_frames(std::vector<Display> const& displays)
{
    std::vector<Rect> frames;
    frames.reserve(displays.size());
    for (auto const& display : displays)
        frames.push_back(display.frame);
    return frames;
}

} // namespace vorna::platform
