#include "src/lib/tray_badge.h"

#include "engine/foundations/text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vorna::lib {

namespace {

constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;
constexpr int kAdvance = kGlyphWidth + 1;
constexpr int kPadding = 1;

// Five rows of three cells each, the leftmost cell the highest bit.
using Glyph = std::array<std::uint8_t, kGlyphHeight>;

struct Letter {
    char32_t code_point;
    Glyph rows;
};

constexpr std::array<Letter, 16> kLetters = {{
    {U'0', {0b111, 0b101, 0b101, 0b101, 0b111}},
    {U'1', {0b010, 0b110, 0b010, 0b010, 0b111}},
    {U'2', {0b111, 0b001, 0b111, 0b100, 0b111}},
    {U'3', {0b111, 0b001, 0b111, 0b001, 0b111}},
    {U'4', {0b101, 0b101, 0b111, 0b001, 0b001}},
    {U'5', {0b111, 0b100, 0b111, 0b001, 0b111}},
    {U'6', {0b111, 0b100, 0b111, 0b101, 0b111}},
    {U'7', {0b111, 0b001, 0b001, 0b010, 0b010}},
    {U'8', {0b111, 0b101, 0b111, 0b101, 0b111}},
    {U'9', {0b111, 0b101, 0b111, 0b001, 0b111}},
    {U'?', {0b111, 0b001, 0b011, 0b000, 0b010}},
    {U'↑', {0b010, 0b111, 0b010, 0b010, 0b010}},
    {U'+', {0b000, 0b010, 0b111, 0b010, 0b000}},
    {U'-', {0b000, 0b000, 0b111, 0b000, 0b000}},
    {U'!', {0b010, 0b010, 0b010, 0b000, 0b010}},
    {U' ', {0b000, 0b000, 0b000, 0b000, 0b000}},
}};

// Any other character shows as a small block, so that it is seen to be there.
constexpr Glyph kUnknown = {0b000, 0b111, 0b111, 0b111, 0b000};

Glyph glyph_of(char32_t code_point)
{
    auto const found = std::ranges::find(kLetters, code_point, &Letter::code_point);
    return found == kLetters.end() ? kUnknown : found->rows;
}

std::vector<char32_t> scalars_of(std::string_view title)
{
    std::vector<char32_t> scalars;
    for (std::size_t at = 0; at < title.size();) {
        auto const scalar = scanner::text::decode(title, at);
        scalars.push_back(scalar.valid ? scalar.code_point : scanner::text::kReplacement);
        at += scalar.length;
    }
    return scalars;
}

struct Canvas {
    platform::IconImage& image;

    void set(int x, int y, std::uint32_t pixel)
    {
        if (x >= 0 && y >= 0 && x < image.width && y < image.height)
            image.pixels[static_cast<std::size_t>(y * image.width + x)] = pixel;
    }

    void fill(int x, int y, int width, int height, std::uint32_t pixel)
    {
        for (int row = y; row < y + height; ++row)
            for (int column = x; column < x + width; ++column)
                set(column, row, pixel);
    }
};

} // namespace

std::optional<BadgeBox> tray_badge_box(int image_width, int image_height, std::string_view title, int scale)
{
    if (title.empty() || scale <= 0)
        return std::nullopt;
    auto const fitting = std::max(0, (image_width / scale - 2 * kPadding + 1) / kAdvance);
    auto const characters = std::min(scalars_of(title).size(), static_cast<std::size_t>(fitting));
    if (characters == 0)
        return std::nullopt;
    int const width = (static_cast<int>(characters) * kAdvance - 1 + 2 * kPadding) * scale;
    int const height = (kGlyphHeight + 2 * kPadding) * scale;
    return BadgeBox {image_width - width, image_height - height, width, height, characters};
}

void draw_tray_badge(platform::IconImage& image, std::string_view title, int scale, BadgeColours colours)
{
    auto const box = tray_badge_box(image.width, image.height, title, scale);
    if (!box)
        return;
    Canvas canvas {image};
    canvas.fill(box->x - scale, box->y - scale, box->width + scale, box->height + scale, 0);
    canvas.fill(box->x, box->y, box->width, box->height, colours.fill);
    // Rounded: the corner cells stay clear.
    for (int corner_x : {box->x, box->x + box->width - scale})
        for (int corner_y : {box->y, box->y + box->height - scale})
            canvas.fill(corner_x, corner_y, scale, scale, 0);

    auto const scalars = scalars_of(title);
    for (std::size_t i = 0; i < box->characters; ++i) {
        auto const glyph = glyph_of(scalars[i]);
        int const left = box->x + (kPadding + static_cast<int>(i) * kAdvance) * scale;
        int const top = box->y + kPadding * scale;
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int column = 0; column < kGlyphWidth; ++column) {
                if (glyph[static_cast<std::size_t>(row)] & (1u << (kGlyphWidth - 1 - column)))
                    canvas.fill(left + column * scale, top + row * scale, scale, scale, colours.text);
            }
        }
    }
}

} // namespace vorna::lib
