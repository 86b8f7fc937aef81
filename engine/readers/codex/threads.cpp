#include "engine/readers/codex/threads.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/stamp_cache.h"
#include "engine/foundations/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace vorna::scanner {

namespace {

constexpr std::string_view kThreadColumnsSql =
    "select id, rollout_path, cwd, title, name, source, thread_source, archived, "
    "coalesce(updated_at_ms, updated_at*1000) as upd, attached_thread_parent_id, ";

std::string_view created_expression(bool has_ms, bool has_seconds)
{
    if (has_ms && has_seconds)
        return "coalesce(created_at_ms, created_at*1000)";
    if (has_ms)
        return "created_at_ms";
    if (has_seconds)
        return "created_at*1000";
    return "NULL";
}

// A later row of the same id replaces an earlier one.
void fill_map(SqliteRows const& rows, std::map<std::string, SqliteValue>& out)
{
    for (auto const& row : rows) {
        if (row.size() < 2)
            continue;
        if (auto const* id = row[0].as_text())
            out.insert_or_assign(*id, row[1]);
    }
}

// Null unless an integer, so that the extra column never fails a read.
constexpr std::string_view kIntegerUpdatedSql = ", case when typeof(updated_at)='integer' then updated_at end";

// The raw updated_at of every row, when asked, is read as one more column
// and taken off the row again.
Result<CodexThreadRows> query_threads(std::string const& uri, double since, std::vector<std::int64_t>* updated_at,
    bool* has_statistics)
{
    auto conn = VORNA_TRY(sqlite_open(uri, kReadOnlyUriFlags, kCodexThreadsBusyMs));
    conn.set_text_reading(SqliteTextReading::Lenient);
    // A failed look counts every optional column as missing.
    auto const columns = sqlite_table_columns(conn, "threads").value_or(std::set<std::string> {});
    auto has = [&](char const* column) { return columns.contains(column); };
    std::string_view const originator = has("originator") ? "coalesce(originator,'')" : "''";
    auto const created = created_expression(has("created_at_ms"), has("created_at"));
    std::string_view const model = has("model") ? "model" : "NULL";
    std::string_view const effort = has("reasoning_effort") ? "reasoning_effort" : "NULL";
    auto const sql = fmt::format("{}{}, {}, {}, {}{} from threads where updated_at > ?", kThreadColumnsSql,
        originator, model, effort, created, updated_at ? kIntegerUpdatedSql : "");

    CodexThreadRows out;
    out.rows = VORNA_TRY(sqlite_query_rows(conn, sql, {saturating_int(since)}));
    if (updated_at) {
        bool all_integers = true;
        for (auto& row : out.rows) {
            auto const raw = row.size() > codex_thread_column::kCount ? row.back().as_integer() : std::nullopt;
            all_integers = all_integers && raw.has_value();
            if (all_integers)
                updated_at->push_back(*raw);
            row.resize(codex_thread_column::kCount);
        }
        // Other kinds compare as SQL does, not as numbers: such a read is not reused.
        if (!all_integers)
            updated_at->clear();
    }
    auto receipts = VORNA_TRY(sqlite_query_rows(conn, "select thread_id, first_unread_turn from thread_read_receipts"));
    fill_map(receipts, out.read_receipts);
    auto edges = VORNA_TRY(sqlite_query_rows(conn, "select child_thread_id, parent_thread_id from thread_spawn_edges"));
    fill_map(edges, out.spawn_edges);
    if (has_statistics) {
        // Planner statistics may order rows by the time bound: such a read is not reused.
        auto stats = sqlite_query_rows(conn, "select 1 from sqlite_master where name glob 'sqlite_stat*'");
        *has_statistics = !stats || !stats->empty();
    }
    return out;
}

constexpr std::size_t kThreadsCacheCap = 8;

struct ThreadsReading {
    std::int64_t since = 0;
    CodexThreadRows read;
    std::vector<std::int64_t> updated_at; // of each row of read
};

// By resolved database path; shared, so a hit is narrowed after the lock is
// let go.
using ThreadsCache = cache::Cache<std::string, std::shared_ptr<ThreadsReading const>,
    cache::WhileUnchanged<DatabaseStamps>, cache::ClearAllWhenFull>;

ThreadsCache& threads_cache()
{
    static ThreadsCache cache({.entries = kThreadsCacheCap});
    return cache;
}

// The rows of an earlier read still above since, in the read's order.
CodexThreadRows rows_above(ThreadsReading const& reading, std::int64_t since)
{
    CodexThreadRows out;
    out.read_receipts = reading.read.read_receipts;
    out.spawn_edges = reading.read.spawn_edges;
    for (std::size_t i = 0; i < reading.read.rows.size(); ++i)
        if (reading.updated_at[i] > since)
            out.rows.push_back(reading.read.rows[i]);
    return out;
}

} // namespace

std::int64_t saturating_int(double t)
{
    if (std::isnan(t))
        return 0;
    // 2^63 is exactly representable; everything at or above it saturates.
    constexpr double kLimit = 9'223'372'036'854'775'808.0;
    if (t >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (t < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}


bool threads_has_column(SqliteConn& conn, std::string_view column)
{
    auto rows = sqlite_query_rows(conn, "select 1 from pragma_table_info('threads') where name=?",
        {std::string(column)});
    return rows && !rows->empty();
}

double thread_time_seconds(SqliteValue const& value)
{
    return sqlite_cell_number(value).value_or(0) / 1000.0;
}

Result<CodexThreadRows> query_codex_threads_since(std::string const& uri, double since)
{
    return query_threads(uri, since, nullptr, nullptr);
}

Result<CodexThreadRows> codex_threads_since_cached(std::string const& resolved_path, double since)
{
    auto const bound = saturating_int(since);
    auto stamps = database_stamps(resolved_path);
    auto& cache = threads_cache();
    if (stamps.database) {
        if (auto kept = cache.find(resolved_path, stamps); kept && (*kept)->since <= bound)
            return rows_above(**kept, bound);
    }
    std::vector<std::int64_t> updated_at;
    bool has_statistics = true;
    auto read = query_threads(readonly_uri(resolved_path), since, &updated_at, &has_statistics);
    if (!read)
        return read;
    bool const reusable = database_stamps_settled(stamps) && !has_statistics && updated_at.size() == read->rows.size();
    if (!reusable) {
        cache.erase(resolved_path);
        return read;
    }
    cache.keep(resolved_path, stamps,
        std::make_shared<ThreadsReading const>(ThreadsReading {bound, *read, std::move(updated_at)}));
    return read;
}

std::string_view codex_surface(std::string_view originator, std::string_view source)
{
    auto const trimmed = text::trim(originator);
    if (trimmed.empty())
        return source == "cli" ? "cli" : "desktop";
    static constexpr std::array<std::string_view, 5> kCliOriginators {
        "codex-tui", "codex-cli", "codex_cli", "codex_exec", "codex_cli_rs"};
    for (auto const name : kCliOriginators)
        if (trimmed == name)
            return "cli";
    return "desktop";
}

} // namespace vorna::scanner
