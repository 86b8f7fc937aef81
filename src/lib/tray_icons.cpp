#include "src/lib/tray_icons.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorna::lib {

namespace {

// The drawing at 44 x 36: a ring of outer diameter 30 and width 6, a dot of
// diameter 8, and for Asking a disc of diameter 13 at the ring's upper right
// with a clear gap of 2 around it.
constexpr double kWidth = 44;
constexpr double kHeight = 36;
constexpr double kRingOuter = 15;
constexpr double kRingInner = 9;
constexpr double kDotRadius = 4;
constexpr double kDiscRadius = 6.5;
constexpr double kGap = 2;

struct Shade {
    double coverage = 0; // 0 to 1
    bool disc = false;   // the asking disc, in its own colour
};

// Coverage of a shape edge at signed distance d (negative inside), over
// one pixel.
double edge(double d)
{
    return std::clamp(0.5 - d, 0.0, 1.0);
}

Shade shade_at(TrayPicture picture, double x, double y)
{
    double const cx = kWidth / 2;
    double const cy = kHeight / 2;
    double const r = std::hypot(x - cx, y - cy);
    double ring = std::min(edge(r - kRingOuter), edge(kRingInner - r));
    double const dot = edge(r - kDotRadius);
    if (picture == TrayPicture::Rest)
        return {std::max(ring, dot), false};

    double const angle = std::numbers::pi / 4; // upper right
    double const dx = cx + (kRingOuter + kRingInner) / 2 * std::cos(angle);
    double const dy = cy - (kRingOuter + kRingInner) / 2 * std::sin(angle);
    double const from_disc = std::hypot(x - dx, y - dy);
    double const disc = edge(from_disc - kDiscRadius);
    ring = std::min(ring, 1.0 - edge(from_disc - kDiscRadius - kGap));
    if (disc >= std::max(ring, dot))
        return {disc, true};
    return {std::max(ring, dot), false};
}

std::uint32_t with_coverage(std::uint32_t colour, double coverage)
{
    auto const alpha = static_cast<std::uint32_t>(std::lround(coverage * ((colour >> 24) & 0xFF)));
    return (alpha << 24) | (colour & 0x00FFFFFF);
}

platform::IconImage draw(TrayPicture picture, int width, int height, std::uint32_t ring_colour,
    std::uint32_t disc_colour)
{
    platform::IconImage image {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height))};
    double const scale = kWidth / width;
    constexpr int kSamples = 4; // per side, for smooth edges at the small size
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            double ring = 0;
            double disc = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    double const x = (px + (sx + 0.5) / kSamples) * scale;
                    double const y = (py + (sy + 0.5) / kSamples) * scale;
                    auto shade = shade_at(picture, x, y);
                    (shade.disc ? disc : ring) += shade.coverage;
                }
            }
            ring /= kSamples * kSamples;
            disc /= kSamples * kSamples;
            auto const pixel = disc > ring ? with_coverage(disc_colour, disc + ring) : with_coverage(ring_colour, ring + disc);
            image.pixels[static_cast<std::size_t>(py * width + px)] = pixel;
        }
    }
    return image;
}

} // namespace

std::vector<platform::IconImage> tray_icon(TrayPicture picture, bool colour, std::uint32_t ink)
{
    auto const ring = colour ? kTrayTeal : ink;
    auto const disc = colour ? kTrayOrange : ink;
    return {draw(picture, 22, 18, ring, disc), draw(picture, 44, 36, ring, disc)};
}

} // namespace vorna::lib
