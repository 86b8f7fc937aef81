#pragma once

// Resizing the pop-down by one of its edges or corners. The window manager
// owns the drag: the resize sets the size limits the page gives, starts the
// window manager's resize at the pointer, watches the first button on the
// main thread as the move does, and answers the window's frame and how many
// frame changes it saw. The self-test's simulation drives the same frame
// computation along a straight path, one step every 16 ms.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"
#include "src/pointer/window_move.h"
#include "src/platform/geometry.h"
#include "src/platform/windows.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::lib {

inline constexpr std::string_view kBadEdge = "bad edge";

// The size limits while a resize runs: the page's "Bounds" record (members
// min_w, min_h, max_w and max_h) is the window's own size limits.
using Bounds = platform::SizeLimits;

std::vector<std::string_view> bounds_fields();
Bounds bounds_from(std::vector<double> const& numbers);

// Non-empty, and only the letters n, s, e and w.
bool valid_edges(std::string_view dir);

// The frame after the pointer travelled (dx, dy) (y downward) from the
// start of a resize by the edges in dir: "e" and "w" change the width with
// the opposite edge kept, "s" and "n" the height likewise; each size within
// its limits (a size that is not a number takes the lower one). Always from
// the starting frame, never from a previous step.
platform::Rect resize_frame(platform::Rect const& start, std::string_view dir, Bounds const& bounds, double dx,
    double dy);

struct ResizeRequest {
    std::string dir;
    Bounds bounds;
    std::optional<platform::Point> start = {}; // the press, from the window's top left
    // A self-test's synthetic drag is under way: the resize follows its
    // events itself.
    bool follow_synthetic = false;
};

// {x, y, w, h, steps}; numbers that are not finite are null.
nlohmann::json resize_result_json(platform::Rect const& frame, std::uint32_t steps);

// The command, answered once through done: "bad edge", "no window",
// "released" (the guard is installed or the button is up), or the frame.
void begin_resize(AppHandle const& app, ResizeRequest const& request, BlockingSpawner const& spawn_blocking,
    MoveDone done);

// The last resize's trace: "m0=(x,y) f0=(x,y wxh) first=(x,y) up=(x,y)
// end=(x,y wxh) got=(x,y wxh)".
std::string read_last_resize_trace();

struct ResizeSim {
    std::string dir;
    double dx = 0;
    double dy = 0;
    std::int32_t steps = 0;
    Bounds bounds;
};

// On the main thread: {x, y, w, h, edge_off:[...]}, the last frame asked for
// and, per step, how far the window's frame was from it right after.
[[nodiscard]] Result<nlohmann::json> debug_resize_sim(AppHandle const& app, ResizeSim const& sim);

} // namespace vorna::lib
