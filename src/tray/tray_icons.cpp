/*
 * Builds the tray's icon images from the stored PNG files. The four pictures are decoded together
 * on first use and kept; tray_icon takes a copy, tints it if mono, halves it for the small square,
 * places both sizes and draws the badge last, over the picture. tray_icon_report reads the same
 * kept pictures before any tint or badge, so it describes them as stored. Pixels are 0xAARRGGBB
 * words with colour not multiplied by alpha, and the averaging and tinting depend on that.
 */
#include "src/tray/tray_icons.h"

#include "src/tray/tray_badge.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>

namespace vorna::lib {

namespace {

// The tray's square sizes: the picture centred, the badge at one and two
// pixels a font cell.
struct SquareSize {
    int side;
    int scale;
};

constexpr std::array<SquareSize, 2> kSquares = {{{22, 1}, {44, 2}}};

std::size_t index_of(TrayPicture picture, bool colour)
{
    // Mono rest is 0, colour rest 1, mono asking 2 and colour asking 3. Filling and reading the
    // decoded array both go through here, so the order can change in this one place.
    return (picture == TrayPicture::Asking ? 2 : 0) + (colour ? 1 : 0);
}

std::uint32_t alpha_of(std::uint32_t pixel)
{
    return pixel >> 24;
}

// The pixels drawn in the ink, each keeping its own coverage.
platform::IconImage inked(platform::IconImage image, std::uint32_t ink)
{
    for (auto& pixel : image.pixels) {
        // The two alphas are multiplied, so an opaque ink leaves the coverage as it was (128 * 255
        // / 255 = 128). The picture's own red, green and blue are discarded.
        auto const alpha = alpha_of(pixel) * alpha_of(ink) / 255;
        pixel = alpha == 0 ? 0 : (alpha << 24) | (ink & 0x00FFFFFF);
    }
    return image;
}

// Half the size, each pixel the average of four, weighted by their alpha
// so that the clear pixels around an edge do not darken it.
platform::IconImage halved(platform::IconImage const& image)
{
    // Integer division drops a last odd row or column; 44 x 36 gives 22 x 18 with nothing lost.
    platform::IconImage half {image.width / 2, image.height / 2,
        std::vector<std::uint32_t>(static_cast<std::size_t>((image.width / 2) * (image.height / 2)))};
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            // The largest sum is 4 * 255 * 255 = 260100, well within 32 bits.
            std::array<std::uint32_t, 4> sums {}; // alpha, then red, green and blue times alpha
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    auto const pixel = image.pixels[static_cast<std::size_t>((2 * y + dy) * image.width + 2 * x + dx)];
                    auto const alpha = alpha_of(pixel);
                    sums[0] += alpha;
                    sums[1] += ((pixel >> 16) & 0xFF) * alpha;
                    sums[2] += ((pixel >> 8) & 0xFF) * alpha;
                    sums[3] += (pixel & 0xFF) * alpha;
                }
            }
            std::uint32_t pixel = 0;
            // Four clear pixels have no alpha to divide by and stay 0.
            if (sums[0] > 0) {
                // Adding half the divisor rounds to nearest. One opaque pixel of red 42 beside
                // three clear ones gives (10710 + 127) / 255 = 42, the full red, while the alpha
                // falls to (255 + 2) / 4 = 64.
                auto const channel = [&](std::uint32_t sum) { return (sum + sums[0] / 2) / sums[0]; };
                pixel = ((sums[0] + 2) / 4) << 24 | channel(sums[1]) << 16 | channel(sums[2]) << 8 | channel(sums[3]);
            }
            half.pixels[static_cast<std::size_t>(y * half.width + x)] = pixel;
        }
    }
    return half;
}

// Where the picture sits on its square: centred, or at the top so that a
// badge below it leaves the centre dot whole.
enum class Placement { Centred, Top };

platform::IconImage placed_on_square(platform::IconImage const& image, int side, Placement placement)
{
    // The vector starts at zero, so whatever the picture does not cover is clear. The picture must
    // be no larger than the square in either direction, since the copy below does not clip.
    platform::IconImage square {side, side, std::vector<std::uint32_t>(static_cast<std::size_t>(side * side))};
    int const left = (side - image.width) / 2;
    // Centred, the 44 x 36 picture starts at row 4 of its square and the 22 x 18 one at row 2.
    int const top = placement == Placement::Top ? 0 : (side - image.height) / 2;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            square.pixels[static_cast<std::size_t>((top + y) * side + left + x)]
                = image.pixels[static_cast<std::size_t>(y * image.width + x)];
        }
    }
    return square;
}

BadgeColours badge_colours(TrayIconLook const& look)
{
    // Mono fills the badge with the ink and passes 0 as text, which cuts the letters out; colour
    // writes opaque white on the picture's own hue.
    if (!look.colour)
        return {look.ink, 0};
    return {look.picture == TrayPicture::Asking ? kTrayOrange : kTrayTeal, 0xFFFFFFFF};
}

using DecodedPictures = std::array<Result<platform::IconImage>, 4>;

DecodedPictures const& decoded_pictures()
{
    // A function-local static is initialised once even when threads race to it. A failed decode is
    // kept as well, so later calls return the same error without another try.
    static DecodedPictures const pictures = [] {
        DecodedPictures decoded;
        for (auto picture : {TrayPicture::Rest, TrayPicture::Asking}) {
            for (bool colour : {false, true})
                decoded[index_of(picture, colour)] = decode_png(tray_png(picture, colour));
        }
        return decoded;
    }();
    return pictures;
}

} // namespace

std::string_view tray_png(TrayPicture picture, bool colour)
{
    for (auto const& stored : stored_tray_pngs()) {
        if (stored.picture == picture && stored.colour == colour)
            return stored.png;
    }
    return {};
}

Result<platform::IconImage> decode_png(std::string_view png)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return fail(std::string("cannot decode the tray icon: ") + image.message);
    // The format must be set between the two libpng calls, as the second converts to it. The bytes
    // 79 94 2A FF then read as the word 0xFF2A9479.
    image.format = PNG_FORMAT_BGRA; // as little-endian 0xAARRGGBB words
    platform::IconImage decoded {static_cast<int>(image.width), static_cast<int>(image.height),
        std::vector<std::uint32_t>(static_cast<std::size_t>(image.width) * image.height)};
    static_assert(std::endian::native == std::endian::little, "the pixels are read as little-endian words");
    // A row stride of 0 means tightly packed rows, matching the width * height buffer.
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr))
        return fail(std::string("cannot decode the tray icon: ") + image.message);
    return decoded;
}

Result<platform::IconImage> tray_picture(TrayPicture picture, bool colour)
{
    return decoded_pictures()[index_of(picture, colour)];
}

Result<std::vector<platform::IconImage>> tray_icon(TrayIconLook const& look)
{
    // A copy of the kept picture, so tinting it below leaves the kept one unchanged for the next
    // call.
    auto picture = VORNA_TRY(tray_picture(look.picture, look.colour));
    // The squares, the halving and the placement all count on this exact size, so a picture of
    // another size stops here.
    if (picture.width != kTrayPictureWidth || picture.height != kTrayPictureHeight)
        return fail("the tray icon is " + std::to_string(picture.width) + " x " + std::to_string(picture.height)
            + " pixels, not 44 x 36");
    if (!look.colour)
        picture = inked(std::move(picture), look.ink);
    // Halved after the tint, so both sizes carry the same ink.
    auto const half = halved(picture);
    auto const placement = look.title.empty() ? Placement::Centred : Placement::Top;
    std::vector<platform::IconImage> sizes;
    for (auto const size : kSquares) {
        // The 44-pixel square matches the picture's width and takes it whole; the 22-pixel one
        // takes the half.
        auto square = placed_on_square(size.side == picture.width ? picture : half, size.side, placement);
        draw_tray_badge(square, look.title, size.scale, badge_colours(look));
        sizes.push_back(std::move(square));
    }
    return sizes;
}

Result<TrayIconReport> tray_icon_report(TrayPicture picture, bool colour)
{
    auto const image = VORNA_TRY(tray_picture(picture, colour));
    TrayIconReport report {picture == TrayPicture::Asking ? "asking" : "rest", image.width, image.height, 0, 0,
        tray_png(picture, colour).size()};
    for (auto const pixel : image.pixels) {
        if (alpha_of(pixel) == 0)
            continue;
        ++report.drawn;
        if (((pixel >> 16) & 0xFF) > 8 || ((pixel >> 8) & 0xFF) > 8 || (pixel & 0xFF) > 8)
            ++report.coloured;
    }
    return report;
}

} // namespace vorna::lib
