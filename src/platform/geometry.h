#pragma once

// Points and rectangles of the desktop, in the display server's logical
// pixels (X11: origin at the top left, y growing downward).

namespace vorna::platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(Point const&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(Rect const&) const = default;
};

// Shares interior area with other; touching edges do not overlap.
inline bool overlaps(Rect const& a, Rect const& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

} // namespace vorna::platform
