/*
 * Turns a short title into a pixel badge in the lower right corner of an icon. Sizing and drawing
 * are separate steps: tray_badge_box measures how many leading characters fit, and draw_tray_badge
 * asks it for the box and paints exactly that many. Both split the title with scalars_of and take
 * widths from the same glyph table, so the box and the drawn letters agree. Drawing runs from back
 * to front, since each fill replaces the pixels below it.
 */
#include "src/tray/tray_badge.h"

#include "engine/foundations/text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace vorna::lib {

namespace {

constexpr int kGlyphHeight = 7;
constexpr int kGap = 1;
constexpr int kPadding = 1;

// Seven rows of cells, '#' drawn; a glyph is as wide as its rows. Upright
// strokes are two cells wide, so that a count stays legible at 22 pixels
// (one pixel a cell) and on a 44-pixel icon that the tray scales down.
using Glyph = std::array<std::string_view, kGlyphHeight>;

struct Letter {
    char32_t code_point;
    Glyph rows;
};

// The rows of one glyph must be equally long, because the width is read from the first row alone.
// The order of the entries is free, as the lookup is a linear search.
constexpr std::array<Letter, 16> kLetters = {{
    {U'0', {".###.", "##.##", "##.##", "##.##", "##.##", "##.##", ".###."}},
    {U'1', {".##.", "###.", ".##.", ".##.", ".##.", ".##.", "####"}},
    {U'2', {".###.", "##.##", "...##", "..##.", ".##..", "##...", "#####"}},
    {U'3', {"####.", "...##", "...##", ".###.", "...##", "...##", "####."}},
    {U'4', {"##.##", "##.##", "##.##", "#####", "...##", "...##", "...##"}},
    {U'5', {"#####", "##...", "####.", "...##", "...##", "##.##", ".###."}},
    {U'6', {".###.", "##...", "####.", "##.##", "##.##", "##.##", ".###."}},
    {U'7', {"#####", "...##", "...##", "..##.", "..##.", ".##..", ".##.."}},
    {U'8', {".###.", "##.##", "##.##", ".###.", "##.##", "##.##", ".###."}},
    {U'9', {".###.", "##.##", "##.##", ".####", "...##", "...##", ".###."}},
    {U'?', {".###.", "##.##", "...##", "..##.", "..##.", ".....", "..##."}},
    {U'↑', {"..##..", ".####.", "######", "..##..", "..##..", "..##..", "..##.."}},
    {U'+', {"......", "..##..", "..##..", "######", "..##..", "..##..", "......"}},
    {U'-', {"....", "....", "....", "####", "....", "....", "...."}},
    {U'!', {"##", "##", "##", "##", "##", "..", "##"}},
    {U' ', {"...", "...", "...", "...", "...", "...", "..."}},
}};

// Any other character shows as a block, so that it is seen to be there.
constexpr Glyph kUnknown = {".....", ".###.", ".###.", ".###.", ".###.", ".###.", "....."};

Glyph glyph_of(char32_t code_point)
{
    auto const found = std::ranges::find(kLetters, code_point, &Letter::code_point);
    return found == kLetters.end() ? kUnknown : found->rows;
}

int width_of(Glyph const& glyph)
{
    return static_cast<int>(glyph[0].size());
}

std::vector<char32_t> scalars_of(std::string_view title)
{
    std::vector<char32_t> scalars;
    for (std::size_t at = 0; at < title.size();) {
        // Malformed bytes become one replacement character, which has no glyph here and so shows
        // as the block. The loop moves on by the decoded length.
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
        // Pixels outside the image are dropped, so callers may pass boxes that reach past an edge.
        // A pixel is replaced, not blended, which is what lets a value of 0 clear what was drawn
        // before.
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
    // The scale is a divisor below, so zero must be turned away here.
    if (title.empty() || scale <= 0)
        return std::nullopt;
    // The glyphs that fit the image's width, in cells, padding included.
    int const cells = image_width / scale;
    // Starts one gap short because each glyph adds a gap before itself, though the first needs
    // none. For "12" the width goes 1, then 1 + 1 + 4 = 6, then 6 + 1 + 5 = 12 cells: padding, 4,
    // gap, 5, padding.
    int width = 2 * kPadding - kGap;
    std::size_t characters = 0;
    for (auto const scalar : scalars_of(title)) {
        int const wider = width + kGap + width_of(glyph_of(scalar));
        // Stops at the first glyph that does not fit, so the badge holds an unbroken start of the
        // title. On 22 cells "1234" reaches 18 with "123"; the "4" would make 24 and is left out.
        if (wider > cells)
            break;
        width = wider;
        ++characters;
    }
    if (characters == 0)
        return std::nullopt;
    int const height = (kGlyphHeight + 2 * kPadding) * scale;
    return BadgeBox {image_width - width * scale, image_height - height, width * scale, height, characters};
}

void draw_tray_badge(platform::IconImage& image, std::string_view title, int scale, BadgeColours colours)
{
    auto const box = tray_badge_box(image.width, image.height, title, scale);
    if (!box)
        return;
    Canvas canvas {image};
    // The margin goes on the left and above, as the box already touches the right and bottom
    // edges. A badge as wide as the image starts its margin at a negative x, which the canvas
    // clips.
    canvas.fill(box->x - scale, box->y - scale, box->width + scale, box->height + scale, 0);
    canvas.fill(box->x, box->y, box->width, box->height, colours.fill);
    // Rounded: the corner cells stay clear.
    for (int corner_x : {box->x, box->x + box->width - scale})
        for (int corner_y : {box->y, box->y + box->height - scale})
            canvas.fill(corner_x, corner_y, scale, scale, 0);

    auto const scalars = scalars_of(title);
    int left = box->x + kPadding * scale;
    int const top = box->y + kPadding * scale;
    // Indexing the scalars by the box's count is sound because both come from the same split of
    // the title.
    for (std::size_t i = 0; i < box->characters; ++i) {
        auto const glyph = glyph_of(scalars[i]);
        for (int row = 0; row < kGlyphHeight; ++row) {
            auto const cells = glyph[static_cast<std::size_t>(row)];
            for (std::size_t column = 0; column < cells.size(); ++column) {
                if (cells[column] == '#')
                    canvas.fill(left + static_cast<int>(column) * scale, top + row * scale, scale, scale, colours.text);
            }
        }
        // Advances by the glyph's own width plus the gap, the same sum the box was measured with.
        left += (width_of(glyph) + kGap) * scale;
    }
}

} // namespace vorna::lib
