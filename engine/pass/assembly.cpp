#include "engine/pass/assembly.h"

#include "engine/catalog/coverage.h"
#include "engine/catalog/markers.h"
#include "engine/catalog/summaries.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/pyfmt.h"
#include "engine/foundations/side_by_side.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/timefmt.h"
#include "engine/pass/projection.h"
#include "engine/pass/readers.h"
#include "engine/pass/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

namespace vorna::scanner::pass {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> kCountedTools = {"claude", "codex", "antigravity", "opencode"};
constexpr std::array<int, 3> kScorePeriodDays = {1, 7, 21};
constexpr double kDaySeconds = 86'400.0;
constexpr double kScoreEndSlack = 60.0;

json zero_counts()
{
    return json {{"projects", 0}, {"sessions", 0}};
}

void apply_activity(std::vector<catalog::Row>& rows, ActivitySummary const& activity)
{
    for (auto& row : rows) {
        if (auto found = activity.subagents.find(row.key); found != activity.subagents.end())
            row.subagents = std::max(row.subagents, found->second);
        auto session = activity.sessions.find(row.key);
        if (session == activity.sessions.end())
            continue;
        row.prompts = session->second.prompts;
        if (!(row.started_ts > 0) && session->second.first >= 1)
            row.started_ts = static_cast<double>(session->second.first);
    }
}

void append_read_notes(std::vector<catalog::Row> const& rows, std::vector<char> const& read_in_pass,
    std::vector<catalog::SourceCheck>& notes)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (read_in_pass[i] == 0)
            continue;
        auto const& row = rows[i];
        notes.push_back(catalog::SourceCheck {row.key, row.account, row.root, catalog::updated_ms_of(row.updated),
            catalog::SourceVerdict::Present});
    }
}

// The rows of the last write-back, handed to the next one to be written
// over: a pass that changed nothing builds the same rows again, and their
// texts fit the room the last ones had.
class ReusedRows {
public:
    static constexpr std::size_t kMostRows = 16'384;

    std::vector<catalog::Row> take()
    {
        std::lock_guard held(m_lock);
        return std::exchange(m_rows, {});
    }

    void give_back(std::vector<catalog::Row> rows)
    {
        if (rows.size() > kMostRows)
            return;
        std::lock_guard held(m_lock);
        if (rows.size() > m_rows.size())
            std::swap(m_rows, rows);
    }

private:
    std::mutex m_lock;
    std::vector<catalog::Row> m_rows;
};

ReusedRows& reused_rows()
{
    static ReusedRows rows;
    return rows;
}

Result<void> write_rows_in_batches(catalog::MetadataCatalog& catalog, std::vector<catalog::Row> const& rows)
{
    std::span<catalog::Row const> all(rows);
    for (std::size_t at = 0; at < all.size(); at += kWriteBatchRows) {
        auto batch = all.subspan(at, std::min(kWriteBatchRows, all.size() - at));
        VORNA_TRY(catalog::write_catalog_rows(catalog, batch));
    }
    return {};
}

// The end bound of a score period as decimal text without an exponent.
std::string plain_decimal(double value)
{
    return fmt::format("{:.6f}", value);
}

// The query's 4 values: sessions without a parent; agents (a parent-less
// session with its sub-agents, a Codex, Antigravity or OpenCode child folded
// into its parent when that is listed, any other row 1); roots; running.
constexpr std::string_view kScorePeriodSql =
    "SELECT "
    "sum(CASE WHEN json_extract(c.row,'$.parent') IS NULL THEN 1 ELSE 0 END),"
    "sum(CASE WHEN json_extract(c.row,'$.parent') IS NULL "
    "THEN 1+coalesce(json_extract(c.row,'$.subagents'),0) "
    "WHEN (c.key LIKE 'codex:%' OR c.key LIKE 'antigravity:%' OR c.key LIKE 'opencode:%') "
    "AND EXISTS (SELECT 1 FROM temp.available_catalog p WHERE p.key="
    "substr(c.key,1,instr(c.key,':'))||json_extract(c.row,'$.parent')) THEN 0 "
    "ELSE 1 END),"
    "count(DISTINCT c.root),"
    "sum(CASE WHEN c.status='running' AND c.archived=0 THEN 1 ELSE 0 END) "
    "FROM temp.available_catalog c WHERE c.updated>=";

std::optional<json> score_period(catalog::MetadataCatalog& catalog, double midnight, double now, int days)
{
    auto start = static_cast<std::int64_t>(midnight + kDaySeconds - days * kDaySeconds);
    auto sql = std::string(kScorePeriodSql) + std::to_string(start) + " AND c.updated<="
        + plain_decimal(now + kScoreEndSlack);
    auto rows = sqlite_query_rows(catalog.conn, sql);
    if (!rows || rows->empty() || (*rows)[0].size() < 4)
        return std::nullopt;
    auto const& values = (*rows)[0];
    return json {{"agents", count_value(values[1])}, {"partial", true}, {"projects", count_value(values[2])},
        {"running", count_value(values[3])}, {"sessions", count_value(values[0])}};
}

std::uint64_t sum_refusals(ProtectedSkipped const& counts)
{
    return counts.stores + counts.entries + counts.rollouts;
}

ProtectedSkipped minus(ProtectedSkipped const& total, ProtectedSkipped const& part)
{
    auto less = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    return ProtectedSkipped {less(total.stores, part.stores), less(total.entries, part.entries),
        less(total.rollouts, part.rollouts)};
}

std::uint64_t sessions_with_activity(std::vector<ProjectView> const& views)
{
    std::uint64_t count = 0;
    for (auto const& view : views) {
        for (auto const& session : view.sessions) {
            if (session.activity && !session.activity->empty())
                ++count;
        }
    }
    return count;
}

std::optional<std::string> previous_scan_text(std::optional<json> const& previous)
{
    if (!previous || !previous->is_object())
        return std::nullopt;
    auto found = previous->find("scanned_at");
    if (found == previous->end() || !found->is_number())
        return std::nullopt;
    auto at = found->get<double>();
    if (at == 0)
        return std::nullopt;
    return local_time_text(at);
}

} // namespace

std::uint64_t count_value(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return *integer < 0 ? 0 : static_cast<std::uint64_t>(*integer);
    if (auto real = value.as_float()) {
        if (std::isnan(*real) || *real <= 0)
            return 0;
        if (*real >= 18446744073709551616.0)
            return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(*real);
    }
    return 0;
}

std::string local_day_marker(double now)
{
    auto fields = timefmt::local_fields(now);
    return fmt::format("{}-{}-{}", fields.year, fields.month, fields.day);
}

// One pass over the view gives every count: per tool (sessions and roots
// of open rows), per status word (open rows) and over all rows. The rows are
// counted per root first, in the order of the roots' index, so that no count
// of distinct roots keeps a set of its own: over tens of thousands of rows
// those sets outlast the query deadline. A root counts for a tool when it
// has an open row of it; with no row at all the sums read as NULL, as the
// sums over the rows themselves would.
std::string catalog_counts_sql()
{
    std::string per_root = "SELECT ";
    std::string sql = "SELECT ";
    int column = 0;
    auto add = [&](std::string const& per_row, bool roots_too) {
        auto const name = fmt::format("n{}", column++);
        per_root += fmt::format("{} AS {},", per_row, name);
        sql += fmt::format("sum({}),", name);
        if (roots_too)
            sql += fmt::format("sum({}>0),", name);
    };
    for (auto tool : kCountedTools)
        add(fmt::format("sum(archived=0 AND key LIKE '{}:%')", tool), true);
    for (auto status : kStatusOrder)
        add(fmt::format("sum(archived=0 AND status='{}')", status), false);
    per_root += "count(*) AS all_rows,sum(archived) AS archived_rows FROM temp.available_catalog GROUP BY root";
    sql += "sum(all_rows),count(*),sum(archived_rows) FROM (" + per_root + ")";
    return sql;
}

namespace {

// The counts, and whether the query answered.
std::pair<json, bool> read_catalog_counts(catalog::MetadataCatalog& catalog)
{
    json counts = {{"antigravity", zero_counts()}, {"claude", zero_counts()}, {"codex", zero_counts()}};
    json by_status = json::object();
    for (auto word : kStatusOrder)
        by_status[std::string(word)] = 0;

    static std::string const sql = catalog_counts_sql();
    constexpr std::size_t kColumns = 2 * kCountedTools.size() + kStatusOrder.size() + 3;
    auto rows = sqlite_query_rows(catalog.conn, sql);
    bool const answered = rows && !rows->empty() && (*rows)[0].size() == kColumns;
    if (answered) {
        auto const& values = (*rows)[0];
        std::size_t at = 0;
        for (auto tool : kCountedTools) {
            auto sessions = count_value(values[at]);
            auto projects = count_value(values[at + 1]);
            at += 2;
            if (tool == "opencode" && sessions == 0)
                continue;
            counts[std::string(tool)] = json {{"projects", projects}, {"sessions", sessions}};
        }
        for (auto status : kStatusOrder)
            by_status[std::string(status)] = count_value(values[at++]);
        counts["totals"] = json {{"archived", count_value(values[at + 2])}, {"projects", count_value(values[at + 1])},
            {"sessions", count_value(values[at])}};
    }
    counts["by_status"] = std::move(by_status);
    return {std::move(counts), answered};
}

// The periods, and whether every one of them answered.
std::pair<json, bool> read_score_periods(catalog::MetadataCatalog& catalog, double now)
{
    auto midnight = timefmt::local_midnight(now);
    json periods = json::object();
    bool answered = true;
    for (auto days : kScorePeriodDays) {
        if (auto period = score_period(catalog, midnight, now, days))
            periods[format_int(days)] = std::move(*period);
        else
            answered = false;
    }
    return {std::move(periods), answered};
}

} // namespace

json catalog_counts(catalog::MetadataCatalog& catalog)
{
    return read_catalog_counts(catalog).first;
}

json score_periods(catalog::MetadataCatalog& catalog, double now)
{
    return read_score_periods(catalog, now).first;
}

namespace {

// Figures read from a catalog whose content generation has not moved are
// read again only where time moves them: a score period ends a minute after
// now and starts at a local midnight, and every time is told in the zone the
// process is set to, which keys the memo.
struct KeptFigures {
    CatalogFigures figures;
    std::optional<double> latest_updated; // of the rows the figures counted
    double midnight = 0;
    double score_end = 0;
};

// One reading kept, shared rather than copied: the summaries of a big
// catalog are a large document. A reading whose score periods move is
// copied before they are replaced.
class FiguresMemo {
public:
    std::shared_ptr<KeptFigures const> find(std::uint64_t generation, std::string const& zone)
    {
        std::lock_guard lock(m_lock);
        if (generation == 0 || generation != m_generation || zone != m_zone)
            return nullptr;
        return m_kept;
    }

    void keep(std::uint64_t generation, std::string zone, std::shared_ptr<KeptFigures const> kept)
    {
        std::lock_guard lock(m_lock);
        m_generation = generation;
        m_zone = std::move(zone);
        m_kept = generation == 0 ? nullptr : std::move(kept);
    }

private:
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_generation = 0;
        m_kept = nullptr;
    }

    std::mutex m_lock;
    std::uint64_t m_generation = 0;
    std::string m_zone;
    std::shared_ptr<KeptFigures const> m_kept;
    cache::ResetHook m_reset_hook {[this] { clear(); }};
};

FiguresMemo kept_figures;

// The same rows lie between a period's start and its end in both passes when
// the day is the same and every row is older than either end.
bool score_periods_hold(KeptFigures const& kept, double midnight, double score_end)
{
    return kept.midnight == midnight && kept.latest_updated
        && *kept.latest_updated + 1 < std::min(kept.score_end, score_end);
}

// Each figure reads the whole table. On reader connections of their own,
// which see the rows committed above, they are read side by side; a figure
// whose reader does not open is read on the writer's connection afterwards.
// The answer says whether every figure's queries answered.
bool read_all_figures(catalog::MetadataCatalog& writer, std::string const& path, double now, KeptFigures& out)
{
    auto& figures = out.figures;
    std::atomic<bool> answered {true};
    auto note = [&](bool ok) {
        if (!ok)
            answered = false;
    };
    using Figure = std::function<void(catalog::MetadataCatalog&)>;
    std::vector<Figure> const figure_reads = {
        [&](catalog::MetadataCatalog& catalog) {
            auto coverage = catalog::catalog_coverage(catalog);
            note(coverage.aggregate_read);
            out.latest_updated = coverage.latest_updated;
            figures.metadata = catalog::coverage_json(coverage);
        },
        [&](catalog::MetadataCatalog& catalog) {
            auto summaries = catalog::project_summaries(catalog);
            note(summaries.has_value());
            if (summaries)
                figures.metadata_projects = std::make_shared<json const>(std::move(*summaries));
        },
        [&](catalog::MetadataCatalog& catalog) {
            auto [counts, ok] = read_catalog_counts(catalog);
            note(ok);
            figures.catalog_counts = std::move(counts);
        },
        [&](catalog::MetadataCatalog& catalog) {
            auto [periods, ok] = read_score_periods(catalog, now);
            note(ok);
            figures.score_periods = std::move(periods);
        },
    };
    std::vector<char> read_apart(figure_reads.size(), 0);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < figure_reads.size(); ++i) {
        tasks.emplace_back([&, i] {
            auto reader = catalog::open_catalog_reader(path);
            if (!reader)
                return;
            figure_reads[i](*reader);
            read_apart[i] = 1;
        });
    }
    if (!path.empty())
        run_side_by_side(tasks);
    for (std::size_t i = 0; i < figure_reads.size(); ++i)
        if (!read_apart[i])
            figure_reads[i](writer);
    return answered;
}

CatalogFigures read_figures(catalog::MetadataCatalog& writer, std::string const& path, double now)
{
    auto const generation = catalog::content_generation(writer);
    auto const zone = timefmt::zone_setting();
    auto const midnight = timefmt::local_midnight(now);
    auto const score_end = now + kScoreEndSlack;
    auto kept = kept_figures.find(generation, zone);
    bool answered = true;
    // Periods that hold were read at a day and an end they still agree with,
    // which the reading keeps.
    if (kept && score_periods_hold(*kept, midnight, score_end)) {
        auto figures = kept->figures;
        figures.index_rev = catalog::catalog_revision(writer);
        return figures;
    }
    std::shared_ptr<KeptFigures> now_kept;
    if (kept) {
        now_kept = std::make_shared<KeptFigures>(*kept);
        auto [periods, ok] = read_score_periods(writer, now);
        now_kept->figures.score_periods = std::move(periods);
        answered = ok;
    } else {
        now_kept = std::make_shared<KeptFigures>();
        answered = read_all_figures(writer, path, now, *now_kept);
    }
    now_kept->midnight = midnight;
    now_kept->score_end = score_end;
    auto figures = now_kept->figures;
    if (answered)
        kept_figures.keep(generation, zone, std::move(now_kept));
    figures.index_rev = catalog::catalog_revision(writer);
    return figures;
}

} // namespace

namespace {

// The change journal is trimmed once per content: while the catalog stays as
// the last trim left it, its journal holds the same entries and a trim
// would find nothing to cut. Keyed by the content generation after the
// trim, which any write since moves.
Result<void> trim_journal_once_per_content(catalog::MetadataCatalog& catalog)
{
    static catalog::GenerationMemo<bool> trimmed;
    if (trimmed.find(catalog::content_generation(catalog), "trimmed"))
        return {};
    VORNA_TRY(catalog::trim_index_changes(catalog));
    trimmed.keep(catalog::content_generation(catalog), "trimmed", true);
    return {};
}

} // namespace

Result<CatalogFigures> write_back_catalog(catalog::MetadataCatalog& catalog, WriteBackInputs const& inputs,
    std::vector<std::string>& warnings, std::vector<catalog::SourceCheck>& notes)
{
    auto projected
        = project_session_rows(inputs.projects, inputs.records, inputs.window_cutoff, reused_rows().take());
    auto& rows = projected.rows;
    if (inputs.activity)
        apply_activity(rows, *inputs.activity);
    // Only the size limits lose sessions the catalog should know; hidden and
    // ignored sessions are left out on purpose.
    if (projected.over_limits > 0)
        warnings.emplace_back(kCoverageWarning);
    auto const read_in_pass = rows_read_in_pass(rows, inputs.seen);
    append_read_notes(rows, read_in_pass, notes);

    order_rows_read_first(rows, read_in_pass);
    auto const changes_before = sqlite_total_changes(catalog.conn);
    auto written = write_rows_in_batches(catalog, rows);
    reused_rows().give_back(std::move(rows));
    VORNA_TRY(std::move(written));
    // A pass that writes rows stores the verification cursor it walked with.
    if (sqlite_total_changes(catalog.conn) != changes_before)
        VORNA_TRY(catalog::store_held_cursor(catalog));
    VORNA_TRY(write_pending_markers(catalog, inputs.markers));
    VORNA_TRY(catalog::set_marker(catalog, "local_day", local_day_marker(inputs.now)));
    VORNA_TRY(trim_journal_once_per_content(catalog));
    catalog::hand_on_content_generation(catalog);

    return read_figures(catalog, inputs.catalog_path, inputs.now);
}

json setting_number(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value == std::trunc(value) && std::fabs(value) < 9'000'000'000'000'000'000.0)
        return static_cast<std::int64_t>(value);
    return value;
}

namespace {

// Readers of one store report its trouble on each call: every text once, in
// the order it first arose.
std::vector<std::string> distinct_warnings(std::vector<std::string> warnings)
{
    std::unordered_set<std::string> seen;
    std::erase_if(warnings, [&](std::string const& warning) { return !seen.insert(warning).second; });
    return warnings;
}

} // namespace

ScanPassResult assemble_result(PassProducts products)
{
    auto const& inputs = products.inputs;
    ScanPassResult result;
    result.generated_at = local_time_text(inputs.now);
    result.window_hours = inputs.window_hours;
    result.stale_days = inputs.stale_days;
    result.totals = products.totals;
    result.previous_scan_at = previous_scan_text(inputs.previous_state);
    result.claude_last_known_account = std::move(products.accounts.desktop_account);
    result.protected_skipped = minus(products.refusals_at_end, products.activity_refusals);
    if (products.activity) {
        products.activity->sessions_with_activity = sessions_with_activity(products.views);
        products.activity->skipped_protected = sum_refusals(products.activity_refusals);
        result.activity = std::move(products.activity);
    }
    result.verification_notes = std::move(products.notes);
    result.accounts = std::move(products.accounts.entries);
    result.hide_projects = inputs.filters.hidden_project_entries;
    result.hide_tools = inputs.filters.hidden_tools;
    result.hide_accounts = inputs.filters.hidden_account_entries;
    result.warnings = distinct_warnings(std::move(products.warnings));
    result.sections = std::move(products.sections);
    result.projects = std::move(products.views);
    result.index_rev = std::move(products.figures.index_rev);
    result.metadata = std::move(products.figures.metadata);
    result.metadata_projects = std::move(products.figures.metadata_projects);
    result.catalog_counts = std::move(products.figures.catalog_counts);
    result.score_periods = std::move(products.figures.score_periods);
    result.new_since_last_scan = products.new_since_last_scan;
    result.hidden_projects = products.hidden_projects;
    return result;
}

} // namespace vorna::scanner::pass
