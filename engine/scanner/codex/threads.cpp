/*
 * Reads the Codex thread table, the read receipts and the spawn edges of one database, and sorts
 * sessions into command-line and desktop ones. The thread query is put together from the columns
 * the opened database turns out to have, with a literal in place of each absent one, so the rows
 * keep one layout whatever the schema. A failed open, or a failed read of one of the three tables,
 * ends the whole read with an error instead of a partial answer.
 */
#include "engine/scanner/codex/threads.h"

#include "engine/scanner/text.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

namespace vorna::scanner {

namespace {

// Ends in a comma because the query appends four more expressions. These ten columns are named
// without a probe, so the threads table must have them all.
constexpr std::string_view kThreadColumnsSql =
    "select id, rollout_path, cwd, title, name, source, thread_source, archived, "
    "coalesce(updated_at_ms, updated_at*1000) as upd, attached_thread_parent_id, ";

std::string_view created_expression(bool has_ms, bool has_seconds)
{
    // SQLite rejects a statement that names a missing column, so coalesce is used only where both
    // exist. The result is in milliseconds: a created_at of 1700000000 gives 1700000000000.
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
        // A row whose id is not text is passed over; the value is kept whatever its type, null
        // included.
        if (auto const* id = row[0].as_text())
            out.insert_or_assign(*id, row[1]);
    }
}

} // namespace

std::int64_t saturating_int(double t)
{
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(t))
        return 0;
    // 2^63 is exactly representable; everything at or above it saturates.
    constexpr double kLimit = 9'223'372'036'854'775'808.0;
    if (t >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    // Strictly less, since -2^63 itself fits. Values in range lose their fraction towards zero:
    // 12.9 gives 12.
    if (t < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}


bool threads_has_column(SqliteConn& conn, std::string_view column)
{
    auto rows = sqlite_query_rows(conn, "select 1 from pragma_table_info('threads') where name=?",
        {std::string(column)});
    // A failed probe counts as an absent column, so the caller falls back to a literal.
    return rows && !rows->empty();
}

Result<CodexThreadRows> query_codex_threads_since(std::string const& uri, double since)
{
    auto conn = VORNA_TRY(sqlite_open(uri, kReadOnlyUriFlags, kCodexThreadsBusyMs));
    std::string_view const originator = threads_has_column(conn, "originator") ? "coalesce(originator,'')" : "''";
    auto const created = created_expression(threads_has_column(conn, "created_at_ms"),
        threads_has_column(conn, "created_at"));
    std::string_view const model = threads_has_column(conn, "model") ? "model" : "NULL";
    std::string_view const effort = threads_has_column(conn, "reasoning_effort") ? "reasoning_effort" : "NULL";
    // The appended expressions become columns 10 to 13, counted from 0. The filter compares
    // updated_at in seconds, while upd comes out in milliseconds.
    auto const sql = fmt::format("{}{}, {}, {}, {} from threads where updated_at > ?", kThreadColumnsSql,
        originator, model, effort, created);

    CodexThreadRows out;
    out.rows = VORNA_TRY(sqlite_query_rows(conn, sql, {saturating_int(since)}));
    // Receipts and edges are read whole, not limited by since.
    auto receipts = VORNA_TRY(sqlite_query_rows(conn, "select thread_id, first_unread_turn from thread_read_receipts"));
    fill_map(receipts, out.read_receipts);
    auto edges = VORNA_TRY(sqlite_query_rows(conn, "select child_thread_id, parent_thread_id from thread_spawn_edges"));
    fill_map(edges, out.spawn_edges);
    return out;
}

std::string_view codex_surface(std::string_view originator, std::string_view source)
{
    auto const trimmed = text::trim(originator);
    // The source matters only when the originator is blank: an unlisted originator with source
    // "cli" is still "desktop".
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
