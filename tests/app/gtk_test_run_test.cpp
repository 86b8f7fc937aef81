// A test run's windows, seen from a second client of the X server as the
// window manager and the screen get them: while the run opens its pop-down
// and draws its page, none of its windows is ever mapped where the screen
// shows it, not even for a moment.

#include "tests/support/temp_tree.h"
#include "tests/support/x11/desktop_program.h"
#include "tests/support/x11/x_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vorna::testing::DesktopProgram;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::XProbe;
using vorna::testing::XSighting;

namespace {

std::string describe(std::vector<XSighting> const& sightings)
{
    std::string text;
    for (auto const& seen : sightings) {
        text += "window " + std::to_string(seen.window) + " at " + std::to_string(seen.frame.x) + ","
            + std::to_string(seen.frame.y) + " (" + std::to_string(seen.frame.width) + " x "
            + std::to_string(seen.frame.height) + ")\n";
    }
    return text;
}

// The pop-down, mapped somewhere: a window far larger than GTK's own
// one-pixel helpers.
bool popdown_mapped(XProbe& x)
{
    for (auto const& seen : x.sightings(XProbe::Where::Anywhere)) {
        if (seen.frame.width >= 200 && seen.frame.height >= 200)
            return true;
    }
    return false;
}

} // namespace

TEST(TestRun, NoWindowOfATestRunIsEverOnTheScreen)
{
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    std::vector<std::vector<std::string>> const runs = {{"--standin", "--open"}, {"--selftest"}};
    for (auto const& arguments : runs) {
        SCOPED_TRACE(arguments.front());
        XProbe x;
        ASSERT_TRUE(x.connected());
        x.watch_screen();
        TempTree tree;
        DesktopProgram program(VORNA_PROGRAM, arguments,
            {"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + tree.path("config"),
                "XDG_CACHE_HOME=" + tree.path("cache"), "AGENT_VORNA_TEST_DIR=" + tree.path("test")});
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(program.saw("page: pop-down drawn and shown", 30s)) << program.log();
        EXPECT_TRUE(vorna::testing::wait_for([&] { return popdown_mapped(x); }, 10s))
            << "the run mapped no pop-down anywhere\n" << program.log();
        EXPECT_EQ(program.end(), 0) << program.log();
        // The run has ended: every request it made has reached the server.
        auto const seen = x.sightings(XProbe::Where::OnScreen);
        EXPECT_TRUE(seen.empty()) << describe(seen) << program.log();
    }
}
