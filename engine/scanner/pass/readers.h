#pragma once

// The reader loop of a scan pass: every store is asked for a cursor page,
// which walks a little further back through its history on every scan, and
// for a newest page. The cursors live in catalog markers between scans; the
// loop only collects the new marker values, which the write-back stores once
// the scan's rows are in the catalog. Also here: the activity step that ends
// the readers' phase, and the bounded wait for a detached worker's answer.

#include "engine/result.h"
#include "engine/scanner/activity.h"
#include "engine/scanner/antigravity.h"
#include "engine/scanner/catalog/database.h"
#include "engine/scanner/codex.h"
#include "engine/scanner/guard.h"
#include "engine/scanner/pass/types.h"
#include "engine/scanner/scanner.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::size_t kCursorPageSize = 64;
inline constexpr std::size_t kOlderHistoryPageSize = 128;
inline constexpr std::size_t kNewestPageSize = 128;
// The activity step never looks back less than three weeks.
inline constexpr double kMinimumLookbackSeconds = 1'814'400.0;

// The fixed words of the reader markers; a further store's key has its
// store id appended directly.
inline constexpr std::string_view kClaudeDiscoveryMarker = "claude_discovery";
inline constexpr std::string_view kEvictedMarker = "evicted";

// now - the largest of stale_days days, window_hours hours and 21 days; a
// term that is not a number gives way to the others.
double lookback_start(double now, double window_hours, double stale_days);

// The readers the loop calls, replaceable so a test can stand in for a
// family whose real reader is not at hand.
struct PageReaders {
    // The recently active sessions of a store, with their live processes
    // (store, all origins, since, caches, warnings); not pages, so they run
    // in every scan.
    std::function<std::vector<SessionRecord>(AgentStore const&, bool, double, std::vector<std::string>&)>
        claude_recent;
    std::function<std::vector<SessionRecord>(AgentStore const&, bool, double, std::vector<std::string>&)>
        codex_recent;
    std::function<std::vector<SessionRecord>(AgentStore const&, bool, double, AntigravityCaches const&,
        std::vector<std::string>&)>
        antigravity_recent;
    std::function<std::vector<SessionRecord>(AgentStore const&, bool, double, std::vector<std::string>&)>
        opencode_recent;
    std::function<std::vector<SessionRecord>(AgentStore const&, std::size_t, std::vector<std::string>&,
        std::optional<nlohmann::json>&, bool)>
        discover_claude;
    std::function<std::vector<SessionRecord>(AgentStore const&, std::vector<std::string>&)> claude_newest;
    std::function<SessionPage(AgentStore const&, std::optional<PageCursor> const&, std::size_t,
        std::vector<std::string>&, bool)>
        codex_page;
    std::function<SessionPage(AgentStore const&, std::optional<PageCursor> const&, std::size_t,
        std::vector<std::string>&, bool, AntigravityCaches const&)>
        antigravity_page;
    std::function<SessionPage(AgentStore const&, std::optional<PageCursor> const&, std::size_t,
        std::vector<std::string>&)>
        opencode_page;
    std::function<AntigravityCaches(AgentStore const&)> antigravity_caches;
};

// The engine's own readers.
PageReaders real_page_readers();

struct ReaderLoopInputs {
    AgentStore const& home;               // the further stores are its extra_stores
    AntigravityCaches const& home_caches; // used by every store that has none of its own
    double now = 0;
    bool older_history = false;
    double lookback_start = 0; // the earliest time of interest of the recent Claude sessions
    bool all_origins = false;
};

// The records in the order the readers gave them, and the marker values for
// the write-back.
struct ReaderPages {
    std::vector<SessionRecord> records;
    PendingMarkers markers;
};

// The reader loop over every store, home first: each family's live list, its
// cursor page (unless the catalog has evicted rows, on an ordinary scan) and
// its newest page (not on an older-history scan). Unreadable or malformed
// markers mean starting from the newest sessions; readers report their own
// troubles in warnings. Never fails.
//
// The families read side by side, each on a thread of its own, and their
// live lists need no catalog: they start when the loop is made, so they can
// run while the catalog is brought up to date; finish then reads where the
// cursor pages start, waits for every family and gives the records, warnings
// and markers in the order of a loop that reads one family after another.
// A loop that is never finished still waits for its reads when it ends.
class ReaderLoop {
public:
    // inputs and what they refer to must outlive the loop.
    explicit ReaderLoop(ReaderLoopInputs const& inputs, PageReaders readers = real_page_readers());
    ReaderLoop(ReaderLoop const&) = delete;
    ReaderLoop& operator=(ReaderLoop const&) = delete;
    ~ReaderLoop();

    ReaderPages finish(catalog::MetadataCatalog& catalog, std::vector<std::string>& warnings);

private:
    struct StoreReads;

    // Tells every waiting family where its cursor page starts; no catalog
    // means no cursor pages.
    void give_starts(catalog::MetadataCatalog* catalog);
    void release_and_wait();

    ReaderLoopInputs m_inputs;
    PageReaders m_readers;
    std::vector<std::unique_ptr<StoreReads>> m_stores;
    std::vector<std::thread> m_threads;
    std::vector<std::function<void()>> m_later;
};

// The whole loop at once.
ReaderPages read_reader_pages(catalog::MetadataCatalog& catalog, ReaderLoopInputs const& inputs,
    std::vector<std::string>& warnings, PageReaders const& readers = real_page_readers());

// The page cursor a "W_before" marker holds: an array of a number and a text.
std::optional<PageCursor> parse_page_cursor(std::string_view text);
// "[time,key]" without spaces, the time in the shortest decimal that reads
// back to the same double; none for a time that is not finite.
std::optional<std::string> page_cursor_text(PageCursor const& cursor);

// Writes the flag markers ("true"/"false"), then the discovery markers
// (compact JSON), then the page-cursor markers, each list in its order. A
// cursor whose time is not finite is left out, so the stored one stays and
// the walk does not start over. Stops at the first failed write; the markers
// written before it stay.
[[nodiscard]] Result<void> write_pending_markers(catalog::MetadataCatalog& catalog, PendingMarkers const& markers);

// The activity step and the read guard's refusal counts around it.
struct ActivityStep {
    std::optional<ActivitySummary> summary; // none without an activity cache path
    ProtectedSkipped refusals_before;
    ProtectedSkipped refusals_after;
};

using ActivityStepRunner = std::function<ActivitySummary(AgentStore const&, std::optional<std::string> const&,
    std::vector<std::string>&, double)>;

// Runs one activity step over the home store when a cache path is set.
ActivityStep run_activity_step(AgentStore const& home, std::optional<std::string> const& cache_path,
    double lookback_start, std::vector<std::string>& warnings,
    ActivityStepRunner const& step = activity_pass_step);

// ---------------------------------------------------------------------------
// Waiting for a detached worker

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

} // namespace vorna::scanner::pass
