#include "engine/catalog/database.h"

#include "engine/catalog/views.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/store.h"
#include "engine/foundations/text.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorna::scanner::catalog {

namespace {

// Set before anything is written: the page size takes effect when the file is
// made, and foreign_keys (the cascade of date_repair rests on it) is ignored
// inside a transaction.
constexpr std::string_view kPragmasSql =
    "PRAGMA page_size=4096;"
    "PRAGMA max_page_count=32768;"
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-1024;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=ON;";

// The listings' index of a project's rows in page order, which also holds
// every column that counting rows outside the hidden marks reads. Added in
// version 6 without a new version stamp: an older build reads and writes a
// catalog that has it, and an older catalog gets it at its next writing
// opening. Until then, or while the catalog is too full to hold it, the
// same queries read the table instead.
constexpr char kRootDateIndex[] =
    "CREATE INDEX IF NOT EXISTS catalog_root_date ON catalog(root,updated DESC,key DESC)";

// The tables, their indexes and the marker rows, one statement each, in order.
constexpr std::string_view kSchemaStatements[] = {
    "CREATE TABLE IF NOT EXISTS catalog(key TEXT PRIMARY KEY, updated REAL NOT NULL, root TEXT NOT NULL, "
    "title TEXT NOT NULL, status TEXT NOT NULL, archived INTEGER NOT NULL, row TEXT NOT NULL, "
    "project_name TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS catalog_date ON catalog(updated DESC,key DESC)",
    "CREATE INDEX IF NOT EXISTS catalog_root ON catalog(root)",
    std::string_view(kRootDateIndex),
    "CREATE TABLE IF NOT EXISTS markers(key TEXT PRIMARY KEY,value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS date_repair(key TEXT PRIMARY KEY REFERENCES catalog(key) ON DELETE CASCADE, "
    "stamp TEXT NOT NULL, boundary INTEGER NOT NULL)",
    "INSERT OR IGNORE INTO markers VALUES('index_rev','0')",
    "INSERT OR IGNORE INTO markers VALUES('index_epoch',lower(hex(randomblob(8))))",
    "CREATE TABLE IF NOT EXISTS index_changes(key TEXT PRIMARY KEY, seq INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS index_changes_seq ON index_changes(seq)",
    "INSERT OR IGNORE INTO markers SELECT 'index_floor',value FROM markers WHERE key='index_rev'",
};

// What a first launch cut off before its version stamp can have left: these
// objects (and SQLite's own indexes of their keys), no session and no marker
// but the three made with the tables.
constexpr std::string_view kOwnObjects[] = {"catalog", "catalog_date", "catalog_root", "catalog_root_date", "markers",
    "date_repair", "index_changes", "index_changes_seq", "catalog_index_ai", "catalog_index_au", "catalog_index_ad",
    "row_facts", "catalog_facts_ai", "catalog_facts_au", "catalog_facts_ad"};
constexpr std::string_view kCreationMarkers = "'index_rev','index_epoch','index_floor'";

constexpr std::string_view kVersionStamp = "PRAGMA user_version=6";

// Every client reloads the whole index: the floor meets the bumped revision.
constexpr std::string_view kRevisionReset =
    "UPDATE markers SET value=CAST(value AS INTEGER)+1 WHERE key='index_rev';"
    "UPDATE markers SET value=(SELECT value FROM markers WHERE key='index_rev') WHERE key='index_floor';";

// Version 2 kept dates and a "moved" status that later versions judge anew,
// and discovery cursors that no longer mean the same.
constexpr std::string_view kUpgradeFrom2 =
    "UPDATE catalog SET updated=0,status=CASE WHEN status='moved' THEN 'quiet' ELSE status END,"
    "row=CASE WHEN json_valid(row) THEN json_set(row,'$.updated',0,'$.status',"
    "CASE WHEN status='moved' THEN 'quiet' ELSE status END) ELSE row END;"
    "DELETE FROM markers WHERE key IN ('claude_discovery','claude_before','codex_before','codex_exhausted',"
    "'antigravity_before','antigravity_exhausted');"
    "PRAGMA user_version=6";

constexpr std::string_view kForgetAntigravityWalk =
    "DELETE FROM markers WHERE key IN ('antigravity_before','antigravity_exhausted');";

constexpr std::string_view kReaderPragmas = "PRAGMA cache_size=-1024; PRAGMA temp_store=MEMORY;";

// The scan's queries walk the whole table several times a pass, and the
// small page cache holds only part of it: mapped pages are read in place
// instead of copied in again each time. Writes still go through the file.
// The size covers the largest catalog the page limit allows. Readers keep
// the page cache, whose misses the search's planning counts.
constexpr std::string_view kMappedReads = "PRAGMA mmap_size=134217728;";

constexpr std::string_view kWatchedColumns[] = {"key", "root", "updated", "status", "archived", "title"};
constexpr std::string_view kWatchedPaths[] = {"$.started_ts", "$.surface", "$.account", "$.parent",
    "$.subagents", "$.local_id", "$.wait_kind", "$.entry", "$.purged", "$.folder_gone", "$.source",
    "$.codex_store"};

constexpr std::string_view kBump = "UPDATE markers SET value=CAST(value AS INTEGER)+1 WHERE key='index_rev';";

std::string journal_step(std::string_view which)
{
    std::string w(which);
    return "DELETE FROM index_changes WHERE key=" + w + ".key; INSERT INTO index_changes VALUES(" + w
        + ".key,(SELECT CAST(value AS INTEGER) FROM markers WHERE key='index_rev'));";
}

// A row text that is not JSON reads as NULL, so that one damaged row neither
// stops the statement that replaces it nor hides a watched change.
std::string valid_row(std::string_view which)
{
    std::string row = std::string(which) + ".row";
    return "CASE WHEN json_valid(" + row + ") THEN " + row + " END";
}

std::string watched_condition()
{
    std::string out;
    auto add = [&](std::string term) {
        if (!out.empty())
            out += " OR ";
        out += term;
    };
    for (auto column : kWatchedColumns)
        add("old." + std::string(column) + " IS NOT new." + std::string(column));
    add("json_valid(old.row) IS NOT json_valid(new.row)");
    for (auto path : kWatchedPaths) {
        std::string p(path);
        add("json_extract(" + valid_row("old") + ",'" + p + "') IS NOT json_extract(" + valid_row("new") + ",'" + p
            + "')");
    }
    return out;
}

std::array<CatalogTrigger, 3> make_triggers()
{
    std::string bump(kBump);
    return {{
        {"catalog_index_ai",
            "CREATE TRIGGER catalog_index_ai AFTER INSERT ON catalog BEGIN " + bump + " " + journal_step("new")
                + " END"},
        {"catalog_index_au",
            "CREATE TRIGGER catalog_index_au AFTER UPDATE ON catalog WHEN " + watched_condition() + " BEGIN "
                + bump + " " + journal_step("old") + " " + journal_step("new") + " END"},
        {"catalog_index_ad",
            "CREATE TRIGGER catalog_index_ad AFTER DELETE ON catalog BEGIN " + bump + " " + journal_step("old")
                + " END"},
    }};
}

// --- the view's row facts ---

// The members of a row that the available view's condition tests, read once
// when the row is written instead of out of every row's text in every query
// of every scan: over tens of thousands of rows those readings alone outlast
// the query deadline. The table is a faster reading of the row texts and
// nothing more: the view reads a row's text itself where its facts are
// missing, and uses the table only while its three triggers keep it current.
// An older build keeps them (it replaces only its own triggers), so every
// writer keeps the facts of the rows it writes.
constexpr std::string_view kFactsTable = "CREATE TABLE IF NOT EXISTS row_facts(fact_key TEXT PRIMARY KEY, "
                                         "surface, source_json, account, codex_store) WITHOUT ROWID";

// The facts of one row, as json_extract reads them from a valid text (NULL
// from one that is not JSON, as the view reads it); source_json is whether
// the source names a .json file.
std::string facts_of(std::string_view key, std::string_view row)
{
    std::string const text = "CASE WHEN json_valid(" + std::string(row) + ") THEN " + std::string(row) + " END";
    auto member = [&](std::string_view name) { return "json_extract(" + text + ",'$." + std::string(name) + "')"; };
    return "SELECT " + std::string(key) + "," + member("surface") + ",coalesce(" + member("source")
        + ",'') GLOB '*.json'," + member("account") + "," + member("codex_store");
}

// A key that is NULL has no facts: the table's key cannot be NULL, and such
// a row's text is read instead.
std::string keep_facts_step(std::string_view which)
{
    std::string const w(which);
    return "INSERT OR REPLACE INTO row_facts " + facts_of(w + ".key", w + ".row") + " WHERE " + w
        + ".key IS NOT NULL;";
}

std::string drop_facts_step(std::string_view which)
{
    return "DELETE FROM row_facts WHERE fact_key=" + std::string(which) + ".key;";
}

std::array<CatalogTrigger, 3> make_fact_triggers()
{
    return {{
        {"catalog_facts_ai", "CREATE TRIGGER catalog_facts_ai AFTER INSERT ON catalog BEGIN " + keep_facts_step("new")
                + " END"},
        {"catalog_facts_au", "CREATE TRIGGER catalog_facts_au AFTER UPDATE OF key,row ON catalog BEGIN "
                + drop_facts_step("old") + " " + keep_facts_step("new") + " END"},
        {"catalog_facts_ad", "CREATE TRIGGER catalog_facts_ad AFTER DELETE ON catalog BEGIN " + drop_facts_step("old")
                + " END"},
    }};
}

std::array<CatalogTrigger, 3> const& fact_triggers()
{
    static auto const triggers = make_fact_triggers();
    return triggers;
}

std::string refill_facts_sql()
{
    return "DELETE FROM row_facts; INSERT INTO row_facts " + facts_of("key", "row") + " FROM catalog WHERE key IS NOT NULL";
}

[[nodiscard]] Result<bool> trigger_is_current(SqliteConn& conn, CatalogTrigger const& trigger)
{
    auto rows = VORNA_TRY(sqlite_query_rows(conn, "SELECT sql FROM main.sqlite_master WHERE type='trigger' AND name=?1",
        {std::string(trigger.name)}));
    return !rows.empty() && !rows.front().empty() && rows.front().front().as_text() != nullptr
        && *rows.front().front().as_text() == trigger.sql;
}

// Facts that were not kept by the current triggers may be stale: they are
// read again from every row, with the triggers made anew, in one
// transaction. A catalog too full to hold them goes on without them.
[[nodiscard]] Result<void> reconcile_row_facts(SqliteConn& conn)
{
    if (VORNA_TRY(row_facts_kept(conn)))
        return {};
    auto transaction = VORNA_TRY(SqliteTransaction::begin(conn, SqliteBegin::Immediate));
    VORNA_TRY(sqlite_exec(conn, kFactsTable));
    for (auto const& trigger : fact_triggers())
        VORNA_TRY(sqlite_exec(conn, "DROP TRIGGER IF EXISTS " + std::string(trigger.name) + "; " + trigger.sql));
    VORNA_TRY(sqlite_exec(conn, refill_facts_sql()));
    return transaction.commit();
}

// --- the file and its neighbours ---

std::optional<struct stat> lstat_of(std::string const& path)
{
    return stat_path(path, FollowLinks::No);
}

bool is_symlink(std::string const& path)
{
    auto st = lstat_of(path);
    return st && S_ISLNK(st->st_mode);
}

// The file itself must not be a link; an ancestor named in the path may be a
// trusted one. "/var" and "/tmp" themselves are system links on some systems
// and lead to ordinary folders.
bool any_part_is_refused_symlink(std::string const& path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        auto prefix = path.substr(0, at);
        if (prefix.empty() || prefix.ends_with('/') || prefix == "/var" || prefix == "/tmp")
            continue;
        if (is_symlink(prefix) && (at == path.size() || !is_trusted_folder_link(prefix)))
            return true;
    }
    return false;
}

Result<void> check_file_itself(std::string const& path)
{
    auto st = lstat_of(path);
    if (!st)
        return {};
    if (st->st_nlink > 1)
        return fail(std::string(kCatalogHardLinkRejected));
    if (!S_ISREG(st->st_mode) || st->st_size > kCatalogSizeBudget)
        return fail(std::string(kCatalogNotRegularOrOversized));
    return {};
}

std::string parent_of(std::string const& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool has_parent(std::string const& path)
{
    return !path.empty() && paths::normpath(path) != "/";
}

Result<void> ensure_parent_folder(std::string const& path)
{
    if (!has_parent(path))
        return fail(std::string(kCatalogParentMissing));
    auto parent = parent_of(path);
    std::error_code ec;
    if (std::filesystem::is_directory(parent, ec))
        return {};
    std::filesystem::create_directories(parent, ec);
    if (ec)
        return fail("metadata catalog's parent folder is unavailable (" + ec.message() + ")");
    return {};
}

Result<void> check_neighbours(std::string const& path)
{
    for (std::string_view suffix : {"-wal", "-shm"}) {
        if (lstat_of(path + std::string(suffix)))
            return fail("metadata catalog has an unexpected " + std::string(suffix)
                + " file beside it; both are kept as they are");
    }
    auto journal = lstat_of(path + "-journal");
    if (!journal)
        return {};
    if (!S_ISREG(journal->st_mode))
        return fail(std::string(kCatalogJournalNotRegular));
    if (journal->st_nlink > 1)
        return fail(std::string(kCatalogJournalHardLink));
    return {};
}

// --- opening ---

std::string home_for_guard()
{
    char const* home = std::getenv("HOME");
    if (home == nullptr || !text::is_valid_utf8(home))
        return {};
    return home;
}

std::int64_t saturated_whole(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The first column of the first row as a whole number; fallback for no row
// or another type.
[[nodiscard]] Result<std::int64_t> pragma_number(SqliteConn& conn, std::string_view sql, std::int64_t fallback)
{
    auto rows = VORNA_TRY(sqlite_query_rows(conn, sql));
    if (rows.empty() || rows.front().empty())
        return fallback;
    auto const& value = rows.front().front();
    if (auto integer = value.as_integer())
        return *integer;
    if (auto real = value.as_float())
        return saturated_whole(*real);
    return fallback;
}

std::string unreadable(std::string_view what, std::int64_t value)
{
    return std::string(kCatalogUnreadable) + " (" + std::string(what) + " " + std::to_string(value) + ")";
}

bool has_content(std::string const& path)
{
    auto st = stat_path(path);
    return st && st->st_size > 0;
}

[[nodiscard]] Result<void> reconcile_triggers(SqliteConn& conn)
{
    for (auto const& trigger : catalog_triggers()) {
        if (VORNA_TRY(trigger_is_current(conn, trigger)))
            continue;
        VORNA_TRY(sqlite_exec(conn, "DROP TRIGGER IF EXISTS " + std::string(trigger.name) + "; " + trigger.sql + ";"));
    }
    return {};
}

// Under the write lock, so that two openers never upgrade the same file twice.
[[nodiscard]] Result<void> upgrade_from_2(SqliteConn& conn)
{
    auto transaction = VORNA_TRY(SqliteTransaction::begin(conn, SqliteBegin::Immediate));
    auto version = VORNA_TRY(pragma_number(conn, "PRAGMA user_version", -1));
    if (version == 2)
        VORNA_TRY(sqlite_exec(conn, kUpgradeFrom2));
    return transaction.commit();
}

[[nodiscard]] Result<void> upgrade_if_older(SqliteConn& conn, std::int64_t version)
{
    switch (version) {
    case 2:
        return upgrade_from_2(conn);
    case 3:
    case 4:
        return sqlite_exec(conn, std::string(kForgetAntigravityWalk) + std::string(kRevisionReset)
                + std::string(kVersionStamp));
    case 5:
        return sqlite_exec(conn, std::string(kRevisionReset) + std::string(kVersionStamp));
    default:
        return {};
    }
}

void append_trigger_statements(std::vector<std::string>& statements, std::span<CatalogTrigger const> triggers)
{
    for (auto const& trigger : triggers) {
        statements.push_back("DROP TRIGGER IF EXISTS " + std::string(trigger.name));
        statements.push_back(trigger.sql);
    }
}

std::vector<std::string> make_creation_statements()
{
    std::vector<std::string> statements(std::begin(kSchemaStatements), std::end(kSchemaStatements));
    append_trigger_statements(statements, catalog_triggers());
    statements.emplace_back(kFactsTable);
    append_trigger_statements(statements, fact_triggers());
    statements.emplace_back(kVersionStamp);
    return statements;
}

std::mutex creation_step_lock;

CreationStep& creation_step_for_tests()
{
    static CreationStep step;
    return step;
}

void creation_step(std::size_t statement)
{
    std::lock_guard lock(creation_step_lock);
    if (auto const& step = creation_step_for_tests())
        step(statement);
}

// A new file gets its whole schema and its version stamp in one transaction,
// so that a launch killed while it creates them leaves either nothing or a
// complete catalog.
[[nodiscard]] Result<void> create_schema(SqliteConn& conn)
{
    static auto const statements = make_creation_statements();
    auto transaction = VORNA_TRY(SqliteTransaction::begin(conn, SqliteBegin::Immediate));
    std::size_t done = 0;
    for (auto const& statement : statements) {
        creation_step(done++);
        VORNA_TRY(sqlite_exec(conn, statement));
    }
    creation_step(done);
    return transaction.commit();
}

// An existing file keeps what it has; anything missing is added, a trigger of
// another text (an older build's) is replaced, and an older version upgraded.
[[nodiscard]] Result<void> complete_schema(SqliteConn& conn, std::int64_t version)
{
    static auto const schema = [] {
        std::string all;
        for (auto statement : kSchemaStatements) {
            if (statement != kRootDateIndex)
                all += std::string(statement) + ";";
        }
        return all;
    }();
    VORNA_TRY(sqlite_exec(conn, schema));
    VORNA_TRY(reconcile_triggers(conn));
    VORNA_TRY(upgrade_if_older(conn, version));
    // A catalog at its size limit has no room for the index or the facts;
    // it is only quicker to read with them, and the next opening tries again.
    (void)sqlite_exec(conn, kRootDateIndex);
    (void)reconcile_row_facts(conn);
    return {};
}

std::string joined_literals(std::span<std::string_view const> names)
{
    std::string out;
    for (auto name : names)
        out += (out.empty() ? "" : ",") + sql_text_literal(name);
    return out;
}

// Whether a file at version 0 is what an older build left when it was
// stopped while it created the catalog: only objects of the catalog, and no
// rows but the markers made with the tables.
[[nodiscard]] Result<bool> is_cut_off_creation(SqliteConn& conn)
{
    auto const own = joined_literals(kOwnObjects);
    auto foreign = VORNA_TRY(pragma_number(conn,
        "SELECT count(*) FROM sqlite_master WHERE name NOT IN (" + own + ") AND name NOT LIKE 'sqlite_autoindex_%'",
        -1));
    if (foreign != 0)
        return false;
    auto tables = VORNA_TRY(sqlite_query_rows(conn, "SELECT name FROM sqlite_master WHERE type='table'"));
    for (auto const& table : tables) {
        auto const* name = table.empty() ? nullptr : table.front().as_text();
        if (name == nullptr)
            return false;
        std::string rows = "SELECT count(*) FROM " + *name;
        if (*name == "markers")
            rows += " WHERE key NOT IN (" + std::string(kCreationMarkers) + ")";
        if (VORNA_TRY(pragma_number(conn, rows, -1)) != 0)
            return false;
    }
    return true;
}

// How a file that is there reads before anything is written to it.
enum class FileState : bool { New, Existing };

[[nodiscard]] Result<FileState> inspect_existing(SqliteConn& conn, std::int64_t version)
{
    if (version == 0 && VORNA_TRY(is_cut_off_creation(conn)))
        return FileState::New;
    if (version < 2 || version > kCatalogVersion)
        return fail(unreadable("version", version));
    auto page_size = VORNA_TRY(pragma_number(conn, "PRAGMA page_size", 0));
    if (page_size != kCatalogPageSize)
        return fail(unreadable("page size", page_size));
    // The first reading of the schema: a damaged one fails here, before
    // anything is written.
    VORNA_TRY(pragma_number(conn, "SELECT count(*) FROM sqlite_master", 0));
    return FileState::Existing;
}

[[nodiscard]] Result<void> prepare_writer(SqliteConn& conn, FileState state, std::int64_t version)
{
    VORNA_TRY(sqlite_exec(conn, kPragmasSql));
    VORNA_TRY(sqlite_exec(conn, kMappedReads));
    if (state == FileState::New)
        return create_schema(conn);
    return complete_schema(conn, version);
}

[[nodiscard]] Result<void> prepare_reader(SqliteConn& conn)
{
    auto version = VORNA_TRY(pragma_number(conn, "PRAGMA user_version", -1));
    if (version != kCatalogVersion)
        return fail(unreadable("version", version));
    VORNA_TRY(sqlite_exec(conn, kReaderPragmas));
    // The reader reads one snapshot for as long as it lives: its transaction
    // ends when the connection closes.
    auto snapshot = VORNA_TRY(SqliteTransaction::begin(conn, SqliteBegin::Deferred));
    snapshot.leave_open();
    return {};
}

// --- the content generation ---

// The file's stamp with SQLite's file change counter, which every commit
// that changed the file moves in the catalog's rollback-journal mode.
struct FileMark {
    FileStamp stamp;
    std::uint32_t change_counter = 0;
    bool operator==(FileMark const&) const = default;
};

std::optional<FileMark> file_mark(std::string const& path)
{
    auto stamp = file_stamp(path);
    if (!stamp)
        return std::nullopt;
    auto file = open_for_reading(path);
    if (!file)
        return std::nullopt;
    unsigned char header[28] = {};
    bool const read = read_at(file->get(), 0, std::span(reinterpret_cast<char*>(header), sizeof header)) == sizeof header;
    if (!read || std::memcmp(header, "SQLite format 3", 16) != 0)
        return std::nullopt;
    std::uint32_t counter = 0;
    for (int at = 24; at < 28; ++at)
        counter = (counter << 8) | header[at];
    return FileMark {*stamp, counter};
}

// The generation a writer handed on, and the file as it left it.
struct HandedOn {
    std::string path;
    FileMark mark;
    std::uint64_t generation = 0;
};

constexpr std::size_t kHandedOnKept = 4;

std::mutex handed_on_lock;

std::deque<HandedOn>& handed_on()
{
    static std::deque<HandedOn> kept;
    return kept;
}

std::uint64_t fresh_generation()
{
    static std::atomic<std::uint64_t> last {0};
    return ++last;
}

// PRAGMA data_version moves when another connection commits; a connection's
// own commits leave it, and those are counted by their changed rows instead.
struct ConnectionCounts {
    std::int64_t data_version = 0;
    std::int64_t schema_version = 0;
};

std::optional<ConnectionCounts> connection_counts(SqliteConn& conn)
{
    auto data = pragma_number(conn, "PRAGMA data_version", -1);
    auto schema = pragma_number(conn, "PRAGMA main.schema_version", -1);
    if (!data || !schema)
        return std::nullopt;
    return ConnectionCounts {*data, *schema};
}

// Read before the file's mark: a commit by another connection after this
// reading moves the data version, one before it the mark.
void start_content_watch(MetadataCatalog& writer, std::string const& path)
{
    auto counts = connection_counts(writer.conn);
    if (!counts)
        return;
    writer.watch = ContentWatch {
        .path = path,
        .generation = fresh_generation(),
        .data_version = counts->data_version,
        .schema_version = counts->schema_version,
        .counted_changes = sqlite_total_changes(writer.conn),
        .uncounted_changes = 0,
    };
    auto mark = file_mark(path);
    if (!mark)
        return;
    std::lock_guard lock(handed_on_lock);
    for (auto const& entry : handed_on()) {
        if (entry.path == path && entry.generation != 0 && entry.mark == *mark)
            writer.watch.generation = entry.generation;
    }
}

// The last step of both openings: the view that every listing reads.
[[nodiscard]] Result<void> attach_available_view(MetadataCatalog& catalog)
{
    auto scopes = VORNA_TRY(read_source_scopes(catalog));
    return build_available_view(catalog, scopes);
}

// --- a damaged file ---

// SQLite's answer for a file that is not a catalog database at all, or whose
// pages do not hold together.
bool is_damage_code(int code)
{
    return (code & 0xFF) == kSqliteCorrupt || (code & 0xFF) == kSqliteNotADatabase;
}

// A file this process has already checked or written stays sound while its
// mark stays the same; any other is checked once before it is used.
bool known_sound(std::string const& path)
{
    auto mark = file_mark(path);
    if (!mark)
        return false;
    std::lock_guard lock(handed_on_lock);
    return std::ranges::any_of(
        handed_on(), [&](HandedOn const& entry) { return entry.path == path && entry.mark == *mark; });
}

void remember_sound(std::string const& path)
{
    auto mark = file_mark(path);
    if (!mark)
        return;
    std::lock_guard lock(handed_on_lock);
    auto& kept = handed_on();
    if (std::ranges::any_of(kept, [&](HandedOn const& entry) { return entry.path == path && entry.mark == *mark; }))
        return;
    std::erase_if(kept, [&](HandedOn const& old) { return old.path == path; });
    if (kept.size() >= kHandedOnKept)
        kept.pop_front();
    kept.push_back(HandedOn {path, *mark, 0});
}

struct OpenFailure {
    std::string message;
    bool damaged = false;
};

using WriterOpening = std::expected<MetadataCatalog, OpenFailure>;

// The failure of a step on the connection, told apart by SQLite's code.
OpenFailure failure_on(SqliteConn& conn, std::string message)
{
    return OpenFailure {std::move(message), is_damage_code(sqlite_last_error_code(conn))};
}

// SQLite's quick check of every page; nothing when it finds the file sound.
std::optional<OpenFailure> quick_check(SqliteConn& conn)
{
    // It reads every page, so it runs to its end without the query deadline.
    std::optional<std::string> answer;
    auto checked = sqlite_for_each_row(conn, "PRAGMA quick_check(1)", {}, [&](SqliteRowView row) {
        if (row.size() > 0 && row[0].is_text())
            answer = std::string(row[0].bytes);
        return false;
    }, SqliteDeadline::None);
    if (answer)
        return *answer == "ok" ? std::nullopt : std::optional(OpenFailure {text::lossy_utf8(*answer), true});
    if (!checked)
        return OpenFailure {std::move(checked).error().message, is_damage_code(checked.error().extended_code)};
    return std::nullopt;
}

WriterOpening open_writer(std::string const& resolved, bool existing)
{
    auto conn = sqlite_open(resolved, kCatalogOpenFlags, kCatalogBusyMs);
    if (!conn)
        return std::unexpected(OpenFailure {std::move(conn.error()), false});
    auto version = pragma_number(*conn, "PRAGMA user_version", -1);
    if (!version)
        return std::unexpected(failure_on(*conn, std::move(version.error())));
    auto state = existing ? inspect_existing(*conn, *version) : Result<FileState>(FileState::New);
    if (!state)
        return std::unexpected(failure_on(*conn, std::move(state.error())));
    if (*state == FileState::Existing && !known_sound(resolved)) {
        if (auto damage = quick_check(*conn))
            return std::unexpected(std::move(*damage));
    }
    if (auto prepared = prepare_writer(*conn, *state, *version); !prepared)
        return std::unexpected(failure_on(*conn, std::move(prepared.error())));
    MetadataCatalog catalog(std::move(*conn));
    if (auto attached = attach_available_view(catalog); !attached)
        return std::unexpected(failure_on(catalog.conn, std::move(attached.error())));
    remember_sound(resolved);
    start_content_watch(catalog, resolved);
    return catalog;
}

// --- the writer kept between scans ---

struct KeptWriter {
    std::string path; // resolved
    FileMark mark;    // the file as the writer left it
    std::unique_ptr<MetadataCatalog> writer;
};

constexpr std::size_t kKeptWriters = 4;

struct KeptWriters {
    std::mutex lock;
    std::deque<KeptWriter> kept;
    cache::ResetHook reset_hook {[this] { close_all(); }};

    void close_all()
    {
        std::deque<KeptWriter> closing;
        {
            std::lock_guard held(lock);
            closing.swap(kept);
        }
    }
};

// Never destroyed: closing a writer at the process's exit would run after
// the statics its connection's functions use are gone. Nothing is open in
// a kept writer, so leaving it to the exit loses nothing.
KeptWriters& kept_writers()
{
    static auto* writers = new KeptWriters;
    return *writers;
}

// What an opening sets up afresh on a writer taken back: its per-opening
// counts and note, the index a full catalog had no room for, and the view
// over the scopes as stored now.
[[nodiscard]] Result<void> refresh_kept_writer(MetadataCatalog& writer)
{
    writer.skipped_total = 0;
    writer.write_calls = 0;
    writer.damage_note.reset();
    (void)sqlite_exec(writer.conn, kRootDateIndex);
    return attach_available_view(writer);
}

std::optional<MetadataCatalog> take_kept_writer(std::string const& resolved)
{
    std::optional<KeptWriter> found;
    {
        auto& writers = kept_writers();
        std::lock_guard held(writers.lock);
        auto at = std::ranges::find(writers.kept, resolved, &KeptWriter::path);
        if (at == writers.kept.end())
            return std::nullopt;
        found = std::move(*at);
        writers.kept.erase(at);
    }
    auto mark = file_mark(resolved);
    if (!mark || *mark != found->mark || sqlite_in_transaction(found->writer->conn))
        return std::nullopt;
    if (!refresh_kept_writer(*found->writer))
        return std::nullopt;
    return std::move(*found->writer);
}

double wall_clock_seconds()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

// Moves the damaged file to a set-aside name beside it, its rollback journal
// with it (under the copy's name, where SQLite would look for it), so that
// the fresh catalog replays nothing of the old one.
[[nodiscard]] Result<std::string> set_aside_damaged(std::string const& path)
{
    auto kept = VORNA_TRY(store::set_aside_copy(path, wall_clock_seconds(), ::link, "sqlite"));
    if (::unlink(path.c_str()) != 0) {
        int const error_number = errno;
        (void)::unlink(kept.c_str());
        return fail(std::strerror(error_number));
    }
    auto const journal = path + "-journal";
    if (lstat_of(journal) && ::rename(journal.c_str(), (kept + "-journal").c_str()) != 0)
        (void)::unlink(journal.c_str());
    return kept;
}

} // namespace

std::array<CatalogTrigger, 3> const& catalog_triggers()
{
    static auto const triggers = make_triggers();
    return triggers;
}

// The table and its three triggers, read in one query: every opening's
// view asks.
Result<bool> row_facts_kept(SqliteConn& conn)
{
    std::string names = "'row_facts'";
    for (auto const& trigger : fact_triggers())
        names += "," + sql_text_literal(trigger.name);
    auto rows = VORNA_TRY(sqlite_query_rows(conn, "SELECT name, sql FROM main.sqlite_master WHERE name IN (" + names
            + ") AND type IN ('table','trigger')"));
    return rows.size() == 1 + fact_triggers().size() && std::ranges::all_of(rows, [](SqliteRow const& row) {
        auto const* name = row.size() == 2 ? row[0].as_text() : nullptr;
        auto const* sql = row.size() == 2 ? row[1].as_text() : nullptr;
        if (!name || !sql)
            return false;
        auto const trigger = std::ranges::find(fact_triggers(), *name, &CatalogTrigger::name);
        return trigger == fact_triggers().end() ? *name == "row_facts" : *sql == trigger->sql;
    });
}

void set_creation_step_for_tests(CreationStep step)
{
    std::lock_guard lock(creation_step_lock);
    creation_step_for_tests() = std::move(step);
}

Result<void> check_catalog_file(std::string const& path)
{
    if (any_part_is_refused_symlink(path))
        return fail(std::string(kCatalogSymlinkRejected));
    VORNA_TRY(check_file_itself(path));
    VORNA_TRY(ensure_parent_folder(path));
    return check_neighbours(path);
}

Result<MetadataCatalog> open_catalog(std::string const& path)
{
    if (!text::is_valid_utf8(path))
        return fail(std::string(kCatalogPathInvalid));
    auto guard = fsx::new_read_guard(home_for_guard());
    if (guard_resolve(*guard, path).refused)
        return fail(std::string(kCatalogDestinationProtected));
    bool existing = has_content(path);
    VORNA_TRY(check_catalog_file(path));
    auto resolved = guard_resolve(*guard, path).resolved;
    if (auto kept = take_kept_writer(resolved))
        return std::move(*kept);
    auto opened = open_writer(resolved, existing);
    if (opened)
        return std::move(*opened);
    if (!opened.error().damaged)
        return fail(std::move(opened.error().message));
    // The damaged file is kept for whoever wants to look into it, and the
    // catalog starts again: discovery reads the agents' history once more.
    auto const& damage = opened.error().message;
    auto kept = set_aside_damaged(resolved);
    if (!kept)
        return fail("metadata catalog is damaged (" + damage + ") and could not be set aside (" + kept.error()
            + "); the file is kept as it is");
    auto fresh = open_writer(resolved, false);
    if (!fresh)
        return fail(std::move(fresh.error().message));
    fresh->damage_note = "metadata catalog was damaged (" + damage + "): it is kept as "
        + std::filesystem::path(*kept).filename().string()
        + " and a fresh catalog is started, which the next scans fill again from the agents' files";
    return std::move(*fresh);
}

Result<MetadataCatalog> open_catalog_reader(std::string const& path)
{
    if (!text::is_valid_utf8(path))
        return fail(std::string(kCatalogPathInvalid));
    auto guard = fsx::new_read_guard(home_for_guard());
    if (guard_resolve(*guard, path).refused || !stat_path(path))
        return fail(std::string(kCatalogUnavailable));
    VORNA_TRY(check_catalog_file(path));
    auto resolved = guard_resolve(*guard, path).resolved;
    auto conn = VORNA_TRY(sqlite_open(readonly_uri(resolved), kReadOnlyUriFlags, kCatalogReaderBusyMs));
    VORNA_TRY(prepare_reader(conn));
    MetadataCatalog catalog(std::move(conn));
    VORNA_TRY(attach_available_view(catalog));
    return catalog;
}

void keep_catalog_writer(MetadataCatalog writer)
{
    auto const path = writer.watch.path;
    if (path.empty() || sqlite_in_transaction(writer.conn))
        return;
    auto mark = file_mark(path);
    if (!mark)
        return;
    KeptWriter entry {path, *mark, std::make_unique<MetadataCatalog>(std::move(writer))};
    std::optional<KeptWriter> closing;
    auto& writers = kept_writers();
    std::lock_guard held(writers.lock);
    auto& kept = writers.kept;
    std::erase_if(kept, [&](KeptWriter const& old) { return old.path == path; });
    if (kept.size() >= kKeptWriters) {
        closing = std::move(kept.front());
        kept.pop_front();
    }
    kept.push_back(std::move(entry));
}

void close_kept_catalog_writers()
{
    kept_writers().close_all();
}

std::uint64_t content_generation(MetadataCatalog& writer)
{
    auto& watch = writer.watch;
    if (watch.path.empty() || watch.generation == 0 || sqlite_in_transaction(writer.conn))
        return 0;
    auto counts = connection_counts(writer.conn);
    if (!counts || counts->data_version != watch.data_version) {
        watch.generation = 0;
        return 0;
    }
    auto const counted = sqlite_total_changes(writer.conn) - watch.uncounted_changes;
    if (counted != watch.counted_changes || counts->schema_version != watch.schema_version) {
        watch.generation = fresh_generation();
        watch.counted_changes = counted;
        watch.schema_version = counts->schema_version;
    }
    return watch.generation;
}

void hand_on_content_generation(MetadataCatalog& writer)
{
    auto const generation = content_generation(writer);
    auto const& watch = writer.watch;
    if (watch.path.empty())
        return;
    auto mark = file_mark(watch.path);
    // Read after the mark, for the same reason as at the start.
    auto counts = connection_counts(writer.conn);
    bool const unchanged_by_others = counts && counts->data_version == watch.data_version;
    HandedOn entry {watch.path, mark.value_or(FileMark {}), mark && unchanged_by_others ? generation : 0};
    std::lock_guard lock(handed_on_lock);
    auto& kept = handed_on();
    std::erase_if(kept, [&](HandedOn const& old) { return old.path == entry.path; });
    if (kept.size() >= kHandedOnKept)
        kept.pop_front();
    kept.push_back(std::move(entry));
}

} // namespace vorna::scanner::catalog
