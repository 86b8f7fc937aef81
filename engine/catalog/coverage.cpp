#include "engine/catalog/coverage.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/views.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/timefmt.h"

#include <cmath>
#include <limits>
#include <utility>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

// Date repair reads the files of these tools only; an undated row of any
// other tool can never be dated, so counting it as pending would keep the
// fast timer interval for good. Such rows count as unavailable.
constexpr std::string_view kPendingDate =
    "(substr(c.key,1,7)='claude:' OR substr(c.key,1,6)='codex:' OR substr(c.key,1,12)='antigravity:') "
    "AND (d.boundary IS NULL OR d.boundary<>0)";

// The aggregate in two statements over the available view: the dates, the
// count and the distinct roots, which the root and date index answers alone
// when the view reads no row text; and the undated rows' kinds, over a range
// of the date index, so that only undated rows meet date_repair. A row with
// a date adds 0 to either sum, so leaving it out changes neither; no undated
// row at all gives NULL, which counts as 0 as the single query's 0 does.
constexpr std::string_view kDatesSql =
    "SELECT min(nullif(updated,0)),max(updated),count(*),count(DISTINCT root) FROM temp.available_catalog";

std::string undated_sql()
{
    std::string pending(kPendingDate);
    return "SELECT sum(c.updated=0 AND " + pending + "), sum(c.updated=0 AND NOT (" + pending
        + ")) FROM temp.available_catalog c LEFT JOIN date_repair d USING(key) WHERE c.updated=0";
}

constexpr std::string_view kRestartSql =
    "DELETE FROM markers WHERE key IN ('claude_discovery','claude_before','codex_before','codex_exhausted',"
    "'antigravity_before','antigravity_exhausted','opencode_before','opencode_exhausted')";

std::optional<std::string> time_text_of(SqliteRow const& row, std::size_t index)
{
    auto time = sqlite_cell_number(sqlite_cell(row, index));
    if (!time)
        return std::nullopt;
    return local_time_text(*time);
}

// The one row of an aggregate statement; none when it fails.
std::optional<SqliteRow> aggregate_row(MetadataCatalog& catalog, std::string_view sql)
{
    auto rows = sqlite_query_rows(catalog.conn, sql);
    if (!rows || rows->empty())
        return std::nullopt;
    return std::move(rows->front());
}

// The rows of the aggregate's two statements.
struct AggregateRows {
    SqliteRow dates;
    SqliteRow kinds;
};

std::optional<AggregateRows> aggregate_rows(MetadataCatalog& catalog)
{
    static auto const undated = undated_sql();
    auto dates = aggregate_row(catalog, kDatesSql);
    auto kinds = dates ? aggregate_row(catalog, undated) : std::nullopt;
    if (!kinds)
        return std::nullopt;
    return AggregateRows {std::move(*dates), std::move(*kinds)};
}

// The aggregate of read-only connections, kept for the state of the catalog
// their snapshot saw, so that paging through history between two scans reads
// the whole view once.
GenerationMemo<AggregateRows>& kept_aggregates()
{
    static GenerationMemo<AggregateRows> kept;
    return kept;
}

std::optional<AggregateRows> kept_or_read_aggregate(MetadataCatalog& catalog)
{
    // A file that holds a catalog has been written, so its counter is past 0, which keeps nothing.
    auto const stamp = sqlite_read_stamp(catalog.conn).value_or(0);
    auto const identity = stamp != 0 ? listing_identity(catalog, false) : std::nullopt;
    return kept_aggregates().find_or_read(stamp, identity, [&] { return aggregate_rows(catalog); });
}

// A failed statement leaves both times none and the counts 0.
void read_aggregate(MetadataCatalog& catalog, CatalogCoverage& coverage)
{
    auto const rows = kept_or_read_aggregate(catalog);
    if (!rows)
        return;
    auto const& [dates, kinds] = *rows;
    coverage.aggregate_read = true;
    coverage.indexed_from = time_text_of(dates, 0);
    coverage.indexed_to = time_text_of(dates, 1);
    if (auto latest = sqlite_cell_number(sqlite_cell(dates, 1)))
        coverage.latest_updated = *latest;
    coverage.indexed_sessions = sqlite_cell_count(sqlite_cell(dates, 2));
    coverage.dates_pending = sqlite_cell_count(sqlite_cell(kinds, 0));
    coverage.dates_unavailable = sqlite_cell_count(sqlite_cell(kinds, 1));
    coverage.indexed_projects = sqlite_cell_count(sqlite_cell(dates, 3));
}

struct ClaudeWalk {
    bool complete = false;
    std::uint64_t unavailable = 0;
};

ClaudeWalk claude_walk(MetadataCatalog& catalog)
{
    auto text = get_marker(catalog, "claude_discovery");
    if (!text)
        return {};
    auto cursor = json::parse(*text, nullptr, false);
    if (cursor.is_discarded() || !cursor.is_object())
        return {};
    auto phase = json_non_negative_member(cursor, "phase");
    return {phase && *phase >= 2, json_non_negative_member(cursor, "unavailable").value_or(0)};
}

bool antigravity_in_scope(MetadataCatalog& catalog)
{
    auto scopes = read_source_scopes(catalog);
    return scopes && *scopes && ((*scopes)->ag_app || (*scopes)->ag_cli);
}

bool marker_is(MetadataCatalog& catalog, std::string_view key, std::string_view value)
{
    auto stored = get_marker(catalog, key);
    return stored && *stored == value;
}

bool older_history_exhausted(MetadataCatalog& catalog, bool claude_complete)
{
    // Out of scope, Antigravity is done unless its walk said otherwise.
    bool const antigravity_done = antigravity_in_scope(catalog)
        ? marker_is(catalog, "antigravity_exhausted", "true")
        : !marker_is(catalog, "antigravity_exhausted", "false");
    bool const opencode_done = !marker_is(catalog, "opencode_exhausted", "false");
    return claude_complete && marker_is(catalog, "codex_exhausted", "true") && antigravity_done && opencode_done;
}

// An optional "+" and digits only, within 64 bits; anything else is 0.
std::uint64_t unsigned_decimal(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        std::uint64_t const digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view note_for(CatalogCoverage const& coverage)
{
    if (coverage.full_skipped != 0)
        return kCoverageNoteFull;
    if (coverage.older_exhausted && coverage.unavailable_sources != 0)
        return kCoverageNoteSkippedSources;
    if (coverage.older_exhausted)
        return kCoverageNoteExhausted;
    return kCoverageNotePartial;
}

json optional_text(std::optional<std::string> const& text)
{
    return text ? json(*text) : json(nullptr);
}

} // namespace

CatalogCoverage catalog_coverage(MetadataCatalog& catalog)
{
    CatalogCoverage coverage;
    read_aggregate(catalog, coverage);
    auto walk = claude_walk(catalog);
    coverage.unavailable_sources = walk.unavailable;
    coverage.older_exhausted = older_history_exhausted(catalog, walk.complete);
    coverage.full_skipped = unsigned_decimal(get_marker(catalog, "full_skipped").value_or(""));
    coverage.window_evicted = marker_is(catalog, "evicted", "true");
    coverage.note = note_for(coverage);
    return coverage;
}

json coverage_json(CatalogCoverage const& coverage)
{
    json out = json::object();
    out["complete"] = false;
    out["dates_pending"] = coverage.dates_pending;
    out["dates_unavailable"] = coverage.dates_unavailable;
    out["disk_limit_bytes"] = kCatalogSizeBudget;
    out["full_skipped"] = coverage.full_skipped;
    out["has_more"] = !coverage.older_exhausted;
    out["indexed_from"] = optional_text(coverage.indexed_from);
    out["indexed_projects"] = coverage.indexed_projects;
    out["indexed_sessions"] = coverage.indexed_sessions;
    out["indexed_to"] = optional_text(coverage.indexed_to);
    out["note"] = coverage.note;
    out["older_exhausted"] = coverage.older_exhausted;
    out["page_limit"] = kCoveragePageLimit;
    out["partial"] = true;
    out["resident_limit"] = kCoverageResidentLimit;
    out["scaffold_limit"] = kCoverageScaffoldLimit;
    out["sources_unavailable"] = coverage.unavailable_sources != 0;
    out["unavailable_sources"] = coverage.unavailable_sources;
    out["unindexed_older"] = !coverage.older_exhausted;
    out["window_evicted"] = coverage.window_evicted;
    return out;
}

Result<void> restart_discovery(MetadataCatalog catalog)
{
    Result<void> deleted;
    {
        // Owned here, so the connection is closed before the result goes back.
        MetadataCatalog owned(std::move(catalog));
        deleted = sqlite_exec(owned.conn, kRestartSql);
    }
    return deleted;
}

} // namespace vorna::scanner::catalog
