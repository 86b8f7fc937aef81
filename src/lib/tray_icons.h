#pragma once

// The tray item's pictures, drawn at start rather than stored: a ring with
// a dot at its centre at rest, and the ring cut open at its upper right for
// a disc when a session asks for the person. Each comes at 22 x 18 and at
// twice that, anti-aliased.

#include "src/platform/tray.h"

#include <cstdint>
#include <vector>

namespace vorna::lib {

inline constexpr std::uint32_t kTrayTeal = 0xFF2A9479;
inline constexpr std::uint32_t kTrayOrange = 0xFFD4623C;

enum class TrayPicture { Rest, Asking };

// Mono pictures take ink, the panel's text colour (the desktop has no
// template images that it would recolour itself).
std::vector<platform::IconImage> tray_icon(TrayPicture picture, bool colour, std::uint32_t ink);

} // namespace vorna::lib
