/*
 * Brings the catalog's available sessions into the tally and lets it save itself. With the tally
 * locked, tally_feed stamps the catalog; only when that stamp differs from the stored one are the
 * rows paged in, marked as running or not, and folded into the days. The save is tried on both
 * paths. A failure in reading or saving becomes at most one line for the log, handed back once the
 * lock is free.
 */
#include "engine/service/tally/tally_feed.h"

#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/foundations/timefmt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vorna::scanner::catalog {

namespace {

// The cursor is bound, so a key holding a quote pages like any other.
constexpr std::string_view kFeedPageSql =
    "SELECT key, root, updated, coalesce(json_extract(row,'$.started_ts'),0), "
    "json_extract(row,'$.account'), json_extract(row,'$.parent'), coalesce(json_extract(row,'$.subagents'),0), "
    "json_extract(row,'$.local_id') FROM temp.available_catalog WHERE key > ?1 ORDER BY key LIMIT 4096";

// Fields are taken by position, so this count, the select list above and the indexes in
// tally_row_from_columns must change together.
constexpr std::size_t kFeedColumns = 8;

std::int64_t wall_clock_ms()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Rounds down where plain division rounds towards zero, so that an instant before 1970 falls in
// the right second: -1500 by 1000 gives -2, not -1. b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    auto q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string text_or(SqliteValue const& value, std::string_view fallback)
{
    auto const* text = value.as_text();
    return text ? *text : std::string(fallback);
}

[[nodiscard]] Result<std::vector<tally::TallyRow>> read_available_rows(MetadataCatalog& reader,
    std::function<void(std::size_t)> const& on_page)
{
    auto statement = VORNA_TRY(sqlite_prepare(reader.conn, kFeedPageSql));
    std::vector<tally::TallyRow> rows;
    std::string cursor;
    for (;;) {
        auto page = VORNA_TRY(sqlite_query_rows(statement, SqliteParams {cursor}));
        if (on_page)
            on_page(page.size());
        if (page.empty() || page.back().empty())
            break;
        auto const* last_key = page.back().front().as_text();
        if (!last_key)
            break;
        cursor = *last_key;
        for (auto const& columns : page)
            rows.push_back(tally_row_from_columns(columns));
        // Relies on kTallyFeedPageRows being equal to the query's LIMIT; were it larger, the first
        // full page would already end the loop. 5000 rows take two queries, 4096 and 904; exactly
        // 4096 also take two, the second one empty.
        if (page.size() < kTallyFeedPageRows)
            break;
    }
    return rows;
}

// The stamp of this feed, and the rows when it differs from the stored one.
struct CatalogRead {
    tally::FeedMemo stamp;
    std::optional<std::vector<tally::TallyRow>> rows;
};

// The reader lives only in here, so it is closed before the update starts.
[[nodiscard]] Result<CatalogRead> read_catalog(TallyFeedInputs const& inputs, tally::TallyState const& state,
    std::int64_t day)
{
    auto reader = VORNA_TRY(open_catalog_reader(inputs.catalog_path));
    CatalogRead read {{catalog_revision(reader), inputs.hidden.revision, day, state.running_keys}, std::nullopt};
    // Before the first successful feed the memo is empty and equals no stamp, so the rows are
    // read. On a match rows stays empty, which tells feed_locked to skip the update.
    if (state.feed_memo == read.stamp)
        return read;
    read.rows = VORNA_TRY(read_available_rows(reader, inputs.on_page));
    return read;
}

// The search is binary, so running_keys must be sorted.
void mark_running(std::vector<tally::TallyRow>& rows, std::vector<std::string> const& running_keys)
{
    for (auto& row : rows)
        row.running = std::binary_search(running_keys.begin(), running_keys.end(), row.key);
}

[[nodiscard]] Result<std::optional<std::string>> feed_locked(TallyFeedInputs const& inputs,
    tally::LockedTally& tally, double now, std::int64_t day)
{
    auto& state = *tally;
    auto read = VORNA_TRY(read_catalog(inputs, state, day));
    if (read.rows) {
        mark_running(*read.rows, state.running_keys);
        auto change = tally::update_tally(state.key, state.days, *read.rows, inputs.hidden, now);
        state.dirty = state.dirty || change.changed;
        state.urgent = state.urgent || change.urgent;
        // Stored only once the rows are folded in: a failed read returns earlier and keeps the old
        // stamp, so the next feed reads again.
        state.feed_memo = std::move(read.stamp);
    }
    // Also reached when the rows were skipped, as an earlier change may still be dirty, held back
    // by the throttle or by a failed save.
    return tally::save_tally(tally, now, inputs.monotonic_now.value_or(std::chrono::steady_clock::now()));
}

// A failure is logged once until another one, or a success, comes.
std::optional<std::string> record_outcome(tally::TallyState& state, Result<std::optional<std::string>> outcome)
{
    if (!outcome) {
        // Only the latest error is remembered: failures A, A, B, A log A, nothing, B, A.
        if (state.last_feed_error == outcome.error())
            return std::nullopt;
        state.last_feed_error = outcome.error();
        return std::string(kTallyNotUpdated) + outcome.error();
    }
    state.last_feed_error.reset();
    return std::move(*outcome);
}

} // namespace

tally::TallyRow tally_row_from_columns(SqliteRow const& columns)
{
    tally::TallyRow row;
    if (columns.size() < kFeedColumns)
        return row;
    row.key = text_or(columns[0], "");
    if (auto colon = row.key.find(':'); colon != std::string::npos) {
        row.tool = row.key.substr(0, colon);
        row.id = row.key.substr(colon + 1);
    } else {
        row.tool = "claude";
        row.id = row.key;
    }
    row.root = text_or(columns[1], "");
    row.updated = sqlite_cell_number(columns[2]).value_or(0);
    row.started_ts = sqlite_cell_number(columns[3]).value_or(0);
    row.account = text_or(columns[4], "unknown");
    row.parent = sqlite_cell_text(columns[5]);
    row.subagents = sqlite_cell_count(columns[6]);
    row.local_id = sqlite_cell_text(columns[7]);
    return row;
}

std::optional<std::string> tally_feed(TallyFeedInputs const& inputs, tally::TallyState& state)
{
    if (inputs.stand_in)
        return std::nullopt;
    auto const now_ms = inputs.fixed_now_ms.value_or(wall_clock_ms());
    double const now = static_cast<double>(now_ms) / 1000.0;
    auto const day = local_day(floor_div(now_ms, 1000));

    auto tally = tally::load_tally(state);
    // record_outcome changes last_feed_error, which the mutex guards, so it must run before the
    // unlock.
    auto line = record_outcome(*tally, feed_locked(inputs, tally, now, day));
    // The caller logs after this, with the tally free again.
    tally.unlock();
    return line;
}

} // namespace vorna::scanner::catalog
