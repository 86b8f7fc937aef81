#include "src/lib/selftest_watchdog.h"
#include "src/platform/headless/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

TEST(SelftestWatchdog, ARunThatReportsInTimeLeavesNoTrace)
{
    platform::headless::HeadlessApp app;
    ::testing::internal::CaptureStdout();
    {
        lib::SelftestWatchdog watchdog(app, "standin", 1h);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(app.quit_asked());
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
