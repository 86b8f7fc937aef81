/*
 * Checks how a catalog file is opened: creation, upgrade from older versions, refusal, setting a
 * damaged file aside, and reuse of a writer handed back by an earlier opening. Most tests prepare
 * a file inside a temporary home with raw SQLite statements, open it through the catalog's own
 * functions and read back the schema, markers and rows. The trigger texts at the top are expected
 * values, compared character by character with what SQLite stored. The later tests cover the path
 * checks, the journal that the triggers keep, the markers, the revision token and the content
 * generation handed from one writer to the next. Some tests fork a child so that a killed launch
 * or a lowered descriptor limit does not touch the test runner.
 */
#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/catalog/views.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using vorna::testing::read_all;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace {

// The order of the statements matters: the revision goes up first, so that the subselect in the
// last one reads the new number, and the key's earlier entry is deleted before the insert because
// the key is the journal's primary key. Each key therefore has at most one entry, that of its
// latest change.
constexpr char kAi[] =
    "CREATE TRIGGER catalog_index_ai AFTER INSERT ON catalog BEGIN "
    "UPDATE markers SET value=CAST(value AS INTEGER)+1 WHERE key='index_rev'; "
    "DELETE FROM index_changes WHERE key=new.key; "
    "INSERT INTO index_changes VALUES(new.key,(SELECT CAST(value AS INTEGER) FROM markers WHERE key='index_rev')); END";

// A row text that is not JSON reads as NULL in the watched terms.
#define VALID_ROW(w) "CASE WHEN json_valid(" w ".row) THEN " w ".row END"
// Compares with IS NOT rather than <>, because a path that is absent reads as NULL. With <> a
// value that appears or disappears would give NULL, and the trigger would not fire for it.
#define WATCHED_PATH(p) \
    "json_extract(" VALID_ROW("old") ",'$." p "') IS NOT json_extract(" VALID_ROW("new") ",'$." p "')"

// Fires for the listed columns and JSON paths; a change to project_name or to another path of the
// row leaves the journal alone. The json_valid comparison is needed because every path of a broken
// text reads as NULL, so breaking a row that had none of these paths would otherwise pass
// unnoticed. Both the old and the new key are entered, which matters when the key itself changes;
// with an unchanged key the second pair rewrites the same entry.
constexpr char kAu[] =
    "CREATE TRIGGER catalog_index_au AFTER UPDATE ON catalog WHEN "
    "old.key IS NOT new.key OR old.root IS NOT new.root OR old.updated IS NOT new.updated OR "
    "old.status IS NOT new.status OR old.archived IS NOT new.archived OR old.title IS NOT new.title OR "
    "json_valid(old.row) IS NOT json_valid(new.row) OR "
    WATCHED_PATH("started_ts") " OR "
    WATCHED_PATH("surface") " OR "
    WATCHED_PATH("account") " OR "
    WATCHED_PATH("parent") " OR "
    WATCHED_PATH("subagents") " OR "
    WATCHED_PATH("local_id") " OR "
    WATCHED_PATH("wait_kind") " OR "
    WATCHED_PATH("entry") " OR "
    WATCHED_PATH("purged") " OR "
    WATCHED_PATH("folder_gone") " OR "
    WATCHED_PATH("source") " OR "
    WATCHED_PATH("codex_store") " BEGIN "
    "UPDATE markers SET value=CAST(value AS INTEGER)+1 WHERE key='index_rev'; "
    "DELETE FROM index_changes WHERE key=old.key; "
    "INSERT INTO index_changes VALUES(old.key,(SELECT CAST(value AS INTEGER) FROM markers WHERE key='index_rev')); "
    "DELETE FROM index_changes WHERE key=new.key; "
    "INSERT INTO index_changes VALUES(new.key,(SELECT CAST(value AS INTEGER) FROM markers WHERE key='index_rev')); END";

// The update trigger as catalogs made before it tolerated row texts that are
// not JSON hold it.
constexpr char kAuUnguarded[] =
    "CREATE TRIGGER catalog_index_au AFTER UPDATE ON catalog WHEN "
    "old.key IS NOT new.key OR old.root IS NOT new.root OR old.updated IS NOT new.updated OR "
    "old.status IS NOT new.status OR old.archived IS NOT new.archived OR old.title IS NOT new.title OR "
    "json_extract(old.row,'$.started_ts') IS NOT json_extract(new.row,'$.started_ts') OR "
    "json_extract(old.row,'$.surface') IS NOT json_extract(new.row,'$.surface') OR "
    "json_extract(old.row,'$.account') IS NOT json_extract(new.row,'$.account') OR "
    "json_extract(old.row,'$.parent') IS NOT json_extract(new.row,'$.parent') OR "
    "json_extract(old.row,'$.subagents') IS NOT json_extract(new.row,'$.subagents') OR "
    "json_extract(old.row,'$.local_id') IS NOT json_extract(new.row,'$.local_id') OR "
    "json_extract(old.row,'$.wait_kind') IS NOT json_extract(new.row,'$.wait_kind') OR "
    "json_extract(old.row,'$.entry') IS NOT json_extract(new.row,'$.entry') OR "
    "json_extract(old.row,'$.purged') IS NOT json_extract(new.row,'$.purged') OR "
    "json_extract(old.row,'$.folder_gone') IS NOT json_extract(new.row,'$.folder_gone') OR "
    "json_extract(old.row,'$.source') IS NOT json_extract(new.row,'$.source') OR "
    "json_extract(old.row,'$.codex_store') IS NOT json_extract(new.row,'$.codex_store') BEGIN "
    "UPDATE markers SET value=CAST(value AS INTEGER)+1 WHERE key='index_rev'; "
    "DELETE FROM index_changes WHERE key=old.key; "
    "INSERT INTO index_changes VALUES(old.key,(SELECT CAST(value AS INTEGER) FROM markers WHERE key='index_rev')); "
    "DELETE FROM index_changes WHERE key=new.key; "
    "INSERT INTO index_changes VALUES(new.key,(SELECT CAST(value AS INTEGER) FROM markers WHERE key='index_rev')); END";

// Replaces the key's entry instead of dropping it, so a deletion is journalled under a revision
// like any other change.
constexpr char kAd[] =
    "CREATE TRIGGER catalog_index_ad AFTER DELETE ON catalog BEGIN "
    "UPDATE markers SET value=CAST(value AS INTEGER)+1 WHERE key='index_rev'; "
    "DELETE FROM index_changes WHERE key=old.key; "
    "INSERT INTO index_changes VALUES(old.key,(SELECT CAST(value AS INTEGER) FROM markers WHERE key='index_rev')); END";

// The tables as every catalog version since 2 made them.
constexpr char kOldSchema[] =
    "CREATE TABLE catalog(key TEXT PRIMARY KEY, updated REAL NOT NULL, root TEXT NOT NULL, title TEXT NOT NULL, "
    "status TEXT NOT NULL, archived INTEGER NOT NULL, row TEXT NOT NULL, project_name TEXT NOT NULL);"
    "CREATE INDEX catalog_date ON catalog(updated DESC,key DESC);"
    "CREATE TABLE markers(key TEXT PRIMARY KEY,value TEXT NOT NULL);";

// Goes around open_catalog, so that a test can build or alter a file without its schema being
// created, upgraded or put right on the way.
SqliteConn raw_open(std::string const& path)
{
    auto conn = sqlite_open(path, kCatalogOpenFlags, 1000);
    EXPECT_TRUE(conn) << conn.error();
    return std::move(*conn);
}

// Runs a whole batch of statements and shows the SQL text on failure. The assertion ends this
// helper, not the test that called it.
void exec(SqliteConn& conn, std::string const& sql)
{
    auto done = sqlite_exec(conn, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
}

SqliteRows rows_of(SqliteConn& conn, std::string const& sql)
{
    auto rows = sqlite_query_rows(conn, sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error();
    return rows ? *rows : SqliteRows {};
}

// Gives -999 when there is no row or the first value is not an integer. A real or a text is not
// converted, so the tests also check the stored type.
std::int64_t int_of(SqliteConn& conn, std::string const& sql)
{
    auto rows = rows_of(conn, sql);
    if (rows.empty() || rows.front().empty() || !rows.front().front().as_integer())
        return -999;
    return *rows.front().front().as_integer();
}

std::string text_of(SqliteConn& conn, std::string const& sql)
{
    auto rows = rows_of(conn, sql);
    if (rows.empty() || rows.front().empty() || !rows.front().front().as_text())
        return "<none>";
    return *rows.front().front().as_text();
}

// The extra members are pasted in before the closing brace, so they must begin with a comma.
// Nothing is escaped, and the time is written with six decimals: 10 becomes 10.000000.
std::string row_json(std::string const& key, std::string const& status, double updated, std::string const& extra = "")
{
    return "{\"key\":\"" + key + "\",\"status\":\"" + status + "\",\"updated\":" + std::to_string(updated) + extra + "}";
}

// Status and time go both into their columns and into the JSON text, so that the two agree from
// the start, as the upgrade test expects of them afterwards. The remaining columns are the same
// for every row.
void insert_row(SqliteConn& conn, std::string const& key, std::string const& status, double updated,
    std::string const& extra = "")
{
    auto done = sqlite_execute(conn, "INSERT INTO catalog VALUES(?1,?2,'/r','t',?3,0,?4,'p')",
        {key, updated, status, row_json(key, status, updated, extra)});
    ASSERT_TRUE(done) << done.error();
}

// A catalog folder under a home of its own, so that the guard's answers do
// not depend on the machine's home.
struct CatalogFolder {
    // Must stay the first member: the home setting and the path below are both initialised from
    // it, and members are initialised in the order of their declaration.
    TempTree tree;
    ScopedEnv home {"HOME", tree.root().c_str()};
    std::string path = tree.path("data/metadata.sqlite");

    MetadataCatalog open() const
    {
        auto catalog = open_catalog(path);
        EXPECT_TRUE(catalog) << catalog.error();
        return std::move(*catalog);
    }

    // The names in the catalog's folder, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto const& entry : std::filesystem::directory_iterator(tree.path("data")))
            out.push_back(entry.path().filename().string());
        std::ranges::sort(out);
        return out;
    }

    // A file at an older version, built with the statements of its time.
    void make_old(int version, std::string const& extra_sql) const
    {
        // SQLite creates a missing file but not a missing folder, so the folder has to exist
        // before the raw opening.
        std::filesystem::create_directories(tree.path("data"));
        auto conn = raw_open(path);
        // The old schema has no triggers, so rows that a test inserts before the upgrade leave no
        // trace in a journal. The version stamp comes last in the batch, after the extra
        // statements.
        exec(conn, kOldSchema + extra_sql + "PRAGMA user_version=" + std::to_string(version) + ";");
    }
};

// Builds the full refusal text around its varying part, so each case below names just the version
// or the page size.
std::string unreadable(std::string const& what)
{
    return "metadata catalog unreadable by this version of Vorna; the file is kept as it is (" + what + ")";
}

} // namespace

TEST(CatalogOpen, NewFileGetsTheWholeSchema)
{
    // An empty file that is already there must be treated like a missing one and not refused as a
    // file of version 0.
    for (bool zero_length : {false, true}) {
        SCOPED_TRACE(zero_length ? "zero-length file" : "no file");
        CatalogFolder folder;
        if (zero_length)
            folder.tree.write("data/metadata.sqlite", "");
        auto catalog = folder.open();
        EXPECT_EQ(int_of(catalog.conn, "PRAGMA user_version"), 6);
        EXPECT_EQ(int_of(catalog.conn, "PRAGMA page_size"), 4096);
        // 32768 pages of 4096 bytes make 134217728 bytes, the same figure that the coverage
        // summary reports as its disk limit.
        EXPECT_EQ(int_of(catalog.conn, "PRAGMA max_page_count"), 32768);
        EXPECT_EQ(text_of(catalog.conn, "PRAGMA journal_mode"), "delete");
        EXPECT_EQ(int_of(catalog.conn, "PRAGMA foreign_keys"), 1);
        // SQLite reads a negative cache size as KiB instead of pages, so this is 1 MiB.
        EXPECT_EQ(int_of(catalog.conn, "PRAGMA cache_size"), -1024);
        // Names beginning with "sqlite_" are left out, because SQLite makes such indexes itself
        // for the primary keys.
        EXPECT_EQ(text_of(catalog.conn,
                      "SELECT group_concat(name,',') FROM (SELECT name FROM sqlite_master "
                      "WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "catalog,catalog_date,catalog_root,catalog_root_date,date_repair,index_changes,index_changes_seq,markers,"
            "row_facts");
        EXPECT_TRUE(row_facts_kept(catalog.conn).value_or(false));
        EXPECT_EQ(text_of(catalog.conn, "SELECT sql FROM sqlite_master WHERE name='catalog_index_ai'"), kAi);
        EXPECT_EQ(text_of(catalog.conn, "SELECT sql FROM sqlite_master WHERE name='catalog_index_au'"), kAu);
        EXPECT_EQ(text_of(catalog.conn, "SELECT sql FROM sqlite_master WHERE name='catalog_index_ad'"), kAd);
        // The revision, the floor and the epoch, each checked below. A further marker written at
        // creation would show up in this count.
        EXPECT_EQ(int_of(catalog.conn, "SELECT count(*) FROM markers"), 3);
        EXPECT_EQ(get_marker(catalog, "index_rev"), "0");
        EXPECT_EQ(get_marker(catalog, "index_floor"), "0");
        auto epoch = get_marker(catalog, "index_epoch").value_or("");
        // Sixteen lowercase hexadecimal digits, which is 64 bits. The value differs from catalog
        // to catalog, so just its form can be checked.
        EXPECT_EQ(epoch.size(), 16u);
        EXPECT_EQ(epoch.find_first_not_of("0123456789abcdef"), std::string::npos) << epoch;
        EXPECT_FALSE(catalog.hidden_view);
        EXPECT_EQ(catalog.skipped_total.load(), 0u);
        EXPECT_EQ(catalog.write_calls.load(), 0u);
        // Shows that the temporary view was created: without it the query would fail and give -999
        // instead of 0.
        EXPECT_EQ(int_of(catalog.conn, "SELECT count(*) FROM temp.available_catalog"), 0);
    }
}

TEST(CatalogOpen, ReopeningChangesNothing)
{
    CatalogFolder folder;
    std::string epoch;
    {
        auto catalog = folder.open();
        insert_row(catalog.conn, "claude:a", "quiet", 10);
        epoch = get_marker(catalog, "index_epoch").value_or("");
    }
    // SQLite raises schema_version at every change of the schema. An equal number after the
    // reopening therefore proves that no trigger or index was dropped and made again, which
    // comparing their texts could not show.
    auto schema_before = [&] {
        auto conn = raw_open(folder.path);
        return int_of(conn, "PRAGMA schema_version");
    }();
    auto catalog = folder.open();
    EXPECT_EQ(get_marker(catalog, "index_epoch"), epoch);
    EXPECT_EQ(get_marker(catalog, "index_rev"), "1");
    EXPECT_EQ(get_marker(catalog, "index_floor"), "0");
    EXPECT_EQ(int_of(catalog.conn, "PRAGMA schema_version"), schema_before);
}

// A writer a scan hands back serves the next opening of its file while the
// file stays as the writer left it; a file written by another connection,
// replaced or removed is opened afresh and read as it is now.
TEST(CatalogOpen, AKeptWriterServesTheNextOpeningOnlyWhileItsFileIsUnchanged)
{
    // The flag served says whether the second opening should get the kept connection back, and
    // rows says how many sessions it must see in either case.
    struct Case {
        char const* name;
        std::function<void(CatalogFolder const&)> change;
        bool served;
        std::int64_t rows;
    };
    std::vector<Case> const cases = {
        {"nothing", [](CatalogFolder const&) {}, true, 1},
        {"another connection wrote", [](CatalogFolder const& f) {
             auto conn = raw_open(f.path);
             insert_row(conn, "claude:b", "quiet", 20);
         }, false, 2},
        {"the file replaced by a copy with one more row", [](CatalogFolder const& f) {
             auto const copy = f.path + ".copy";
             std::filesystem::copy_file(f.path, copy);
             auto conn = raw_open(copy);
             insert_row(conn, "claude:c", "quiet", 30);
             std::filesystem::rename(copy, f.path);
         }, false, 2},
        {"the file removed", [](CatalogFolder const& f) { std::filesystem::remove(f.path); }, false, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogFolder folder;
        {
            auto catalog = folder.open();
            insert_row(catalog.conn, "claude:a", "quiet", 10);
            // Only this connection sees its temporary tables.
            exec(catalog.conn, "CREATE TEMP TABLE first_opening(x)");
            // Hands the connection over instead of closing it. The scope ends right after, so the
            // opening below can meet it only through the kept writers.
            keep_catalog_writer(std::move(catalog));
        }
        c.change(folder);
        auto again = folder.open();
        // The temporary table works as a tag on the connection: seeing it means the kept
        // connection came back, missing it means a new one was opened.
        EXPECT_EQ(int_of(again.conn, "SELECT count(*) FROM temp.sqlite_master WHERE name='first_opening'"),
            c.served ? 1 : 0);
        // Guards against a stale view. The replaced file must show 2 rows, its own included, and
        // the removed one 0, since the opening then creates a new catalog at that path.
        EXPECT_EQ(int_of(again.conn, "SELECT count(*) FROM catalog"), c.rows);
    }
    // Closes what the cases left behind, so that no connection to a folder that is gone stays with
    // the process for later tests.
    close_kept_catalog_writers();
}

// Scans and commands open the catalog from threads of their own: the kept
// writer is held by one opening at a time (another may take it back once
// it is handed back), every other opening gets a connection of its own, and
// every connection reads the catalog whole.
TEST(CatalogOpen, AKeptWriterIsHeldByOneOpeningAtATime)
{
    CatalogFolder folder;
    {
        auto catalog = folder.open();
        insert_row(catalog.conn, "claude:a", "quiet", 10);
        exec(catalog.conn, "CREATE TEMP TABLE first_opening(x)");
        keep_catalog_writer(std::move(catalog));
    }
    constexpr int kOpenings = 8;
    constexpr int kRounds = 20;
    // A starting gate: each thread counts itself in and then waits for the other seven, so that
    // the first openings overlap instead of running one after another.
    std::atomic<int> ready {0};
    std::atomic<int> served {0};
    std::atomic<int> failed {0};
    std::mutex failures_lock;
    std::vector<std::string> failures; // what went wrong, for the report
    std::mutex holding_lock;
    // Keyed by the raw SQLite handle. If a handle is already in the set when a thread inserts it,
    // two openings hold the same connection at once, which is the very thing under test.
    std::set<sqlite3*> holding; // the connections held right now
    std::vector<std::thread> threads;
    for (int i = 0; i < kOpenings; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < kOpenings)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                auto catalog = open_catalog(folder.path);
                // Eight writers opening at once may outwait the busy time-out:
                // that opening fails with its message, and takes nothing.
                if (!catalog) {
                    if (catalog.error() != "database is locked") {
                        ++failed;
                        std::lock_guard noted(failures_lock);
                        failures.push_back("opening: " + catalog.error());
                    }
                    // Nothing was opened in this round, so there is nothing to enter into the set
                    // or to hand back.
                    continue;
                }
                {
                    std::lock_guard held(holding_lock);
                    if (!holding.insert(catalog->conn.raw()).second)
                        ++failed;
                }
                auto kept = sqlite_query_rows(catalog->conn,
                    "SELECT count(*) FROM temp.sqlite_master WHERE name='first_opening'");
                auto rows = sqlite_query_rows(catalog->conn, "SELECT count(*) FROM catalog");
                // Its read may outwait the same time-out while another
                // opening writes: busy, like a locked opening, is no fault.
                bool outwaited = !rows && rows.error().code == kSqliteBusy;
                // The count query is judged only when it was not cut short by a busy database. The
                // connection is still good then, so the round goes on to take it out of the set
                // and return it.
                if (outwaited)
                    ; // the writer still goes back below
                else if (!kept || !rows || *rows->at(0).at(0).as_integer() != 1) {
                    ++failed;
                    std::lock_guard noted(failures_lock);
                    failures.push_back(!kept ? "temp query: " + kept.error().message
                            : !rows         ? "count query: " + rows.error().message
                                            : std::string("count is not 1"));
                }
                else if (*kept->at(0).at(0).as_integer() == 1)
                    ++served;
                {
                    // Must happen before the writer is handed back. Once it is kept, another
                    // thread may receive the same handle and insert it at once; if it were still
                    // in the set, that would be counted as a double holding.
                    std::lock_guard held(holding_lock);
                    holding.erase(catalog->conn.raw());
                }
                keep_catalog_writer(std::move(*catalog));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0) << (failures.empty() ? std::string() : failures.front());
    // How often the kept writer is met depends on the scheduling of the threads, so just one reuse
    // in 160 rounds is demanded.
    EXPECT_GE(served.load(), 1);
    auto again = folder.open();
    EXPECT_EQ(int_of(again.conn, "SELECT count(*) FROM catalog"), 1);
    // A write after the contention, then all kept writers closed: the next opening must read both
    // rows from the file, so the write did not live in one connection alone.
    insert_row(again.conn, "claude:b", "quiet", 20);
    close_kept_catalog_writers();
    auto last = folder.open();
    EXPECT_EQ(int_of(last.conn, "SELECT count(*) FROM catalog"), 2);
}

// With no descriptor left, the kept writer cannot be checked against its
// file: it is dropped, never served, and the opening either fails with a
// message or opens afresh on the descriptor the dropped writer let go. Once
// descriptors free up, the next opening reads the file as it is. Run in a
// child, whose descriptor limit can be lowered without starving the runner.
TEST(CatalogOpen, AKeptWriterThatCannotBeCheckedIsDroppedNotServed)
{
    CatalogFolder folder;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path. That skips the parent's exit handlers and the
    // rest of the test program, and the exit code tells the parent which step went wrong.
    if (child == 0) {
        // A query that fails counts as seen, so that an unusable connection ends in an error code
        // and cannot pass for a fresh one.
        auto first_opening_seen = [](MetadataCatalog& catalog) {
            auto rows = sqlite_query_rows(catalog.conn, "SELECT count(*) FROM temp.sqlite_master WHERE name='first_opening'");
            return !rows || *rows->at(0).at(0).as_integer() != 0;
        };
        {
            auto catalog = open_catalog(folder.path);
            if (!catalog)
                ::_exit(2);
            (void)sqlite_exec(catalog->conn, "INSERT INTO catalog VALUES('claude:a',1,'/r','t','quiet',0,'{}','p')");
            (void)sqlite_exec(catalog->conn, "CREATE TEMP TABLE first_opening(x)");
            keep_catalog_writer(std::move(*catalog));
        }
        rlimit before {};
        ::getrlimit(RLIMIT_NOFILE, &before);
        // dup returns the lowest free number, which is closed again at once. With the limit set to
        // that number no further descriptor can be opened: if 0 to 4 are in use, it returns 5, and
        // a limit of 5 permits 0 to 4.
        int const lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit starved = before;
        starved.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &starved);
        {
            // The result may be either a failure or a new connection. The limit is restored before
            // it is examined, so that the query which follows does not suffer from the shortage.
            auto opened = open_catalog(folder.path);
            ::setrlimit(RLIMIT_NOFILE, &before);
            if (opened && first_opening_seen(*opened))
                ::_exit(3);
        }
        // With descriptors available again the opening has to succeed, and the dropped writer must
        // not come back now either.
        auto catalog = open_catalog(folder.path);
        if (!catalog)
            ::_exit(4);
        if (first_opening_seen(*catalog))
            ::_exit(5);
        // The row inserted through the dropped writer has to be there, since it was committed to
        // the file before that connection went away.
        auto rows = sqlite_query_rows(catalog->conn, "SELECT count(*) FROM catalog");
        ::_exit(rows && *rows->at(0).at(0).as_integer() == 1 ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Separates a crash of the child from a reported step; the exit code may be read only when the
    // child ended normally.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended on signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: first opening, 3: served without descriptors, 4: no reopening, "
                                         "5: the dropped writer served, 6: rows";
}

TEST(CatalogOpen, TriggerOfAnotherTextIsReplaced)
{
    CatalogFolder folder;
    (void)folder.open();
    {
        auto conn = raw_open(folder.path);
        std::string changed = kAu;
        // SQLite ignores case in column names, so the altered trigger does exactly the same work.
        // That it is replaced nevertheless shows that the stored text is compared, not the
        // behaviour. Both names have nine characters.
        changed.replace(changed.find("old.title"), 9, "old.TITLE");
        // The delete trigger is removed outright, so that one reopening has to handle an altered
        // trigger and a missing one.
        exec(conn, "DROP TRIGGER catalog_index_au; " + changed + "; DROP TRIGGER catalog_index_ad;");
        EXPECT_EQ(text_of(conn, "SELECT sql FROM sqlite_master WHERE name='catalog_index_au'"), changed);
    }
    auto catalog = folder.open();
    EXPECT_EQ(text_of(catalog.conn, "SELECT sql FROM sqlite_master WHERE name='catalog_index_au'"), kAu);
    EXPECT_EQ(text_of(catalog.conn, "SELECT sql FROM sqlite_master WHERE name='catalog_index_ad'"), kAd);
}

// A catalog made by an older build holds the update trigger that fails on a
// stored text that is not JSON; the next opening gives it today's.
TEST(CatalogOpen, TheUpdateTriggerOfAnOlderBuildIsReplacedSoThatDamagedRowsCanBeRewritten)
{
    CatalogFolder folder;
    {
        auto catalog = folder.open();
        insert_row(catalog.conn, "claude:a", "quiet", 10);
        // The current trigger has to go first, because the older one put in below has the same
        // name.
        exec(catalog.conn, "DROP TRIGGER catalog_index_au; UPDATE catalog SET row='{' WHERE key='claude:a';");
        exec(catalog.conn, std::string(kAuUnguarded) + ";");
        // The older trigger calls json_extract on the stored "{", which raises an error in SQLite,
        // so even the update that would mend the row fails.
        EXPECT_FALSE(sqlite_exec(catalog.conn, "UPDATE catalog SET row='{}' WHERE key='claude:a'"));
    }
    auto catalog = folder.open();
    EXPECT_EQ(text_of(catalog.conn, "SELECT sql FROM sqlite_master WHERE name='catalog_index_au'"), kAu);
    EXPECT_EQ(int_of(catalog.conn, "PRAGMA user_version"), 6);
    auto const rev = get_marker(catalog, "index_rev");
    exec(catalog.conn, "UPDATE catalog SET row='" + row_json("claude:a", "quiet", 10) + "' WHERE key='claude:a'");
    // The text goes from invalid to valid JSON, which the trigger counts as a change although the
    // watched columns stay the same.
    EXPECT_NE(get_marker(catalog, "index_rev"), rev);
    // And back: a text that is not JSON is a watched change too.
    exec(catalog.conn, "UPDATE catalog SET row='{' WHERE key='claude:a'");
    // The journal entry must carry the current revision, so this second change was entered as well
    // and not just the first one.
    EXPECT_EQ(int_of(catalog.conn, "SELECT seq FROM index_changes WHERE key='claude:a'"),
        std::stoll(get_marker(catalog, "index_rev").value_or("-1")));
}

TEST(CatalogOpen, RefusesFilesItCannotReadAndLeavesThemAlone)
{
    struct Case {
        std::string name;
        std::string setup; // run on a fresh file; empty means write garbage
        std::string message;
    };
    std::vector<Case> cases = {
        {"version 0 (another program's file)", "CREATE TABLE notes(x);", unreadable("version 0")},
        {"version 1", std::string(kOldSchema) + "PRAGMA user_version=1;", unreadable("version 1")},
        {"version 7", std::string(kOldSchema) + "PRAGMA user_version=7;", unreadable("version 7")},
        {"negative version", std::string(kOldSchema) + "PRAGMA user_version=-3;", unreadable("version -3")},
        {"8192-byte pages", "PRAGMA page_size=8192;" + std::string(kOldSchema) + "PRAGMA user_version=6;",
            unreadable("page size 8192")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogFolder folder;
        if (c.setup.empty()) {
            folder.tree.write("data/metadata.sqlite", std::string(8192, 'x'));
        } else {
            std::filesystem::create_directories(folder.tree.path("data"));
            auto conn = raw_open(folder.path);
            exec(conn, c.setup);
        }
        // The whole file is compared byte by byte before and after, so that a refusal that wrote
        // anything, even to the header, would be noticed.
        auto before = read_all(folder.path);
        auto writer = open_catalog(folder.path);
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error(), c.message);
        EXPECT_EQ(read_all(folder.path), before);
        EXPECT_FALSE(std::filesystem::exists(folder.path + "-journal"));
        // The folder holds nothing else afterwards: a refused file is neither renamed nor joined
        // by a copy or a new catalog, unlike the damaged files of the next test.
        EXPECT_EQ(folder.names(), std::vector<std::string> {"metadata.sqlite"});
    }
}

TEST(CatalogOpen, ADamagedFileIsSetAsideAndAFreshCatalogStarted)
{
    struct Case {
        std::string name;
        std::function<void(std::string&)> damage; // of a catalog's bytes
        std::string reason;
    };
    // Returns a function that fills a range with one byte value while keeping the length of the
    // file, so that the damage lies in the content and not in a cut-off end.
    auto overwrite = [](std::size_t at, std::size_t count) {
        return [=](std::string& bytes) {
            ASSERT_GE(bytes.size(), at + count);
            bytes.replace(at, count, std::string(count, '\x5A'));
        };
    };
    // The first damage destroys the header, so the file is no database at all. The second leaves
    // the 100-byte header and spoils 100 to 3999, inside the first page. The third starts at
    // 81928, 8 bytes into the 21st page; its reason is left empty, so the note is then checked
    // just for its beginning.
    std::vector<Case> cases = {
        {"not a database", [](std::string& bytes) { bytes = std::string(8192, 'x'); }, "file is not a database"},
        // The schema's page, after the file header.
        {"damaged schema", overwrite(100, 3900), "database disk image is malformed"},
        // A page of the sessions' table: only the quick check reads it.
        {"damaged table page", overwrite(4096 * 20 + 8, 4000), ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogFolder folder;
        // Made under another name, so that this process has never seen the damaged file.
        auto source = folder.tree.path("data/source.sqlite");
        {
            auto catalog = open_catalog(source);
            ASSERT_TRUE(catalog) << catalog.error();
            exec(catalog->conn, "BEGIN");
            // The padding alone is 160000 bytes, about 39 pages, so the file reaches well past the
            // 21st page, which the last case overwrites.
            for (int i = 0; i < 200; ++i)
                insert_row(catalog->conn, "claude:" + std::to_string(i), "quiet", 10 + i,
                    ",\"x\":\"" + std::string(800, 'x') + "\"");
            exec(catalog->conn, "COMMIT");
        }
        auto bytes = read_all(source);
        c.damage(bytes);
        folder.tree.write("data/metadata.sqlite", bytes);
        // Not hot (its first byte is 0), so SQLite leaves it where it is.
        std::string const journal("\0stale journal", 14);
        folder.tree.write("data/metadata.sqlite-journal", journal);

        auto catalog = open_catalog(folder.path);
        ASSERT_TRUE(catalog) << catalog.error();
        // The opening succeeds in spite of the damage, so this note is how the caller learns that
        // the earlier catalog was put aside.
        ASSERT_TRUE(catalog->damage_note);
        std::vector<std::string> kept;
        for (auto const& name : folder.names()) {
            if (name.starts_with("metadata.unreadable-"))
                kept.push_back(name);
        }
        // The database and its journal must both be set aside. A journal left at the old path
        // would lie beside the new catalog, where SQLite would look for it.
        ASSERT_EQ(kept.size(), 2U);
        EXPECT_TRUE(std::regex_match(kept[0], std::regex(R"(metadata\.unreadable-\d{8}T\d{6}Z-0\.sqlite)"))) << kept[0];
        // The names come sorted, so the database stands before its journal, whose name is the same
        // with "-journal" added. The shared stem keeps the two recognisable as a pair.
        EXPECT_EQ(kept[1], kept[0] + "-journal");
        // The damaged bytes are kept exactly, so nothing was repaired or rewritten while the file
        // was moved.
        EXPECT_EQ(read_all(folder.tree.path("data/" + kept[0])), bytes);
        EXPECT_EQ(read_all(folder.tree.path("data/" + kept[1])), journal);
        EXPECT_FALSE(std::filesystem::exists(folder.path + "-journal"));
        EXPECT_TRUE(catalog->damage_note->starts_with("metadata catalog was damaged (" + c.reason))
            << *catalog->damage_note;
        EXPECT_NE(catalog->damage_note->find("it is kept as " + kept[0] + " and a fresh catalog is started"),
            std::string::npos)
            << *catalog->damage_note;
        EXPECT_EQ(int_of(catalog->conn, "PRAGMA user_version"), 6);
        EXPECT_EQ(int_of(catalog->conn, "SELECT count(*) FROM catalog"), 0);

        auto again = open_catalog(folder.path);
        ASSERT_TRUE(again) << again.error();
        // The note belongs to the opening that set the file aside; the next one finds a sound
        // catalog and reports nothing.
        EXPECT_FALSE(again->damage_note);
    }
}

TEST(CatalogOpen, WhatAFirstLaunchCutOffBeforeItsVersionStampLeftCountsAsNew)
{
    struct Case {
        std::string name;
        std::string left; // statements of the older build's first launch that got done
    };
    std::string const schema = kOldSchema;
    // Each case is a longer stretch of the creation statements. The first stops after the first
    // semicolon of the old schema, which leaves the sessions' table alone; the last stops after
    // the insert trigger.
    std::vector<Case> cases = {
        {"the sessions' table", schema.substr(0, schema.find(';') + 1)},
        {"tables and the first marker",
            schema + "INSERT INTO markers VALUES('index_rev','0');"
                + "INSERT INTO markers VALUES('index_epoch','00112233445566aa');"},
        {"everything but the last triggers",
            schema + "CREATE INDEX catalog_root ON catalog(root);"
                + "CREATE TABLE date_repair(key TEXT PRIMARY KEY REFERENCES catalog(key) ON DELETE CASCADE, "
                  "stamp TEXT NOT NULL, boundary INTEGER NOT NULL);"
                + "INSERT INTO markers VALUES('index_rev','0'),('index_epoch','00112233445566aa'),"
                  "('index_floor','0');"
                + "CREATE TABLE index_changes(key TEXT PRIMARY KEY, seq INTEGER NOT NULL) WITHOUT ROWID;"
                + "CREATE INDEX index_changes_seq ON index_changes(seq);" + kAi + ";"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogFolder folder;
        std::filesystem::create_directories(folder.tree.path("data"));
        {
            auto conn = raw_open(folder.path);
            // No version is stamped, so user_version stays 0, the same number that another
            // program's file would show. What the file contains has to tell the two apart.
            exec(conn, "PRAGMA page_size=4096;" + c.left);
        }
        auto catalog = folder.open();
        EXPECT_EQ(int_of(catalog.conn, "PRAGMA user_version"), 6);
        EXPECT_EQ(text_of(catalog.conn, "SELECT sql FROM sqlite_master WHERE name='catalog_index_au'"), kAu);
        // The markers that were already there must not be doubled and the absent ones must be
        // added, which again makes three.
        EXPECT_EQ(int_of(catalog.conn, "SELECT count(*) FROM markers"), 3);
        EXPECT_EQ(get_marker(catalog, "index_rev"), "0");
        EXPECT_EQ(get_marker(catalog, "index_floor"), "0");
        EXPECT_FALSE(catalog.damage_note);
    }

    // Anything more than that is another file, and is refused as before.
    for (std::string more : {"INSERT INTO catalog VALUES('claude:a',1,'/r','t','quiet',0,'{}','p');",
             "INSERT INTO markers VALUES('claude_discovery','{}');", "CREATE TABLE notes(x);"}) {
        SCOPED_TRACE(more);
        CatalogFolder folder;
        folder.make_old(0, more);
        auto writer = open_catalog(folder.path);
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error(), unreadable("version 0"));
    }
}

// A first launch killed before each statement of the catalog's creation, and
// before its commit: the next launch opens the catalog every time.
TEST(CatalogOpen, AFirstLaunchKilledAtAnyStepLeavesACatalogTheNextLaunchOpens)
{
    std::size_t steps = 0;
    {
        CatalogFolder folder;
        // The hook runs before each creation step with its index, so the highest index plus one is
        // the number of steps that the loop below has to try.
        set_creation_step_for_tests([&](std::size_t step) { steps = std::max(steps, step + 1); });
        (void)folder.open();
        // Clears the hook because it refers to a local variable here, and because later openings
        // are not meant to be counted.
        set_creation_step_for_tests({});
    }
    // If the hook were never called, the loop below would run zero times and pass; this keeps that
    // from going unnoticed.
    ASSERT_GT(steps, 10U);
    for (std::size_t kill_at = 0; kill_at < steps; ++kill_at) {
        SCOPED_TRACE("killed before step " + std::to_string(kill_at));
        CatalogFolder folder;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Leaving with _exit in the middle of the creation runs no destructors, so nothing is
            // rolled back or closed in an orderly way. The file and its journal stay as a killed
            // process leaves them.
            set_creation_step_for_tests([&](std::size_t step) {
                if (step == kill_at)
                    ::_exit(0);
            });
            (void)open_catalog(folder.path);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Status 0 comes from the hook and 1 from an opening that ran to its end, so this confirms
        // that the launch really was cut off at the chosen step.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the launch was not stopped";
        auto catalog = open_catalog(folder.path);
        ASSERT_TRUE(catalog) << catalog.error();
        EXPECT_EQ(int_of(catalog->conn, "PRAGMA user_version"), 6);
        // Six triggers, the three of the journal among them. A half-made set would pass the
        // version check above but not this count.
        EXPECT_EQ(int_of(catalog->conn, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), 6);
        EXPECT_EQ(get_marker(*catalog, "index_rev"), "0");
        // A creation that was cut short must not be mistaken for damage, which would set the file
        // aside and start another one.
        EXPECT_FALSE(catalog->damage_note);
    }
}

TEST(CatalogOpen, UpgradesVersion2ByForgettingDatesAndDiscovery)
{
    CatalogFolder folder;
    // Markers from several sources, so that the upgrade shows which it forgets: those of Claude,
    // Codex and Antigravity go, while opencode_before and local_day stay.
    folder.make_old(2,
        "INSERT INTO markers VALUES('claude_discovery','{}'),('claude_before','x'),('codex_before','[1,\"a\"]'),"
        "('codex_exhausted','true'),('antigravity_before','[2,\"b\"]'),('antigravity_exhausted','true'),"
        "('opencode_before','[3,\"c\"]'),('local_day','2025-1-9');");
    {
        auto conn = raw_open(folder.path);
        insert_row(conn, "claude:moved", "moved", 100.5);
        insert_row(conn, "codex:waiting", "waiting", 200);
        insert_row(conn, "claude:undated", "quiet", 0);
    }
    auto catalog = folder.open();
    EXPECT_EQ(int_of(catalog.conn, "PRAGMA user_version"), 6);
    // Times become 0 and "moved" becomes "quiet", in the columns and inside the JSON alike, while
    // "waiting" is kept. If column and text were not changed together, a later reader could get
    // two answers for one row.
    EXPECT_EQ(text_of(catalog.conn,
                  "SELECT group_concat(key||'|'||updated||'|'||status||'|'||json_extract(row,'$.status')||'|'"
                  "||json_extract(row,'$.updated'),' ') FROM (SELECT * FROM catalog ORDER BY key)"),
        "claude:moved|0.0|quiet|quiet|0 claude:undated|0.0|quiet|quiet|0 codex:waiting|0.0|waiting|waiting|0");
    EXPECT_EQ(text_of(catalog.conn, "SELECT group_concat(key,',') FROM (SELECT key FROM markers ORDER BY key)"),
        "index_epoch,index_floor,index_rev,local_day,opencode_before");
    // The undated quiet row did not change in anything watched.
    EXPECT_EQ(text_of(catalog.conn, "SELECT group_concat(key||'='||seq,',') FROM (SELECT * FROM index_changes ORDER BY seq)"),
        "claude:moved=1,codex:waiting=2");
    // The revision starts at 0 and two rows changed in something watched, so it ends at 2, the
    // same as the highest number in the journal.
    EXPECT_EQ(get_marker(catalog, "index_rev"), "2");
}

TEST(CatalogOpen, UpgradesVersions3To5ByResettingTheRevision)
{
    struct Case {
        int version;
        std::string markers;
        std::string kept; // marker keys afterwards
        std::string revision;
    };
    // The revision goes up by one from what the file had: 5 becomes 6, 7 becomes 8, and version 3,
    // which had none, ends at 1. Versions 3 and 4 lose their Antigravity markers, version 5 keeps
    // them.
    std::vector<Case> cases = {
        {3, "INSERT INTO markers VALUES('antigravity_before','x'),('antigravity_exhausted','true'),('codex_before','y');",
            "codex_before,index_epoch,index_floor,index_rev", "1"},
        {4,
            "INSERT INTO markers VALUES('antigravity_before','x'),('antigravity_exhausted','true'),"
            "('index_rev','5'),('index_floor','3'),('index_epoch','00000000000000aa');",
            "index_epoch,index_floor,index_rev", "6"},
        {5,
            "INSERT INTO markers VALUES('antigravity_before','x'),('antigravity_exhausted','true'),"
            "('index_rev','7'),('index_floor','2'),('index_epoch','00000000000000bb');",
            "antigravity_before,antigravity_exhausted,index_epoch,index_floor,index_rev", "8"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.version);
        CatalogFolder folder;
        folder.make_old(c.version, c.markers);
        {
            auto conn = raw_open(folder.path);
            insert_row(conn, "claude:a", "moved", 50);
        }
        auto catalog = folder.open();
        EXPECT_EQ(int_of(catalog.conn, "PRAGMA user_version"), 6);
        EXPECT_EQ(text_of(catalog.conn, "SELECT group_concat(key,',') FROM (SELECT key FROM markers ORDER BY key)"),
            c.kept);
        EXPECT_EQ(get_marker(catalog, "index_rev"), c.revision);
        // The floor is raised to the new revision as well. A client with an earlier number
        // therefore lies below it and cannot take the journal for a full list of changes.
        EXPECT_EQ(get_marker(catalog, "index_floor"), c.revision);
        // Rows keep their dates and statuses.
        EXPECT_EQ(text_of(catalog.conn, "SELECT status||updated FROM catalog"), "moved50.0");
    }
}

TEST(CatalogOpen, ACatalogOfAnOlderBuildGetsTheListingsIndexAtItsNextWritingOpening)
{
    CatalogFolder folder;
    // The version is already the current one, so no version upgrade will run; the missing index
    // has to be noticed by itself.
    folder.make_old(6, "INSERT INTO markers VALUES('index_rev','4'),('index_floor','2'),"
                       "('index_epoch','00000000000000cc');");
    {
        auto conn = raw_open(folder.path);
        insert_row(conn, "claude:a", "quiet", 50);
    }
    auto const index_sql = "SELECT sql FROM sqlite_master WHERE type='index' AND name='catalog_root_date'";
    {
        // The reader must accept the file without the index and leave it so. Its scope ends before
        // the writer opens, because an open read transaction would block the change.
        auto reader = open_catalog_reader(folder.path);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(rows_of(reader->conn, index_sql).size(), 0u) << "a reader changes nothing";
    }
    auto catalog = folder.open();
    EXPECT_EQ(text_of(catalog.conn, index_sql),
        "CREATE INDEX catalog_root_date ON catalog(root,updated DESC,key DESC)");
    // Same version, same revision: an older build goes on reading and writing the file.
    EXPECT_EQ(int_of(catalog.conn, "PRAGMA user_version"), 6);
    EXPECT_EQ(get_marker(catalog, "index_rev"), "4");
    // INDEXED BY makes SQLite fail the query if it cannot use the named index, so this shows that
    // the index exists, works and holds the row that was there before it.
    EXPECT_EQ(text_of(catalog.conn, "SELECT status||updated FROM catalog INDEXED BY catalog_root_date"), "quiet50.0");
}

namespace {

// The facts of every row as they read from its text, against those kept.
std::string facts_read_again = "SELECT key, json_extract(CASE WHEN json_valid(row) THEN row END,'$.surface'), "
                               "coalesce(json_extract(CASE WHEN json_valid(row) THEN row END,'$.source'),'') "
                               "GLOB '*.json', json_extract(CASE WHEN json_valid(row) THEN row END,'$.account'), "
                               "json_extract(CASE WHEN json_valid(row) THEN row END,'$.codex_store') "
                               "FROM catalog ORDER BY key";
// Lists the same five values in the same order as the query above, sorted by key in both, so that
// the two results can be compared as whole row sets.
std::string facts_kept = "SELECT fact_key, surface, source_json, account, codex_store FROM row_facts ORDER BY fact_key";

} // namespace

TEST(CatalogOpen, TheViewsRowFactsFollowEveryWriteAndAreReadAgainWhenNotKept)
{
    CatalogFolder folder;
    folder.make_old(6, "INSERT INTO markers VALUES('index_rev','4'),('index_floor','2'),"
                       "('index_epoch','00000000000000cc');");
    {
        auto conn = raw_open(folder.path);
        // The two sources differ in their ending: "/h/a.jsonl" does not match the pattern *.json,
        // which has to reach the end of the text, while "/h/b.json" does.
        insert_row(conn, "claude:a", "quiet", 50, R"(,"surface":"cli","source":"/h/a.jsonl","account":"acc")");
        insert_row(conn, "claude:b", "quiet", 60, R"(,"surface":"desktop","source":"/h/b.json")");
        // A row whose text cannot be read still gets a facts row, with NULL for the values taken
        // from the JSON. That is why three rows are expected below and not two.
        exec(conn, "INSERT INTO catalog VALUES('codex:damaged',1,'/r','t','quiet',0,'{not json','p')");
    }
    {
        auto reader = open_catalog_reader(folder.path);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_FALSE(row_facts_kept(reader->conn).value_or(true)) << "a reader changes nothing";
    }
    auto catalog = folder.open();
    ASSERT_TRUE(row_facts_kept(catalog.conn).value_or(false));
    EXPECT_EQ(rows_of(catalog.conn, facts_kept), rows_of(catalog.conn, facts_read_again));
    EXPECT_EQ(rows_of(catalog.conn, facts_kept).size(), 3u);
    // Same version, same revision: an older build goes on reading and writing the file.
    EXPECT_EQ(int_of(catalog.conn, "PRAGMA user_version"), 6);
    EXPECT_EQ(get_marker(catalog, "index_rev"), "4");

    // Every kind of write keeps them, the upsert of the scans' writes included.
    insert_row(catalog.conn, "codex:c", "quiet", 70, R"(,"codex_store":"a:b:c","account":7)");
    exec(catalog.conn, "UPDATE catalog SET row=json_set(row,'$.surface','cli','$.source',NULL) WHERE key='claude:b'");
    // The key exists already, so SQLite runs the update branch of the upsert and fires the update
    // triggers, not the insert ones.
    exec(catalog.conn, "INSERT INTO catalog VALUES('claude:a',1,'/r','t','quiet',0,'{\"surface\":\"desktop\"}','p') "
                       "ON CONFLICT(key) DO UPDATE SET row=excluded.row");
    exec(catalog.conn, "DELETE FROM catalog WHERE key='codex:damaged'");
    EXPECT_EQ(rows_of(catalog.conn, facts_kept), rows_of(catalog.conn, facts_read_again));
    // Three rows, one inserted and one deleted, make three again; the update and the upsert do not
    // change the number.
    EXPECT_EQ(rows_of(catalog.conn, facts_kept).size(), 3u);

    // Writes made while a trigger was missing leave facts that may be stale:
    // the next writing opening reads them all again.
    exec(catalog.conn, "DROP TRIGGER catalog_facts_au");
    exec(catalog.conn, "UPDATE catalog SET row='{\"surface\":\"cli\"}' WHERE key='claude:a'");
    EXPECT_FALSE(row_facts_kept(catalog.conn).value_or(true));
    // Confirms that the facts really are stale now. Without this the comparison after the
    // reopening would pass even if nothing had been read again.
    EXPECT_NE(rows_of(catalog.conn, facts_kept), rows_of(catalog.conn, facts_read_again));
    // Taken after the update above, which moved the revision itself, so that what is compared
    // below is the effect of reading the facts again and nothing else.
    auto const revision = get_marker(catalog, "index_rev");
    auto reopened = folder.open();
    EXPECT_TRUE(row_facts_kept(reopened.conn).value_or(false));
    EXPECT_EQ(rows_of(reopened.conn, facts_kept), rows_of(reopened.conn, facts_read_again));
    EXPECT_EQ(get_marker(reopened, "index_rev"), revision) << "no session changed";
}

TEST(CatalogOpen, TheReaderWaitsForTheWriterToUpgrade)
{
    CatalogFolder folder;
    folder.make_old(5, "");
    // A reader cannot write, so it refuses an older version that a writer would upgrade. The same
    // file is accepted once a writer has opened it.
    auto refused = open_catalog_reader(folder.path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), unreadable("version 5"));
    (void)folder.open();
    auto reader = open_catalog_reader(folder.path);
    ASSERT_TRUE(reader) << reader.error();
}

TEST(CatalogOpen, ReaderIsReadOnlyInsideOneReadTransaction)
{
    CatalogFolder folder;
    // Characters that mean something in a URI.
    folder.path = folder.tree.path("odd #1?x=%20/metadata.sqlite");
    auto writer = folder.open();
    insert_row(writer.conn, "claude:a", "quiet", 10);

    auto reader = open_catalog_reader(folder.path);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(int_of(reader->conn, "SELECT count(*) FROM temp.available_catalog"), 1);
    // SQLite reports 0 here while a transaction is open. All queries of this reader therefore see
    // one state of the catalog.
    EXPECT_EQ(sqlite3_get_autocommit(reader->conn.raw()), 0);
    // The reader's snapshot holds the file until it is dropped.
    auto blocked = sqlite_exec(writer.conn, "INSERT INTO markers VALUES('x','y')");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "database is locked");
    EXPECT_EQ(int_of(reader->conn, "PRAGMA cache_size"), -1024);
    // The refusal must come from the connection itself being read-only, not from the lock that the
    // previous check met.
    auto write = sqlite_exec(reader->conn, "DELETE FROM catalog");
    ASSERT_FALSE(write);
    EXPECT_NE(write.error().message.find("readonly"), std::string::npos) << write.error();
    EXPECT_FALSE(reader->hidden_view);
}

TEST(CatalogOpen, RefusesPathsBeforeTouchingThem)
{
    CatalogFolder folder;
    auto protected_path = folder.tree.path("Documents/metadata.sqlite");
    auto missing = folder.tree.path("nowhere/metadata.sqlite");
    struct Case {
        std::string name;
        std::string path;
        std::string writer;
        std::string reader;
    };
    // Under a protected place the two openings answer differently: the writer names the
    // protection, the reader just says that the catalog is unavailable.
    std::vector<Case> cases = {
        {"not UTF-8", folder.tree.path("bad\xff/metadata.sqlite"), "metadata cache path invalid",
            "metadata cache path invalid"},
        {"protected place", protected_path, "metadata cache destination protected", "metadata cache unavailable"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = open_catalog(c.path);
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error(), c.writer);
        auto reader = open_catalog_reader(c.path);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error(), c.reader);
    }
    // The writer creates missing parent folders elsewhere, so this shows that the refusal came
    // before that step.
    EXPECT_FALSE(std::filesystem::exists(folder.tree.path("Documents")));
    // A reader does not create the missing folder; for it a catalog that does not exist is simply
    // unavailable.
    auto reader = open_catalog_reader(missing);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), "metadata cache unavailable");
    EXPECT_FALSE(std::filesystem::exists(folder.tree.path("nowhere")));
}

TEST(CatalogFileCheck, RefusesWhatCouldBeAnotherFile)
{
    struct Case {
        std::string name;
        // A plain function pointer is enough because the set-ups capture nothing; what they need
        // comes in through the tree.
        void (*setup)(TempTree const&);
        std::string path; // relative to the tree
        std::string message;
    };
    std::vector<Case> cases = {
        {"symlinked file",
            [](TempTree const& t) {
                t.write("real.sqlite", "");
                t.symlink("data/metadata.sqlite", t.path("real.sqlite"));
            },
            "data/metadata.sqlite", "metadata cache symlink rejected"},
        {"linked ancestor leading to a folder others may write to",
            [](TempTree const& t) {
                ::chmod(t.mkdir("elsewhere").c_str(), 0777);
                t.mkdir("elsewhere/data");
                t.symlink("link", t.path("elsewhere"));
            },
            "link/data/metadata.sqlite", "metadata cache symlink rejected"},
        {"linked ancestor of another user",
            [](TempTree const& t) {
                t.mkdir("elsewhere/data");
                auto link = t.symlink("link", t.path("elsewhere"));
                // Giving a link to another user needs privileges on Linux, so this case and the
                // next have to run with them. lchown changes the link itself, not the folder it
                // points to.
                ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
            },
            "link/data/metadata.sqlite", "metadata cache symlink rejected"},
        {"linked ancestor leading to a folder of another user",
            [](TempTree const& t) {
                ASSERT_EQ(::chown(t.mkdir("elsewhere").c_str(), 4242, 4242), 0);
                t.mkdir("elsewhere/data");
                t.symlink("link", t.path("elsewhere"));
            },
            "link/data/metadata.sqlite", "metadata cache symlink rejected"},
        {"dangling link",
            [](TempTree const& t) { t.symlink("data/metadata.sqlite", t.path("missing")); },
            "data/metadata.sqlite", "metadata cache symlink rejected"},
        {"hard-linked file",
            [](TempTree const& t) {
                auto file = t.write("data/metadata.sqlite", "");
                ::link(file.c_str(), t.path("data/other").c_str());
            },
            "data/metadata.sqlite", "metadata cache hard link rejected"},
        {"oversized file",
            [](TempTree const& t) {
                auto file = t.write("data/metadata.sqlite", "");
                // One byte over the limit of 134217728. Growing an empty file this way writes no
                // data, so the case stays quick.
                std::filesystem::resize_file(file, 134'217'729);
            },
            "data/metadata.sqlite",
            "metadata catalog is not a regular file or is over its size budget; the file is kept as it is"},
        {"not a regular file",
            [](TempTree const& t) { ::mkfifo(t.mkdir("data").append("/metadata.sqlite").c_str(), 0600); },
            "data/metadata.sqlite",
            "metadata catalog is not a regular file or is over its size budget; the file is kept as it is"},
        {"-wal beside it",
            [](TempTree const& t) { t.write("data/metadata.sqlite-wal", ""); },
            "data/metadata.sqlite",
            "metadata catalog has an unexpected -wal file beside it; both are kept as they are"},
        {"-shm link beside it",
            [](TempTree const& t) { t.symlink("data/metadata.sqlite-shm", "/nonexistent"); },
            "data/metadata.sqlite",
            "metadata catalog has an unexpected -shm file beside it; both are kept as they are"},
        {"hard-linked journal",
            [](TempTree const& t) {
                // The journal gets the same hard-link check as the database, because SQLite would
                // write through it to whatever other name the file has.
                auto journal = t.write("data/metadata.sqlite-journal", "");
                ::link(journal.c_str(), t.path("data/j2").c_str());
            },
            "data/metadata.sqlite", "metadata catalog journal hard link rejected"},
        {"journal folder",
            [](TempTree const& t) { t.mkdir("data/metadata.sqlite-journal"); },
            "data/metadata.sqlite", "metadata catalog journal is not a regular file; both are kept as they are"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        ScopedEnv home("HOME", tree.root().c_str());
        c.setup(tree);
        // The check is called by itself first and through open_catalog afterwards. The same
        // message from both shows that the opening passes this refusal on unchanged.
        auto checked = check_catalog_file(tree.path(c.path));
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.message);
        auto writer = open_catalog(tree.path(c.path));
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error(), c.message);
    }
}

// A home or ~/.config that is a link of the user's own, as many set-ups have.
TEST(CatalogFileCheck, AcceptsALinkedFolderOfTheUserOnTheWay)
{
    TempTree tree;
    ScopedEnv home("HOME", tree.root().c_str());
    tree.mkdir("dotfiles/config/vorna");
    // This link and its target belong to the user running the test, and the target has not been
    // opened to others. That sets it apart from the refused links above.
    tree.symlink(".config", tree.path("dotfiles/config"));
    auto path = tree.path(".config/vorna/metadata.sqlite");
    auto checked = check_catalog_file(path);
    ASSERT_TRUE(checked) << checked.error();
    {
        auto writer = open_catalog(path);
        ASSERT_TRUE(writer) << writer.error();
    }
    // The catalog has to land in the folder the link points to, with the link itself left in
    // place.
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.path("dotfiles/config/vorna/metadata.sqlite")));
    auto reader = open_catalog_reader(path);
    ASSERT_TRUE(reader) << reader.error();
}

TEST(CatalogFileCheck, MakesTheParentFolderOrSaysWhyNot)
{
    TempTree tree;
    EXPECT_TRUE(check_catalog_file(tree.path("a/b/metadata.sqlite")));
    EXPECT_TRUE(std::filesystem::is_directory(tree.path("a/b")));
    // The check makes the folder but not the file; creating the catalog is left to the opening.
    EXPECT_FALSE(std::filesystem::exists(tree.path("a/b/metadata.sqlite")));
    // A plain journal left by an interrupted write is SQLite's business.
    tree.write("a/b/metadata.sqlite-journal", "");
    EXPECT_TRUE(check_catalog_file(tree.path("a/b/metadata.sqlite")));

    tree.write("file", "x");
    // A regular file stands where a folder is needed, so the parent cannot be made. Just the start
    // of the message is compared, the rest being left open.
    auto blocked = check_catalog_file(tree.path("file/sub/metadata.sqlite"));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("metadata catalog's parent folder is unavailable")) << blocked.error();

    // An empty path has no parent folder to check or create, so it gets a message of its own.
    auto empty = check_catalog_file("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "metadata cache parent missing");
}

TEST(CatalogJournal, TriggersCountWatchedChangesOnly)
{
    CatalogFolder folder;
    auto catalog = folder.open();
    // The "?" for a missing marker can never equal one of the expected numbers, so a lost revision
    // shows up as a failure.
    auto revision = [&] { return get_marker(catalog, "index_rev").value_or("?"); };
    insert_row(catalog.conn, "claude:a", "quiet", 10, ",\"prompts\":1,\"account\":\"x\"");
    EXPECT_EQ(revision(), "1");
    EXPECT_EQ(text_of(catalog.conn, "SELECT key||'='||seq FROM index_changes"), "claude:a=1");

    struct Case {
        std::string name;
        std::string update;
        std::string revision_after;
    };
    // The cases run one after another on the same row and the revision carries over, so their
    // order matters: three unwatched changes leave it at 1, then each watched one adds 1. Changing
    // title and root in one statement is one step, from 6 to 7.
    std::vector<Case> cases = {
        {"prompts", "UPDATE catalog SET row=json_set(row,'$.prompts',2)", "1"},
        {"project name", "UPDATE catalog SET project_name='other'", "1"},
        {"same values", "UPDATE catalog SET status=status, row=row", "1"},
        {"updated", "UPDATE catalog SET updated=11", "2"},
        {"status", "UPDATE catalog SET status='running'", "3"},
        {"account", "UPDATE catalog SET row=json_set(row,'$.account','y')", "4"},
        {"folder_gone appears", "UPDATE catalog SET row=json_set(row,'$.folder_gone',json('true'))", "5"},
        {"codex_store", "UPDATE catalog SET row=json_set(row,'$.codex_store','1:2')", "6"},
        {"title and root at once", "UPDATE catalog SET title='n', root='/s'", "7"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        exec(catalog.conn, c.update);
        EXPECT_EQ(revision(), c.revision_after);
        // The key has one entry however often it changes, and that entry moves to the latest
        // revision.
        EXPECT_EQ(text_of(catalog.conn, "SELECT group_concat(key||'='||seq) FROM index_changes"),
            "claude:a=" + c.revision_after);
    }

    // A changed key is journalled under both names with one number, so that a client drops the old
    // key and picks up the new one at the same revision.
    exec(catalog.conn, "UPDATE catalog SET key='claude:b'");
    EXPECT_EQ(revision(), "8");
    EXPECT_EQ(text_of(catalog.conn, "SELECT group_concat(key||'='||seq,',') FROM (SELECT * FROM index_changes ORDER BY key)"),
        "claude:a=8,claude:b=8");

    // The repair row refers to the session's key. Deleting the session must take it along, which
    // works because the opening switches foreign keys on.
    exec(catalog.conn, "INSERT INTO date_repair VALUES('claude:b','s',0)");
    exec(catalog.conn, "DELETE FROM catalog");
    EXPECT_EQ(revision(), "9");
    EXPECT_EQ(int_of(catalog.conn, "SELECT count(*) FROM date_repair"), 0);
    // A deleted key keeps its entry, so that clients learn of the deletion.
    EXPECT_EQ(text_of(catalog.conn, "SELECT group_concat(key||'='||seq,',') FROM (SELECT * FROM index_changes ORDER BY key)"),
        "claude:a=8,claude:b=9");
}

TEST(CatalogMarkers, RoundTripAndWriteOnlyOnChange)
{
    CatalogFolder folder;
    auto catalog = folder.open();
    EXPECT_EQ(get_marker(catalog, "filters"), std::nullopt);
    // Quotes, SQL text and characters beyond ASCII would break or alter a statement put together
    // from strings; they come back unchanged when the value is bound.
    std::string odd = "it's \"odd\" — ünïcode; DROP TABLE markers;";
    ASSERT_TRUE(set_marker(catalog, "filters", odd));
    ASSERT_TRUE(set_marker(catalog, "o'key", ""));
    EXPECT_EQ(get_marker(catalog, "filters"), odd);
    EXPECT_EQ(get_marker(catalog, "o'key"), "");

    // SQLite counts the rows this connection has written, so an equal count shows that setting the
    // same value wrote nothing, and a count one higher that a new value wrote one row.
    auto changes = [&] { return sqlite3_total_changes64(catalog.conn.raw()); };
    auto before = changes();
    ASSERT_TRUE(set_marker(catalog, "filters", odd));
    EXPECT_EQ(changes(), before);
    ASSERT_TRUE(set_marker(catalog, "filters", "new"));
    EXPECT_EQ(changes(), before + 1);
    EXPECT_EQ(get_marker(catalog, "filters"), "new");

    // The column's text affinity would turn a number into text; a blob stays what it is.
    exec(catalog.conn, "UPDATE markers SET value=x'37' WHERE key='filters'");
    // A value that is not text is treated like a missing marker instead of being converted.
    EXPECT_EQ(get_marker(catalog, "filters"), std::nullopt);
    exec(catalog.conn, "DROP TABLE markers");
    // Reading answers a missing table with no value, while writing hands back SQLite's message.
    // Callers can notice the failure just on the writing side.
    EXPECT_EQ(get_marker(catalog, "index_rev"), std::nullopt);
    auto refused = set_marker(catalog, "a", "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no such table: markers");
}

TEST(CatalogJournal, TrimKeepsTheNewestEntries)
{
    struct Case {
        int entries;
        std::string floor_before;
        std::int64_t left;
        std::string floor_after;
        std::int64_t oldest_left;
    };
    // Up to 8192 entries stay. With 8200 the 8 oldest go, the floor becomes 8 and the oldest one
    // left is 9. The last case drops entry 1, but the floor is already 100 and must not sink.
    std::vector<Case> cases = {
        {8192, "0", 8192, "0", 1},
        {8193, "0", 8192, "1", 2},
        {8200, "0", 8192, "8", 9},
        {8193, "100", 8192, "100", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.entries);
        CatalogFolder folder;
        auto catalog = folder.open();
        // Fills the journal directly with keys k1, k2 and so on, numbered from 1, without going
        // through the triggers. The number of each entry is therefore known in advance.
        exec(catalog.conn,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(c.entries)
                + ") INSERT INTO index_changes SELECT 'k'||i, i FROM n");
        ASSERT_TRUE(set_marker(catalog, "index_floor", c.floor_before));
        ASSERT_TRUE(trim_index_changes(catalog));
        EXPECT_EQ(int_of(catalog.conn, "SELECT count(*) FROM index_changes"), c.left);
        EXPECT_EQ(int_of(catalog.conn, "SELECT min(seq) FROM index_changes"), c.oldest_left);
        EXPECT_EQ(get_marker(catalog, "index_floor"), c.floor_after);
    }
}

TEST(CatalogRevision, SipHashMatchesPublishedVectors)
{
    // The reference SipHash-2-4 vectors (key 00..0f, message 00..n-1) prove the
    // rounds and the padding; SipHash-1-3 with a zero key is what the token uses.
    std::string message;
    for (int i = 0; i < 64; ++i)
        message += static_cast<char>(i);
    // The two halves of the key bytes 00 to 0f, read as little-endian numbers, which is why the
    // digits appear in reverse.
    std::uint64_t const k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // The lengths sit around the 8-byte block: 7 bytes leave room for just the length byte in the
    // last block, 8 bytes fill a block and need another one for the length, and 15 and 63 repeat
    // the first situation after whole blocks.
    EXPECT_EQ(sip_hash(message.substr(0, 0), k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(sip_hash(message.substr(0, 1), k0, k1, 2, 4), 0x74f839c593dc67fdULL);
    EXPECT_EQ(sip_hash(message.substr(0, 7), k0, k1, 2, 4), 0xab0200f58b01d137ULL);
    EXPECT_EQ(sip_hash(message.substr(0, 8), k0, k1, 2, 4), 0x93f5f5799a932462ULL);
    EXPECT_EQ(sip_hash(message.substr(0, 15), k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(sip_hash(message.substr(0, 63), k0, k1, 2, 4), 0x958a324ceb064572ULL);
    EXPECT_EQ(sip_hash_1_3(""), 0xd1fba762150c532cULL);
    EXPECT_EQ(sip_hash_1_3("siphash"), 0x8264ceeccb16bcbeULL);
    EXPECT_EQ(sip_hash_1_3("digest-sip_hash"), 0xce31007e34130c0aULL);
}

TEST(CatalogRevision, TokenFollowsRevisionEpochAndScopes)
{
    CatalogFolder folder;
    auto catalog = folder.open();
    // The epoch is normally different for each new catalog. It is fixed here, together with the
    // revision and the scopes, so that the token can be compared with a constant.
    ASSERT_TRUE(set_marker(catalog, "index_epoch", "0123456789abcdef"));
    ASSERT_TRUE(set_marker(catalog, "index_rev", "42"));
    std::string scopes = "{\"codex\":\"1:2\",\"legacy_codex\":null,\"desktop\":true,\"cli\":true,\"live\":false,"
                         "\"accounts\":[],\"allowlisted\":false,\"ag_app\":true,\"ag_cli\":true}";
    ASSERT_TRUE(set_marker(catalog, "source_scopes", scopes));
    EXPECT_EQ(catalog_revision(catalog), "42:3e49a8e513344d4c");

    // One added space means the same as JSON but changes the token, so the scopes are hashed as
    // stored text. The part before the colon stays the plain revision.
    ASSERT_TRUE(set_marker(catalog, "source_scopes", scopes + " "));
    auto other_scopes = catalog_revision(catalog);
    EXPECT_TRUE(other_scopes.starts_with("42:"));
    EXPECT_NE(other_scopes, "42:3e49a8e513344d4c");

    // A missing revision counts as 0, and even without the marker table a token comes back instead
    // of an error.
    exec(catalog.conn, "DELETE FROM markers WHERE key='index_rev'");
    EXPECT_TRUE(catalog_revision(catalog).starts_with("0:"));
    exec(catalog.conn, "DROP TABLE markers");
    EXPECT_EQ(catalog_revision(catalog), "0:1dcbe1ce95dcba8e");

    // Two catalogs made apart differ by their epochs.
    CatalogFolder first, second;
    auto a = first.open();
    auto b = second.open();
    // Both catalogs are new and stand at revision 0. Without their epochs in the hash a client
    // could take the one for the other.
    EXPECT_NE(catalog_revision(a), catalog_revision(b));
    EXPECT_TRUE(catalog_revision(a).starts_with("0:"));
    EXPECT_EQ(catalog_revision(a), catalog_revision(a));
}

// What a scan's writer hands on, the next one keeps only when nothing was
// written in between: by whatever connection, through whatever path.
TEST(CatalogGeneration, HandedOnWhileTheContentStaysTheSame)
{
    CatalogFolder folder;
    std::uint64_t first = 0;
    {
        auto writer = folder.open();
        insert_row(writer.conn, "claude:a", "quiet", 10);
        first = content_generation(writer);
        EXPECT_NE(first, 0u);
        // Must be called while the writer is still open. The next opening gets the same number
        // only because of this call; a writer that closes without it passes on nothing.
        hand_on_content_generation(writer);
    }
    auto writer = folder.open();
    EXPECT_EQ(content_generation(writer), first);

    // Markers that move on every scan, and temporary tables, leave it.
    ASSERT_TRUE(set_uncounted_marker(writer, "source_verification", "claude:a"));
    ASSERT_TRUE(build_available_view(writer, std::nullopt));
    EXPECT_EQ(content_generation(writer), first);

    // An ordinary marker counts as content, so the number has to change. It must also differ from
    // 0, which stands for an unknown generation.
    ASSERT_TRUE(set_marker(writer, "claude_asks_sweep", "done"));
    auto const second = content_generation(writer);
    EXPECT_NE(second, first);
    EXPECT_NE(second, 0u);
    exec(writer.conn, "BEGIN");
    exec(writer.conn, "UPDATE catalog SET project_name='other'");
    // What an open transaction has written may still be undone, so no number can be promised for
    // it and 0 is returned.
    EXPECT_EQ(content_generation(writer), 0u) << "an open transaction tells nothing";
    exec(writer.conn, "ROLLBACK");
    auto const third = content_generation(writer);
    EXPECT_NE(third, second) << "rolled back, the rows are as before, but that is not known";
    hand_on_content_generation(writer);
    // Looks at the number the new writer took over when it opened, before content_generation has
    // been called on it.
    EXPECT_EQ(folder.open().watch.generation, third);
}

TEST(CatalogGeneration, MovesWhenAnythingElseWrites)
{
    struct Case {
        std::string name;
        std::function<void(CatalogFolder const&)> between;
    };
    // The first case changes project_name, which leaves index_rev as it was, so the generation
    // cannot rest on the revision alone. In the last the bytes are the same but the file is
    // another one.
    std::vector<Case> const cases = {
        {"another connection, a column no trigger watches",
            [](CatalogFolder const& folder) {
                auto conn = raw_open(folder.path);
                exec(conn, "UPDATE catalog SET project_name='renamed'");
            }},
        {"a writer that does not hand on",
            [](CatalogFolder const& folder) {
                auto writer = folder.open();
                ASSERT_TRUE(set_marker(writer, "evicted", "true"));
            }},
        {"the file replaced by a copy of itself",
            [](CatalogFolder const& folder) {
                // The copy gets a file of its own and then takes over the path. Neither its
                // content nor its name gives the exchange away, so its identity has to be looked
                // at.
                std::filesystem::copy_file(folder.path, folder.path + ".copy");
                std::filesystem::rename(folder.path + ".copy", folder.path);
            }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogFolder folder;
        std::uint64_t handed = 0;
        {
            auto writer = folder.open();
            insert_row(writer.conn, "claude:a", "quiet", 10);
            handed = content_generation(writer);
            hand_on_content_generation(writer);
        }
        c.between(folder);
        auto writer = folder.open();
        auto const now = content_generation(writer);
        // The number may not be the one handed on, nor 0: after a foreign write a new writer
        // starts with a known generation of its own.
        EXPECT_NE(now, handed);
        EXPECT_NE(now, 0u);
    }

    // A commit by another connection while a writer is open leaves its
    // generation unknown, and it hands on nothing.
    CatalogFolder folder;
    std::uint64_t before = 0;
    {
        auto writer = folder.open();
        before = content_generation(writer);
        EXPECT_NE(before, 0u);
        auto other = raw_open(folder.path);
        insert_row(other, "claude:b", "quiet", 11);
        // The other connection's commit came after this writer had opened, so the writer can no
        // longer say which content its number belongs to.
        EXPECT_EQ(content_generation(writer), 0u);
        // Called with an unknown generation on purpose. It must not pass on the number from
        // before, which the next opening would then take for the present content.
        hand_on_content_generation(writer);
    }
    auto writer = folder.open();
    EXPECT_NE(content_generation(writer), 0u);
    // The next writer starts afresh: it has a known number that differs from the one before the
    // foreign commit, and it reads the row which that commit added.
    EXPECT_NE(content_generation(writer), before);
    EXPECT_EQ(int_of(writer.conn, "SELECT count(*) FROM catalog"), 1);
}
