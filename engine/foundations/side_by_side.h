#pragma once

// Runs independent tasks at the same time, each on a thread of its own where
// the system gives one (the rest on the calling thread), and waits for all.
// The first exception a task threw is thrown again here, after every task
// has ended.

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorna::scanner {

inline void run_side_by_side(std::vector<std::function<void()>> const& tasks)
{
    std::vector<std::exception_ptr> errors(tasks.size());
    auto guarded = [&](std::size_t i) {
        try {
            tasks[i]();
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::size_t started = 0;
    // The last task runs here rather than on a thread of its own.
    for (; started + 1 < tasks.size(); ++started) {
        try {
            threads.emplace_back(guarded, started);
        } catch (std::system_error const&) {
            break;
        }
    }
    for (auto i = started; i < tasks.size(); ++i)
        guarded(i);
    for (auto& thread : threads)
        thread.join();
    for (auto const& error : errors)
        if (error)
            std::rethrow_exception(error);
}

// Work started now on a thread of its own and taken once, later; where the
// system gives no thread it runs when it is taken. An exception it threw is
// thrown again by take(). Left untaken, it is waited for when this goes.
template <class T>
class StartedBeside {
public:
    explicit StartedBeside(std::function<T()> work)
    {
        try {
            m_running = std::async(std::launch::async, work);
        } catch (std::system_error const&) {
            m_later = std::move(work);
        }
    }

    T take() { return m_running.valid() ? m_running.get() : m_later(); }

private:
    std::future<T> m_running;
    std::function<T()> m_later;
};

// Lets go of value on a thread of its own, so that freeing a large structure
// keeps its owner waiting no longer; where the system gives no thread it is
// freed here. What value holds must need nothing of its owner's.
template <class T>
void free_beside(T value)
{
    static_assert(!std::is_reference_v<T>);
    auto held = std::make_unique<T>(std::move(value));
    try {
        std::thread([held = std::move(held)]() mutable { held.reset(); }).detach();
    } catch (std::system_error const&) {
        // The thread was not made and held went with the failed call: freed here.
    }
}

} // namespace vorna::scanner
