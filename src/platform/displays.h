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

// The pointer, in global logical pixels, and whether its first button is
// held; known is false where the display server cannot tell.
struct PointerState {
    bool known = false;
    Point position = {};
    bool left_held = false;
    bool operator==(PointerState const&) const = default;
};

class Displays {
public:
    virtual ~Displays() = default;

    virtual std::vector<Display> displays() const = 0;
    // Adds a handler, called on the main thread after the displays changed;
    // every handler added runs, in the order added (the guard adds its own).
    virtual void on_change(std::function<void()> handler) = 0;

    // Read on the main thread.
    virtual PointerState pointer() const { return {}; }
};

// The frames of the displays, in their order.
std::vector<Rect> display_frames(std::vector<Display> const& displays);

} // namespace vorna::platform
