#pragma once

// The parallel scan pool: a few joined threads that share out a list of items.

#include "engine/foundations/result.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// The parallel scan pool

namespace pool {

inline constexpr std::size_t kMaxChosenWorkers = 8;
inline constexpr std::size_t kWorkersWhenUnknown = 4;

// The worker count for a setting: the setting itself unless it is 0, else
// the processors online (4 when unknown), at most 8.
std::size_t worker_count(std::size_t setting, long processors_online);
// How many threads a call starts: none when the work runs on the caller.
std::size_t thread_count(std::size_t workers, std::size_t items);
long processors_online();

inline constexpr std::string_view kWorkerFailed = "a scoped thread panicked";
inline constexpr std::string_view kSpawnFailed = "failed to spawn thread";

} // namespace pool

// Runs work(context, item) for every item on a few threads at once and gives
// the results in item order, as if computed one after the other. Items are
// handed out one at a time, so a slow item holds up only its own worker.
template <class Item, class Context, class Work>
auto run_scan_pool(std::vector<Item> const& items, Context const& context, Work work, std::size_t worker_setting)
    -> Result<std::vector<std::invoke_result_t<Work&, Context const&, Item const&>>>
{
    using Output = std::invoke_result_t<Work&, Context const&, Item const&>;
    auto const threads = pool::thread_count(pool::worker_count(worker_setting, pool::processors_online()), items.size());
    std::vector<Output> results;
    results.reserve(items.size());
    if (threads == 0) {
        try {
            for (auto const& item : items)
                results.push_back(work(context, item));
        } catch (...) {
            return fail(std::string(pool::kWorkerFailed));
        }
        return results;
    }

    std::atomic<std::size_t> next_index {0};
    std::atomic<bool> worker_failed {false};
    std::mutex shared_lock;
    std::vector<std::pair<std::size_t, Output>> shared;
    auto worker_loop = [&] {
        std::vector<std::pair<std::size_t, Output>> own;
        try {
            for (;;) {
                auto i = next_index.fetch_add(1);
                if (i >= items.size())
                    break;
                own.emplace_back(i, work(context, items[i]));
            }
        } catch (...) {
            worker_failed = true;
            return;
        }
        std::lock_guard lock(shared_lock);
        for (auto& entry : own)
            shared.push_back(std::move(entry));
    };

    std::vector<std::thread> workers;
    bool spawn_failed = false;
    try {
        for (std::size_t t = 0; t < threads; ++t)
            workers.emplace_back(worker_loop);
    } catch (std::system_error const&) {
        spawn_failed = true;
        next_index = items.size(); // the started workers stop at their next claim
    }
    for (auto& thread : workers)
        thread.join();
    if (spawn_failed)
        return fail(std::string(pool::kSpawnFailed));
    if (worker_failed)
        return fail(std::string(pool::kWorkerFailed));

    std::vector<std::optional<Output>> slots(items.size());
    for (auto& [index, output] : shared)
        slots[index] = std::move(output);
    for (auto& slot : slots)
        results.push_back(std::move(*slot));
    return results;
}

} // namespace vorna::scanner
