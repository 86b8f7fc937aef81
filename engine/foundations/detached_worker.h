#pragma once

// Work on a detached thread and a bounded wait for its answer. Such a thread
// is never joined: it may hang on a dead mount, and the one who waits gives
// up after its wait and goes on without the answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorna::scanner {

inline constexpr std::chrono::seconds kWorkerResultWait {16};

// One-shot channel: one sender, one receiver. A sender that is destroyed
// without sending tells the receiver that no value will come.

namespace detail {

template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false; // a value was sent, or the sender is gone
};

} // namespace detail

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : m_state(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    OneShotSender(OneShotSender const&) = delete;
    OneShotSender& operator=(OneShotSender const&) = delete;
    ~OneShotSender() { close(); }

    // Sends the one value; later calls do nothing.
    void send(T value)
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->value = std::move(value);
            m_state->closed = true;
        }
        m_state->ready.notify_all();
        m_state.reset();
    }

private:
    void close()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->closed = true;
        }
        m_state->ready.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : m_state(std::move(state)) {}

    // Waits at most `limit` for the value and takes it. None when the time ran
    // out, the sender went away without sending, or the value was taken before.
    std::optional<T> receive_for(std::chrono::steady_clock::duration limit)
    {
        if (!m_state)
            return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, limit, [&] { return m_state->closed; });
        return std::exchange(m_state->value, std::nullopt);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot()
{
    auto state = std::make_shared<detail::OneShotState<T>>();
    return { OneShotSender<T>(state), OneShotReceiver<T>(state) };
}

// The receiving end of one worker's answer.
template <class T>
using WorkerChannel = OneShotReceiver<T>;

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
    return std::get<WorkerChannel<T>>(answer).receive_for(wait);
}

template <class T>
std::optional<T> await_worker_result(WorkerChannel<T> channel,
    std::chrono::steady_clock::duration wait = kWorkerResultWait)
{
    return await_worker_result(WorkerAnswer<T>(std::move(channel)), wait);
}

// A worker whose answer may itself be none: either way of getting none gives
// none.
template <class T>
std::optional<T> await_worker_result(OneShotReceiver<std::optional<T>>& receiver, std::chrono::steady_clock::duration limit)
{
    auto received = receiver.receive_for(limit);
    if (!received)
        return std::nullopt;
    return std::move(*received);
}

// Runs work on a detached thread and gives the channel of its result. When
// no thread can be started, or the work throws, the channel breaks and the
// waiter gets none at once.
template <class Work>
auto start_detached_worker(Work work) -> WorkerChannel<std::invoke_result_t<Work&>>
{
    using T = std::invoke_result_t<Work&>;
    auto [sender, channel] = one_shot<T>();
    try {
        std::thread([sender = std::move(sender), work = std::move(work)]() mutable {
            try {
                sender.send(work());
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
