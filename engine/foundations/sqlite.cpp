/*
 * Wraps SQLite's C interface so that failures come back as values with a code and a message, and
 * handles are freed by their owners. A query has its texts checked for NUL bytes, is prepared and
 * bound, and is then stepped by one shared row walk that either streams rows to a visitor or feeds
 * the collecting functions. Transactions, savepoints and SQL functions sit on top of those calls.
 * The last part opens databases read-only: the guard's path checks come first, then a plain
 * attempt, and then an immutable one if no write-ahead log lies beside the file.
 */
#include "engine/foundations/sqlite.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/stamp_cache.h"
#include "engine/foundations/text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <iterator>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <sqlite3.h>

namespace vorna::scanner {

// The constants compared here are written out apart from sqlite3.h, so a number that differs stops
// the build instead of passing a wrong flag or missing an error code at run time.
static_assert(kCatalogOpenFlags == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW));
static_assert(kReadOnlyUriFlags == (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI));
static_assert(SQLITE_INTEGER == 1 && SQLITE_FLOAT == 2 && SQLITE_TEXT == 3 && SQLITE_BLOB == 4);
static_assert(kSqliteBusy == SQLITE_BUSY && kSqliteFull == SQLITE_FULL && kSqliteConstraint == SQLITE_CONSTRAINT);
static_assert(kSqliteMisuse == SQLITE_MISUSE && kSqliteMismatch == SQLITE_MISMATCH);
static_assert(kSqliteCorrupt == SQLITE_CORRUPT && kSqliteNotADatabase == SQLITE_NOTADB);

namespace {

// The message with each invalid sequence replaced by one U+FFFD; a missing
// message is the empty text.
std::string utf8_lossy(char const* message)
{
    return message == nullptr ? std::string() : text::lossy_utf8(message);
}

std::unexpected<SqliteError> failure(int extended_code, std::string message)
{
    // The low eight bits of an extended code are its primary code: SQLITE_BUSY_SNAPSHOT is 517, or
    // 0x205, which gives 5, SQLITE_BUSY.
    return std::unexpected(SqliteError {extended_code & 0xFF, extended_code, std::move(message)});
}

// The connection's latest failure, read before anything else can set it.
std::unexpected<SqliteError> error_of(sqlite3* db)
{
    return failure(sqlite3_extended_errcode(db), utf8_lossy(sqlite3_errmsg(db)));
}

std::unexpected<SqliteError> bad_sql()
{
    return failure(SQLITE_MISUSE, std::string(kSqliteBadSql));
}

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

bool any_text_has_nul(SqliteParams const& params)
{
    for (auto const& param : params) {
        if (auto const* text = std::get_if<std::string>(&param); text && has_nul(*text))
            return true;
    }
    return false;
}

// Prepares the first statement of sql; the texts are checked by the caller.
// A null statement (no error) means sql held no statement.
SqliteResult<StatementPtr> prepare_first(sqlite3* db, std::string_view sql)
{
    // SQLite takes the length as an int, so a longer text cannot be passed on. The null tail
    // pointer in the call below means that statements after the first are ignored without an
    // error.
    if (sql.size() > static_cast<std::size_t>(INT_MAX))
        return bad_sql();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        // The message belongs to the connection and later calls may replace it, so it is copied
        // out before the clean-up.
        auto error = error_of(db);
        sqlite3_finalize(raw);
        return error;
    }
    return StatementPtr(raw);
}

// Binds by position, and SQLite numbers its parameters from 1. A parameter of the statement for
// which params has no value stays NULL.
void bind_params(sqlite3_stmt* raw, SqliteParams const& params)
{
    int index = 1;
    for (auto const& param : params) {
        // Binding results are ignored on purpose: a parameter the statement
        // does not have (SQLITE_RANGE) does no harm.
        std::visit(
            [&](auto const& value) {
                using T = std::decay_t<decltype(value)>;
                // SQLITE_TRANSIENT makes SQLite copy texts and blobs during the call, so params
                // need not outlive the binding.
                if constexpr (std::is_same_v<T, std::monostate>)
                    (void)sqlite3_bind_null(raw, index);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    (void)sqlite3_bind_int64(raw, index, value);
                else if constexpr (std::is_same_v<T, double>)
                    (void)sqlite3_bind_double(raw, index, value);
                else if constexpr (std::is_same_v<T, std::string>)
                    (void)sqlite3_bind_text64(raw, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                else
                    // data() is never null, so an empty blob binds as a
                    // zero-length blob rather than as NULL.
                    (void)sqlite3_bind_blob64(raw, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
            },
            param);
        ++index;
    }
}

// Checks the texts, prepares the first statement of sql and binds params.
// A null statement (no error) means sql held no statement.
SqliteResult<StatementPtr> prepare_bound(sqlite3* db, std::string_view sql, SqliteParams const& params)
{
    // SQLite stops reading SQL at a NUL byte, so what follows would be dropped silently. Blobs are
    // not checked and may hold NUL bytes.
    if (has_nul(sql) || any_text_has_nul(params))
        return bad_sql();
    auto stmt = prepare_first(db, sql);
    if (stmt && *stmt)
        bind_params(stmt->get(), params);
    return stmt;
}

// A nonzero answer makes SQLite interrupt the running statement, and the step in progress then
// fails with SQLITE_INTERRUPT.
int progress_callback(void* start)
{
    return sqlite_progress_deadline(*static_cast<std::chrono::steady_clock::time_point const*>(start)) ? 1 : 0;
}

// Removes the progress handler when the query ends, whatever its outcome.
class ProgressDeadline {
public:
    explicit ProgressDeadline(sqlite3* db) : m_db(db), m_start(std::chrono::steady_clock::now())
    {
        // SQLite keeps the address of m_start until the destructor takes the handler off, so this
        // object must stay where it was built; that is why it cannot be copied.
        sqlite3_progress_handler(m_db, kSqliteProgressInstructions, progress_callback, &m_start);
    }
    ~ProgressDeadline() { sqlite3_progress_handler(m_db, 0, nullptr, nullptr); }
    ProgressDeadline(ProgressDeadline const&) = delete;
    ProgressDeadline& operator=(ProgressDeadline const&) = delete;

private:
    sqlite3* m_db;
    std::chrono::steady_clock::time_point m_start;
};

// The caller fetches data before this body asks for the size, which keeps the order SQLite needs.
// The view points into SQLite's memory and ends with the next step, reset or conversion of that
// column.
std::string_view column_bytes(sqlite3_stmt* stmt, int column, void const* data)
{
    int size = sqlite3_column_bytes(stmt, column);
    if (data == nullptr || size <= 0)
        return {};
    return std::string_view(static_cast<char const*>(data), static_cast<std::size_t>(size));
}

// A cell kept beyond its row, as sqlite_query_rows gives it: a text that is
// not UTF-8 fails a strict reading and is mended by a lenient one.
SqliteResult<SqliteValue> kept_cell(SqliteCellView cell, SqliteTextReading reading)
{
    switch (cell.kind) {
    case SqliteValue::Kind::Integer:
        return SqliteValue::integer(cell.integer);
    case SqliteValue::Kind::Float:
        return SqliteValue::floating(cell.real);
    case SqliteValue::Kind::Text:
        if (text::is_valid_utf8(cell.bytes))
            return SqliteValue::text(std::string(cell.bytes));
        if (reading == SqliteTextReading::Strict)
            return failure(SQLITE_MISMATCH, std::string(kSqliteNotUtf8));
        return SqliteValue::text(text::lossy_utf8(cell.bytes));
    case SqliteValue::Kind::Blob:
        return SqliteValue::blob(std::string(cell.bytes));
    case SqliteValue::Kind::Null:
        break;
    }
    return SqliteValue::null();
}

// Every row of a walk, kept: what sqlite_query_rows answers.
template <class Walk>
SqliteResult<SqliteRows> collect_rows(SqliteTextReading reading, Walk const& walk)
{
    SqliteRows rows;
    // A visitor can only answer whether to go on, and a walk it stops still counts as a success.
    // The reason is kept here, as otherwise the rows before an unreadable text would pass for the
    // whole result.
    std::optional<SqliteError> refused;
    auto walked = walk([&](SqliteRowView view) {
        SqliteRow row;
        row.reserve(view.size());
        for (std::size_t column = 0; column < view.size(); ++column) {
            auto cell = kept_cell(view[column], reading);
            if (!cell) {
                refused = std::move(cell).error();
                return false;
            }
            row.push_back(std::move(*cell));
        }
        rows.push_back(std::move(row));
        return true;
    });
    if (!walked)
        return std::unexpected(std::move(walked).error());
    if (refused)
        return std::unexpected(std::move(*refused));
    return rows;
}

// Steps a bound statement to its end; the rows it changed.
SqliteResult<std::int64_t> step_through(sqlite3* db, sqlite3_stmt* stmt)
{
    int rc = SQLITE_OK;
    // Rows that the statement gives back, as with a RETURNING clause, are stepped over and
    // dropped.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        return error_of(db);
    // SQLite's count belongs to the latest INSERT, UPDATE or DELETE completed on the connection,
    // so it tells something about this statement only if it was one of those.
    return static_cast<std::int64_t>(sqlite3_changes64(db));
}

// Readies a prepared statement for its next run however this one ends. The
// error text is read before, as resetting may set it again.
class ResetAfterRun {
public:
    explicit ResetAfterRun(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    // Without the reset, a query stopped halfway would keep its read transaction open. Without the
    // clearing, a later run with fewer parameters would see the values of this one.
    ~ResetAfterRun()
    {
        (void)sqlite3_reset(m_stmt);
        (void)sqlite3_clear_bindings(m_stmt);
    }
    ResetAfterRun(ResetAfterRun const&) = delete;
    ResetAfterRun& operator=(ResetAfterRun const&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

} // namespace

void SqliteConn::Closer::operator()(sqlite3* db) const
{
    // Unlike sqlite3_close, this succeeds while prepared statements remain; SQLite then frees the
    // connection when the last of them is finalised.
    sqlite3_close_v2(db);
}

std::optional<std::int64_t> SqliteValue::as_integer() const
{
    if (auto const* v = std::get_if<std::int64_t>(&data))
        return *v;
    return std::nullopt;
}

std::optional<double> SqliteValue::as_float() const
{
    if (auto const* v = std::get_if<double>(&data))
        return *v;
    return std::nullopt;
}

std::string const* SqliteValue::as_blob() const
{
    if (auto const* v = std::get_if<SqliteBlob>(&data))
        return &v->bytes;
    return nullptr;
}

// An index past the end gives a shared null value, so callers can read short rows without a bounds
// check. Otherwise the reference points into row and lives no longer than the row does.
SqliteValue const& sqlite_cell(SqliteRow const& row, std::size_t index)
{
    static SqliteValue const null_value;
    return index < row.size() ? row[index] : null_value;
}

// Gives the content of blobs and texts alike. Numbers are not turned into text: the integer 42
// gives the empty text, as null does.
std::string sqlite_cell_bytes(SqliteValue const& value)
{
    if (auto const* blob = value.as_blob())
        return *blob;
    if (auto const* text = value.as_text())
        return *text;
    return {};
}

std::string sqlite_cell_bytes(SqliteRow const& row, std::size_t index)
{
    return sqlite_cell_bytes(sqlite_cell(row, index));
}

// Integers beyond 2^53 may be rounded on the way to double: 2^53 + 1 becomes 2^53. Texts give
// none, even if they spell a number.
std::optional<double> sqlite_cell_number(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return static_cast<double>(*integer);
    return value.as_float();
}

std::uint64_t sqlite_cell_count(SqliteValue const& value)
{
    auto number = sqlite_cell_number(value).value_or(0);
    // Written as a negated comparison so that NaN gives 0 too, along with negative numbers. A
    // fraction is cut off below: 2.9 counts as 2.
    if (!(number > 0))
        return 0;
    // Converting a double of 2^64 or more to this type is undefined, so such numbers stop at the
    // largest count.
    if (number >= 18'446'744'073'709'551'616.0) // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(number);
}

// An empty text is treated like a missing one, so a caller that gets a value knows it has at least
// one byte.
std::optional<std::string> sqlite_cell_text(SqliteValue const& value)
{
    auto const* text = value.as_text();
    if (!text || text->empty())
        return std::nullopt;
    return *text;
}

namespace {

// SQLite counts every allocation under one process-wide lock unless told
// not to; connections on several threads at once would queue on it. The
// engine never reads those counts. Only possible before SQLite starts.
void configure_sqlite_once()
{
    static std::once_flag once;
    // If SQLite has already started, this call fails and the counting stays on. That costs speed
    // but changes no result, so the code is ignored.
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

SqliteResult<SqliteConn> sqlite_open(std::string_view path_or_uri, std::uint32_t flags, std::uint32_t busy_ms)
{
    // The C string passed to SQLite would end at the NUL, and a file other than the one named
    // would be opened.
    if (has_nul(path_or_uri))
        return failure(SQLITE_MISUSE, std::string(kSqliteBadPath));
    // This has to come before sqlite3_open_v2, which starts SQLite.
    configure_sqlite_once();
    std::string path(path_or_uri);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, static_cast<int>(flags), nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that holds the message and has to be closed.
        // When there was no memory for a handle, the message is made from the code alone, and
        // closing null does nothing.
        auto error = db != nullptr ? error_of(db) : failure(rc, utf8_lossy(sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return error;
    }
    SqliteConn conn(db);
    // SQLite takes the wait as an int, so larger values are capped. With 0 a locked database fails
    // at once.
    sqlite3_busy_timeout(db, static_cast<int>(std::min<std::uint32_t>(busy_ms, INT_MAX)));
    return conn;
}

SqliteResult<void> sqlite_exec(SqliteConn& conn, std::string_view sql)
{
    if (has_nul(sql))
        return bad_sql();
    // Unlike the prepared paths, sqlite3_exec runs each statement of the text in turn and stops at
    // the first failure. What ran before it stays done unless a transaction around it is rolled
    // back. The copy supplies the ending NUL.
    std::string text(sql);
    if (sqlite3_exec(conn.raw(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return error_of(conn.raw());
    return {};
}

// Steps a bound statement and hands each row to the visitor, under the query
// deadline unless told otherwise.
class SqliteRowWalk {
public:
    static SqliteResult<void> run(sqlite3* db, sqlite3_stmt* stmt, SqliteRowVisitor const& visit,
        SqliteDeadline deadline)
    {
        // Being a local, the deadline is removed on each way out, also when the visitor throws.
        // Its clock runs across the whole walk, including the time spent in the visitor.
        std::optional<ProgressDeadline> progress;
        if (deadline == SqliteDeadline::HalfSecond)
            progress.emplace(db);
        // One view serves the whole walk because it reads the statement's current row. A visitor
        // must copy what it wants to keep before it returns.
        SqliteRowView const row(stmt, static_cast<std::size_t>(sqlite3_column_count(stmt)));
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            // A visitor that has seen enough ends the walk as a success. The statement is left in
            // the middle of its rows, for its owner to finalise or reset.
            if (!visit(row))
                return {};
        }
        if (rc != SQLITE_DONE)
            return error_of(db);
        return {};
    }
};

SqliteCellView SqliteRowView::operator[](std::size_t index) const
{
    // A column past the end gives an empty cell view instead of a call to SQLite with an index out
    // of range.
    if (index >= m_columns)
        return {};
    int const column = static_cast<int>(index);
    // The type is asked before the value is read, since reading a cell as another type may convert
    // it in place. Each case then reads the cell in its own type.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return {SqliteValue::Kind::Integer, sqlite3_column_int64(m_stmt, column), 0, {}};
    case SQLITE_FLOAT:
        return {SqliteValue::Kind::Float, 0, sqlite3_column_double(m_stmt, column), {}};
    case SQLITE_TEXT:
        // The text pointer first, then its length, as SQLite asks.
        return {SqliteValue::Kind::Text, 0, 0, column_bytes(m_stmt, column, sqlite3_column_text(m_stmt, column))};
    case SQLITE_BLOB:
        return {SqliteValue::Kind::Blob, 0, 0, column_bytes(m_stmt, column, sqlite3_column_blob(m_stmt, column))};
    default:
        return {};
    }
}

SqliteResult<void> sqlite_for_each_row(SqliteConn& conn, std::string_view sql, SqliteParams const& params,
    SqliteRowVisitor const& visit, SqliteDeadline deadline)
{
    auto stmt = prepare_bound(conn.raw(), sql, params);
    if (!stmt)
        return std::unexpected(std::move(stmt).error());
    // SQL made only of blanks or comments yields no statement, which counts as a query without
    // rows.
    if (!*stmt)
        return {};
    return SqliteRowWalk::run(conn.raw(), stmt->get(), visit, deadline);
}

SqliteResult<void> sqlite_for_each_row(SqliteStatement& statement, SqliteParams const& params,
    SqliteRowVisitor const& visit)
{
    if (any_text_has_nul(params))
        return bad_sql();
    if (statement.raw() == nullptr)
        return {};
    // Made before the binding, so that the statement is readied again on success, on failure and
    // when a visitor throws. The visitor must not run this same statement, as it is still being
    // stepped.
    ResetAfterRun reset(statement.raw());
    bind_params(statement.raw(), params);
    return SqliteRowWalk::run(statement.db(), statement.raw(), visit, SqliteDeadline::HalfSecond);
}

SqliteResult<SqliteRows> sqlite_query_rows(
    SqliteConn& conn, std::string_view sql, SqliteParams const& params, SqliteDeadline deadline)
{
    return collect_rows(conn.text_reading(),
        [&](SqliteRowVisitor const& visit) { return sqlite_for_each_row(conn, sql, params, visit, deadline); });
}

SqliteResult<std::int64_t> sqlite_execute(SqliteConn& conn, std::string_view sql, SqliteParams const& params)
{
    // No deadline is set for statements run this way, so a long write is not cut off halfway by
    // the query limit.
    sqlite3* db = conn.raw();
    auto stmt = prepare_bound(db, sql, params);
    if (!stmt)
        return std::unexpected(std::move(stmt).error());
    if (!*stmt)
        return 0;
    return step_through(db, stmt->get());
}

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

SqliteResult<SqliteStatement> sqlite_prepare(SqliteConn& conn, std::string_view sql)
{
    if (has_nul(sql))
        return bad_sql();
    auto stmt = prepare_first(conn.raw(), sql);
    if (!stmt)
        return std::unexpected(std::move(stmt).error());
    // The statement takes over the prepared handle and is given the text reading that the
    // connection has at this moment.
    return SqliteStatement(conn.raw(), stmt->release(), conn.text_reading());
}

SqliteResult<SqliteRows> sqlite_query_rows(SqliteStatement& statement, SqliteParams const& params)
{
    return collect_rows(statement.text_reading(),
        [&](SqliteRowVisitor const& visit) { return sqlite_for_each_row(statement, params, visit); });
}

SqliteResult<std::int64_t> sqlite_execute(SqliteStatement& statement, SqliteParams const& params)
{
    if (any_text_has_nul(params))
        return bad_sql();
    if (statement.raw() == nullptr)
        return 0;
    ResetAfterRun reset(statement.raw());
    bind_params(statement.raw(), params);
    return step_through(statement.db(), statement.raw());
}

std::int64_t sqlite_total_changes(SqliteConn& conn)
{
    return sqlite3_total_changes64(conn.raw());
}

bool sqlite_in_transaction(SqliteConn& conn)
{
    // Autocommit is off while a BEGIN or an outermost SAVEPOINT is open. SQLite can switch it back
    // on by itself when an error such as a full disk makes it roll back.
    return sqlite3_get_autocommit(conn.raw()) == 0;
}

// Gives the file's change counter as seen inside the connection's open read transaction, so that
// two equal stamps of the same file mean no commit in between. It gives none wherever the counter
// could not be relied on for that.
std::optional<std::uint32_t> sqlite_read_stamp(SqliteConn& conn)
{
    auto* db = conn.raw();
    // The open read transaction holds a shared lock, which keeps other connections from rewriting
    // the header while it is read. An immutable connection takes no locks, so it is turned away.
    if (sqlite3_db_readonly(db, "main") != 1 || sqlite3_txn_state(db, "main") != SQLITE_TXN_READ
        || sqlite3_uri_boolean(sqlite3_db_filename(db, "main"), "immutable", 0) != 0)
        return std::nullopt;
    // The header is read through SQLite's own handle. Opening and closing the file separately
    // could drop the POSIX locks that this process holds on it.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr
        || file->pMethods == nullptr)
        return std::nullopt;
    std::array<unsigned char, 28> header {};
    // A file shorter than the header makes xRead report a short read instead of SQLITE_OK, so an
    // empty database gives no stamp.
    if (file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK)
        return std::nullopt;
    // The file format's read and write versions: 1 in rollback-journal mode, 2 with a write-ahead log.
    if (header[18] != 1 || header[19] != 1)
        return std::nullopt;
    // The counter is stored with its high byte first: 00 00 01 02 gives 258.
    return static_cast<std::uint32_t>(header[24]) << 24 | static_cast<std::uint32_t>(header[25]) << 16
        | static_cast<std::uint32_t>(header[26]) << 8 | static_cast<std::uint32_t>(header[27]);
}

int sqlite_last_error_code(SqliteConn& conn)
{
    return sqlite3_extended_errcode(conn.raw());
}

std::int64_t sqlite_cache_misses(SqliteConn& conn)
{
    int current = 0;
    int highest = 0;
    // The final 0 leaves SQLite's counter running, so the misses of one piece of work are the
    // difference between two readings.
    sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
    return current;
}

// --- transactions ---

SqliteResult<SqliteTransaction> SqliteTransaction::begin(SqliteConn& conn, SqliteBegin mode)
{
    // An immediate start takes the write lock now, so a busy database shows up here. The plain
    // form takes no lock until the first read or write, and the failure can come then.
    auto begun = sqlite_exec(conn, mode == SqliteBegin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!begun)
        return std::unexpected(std::move(begun).error());
    return SqliteTransaction(conn);
}

SqliteResult<void> SqliteTransaction::commit()
{
    // The object is spent before the outcome is known: a second commit reports misuse, and a later
    // roll_back does nothing.
    SqliteConn* conn = std::exchange(m_conn, nullptr);
    if (conn == nullptr)
        return failure(SQLITE_MISUSE, "cannot commit - no transaction is active");
    auto committed = sqlite_exec(*conn, "COMMIT");
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open. It is rolled back so that the connection is free for the next one, and the caller
    // still gets the error of the COMMIT.
    if (!committed && sqlite_in_transaction(*conn))
        (void)sqlite_exec(*conn, "ROLLBACK");
    return committed;
}

void SqliteTransaction::roll_back()
{
    SqliteConn* conn = std::exchange(m_conn, nullptr);
    // SQLite may have ended the transaction itself after a serious error, and a ROLLBACK without
    // one would fail.
    if (conn != nullptr && sqlite_in_transaction(*conn))
        (void)sqlite_exec(*conn, "ROLLBACK");
}

namespace {

// Prepares the statement on its first use and keeps it in slot for later runs. After that sql is
// no longer looked at, so a slot must always be used with the same text. A failed preparation
// leaves the slot empty, and the next call tries again.
SqliteResult<void> run_prepared(SqliteConn& conn, std::optional<SqliteStatement>& slot, std::string const& sql)
{
    if (!slot) {
        auto prepared = sqlite_prepare(conn, sql);
        if (!prepared)
            return std::unexpected(std::move(prepared).error());
        slot.emplace(std::move(*prepared));
    }
    auto ran = sqlite_execute(*slot, {});
    if (!ran)
        return std::unexpected(std::move(ran).error());
    return {};
}

} // namespace

SqliteResult<SqliteSavepoint::Mark> SqliteSavepoint::begin()
{
    // The name goes into the SQL without quotes, so it has to be a plain identifier. The mark
    // returned below refers back to this object, which must outlive it.
    auto taken = run_prepared(m_conn, m_begin, "SAVEPOINT " + m_name);
    if (!taken)
        return std::unexpected(std::move(taken).error());
    return Mark(*this);
}

SqliteResult<void> SqliteSavepoint::Mark::release()
{
    // A mark works once: after a release or a roll-back, a further release succeeds without doing
    // anything. A release that fails spends the mark too.
    SqliteSavepoint* savepoint = std::exchange(m_savepoint, nullptr);
    if (savepoint == nullptr)
        return {};
    return run_prepared(savepoint->m_conn, savepoint->m_release, "RELEASE " + savepoint->m_name);
}

bool SqliteSavepoint::Mark::roll_back()
{
    SqliteSavepoint* savepoint = std::exchange(m_savepoint, nullptr);
    if (savepoint == nullptr)
        return false;
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE is needed to
    // end it. The answer is true only when both ran.
    auto const& name = savepoint->m_name;
    return sqlite_exec(savepoint->m_conn, "ROLLBACK TO " + name + "; RELEASE " + name).has_value();
}

// --- SQL functions of the engine's own ---

namespace {

// The index is not checked here; it must be below the number of arguments SQLite passed to the
// call.
sqlite3_value* argument_at(void** arguments, std::size_t index)
{
    return static_cast<sqlite3_value*>(arguments[index]);
}

} // namespace

SqliteValue::Kind SqliteFunctionCall::kind(std::size_t argument) const
{
    switch (sqlite3_value_type(argument_at(m_arguments, argument))) {
    case SQLITE_INTEGER:
        return SqliteValue::Kind::Integer;
    case SQLITE_FLOAT:
        return SqliteValue::Kind::Float;
    case SQLITE_TEXT:
        return SqliteValue::Kind::Text;
    case SQLITE_BLOB:
        return SqliteValue::Kind::Blob;
    default:
        return SqliteValue::Kind::Null;
    }
}

std::optional<std::string_view> SqliteFunctionCall::text(std::size_t argument) const
{
    // A number is converted to text, so the integer 42 reads as "42". The conversion can change
    // the type SQLite reports for the argument, so ask for its kind first. The view must not be
    // kept after the call.
    sqlite3_value* value = argument_at(m_arguments, argument);
    if (sqlite3_value_type(value) == SQLITE_NULL)
        return std::nullopt;
    // The text pointer first, then its length, as SQLite asks.
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_value_text(value));
    if (bytes == nullptr)
        return std::nullopt;
    return std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

void SqliteFunctionCall::answer_integer(std::int64_t value)
{
    sqlite3_result_int64(static_cast<sqlite3_context*>(m_context), value);
}

void SqliteFunctionCall::answer_text(std::string_view text)
{
    // SQLite copies the text at once, so the caller may pass a view of a local string.
    sqlite3_result_text64(static_cast<sqlite3_context*>(m_context), text.data(), text.size(), SQLITE_TRANSIENT,
        SQLITE_UTF8);
}

void SqliteFunctionCall::answer_error(std::string_view message)
{
    sqlite3_result_error(static_cast<sqlite3_context*>(m_context), message.data(), static_cast<int>(message.size()));
}

void SqliteFunctionCall::answer_out_of_memory()
{
    sqlite3_result_error_nomem(static_cast<sqlite3_context*>(m_context));
}

// Hands SQLite's calls to the registered body, which it owns.
struct SqliteFunctionTrampoline {
    static void call(sqlite3_context* context, int count, sqlite3_value** arguments)
    {
        auto const& body = *static_cast<SqliteFunctionBody const*>(sqlite3_user_data(context));
        SqliteFunctionCall call(context, static_cast<std::size_t>(count), reinterpret_cast<void**>(arguments));
        body(call);
    }
    static void destroy(void* body) { delete static_cast<SqliteFunctionBody*>(body); }
};

SqliteResult<void> sqlite_create_function(SqliteConn& conn, std::string_view name, int arity,
    SqliteFunctionTraits traits, SqliteFunctionBody body)
{
    int flags = SQLITE_UTF8;
    // Deterministic lets SQLite reuse an answer for the same arguments and use the function in
    // indexes. Direct-only bars it from triggers, views and other parts of the schema, so that a
    // database file cannot call it by itself.
    if (traits.deterministic)
        flags |= SQLITE_DETERMINISTIC;
    if (traits.direct_only)
        flags |= SQLITE_DIRECTONLY;
    // SQLite destroys the body itself, even when the registration fails.
    auto* owned = new SqliteFunctionBody(std::move(body));
    // Registering the same name and arity again replaces the earlier function, and SQLite then
    // frees the earlier body through destroy.
    if (sqlite3_create_function_v2(conn.raw(), std::string(name).c_str(), arity, flags, owned,
            &SqliteFunctionTrampoline::call, nullptr, nullptr, &SqliteFunctionTrampoline::destroy)
        != SQLITE_OK)
        return error_of(conn.raw());
    return {};
}

// Registering null callbacks deletes the function. Name and arity must match the registration, as
// SQLite keeps functions of one name but different arity apart.
void sqlite_remove_function(SqliteConn& conn, std::string_view name, int arity)
{
    (void)sqlite3_create_function_v2(conn.raw(), std::string(name).c_str(), arity, SQLITE_UTF8, nullptr, nullptr,
        nullptr, nullptr, nullptr);
}

std::string sql_text_literal(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    // Doubling each quote keeps it inside the literal: it's becomes 'it''s'. A NUL byte is copied
    // as it is, and the functions above then refuse the statement.
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

bool sqlite_progress_deadline(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now)
{
    // A start that lies after now counts as not yet late. A query at exactly the limit may go on
    // too, as only a longer time ends it.
    if (now < start)
        return false;
    return now - start > kSqliteQueryDeadline;
}

bool sqlite_progress_deadline(std::chrono::steady_clock::time_point start)
{
    return sqlite_progress_deadline(start, std::chrono::steady_clock::now());
}

// --- read-only opening of agents' databases ---

namespace {

constexpr std::string_view kImmutableError = "; immutable: ";
constexpr std::string_view kSidecarSuffixes[] = {"-wal", "-shm", "-journal"};

// stat follows links, as the existence checks here mean the file reached.
bool exists_following(std::string const& path)
{
    return stat_path(path).has_value();
}

// A sidecar passes when the guard permits it and it leads nowhere else; a
// missing one resolves to itself.
bool sidecar_acceptable(ReadGuard& guard, std::string const& sidecar)
{
    return guard_permits(guard, sidecar) && guard_resolve(guard, sidecar).resolved == sidecar;
}

OpenAttempt attempt_or_default(OpenAttempt const& attempt, std::uint32_t busy_ms, std::string_view probe_sql)
{
    // An attempt given by the caller replaces the default, and busy_ms and probe_sql then go
    // unused. The default keeps probe_sql as a view, so its text must outlive the returned
    // function.
    if (attempt)
        return attempt;
    return [busy_ms, probe_sql](std::string const& uri) { return sqlite_open_probed(uri, busy_ms, probe_sql); };
}

// A log beside the database holds writes the file lacks, which an immutable
// open would not see, so the plain attempt's failure stands then.
bool wal_exists(std::string const& resolved)
{
    return exists_following(resolved + "-wal");
}

// The agents write their databases themselves, so a title or folder may hold
// bytes that are not UTF-8.
Result<SqliteConn> read_leniently(Result<SqliteConn> opened)
{
    if (opened)
        opened->set_text_reading(SqliteTextReading::Lenient);
    return opened;
}

std::string joined_error(std::string const& first, std::string const& second)
{
    return first + std::string(kImmutableError) + second;
}

std::string escaped_uri_path(std::string_view path)
{
    // One pass gives what escaping "%", then "?", then "#" gives: no escape
    // holds a character a later one would touch again.
    std::string out;
    out.reserve(path.size() + 8);
    // Left as they are, a "?" would start the URI's parameters and a "#" its fragment, cutting the
    // path short. A name such as a%3F becomes a%253F, so SQLite decodes it back to the same name.
    for (char c : path) {
        if (c == '%')
            out += "%25";
        else if (c == '?')
            out += "%3F";
        else if (c == '#')
            out += "%23";
        else
            out += c;
    }
    return out;
}

} // namespace

// The guard's checks before any SQLite call: the resolved path of a
// permitted, existing database whose sidecars are acceptable.
Result<std::string> checked_database_path(ReadGuard& guard, std::string const& path)
{
    // The guard is asked first, so a path it refuses is not looked up on disk.
    if (!guard_permits(guard, path) || !exists_following(path))
        return fail(std::string(kDatabaseAbsent));
    auto resolved = guard_resolve(guard, path).resolved;
    // SQLite derives the sidecar names from the path it opens, so they are built from the resolved
    // path and not from the one asked for.
    for (auto suffix : kSidecarSuffixes) {
        if (!sidecar_acceptable(guard, resolved + std::string(suffix)))
            return fail(std::string(kDatabaseSidecarProtected));
    }
    // This looks up the database and its sidecars, so it comes after the guard has accepted them.
    if (!database_opens_without_waiting(resolved))
        return fail(std::string(kDatabaseNotAFile));
    return resolved;
}

bool database_opens_without_waiting(std::string const& resolved_path)
{
    auto opens_without_waiting = [](std::string const& path) {
        // Opening a pipe can block until someone writes to it, so special files are refused. A
        // missing file passes, and so does a directory, as neither makes an open wait.
        auto st = stat_path(path);
        return !st || S_ISREG(st->st_mode) || S_ISDIR(st->st_mode);
    };
    if (!opens_without_waiting(resolved_path))
        return false;
    return std::all_of(std::begin(kSidecarSuffixes), std::end(kSidecarSuffixes),
        [&](std::string_view suffix) { return opens_without_waiting(resolved_path + std::string(suffix)); });
}

DatabaseStamps database_stamps(std::string const& resolved_path)
{
    // With a write-ahead log a commit lands in the log first and may leave the main file
    // untouched, so the main file's stamp alone would miss it.
    return DatabaseStamps {file_stamp(resolved_path), file_stamp(resolved_path + "-wal")};
}

bool database_stamps_settled(DatabaseStamps const& stamps)
{
    // A missing database is never settled, while a missing log is no obstacle.
    return stamps.database && stamp_settled(*stamps.database) && (!stamps.wal || stamp_settled(*stamps.wal));
}

Result<std::set<std::string>> sqlite_table_columns(SqliteConn& conn, std::string_view table)
{
    auto rows = VORNA_TRY(sqlite_query_rows(conn, "select name from pragma_table_info(?1)", {std::string(table)}));
    std::set<std::string> names;
    for (auto& row : rows)
        if (!row.empty())
            if (auto const* name = row[0].as_text())
                names.insert(*name);
    return names;
}

int sqlite_compare_integer_real(std::int64_t integer, double real)
{
    // Converting a real outside the integer range is undefined, so both ends are decided first.
    // The value -2^63 is itself an integer of this type and passes, while 2^63 is one past the
    // largest and does not.
    if (real < -9'223'372'036'854'775'808.0)
        return 1;
    if (real >= 9'223'372'036'854'775'808.0)
        return -1;
    // The conversion cuts towards zero, so equal whole parts still need the fraction compared. For
    // 3 and 3.5 both are 3, and 3.0 < 3.5 gives -1; for -3 and -3.5 the result is 1.
    auto const whole = static_cast<std::int64_t>(real);
    if (integer != whole)
        return integer < whole ? -1 : 1;
    // Below 2^53 the integer converts exactly; above it the real is whole.
    double const exact = static_cast<double>(integer);
    return exact < real ? -1 : (exact > real ? 1 : 0);
}

std::string readonly_uri(std::string_view resolved_path)
{
    return "file:" + escaped_uri_path(resolved_path) + "?mode=ro";
}

std::string immutable_uri(std::string_view resolved_path)
{
    // The immutable flag tells SQLite that the file cannot change, so it takes no locks and
    // ignores the sidecars. That can open a database whose folder does not let SQLite make the
    // files it needs.
    return readonly_uri(resolved_path) + "&immutable=1";
}

Result<SqliteConn> sqlite_open_probed(std::string const& uri, std::uint32_t busy_ms, std::string_view probe_sql)
{
    // SQLite reads little or nothing of the file when opening it, so a file that is no database
    // often fails only at the first query. The probe brings that failure forward to here, and its
    // rows are dropped.
    auto conn = VORNA_TRY(sqlite_open(uri, kReadOnlyUriFlags, busy_ms));
    (void)VORNA_TRY(sqlite_query_rows(conn, probe_sql));
    return conn;
}

Result<SqliteConn> open_sqlite_readonly(ReadGuard& guard, std::string const& path, std::uint32_t busy_ms,
    OpenAttempt const& attempt)
{
    auto resolved = VORNA_TRY(checked_database_path(guard, path));
    auto open = attempt_or_default(attempt, busy_ms, kReadOnlyProbeSql);
    auto first = open(readonly_uri(resolved));
    // With a log present the first result is returned even if it is a failure, and the immutable
    // attempt is not made.
    if (first || wal_exists(resolved))
        return read_leniently(std::move(first));
    auto second = open(immutable_uri(resolved));
    if (second)
        return read_leniently(std::move(second));
    return fail(joined_error(first.error(), second.error()));
}

Result<CodexStateConn> open_codex_state_readonly(ReadGuard& guard, std::string const& codex_state_db,
    OpenAttempt const& attempt)
{
    auto resolved = VORNA_TRY(checked_database_path(guard, codex_state_db));
    auto open = attempt_or_default(attempt, kCodexStateBusyMs, kCodexStateProbeSql);
    auto first = read_leniently(open(readonly_uri(resolved)));
    // An empty snapshot tells the caller that this is a plain connection, which follows later
    // changes to the file.
    if (first)
        return CodexStateConn {std::move(*first), std::nullopt};
    if (wal_exists(resolved))
        return fail(std::move(first).error());
    // The stamp is taken before the immutable open. A change between the two then shows as a
    // difference from the stamp later; taken afterwards, it could describe content the connection
    // did not start from.
    auto stamp = file_stamp(resolved);
    if (!stamp || !stamp->is_regular)
        return fail(std::move(first).error());
    auto second = read_leniently(open(immutable_uri(resolved)));
    if (!second)
        return fail(joined_error(first.error(), second.error()));
    return CodexStateConn {std::move(*second), ImmutableSnapshot {std::move(resolved), *stamp}};
}

Result<CodexStateUse> use_codex_state(ReadGuard& guard, std::string const& codex_state_db, SharedCodexState* shared)
{
    CodexStateUse use;
    // Without a shared state the caller gets a connection of its own and no lock is involved.
    if (!shared) {
        use.own = VORNA_TRY(open_codex_state_readonly(guard, codex_state_db));
        return use;
    }
    auto resolved = VORNA_TRY(checked_database_path(guard, codex_state_db));
    auto identity = file_identity(guard, codex_state_db);
    // The lock is taken before the shared fields are read and travels with the returned value, so
    // the lent connection stays with one user until that value goes.
    use.held = std::unique_lock(shared->lock);
    // A missing identity never counts as the same file, so the database is then opened afresh.
    bool const same_file = shared->opened && identity && shared->resolved == resolved && shared->identity == identity;
    if (!same_file) {
        // The old connection is closed first. If the new open fails, the shared state stays empty
        // and the next caller tries again, rather than getting a connection to a file that was
        // replaced.
        shared->opened.reset();
        shared->opened = VORNA_TRY(open_codex_state_readonly(guard, codex_state_db));
        shared->resolved = std::move(resolved);
        shared->identity = std::move(identity);
    }
    use.lent = &*shared->opened;
    return use;
}

std::optional<std::string> file_identity(ReadGuard& guard, std::string const& path)
{
    if (!guard_permits(guard, path))
        return std::nullopt;
    auto stamp = file_stamp(guard_resolve(guard, path).resolved);
    if (!stamp || !stamp->is_regular)
        return std::nullopt;
    // An inode number can be used again after a file is deleted, so the birth time is added to
    // tell the two files apart. Writing to the file changes neither part, so this tells which file
    // it is, not whether its content changed.
    return std::to_string(stamp->inode) + ":" + std::to_string(stamp->birth_ns);
}

bool sqlite_value_set(SqliteValue const& value)
{
    switch (value.kind()) {
    case SqliteValue::Kind::Null:
        return false;
    case SqliteValue::Kind::Integer:
        return *value.as_integer() != 0;
    case SqliteValue::Kind::Float:
        return *value.as_float() != 0.0; // NaN compares unequal, so it is set
    case SqliteValue::Kind::Text:
        // Only the length counts here: the text "0" is set, though the integer 0 is not.
        return !value.as_text()->empty();
    case SqliteValue::Kind::Blob:
        return !value.as_blob()->empty();
    }
    return false;
}

} // namespace vorna::scanner
