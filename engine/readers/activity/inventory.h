#pragma once

// Which session files one activity pass looks at. Today's files come from
// resumable walks and a rotating thread query; while the historical backfill
// runs, a bounded slice of older files of the 21-day window is added. The
// cursors, flags and sub-agent counts go back to the pass.

#include "engine/foundations/stores.h"
#include "engine/readers/activity/cache_file.h"
#include "engine/readers/activity/records.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorna::scanner::activity {

inline constexpr std::uint64_t kWalkEntryBudget = 20'000;
inline constexpr std::size_t kTodayClaudeFiles = 64; // of today's Claude files that need reading, per pass
inline constexpr std::size_t kBackfillCutAt = 256;
inline constexpr std::size_t kBackfillCodexFiles = 128;
inline constexpr std::uint64_t kCodexFirstOffset = 16;

struct InventoryThresholds {
    std::int64_t threshold_ns = 0;    // today's candidates: modified at or after this
    std::int64_t window_start_ns = 0; // 21 days back, aligned to 300 s
    std::int64_t today = 0;           // local day number
    std::uint64_t walk_entries = kWalkEntryBudget; // folder entries each Claude walk may read
};

struct Inventory {
    // Today's Claude, Codex and Antigravity files, then the backfill's.
    std::vector<ActivityFile> files;
    ClaudeCursor claude_cursor;
    std::uint64_t codex_offset = kCodexFirstOffset;
    bool partial = false;
    // Today's walk spent its entries without meeting a file to read: whether
    // that leaves the inventory partial is the pass's to say (it knows
    // whether the walk has been whole before).
    bool claude_idle = false;
    std::uint64_t duplicates = 0;
    std::map<std::string, std::uint64_t> subagents; // by session key
    // The backfill's part.
    ClaudeCursor backfill_cursor;
    bool claude_walk_ended = false;
    bool claude_cut = false;
    bool codex_ended = false;
    bool codex_stopped = false;
    std::uint64_t backfill_codex_offset = 0;
    std::uint64_t codex_set_aside = 0;
};

// What an inventory starts from: the stored cache's files, and the cursors
// and backfill this pass goes on with.
struct InventoryStart {
    std::map<std::string, CacheEntry> const& files;
    ClaudeCursor claude_cursor;
    std::uint64_t codex_offset = 0;
    Backfill backfill;
};

Inventory activity_inventory(AgentStore const& store, InventoryStart const& start, InventoryThresholds const& thresholds);
// From a cache's own cursors and backfill.
Inventory activity_inventory(AgentStore const& store, ActivityCache const& cache, InventoryThresholds const& thresholds);

// FNV-1a 64 of a folder's device, inode, size and modified ns, each as eight
// little-endian bytes: a walk restarts a listing when it changes.
std::uint64_t stamp_hash(FileStamp const& stamp);

} // namespace vorna::scanner::activity
