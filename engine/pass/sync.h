#pragma once

// The catalog sync of a scan: opens the catalog for the pass and brings it in
// line with the user's hide lists and registry and with the stores on disk,
// before any reader runs. It records the filters (starting the catalog's
// walks over when they changed) and purges what they hide, renames the
// sessions of named projects, verifies one batch of rows against their
// stores, repairs missing dates, fills in the wait kind of waiting rows that
// lack one, and runs the two re-judging sweeps. Any failure fails the scan;
// what was committed before it stays.

#include "engine/catalog/database.h"
#include "engine/catalog/row.h"
#include "engine/catalog/verify.h"
#include "engine/foundations/result.h"
#include "engine/foundations/stores.h"
#include "engine/pass/types.h"
#include "engine/readers/codex.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::string_view kFilterBudgetExceeded = "metadata filter configuration exceeds budget";
inline constexpr std::string_view kFilterEncodingFailed = "metadata filter encoding failed";
inline constexpr std::string_view kFiltersMarker = "filters";

// The markers a change of filters keeps; every other one is deleted, so
// discovery, verification and the sweeps start over.
inline constexpr std::array<std::string_view, 8> kMarkersKeptOnFilterChange = {"local_day", "evicted",
    "source_scopes", "index_rev", "index_floor", "index_epoch", "full_skipped", "cache_import"};

// Desktop accounts the scopes list by exclusion; one more and the list
// names only the accounts present.
inline constexpr std::size_t kDesktopAccountQueryLimit = 257;

// --- the wait-kind backfill ---

inline constexpr std::size_t kBackfillRowsRead = 512;
inline constexpr std::size_t kBackfillRowsJudged = 64;
// The process-wide memory of re-judged keys is emptied beyond this.
inline constexpr std::size_t kBackfillMemoryCap = 8'192;
inline constexpr std::uint64_t kRolloutPlainBlock = 131'072;
inline constexpr std::uint64_t kRolloutPlainLimit = 4'194'304;
inline constexpr std::size_t kRolloutStreamBuffer = 8'192;
// Decoded text of one compressed rollout, and of all of them in one scan.
inline constexpr std::uint64_t kRolloutDecodedLimit = 536'870'912;
inline constexpr std::uint64_t kRolloutDecodedScanBudget = 536'870'912;

// What the judgement of a Codex rollout tells the backfill.
enum class RolloutVerdict {
    Ask,      // the last turn asks the user something
    Unread,   // another turn event, or none at all
    Unknown,  // the file could not be read: the row stays as it is
    Deferred, // the scan's decoding budget ran out first: try again next scan
};

using RolloutLineCue = std::function<int(std::string_view line)>;

// A plain rollout is read backwards from its end, the first turn event
// deciding; a compressed one is decoded forwards, the last turn event
// deciding. The scan's budget is lowered by what is decoded.
RolloutVerdict judge_rollout(RolloutFile const& file, std::uint64_t& decoded_budget,
    RolloutLineCue const& cue = rollout_line_cue);

struct BackfillLimits {
    std::uint64_t decoded_budget = kRolloutDecodedScanBudget;
};

// Gives waiting rows without a wait kind one from their sources, newest
// first, at most 64 a scan, each key at most once per process (until the
// memory fills); a row whose source cannot tell keeps waiting without one.
// Gives the number of rows rewritten, or the writer's or SQLite's message.
[[nodiscard]] Result<std::size_t> backfill_wait_kinds(AgentStore const& home, catalog::MetadataCatalog& catalog,
    double window_start, catalog::CatalogLog const& log = {}, BackfillLimits const& limits = {});

// Forgets every key the backfill has tried.
void clear_backfill_memory_for_tests();

// --- the sync ---

struct CatalogSync {
    catalog::MetadataCatalog catalog; // open for the rest of the pass
    double window_start = 0;          // now - window_hours × 3,600
    std::vector<catalog::SourceCheck> verification_notes;
};

// Steps in order: open, filter lists and project names, filter change,
// purge, view, verification, source scopes, date repair, wait-kind backfill,
// sweeps. The resolver's caches grow in the place sweep. Catalog lines (bad
// rows, date repair) go to log.
[[nodiscard]] Result<CatalogSync> sync_catalog(std::string const& catalog_path, ScanInputs& inputs,
    catalog::CatalogLog const& log = {});

} // namespace vorna::scanner::pass
