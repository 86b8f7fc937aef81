// draw-tray-icons OUTPUT.cpp PNG_FOLDER
//
// Draws the tray item's four pictures, 44 x 36 pixels of 8-bit RGBA with
// anti-aliased edges, and writes each as a PNG file into the folder (to look
// at) and all four into a C++ source that stores them in the program:
//
//   rest    a ring of outer diameter 30 and width 6 with a dot of 8 at its
//           centre;
//   asking  the same, the ring cut away at its upper right where a disc of
//           13 takes its place, with a clear gap of 2 around the disc.
//
// The mono pictures are black (the program gives them the panel's text
// colour); the colour ones are teal with the disc orange.

#include "tools/tool_files.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vorna::tools::write_file;

constexpr int kWidth = 44;
constexpr int kHeight = 36;
constexpr double kRingOuter = 15;
constexpr double kRingInner = 9;
constexpr double kDotRadius = 4;
constexpr double kDiscRadius = 6.5;
constexpr double kGap = 2;
// The disc's centre, from the picture's: a little outside the ring's middle,
// so that the disc stays clear of the dot.
constexpr double kDiscDistance = 13.5;
constexpr int kSamples = 8; // per side of a pixel, for the anti-aliased edges

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

constexpr Rgb kBlack {0, 0, 0};
constexpr Rgb kTeal {0x2A, 0x94, 0x79};
constexpr Rgb kOrange {0xD4, 0x62, 0x3C};

struct Picture {
    char const* name; // of its file
    bool asking;
    bool colour;
};

constexpr Picture kPictures[] = {
    {"rest-mono", false, false},
    {"rest-colour", false, true},
    {"asking-mono", true, false},
    {"asking-colour", true, true},
};

// Which shape covers a point of the picture, if any: the ring and the dot
// share a colour, the disc has its own.
enum class Shape { None, Ring, Disc };

Shape shape_at(bool asking, double x, double y)
{
    double const cx = kWidth / 2.0;
    double const cy = kHeight / 2.0;
    double const r = std::hypot(x - cx, y - cy);
    bool ring = (r <= kRingOuter && r >= kRingInner) || r <= kDotRadius;
    if (!asking)
        return ring ? Shape::Ring : Shape::None;
    double const angle = std::numbers::pi / 4; // upper right
    double const from_disc
        = std::hypot(x - (cx + kDiscDistance * std::cos(angle)), y - (cy - kDiscDistance * std::sin(angle)));
    if (from_disc <= kDiscRadius)
        return Shape::Disc;
    if (from_disc <= kDiscRadius + kGap)
        return Shape::None;
    return ring ? Shape::Ring : Shape::None;
}

// RGBA rows; each pixel takes the colour of the shape that covers most of it
// and its alpha from how much of it is covered at all.
std::vector<std::uint8_t> draw(Picture const& picture)
{
    Rgb const ring = picture.colour ? kTeal : kBlack;
    Rgb const disc = picture.colour ? kOrange : kBlack;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth * kHeight * 4));
    for (int py = 0; py < kHeight; ++py) {
        for (int px = 0; px < kWidth; ++px) {
            int ring_hits = 0;
            int disc_hits = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    auto const shape = shape_at(picture.asking, px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
                    ring_hits += shape == Shape::Ring;
                    disc_hits += shape == Shape::Disc;
                }
            }
            Rgb const colour = disc_hits > ring_hits ? disc : ring;
            auto const coverage = static_cast<double>(ring_hits + disc_hits) / (kSamples * kSamples);
            auto* out = &rgba[static_cast<std::size_t>((py * kWidth + px) * 4)];
            bool const drawn = ring_hits + disc_hits > 0;
            out[0] = drawn ? colour.r : 0;
            out[1] = drawn ? colour.g : 0;
            out[2] = drawn ? colour.b : 0;
            out[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
        }
    }
    return rgba;
}

std::expected<std::string, std::string> encoded(std::vector<std::uint8_t> const& rgba)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return std::unexpected(std::string("cannot encode: ") + image.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr))
        return std::unexpected(std::string("cannot encode: ") + image.message);
    bytes.resize(size);
    return bytes;
}

// The bytes as an array initialiser, sixteen numbers a line.
std::string byte_array(std::string const& bytes)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    return text.str();
}

std::expected<void, std::string> draw_all(fs::path const& output, fs::path const& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected("cannot make " + folder.string() + ": " + error.message());
    std::ostringstream arrays;
    std::ostringstream entries;
    for (std::size_t i = 0; i < std::size(kPictures); ++i) {
        auto const& picture = kPictures[i];
        auto png = encoded(draw(picture));
        if (!png)
            return std::unexpected(std::string(picture.name) + ": " + png.error());
        if (auto written = write_file(folder / (std::string(picture.name) + ".png"), *png); !written)
            return written;
        arrays << "// " << picture.name << "\nconstexpr unsigned char kPng" << i << "[] = {" << byte_array(*png)
               << "\n};\n\n";
        entries << "        {TrayPicture::" << (picture.asking ? "Asking" : "Rest") << ", "
                << (picture.colour ? "true" : "false") << ", {reinterpret_cast<char const*>(kPng" << i
                << "), sizeof kPng" << i << "}},\n";
    }
    std::ostringstream source;
    source << "// Made by tools/draw-tray-icons at build time.\n\n"
           << "#include \"src/tray/tray_icons.h\"\n\n"
           << "namespace vorna::lib {\n\nnamespace {\n\n"
           << arrays.str() << "} // namespace\n\n"
           << "std::span<StoredTrayPng const> stored_tray_pngs()\n{\n"
           << "    static StoredTrayPng const pngs[] = {\n"
           << entries.str() << "    };\n    return pngs;\n}\n\n"
           << "} // namespace vorna::lib\n";
    return write_file(output, source.str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw-tray-icons OUTPUT.cpp PNG_FOLDER\n");
        return 2;
    }
    if (auto drawn = draw_all(argv[1], argv[2]); !drawn) {
        std::fprintf(stderr, "draw-tray-icons: %s\n", drawn.error().c_str());
        return 1;
    }
    return 0;
}
