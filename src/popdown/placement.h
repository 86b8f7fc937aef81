#pragma once

// Setting and reading a window's frame in the page's coordinates: global
// logical points, origin at the top left of the first display, y downward.
// The test-run offset that keeps test windows off every display is added to
// x on the way in and taken off on the way out, so the page never sees it.

#include "src/platform/app.h"
#include "src/platform/geometry.h"
#include "src/platform/windows.h"

#include <optional>
#include <string_view>

namespace vorna::lib {

// The refusal of every window command when window "main" is not there.
inline constexpr std::string_view kNoWindow = "no window";

// Sets the frame directly; false off the main thread.
bool place_window_on_first_screen(platform::App& app, platform::Window& window, platform::Rect frame);

// The window's frame as the page sees it.
platform::Rect guarded_window_bounds(platform::Window const& window);

} // namespace vorna::lib
