/*
 * Checks the tray's images from the stored PNG to the finished icon: decoding, pixel counts,
 * placing in squares of 22 and 44 pixels, and the badge that carries the title. The helpers turn a
 * failed result into a failed expectation and an empty value, and the tests then read single
 * pixels as alpha, red, green and blue from the top byte down. Expected positions are worked out
 * from the 44 by 36 picture or from the square it sits in, so a change to the drawing, its offset
 * or the font moves them.
 */
#include "src/tray/tray_icons.h"

#include "src/tray/tray_badge.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vorna::lib;
using vorna::platform::IconImage;

namespace {

// Pixels lie row by row without padding: (9, 18) in a picture 44 wide is index 18 * 44 + 9 = 801.
// The point must be inside the image, so tests check the size first where it could differ.
std::uint32_t pixel_at(IconImage const& image, int x, int y)
{
    return image.pixels[static_cast<std::size_t>(y * image.width + x)];
}

std::uint32_t alpha_at(IconImage const& image, int x, int y)
{
    return pixel_at(image, x, y) >> 24;
}

// Drops the alpha, so a partly covered edge pixel still compares equal to the plain colour.
std::uint32_t colour_at(IconImage const& image, int x, int y)
{
    return pixel_at(image, x, y) & 0x00FFFFFF;
}

IconImage picture(TrayPicture which, bool colour)
{
    auto decoded = tray_picture(which, colour);
    // The streamed error() is evaluated only when the expectation fails, so it is never asked of a
    // good result.
    EXPECT_TRUE(decoded) << decoded.error();
    return decoded ? *decoded : IconImage {};
}

// Callers index the result: [0] is the 22-pixel square and [1] the 44-pixel one.
std::vector<IconImage> icon(TrayIconLook const& look)
{
    auto sizes = tray_icon(look);
    EXPECT_TRUE(sizes) << sizes.error();
    return sizes ? *sizes : std::vector<IconImage> {};
}

// With VORNA_TRAY_PREVIEW naming a folder, writes the image eight times
// enlarged there as name.png, to look at.
void preview(IconImage const& image, std::string const& name)
{
    auto const* folder = std::getenv("VORNA_TRAY_PREVIEW");
    // A failed decode gives an empty image, which has nothing to enlarge.
    if (!folder || image.width == 0)
        return;
    constexpr int kScale = 8;
    // The product is worked out in int, which is ample: a 44-pixel square becomes 352 by 352, or
    // 123904 pixels.
    std::vector<std::uint32_t> large(static_cast<std::size_t>(image.width * image.height * kScale * kScale));
    for (int y = 0; y < image.height * kScale; ++y)
        for (int x = 0; x < image.width * kScale; ++x)
            large[static_cast<std::size_t>(y * image.width * kScale + x)] = pixel_at(image, x / kScale, y / kScale);
    // libpng wants the structure zeroed and its version set before the simplified write call.
    png_image out {};
    out.version = PNG_IMAGE_VERSION;
    out.width = static_cast<png_uint_32>(image.width * kScale);
    out.height = static_cast<png_uint_32>(image.height * kScale);
    // A pixel with alpha in its top byte lies in memory as blue, green, red, alpha on a
    // little-endian machine.
    out.format = PNG_FORMAT_BGRA;
    std::filesystem::create_directories(folder);
    auto const path = std::filesystem::path(folder) / (name + ".png");
    // A row stride of 0 tells libpng that the rows are packed. On failure it leaves its reason in
    // message.
    EXPECT_TRUE(png_image_write_to_file(&out, path.c_str(), 0, large.data(), 0, nullptr)) << out.message;
}

} // namespace

TEST(TrayIcons, TheStoredPicturesAreTheRingTheDotAndTheAskingDisc)
{
    // Points stand well inside or outside a shape. With a dot of radius 4 and a ring from 9 to 15,
    // (27, 18) is 5 from the centre and clear, (9, 18) is 13 away and in the ring, and (34, 3) is
    // about 19 away, where only the disc reaches.
    struct Probe {
        int x;
        int y;
        // Checked strictly: true needs an alpha above 200, false needs exactly 0.
        bool at_rest; // drawn in the rest pictures
        // Checked more loosely: false only needs an alpha of 200 or less.
        bool asking;  // drawn in the asking pictures
        char const* what;
    };
    // The picture's centre is (22, 18).
    Probe const probes[] = {
        {22, 18, true, true, "the centre dot"},
        {27, 18, false, false, "between the dot and the ring"},
        {9, 18, true, true, "the ring's left"},
        {22, 29, true, true, "the ring's bottom"},
        {31, 8, true, true, "the ring's upper right, the disc when asking"},
        {24, 6, true, false, "the gap left of the disc"},
        {33, 15, true, false, "the gap below the disc"},
        {34, 3, false, true, "the disc beyond the ring"},
        {0, 0, false, false, "a corner"},
        {43, 0, false, false, "a corner"},
        {0, 35, false, false, "a corner"},
        {43, 35, false, false, "a corner"},
    };
    for (bool colour : {false, true}) {
        auto const rest = picture(TrayPicture::Rest, colour);
        auto const asking = picture(TrayPicture::Asking, colour);
        for (auto const& image : {rest, asking}) {
            // Asserted, not expected, because the probes below would index past the end of a
            // smaller image.
            ASSERT_EQ(image.width, 44);
            ASSERT_EQ(image.height, 36);
        }
        for (auto const& probe : probes) {
            EXPECT_EQ(alpha_at(rest, probe.x, probe.y) > 200, probe.at_rest) << probe.what << " colour " << colour;
            EXPECT_EQ(alpha_at(rest, probe.x, probe.y) == 0, !probe.at_rest) << probe.what << " colour " << colour;
            EXPECT_EQ(alpha_at(asking, probe.x, probe.y) > 200, probe.asking) << probe.what << " colour " << colour;
        }
        preview(rest, colour ? "rest-colour" : "rest-mono");
        preview(asking, colour ? "asking-colour" : "asking-mono");
    }

    // Teal with an orange disc; mono is black, its coverage in the alpha.
    EXPECT_EQ(colour_at(picture(TrayPicture::Rest, true), 9, 18), kTrayTeal & 0x00FFFFFF);
    // The asking picture keeps its ring teal; only the disc is orange.
    EXPECT_EQ(colour_at(picture(TrayPicture::Asking, true), 9, 18), kTrayTeal & 0x00FFFFFF);
    EXPECT_EQ(colour_at(picture(TrayPicture::Asking, true), 31, 8), kTrayOrange & 0x00FFFFFF);
    EXPECT_EQ(colour_at(picture(TrayPicture::Asking, false), 31, 8), 0u);
    auto const rest = picture(TrayPicture::Rest, false);
    // Counts the partly transparent pixels; a picture with hard edges would have none.
    auto const edges = std::ranges::count_if(rest.pixels, [](std::uint32_t p) { return p >> 24 > 0 && p >> 24 < 255; });
    EXPECT_GT(edges, 40) << "anti-aliased edges";
}

TEST(TrayIcons, TheReportCountsDrawnAndColouredPixels)
{
    for (auto which : {TrayPicture::Rest, TrayPicture::Asking}) {
        auto const mono = tray_icon_report(which, false);
        auto const colour = tray_icon_report(which, true);
        ASSERT_TRUE(mono && colour);
        EXPECT_EQ(mono->name, which == TrayPicture::Asking ? "asking" : "rest");
        EXPECT_EQ(std::pair(mono->width, mono->height), std::pair(44, 36));
        // Comparing the two styles needs no fixed number: they may differ in colour but not in
        // which pixels are drawn.
        EXPECT_EQ(mono->drawn, colour->drawn) << "the same shape in both styles";
        EXPECT_EQ(mono->coloured, 0);
        // Every drawn pixel counts as coloured, the faint ones at the edges included.
        EXPECT_EQ(colour->coloured, colour->drawn);
        EXPECT_EQ(colour->bytes, tray_png(which, true).size());
        // The escape ends after 89 because P is no hexadecimal digit, so this is the byte 0x89
        // followed by the letters PNG.
        EXPECT_TRUE(tray_png(which, true).starts_with("\x89PNG"));
    }
    // A ring of 15 and 9 with a dot of 4 covers about 500 pixels, with its edges more.
    auto const rest = tray_icon_report(TrayPicture::Rest, true);
    // The area is π * (15² - 9²) for the ring, about 452, plus π * 4² for the dot, about 50.
    // Partly covered pixels at the edges push the count above that, and 620 bounds how far.
    EXPECT_GT(rest->drawn, 500);
    EXPECT_LT(rest->drawn, 620);
    EXPECT_NE(tray_icon_report(TrayPicture::Asking, true)->drawn, rest->drawn);
}

TEST(TrayIcons, ADamagedPngIsRefusedWithTheDecodersMessage)
{
    auto const png = std::string(tray_png(TrayPicture::Rest, true));
    // Three kinds of damage: no bytes at all, a wrong signature, and a right signature whose data
    // breaks off halfway.
    for (auto const& bytes : {std::string(), std::string("not a png"), png.substr(0, png.size() / 2)}) {
        auto decoded = decode_png(bytes);
        // Must stop here if decoding succeeds, since error() may only be asked of a failed result.
        ASSERT_FALSE(decoded) << bytes.size();
        EXPECT_TRUE(decoded.error().starts_with("cannot decode the tray icon: ")) << decoded.error();
    }
}

TEST(TrayIcons, TheTrayGetsSquaresWithThePictureCentredAndMonoInTheInk)
{
    auto const sizes = icon({TrayPicture::Rest, false, kTrayInkOnDark, ""});
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(std::pair(sizes[0].width, sizes[0].height), std::pair(22, 22));
    EXPECT_EQ(std::pair(sizes[1].width, sizes[1].height), std::pair(44, 44));
    // The large square is the picture itself, four rows down, in the ink.
    auto const stored = picture(TrayPicture::Rest, false);
    // The picture is as wide as the square but 8 rows shorter, so (44 - 36) / 2 = 4 rows stay
    // clear above and below it.
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 44; ++x) {
            auto const alpha = alpha_at(stored, x, y);
            ASSERT_EQ(alpha_at(sizes[1], x, y + 4), alpha) << x << "," << y;
            // The colour of a fully clear pixel cannot be seen, so it is not compared.
            if (alpha > 0) {
                // Edge pixels carry the full ink as well: coverage goes into the alpha and is not
                // multiplied into the colour.
                ASSERT_EQ(colour_at(sizes[1], x, y + 4), kTrayInkOnDark & 0x00FFFFFF) << x << "," << y;
            }
        }
    }
    for (int x = 0; x < 44; ++x)
        EXPECT_EQ(alpha_at(sizes[1], x, 0) + alpha_at(sizes[1], x, 43), 0u) << "the margins are clear";
    // The small one is the same at half the size: the dot, the clear inside, the ring.
    EXPECT_EQ(alpha_at(sizes[0], 11, 11), 255u);
    // A small pixel stands for a pair each way: (14, 11) is (28, 22) in the large square and (28,
    // 18) in the stored picture, 6 from the centre and so between dot and ring. In the same way
    // (4, 11) becomes (8, 18), 14 away and in the ring.
    EXPECT_EQ(alpha_at(sizes[0], 14, 11), 0u);
    EXPECT_GT(alpha_at(sizes[0], 4, 11), 200u);
    EXPECT_EQ(colour_at(sizes[0], 4, 11), kTrayInkOnDark & 0x00FFFFFF);
    // Colour keeps its colours.
    EXPECT_EQ(colour_at(icon({TrayPicture::Asking, true, kTrayInkOnDark, ""})[1], 31, 12),
        kTrayOrange & 0x00FFFFFF);
}

TEST(TrayIcons, ATitleBecomesABadgeAtTheLowerRightWithThePictureAtTheTop)
{
    auto const plain = icon({TrayPicture::Asking, true, kTrayInkOnLight, ""});
    auto const badged = icon({TrayPicture::Asking, true, kTrayInkOnLight, "3"});
    ASSERT_EQ(badged.size(), 2u);
    EXPECT_EQ(icon({TrayPicture::Asking, true, kTrayInkOnLight, ""}), plain) << "no title, no badge";

    // One character at 22 px: a box of 7 x 9 in the corner, one clear pixel
    // around it; the picture moves up from its centre, two pixels, so that
    // the badge leaves its dot whole.
    auto const box = tray_badge_box(22, 22, "3", 1);
    ASSERT_TRUE(box);
    // The fields are x, y, width, height and the number of characters kept. The box ends at the
    // square's edges: 22 - 7 = 15 and 22 - 9 = 13.
    EXPECT_EQ(*box, (BadgeBox {15, 13, 7, 9, 1}));
    for (int y = 0; y < 22; ++y) {
        for (int x = 0; x < 22; ++x) {
            // The badge touches the right and bottom edges, so its clear margin lies only to the
            // left and above, from column 14 and row 12.
            bool const near_badge = x >= box->x - 1 && y >= box->y - 1;
            // The 18 rows of the small picture were centred with 2 clear rows above, which is how
            // far it can rise. The last two rows have nothing below them to move up, so they are
            // expected clear.
            auto const moved_up = y + 2 < 22 ? pixel_at(plain[0], x, y + 2) : 0u;
            if (!near_badge) {
                ASSERT_EQ(pixel_at(badged[0], x, y), moved_up) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(alpha_at(badged[0], 14, 16), 0u) << "the clear margin";
    EXPECT_EQ(alpha_at(badged[0], 15, 13), 0u) << "a rounded corner";
    EXPECT_EQ(pixel_at(badged[0], 15, 15), kTrayOrange) << "the fill, orange when asking";
    // The character starts one pixel inside the box, at (15 + 1, 13 + 1).
    EXPECT_EQ(pixel_at(badged[0], 16, 14), 0xFFFFFFFFu) << "the 3's top bar";
    EXPECT_EQ(pixel_at(badged[0], 16, 15), kTrayOrange) << "the 3 is open on the left";
    EXPECT_EQ(pixel_at(badged[0], 19, 15), 0xFFFFFFFFu) << "the 3's right side, two pixels wide";
    EXPECT_EQ(pixel_at(badged[0], 20, 15), 0xFFFFFFFFu);
    // At 44 px the same badge, each cell two pixels.
    EXPECT_EQ(pixel_at(badged[1], 32, 28), 0xFFFFFFFFu);
    // Cell (16, 14) of the small badge covers (32, 28) to (33, 29) here; cell (16, 15) starts at
    // (32, 30) and cell (19, 15) at (38, 30).
    EXPECT_EQ(pixel_at(badged[1], 33, 29), 0xFFFFFFFFu);
    EXPECT_EQ(pixel_at(badged[1], 32, 30), kTrayOrange);
    EXPECT_EQ(pixel_at(badged[1], 38, 30), 0xFFFFFFFFu);

    // Mono cuts the letters out of a badge in the ink; at rest a colour badge is teal.
    auto const mono = icon({TrayPicture::Rest, false, kTrayInkOnLight, "3"});
    EXPECT_EQ(pixel_at(mono[0], 15, 15), kTrayInkOnLight);
    // The same cell that is white in the colour badge is a hole here, so the panel shows through
    // as the letter.
    EXPECT_EQ(alpha_at(mono[0], 16, 14), 0u);
    EXPECT_EQ(pixel_at(icon({TrayPicture::Rest, true, kTrayInkOnLight, "3"})[0], 15, 15), kTrayTeal);

    preview(badged[0], "badge-3-asking-22");
    preview(badged[1], "badge-3-asking-44");
    preview(icon({TrayPicture::Asking, false, kTrayInkOnLight, "12?↑"})[0], "badge-12-mono-22");
    preview(icon({TrayPicture::Rest, true, kTrayInkOnLight, "?"})[1], "badge-stale-rest-44");
}

TEST(TrayIcons, TheCountIsLegibleAt22PixelsAndWhereTheTrayScalesTheLargerSizeDown)
{
    // Each digit fills the seven rows of its box at 22 px, and no two look alike.
    std::vector<std::vector<std::uint32_t>> digits;
    for (char digit = '0'; digit <= '9'; ++digit) {
        // Copies the image out of the temporary vector; a reference to the element would dangle
        // after this line.
        auto const small = icon({TrayPicture::Rest, true, kTrayInkOnLight, std::string(1, digit)})[0];
        auto const box = tray_badge_box(22, 22, std::string(1, digit), 1);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->height, 9) << digit;
        std::vector<std::uint32_t> text;
        int rows = 0;
        // Leaves out the one-pixel border on each side, so 9 rows of box give 7 rows of text.
        for (int y = box->y + 1; y < box->y + box->height - 1; ++y) {
            bool inked = false;
            for (int x = box->x + 1; x < box->x + box->width - 1; ++x) {
                text.push_back(pixel_at(small, x, y));
                inked = inked || pixel_at(small, x, y) == 0xFFFFFFFFu;
            }
            rows += inked ? 1 : 0;
        }
        EXPECT_EQ(rows, 7) << digit;
        // Compares with the digits gathered so far, so every pair is met once. The narrower 1
        // gives fewer pixels and so cannot equal another digit.
        EXPECT_EQ(std::ranges::count(digits, text), 0) << digit;
        digits.push_back(text);
    }
    // The 8's upright strokes are two pixels wide, its counters one.
    auto const eight = icon({TrayPicture::Rest, false, kTrayInkOnDark, "8"})[0];
    // Mono cuts the letter out, so alpha 0 is the stroke and 255 the badge: columns 16, 17, 19 and
    // 20 are strokes and 18 is the counter.
    for (int x = 16; x <= 20; ++x)
        EXPECT_EQ(alpha_at(eight, x, 15), x == 18 ? 255u : 0u) << "the 8's second row at " << x;

    // A tray that shows the 44-pixel size at 22 shows the same badge: its
    // cells fall on whole pairs of pixels.
    for (auto const* title : {"3", "12", "2?", "3↑", "12?↑"}) {
        for (bool colour : {false, true}) {
            auto const sizes = icon({TrayPicture::Asking, colour, kTrayInkOnDark, title});
            auto const box = tray_badge_box(22, 22, title, 1);
            ASSERT_TRUE(box);
            // Starts one pixel before the box to take in the clear margin. The widest title here
            // starts its box at column 4, so the index stays above zero. The picture outside this
            // corner is not compared, as the larger size holds finer detail.
            for (int y = box->y - 1; y < 22; ++y) {
                for (int x = box->x - 1; x < 22; ++x) {
                    for (auto [dx, dy] : {std::pair(0, 0), std::pair(1, 0), std::pair(0, 1), std::pair(1, 1)}) {
                        ASSERT_EQ(pixel_at(sizes[1], 2 * x + dx, 2 * y + dy), pixel_at(sizes[0], x, y))
                            << title << " colour " << colour << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(TrayIcons, TheBadgeGrowsLeftwardsAndKeepsWhatFits)
{
    struct Case {
        std::string title;
        int side;
        // Image pixels to one cell of the font: 1 in the small square, 2 in the large.
        int scale;
        std::optional<BadgeBox> box;
    };
    // A width is one border cell on each side, the characters, and one cell between them: "2?"
    // takes 1 + 5 + 1 + 5 + 1 = 13, so x is 22 - 13 = 9. At scale 2 "123" takes 2 * 18 = 36
    // pixels, and a fourth digit would need 48 of the 44.
    Case const cases[] = {
        {"", 22, 1, std::nullopt},
        {"3", 22, 1, BadgeBox {15, 13, 7, 9, 1}},
        {"2?", 22, 1, BadgeBox {9, 13, 13, 9, 2}},
        {"12", 22, 1, BadgeBox {10, 13, 12, 9, 2}}, // the 1 is narrower
        {"12?↑", 22, 1, BadgeBox {4, 13, 18, 9, 3}}, // the arrow does not fit; the tooltip has it
        {"↑↑↑↑↑↑↑↑", 22, 1, BadgeBox {0, 13, 22, 9, 3}},
        {"3", 44, 2, BadgeBox {30, 26, 14, 18, 1}},
        {"12345678", 44, 2, BadgeBox {8, 26, 36, 18, 3}},
    };
    for (auto const& [title, side, scale, box] : cases)
        EXPECT_EQ(tray_badge_box(side, side, title, scale), box) << title << " at " << side;

    // Characters the font lacks show as a block, not as nothing.
    auto const unknown = icon({TrayPicture::Rest, true, kTrayInkOnLight, "x"});
    EXPECT_EQ(pixel_at(unknown[0], 18, 16), 0xFFFFFFFFu);
    // A space is a known character without ink: it still gets a badge, but only the fill shows.
    auto const space = icon({TrayPicture::Rest, true, kTrayInkOnLight, " "});
    EXPECT_EQ(pixel_at(space[0], 17, 16), kTrayTeal);
}
