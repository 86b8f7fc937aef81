#pragma once

// The displays of the desktop: their frames and work areas, and a callback
// when they change.

#include "src/platform/geometry.h"

#include <functional>
#include <vector>

namespace vorna::platform {

struct Display {
    Rect frame;
    Rect work_area; // the frame without panels and docks
    double scale = 1;
    bool operator==(Display const&) const = default;
};

class Displays {
public:
    virtual ~Displays() = default;

    virtual std::vector<Display> displays() const = 0;
    // Adds a handler, called on the main thread after the displays changed;
    // every handler added runs, in the order added (the guard adds its own).
    virtual void on_change(std::function<void()> handler) = 0;
};

// The frames of the displays, in their order.
std::vector<Rect> display_frames(std::vector<Display> const& displays);

} // namespace vorna::platform
