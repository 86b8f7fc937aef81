#pragma once

// The tray item's title drawn into its icon: the tray hosts of the desktop
// show no text beside an item, so a short title (a count such as "3", "2?"
// or "3↑") becomes a badge at the icon's lower right, in a bold pixel font
// seven cells high, legible at 22 pixels. The tooltip carries the text
// whole.

#include "src/platform/tray.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorna::lib {

// The badge's fill and its text; a text colour of 0 cuts the letters out of
// the fill (what a mono icon does, so the panel shows through).
struct BadgeColours {
    std::uint32_t fill = 0;
    std::uint32_t text = 0;
};

// Where the badge of a title goes on an image of that size, scale pixels to
// the font's cell; none for an empty title. It holds as many of the title's
// characters as fit the image's width.
struct BadgeBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::size_t characters = 0;
    bool operator==(BadgeBox const&) const = default;
};

std::optional<BadgeBox> tray_badge_box(int image_width, int image_height, std::string_view title, int scale);

// Draws the badge over the image, with a clear margin of one cell around it
// that keeps it apart from the picture below.
void draw_tray_badge(platform::IconImage& image, std::string_view title, int scale, BadgeColours colours);

} // namespace vorna::lib
