#pragma once

// The scan pass with its stores and settings, and the small services the
// readers share with it.

#include "engine/api/options.h"
#include "engine/result.h"
#include "engine/scanner/guard.h"
#include "engine/scanner/homes.h"
#include "engine/scanner/procs.h"

#include <nlohmann/json.hpp>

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
// Session records and wait items

// One reason why a session waits for the person. The detail is usually a
// JSON string; null when the item was rebuilt from a catalog row.
struct WaitItem {
    std::string kind;
    nlohmann::json detail;
};

// The engine's picture of one agent session. Readers state facts (times,
// texts, flags, wait items); the scan pass sets the key, roots, status,
// bucket and reason. Times are epoch seconds, 0 for none.
struct SessionRecord {
    // identity and origin
    std::string tool;
    std::string id;
    std::string key;
    std::optional<std::string> local_id;
    std::optional<std::string> cli_id;
    std::string account;
    std::optional<nlohmann::json> account_label;
    std::string origin = "human";
    std::string surface = "cli";
    std::optional<std::string> entry;
    std::optional<std::string> source;
    std::optional<std::string> codex_store;
    std::optional<std::string> ag_store;
    std::optional<std::string> transcript;
    // place and lineage
    std::optional<std::string> cwd;
    std::string started_in;
    std::string root;
    std::string grouping_root; // the root of its topmost ancestor in the scan
    std::optional<std::string> parent;
    struct SpawnedFrom {
        std::string tool;
        std::optional<std::string> id;
        bool operator==(SpawnedFrom const&) const = default;
    };
    std::optional<SpawnedFrom> spawned_from;
    nlohmann::json spawned_from_title;
    bool spawned = false;
    // content, times and counts
    nlohmann::json title;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    double source_ts = 0;
    double started_ts = 0;
    double created_ts = 0;
    double updated = 0;
    std::uint64_t subagents = 0;
    std::uint64_t prompts = 0;
    // Codex threads only: distinct direct children and all descendants.
    struct CodexCounts {
        std::optional<std::uint64_t> children;
        std::optional<std::uint64_t> descendants;
    };
    CodexCounts codex_counts;
    // state
    std::vector<WaitItem> wait_items;
    std::optional<WaitItem> reason;
    std::string status = "quiet";
    std::string time_bucket = "older";
    bool archived = false;
    bool running = false;
    std::optional<std::string> live; // "busy" or "open"
    bool wait_implied = false;
    // The only wait item came from the session's live pid file: a waiting
    // state that rests on it alone is never stored in the catalog.
    bool live_wait_only = false;
    // The record comes from a reader's live list, whose wait items, live word
    // and running flag judge the session from its tail and its processes; a
    // page's record of the same session may rest on less (a cursor page reads
    // no tails). Set by the reader loop; never stored in the catalog.
    bool live_judged = false;
    bool asks_are_offers = false;
    // The wait kind is a default derived from a stored "waiting" status when
    // the record was rebuilt from a catalog row; never stored back.
    bool wait_kind_derived = false;
    bool is_new = false;
    std::optional<std::string> purged;
};

SessionRecord new_session_record(std::string_view tool, std::string_view id);

// Where a page of sessions starts: pages run newest first by (time, key) and
// hold sessions strictly older than their cursor. Keys are "<tool>:<id>".
struct PageCursor {
    double time = 0;
    std::string key;
    bool operator==(PageCursor const&) const = default;
};

// Lower ranks are more urgent; kinds outside the table rank 99.
int wait_rank(std::string_view kind);
// The best item: the first of the lowest rank.
std::optional<WaitItem> best_wait_item(std::vector<WaitItem> const& items);
// The detail text of a kind when a reader has none of its own.
std::string_view default_wait_text(std::string_view kind);
// Appends one item per pair, each with its kind's default text.
void desktop_wait_items(std::vector<WaitItem>& items,
    std::vector<std::pair<std::string, nlohmann::json>> const& first,
    std::vector<std::pair<std::string, nlohmann::json>> const& second);

// The one truth rule of the Claude readers: null, false, 0, "", [] and {}
// are false; everything else (NaN included) is true.
bool is_truthy(nlohmann::json const& value);
nlohmann::json const& truthy_or(nlohmann::json const& first, nlohmann::json const& second);
// The text after the last "/", or the whole text.
std::string_view file_name_of(std::string_view path);
// Member lookup that reads a missing member, or a non-object, as null.
nlohmann::json const& member(nlohmann::json const& value, std::string_view key);

// ---------------------------------------------------------------------------
// The session stores of a scan

// Paths of the stores a tool does not use in an extra store: it never exists.
inline constexpr std::string_view kNoStorePath = "/var/empty/.vorna-no-store";

class ListingMemo;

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
    // The folder listings of one scan's reads of this store, where the scan
    // keeps them (its reader loop does); none: every walk lists for itself.
    std::shared_ptr<ListingMemo> listings;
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

// The folder of a store's Codex database, which holds its rollouts and writer
// locks as well: "<home>/.codex" for the home's own store, the folder that
// CODEX_HOME (or an added or found Codex home) names for an extra store.
std::string codex_store_folder(AgentStore const& store);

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
