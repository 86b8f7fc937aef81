#pragma once

// The threads of this process, for tests that check the engine leaves none
// of its own behind.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace vorna::testing {

inline std::size_t thread_count()
{
    auto entries = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// Waits, within a generous limit, for the process to be back at count
// threads: a thread that ended the engine itself is let go, not joined, and
// leaves a moment later. Gives whether it came back.
inline bool threads_back_to(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(5))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (thread_count() != count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace vorna::testing
