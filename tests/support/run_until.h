#pragma once

// Runs an application's event loop until a condition holds or a time limit
// passes, for suites that wait on the desktop (a D-Bus call, a page load).

#include "src/platform/app.h"

#include <chrono>
#include <functional>

namespace vorna::testing {

// True when done held before the limit. Called on the main thread; done is
// checked there every 10 ms or so. The program goes on after the wait:
// nothing it posted meanwhile is dropped.
bool run_until(platform::App& app, std::function<bool()> done,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace vorna::testing
