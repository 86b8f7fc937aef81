/*
 * Runs posted work on two thread pools and counts what has not yet ended. Both spawn calls go
 * through one helper that raises the count before posting and lowers it after the work returns.
 * That shared count, under one lock, is what drain waits on.
 */
#include "src/bridge/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>

namespace vorna::bridge {

struct Runtime::Pools {
    Pools(std::size_t task_threads, std::size_t blocking_threads) : tasks(task_threads), blocking(blocking_threads) {}

    asio::thread_pool tasks;
    asio::thread_pool blocking;
    std::mutex lock;
    std::condition_variable idle;
    std::size_t in_flight = 0;

    void run(asio::thread_pool& pool, std::function<void()> work)
    {
        {
            std::lock_guard guard(lock);
            // Counted before posting: a quick job could otherwise lower the count first and wrap
            // it below zero.
            ++in_flight;
        }
        asio::post(pool, [this, work = std::move(work)] {
            work();
            std::lock_guard guard(lock);
            if (--in_flight == 0)
                idle.notify_all();
        });
    }
};

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : m_pools(std::make_unique<Pools>(task_threads, blocking_threads))
{
}

Runtime::~Runtime()
{
    // Tasks are joined first because a running task may still hand work to the blocking pool.
    m_pools->tasks.join();
    m_pools->blocking.join();
}

void Runtime::spawn(std::function<void()> work)
{
    m_pools->run(m_pools->tasks, std::move(work));
}

void Runtime::spawn_blocking(std::function<void()> work)
{
    m_pools->run(m_pools->blocking, std::move(work));
}

void Runtime::drain()
{
    std::unique_lock guard(m_pools->lock);
    m_pools->idle.wait(guard, [this] { return m_pools->in_flight == 0; });
}

} // namespace vorna::bridge
