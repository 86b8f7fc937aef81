/*
 * Builds one page of Codex sessions from the thread database: the today page when there is no
 * cursor, otherwise the rows that follow the cursor. The rows are queried, the database file is
 * checked for a change, and only then does read_codex_rollout_tail turn each row into a session
 * record. The connection is let go before processes and rollout files are looked at. The second
 * half finds which files the running Codex processes hold open and shares one answer among the
 * readers of a scan. The today window positions and the last probe answer live as long as the
 * process.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/codex.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/detached_worker.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/procs.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/readers/codex/records.h"
#include "engine/readers/codex/threads.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>

namespace vorna::scanner {

namespace {

constexpr std::string_view kWarnMissing = "Codex metadata unavailable; session database missing";
constexpr std::string_view kWarnOpen = "Codex metadata unavailable; database could not be opened read-only";
constexpr std::string_view kWarnOversized = "Codex metadata rejected an oversized session identity or path";
constexpr std::string_view kWarnQuery = "Codex metadata query unavailable; previous cached metadata retained";
constexpr std::string_view kWarnRowCap = "Codex metadata page reached its row cap; more metadata may be available";
constexpr std::string_view kWarnChanged = "Codex metadata changed while it was read; read again on the next scan";

// Bounds the cursor key before it is bound. A key made from an accepted id needs at most 262
// characters (6 for "codex:" and 256 for the id), so the cut leaves it whole.
constexpr std::size_t kKeyLimit = 512;

// Milliseconds where the row has them, else its seconds scaled up: 1700 becomes 1700000. The
// cursor condition spells out the same expression, and the two must stay equal or pages would skip
// or repeat rows.
constexpr std::string_view kUpdatedMsSql = "coalesce(updated_at_ms,updated_at*1000)";

// The cursor key is bound, not spliced: ?1 is the time, ?2 the key.
constexpr std::string_view kTodayCondition = "updated_at >= ?1";
// Rows strictly after the cursor in the page order. After time 5000 and key "codex:b" come
// "codex:a" at 5000 and then the rows at 4999 and below, while "codex:c" at 5000 was passed
// before. The constant prefix does not disturb the order by id.
constexpr std::string_view kCursorCondition =
    "(coalesce(updated_at_ms,updated_at*1000) < ?1 or (coalesce(updated_at_ms,updated_at*1000) = ?1 "
    "and ('codex:' || id) < ?2))";

// Coalesce lets rows with null columns through: a bare comparison with null is not true in SQL and
// would drop them. The first four limits match those in has_oversized_rows, which reports the rows
// left out here.
constexpr std::string_view kWithinLimitsSql =
    " and length(id)<=256 and coalesce(length(attached_thread_parent_id),0)<=256"
    " and coalesce(length(cwd),0)<=2048 and coalesce(length(rollout_path),0)<=2048"
    " and coalesce(source,'') != 'exec' and coalesce(source,'') not like '{%'"
    " and coalesce(thread_source,'') in ('','user','agent_created_thread')";

// The today page keeps its newest rows and moves a window over the rest.
constexpr std::size_t kTodayHead = 32;
constexpr std::size_t kTodayOffsetsCap = 8;

struct TodayOffsets {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> offsets; // state database path -> window start
};

TodayOffsets& today_offsets()
{
    static TodayOffsets offsets;
    return offsets;
}

// The condition is kept apart from the select because has_oversized_rows runs it without the size
// limits. Its parameters take the first places, so whatever a caller appends is numbered after
// them.
struct PageQuery {
    std::string condition;
    SqliteParams params; // the condition's
    std::string select;  // without its limit
};

PageQuery page_query(AgentStore const& store, std::optional<PageCursor> const& cursor, std::string_view originator)
{
    PageQuery query;
    if (cursor) {
        query.condition = std::string(kCursorCondition);
        // Rounded, because the product can land just under the whole millisecond. Truncating it
        // would move the cursor one millisecond earlier and skip the remaining rows that share its
        // time.
        query.params = {saturating_int(std::round(cursor->time * 1000.0)),
            std::string(text::first_scalars(cursor->key, kKeyLimit))};
    } else {
        query.condition = std::string(kTodayCondition);
        query.params = {saturating_int(timefmt::local_midnight(store.scan_time))};
    }
    // The column order must follow codex_page_column, by which the rows are read later. Sorting by
    // id within equal times gives a total order, which both the cursor condition and the offsets
    // of the today window depend on.
    query.select = fmt::format(
        "select id, rollout_path, cwd, substr(name,1,160), archived, {0}, attached_thread_parent_id, "
        "exists(select 1 from thread_read_receipts r where r.thread_id=threads.id and r.first_unread_turn > 0), "
        "{1}, coalesce(source,'') from threads where {2}{3} order by {0} desc, id desc",
        kUpdatedMsSql, originator, query.condition, kWithinLimitsSql);
    return query;
}

SqliteParams with(SqliteParams params, std::initializer_list<SqliteParam> more)
{
    params.insert(params.end(), more.begin(), more.end());
    return params;
}

bool has_oversized_rows(SqliteConn& conn, PageQuery const& query)
{
    auto const sql = fmt::format(
        "select 1 from threads where ({}) and (length(id)>256 or coalesce(length(attached_thread_parent_id),0)>256"
        " or coalesce(length(cwd),0)>2048 or coalesce(length(rollout_path),0)>2048) limit 1",
        query.condition);
    auto rows = sqlite_query_rows(conn, sql, query.params);
    return rows && !rows->empty();
}

// SQLite takes a negative limit as no limit, so a size above INT64_MAX is clamped instead of being
// allowed to wrap.
std::int64_t as_limit(std::size_t n)
{
    return static_cast<std::int64_t>(std::min<std::size_t>(n, static_cast<std::size_t>(INT64_MAX)));
}

// Keeps the newest rows of a full today page and replaces the rest with the
// next window, which starts again after the newest once it comes back short.
void rotate_today_window(SqliteConn& conn, AgentStore const& store, PageQuery const& query, std::size_t page_size,
    SqliteRows& rows)
{
    // A page of 32 rows or fewer is all head and has no room for a window.
    if (page_size <= kTodayHead)
        return;
    auto& today = today_offsets();
    std::lock_guard lock(today.mutex);
    // Clearing sends every database's window back to offset 32. It happens before the lookup
    // below, whose reference has to stay valid until the end; the lock keeps other calls from
    // clearing the map meanwhile.
    if (today.offsets.size() > kTodayOffsetsCap)
        today.offsets.clear();
    auto& offset = today.offsets.try_emplace(store.codex_state_db, kTodayHead).first->second;
    auto const window = page_size - kTodayHead;
    auto const sql = query.select + " limit ?3 offset ?4";
    auto const next_offset = static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX));
    // Parameter ?2 is filled with null, as in the first today query, so that the limit is ?3 and
    // the offset ?4. On failure the page keeps the rows it came with and the window does not move.
    auto more = sqlite_query_rows(conn, sql, with(query.params, {std::monostate {}, as_limit(window), next_offset}));
    if (!more)
        return;
    // With a page of 100 the window is 68 rows: the offsets run 32, 100, 168 while windows come
    // back full. If the one at 168 yields only 10 rows, the next call starts at 32 again.
    offset = more->size() >= window ? offset + more->size() : kTodayHead;
    rows.resize(kTodayHead);
    rows.insert(rows.end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
}

// Compares the file's present stamp with the one taken for the snapshot. A file that is gone
// counts as changed; without a snapshot there is nothing to compare and the answer is no.
bool changed_since_open(CodexStateConn const& opened)
{
    if (!opened.snapshot)
        return false;
    auto now = file_stamp(opened.snapshot->resolved_path);
    return !now || *now != opened.snapshot->stamp;
}

} // namespace

SessionPage codex_threads_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings, bool judge)
{
    auto& guard = *store.read_guard;
    auto const& db_path = store.codex_state_db;
    if (!guard_permits(guard, db_path))
        return {{}, false};
    // Without a Codex folder there is nothing to page through, so the result is exhausted and
    // carries no warning. A folder that lacks its database is worth a warning, and the page stays
    // unexhausted.
    if (!file_stamp(db_path)) {
        if (guard_kind(guard, codex_store_folder(store)) != PathKind::Folder)
            return {{}, true};
        warnings.emplace_back(kWarnMissing);
        return {{}, false};
    }
    // Taken before the database is opened and compared again after the read, so that an identity
    // is given to the records only if the path named the same file throughout.
    auto const first_identity = file_identity(guard, db_path);
    auto use = use_codex_state(guard, db_path, store.codex_state.get());
    if (!use) {
        warnings.emplace_back(kWarnOpen);
        return {{}, false};
    }
    auto& opened = use->conn();
    auto& conn = opened.conn;
    // A table without this column would make the whole select fail, so an empty literal takes its
    // place and the column count stays the same.
    std::string_view const originator = threads_has_column(conn, "originator") ? "coalesce(originator,'')" : "''";
    auto const query = page_query(store, cursor, originator);
    if (has_oversized_rows(conn, query))
        warnings.emplace_back(kWarnOversized);

    // The cursor query binds ?2 for its key; the today query leaves it unused
    // as null so that the limit is ?3 in both.
    auto const params = cursor ? query.params : with(query.params, {std::monostate {}});
    auto rows = sqlite_query_rows(conn, query.select + " limit ?3", with(params, {as_limit(page_size)}));
    if (!rows) {
        warnings.emplace_back(kWarnQuery);
        return {{}, false};
    }
    if (!cursor && page_size > 0 && rows->size() == page_size)
        rotate_today_window(conn, store, query, page_size, *rows);
    if (page_size > 0 && rows->size() == page_size)
        warnings.emplace_back(kWarnRowCap);
    // Only a cursor page can report the end: a short today page says nothing about rows from
    // before midnight. With a page size of 0 the result is not exhausted either.
    bool const exhausted = cursor && rows->size() < page_size;
    // Checked while the connection is still held and before any record is built, so rows from a
    // database that changed midway are discarded as a whole.
    if (changed_since_open(opened)) {
        warnings.emplace_back(kWarnChanged);
        return {{}, false};
    }
    // The database is not read past here: the other readers may have it.
    use->held = {};

    CodexPageInputs page {.store = store, .store_identity = std::nullopt, .open_files = std::nullopt,
        .read_tails = judge};
    // Cursor pages skip the process probe, so their records are not marked open or busy.
    if (!cursor && !rows->empty())
        page.open_files = codex_open_files(store);
    auto const second_identity = file_identity(guard, db_path);
    if (first_identity && second_identity && *first_identity == *second_identity)
        page.store_identity = first_identity;

    std::vector<SessionRecord> records;
    records.reserve(rows->size());
    // Rows go in page order, and uncached tail reads share one budget. Its 8,388,608 bytes cover
    // 128 tails of the full 65,536, so the rows at the front are served first.
    for (auto const& row : *rows)
        if (auto record = read_codex_rollout_tail(page, row))
            records.push_back(std::move(*record));
    return {std::move(records), exhausted};
}

// ---------------------------------------------------------------------------
// Open files of the running Codex processes

namespace {

// One probe at a time for the whole process: a probe stuck on a dead mount
// costs one thread, not one more per scan.
SoleWorker& process_probe()
{
    static SoleWorker worker;
    return worker;
}

// Which scan a probe answered, and how it looked.
struct ProbeKey {
    double scan_time = 0;
    bool uses_lsof = false;
    bool operator==(ProbeKey const&) const = default;
};

// Flips only the lowest bit for lsof, which keeps the two keys of one scan time apart.
struct ProbeKeyHash {
    std::size_t operator()(ProbeKey const& key) const
    {
        return std::hash<double> {}(key.scan_time) ^ static_cast<std::size_t>(key.uses_lsof);
    }
};

// The last scan's answer only.
using ScanOpenFiles = cache::Cache<ProbeKey, OpenPaths, cache::ForTheScan, cache::ClearAllWhenFull, ProbeKeyHash>;

ScanOpenFiles& scan_open_files()
{
    static ScanOpenFiles memo({.entries = 1});
    return memo;
}

OpenPaths probe_open_files(bool use_lsof)
{
    // The flag is captured by value because the worker may still be running after this function
    // has stopped waiting.
    auto channel = process_probe().start([use_lsof]() -> OpenPaths {
        auto [sender, receiver] = one_shot<OpenPaths>();
        scan_agent_processes(use_lsof, std::move(sender));
        // The scan has returned by now, so its answer is either already in the channel or will not
        // be waited for.
        auto answer = receiver.receive_for(std::chrono::milliseconds(0));
        return answer ? std::move(*answer) : std::nullopt;
    });
    if (!channel)
        return std::nullopt;
    auto answer = await_worker_result(std::move(*channel), AGENT_SCAN_WAIT);
    return answer ? std::move(*answer) : std::nullopt;
}

} // namespace

OpenPaths codex_open_files(AgentStore const& store)
{
    if (store.evidence.is_fixed())
        return store.evidence.open_paths();
    // Every reader of one scan (all its stores share the scan time) gets the
    // answer of one probe.
    // Held through the probe: the others wait for its answer.
    bool const use_lsof = store.evidence.uses_lsof();
    // The loader wraps even a failed probe in a filled optional. That makes the dereference valid
    // and lets the failure stand as the scan's answer, so the other readers do not probe again.
    return *scan_open_files().read_through_held(
        {store.scan_time, use_lsof}, {}, [&] { return std::optional<OpenPaths>(probe_open_files(use_lsof)); });
}

} // namespace vorna::scanner
