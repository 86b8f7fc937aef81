// A look at a window on a real desktop judges it against every window over
// it, whatever program that belongs to: another process's window over the
// centre or over one of the inner points obscures it, and moved away it
// leaves the window in view again.

#include "src/popdown/visibility.h"
#include "tests/support/child_process.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/run_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vorna {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::desktop;

TEST(GtkVisibility, AnotherProgramsWindowOverAnyInnerPointObscuresIt)
{
    auto& platform = desktop();
    auto options = testing::blank_window("looked-at");
    options.position = platform::Point {100, 100};
    options.width = 400;
    options.height = 300;
    auto created = platform.windows().create(options);
    ASSERT_TRUE(created) << created.error();
    auto& window = **created;
    window.order_in(platform::Window::Order::Above);
    auto const look = [&] { return lib::probe_window_visibility(platform.windows(), platform.displays(), "looked-at"); };
    ASSERT_TRUE(testing::run_until(platform.app(), [&] {
        return window.facts().frame == platform::Rect {100, 100, 400, 300} && look().unobscured;
    })) << "alone on the desktop";

    // A small window of another program: over the centre (300, 250), then
    // over the point a quarter across and 30 % down (200, 190) and clear of
    // the centre, then clear of the window.
    auto cover = ChildProcess::start({VORNA_X_WINDOW, "--class", "cover.Cover", "--at", "260,210", "--size", "80,80"});
    ASSERT_TRUE(cover) << cover.error();
    auto const mapped = cover->read_line(10s);
    ASSERT_TRUE(mapped && mapped->starts_with("mapped ")) << mapped.value_or("no answer");
    EXPECT_TRUE(testing::run_until(platform.app(), [&] { return !look().unobscured; })) << "covered at the centre";
    auto const seen = look();
    EXPECT_TRUE(seen.visible && seen.on_a_screen) << "still shown, only covered";

    struct Step {
        std::string move;
        bool unobscured;
        char const* where;
    };
    for (auto const& [move, unobscured, where] : {Step {"move 160 150", false, "covered at an inner point only"},
             Step {"move 900 600", true, "moved clear of it"}, Step {"move 260 210", false, "back over the centre"}}) {
        ASSERT_TRUE(cover->write_line(move));
        ASSERT_EQ(cover->read_line(10s), "moved");
        EXPECT_TRUE(testing::run_until(platform.app(), [&] { return look().unobscured == unobscured; })) << where;
    }

    // A window that is gone leaves nothing over it.
    cover->close_input();
    EXPECT_EQ(cover->wait(), 0);
    EXPECT_TRUE(testing::run_until(platform.app(), [&] { return look().unobscured; })) << "the other program ended";
    platform.windows().close("looked-at");
}

} // namespace
} // namespace vorna
