#pragma once

// The engine's one way into SQLite: opening a connection with given flags and
// a busy time-out, running statements with bound parameters, and collecting
// the rows of one query. Every query through sqlite_query_rows is interrupted
// when it runs longer than half a second. Values from outside are always
// bound, never spliced into SQL text; sql_text_literal is only for constant
// text the engine builds itself.

#include "engine/foundations/fsx.h"
#include "engine/foundations/result.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vorna::scanner {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW: the
// catalog database, and an older catalog attached for an import.
inline constexpr std::uint32_t kCatalogOpenFlags = 16'777'222;
// SQLITE_OPEN_READONLY | SQLITE_OPEN_URI: every read-only "file:" URI.
inline constexpr std::uint32_t kReadOnlyUriFlags = 65;

// Busy time-outs in milliseconds, by use.
inline constexpr std::uint32_t kCatalogBusyMs = 100;
// Read-only catalog files, and the Codex thread queries.
inline constexpr std::uint32_t kReadOnlyCatalogBusyMs = 2'000;
inline constexpr std::uint32_t kCodexThreadsBusyMs = 2'000;
inline constexpr std::uint32_t kDateRepairBusyMs = 200;
// The catalog reader that answers queries.
inline constexpr std::uint32_t kCatalogReaderBusyMs = 100;
inline constexpr std::uint32_t kCodexStateBusyMs = 100;

// How long one query may run, and how often (in virtual-machine instructions)
// SQLite asks whether it should go on.
inline constexpr std::chrono::nanoseconds kSqliteQueryDeadline = std::chrono::milliseconds(500);
inline constexpr int kSqliteProgressInstructions = 10'000;

inline constexpr std::string_view kSqliteBadPath = "bad path";
inline constexpr std::string_view kSqliteBadSql = "bad sql";
inline constexpr std::string_view kSqliteNotUtf8 = "Could not decode to UTF-8 column";

class SqliteConn;

// A failure of the wrapper: SQLite's result code and extended code beside the
// message a person reads, so that a caller decides on the code and never on
// the text. Failures the wrapper finds before calling SQLite (a NUL byte, an
// overlong statement) carry SQLITE_MISUSE, and a text column that is not
// UTF-8 SQLITE_MISMATCH. The record turns into its message wherever a module
// answers with a plain Result<T>, so VORNA_TRY and a Result<T> take a
// SqliteResult as they are.
struct SqliteError {
    int code = 0;
    int extended_code = 0;
    std::string message;

    operator std::string() const& { return message; }
    operator std::string() && { return std::move(message); }
    bool operator==(std::string_view text) const { return message == text; }
};

inline std::ostream& operator<<(std::ostream& out, SqliteError const& error)
{
    return out << error.message;
}

// SQLite's primary result codes the engine decides on.
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteCorrupt = 11;
inline constexpr int kSqliteFull = 13;
inline constexpr int kSqliteConstraint = 19;
inline constexpr int kSqliteMisuse = 21;
inline constexpr int kSqliteMismatch = 20;
inline constexpr int kSqliteNotADatabase = 26;

template <class T>
using SqliteResult = std::expected<T, SqliteError>;

// How a text column that is not valid UTF-8 is read. Strict fails the whole
// query: the engine's own catalog holds only text it wrote. Lenient replaces
// each invalid sequence with U+FFFD: in another program's database one bad
// row must not hide every other.
enum class SqliteTextReading : bool { Strict, Lenient };

// Opens a path or a "file:" URI (with SQLITE_OPEN_URI in flags). A NUL byte in
// the path gives "bad path" without calling SQLite.
[[nodiscard]] SqliteResult<SqliteConn> sqlite_open(std::string_view path_or_uri, std::uint32_t flags,
    std::uint32_t busy_ms);

// A byte string, kept apart from text so that binding chooses the blob form.
struct SqliteBlob {
    std::string bytes;
    bool operator==(SqliteBlob const&) const = default;
};

// A bound parameter: NULL, integer, float, text or blob, in that order of
// alternatives. Text must not hold a NUL byte.
using SqliteParam = std::variant<std::monostate, std::int64_t, double, std::string, SqliteBlob>;
using SqliteParams = std::vector<SqliteParam>;

// One column value of a result row. Column types other than the four below
// read as Null.
struct SqliteValue {
    enum class Kind { Null, Integer, Float, Text, Blob };

    // The alternatives are those of SqliteParam, so a value read can be bound
    // again as it is.
    SqliteParam data;

    static SqliteValue null() { return {}; }
    static SqliteValue integer(std::int64_t v) { return {SqliteParam(std::in_place_index<1>, v)}; }
    static SqliteValue floating(double v) { return {SqliteParam(std::in_place_index<2>, v)}; }
    static SqliteValue text(std::string v) { return {SqliteParam(std::in_place_index<3>, std::move(v))}; }
    static SqliteValue blob(std::string bytes) { return {SqliteParam(std::in_place_index<4>, SqliteBlob {std::move(bytes)})}; }

    Kind kind() const { return static_cast<Kind>(data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    // The content when the value is of that kind, else nothing.
    std::optional<std::int64_t> as_integer() const;
    std::optional<double> as_float() const;
    std::string const* as_text() const { return std::get_if<std::string>(&data); }
    std::string const* as_blob() const;

    bool operator==(SqliteValue const&) const = default;
};

// A column value read as a flag: NULL, 0, 0.0, and empty texts and blobs are
// unset; anything else (a NaN real included) is set.
bool sqlite_value_set(SqliteValue const& value);

using SqliteRow = std::vector<SqliteValue>;
using SqliteRows = std::vector<SqliteRow>;

// Cell readers shared by every query over the catalog and the agents' stores,
// so that a short row or an odd column type reads the same everywhere.
// The cell at index; a null one past the end of a short row.
SqliteValue const& sqlite_cell(SqliteRow const& row, std::size_t index);
// The bytes of a text or blob cell; empty for any other kind.
std::string sqlite_cell_bytes(SqliteValue const& value);
std::string sqlite_cell_bytes(SqliteRow const& row, std::size_t index);
// An integer or real cell as a number; none for any other kind.
std::optional<double> sqlite_cell_number(SqliteValue const& value);
// A number cell as a count, by way of its double: truncated towards zero;
// negative, NaN and any other kind give 0, 2^64 or more the largest count.
std::uint64_t sqlite_cell_count(SqliteValue const& value);
// A text cell that is not empty; none for an empty text or any other kind.
std::optional<std::string> sqlite_cell_text(SqliteValue const& value);

// One open connection, closed with sqlite3_close_v2 when dropped. Used by one
// thread at a time.
class SqliteConn {
public:
    SqliteConn(SqliteConn&&) noexcept = default;
    SqliteConn& operator=(SqliteConn&&) noexcept = default;
    SqliteConn(SqliteConn const&) = delete;
    SqliteConn& operator=(SqliteConn const&) = delete;
    ~SqliteConn() = default;

    // The library's handle, for this wrapper and for tests that set up what
    // the engine never does.
    sqlite3* raw() const { return m_db.get(); }

    // Strict until told otherwise; statements prepared later read as told.
    SqliteTextReading text_reading() const { return m_text_reading; }
    void set_text_reading(SqliteTextReading reading) { m_text_reading = reading; }

private:
    friend SqliteResult<SqliteConn> sqlite_open(std::string_view path_or_uri, std::uint32_t flags,
        std::uint32_t busy_ms);
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit SqliteConn(sqlite3* db) : m_db(db) {}
    std::unique_ptr<sqlite3, Closer> m_db;
    SqliteTextReading m_text_reading = SqliteTextReading::Strict;
};

// A stamp of the database state that a read-only connection's open read
// transaction sees: the file's change counter, which every committed write
// moves in rollback-journal mode, read from the file's header under the
// transaction's shared lock. None for a connection that may write, one
// opened immutable, outside a read transaction, or for a file in
// write-ahead-log mode, whose commits leave the counter alone.
std::optional<std::uint32_t> sqlite_read_stamp(SqliteConn& conn);

// Runs one or more statements without parameters or results.
[[nodiscard]] SqliteResult<void> sqlite_exec(SqliteConn& conn, std::string_view sql);

// Whether a query or a walk runs under the half-second query deadline. Only
// the checks of the engine's own files, which must run to their end, and the
// suites' reference answers go without it.
enum class SqliteDeadline : bool { HalfSecond, None };

// Runs the first statement of sql (the rest is ignored) with params bound to
// ?1, ?2, … in order, and collects all its rows; parameters beyond those the
// statement has are ignored. Interrupted after half a second unless told
// otherwise, which discards the rows read so far. A text column that is not
// UTF-8 fails the query with "Could not decode to UTF-8 column", unless the
// connection reads texts leniently. A statement without result columns gives
// one empty row per step that returns a row; SQL holding no statement gives no
// rows.
[[nodiscard]] SqliteResult<SqliteRows> sqlite_query_rows(SqliteConn& conn, std::string_view sql,
    SqliteParams const& params = {}, SqliteDeadline deadline = SqliteDeadline::HalfSecond);

// Runs the first statement of sql with bound parameters as sqlite_query_rows
// does, for writing: result rows are stepped over, and the answer is the
// number of rows the statement changed. Like sqlite_exec, it has no deadline.
[[nodiscard]] SqliteResult<std::int64_t> sqlite_execute(SqliteConn& conn, std::string_view sql,
    SqliteParams const& params = {});

// One statement compiled once and run as often as needed, each run with its
// own parameters: a loop over many rows then pays for compiling the statement
// (and the triggers it fires) only once. Every run ends with the statement
// reset and its parameters cleared, so it never holds a transaction open.
// Finalized when dropped, which must happen before its connection closes.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&&) noexcept = default;
    SqliteStatement& operator=(SqliteStatement&&) noexcept = default;
    SqliteStatement(SqliteStatement const&) = delete;
    SqliteStatement& operator=(SqliteStatement const&) = delete;
    ~SqliteStatement() = default;

    // Null when the SQL held no statement.
    sqlite3_stmt* raw() const { return m_stmt.get(); }
    sqlite3* db() const { return m_db; }
    SqliteTextReading text_reading() const { return m_text_reading; }

private:
    friend SqliteResult<SqliteStatement> sqlite_prepare(SqliteConn& conn, std::string_view sql);
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, SqliteTextReading reading)
        : m_db(db), m_stmt(stmt), m_text_reading(reading)
    {
    }
    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    SqliteTextReading m_text_reading;
};

// Compiles the first statement of sql (the rest is ignored). A NUL byte in sql
// gives "bad sql" without calling SQLite.
[[nodiscard]] SqliteResult<SqliteStatement> sqlite_prepare(SqliteConn& conn, std::string_view sql);

// sqlite_query_rows and sqlite_execute on a prepared statement: the same
// binding (a text parameter holding a NUL byte gives "bad sql"), the same
// half-second deadline for queries and none for writes, the same answers.
[[nodiscard]] SqliteResult<SqliteRows> sqlite_query_rows(SqliteStatement& statement, SqliteParams const& params = {});
[[nodiscard]] SqliteResult<std::int64_t> sqlite_execute(SqliteStatement& statement, SqliteParams const& params = {});

// --- walking rows in place ---

// A column of the row a walk stands on, read in place: the bytes of a text
// or blob last only until the walk moves on.
struct SqliteCellView {
    SqliteValue::Kind kind = SqliteValue::Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes = {};

    bool is_text() const { return kind == SqliteValue::Kind::Text; }
    std::string_view text_or(std::string_view fallback) const { return is_text() ? bytes : fallback; }
};

// The current result row of a statement being walked, each column read when
// asked for. Valid only inside the visit it is handed to.
class SqliteRowView {
public:
    std::size_t size() const { return m_columns; }
    SqliteCellView operator[](std::size_t column) const;

private:
    friend class SqliteRowWalk;
    SqliteRowView(sqlite3_stmt* stmt, std::size_t columns) : m_stmt(stmt), m_columns(columns) {}
    sqlite3_stmt* m_stmt;
    std::size_t m_columns;
};

// Answers false to stop the walk there; the walk then succeeds.
using SqliteRowVisitor = std::function<bool(SqliteRowView)>;

// Runs the first statement of sql with params bound as sqlite_query_rows
// binds them, and hands each result row to visit as it comes, without
// copying it. Texts are not checked for UTF-8: a caller that keeps one
// checks it. Fails with SQLite's text (an interrupted query included), or
// kSqliteBadSql for a NUL byte in sql or in a text parameter.
[[nodiscard]] SqliteResult<void> sqlite_for_each_row(SqliteConn& conn, std::string_view sql,
    SqliteParams const& params, SqliteRowVisitor const& visit, SqliteDeadline deadline = SqliteDeadline::HalfSecond);
// The same over a prepared statement, which is reset after the walk.
[[nodiscard]] SqliteResult<void> sqlite_for_each_row(SqliteStatement& statement, SqliteParams const& params,
    SqliteRowVisitor const& visit);

// --- SQL functions of the engine's own ---

// One call of a function registered below: its arguments, read in place,
// and its answer, NULL until set.
class SqliteFunctionCall {
public:
    std::size_t size() const { return m_count; }
    SqliteValue::Kind kind(std::size_t argument) const;
    // The argument as text, converted as SQLite converts numbers and blobs;
    // none for NULL.
    std::optional<std::string_view> text(std::size_t argument) const;

    void answer_integer(std::int64_t value);
    void answer_text(std::string_view text);
    void answer_error(std::string_view message);
    void answer_out_of_memory();

private:
    friend struct SqliteFunctionTrampoline;
    SqliteFunctionCall(void* context, std::size_t count, void** arguments)
        : m_context(context), m_count(count), m_arguments(arguments)
    {
    }
    void* m_context;
    std::size_t m_count;
    void** m_arguments;
};

using SqliteFunctionBody = std::function<void(SqliteFunctionCall&)>;

// Deterministic functions may serve indexes and be computed once per query;
// direct-only ones cannot be called from the schema (triggers, views).
struct SqliteFunctionTraits {
    bool deterministic = false;
    bool direct_only = true;
};

// Registers a UTF-8 function of arity arguments under name on the connection,
// replacing one of the same name and arity. The body lives as long as the
// registration. Its failure carries SQLite's message.
[[nodiscard]] SqliteResult<void> sqlite_create_function(SqliteConn& conn, std::string_view name, int arity,
    SqliteFunctionTraits traits, SqliteFunctionBody body);
// Removes the function of that name and arity.
void sqlite_remove_function(SqliteConn& conn, std::string_view name, int arity);

// Rows inserted, changed or deleted through this connection since it opened,
// those of triggers included.
std::int64_t sqlite_total_changes(SqliteConn& conn);
// Whether a transaction is open on the connection.
bool sqlite_in_transaction(SqliteConn& conn);

// The failure code of the connection's latest call, extended: for a caller
// that has only the message of a module's Result and must tell failures apart.
int sqlite_last_error_code(SqliteConn& conn);

// Pages the connection had to read in from the file since it opened.
std::int64_t sqlite_cache_misses(SqliteConn& conn);

// --- transactions ---

enum class SqliteBegin { Deferred, Immediate };

// One transaction on a connection: begun deferred ("BEGIN") or immediate
// ("BEGIN IMMEDIATE", taking the write lock at once), ended by commit(), and
// rolled back when it goes out of scope still open, so that a failed call
// leaves nothing behind. The connection must outlive it.
class SqliteTransaction {
public:
    SqliteTransaction(SqliteTransaction&& other) noexcept : m_conn(std::exchange(other.m_conn, nullptr)) {}
    SqliteTransaction& operator=(SqliteTransaction&&) = delete;
    SqliteTransaction(SqliteTransaction const&) = delete;
    SqliteTransaction& operator=(SqliteTransaction const&) = delete;
    ~SqliteTransaction() { roll_back(); }

    [[nodiscard]] static SqliteResult<SqliteTransaction> begin(SqliteConn& conn, SqliteBegin mode);
    // The transaction the caller already began on the connection, for code
    // that ends it on the caller's behalf; committing fails when none is open.
    static SqliteTransaction adopt(SqliteConn& conn) { return SqliteTransaction(conn); }

    // A COMMIT that fails (busy, say) may leave the transaction open; it is
    // rolled back then, so a failed commit also keeps nothing. The failure is
    // the COMMIT's own.
    [[nodiscard]] SqliteResult<void> commit();
    // Undoes whatever is still open (errors ignored); nothing once ended.
    void roll_back();
    // Leaves the transaction open for the rest of the connection's life: a
    // reader that keeps one snapshot until it closes.
    void leave_open() { m_conn = nullptr; }

private:
    explicit SqliteTransaction(SqliteConn& conn) : m_conn(&conn) {}
    SqliteConn* m_conn;
};

// One named savepoint inside a transaction, taken again and again by a loop:
// its statements are compiled on first use and reused. begin() takes it,
// and the mark it gives releases it or, when dropped unreleased, rolls back
// to it and releases it, so that one step's failure spoils no other. The name
// is the engine's own identifier, never outside text.
class SqliteSavepoint {
public:
    class Mark {
    public:
        Mark(Mark&& other) noexcept : m_savepoint(std::exchange(other.m_savepoint, nullptr)) {}
        Mark& operator=(Mark&&) = delete;
        Mark(Mark const&) = delete;
        Mark& operator=(Mark const&) = delete;
        ~Mark() { (void)roll_back(); }

        [[nodiscard]] SqliteResult<void> release();
        // Undoes the steps since the savepoint and releases it; whether both
        // worked (SQLite may have ended the whole transaction instead).
        bool roll_back();

    private:
        friend class SqliteSavepoint;
        explicit Mark(SqliteSavepoint& savepoint) : m_savepoint(&savepoint) {}
        SqliteSavepoint* m_savepoint;
    };

    SqliteSavepoint(SqliteConn& conn, std::string_view name) : m_conn(conn), m_name(name) {}
    [[nodiscard]] SqliteResult<Mark> begin();

private:
    SqliteConn& m_conn;
    std::string m_name;
    std::optional<SqliteStatement> m_begin;
    std::optional<SqliteStatement> m_release;
};

// "'" + text with every "'" doubled + "'". Only for text the engine builds
// itself; bind values that come from outside.
std::string sql_text_literal(std::string_view text);

// Whether a query that started at start should be interrupted at now: when
// more than half a second has passed. A clock that reads earlier than the
// start lets the query go on.
bool sqlite_progress_deadline(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);
bool sqlite_progress_deadline(std::chrono::steady_clock::time_point start);

// --- read-only opening of agents' databases ---
//
// The agents keep writing their databases while the engine reads them, so a
// database is opened read-only through the read guard, never beside a sidecar
// file that is a link or that the guard refuses, and proved with a probe
// query. When the plain read-only open fails and no "-wal" file exists, the
// database is opened in SQLite's immutable mode instead, which needs no
// write-ahead log or shared-memory file.

inline constexpr std::string_view kDatabaseAbsent = "database absent or protected";
inline constexpr std::string_view kDatabaseSidecarProtected = "database sidecar protected";
inline constexpr std::string_view kDatabaseNotAFile = "database or sidecar is not a file";

inline constexpr std::string_view kReadOnlyProbeSql = "SELECT 1 FROM sqlite_master LIMIT 1";
inline constexpr std::string_view kCodexStateProbeSql = "select 1 from sqlite_master limit 1";

// "file:" + the path with "%", "?" and "#" escaped + "?mode=ro".
std::string readonly_uri(std::string_view resolved_path);
// The read-only URI + "&immutable=1".
std::string immutable_uri(std::string_view resolved_path);

// Opens a "file:" URI read-only with the busy time-out and runs the probe
// query; the connection when both succeed.
[[nodiscard]] Result<SqliteConn> sqlite_open_probed(std::string const& uri, std::uint32_t busy_ms,
    std::string_view probe_sql);

// One attempt to open a database URI. Empty means sqlite_open_probed with the
// caller's time-out and probe; tests pass their own to force failures that
// SQLite would not give (a root user opens much that others cannot).
using OpenAttempt = std::function<Result<SqliteConn>(std::string const& uri)>;

// Opens an agent's database read-only by its resolved path: the plain
// read-only URI first, then the immutable one unless a "-wal" file exists.
// A failure of both gives "<first>; immutable: <second>". The connection
// reads texts leniently.
[[nodiscard]] Result<SqliteConn> open_sqlite_readonly(ReadGuard& guard, std::string const& path,
    std::uint32_t busy_ms, OpenAttempt const& attempt = {});

// The file an immutable connection was opened on, stamped just before, so the
// reader can tell afterwards whether the file changed under it.
struct ImmutableSnapshot {
    std::string resolved_path;
    FileStamp stamp;
};

struct CodexStateConn {
    SqliteConn conn;
    std::optional<ImmutableSnapshot> snapshot; // only for an immutable open
};

// open_sqlite_readonly for Codex's state database, with its time-out and
// probe; the immutable attempt is made only on a regular file. Texts are
// read leniently here too.
[[nodiscard]] Result<CodexStateConn> open_codex_state_readonly(ReadGuard& guard,
    std::string const& codex_state_db, OpenAttempt const& attempt = {});

// One opening of Codex's state database that a scan's readers of it (the
// threads page and the source check) share, one at a time, so that the file
// is opened and probed once a scan.
struct SharedCodexState {
    std::mutex lock;
    std::string resolved;                 // the file it opened
    std::optional<std::string> identity;  // file_identity when it opened
    std::optional<CodexStateConn> opened;
};

// A connection to use while held: the shared opening, or one of the
// caller's own.
struct CodexStateUse {
    std::unique_lock<std::mutex> held;
    std::optional<CodexStateConn> own;
    CodexStateConn* lent = nullptr; // the shared opening's, while held

    CodexStateConn& conn() { return own ? *own : *lent; }
};

// open_codex_state_readonly, or the opening shared holds when it is of the
// same resolved file with the same identity: the guard's checks of the path
// and its sidecars run again each time. Without shared, an opening of its own.
[[nodiscard]] Result<CodexStateUse> use_codex_state(ReadGuard& guard, std::string const& codex_state_db,
    SharedCodexState* shared);

// The guard's checks that open_sqlite_readonly makes before any SQLite call:
// the resolved path of a permitted, existing database whose sidecars are
// acceptable, none of them a named pipe or a device. A reader that reuses an
// earlier reading still makes them.
[[nodiscard]] Result<std::string> checked_database_path(ReadGuard& guard, std::string const& path);

// Whether SQLite can open the database and its sidecars without waiting:
// each is missing, a regular file or a folder (which SQLite fails on by
// itself). SQLite opens them with plain blocking opens, so a named pipe in
// any of these places would hold the reader for good.
bool database_opens_without_waiting(std::string const& resolved_path);

// The stamps of a database file and of its write-ahead log (none when
// absent). Committed rows sit in one or the other, and every commit or
// checkpoint changes the stamp of one of them, so equal stamps mean equal
// contents once both files had been still for a while (settled).
struct DatabaseStamps {
    std::optional<FileStamp> database;
    std::optional<FileStamp> wal;
    bool operator==(DatabaseStamps const&) const = default;
};
DatabaseStamps database_stamps(std::string const& resolved_path);
bool database_stamps_settled(DatabaseStamps const& stamps);

// The names of a table's columns (text names only), or the query's error.
[[nodiscard]] Result<std::set<std::string>> sqlite_table_columns(SqliteConn& conn, std::string_view table);

// How SQLite orders an integer against a real (never NaN): -1, 0 or 1.
int sqlite_compare_integer_real(std::int64_t integer, double real);

// "<inode>:<birth_ns>" of a regular file the guard permits (birth 0 when the
// system does not know it), by which callers tell whether a database is still
// the same file; none otherwise.
std::optional<std::string> file_identity(ReadGuard& guard, std::string const& path);

} // namespace vorna::scanner

// A failure prints as its message.
template <>
struct fmt::formatter<vorna::scanner::SqliteError> : fmt::formatter<std::string_view> {
    auto format(vorna::scanner::SqliteError const& error, fmt::format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(error.message, context);
    }
};
