// The docked pop-down keeps to its causes on a real desktop: a resize the
// window manager runs from the page's edge strip leaves it open, and the
// shortcut and the window manager's Alt+F4 close it as themselves, not as
// a loss of the focus, so the focus goes back to the window that had it.
// Each step starts once the pop-down has been open longer than the blur
// rule's grace after an activation request (700 ms), where a grab of the
// keyboard once counted as a blur.

#include "tests/support/guide_seen.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/x11/desktop_program.h"
#include "tests/support/x11/x_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vorna::testing::ChildProcess;
using vorna::testing::DesktopProgram;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::XProbe;
using vorna::testing::wait_for;

namespace {

constexpr auto kPastTheGrace = 1s;
// A click on the menu-bar item right after a hide is taken as the hiding click.
constexpr auto kPastTheHide = 400ms;

class PopdownOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.connected());
        ASSERT_TRUE(watcher && watcher->read_line(5s) == "ready");
        vorna::testing::write_guide_seen(tree.path("config"));
        program.emplace(VORNA_PROGRAM, std::vector<std::string> {},
            std::vector<std::string> {"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + tree.path("config"),
                "XDG_CACHE_HOME=" + tree.path("cache"), "AGENT_VORNA_SHORTCUT=Ctrl+Alt+V"});
        ASSERT_GT(program->pid(), 0);
        ASSERT_TRUE(program->saw("tray item up")) << program->log();
        ASSERT_TRUE(program->saw("scan (launch) #1", 20s)) << program->log();
        other = x.open_plain_window("the window that had the focus");
        ASSERT_TRUE(wait_for([&] { return x.active_window() == other; }, 3s));
    }

    // Opens the pop-down with a click on the item, then lets it stay open.
    unsigned long open()
    {
        std::this_thread::sleep_for(kPastTheHide);
        watcher->write_line("activate 900 12");
        std::optional<unsigned long> shown;
        EXPECT_TRUE(wait_for([&] { return (shown = x.shown_window_of(program->pid())).has_value(); }, 5s))
            << program->log();
        EXPECT_TRUE(shown && wait_for([&] { return x.active_window() == *shown; }, 3s)) << program->log();
        std::this_thread::sleep_for(kPastTheGrace);
        return shown.value_or(0);
    }

    // The pop-down went, for this reason, and the focus went back.
    void expect_hidden_for(unsigned long window, std::string const& why)
    {
        EXPECT_TRUE(wait_for([&] { return !x.viewable(window); }, 3s)) << why;
        EXPECT_TRUE(program->saw("pop-down hidden (" + why + ")")) << program->log();
        EXPECT_TRUE(wait_for([&] { return x.active_window() == other; }, 3s)) << why << ": the focus goes back";
        EXPECT_EQ(program->count("pop-down hidden (blur)"), 0) << program->log();
    }

    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    XProbe x;
    std::optional<ChildProcess> watcher = [] {
        auto started = ChildProcess::start({VORNA_SNI_WATCHER});
        return started ? std::optional<ChildProcess>(std::move(*started)) : std::nullopt;
    }();
    TempTree tree;
    std::optional<DesktopProgram> program; // started once the tray host is up
    unsigned long other = 0;
};

TEST_F(PopdownOnDesktop, TheShortcutAndAltF4CloseItAsThemselves)
{
    auto const window = open();
    x.press_keys({"Control_L", "Alt_L", "v"});
    expect_hidden_for(window, "shortcut");

    open();
    x.press_keys({"Alt_L", "F4"});
    expect_hidden_for(window, "close");
}

TEST_F(PopdownOnDesktop, AResizeFromTheLeftEdgeKeepsItOpen)
{
    auto const window = open();
    auto const before = x.frame(window);
    ASSERT_TRUE(before);
    // The page's west strip runs down the window's left edge.
    int const y = before->y + before->height / 2;
    x.move_pointer(before->x + 2, y);
    x.press_button(true);
    // The pointer travels left until the window manager, once the page has
    // handed it the resize, has followed it some way.
    int moves = 0;
    EXPECT_TRUE(wait_for([&] {
        x.move_pointer(std::max(0, before->x + 2 - 4 * ++moves), y);
        auto const now = x.frame(window);
        return now && now->width > before->width + 40;
    }, 10s, 50ms)) << program->log();
    x.press_button(false);

    EXPECT_TRUE(program->saw("resize (w): ")) << program->log();
    EXPECT_TRUE(x.viewable(window));
    auto const after = x.frame(window);
    ASSERT_TRUE(after);
    EXPECT_GT(after->width, before->width) << program->log();
    EXPECT_EQ(after->x + after->width, before->x + before->width) << "the right edge stays";
    EXPECT_EQ(program->count("pop-down hidden"), 0) << program->log();
}

} // namespace
