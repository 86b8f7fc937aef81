#pragma once

// A self-test run whose page never hands in its verdict (a hung step, a web
// view that died) must still end: the watchdog prints the failure verdict
// with "self-test timed out" and ends the run with status 1.

#include "src/platform/app.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vorna::lib {

// How long a self-test mode may run: 15 minutes, less for the suites that
// say so.
[[nodiscard]] std::chrono::milliseconds selftest_time_limit(std::string_view mode);

// The verdict line printed when the limit passes (without its newline).
[[nodiscard]] std::string selftest_timed_out_line(std::string_view mode, std::chrono::milliseconds limit);

// Watches one run from construction: when `limit` passes before the watchdog
// is destroyed, it prints the timed-out line on standard output and asks the
// event loop to end with status 1.
class SelftestWatchdog {
public:
    SelftestWatchdog(platform::App& app, std::string mode, std::chrono::milliseconds limit);
    ~SelftestWatchdog();
    SelftestWatchdog(SelftestWatchdog const&) = delete;
    SelftestWatchdog& operator=(SelftestWatchdog const&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace vorna::lib
