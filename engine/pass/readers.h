#pragma once

// The reader loop of a scan pass: every store is asked for a cursor page,
// which walks a little further back through its history on every scan, and
// for a newest page. The cursors live in catalog markers between scans; the
// loop only collects the new marker values, which the write-back stores once
// the scan's rows are in the catalog. Also here: the activity step that ends
// the readers' phase, and the bounded wait for a detached worker's answer.

#include "engine/catalog/database.h"
#include "engine/foundations/detached_worker.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/result.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/types.h"
#include "engine/readers/activity.h"
#include "engine/readers/antigravity.h"
#include "engine/readers/codex.h"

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

// The activity step's products. It runs beside the readers, so its warnings
// are kept apart for the caller to put after theirs, and the read guard
// counts its refusals on their own (skipped_only_in_side_steps).
struct ActivityStep {
    std::optional<ActivitySummary> summary; // none without an activity cache path
    std::vector<std::string> warnings;
};

using ActivityStepRunner = std::function<ActivitySummary(AgentStore const&, std::optional<std::string> const&,
    std::vector<std::string>&, double)>;

// Runs one activity step over the home store when a cache path is set.
ActivityStep run_activity_step(AgentStore const& home, std::optional<std::string> const& cache_path,
    double lookback_start, ActivityStepRunner const& step = activity_pass_step);

} // namespace vorna::scanner::pass
