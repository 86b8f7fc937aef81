#pragma once

// Work on a detached thread and a bounded wait for its answer. Such a thread
// is never joined: it may hang on a dead mount, and the one who waits gives
// up after its wait and goes on without the answer.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorna::scanner {

inline constexpr std::chrono::seconds kWorkerResultWait {16};

// The receiving end of one worker's answer. Made only from a promise, never
// from std::async, whose future would join its thread when dropped.
template <class T>
class WorkerChannel {
public:
    explicit WorkerChannel(std::promise<T>& sender) : m_receiver(sender.get_future()) {}

    std::future<T>& receiver() { return m_receiver; }

private:
    std::future<T> m_receiver;
};

// A result already at hand, or the channel a worker will answer on.
template <class T>
using WorkerAnswer = std::variant<T, WorkerChannel<T>>;

// The worker's result, or none when it did not come within the wait (on the
// monotonic clock) or the worker's side went away without sending. The
// channel is dropped on return, so a later answer is discarded; the worker is
// never joined.
template <class T>
std::optional<T> await_worker_result(WorkerAnswer<T> answer,
    std::chrono::steady_clock::duration wait = kWorkerResultWait)
{
    if (auto* ready = std::get_if<T>(&answer))
        return std::move(*ready);
    auto channel = std::get<WorkerChannel<T>>(std::move(answer));
    auto& receiver = channel.receiver();
    if (!receiver.valid())
        return std::nullopt;
    auto const deadline = std::chrono::steady_clock::now() + wait;
    if (receiver.wait_until(deadline) != std::future_status::ready)
        return std::nullopt;
    try {
        return receiver.get();
    } catch (...) {
        return std::nullopt; // the sender was dropped, or the work threw
    }
}

template <class T>
std::optional<T> await_worker_result(WorkerChannel<T> channel,
    std::chrono::steady_clock::duration wait = kWorkerResultWait)
{
    return await_worker_result(WorkerAnswer<T>(std::move(channel)), wait);
}

// Runs work on a detached thread and gives the channel of its result. When
// no thread can be started, or the work throws, the channel breaks and the
// waiter gets none at once.
template <class Work>
auto start_detached_worker(Work work) -> WorkerChannel<std::invoke_result_t<Work&>>
{
    using T = std::invoke_result_t<Work&>;
    std::promise<T> sender;
    WorkerChannel<T> channel(sender);
    try {
        std::thread([sender = std::move(sender), work = std::move(work)]() mutable {
            try {
                sender.set_value(work());
            } catch (...) {
                // Dropping the sender breaks the channel.
            }
        }).detach();
    } catch (std::system_error const&) {
        // The thread's state, and the sender with it, is gone already.
    }
    return channel;
}

// At most one worker of a kind at a time. A worker that hangs (a probe stuck
// on a dead mount) then costs one thread for as long as it hangs, not one
// more on every scan: while it is out, start gives none and the caller goes
// on without the worker's facts.
class SoleWorker {
public:
    template <class Work>
    auto start(Work work) -> std::optional<WorkerChannel<std::invoke_result_t<Work&>>>
    {
        if (m_busy->exchange(true))
            return std::nullopt;
        return start_detached_worker([release = Release(m_busy), work = std::move(work)]() mutable {
            auto result = work();
            release.now(); // before the answer goes out, so its waiter may start the next one
            return result;
        });
    }

    bool busy() const { return *m_busy; }

private:
    // Clears the flag once: when the work is done, or when the work (never
    // started, or thrown) is dropped.
    class Release {
    public:
        explicit Release(std::shared_ptr<std::atomic<bool>> flag) : m_flag(std::move(flag)) {}
        Release(Release&&) noexcept = default;
        Release& operator=(Release&&) = delete;
        ~Release() { now(); }
        void now()
        {
            if (m_flag)
                *m_flag = false;
            m_flag.reset();
        }

    private:
        std::shared_ptr<std::atomic<bool>> m_flag;
    };

    // Shared with the worker, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> m_busy = std::make_shared<std::atomic<bool>>(false);
};

} // namespace vorna::scanner
