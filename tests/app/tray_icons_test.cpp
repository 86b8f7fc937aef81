#include "src/lib/tray_icons.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace vorna::lib;

namespace {

std::uint32_t alpha_at(vorna::platform::IconImage const& image, int x, int y)
{
    return image.pixels[static_cast<std::size_t>(y * image.width + x)] >> 24;
}

std::uint32_t colour_at(vorna::platform::IconImage const& image, int x, int y)
{
    return image.pixels[static_cast<std::size_t>(y * image.width + x)] & 0x00FFFFFF;
}

} // namespace

TEST(TrayIcons, RestIsARingWithADot)
{
    auto sizes = tray_icon(TrayPicture::Rest, true, 0xFF000000);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].width, 22);
    EXPECT_EQ(sizes[0].height, 18);
    auto const& large = sizes[1];
    ASSERT_EQ(large.width, 44);
    ASSERT_EQ(large.height, 36);
    struct Probe {
        int x;
        int y;
        bool opaque;
    };
    // Centre (22, 18): the dot; 6 px out: the clear gap; 12 px out: the ring; corners: clear.
    for (auto probe : {Probe {22, 18, true}, Probe {28, 18, false}, Probe {34, 18, true}, Probe {22, 6, true},
             Probe {10, 18, true}, Probe {0, 0, false}, Probe {43, 35, false}})
        EXPECT_EQ(alpha_at(large, probe.x, probe.y) > 200, probe.opaque) << probe.x << "," << probe.y;
    EXPECT_EQ(colour_at(large, 34, 18), kTrayTeal & 0x00FFFFFF);
    EXPECT_EQ(colour_at(tray_icon(TrayPicture::Rest, false, 0xFF2E3436)[1], 34, 18), 0x2E3436u) << "mono takes the ink";
}

TEST(TrayIcons, AskingOpensTheRingForADisc)
{
    auto const rest = tray_icon(TrayPicture::Rest, true, 0xFF000000)[1];
    auto const asking = tray_icon(TrayPicture::Asking, true, 0xFF000000)[1];
    // The disc sits on the ring at its upper right, in orange; the ring's left stays.
    EXPECT_EQ(colour_at(asking, 30, 10), kTrayOrange & 0x00FFFFFF);
    EXPECT_GT(alpha_at(asking, 30, 10), 200u);
    EXPECT_EQ(alpha_at(asking, 10, 18), alpha_at(rest, 10, 18));
    EXPECT_EQ(alpha_at(asking, 22, 18), alpha_at(rest, 22, 18)) << "the dot stays";
}
