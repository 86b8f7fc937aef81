#pragma once

// Runs an application's event loop until a condition holds or a time limit
// passes, for suites that wait on the desktop (a D-Bus call, a page load).

#include "src/platform/app.h"

#include <chrono>
#include <functional>

namespace vorna::testing {

// True when done held before the limit. done is checked on the main thread,
// every 10 ms.
bool run_until(platform::App& app, std::function<bool()> done,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace vorna::testing
