/*
 * Settles which file is the session catalog, and brings an older one from the cache folder into
 * the data folder. plan_catalog_home decides whether there is work; settle_catalog_home plans
 * again, takes a lock between launches, and then moves the catalog if the data folder has none or
 * imports the rows it lacks. Both ways work from a checked copy under a temporary name and leave
 * the cache folder's file in place. A marker in the data catalog records the identity of the
 * source it took in, and later plans compare it. start_catalog_home answers at once, and
 * catalog_move_thread does the pending work, reports it and marks the home settled.
 */
#include "engine/catalog/catalog_home.h"

#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/catalog/row.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vorna::catalog_home {

using scanner::SqliteConn;
using scanner::SqliteRows;
using scanner::UniqueFd;
using Kind = CatalogHomeOutcome::Kind;

namespace {

constexpr std::string_view kLogPrefix = "catalog: ";
// Logged as it stands, so it carries the prefix itself, unlike the notes, which get theirs in
// report_catalog_move.
constexpr std::string_view kMoveStoppedLine
    = "catalog: the move to the data folder stopped unexpectedly; scans go on with the catalog in the data "
      "folder, and a later launch moves or imports the cache folder's older one";

constexpr std::string_view kProtectedNote = "the catalog's location is protected: nothing is moved or imported";
constexpr std::string_view kLockHeldElsewhere = "another launch holds the catalog's lock";
constexpr std::string_view kLockWaitsSuffix = ": the catalog's move or import waits for a later launch";
constexpr std::string_view kPathInvalid = "catalog path invalid";
constexpr std::string_view kNoCatalogTable = "no catalog table";
constexpr std::string_view kEmptyAnswer = "empty answer";
constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kCopyIntegrity = "the copy failed its integrity check";
constexpr std::string_view kCopyPageSize = "the copy has an unexpected page size";
constexpr std::string_view kCopyMismatch
    = "the copy does not match the catalog it came from (it changed during the copy, or the copy is short)";

// Copies are taken of versions from this one up to the current kCatalogVersion.
constexpr std::int64_t kOldestCopyableVersion = 2;
constexpr std::int64_t kCopyPageSizeBytes = 4096;

// Leaves out SQLite's own tables. The order matters, as fingerprints hold the tables as a list and
// are compared with each other.
constexpr std::string_view kTablesSql
    = "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name";
// Row count, length of all rows, sum of the update times and length of all keys, in one text. An
// empty catalog gives 0:0:0.000000:0; the coalesce is there because sum over no rows is NULL,
// while total gives 0.0.
constexpr std::string_view kCatalogSummarySql
    = "SELECT count(*)||':'||coalesce(sum(length(row)),0)||':'||printf('%.6f',total(updated))||':'||"
      "coalesce(sum(length(key)),0) FROM catalog";
// One key=value line for each marker, sorted by key so that equal markers give equal text; an
// empty table gives an empty text, not NULL.
constexpr std::string_view kMarkersTextSql
    = "SELECT coalesce(group_concat(key||'='||value, char(10)),'') FROM (SELECT key,value FROM markers ORDER BY key)";
constexpr std::string_view kMarkerValueSql = "SELECT value FROM markers WHERE key=?1";
constexpr std::string_view kCreateMarkersSql = "CREATE TABLE IF NOT EXISTS markers(key TEXT PRIMARY KEY,value TEXT NOT NULL);";
constexpr std::string_view kUpsertMarkerSql
    = "INSERT INTO markers VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value;";

// The check every row of the older catalog passes before it is imported.
constexpr char const* kRowCheckFunction = "vorna_import_row_ok";

// The system clock and not the steady one, because the result is compared with files' modification
// times.
std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string errno_text(int error)
{
    return std::strerror(error);
}

std::string catalog_in(std::string const& folder)
{
    return scanner::join_path(folder, kCatalogFileName);
}

// Exists for the catalog home: a regular file of some size. An empty file is
// what an interrupted first open leaves, and holds nothing to keep.
bool catalog_file_exists(std::string const& path)
{
    auto st = scanner::stat_path(path);
    return st && S_ISREG(st->st_mode) && st->st_size != 0;
}

// The outcome when nothing is moved or imported: it depends just on whether the data folder
// already holds a catalog with something in it.
Kind existing_or_fresh(std::string const& data_catalog)
{
    return catalog_file_exists(data_catalog) ? Kind::Existing : Kind::Fresh;
}

std::string guard_home()
{
    char const* home = std::getenv("HOME");
    if (home == nullptr || !scanner::text::is_valid_utf8(home))
        return {};
    return home;
}

// The canonical text through a new home guard, so a folder made meanwhile
// (the data folder at first launch) is seen as it is now. Planning already
// refused protected locations.
std::string resolved(std::string const& path)
{
    auto guard = scanner::fsx::new_read_guard(guard_home());
    return scanner::guard_resolve(*guard, path).resolved;
}

// Removes a database together with the files SQLite may keep beside it. Files that don't exist are
// passed over.
void remove_with_siblings(std::string const& path)
{
    for (std::string_view suffix : {"", "-journal", "-wal", "-shm"})
        (void)::unlink((path + std::string(suffix)).c_str());
}

// The process id and the time keep launches from sharing a name, and the prefix is what the two
// clean-up functions look for. It lies in the data folder because a hard link, which puts the copy
// in place, can't cross file systems.
std::string temporary_path(std::string const& data_folder)
{
    auto name = fmt::format("{}.{}.{}", kTemporaryPrefix, ::getpid(), now_ns());
    return scanner::join_path(data_folder, name);
}

// Table names can't be bound as parameters, so they are quoted into the SQL, with inner quotes
// doubled: a"b becomes "a""b".
std::string quoted_identifier(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Integers, reals and texts as they are; a blob reads as NULL.
scanner::SqliteValue column_value(scanner::SqliteCellView cell)
{
    switch (cell.kind) {
    case scanner::SqliteValue::Kind::Integer:
        return scanner::SqliteValue::integer(cell.integer);
    case scanner::SqliteValue::Kind::Float:
        return scanner::SqliteValue::floating(cell.real);
    case scanner::SqliteValue::Kind::Text:
        return scanner::SqliteValue::text(std::string(cell.bytes));
    default:
        return scanner::SqliteValue::null();
    }
}

// The integrity check and the fingerprint read the whole file. On a large
// catalog or a cold disk that can outlast the engine's query deadline, and a
// move that is interrupted every launch would never happen, so these queries
// of the engine's own files run to their end.
Result<SqliteRows> read_to_the_end(SqliteConn& conn, std::string_view sql)
{
    SqliteRows rows;
    VORNA_TRY(scanner::sqlite_for_each_row(conn, sql, {}, [&](scanner::SqliteRowView view) {
        scanner::SqliteRow row;
        for (std::size_t column = 0; column < view.size(); ++column)
            row.push_back(column_value(view[column]));
        rows.push_back(std::move(row));
        return true;
    }, scanner::SqliteDeadline::None));
    return rows;
}

// The first column of the first row. No row at all is an error, while a NULL is handed on as a
// value, which single_integer and single_text then refuse.
Result<scanner::SqliteValue> single_value(SqliteConn& conn, std::string_view sql)
{
    auto rows = VORNA_TRY(read_to_the_end(conn, sql));
    if (rows.empty() || rows.front().empty())
        return fail(std::string(kEmptyAnswer));
    return std::move(rows.front().front());
}

Result<std::int64_t> single_integer(SqliteConn& conn, std::string_view sql)
{
    auto value = VORNA_TRY(single_value(conn, sql));
    if (auto number = value.as_integer())
        return *number;
    return fail(fmt::format("{} is not a number", sql));
}

Result<std::string> single_text(SqliteConn& conn, std::string_view sql)
{
    auto value = VORNA_TRY(single_value(conn, sql));
    if (auto const* text = value.as_text())
        return *text;
    return fail(fmt::format("{} is not a text", sql));
}

// "PRAGMA <schema>user_version", a missing or NULL answer as -1.
Result<std::int64_t> user_version(SqliteConn& conn, std::string_view sql)
{
    // The -1 is below the oldest copyable version and differs from the current one, so
    // checked_copy and import_attached both refuse a file without a readable version.
    auto rows = VORNA_TRY(read_to_the_end(conn, sql));
    if (rows.empty() || rows.front().empty())
        return -1;
    return rows.front().front().as_integer().value_or(-1);
}

// --- the lock ---

// Held while the file stays open; closing it releases the flock.
[[nodiscard]] Result<UniqueFd> take_lock(std::string const& data_folder, MoveLimits const& limits)
{
    auto path = resolved(scanner::join_path(data_folder, kLockFileName));
    // The file is opened or created, and the lock is on the open file, not on its existence, so a
    // lock file left by an earlier launch blocks nobody. O_CLOEXEC keeps started programs from
    // inheriting the descriptor and holding the lock on.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid())
        return fail(fmt::format("the catalog's lock could not be opened ({})", errno_text(errno)));
    // A steady clock, so setting the system's time neither shortens nor lengthens the wait.
    auto const deadline = std::chrono::steady_clock::now() + limits.lock_wait;
    // Asks without blocking so that the wait can end. The first try comes before the deadline is
    // looked at, so even a wait of zero takes a free lock.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int const error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK)
            return fail(fmt::format("the catalog's lock could not be taken ({})", errno_text(error)));
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return fail(std::string(kLockHeldElsewhere));
        // Sleeps no longer than the time left: with a retry of 100 ms and 30 ms to go it sleeps 30
        // ms, tries once more and then gives up.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(limits.lock_retry, deadline - now));
    }
    return fd;
}

// --- the marker ---

bool marker_matches(std::string const& data_catalog_resolved, std::string const& identity)
{
    auto conn = open_catalog_file_readonly(data_catalog_resolved);
    if (!conn)
        return false;
    auto rows = scanner::sqlite_query_rows(*conn, kMarkerValueSql, {std::string(kCacheImportMarker)});
    if (!rows || rows->empty() || rows->front().empty())
        return false;
    auto const* value = rows->front().front().as_text();
    return value != nullptr && *value == identity;
}

[[nodiscard]] Result<void> write_marker_into_copy(std::string const& copy, std::string const& identity)
{
    auto conn = VORNA_TRY(scanner::sqlite_open(copy, scanner::kCatalogOpenFlags, scanner::kCatalogBusyMs));
    // An older catalog may have no markers table, and the copy still has its source's schema here.
    VORNA_TRY(scanner::sqlite_exec(conn, kCreateMarkersSql));
    VORNA_TRY(scanner::sqlite_execute(conn, kUpsertMarkerSql, {std::string(kCacheImportMarker), identity}));
    return {};
}

// --- moving ---

// fsync stands in for a full flush to the device on this system.
[[nodiscard]] Result<void> flush_to_disk(std::string const& path, int open_flags)
{
    UniqueFd fd(::open(path.c_str(), open_flags | O_CLOEXEC));
    if (!fd.valid())
        return fail(fmt::format("could not flush to disk ({})", errno_text(errno)));
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR)
            return fail(fmt::format("could not flush to disk ({})", errno_text(errno)));
    }
    return {};
}

// The steps that may fail; the count of sessions moved.
[[nodiscard]] Result<std::int64_t> copy_into_place(std::string const& source, std::string const& destination,
    std::string const& temporary)
{
    // Taken before the copy and compared after it; only when both are equal does the copy hold all
    // that this identity stands for.
    auto identity = VORNA_TRY(catalog_file_identity(source));
    VORNA_TRY(scanner::catalog::check_catalog_file(temporary));
    auto fingerprint = VORNA_TRY(checked_copy(source, temporary));
    // A source written to during the copy keeps no marker, so a later launch
    // imports whatever the copy missed.
    auto identity_after = catalog_file_identity(source);
    // Leaving the marker out is no failure: the move goes on, and the next plan, finding no match,
    // stays pending for an import.
    if (identity_after && *identity_after == identity)
        VORNA_TRY(write_marker_into_copy(temporary, identity));
    // The content reaches the disk before the catalog's name does, so a crash can't leave that
    // name on a half-written file.
    VORNA_TRY(flush_to_disk(temporary, O_RDONLY));
    // A link never replaces a file, so a catalog made meanwhile is kept.
    if (::link(temporary.c_str(), destination.c_str()) != 0)
        return fail(fmt::format("could not put the copy in place ({})", errno_text(errno)));
    // Counted in the checked copy, before the marker was added.
    return fingerprint.session_count;
}

// Puts a copy of the cache folder's catalog in the data folder under its final name. Expects the
// lock to be held and no file at the destination. The path in the outcome is the data folder's in
// either case, so scans use that one even after a failure.
CatalogHomeOutcome move_catalog(std::string const& cache_catalog, std::string const& data_folder,
    std::vector<std::string> notes)
{
    auto const data_catalog = catalog_in(data_folder);
    auto const source = resolved(cache_catalog);
    auto const destination = resolved(data_catalog);
    auto const temporary = resolved(temporary_path(data_folder));
    auto sessions = copy_into_place(source, destination, temporary);
    if (!sessions) {
        // The copy may be half made at this point. The source was only read, so removing the
        // temporary files leaves things as they were before the attempt.
        remove_with_siblings(temporary);
        notes.push_back(fmt::format("CATALOG NOT MOVED: {}. A fresh catalog is started in the data folder (scans "
                                    "refill it from the files that still exist); the cache folder's older catalog "
                                    "is left as it is and imported at a later launch",
            sessions.error()));
        return {.kind = Kind::Fresh, .path = data_catalog, .notes = std::move(notes)};
    }
    (void)::unlink(temporary.c_str());
    (void)flush_to_disk(scanner::paths::dirname(destination), O_RDONLY | O_DIRECTORY);
    // After the link the file has two names, and the temporary one has just been removed. A launch
    // cut off between these steps leaves both, which remove_leftover_second_names clears up.
    return {.kind = Kind::Moved, .path = data_catalog, .notes = std::move(notes), .sessions = *sessions};
}

// --- importing ---

// Rows of the older catalog whose stored text this version cannot read stay
// behind, so one damaged row cannot stop the import.
struct RowCheck {
    // Counts every damaged row, also those beyond the limit of the list.
    std::int64_t damaged = 0;
    std::vector<DamagedRow> listed; // the first few, for the log
};

// An older catalog whose every row is unreadable should not flood the log.
constexpr std::size_t kListedDamagedRows = 32;

// Gives nothing for a value that isn't a text. A text that can't be fetched counts as an empty
// one.
std::optional<std::string_view> value_text(scanner::SqliteFunctionCall const& call, std::size_t argument)
{
    if (call.kind(argument) != scanner::SqliteValue::Kind::Text)
        return std::nullopt;
    return call.text(argument).value_or(std::string_view());
}

// The reason a row can't be imported, or nothing when it can. The size is compared before parsing,
// so an oversized row is never parsed.
std::optional<std::string_view> row_text_problem(std::optional<std::string_view> row)
{
    if (!row)
        return scanner::catalog::kRowInvalid;
    if (row->size() > scanner::catalog::kRowBudget)
        return scanner::catalog::kRowExceedsBudget;
    if (!scanner::catalog::row_from_json(*row))
        return scanner::catalog::kRowInvalid;
    return std::nullopt;
}

// Answers 1 for a row to import and 0 for one to leave behind, and notes the latter in check.
// Calling it twice for a row would count the damage twice.
void check_import_row(RowCheck& check, scanner::SqliteFunctionCall& call)
{
    try {
        auto key = value_text(call, 0);
        auto problem = key ? row_text_problem(value_text(call, 1)) : scanner::catalog::kRowInvalid;
        // A damaged row always raises the count, but only the first 32 are listed. A row whose key
        // isn't a text is listed under a question mark.
        if (problem && ++check.damaged <= static_cast<std::int64_t>(kListedDamagedRows))
            check.listed.push_back({.key = std::string(key.value_or("?")), .reason = std::string(*problem)});
        call.answer_integer(problem ? 0 : 1);
    } catch (...) {
        // An exception must not pass through SQLite's C code, so it ends here and makes the
        // statement fail instead.
        call.answer_out_of_memory();
    }
}

// The row check lives on the connection only while its state does.
class RowCheckRegistration {
public:
    RowCheckRegistration(SqliteConn& conn, RowCheck& check)
        : m_conn(conn)
        , m_registered(scanner::sqlite_create_function(conn, kRowCheckFunction, 2, {.direct_only = true},
              [&check](scanner::SqliteFunctionCall& call) { check_import_row(check, call); }))
    {
    }
    ~RowCheckRegistration()
    {
        if (m_registered)
            scanner::sqlite_remove_function(m_conn, kRowCheckFunction, 2);
    }
    RowCheckRegistration(RowCheckRegistration const&) = delete;
    RowCheckRegistration& operator=(RowCheckRegistration const&) = delete;
    scanner::SqliteResult<void> const& registered() const { return m_registered; }

private:
    SqliteConn& m_conn;
    scanner::SqliteResult<void> m_registered;
};

// The CASE makes sure only rows the data catalog lacks are checked, so every
// damaged row found is one that stays behind.
std::string import_statements(std::int64_t room)
{
    return fmt::format(
        "CREATE TEMP TABLE IF NOT EXISTS import_keys(key TEXT PRIMARY KEY) WITHOUT ROWID;"
        "DELETE FROM temp.import_keys;"
        "INSERT INTO temp.import_keys SELECT o.key FROM import_source.catalog o "
        "WHERE CASE WHEN EXISTS(SELECT 1 FROM main.catalog c WHERE c.key=o.key) THEN 0 ELSE {}(o.key,o.row) END "
        "ORDER BY o.updated DESC, o.key LIMIT {};"
        "INSERT INTO main.catalog(key,updated,root,title,status,archived,row,project_name) "
        "SELECT o.key,o.updated,o.root,o.title,o.status,o.archived,o.row,o.project_name "
        "FROM import_source.catalog o WHERE o.key IN (SELECT key FROM temp.import_keys);"
        "INSERT OR IGNORE INTO main.date_repair(key,stamp,boundary) "
        "SELECT d.key,d.stamp,d.boundary FROM import_source.date_repair d "
        "WHERE d.key IN (SELECT key FROM temp.import_keys);",
        kRowCheckFunction, room);
}

struct ImportCounts {
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
};

// Has to run inside the caller's transaction: the rows, their repairs and the marker are then
// committed together, and a failed step leaves none of them.
[[nodiscard]] Result<ImportCounts> import_in_transaction(scanner::catalog::MetadataCatalog& catalog,
    std::string const& identity)
{
    auto& conn = catalog.conn;
    auto const count = VORNA_TRY(single_integer(conn, "SELECT count(*) FROM main.catalog"));
    // Never negative, because SQLite takes a negative LIMIT as no limit: a catalog ten sessions
    // over the cap would import everything instead of nothing.
    auto const room = std::max<std::int64_t>(0, kImportSessionCap - count);
    VORNA_TRY(scanner::sqlite_exec(conn, import_statements(room)));
    ImportCounts counts;
    counts.imported = VORNA_TRY(single_integer(conn, "SELECT count(*) FROM temp.import_keys"));
    // Asked after the insert, so what is still absent is what stayed behind, whether damaged or
    // without room.
    counts.skipped = VORNA_TRY(single_integer(conn,
        "SELECT count(*) FROM import_source.catalog o WHERE NOT EXISTS(SELECT 1 FROM main.catalog c WHERE "
        "c.key=o.key)"));
    VORNA_TRY(scanner::sqlite_exec(conn, "DROP TABLE temp.import_keys"));
    // Written even when rows were skipped, so the same source file isn't imported again at the
    // next launch.
    VORNA_TRY(scanner::catalog::set_marker(catalog, kCacheImportMarker, identity));
    return counts;
}

struct ImportResult {
    bool already_imported = false;
    ImportCounts counts {};
};

// Attaches the temporary copy to the data catalog's connection and copies its rows over. The
// caller detaches it, whatever the result.
[[nodiscard]] Result<ImportResult> import_attached(scanner::catalog::MetadataCatalog& catalog,
    std::string const& identity, std::string const& temporary, RowCheck& check)
{
    auto& conn = catalog.conn;
    VORNA_TRY(scanner::sqlite_execute(conn, "ATTACH DATABASE ?1 AS import_source", {temporary}));
    auto const version = VORNA_TRY(user_version(conn, "PRAGMA import_source.user_version"));
    // The statements name the current schema's columns, so a copy of another version is refused
    // before they run.
    if (version != scanner::catalog::kCatalogVersion)
        return fail(fmt::format("the copy to import is version {}, not {}", version, scanner::catalog::kCatalogVersion));
    // Declared before the transaction, so on every way out the transaction ends first and the
    // function is removed after it.
    RowCheckRegistration registration(conn, check);
    if (auto registered = registration.registered(); !registered)
        return fail(fmt::format("the row check could not be set up ({})", registered.error().message));
    // Takes the write lock from the start, so no other connection can add sessions between the
    // count that gives the room and the insert.
    auto transaction = VORNA_TRY(scanner::SqliteTransaction::begin(conn, scanner::SqliteBegin::Immediate));
    auto counts = VORNA_TRY(import_in_transaction(catalog, identity));
    VORNA_TRY(transaction.commit());
    return ImportResult {.counts = counts};
}

[[nodiscard]] Result<ImportResult> import_sessions(std::string const& source, std::string const& destination,
    std::string const& data_folder, RowCheck& check, std::vector<std::string>& notes)
{
    // Identity of the source before it is copied. If the file changes afterwards, the marker holds
    // the earlier identity, and a later plan sees the difference and imports again.
    auto identity = VORNA_TRY(catalog_file_identity(source));
    auto catalog = VORNA_TRY(scanner::catalog::open_catalog(destination));
    // A damaged catalog in the data folder was kept aside for a fresh one,
    // which the import fills; the launch's log says so.
    if (catalog.damage_note)
        notes.push_back(*catalog.damage_note);
    // Asked again now that the lock is held: another launch may have finished the same import
    // after the plan was made.
    if (scanner::catalog::get_marker(catalog, kCacheImportMarker) == identity)
        return ImportResult {.already_imported = true};
    auto const temporary = resolved(temporary_path(data_folder));
    // A lambda, so that a failure at any step comes back here and the clean-up below runs in every
    // case.
    auto result = [&]() -> Result<ImportResult> {
        VORNA_TRY(scanner::catalog::check_catalog_file(temporary));
        VORNA_TRY(checked_copy(source, temporary));
        // Opening brings the copy to this version's schema.
        VORNA_TRY(scanner::catalog::open_catalog(temporary));
        return import_attached(catalog, identity, temporary, check);
    }();
    (void)scanner::sqlite_exec(catalog.conn, "DETACH DATABASE import_source");
    // Only after the detach, while no connection of this import has the copy open any more. The
    // detach's own result is ignored because the steps may have stopped before the attach.
    remove_with_siblings(temporary);
    return result;
}

// Adds the sessions the data catalog lacks from the cache folder's one. A failure is a note and
// not an error for the caller: the outcome is then the existing catalog, and as no marker was
// written the next launch tries again.
CatalogHomeOutcome import_catalog(std::string const& cache_catalog, std::string const& data_folder,
    std::vector<std::string> notes)
{
    auto const data_catalog = catalog_in(data_folder);
    // Kept here, outside import_sessions, so that it outlives the connection whose function refers
    // to it and its list can go into the outcome.
    RowCheck check;
    auto result = import_sessions(resolved(cache_catalog), resolved(data_catalog), data_folder, check, notes);
    if (!result) {
        notes.push_back(fmt::format("the cache folder's older catalog was not imported ({}); it is left as it is "
                                    "and tried again next launch",
            result.error()));
        return {.kind = Kind::Existing, .path = data_catalog, .notes = std::move(notes)};
    }
    if (result->already_imported)
        return {.kind = Kind::Existing, .path = data_catalog, .notes = std::move(notes)};
    auto const counts = result->counts;
    // Damaged rows count as skipped, but only the rest were left out for want of room.
    auto const left_for_room = counts.skipped - check.damaged;
    // Five skipped with two of them damaged means three were left out for room, and only those
    // make the catalog full.
    if (left_for_room > 0)
        notes.push_back(fmt::format(
            "METADATA CATALOG FULL: {} sessions of the cache folder's older catalog were not imported", left_for_room));
    return {.kind = Kind::Imported,
        .path = data_catalog,
        .notes = std::move(notes),
        .imported = counts.imported,
        .skipped = counts.skipped,
        .damaged = check.damaged,
        .damaged_rows = std::move(check.listed)};
}

} // namespace

// --- public ---

std::string locate_catalog(std::string const& cache_folder, std::string const& data_folder)
{
    // The data folder's catalog wins whenever it holds something. With none in either folder the
    // answer is still the data folder's path, where a new one will be made.
    auto data_catalog = catalog_in(data_folder);
    if (catalog_file_exists(data_catalog))
        return data_catalog;
    auto cache_catalog = catalog_in(cache_folder);
    if (catalog_file_exists(cache_catalog))
        return cache_catalog;
    return data_catalog;
}

// For reading a catalog without changing it. The path becomes part of a URI, so one that isn't
// valid UTF-8 is refused first.
Result<SqliteConn> open_catalog_file_readonly(std::string const& path)
{
    if (!scanner::text::is_valid_utf8(path))
        return fail(std::string(kPathInvalid));
    return scanner::sqlite_open(scanner::readonly_uri(path), scanner::kReadOnlyUriFlags,
        scanner::kReadOnlyCatalogBusyMs);
}

// Device, inode, size and modification time as one text, for example
// 66:812:40960:1798261302000000000. A file that was replaced or written to gives another text, so
// a marker holding the old one no longer matches.
Result<std::string> catalog_file_identity(std::string const& path)
{
    VORNA_TRY(scanner::catalog::check_catalog_file(path));
    auto stamp = scanner::file_stamp(path);
    if (!stamp || !stamp->is_regular)
        return fail(std::string(kNotRegular));
    return fmt::format("{}:{}:{}:{}", stamp->device, stamp->inode, stamp->size, stamp->modified_ns);
}

// What two catalogs must share to count as the same content: the version, the row count of each
// table, the summary of the catalog table and the markers. It compares counts and lengths, not the
// rows themselves, and reads the whole file.
Result<CatalogFingerprint> catalog_fingerprint(SqliteConn& conn)
{
    CatalogFingerprint fingerprint;
    fingerprint.user_version = VORNA_TRY(user_version(conn, "PRAGMA user_version"));
    auto names = VORNA_TRY(read_to_the_end(conn, kTablesSql));
    bool has_catalog = false;
    bool has_markers = false;
    for (auto const& row : names) {
        auto const* name = row.empty() ? nullptr : row.front().as_text();
        if (name == nullptr)
            continue;
        auto rows = VORNA_TRY(single_integer(conn, "SELECT count(*) FROM " + quoted_identifier(*name)));
        fingerprint.tables.emplace_back(*name, rows);
        if (*name == "catalog") {
            has_catalog = true;
            fingerprint.session_count = rows;
        }
        has_markers = has_markers || *name == "markers";
    }
    // Without this table the file is no catalog, whatever else it holds, and there would be
    // nothing to sum up.
    if (!has_catalog)
        return fail(std::string(kNoCatalogTable));
    fingerprint.catalog_summary = VORNA_TRY(single_text(conn, kCatalogSummarySql));
    // A catalog without a markers table is accepted, and the text then stays as the fingerprint
    // starts out.
    if (has_markers)
        fingerprint.markers_text = VORNA_TRY(single_text(conn, kMarkersTextSql));
    return fingerprint;
}

// Copies a catalog into a new file and proves the copy against its source. The destination must
// not hold a database yet, as VACUUM INTO refuses one. On failure a partial copy can be left
// there, and removing it is the caller's part.
Result<CatalogFingerprint> checked_copy(std::string const& source, std::string const& destination)
{
    CatalogFingerprint before;
    CatalogFingerprint after;
    {
        // The block ends the source's connection before the copy is opened. The second fingerprint
        // is taken after the copy, to notice a source that changed meanwhile.
        auto conn = VORNA_TRY(open_catalog_file_readonly(source));
        before = VORNA_TRY(catalog_fingerprint(conn));
        if (before.user_version < kOldestCopyableVersion || before.user_version > scanner::catalog::kCatalogVersion)
            return fail(fmt::format("unsupported catalog version {}", before.user_version));
        if (!scanner::text::is_valid_utf8(destination))
            return fail(std::string(kPathInvalid));
        VORNA_TRY(scanner::sqlite_execute(conn, "VACUUM INTO ?1", {destination}));
        after = VORNA_TRY(catalog_fingerprint(conn));
    }
    auto copy = VORNA_TRY(open_catalog_file_readonly(destination));
    auto integrity = VORNA_TRY(read_to_the_end(copy, "PRAGMA integrity_check"));
    // A sound database answers with the single row ok; otherwise the rows describe the problems
    // found.
    bool const intact = integrity.size() == 1 && !integrity.front().empty()
        && integrity.front().front() == scanner::SqliteValue::text("ok");
    if (!intact)
        return fail(std::string(kCopyIntegrity));
    // VACUUM INTO keeps the page size of its source, so a source with other pages is refused here.
    auto page_size = VORNA_TRY(single_value(copy, "PRAGMA page_size"));
    if (page_size != scanner::SqliteValue::integer(kCopyPageSizeBytes))
        return fail(std::string(kCopyPageSize));
    auto copied = VORNA_TRY(catalog_fingerprint(copy));
    // The copy must equal both readings. If a session was added during the copy, the two differ
    // from each other, so at least one comparison fails.
    if (copied != before || copied != after)
        return fail(std::string(kCopyMismatch));
    return copied;
}

// Finishes a move that stopped between linking the copy into place and removing its temporary
// name. It drops just the extra name, so the content stays under the catalog's own. Gives a note
// for the log when something was removed.
std::optional<std::string> remove_leftover_second_names(std::string const& data_folder)
{
    // Links aren't followed, so the count is that of the file itself. A count below 2 means no
    // second name exists, and the folder needn't be listed.
    auto catalog = scanner::stat_path(catalog_in(data_folder), scanner::FollowLinks::No);
    if (!catalog || !S_ISREG(catalog->st_mode) || catalog->st_nlink < 2)
        return std::nullopt;
    auto entries = scanner::list_dir_entries(data_folder);
    if (!entries)
        return std::nullopt;
    std::int64_t removed = 0;
    for (auto const& entry : *entries) {
        if (!entry.name.starts_with(kTemporaryPrefix))
            continue;
        auto const path = scanner::join_path(data_folder, entry.name);
        auto st = scanner::stat_path(path, scanner::FollowLinks::No);
        if (!st || !S_ISREG(st->st_mode))
            continue;
        // The same device and inode mean the same file. Other temporaries are left alone here, as
        // they may belong to a copy in progress.
        if (st->st_dev == catalog->st_dev && st->st_ino == catalog->st_ino && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    if (removed == 0)
        return std::nullopt;
    return fmt::format("a move cut off before its last step left the catalog a second name; {} removed (the "
                       "catalog itself is unchanged)",
        removed);
}

// Removes temporaries that launches left behind, siblings such as "-wal" included, since they
// begin with the same prefix. With an age of one hour at 12:00, files last written at 11:00 or
// earlier go and newer ones stay.
void remove_stale_temporaries(std::string const& data_folder, std::chrono::seconds stale_age)
{
    auto entries = scanner::list_dir_entries(data_folder);
    if (!entries)
        return;
    auto const cutoff = now_ns() - std::chrono::duration_cast<std::chrono::nanoseconds>(stale_age).count();
    for (auto const& entry : *entries) {
        if (!entry.name.starts_with(kTemporaryPrefix))
            continue;
        auto const path = scanner::join_path(data_folder, entry.name);
        auto st = scanner::stat_path(path, scanner::FollowLinks::No);
        if (!st)
            continue;
        auto const modified = static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
        if (modified <= cutoff)
            (void)::unlink(path.c_str());
    }
}

// Decides without copying anything whether the catalog's home is settled. Pending means that
// settle_catalog_home has work to do or a closer look to take. The one change it makes itself is
// to remove a leftover second name.
CatalogHomeOutcome plan_catalog_home(std::string const& cache_folder, std::string const& data_folder)
{
    std::vector<std::string> notes;
    if (auto note = remove_leftover_second_names(data_folder))
        notes.push_back(std::move(*note));
    auto const data_catalog = catalog_in(data_folder);
    auto const cache_catalog = catalog_in(cache_folder);
    // Moves the notes out, so it may be called once; each use returns straight away.
    auto settled = [&](Kind kind) {
        return CatalogHomeOutcome {.kind = kind, .path = data_catalog, .notes = std::move(notes)};
    };
    auto const pending = CatalogHomeOutcome {.kind = Kind::Pending};

    bool const same_folder = scanner::paths::normpath(cache_folder) == scanner::paths::normpath(data_folder);
    // One folder for both, or no older catalog in the cache folder, leaves nothing to bring over.
    if (same_folder || !catalog_file_exists(cache_catalog))
        return settled(existing_or_fresh(data_catalog));
    auto guard = scanner::fsx::new_read_guard(guard_home());
    auto const cache_resolution = scanner::guard_resolve(*guard, cache_catalog);
    auto const data_resolution = scanner::guard_resolve(*guard, data_catalog);
    // A refusal of either path stops both the move and the import, as each needs to read the one
    // and write the other.
    if (cache_resolution.refused || data_resolution.refused) {
        notes.emplace_back(kProtectedNote);
        return settled(existing_or_fresh(data_catalog));
    }
    if (!catalog_file_exists(data_catalog))
        return pending;
    auto identity = catalog_file_identity(cache_resolution.resolved);
    // Left pending, so that the import meets the same error and reports it in a note.
    if (!identity)
        return pending;
    if (marker_matches(data_resolution.resolved, *identity))
        return settled(Kind::Existing);
    return pending;
}

// Does the pending work and may wait for another launch's lock. It returns an outcome for every
// failure it meets, with a path that scans can use. The plan is made afresh because another launch
// may have settled the home since the first one.
CatalogHomeOutcome settle_catalog_home(std::string const& cache_folder, std::string const& data_folder,
    MoveLimits const& limits)
{
    auto plan = plan_catalog_home(cache_folder, data_folder);
    if (plan.kind != Kind::Pending)
        return plan;
    auto const data_catalog = catalog_in(data_folder);
    auto gave_up = [&](std::string note) {
        return CatalogHomeOutcome {
            .kind = existing_or_fresh(data_catalog), .path = data_catalog, .notes = {std::move(note)}};
    };
    // Comes before the lock, so that a data folder whose catalog path is refused gets no lock file
    // either.
    if (auto checked = scanner::catalog::check_catalog_file(data_catalog); !checked)
        return gave_up(fmt::format("nothing is moved or imported this launch ({})", checked.error()));
    // Held in this variable until the function returns, so it covers the whole move or import.
    auto lock = take_lock(data_folder, limits);
    if (!lock)
        return gave_up(lock.error() + std::string(kLockWaitsSuffix));

    remove_stale_temporaries(data_folder, limits.stale_age);
    std::vector<std::string> notes;
    if (auto note = remove_leftover_second_names(data_folder))
        notes.push_back(std::move(*note));
    // Asks for any file here, not for one with content: an empty file also takes the name, and the
    // link in a move can't replace it. Such a file goes the way of the import, which opens it as a
    // catalog and fills it.
    if (!scanner::stat_path(data_catalog))
        return move_catalog(catalog_in(cache_folder), data_folder, std::move(notes));
    return import_catalog(catalog_in(cache_folder), data_folder, std::move(notes));
}

// Writes the outcome to the log: first what was moved or imported, then the notes, then the
// damaged rows. Without a log it does nothing.
void report_catalog_move(LogFn const& log, CatalogHomeOutcome const& outcome)
{
    if (!log)
        return;
    if (outcome.kind == Kind::Moved)
        log(fmt::format("catalog: moved to the data folder ({} sessions); the cache folder's copy is left as it was",
            outcome.sessions));
    if (outcome.kind == Kind::Imported)
        log(fmt::format("catalog: imported {} sessions from the cache folder's older catalog ({} skipped)",
            outcome.imported, outcome.skipped));
    for (auto const& note : outcome.notes)
        log(std::string(kLogPrefix) + note);
    // log_bad_row_once gets this wrapper so that its lines carry the same prefix as the others.
    auto const prefixed = [&](std::string const& line) { log(std::string(kLogPrefix) + line); };
    for (auto const& row : outcome.damaged_rows)
        scanner::catalog::log_bad_row_once(row.key, row.reason, prefixed);
    // With 40 damaged rows, 32 are listed one by one and this line accounts for the other 8.
    auto const unlisted = outcome.damaged - static_cast<std::int64_t>(outcome.damaged_rows.size());
    if (unlisted > 0)
        log(fmt::format("catalog: {} more damaged sessions of the cache folder's older catalog were skipped", unlisted));
}

// The body of the thread that settles the home. Every exception from settling or logging is
// caught, since one that leaves a thread's function ends the program.
void catalog_move_thread(CatalogMoveJob job)
{
    std::optional<CatalogHomeOutcome> outcome;
    try {
        // A settle function given with the job replaces the real work. If either throws, outcome
        // stays empty and the log gets the line about the stopped move.
        outcome = job.settle ? job.settle() : settle_catalog_home(job.cache_folder, job.data_folder, job.limits);
    } catch (...) {
    }
    // Scans wait for the home, so it is settled whatever happened above.
    try {
        if (outcome)
            report_catalog_move(job.log, *outcome);
        else if (job.log)
            job.log(kMoveStoppedLine);
    } catch (...) {
    }
    // Comes last, so the files are in their final place and the report is written by the time
    // waiting scans go on.
    if (job.mark_settled)
        job.mark_settled();
}

// The quick part at launch, with no copying and no wait for the lock. When settled comes back
// false, the path is already the data folder's, but the move or import is still to be done by
// catalog_move_thread.
CatalogHomeStart start_catalog_home(std::string const& cache_folder, std::string const& data_folder,
    StandInData stand_in, LogFn const& log)
{
    if (stand_in == StandInData::Yes)
        return {.catalog_path = locate_catalog(cache_folder, data_folder), .settled = true};
    auto plan = plan_catalog_home(cache_folder, data_folder);
    bool const settled = plan.kind != Kind::Pending;
    // A pending plan isn't logged here; the thread reports the outcome of the work itself.
    if (settled)
        report_catalog_move(log, plan);
    return {.catalog_path = catalog_in(data_folder), .settled = settled};
}

} // namespace vorna::catalog_home
