#pragma once

// What every source reader of one conversation read shares: the home, the
// read guard, the monotonic start of the read and the wall clock.

#include "engine/foundations/guard.h"
#include "engine/service/transcript/page_model.h"

#include <chrono>
#include <memory>
#include <string>

namespace vorna::transcript {

struct ReadContext {
    std::string home;
    std::shared_ptr<scanner::ReadGuard> guard;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Wall-clock seconds since the epoch, for the activity ceiling.
    double now_seconds = 0;

    // Whole milliseconds since the read started.
    std::uint64_t elapsed_ms() const
    {
        auto spent = std::chrono::steady_clock::now() - started;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
    }
};

} // namespace vorna::transcript
