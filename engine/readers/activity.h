#pragma once

// Per-day activity counting from the agents' session files: what one step of
// the activity pass hands the scan. The counting itself lives in activity/.

#include "engine/foundations/stores.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna::scanner {

inline constexpr std::int64_t kActivitySlotSeconds = 300;
inline constexpr std::int64_t kActivityWindowDays = 21;

// One session's activity: per 5-minute slot (seconds / 300) its messages and
// tool steps, its prompt count, and the first time it was seen (0: unknown).
struct SessionActivity {
    std::map<std::int64_t, std::array<std::uint32_t, 2>> series;
    std::uint64_t prompts = 0;
    std::int64_t first = 0;
    bool operator==(SessionActivity const&) const = default;
};

// The counters of one step's work on files, carried into the scan document.
struct ActivityFileCounts {
    std::uint64_t files = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t appended = 0;
    std::uint64_t read = 0;
    std::uint64_t moved = 0;
    std::uint64_t dropped = 0;
    std::uint64_t failed = 0;
    std::uint64_t compressed = 0;
    std::uint64_t duplicate_files = 0;
    std::uint64_t replayed = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t ms = 0;
    std::string cache = "none"; // "none", "new" or "read"
    bool saved = false;
};

struct ActivitySummary {
    std::map<std::string, SessionActivity> sessions; // by session key
    std::map<std::string, std::uint64_t> subagents;  // by session key
    std::int64_t start = 0;                           // window start, seconds, a multiple of 300
    ActivityFileCounts counts;
    // Set by the scan pass.
    std::uint64_t sessions_with_activity = 0;
    std::uint64_t skipped_protected = 0;
};

// The activity window's first slot boundary for a lookback start.
std::int64_t activity_window_start(double lookback_start);

// One step of the activity pass over the home store and its further stores
// (each with the cache path followed by its store id). Appends its own
// coverage notes to warnings; never fails the scan. The window is the pass's
// own 21 days back from the store's scan time, whatever the lookback.
ActivitySummary activity_pass_step(AgentStore const& home, std::optional<std::string> const& cache_path,
    std::vector<std::string>& warnings, double lookback_start);

} // namespace vorna::scanner
