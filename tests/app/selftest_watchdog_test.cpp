#include "src/selftest/selftest_watchdog.h"
#include "src/platform/headless/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace vorna;
using namespace std::chrono_literals;

TEST(SelftestWatchdog, ARunThatNeverReportsEndsWithTheTimedOutVerdict)
{
    platform::headless::HeadlessApp app;
    ::testing::internal::CaptureStdout();
    int status = -1;
    {
        lib::SelftestWatchdog watchdog(app, "lanes", 1ms);
        // The loop runs until the watchdog asks it to end.
        status = app.run();
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
        "SELFTEST FAIL {\"mode\":\"lanes\",\"errs\":[],\"fails\":[\"self-test timed out after 1 ms\"],\"out\":[]}\n");
}

// The loop runs with the watchdog on it until the verdict comes in from
// another thread, as the page's does, and ends the run with its own status.
// The verdict comes a moment into the run, so that a watchdog firing before
// its limit would have ended the loop first; a sound one never can.
TEST(SelftestWatchdog, ARunThatReportsInTimeEndsWithItsOwnVerdict)
{
    platform::headless::HeadlessApp app;
    ::testing::internal::CaptureStdout();
    auto watchdog = std::make_unique<lib::SelftestWatchdog>(app, "standin", 1h);
    std::thread page([&] {
        std::this_thread::sleep_for(50ms);
        app.post([&] {
            watchdog.reset();
            app.quit(0);
        });
    });
    int const status = app.run();
    page.join();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(watchdog) << "the loop ended before the verdict";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(SelftestWatchdog, TheFullRunHasFifteenMinutesAndASingleSuiteLess)
{
    struct Case {
        std::string mode;
        std::chrono::milliseconds limit;
    };
    for (auto const& [mode, limit] : {Case {"standin", 15min}, Case {"volume10", 15min}, Case {"live", 15min},
             Case {"lanes", 5min}, Case {"reader", 5min}, Case {"score", 5min}})
        EXPECT_EQ(lib::selftest_time_limit(mode), limit) << mode;
}
