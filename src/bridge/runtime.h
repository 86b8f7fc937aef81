#pragma once

// The asynchronous runtime of the page's task commands: one pool of threads
// for the tasks themselves and another for the blocking engine work they
// wait on, so a slow catalog read never holds up a quick task. Dropping the
// runtime waits for the work in flight.

#include <cstddef>
#include <functional>
#include <memory>

namespace vorna::bridge {

class Runtime {
public:
    explicit Runtime(std::size_t task_threads = 2, std::size_t blocking_threads = 4);
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    void spawn(std::function<void()> work);
    void spawn_blocking(std::function<void()> work);

    // Waits until every piece of work spawned so far has ended (tests).
    void drain();

private:
    struct Pools;
    std::unique_ptr<Pools> m_pools;
};

} // namespace vorna::bridge
