#include "engine/readers/opencode.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stamp_cache.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <compare>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace vorna::scanner {

namespace {

constexpr std::string_view kTool = "opencode";
constexpr std::string_view kKeyPrefix = "opencode:";
constexpr std::string_view kUntitled = "(untitled)";
constexpr std::string_view kDefaultTitlePrefix = "New session - ";
constexpr std::size_t kTitleChars = 60;
constexpr std::size_t kCursorKeyChars = 512;
// Later than this after the scan time, a time is taken for a broken clock.
constexpr double kFutureSlackSeconds = 60;

// Positions in a row of opencode_select_list.
enum Column : std::size_t { Id, Directory, Title, Created, Updated, Archived, Parent, Activity, ColumnCount };

SqliteValue const& column(SqliteRow const& row, Column at)
{
    static SqliteValue const null;
    return at < row.size() ? row[at] : null;
}

std::string const* nonempty_text(SqliteValue const& value)
{
    auto const* text = value.as_text();
    return text && !text->empty() ? text : nullptr;
}

std::optional<double> number_of(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return static_cast<double>(*integer);
    return value.as_float();
}

// Milliseconds since the epoch as seconds, when they make a believable time.
double valid_time(SqliteValue const& value, double now)
{
    auto ms = number_of(value);
    if (!ms)
        return 0;
    double const seconds = *ms / 1000.0;
    return seconds > 0 && std::isfinite(seconds) && seconds <= now + kFutureSlackSeconds ? seconds : 0;
}


// An already whole number of milliseconds as an integer, saturating at both
// ends; NaN gives 0.
std::int64_t saturating_ms(double ms)
{
    constexpr double kLimit = 9'223'372'036'854'775'808.0; // 2^63
    if (std::isnan(ms))
        return 0;
    if (ms >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (ms <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::int64_t saturating_count(std::size_t count)
{
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(count > kMax ? kMax : count);
}

// The first kCursorKeyChars characters of a cursor key. A bound text cannot
// hold a NUL byte, so the key ends at the first one.
std::string cursor_key(std::string_view key)
{
    return std::string(text::first_scalars(key.substr(0, key.find('\0')), kCursorKeyChars));
}

nlohmann::json session_title(SqliteValue const& value)
{
    auto const* raw = value.as_text();
    std::string_view title = raw ? text::trim(*raw) : std::string_view {};
    if (title.empty() || title.starts_with(kDefaultTitlePrefix))
        title = kUntitled;
    return clean_title(title, kTitleChars);
}

std::string join_names(std::vector<std::string_view> const& names)
{
    std::string joined;
    for (auto name : names) {
        if (!joined.empty())
            joined += ", ";
        joined += name;
    }
    return joined;
}

bool database_permitted(AgentStore const& store)
{
    return store.read_guard && guard_permits(*store.read_guard, store.opencode_db);
}

bool database_present(AgentStore const& store)
{
    return file_stamp(store.opencode_db).has_value();
}

// What one read of the database brings back; the connection is closed by
// the time the caller sees it. narrowable: the rows of a later "time_updated
// > bound" are these rows' subset by a plain numeric comparison, which holds
// unless the column has text affinity (the bound would then compare as text).
struct SessionRows {
    SqliteRows rows;
    OpenCodeLinks links;
    bool narrowable = false;
};

// Whether a declared column type gives text affinity.
bool text_affinity(std::string declared)
{
    std::transform(declared.begin(), declared.end(), declared.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (declared.find("INT") != std::string::npos)
        return false;
    return declared.find("CHAR") != std::string::npos || declared.find("CLOB") != std::string::npos
        || declared.find("TEXT") != std::string::npos;
}

Result<bool> update_time_narrowable(SqliteConn& conn)
{
    auto rows = VORNA_TRY(sqlite_query_rows(conn,
        "select coalesce(type, '') from pragma_table_info('session') where name = 'time_updated'"));
    if (rows.size() != 1 || rows.front().empty() || !rows.front()[0].as_text())
        return false;
    return !text_affinity(*rows.front()[0].as_text());
}

// The rows of the select list followed by the WHERE text that where_of
// builds for the probed columns, with their parent links.
template <class WhereOf>
Result<SessionRows> read_session_rows(AgentStore const& store, std::uint32_t busy_ms, WhereOf const& where_of,
    SqliteParams const& params, bool probe_narrowable)
{
    auto probe = VORNA_TRY(query_opencode_sessions(store, busy_ms));
    auto sql = opencode_select_list(probe.flags) + where_of(probe.flags);
    auto rows = VORNA_TRY(sqlite_query_rows(probe.conn, sql, params));
    auto links = VORNA_TRY(opencode_parent_links(probe.conn, probe.flags));
    // A failed probe only means the reading is not kept.
    bool const narrowable = probe_narrowable && update_time_narrowable(probe.conn).value_or(false);
    return SessionRows {std::move(rows), std::move(links), narrowable};
}


// "value > bound" as SQLite answers it for a column without text affinity:
// NULL never, texts and blobs always (they sort after every number).
bool later_than(SqliteValue const& value, std::int64_t bound)
{
    switch (value.kind()) {
    case SqliteValue::Kind::Null:
        return false;
    case SqliteValue::Kind::Integer:
        return *value.as_integer() > bound;
    case SqliteValue::Kind::Float:
        return sqlite_compare_integer_real(bound, *value.as_float()) < 0;
    case SqliteValue::Kind::Text:
    case SqliteValue::Kind::Blob:
        return true;
    }
    return false;
}

// Readings of opencode.db, kept while its stamps hold. Which read a reading
// answers is told by its kind and parameters; the live read keeps its bound
// and serves any later, higher one by narrowing.
enum class ReadKind { Page, Live };

// The live read is kept once, whatever its bound, which it holds first among
// its parameters; a page read once for each set of parameters.
struct ReadKey {
    std::string path;
    ReadKind kind = ReadKind::Page;
    SqliteParams params; // a page read's; empty for the live read
    bool operator==(ReadKey const&) const = default;
};

struct ReadKeyHash {
    std::size_t operator()(ReadKey const& key) const
    {
        return std::hash<std::string> {}(key.path) ^ static_cast<std::size_t>(key.kind);
    }
};

struct CachedRead {
    SqliteParams params;
    SessionRows rows;
};

// Few reads differ between scans (the live list, the newest page, one walk
// page); larger readings are not kept.
constexpr std::size_t kCachedReads = 4;
constexpr std::size_t kCachedReadEntries = 4'096;

class SessionRowsCache {
public:
    std::optional<SessionRows> page(std::string const& path, SqliteParams const& params, DatabaseStamps const& stamps)
    {
        auto read = m_reads.find({path, ReadKind::Page, params}, stamps);
        return read ? std::optional((*read)->rows) : std::nullopt;
    }

    std::optional<SessionRows> live(std::string const& path, std::int64_t bound, DatabaseStamps const& stamps)
    {
        auto kept = m_reads.find({path, ReadKind::Live, {}}, stamps);
        if (!kept)
            return std::nullopt;
        auto const& read = **kept;
        auto const* held = std::get_if<std::int64_t>(&read.params.front());
        if (!held || *held > bound)
            return std::nullopt;
        SessionRows narrowed {{}, read.rows.links, true};
        for (auto const& row : read.rows.rows)
            if (later_than(column(row, Updated), bound))
                narrowed.rows.push_back(row);
        return narrowed;
    }

    void keep(std::string path, ReadKind kind, SqliteParams const& params, DatabaseStamps const& stamps,
        SessionRows rows)
    {
        if (rows.rows.size() + rows.links.size() > kCachedReadEntries)
            return;
        ReadKey key {std::move(path), kind, kind == ReadKind::Live ? SqliteParams {} : params};
        m_reads.keep(std::move(key), stamps, std::make_shared<CachedRead const>(CachedRead {params, std::move(rows)}));
    }

private:
    // Shared, so a hit is narrowed or copied after the lock is let go.
    cache::Cache<ReadKey, std::shared_ptr<CachedRead const>, cache::WhileUnchanged<DatabaseStamps>,
        cache::DropOldestWhenFull, ReadKeyHash>
        m_reads {{.entries = kCachedReads}};
};

SessionRowsCache& session_rows_cache()
{
    static SessionRowsCache cache;
    return cache;
}

// read_session_rows through the cache. The guard's checks are made either
// way; a failed check fails as the open would.
template <class WhereOf>
Result<SessionRows> cached_session_rows(AgentStore const& store, std::uint32_t busy_ms, WhereOf const& where_of,
    SqliteParams const& params, ReadKind kind)
{
    auto resolved = VORNA_TRY(checked_database_path(*store.read_guard, store.opencode_db));
    auto const stamps = database_stamps(resolved);
    auto& cache = session_rows_cache();
    bool const live = kind == ReadKind::Live;
    auto const bound = live ? std::get<std::int64_t>(params.front()) : 0;
    if (auto hit = live ? cache.live(resolved, bound, stamps) : cache.page(resolved, params, stamps))
        return std::move(*hit);
    auto rows = VORNA_TRY(read_session_rows(store, busy_ms, where_of, params, live));
    if (database_stamps_settled(stamps) && (!live || rows.narrowable))
        cache.keep(std::move(resolved), kind, params, stamps, rows);
    return rows;
}

// Where the page query starts, with its parameters: ?1 the milliseconds, ?2
// the cursor key (with a cursor), and the page size last.
std::pair<std::string, SqliteParams> page_position(std::optional<PageCursor> const& cursor, double now)
{
    if (cursor) {
        auto ms = saturating_ms(std::round(cursor->time * 1000.0));
        return {"(s.time_updated < ?1 or (s.time_updated = ?1 and ('opencode:' || s.id) < ?2))",
            {ms, cursor_key(cursor->key)}};
    }
    auto midnight_ms = saturating_ms(std::trunc(timefmt::local_midnight(now) * 1000.0));
    return {"s.time_updated >= ?1", {midnight_ms}};
}

// The cursor just past a row: its own update time and key, as the walk's
// next page compares them.
std::optional<PageCursor> row_cursor(SqliteRow const& row)
{
    auto const* id = column(row, Id).as_text();
    auto ms = number_of(column(row, Updated));
    if (!id || !ms)
        return std::nullopt;
    return PageCursor {*ms / 1000.0, std::string(kKeyPrefix) + *id};
}

std::optional<PageCursor> past_rows(SqliteRows const& rows)
{
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (auto cursor = row_cursor(*row))
            return cursor;
    return std::nullopt;
}

} // namespace

Result<OpenCodeColumns> query_opencode_sessions(AgentStore const& store, std::uint32_t busy_ms)
{
    if (!store.read_guard)
        return fail(std::string(kDatabaseAbsent));
    auto conn = VORNA_TRY(open_sqlite_readonly(*store.read_guard, store.opencode_db, busy_ms));
    auto session = VORNA_TRY(sqlite_table_columns(conn, "session"));
    std::vector<std::string_view> missing;
    for (std::string_view needed : {"id", "directory", "time_updated"})
        if (!session.contains(std::string(needed)))
            missing.push_back(needed);
    if (!missing.empty())
        return fail("session table lacks " + join_names(missing));
    // The message table only refines activity times; without it the rows still read.
    auto message = sqlite_table_columns(conn, "message").value_or(std::set<std::string> {});
    OpenCodeFlags flags {
        .has_title = session.contains("title"),
        .has_time_created = session.contains("time_created"),
        .has_time_archived = session.contains("time_archived"),
        .has_parent_id = session.contains("parent_id"),
        .has_message_times = message.contains("session_id") && message.contains("time_updated"),
    };
    return OpenCodeColumns {std::move(conn), flags};
}

std::string opencode_select_list(OpenCodeFlags const& flags)
{
    auto either = [](bool flag, std::string_view expression, std::string_view otherwise) {
        return std::string(flag ? expression : otherwise);
    };
    std::string const columns[ColumnCount] = {
        "s.id",
        "s.directory",
        either(flags.has_title, "substr(s.title, 1, 160)", "NULL"),
        either(flags.has_time_created, "s.time_created", "NULL"),
        "s.time_updated",
        either(flags.has_time_archived, "s.time_archived", "NULL"),
        either(flags.has_parent_id, "s.parent_id", "NULL"),
        either(flags.has_message_times,
            "max(s.time_updated, coalesce((select max(m.time_updated) from message m where m.session_id = s.id), 0))",
            "s.time_updated"),
    };
    std::string sql = "select ";
    for (std::size_t at = 0; at < ColumnCount; ++at) {
        if (at > 0)
            sql += ", ";
        sql += columns[at];
    }
    return sql + " from session s";
}

Result<OpenCodeLinks> opencode_parent_links(SqliteConn& conn, OpenCodeFlags const& flags)
{
    OpenCodeLinks links;
    if (!flags.has_parent_id)
        return links;
    auto rows = VORNA_TRY(sqlite_query_rows(conn,
        "select id, parent_id from session where parent_id is not null and parent_id <> '' limit ?1",
        {saturating_count(kOpenCodeLinkRows)}));
    for (auto& row : rows) {
        if (row.size() < 2)
            continue;
        auto const* child = row[0].as_text();
        auto const* parent = row[1].as_text();
        if (child && parent)
            links.insert_or_assign(*child, *parent);
    }
    return links;
}

OpenCodeRootCounts opencode_root_counts(OpenCodeLinks const& links)
{
    OpenCodeRootCounts counts;
    for (auto const& [start, first_parent] : links) {
        std::string const* current = &start;
        for (int steps = 0; steps < kOpenCodeRootSteps; ++steps) {
            auto found = links.find(*current);
            if (found == links.end() || found->second == start)
                break;
            current = &found->second;
        }
        if (*current != start)
            ++counts[*current];
    }
    return counts;
}

OpenCodeTallies opencode_child_tallies(OpenCodeLinks const& links)
{
    std::map<std::string, std::vector<std::string>> children;
    for (auto const& [child, parent] : links)
        if (!child.empty() && !parent.empty() && child != parent)
            children[parent].push_back(child);

    OpenCodeTallies tallies;
    for (auto const& [parent, own] : children) {
        std::set<std::string_view> visited {parent};
        std::vector<std::string_view> stack(own.begin(), own.end());
        std::uint64_t descendants = 0;
        while (!stack.empty()) {
            auto id = stack.back();
            stack.pop_back();
            if (!visited.insert(id).second)
                continue;
            ++descendants;
            if (auto found = children.find(std::string(id)); found != children.end())
                stack.insert(stack.end(), found->second.begin(), found->second.end());
        }
        // Links are keyed by child, so the direct children are distinct already.
        tallies[parent] = OpenCodeTally {own.size(), descendants};
    }
    return tallies;
}

std::optional<SessionRecord> opencode_session_record(SqliteRow const& row, OpenCodeRootCounts const& roots, double now)
{
    auto const* id = nonempty_text(column(row, Id));
    if (!id)
        return std::nullopt;
    auto record = new_session_record(kTool, *id);
    record.account = "default";
    record.surface = "cli";
    if (auto const* cwd = nonempty_text(column(row, Directory)))
        record.cwd = *cwd;
    record.title = session_title(column(row, Title));
    record.started_ts = valid_time(column(row, Created), now);
    record.source_ts = valid_time(column(row, Updated), now);
    record.archived = sqlite_value_set(column(row, Archived));
    auto const* parent = nonempty_text(column(row, Parent));
    if (parent) {
        record.parent = *parent;
        record.spawned_from = SessionRecord::SpawnedFrom {std::string(kTool), *parent};
        record.origin = "subagent";
    } else {
        record.spawned_from = SessionRecord::SpawnedFrom {std::string(kTool), std::nullopt};
        if (record.cwd && is_temp_path(*record.cwd))
            record.origin = "tmp";
    }
    record.updated = std::fmax(record.source_ts, valid_time(column(row, Activity), now));
    if (auto found = roots.find(*id); found != roots.end())
        record.subagents = found->second;
    return record;
}

SessionPage opencode_sessions_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings)
{
    if (!database_permitted(store))
        return SessionPage {{}, false};
    if (!database_present(store))
        return SessionPage {{}, true};

    auto [position, params] = page_position(cursor, store.scan_time);
    params.emplace_back(saturating_count(page_size));
    std::string const limit = cursor ? "?3" : "?2";
    auto where_of = [&](OpenCodeFlags const& flags) {
        // Only top-level sessions are catalogued; sub-agents fold into them.
        std::string const parent_filter = flags.has_parent_id ? " and coalesce(s.parent_id, '') = ''" : "";
        return " where " + position + parent_filter
            + " and length(s.id) <= 256 and length(s.directory) <= 2048"
              " order by s.time_updated desc, s.id desc limit "
            + limit;
    };
    auto read_rows = cached_session_rows(store, kOpenCodePageBusyMs, where_of, params, ReadKind::Page);
    if (!read_rows) {
        warnings.push_back("OpenCode metadata unavailable (" + read_rows.error() + ")");
        return SessionPage {{}, false};
    }

    auto roots = opencode_root_counts(read_rows->links);
    SessionPage page;
    for (auto const& row : read_rows->rows)
        if (auto record = opencode_session_record(row, roots, store.scan_time); record && record->origin == "human")
            page.records.push_back(std::move(*record));
    // Every row read counts, kept or not: a short page means nothing older is left.
    page.exhausted = cursor && read_rows->rows.size() < page_size;
    page.next_cursor = past_rows(read_rows->rows);
    return page;
}

std::vector<SessionRecord> opencode_sessions_since(AgentStore const& store, bool include_all,
    std::vector<std::string>& warnings, double since)
{
    if (!database_permitted(store) || !database_present(store))
        return {};
    SqliteParams params {saturating_ms(std::trunc(since * 1000.0))};
    auto where_of = [](OpenCodeFlags const&) { return std::string(" where s.time_updated > ?1"); };
    auto read_rows = cached_session_rows(store, kOpenCodeLiveBusyMs, where_of, params, ReadKind::Live);
    if (!read_rows) {
        warnings.push_back("OpenCode skipped: opencode.db unreadable (" + read_rows.error() + ")");
        return {};
    }

    auto roots = opencode_root_counts(read_rows->links);
    auto tallies = opencode_child_tallies(read_rows->links);
    std::vector<SessionRecord> records;
    for (auto const& row : read_rows->rows) {
        auto record = opencode_session_record(row, roots, store.scan_time);
        if (!record || (!include_all && record->origin != "human"))
            continue;
        OpenCodeTally tally;
        if (auto found = tallies.find(record->id); found != tallies.end())
            tally = found->second;
        record->codex_counts.children = tally.direct;
        record->codex_counts.descendants = tally.total;
        records.push_back(std::move(*record));
    }
    return records;
}

std::optional<PageCursor> oldest_record_cursor(std::vector<SessionRecord> const& records)
{
    std::optional<PageCursor> oldest;
    for (auto const& record : records) {
        PageCursor cursor {record.source_ts, record.tool + ":" + record.id};
        if (!oldest)
            oldest = std::move(cursor);
        else if (auto order = std::strong_order(cursor.time, oldest->time);
                 order < 0 || (order == 0 && cursor.key < oldest->key))
            oldest = std::move(cursor);
    }
    return oldest;
}

} // namespace vorna::scanner
