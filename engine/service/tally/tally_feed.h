#pragma once

// The tally learns about sessions only from the catalog. After every scan,
// and before the page's tally query is answered, the feed reads every
// available row and folds the lot into the tally, which then saves itself
// when due. A stamp of everything that could change the outcome (catalog
// revision, hidden marks, local day, running sessions) lets a feed that would
// change nothing skip the reading.

#include "engine/foundations/sqlite.h"
#include "engine/foundations/store.h"
#include "engine/service/tally/tally.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::catalog {

// Rows per page query, read by key cursor inside one read transaction.
inline constexpr std::size_t kTallyFeedPageRows = 4'096;

inline constexpr std::string_view kTallyNotUpdated = "tally not updated: ";

struct TallyFeedInputs {
    // A run on stand-in data feeds nothing.
    bool stand_in = false;
    std::string catalog_path;
    // Copied before the tally lock is taken: the two locks are never held together.
    store::HiddenState hidden;
    // The engine's fixed time in milliseconds, when it has one; else the wall clock.
    std::optional<std::int64_t> fixed_now_ms;
    // The instant the save throttle compares with; the steady clock when none.
    std::optional<std::chrono::steady_clock::time_point> monotonic_now;
    // Told the number of rows of each page query as it is answered.
    std::function<void(std::size_t rows)> on_page;
};

// One result row of the feed's page query (key, root, updated, started_ts,
// account, parent, subagents, local_id) as the tally sees it; running unset.
tally::TallyRow tally_row_from_columns(SqliteRow const& columns);

// Brings the tally up to date from the catalog and lets it save itself.
// Holds the tally lock for the whole feed and has released it on return.
// Gives the one line for the engine's log, if any: a save's line, or
// "tally not updated: <message>" the first time a failure occurs in a row.
std::optional<std::string> tally_feed(TallyFeedInputs const& inputs, tally::TallyState& state);

} // namespace vorna::scanner::catalog
