#pragma once

// The activity pass: once per scan, per agent store, bring the per-file
// counts of activity.json up to date for a bounded inventory of session
// files, carry the historical backfill of the 21-day window one slice on,
// save the cache when it changed, and hand back per-session series in
// 5-minute buckets with prompt and sub-agent counts and coverage notes.

#include "engine/foundations/stores.h"
#include "engine/readers/activity.h"
#include "engine/readers/activity/file_counting.h"
#include "engine/readers/activity/inventory.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::activity {

inline constexpr std::string_view kNoteInsideSessionStore
    = "activity cache not used: it must not live inside a session store";
inline constexpr std::string_view kNoteProtectedPlace
    = "activity cache not used: it is in, or leads into, a protected place";
inline constexpr std::string_view kNoteInventoryPartial
    = "activity inventory partial: bounded discovery continues on later passes";
inline constexpr std::string_view kNoteBackfillInProgress = "activity counts partial: historical backfill in progress";
inline constexpr std::string_view kNoteNoCache
    = "activity counts partial: historical days require an existing cache or explicit bootstrap";
inline constexpr std::string_view kNoteTailOnly = "activity counts partial: cold old sessions have bounded today-only tails";
inline constexpr std::string_view kNoteRetained = "activity counts partial: previous counts retained for changed files";
// "activity counts partial: <n> session files have deferred work or bounded tails"
std::string deferred_note(std::uint64_t files);

struct ActivityPassResult {
    FileCounts counts;
    std::map<std::string, SessionActivity> activity; // by session key
    std::map<std::string, std::uint64_t> subagents;  // by session key
    std::string cache = "none";                       // "none", "new" or "read"
    std::int64_t start = 0;                           // window start, seconds, a multiple of 300
    std::uint64_t files = 0;
    std::uint64_t compressed = 0;
    std::uint64_t duplicate_files = 0;
    std::uint64_t replayed = 0;
    std::uint64_t ms = 0;
    bool saved = false;
};

// The bounds of one pass that a caller may lower; the defaults are the real ones.
struct PassBounds {
    std::uint64_t walk_entries = kWalkEntryBudget; // folder entries each Claude walk may read
};

// One store's pass. now is the scan time in seconds.
ActivityPassResult run_activity_pass(AgentStore const& store, std::optional<std::string> const& cache_path,
    std::vector<std::string>& warnings, PassBounds const& bounds = {});

// The home store's pass, then each further store's with the cache path
// followed by that store's identifier, merged into the first.
ActivityPassResult activity_pass_step(AgentStore const& store, std::optional<std::string> const& cache_path,
    std::vector<std::string>& warnings);

// The pass's result as the scan document carries it; the scan pass fills
// sessions_with_activity and skipped_protected.
ActivitySummary activity_summary_of(ActivityPassResult result);

// The per-session series, counts and sub-agent counts of a cache.
struct CacheActivity {
    std::map<std::string, SessionActivity> activity;
    std::map<std::string, std::uint64_t> subagents;
    std::uint64_t replayed = 0;
};
CacheActivity activity_of_cache(ActivityCache const& cache, std::map<std::string, std::uint64_t> const& listed_subagents);

} // namespace vorna::scanner::activity
