// The application on a real desktop: its event loop, posted work, the
// accessory policy, the displays and the hand-over to the first instance.

#include "src/platform/gtk/gtk_windows.h"
#include "tests/support/child_process.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/run_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace vorna::platform::gtk {
namespace {

using testing::blank_window;
using testing::desktop;

constexpr char kSecondLaunch[] = "VORNA_TEST_SECOND_LAUNCH";

TEST(GtkApp, WorkPostedFromAnyThreadRunsOnTheMainThread)
{
    auto& app = desktop().app();
    EXPECT_TRUE(app.on_main_thread());
    std::atomic<bool> other_thread_is_main {true};
    std::atomic<int> ran_on_main {0};
    std::thread poster([&] {
        other_thread_is_main = app.on_main_thread();
        for (int i = 0; i < 3; ++i)
            app.post([&] { ran_on_main += app.on_main_thread() ? 1 : 0; });
    });
    poster.join();
    EXPECT_FALSE(other_thread_is_main);
    EXPECT_TRUE(testing::run_until(app, [&] { return ran_on_main == 3; }));
}

// A suite's wait ends without ending the program: work posted as the wait
// ends (a page's answer from a worker, a scan's event) still runs after it.
TEST(GtkApp, AWaitLeavesWorkPostedAsItEndsToRun)
{
    auto& app = desktop().app();
    int checks = 0;
    bool ran = false;
    // Met at its second check, the first made with the loop running.
    ASSERT_TRUE(testing::run_until(app, [&] {
        if (++checks == 2)
            app.post([&] { ran = true; });
        return checks >= 2;
    }));
    EXPECT_TRUE(testing::run_until(app, [&] { return ran; }));
}

TEST(GtkApp, RunGivesTheQuitStatusAndDropsWorkStillWaiting)
{
    auto& app = desktop().app();
    bool late_work_ran = false;
    app.post([&] {
        app.post([&] { late_work_ran = true; });
        app.quit(3);
    });
    EXPECT_EQ(app.run(), 3);
    // A quit asked before the loop runs ends the next run at once.
    app.quit(5);
    EXPECT_EQ(app.run(), 5);
    // A later run does not pick it up either.
    EXPECT_FALSE(testing::run_until(app, [&] { return late_work_ran; }, std::chrono::milliseconds(200)));
}

TEST(GtkApp, ASecondLaunchHandsOverToTheFirst)
{
    if (std::getenv(kSecondLaunch))
        GTEST_SKIP() << "the second launch runs only its own part";
    int reopened = 0;
    auto claimed = desktop().app().claim_single_instance([&] { ++reopened; });
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_TRUE(*claimed);

    auto second = testing::ChildProcess::start(
        {"/proc/self/exe", "--gtest_filter=GtkApp.SecondLaunchPart"}, {std::string(kSecondLaunch) + "=1"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return reopened == 1; }));
    EXPECT_EQ(second->wait(), 0);
}

// Run by the test above as another process.
TEST(GtkApp, SecondLaunchPart)
{
    if (!std::getenv(kSecondLaunch))
        GTEST_SKIP() << "run as the second launch only";
    auto claimed = desktop().app().claim_single_instance([] {});
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_FALSE(*claimed);
}

TEST(GtkApp, DisplaysComeFromTheMonitors)
{
    auto displays = desktop().displays().displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].frame, (Rect {0, 0, 1280, 800}));
    EXPECT_EQ(displays[0].scale, 1);
    EXPECT_TRUE(displays[0].work_area.width > 0 && displays[0].work_area.width <= 1280);
}

TEST(GtkApp, AnAccessoryKeepsEveryWindowOffTheTaskbarAndPager)
{
    desktop().app().make_accessory();
    auto created = desktop().windows().create(blank_window("later"));
    ASSERT_TRUE(created) << created.error();
    (*created)->order_in(Window::Order::Above);
    auto skipped = [&] {
        auto states = window_atoms(**created, "_NET_WM_STATE");
        return std::count(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR")
            && std::count(states.begin(), states.end(), "_NET_WM_STATE_SKIP_PAGER");
    };
    EXPECT_TRUE(testing::run_until(desktop().app(), skipped));
    desktop().windows().close("later");
}

} // namespace
} // namespace vorna::platform::gtk
