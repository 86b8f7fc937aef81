#pragma once

// The tray item's pictures. The build draws four PNG files (tools/
// draw-tray-icons): a ring with a dot at its centre at rest, and the ring
// cut open at its upper right for a disc when a session asks for the
// person, each in mono and in colour, 44 x 36 pixels. They are decoded once
// and shown on squares of 22 and 44 pixels (tray hosts fit an icon into a
// square slot), with the item's title as a badge at the lower right and the
// picture then moved to the top of the square.

#include "engine/foundations/result.h"
#include "src/platform/tray.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::lib {

inline constexpr std::uint32_t kTrayTeal = 0xFF2A9479;
inline constexpr std::uint32_t kTrayOrange = 0xFFD4623C;
// The panel's text colour on a light and on a dark desktop, for mono.
inline constexpr std::uint32_t kTrayInkOnLight = 0xFF2E3436;
inline constexpr std::uint32_t kTrayInkOnDark = 0xFFEEEEEC;

inline constexpr int kTrayPictureWidth = 44;
inline constexpr int kTrayPictureHeight = 36;

enum class TrayPicture { Rest, Asking };

// One stored PNG, as the build made it (a generated source).
struct StoredTrayPng {
    TrayPicture picture = TrayPicture::Rest;
    bool colour = false;
    std::string_view png;
};

std::span<StoredTrayPng const> stored_tray_pngs();

// The stored PNG of a picture in a style.
std::string_view tray_png(TrayPicture picture, bool colour);

// A PNG decoded to 0xAARRGGBB rows; the decoder's message when it fails.
[[nodiscard]] Result<platform::IconImage> decode_png(std::string_view png);

// The picture as stored, decoded on first use and kept.
[[nodiscard]] Result<platform::IconImage> tray_picture(TrayPicture picture, bool colour);

// What the item shows: the picture in a style, the ink that mono pictures
// are drawn in (the panel's text colour: the desktop has no template images
// that it would recolour itself) and the title for the badge.
struct TrayIconLook {
    TrayPicture picture = TrayPicture::Rest;
    bool colour = true;
    std::uint32_t ink = kTrayInkOnLight;
    std::string title = {};
};

// The sizes for the tray, 22 x 22 and 44 x 44.
[[nodiscard]] Result<std::vector<platform::IconImage>> tray_icon(TrayIconLook const& look);

// A stored picture described: its size, the pixels drawn (alpha above 0),
// those of them coloured (red, green or blue above 8) and the PNG's bytes.
struct TrayIconReport {
    std::string name; // "rest" or "asking"
    int width = 0;
    int height = 0;
    int drawn = 0;
    int coloured = 0;
    std::size_t bytes = 0;
    bool operator==(TrayIconReport const&) const = default;
};

[[nodiscard]] Result<TrayIconReport> tray_icon_report(TrayPicture picture, bool colour);

} // namespace vorna::lib
