#pragma once

// The scan pass with its stores and settings, and the small services the
// readers share with it.

#include "engine/api/api.h"
#include "engine/result.h"
#include "engine/scanner/guard.h"
#include "engine/scanner/homes.h"
#include "engine/scanner/procs.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// Titles

// A one-line title of at most limit characters (Unicode scalar values): runs
// of white space become one blank and the ends are trimmed; a longer text
// keeps its first limit - 1 characters, without white space at their end, and
// ends with "…". Each byte that is not part of valid UTF-8 counts as one
// character and comes out as U+FFFD. A limit of 0 gives the empty text.
std::string clean_title(std::string_view text, std::size_t limit);

// ---------------------------------------------------------------------------
// The session stores of a scan

// Paths of the stores a tool does not use in an extra store: it never exists.
inline constexpr std::string_view kNoStorePath = "/var/empty/.vorna-no-store";

// Where one scan reads the agents' data, and what its readers share.
struct AgentStore {
    std::string home;
    double scan_time = 0;
    ProcessEvidence evidence;
    std::size_t workers = 0; // 0: the pool chooses
    std::string claude_desktop_dir;
    std::string claude_projects;
    std::string claude_sessions_dir;
    std::string codex_state_db;
    std::string codex_worktrees;
    std::string antigravity_dir;
    std::string antigravity_cli_dir;
    std::string gemini_config_dir;
    std::string antigravity_worktrees;
    std::string opencode_db;
    std::shared_ptr<ReadGuard> read_guard;
    std::vector<AgentStore> extra_stores; // always empty in an extra store
    std::string store_id;                 // empty for the home's own store
};

struct ScanFilters {
    std::vector<std::string> hide_projects;
    std::vector<std::string> hide_tools;
    std::vector<std::string> hide_accounts;
};

// One scan's description.
struct ScanSettings {
    std::optional<double> now; // time override, real seconds since the epoch
    ScanFilters filters;
    std::string home;
    std::optional<std::string> registry_path;
    std::optional<std::string> state_path;
    ProcessEvidence evidence;
    std::optional<std::string> activity_cache_path;
    std::optional<std::string> catalog_path;
    std::optional<std::vector<AgentHome>> homes;
    double window_hours = 48.0;
    double stale_days = 5.0;
    std::size_t workers = 0;
    bool window_hours_real = false;
    bool stale_days_real = false;
    bool all_origins = false;
    bool save_state = false;
    bool activity_pass = false;
    bool repair_dates = false;
    bool older_history = false;
};

ScanSettings default_scan_settings();
ScanSettings scan_context(api::EngineOptions const& options);

// The home's store, with one extra store per other readable agent home.
AgentStore agent_stores(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard);

// "#" + tool + "-" + 12 hexadecimal digits, stable across spellings of the path.
std::string extra_store_id(std::string_view tool, std::string_view path);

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
