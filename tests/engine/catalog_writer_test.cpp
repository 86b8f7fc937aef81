/*
 * Runs write_catalog_rows against a real SQLite file in a temporary tree and checks what it leaves
 * behind: rows, change journal, markers, counters and stderr text. The fixture opens the catalog
 * before each test, and its helpers write through the writer but read back with plain SQL, so
 * stored state is judged apart from the code that wrote it. Limits are shrunk through WriterLimits
 * to reach eviction and full-catalog cases with a few rows. Full disks and refused inserts come
 * from temporary triggers. A statement trace shows when a repeated call runs no SQL.
 */
#include "engine/catalog/writer.h"

#include "engine/catalog/markers.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace {

// The date goes into both updated and source_ts, and 0 stands for an undated session. The key is
// the id behind "codex:", so session("a", 100) is found under "codex:a" and keys sort in id order.
Row session(std::string const& id, double updated)
{
    Row row;
    row.key = "codex:" + id;
    row.tool = "codex";
    row.id = id;
    row.title = "session " + id;
    row.account = "default";
    row.root = "/w/app";
    row.project_name = "app";
    row.source = "/h/.codex/sessions/" + id + ".jsonl";
    row.updated = updated;
    row.source_ts = updated;
    return row;
}

// Takes its row by value, so the caller's copy stays unmarked. The mark is what the eviction tests
// rely on to keep a row however old it is.
Row purged(Row row)
{
    row.purged = "gone";
    return row;
}

class CatalogWriter : public ::testing::Test {
protected:
    // EXPECT is used because ASSERT returns without a value and cannot compile in a function that
    // returns one.
    MetadataCatalog open()
    {
        auto catalog = open_catalog(m_path);
        EXPECT_TRUE(catalog) << catalog.error();
        return std::move(catalog).value();
    }

    // A failed query is recorded as a test failure and yields no rows, so comparisons after it
    // still run. Code that indexes the result needs a size check first, or at(), which throws on
    // an empty one.
    SqliteRows query(std::string_view sql, SqliteParams const& params = {})
    {
        auto rows = sqlite_query_rows(db().conn, sql, params);
        EXPECT_TRUE(rows) << rows.error();
        return rows.value_or(SqliteRows {});
    }

    // ASSERT leaves only this helper, not the test that called it; the test goes on after a
    // failure. The same holds for write and add_date_repair.
    void exec(std::string_view sql)
    {
        auto done = sqlite_exec(db().conn, sql);
        ASSERT_TRUE(done) << done.error();
    }

    // For calls that must succeed. Tests that expect an error call write_catalog_rows themselves
    // and inspect its result.
    void write(std::vector<Row> const& rows, WriterLimits const& limits = kWriterLimits)
    {
        auto written = write_catalog_rows(db(), rows, limits);
        ASSERT_TRUE(written) << written.error();
    }

    // The stored keys in key order.
    MetadataCatalog& db() { return *m_db; }

    std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        for (auto const& row : query("SELECT key FROM catalog ORDER BY key"))
            out.push_back(*row[0].as_text());
        return out;
    }

    // Reads only the encoded row column, so equality with it says nothing about the separate
    // columns such as updated or title. Those need a query of their own, as in the first test.
    std::optional<Row> stored(std::string const& key)
    {
        return first_row_in_results(query("SELECT row FROM catalog WHERE key=?1", {key}));
    }

    // Markers are text, hence the conversion; -1 stands for a missing marker. Tests compare
    // differences from an earlier reading, never a fixed revision.
    std::int64_t index_rev() { return std::stoll(get_marker(db(), "index_rev").value_or("-1")); }

    // The key refers to a catalog row. While foreign keys are enforced, that row has to be written
    // first.
    void add_date_repair(std::string const& key)
    {
        auto added = sqlite_execute(db().conn, "INSERT INTO date_repair VALUES(?1,'1:2:3:4',-1)", {key});
        ASSERT_TRUE(added) << added.error();
    }

    bool has_date_repair(std::string const& key)
    {
        return !query("SELECT 1 FROM date_repair WHERE key=?1", {key}).empty();
    }

    std::vector<std::string> date_repair_keys()
    {
        std::vector<std::string> out;
        for (auto const& row : query("SELECT key FROM date_repair ORDER BY key"))
            out.push_back(*row[0].as_text());
        return out;
    }

    // The change journal, key by key.
    std::map<std::string, std::int64_t> journal()
    {
        std::map<std::string, std::int64_t> out;
        for (auto const& row : query("SELECT key,seq FROM index_changes"))
            out[*row[0].as_text()] = row[1].as_integer().value_or(-1);
        return out;
    }

    // SQLite counts the rows changed since the connection opened, including those changed by
    // triggers. Two equal readings therefore mean that no row was touched in between, not even in
    // the journal. A reopened connection starts again from zero.
    std::int64_t total_changes() { return query("SELECT total_changes()").at(0).at(0).as_integer().value_or(-1); }

    // The order of these members matters. They are built top to bottom, so the tree exists and
    // HOME points into it before open() reads m_path. They are destroyed bottom to top, so the
    // connection closes before the directory goes.
    TempTree m_tree;
    ScopedEnv m_home {"HOME", m_tree.root().c_str()};
    std::string m_path = m_tree.path("data/metadata.sqlite");
    // Optional so that a test can close and reopen the catalog. Call reset() before
    // emplace(open()): the argument is evaluated first, so without the reset the new connection
    // would open while the old one is still there.
    std::optional<MetadataCatalog> m_db {open()};
};

// The statements a connection starts.
class StatementLog {
public:
    // SQLite keeps one trace callback per connection, so a second log on the same catalog would
    // replace the first. The log sees statements from here until its destruction, including those
    // of the fixture's own query helpers.
    explicit StatementLog(MetadataCatalog& catalog) : m_db(catalog.conn.raw())
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementLog::record, this);
    }
    // An empty mask with a null callback turns tracing off. Without it the connection would go on
    // calling record with a pointer to a dead object.
    ~StatementLog() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    // The connection holds this object's address, so a copy would not receive the statements.
    // Deleting the copy operations also rules out moves.
    StatementLog(StatementLog const&) = delete;
    StatementLog& operator=(StatementLog const&) = delete;

    // Leaving out the version reads that tell whether the catalog changed.
    std::vector<std::string> statements() const
    {
        std::vector<std::string> out;
        // The match is on the exact text. A version read spelled in another way would count as a
        // statement and break the tests that expect none.
        std::ranges::copy_if(m_sql, std::back_inserter(out), [](std::string const& sql) {
            return sql != "PRAGMA data_version" && sql != "PRAGMA main.schema_version";
        });
        return out;
    }

private:
    // For this event SQLite passes the prepared statement as the third argument. It may also
    // report the start of a trigger within a statement, which adds the outer statement's text
    // again, so the number of entries is not strictly a number of calls.
    static int record(unsigned, void* self, void* stmt, void*)
    {
        if (char const* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))
            static_cast<StatementLog*>(self)->m_sql.emplace_back(sql);
        return 0;
    }

    sqlite3* m_db;
    std::vector<std::string> m_sql;
};

// The index is padded to three digits so that key order matches date order up to 1000 rows:
// sessions("s", 6, 300) gives s000 to s005, dated 300 to 305.
std::vector<Row> sessions(std::string const& prefix, int count, double first_updated)
{
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(session(fmt::format("{}{:03}", prefix, i), first_updated + i));
    return rows;
}

} // namespace

TEST_F(CatalogWriter, StoresColumnsAndTextsVerbatim)
{
    // The id, title and root carry characters that mean something in SQL literals or LIKE
    // patterns, so text pasted into a statement instead of bound would show up here. The fraction
    // .25 is exact in binary, which makes comparing for equality sound.
    Row odd = session("it's 100%_done", 1700000000.25);
    odd.title = "Quote ' double \" percent % under _ back \\ café 🚀";
    odd.root = "/w/o'neil/50%_x";
    odd.project_name = "o'neil ünï";
    odd.status = "waiting";
    odd.archived = true;
    Row plain = session("plain", 1700000000);
    write({odd, plain});

    auto rows = query("SELECT key,updated,root,title,status,archived,row,project_name FROM catalog ORDER BY key");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SqliteRow {SqliteValue::text(odd.key), SqliteValue::floating(1700000000.25),
                           SqliteValue::text(odd.root), SqliteValue::text(odd.title), SqliteValue::text("waiting"),
                           SqliteValue::integer(1), SqliteValue::text(encode_row(odd).value()),
                           SqliteValue::text(odd.project_name)}));
    // A whole-number date must still come back as a floating value, not as an integer.
    EXPECT_EQ(rows[1][1], SqliteValue::floating(1700000000.0));
    EXPECT_EQ(rows[1][5], SqliteValue::integer(0));
    EXPECT_EQ(stored(odd.key), odd);
    EXPECT_EQ(stored(plain.key), plain);
    EXPECT_EQ(db().write_calls.load(), 1u);
    EXPECT_EQ(db().skipped_total.load(), 0u);

    // The same key twice in one call: the later row is the one kept.
    Row later = plain;
    later.title = "later";
    write({plain, later});
    EXPECT_EQ(stored(plain.key), later);
}

TEST_F(CatalogWriter, UnchangedRowTouchesNothingAndOnlyWatchedChangesJournal)
{
    Row row = session("a", 100);
    write({row});
    auto const rev = index_rev();
    auto const journal = query("SELECT key,seq FROM index_changes");
    auto const changes = query("SELECT total_changes()");

    write({row});
    EXPECT_EQ(query("SELECT total_changes()"), changes);
    EXPECT_EQ(index_rev(), rev);
    EXPECT_EQ(query("SELECT key,seq FROM index_changes"), journal);

    // The prompt count and project name are stored, but the index does not watch them, so the
    // revision stays. A new status, below, raises it by one.
    Row more_prompts = row;
    more_prompts.prompts = 9;
    more_prompts.project_name = "renamed";
    write({more_prompts});
    EXPECT_EQ(stored(row.key), more_prompts);
    EXPECT_EQ(index_rev(), rev);

    Row moved = more_prompts;
    moved.status = "moved";
    write({moved});
    EXPECT_EQ(index_rev(), rev + 1);
}

TEST_F(CatalogWriter, WritesAtMostTheFirstRunOfRows)
{
    // Rows r000 to r512 are offered and the first 512 are taken, so r511 is the last one stored.
    // The call still succeeds, and r512 is left out without an error.
    auto rows = sessions("r", 513, 1000);
    write(rows);
    auto stored_keys = keys();
    ASSERT_EQ(stored_keys.size(), 512u);
    EXPECT_EQ(stored_keys.back(), "codex:r511");

    // With two rows per call, s000 and s001 join the 512 already stored and s002 is left out: 514.
    WriterLimits two;
    two.rows_per_call = 2;
    write(sessions("s", 3, 1000), two);
    EXPECT_EQ(keys().size(), 514u);
}

TEST_F(CatalogWriter, PassesOverRowsWithoutAFiniteDate)
{
    // NaN and infinity are passed over without failing the call and without counting as skipped.
    // Zero is finite, so the undated row is stored.
    Row nan = session("nan", std::numeric_limits<double>::quiet_NaN());
    Row inf = session("inf", std::numeric_limits<double>::infinity());
    Row undated = session("undated", 0);
    write({nan, inf, undated});
    EXPECT_EQ(keys(), std::vector<std::string> {undated.key});
    EXPECT_EQ(db().skipped_total.load(), 0u);
}

TEST_F(CatalogWriter, OneBadRowFailsTheWholeCall)
{
    write({session("kept", 50)});
    Row oversized = session("big", 200);
    // The title alone uses up the budget, so the row's other members push its encoding over it.
    oversized.title = std::string(kRowBudget, 'x');
    Row not_utf8 = session("bad", 200);
    // The byte 0xff never occurs in valid UTF-8.
    not_utf8.title = "\xff";
    struct Case {
        Row bad;
        std::string_view error;
    };
    Case const cases[] = {{oversized, kRowExceedsBudget}, {not_utf8, kEncodingFailed}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        Row changed = session("kept", 60);
        // The bad row comes last, behind an update and a new row that are both valid. Neither may
        // remain: "kept" stays at 50 rather than 60, and "new" is absent.
        auto written = write_catalog_rows(db(), std::vector<Row> {changed, session("new", 100), c.bad});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.error);
        EXPECT_EQ(keys(), std::vector<std::string> {"codex:kept"});
        EXPECT_EQ(stored("codex:kept")->updated, 50);
        // Still 1 from the first write, after both cases: a failed call is not counted.
        EXPECT_EQ(db().write_calls.load(), 1u);
    }

    // A row exactly at the budget is written.
    Row exact = session("exact", 300);
    // The title is emptied first so that the encoded size measures only the rest of the row. Each
    // 'y' then adds exactly one byte, since it needs no escaping, and the assertion confirms the
    // sum before the row is written.
    exact.title.clear();
    exact.title = std::string(kRowBudget - encode_row(exact)->size(), 'y');
    ASSERT_EQ(encode_row(exact)->size(), kRowBudget);
    write({exact});
    EXPECT_EQ(stored(exact.key), exact);
}

TEST_F(CatalogWriter, StatementErrorsRollTheCallBack)
{
    write({session("old", 50)});
    exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON catalog WHEN new.key LIKE 'codex:bad%' "
         "BEGIN SELECT RAISE(ABORT,'boom'); END");
    // "first" passes the trigger before "bad" is refused, so its absence below shows that work
    // already done in the call is undone.
    auto written = write_catalog_rows(db(), std::vector<Row> {session("first", 100), session("bad", 100)});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "boom");
    EXPECT_EQ(keys(), std::vector<std::string> {"codex:old"});
    // One entry, for "old": the journal is rolled back together with the rows it describes.
    EXPECT_EQ(query("SELECT count(*) FROM index_changes"), (SqliteRows {{SqliteValue::integer(1)}}));
    // The connection is usable again at once.
    write({session("after", 100)});
    EXPECT_EQ(keys().size(), 2u);
}

// SQLite's own "database or disk is full" from inside a statement; the second
// kind also ends the whole transaction first, as SQLite may do on a full file.
void register_disk_full(sqlite3* db)
{
    auto full = [](sqlite3_context* context, int, sqlite3_value**) {
        sqlite3_result_error_code(context, SQLITE_FULL);
    };
    // The rollback runs on the connection whose insert is calling this function, so by the time
    // the writer sees the error its transaction is already gone.
    auto full_rolled_back = [](sqlite3_context* context, int, sqlite3_value**) {
        sqlite3_exec(sqlite3_context_db_handle(context), "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_result_error_code(context, SQLITE_FULL);
    };
    sqlite3_create_function_v2(db, "disk_full", 0, SQLITE_UTF8, nullptr, full, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(
        db, "disk_full_rolled_back", 0, SQLITE_UTF8, nullptr, full_rolled_back, nullptr, nullptr, nullptr);
}

TEST_F(CatalogWriter, FullErrorIsAFullDiskUnlessTheFileIsAtItsLimit)
{
    register_disk_full(db().conn.raw());
    write({session("old", 50)});
    exec("CREATE TEMP TRIGGER fill BEFORE INSERT ON catalog WHEN new.key='codex:bad' "
         "BEGIN SELECT disk_full(); END");
    // The failing row sits in the middle, to tell apart a call that is dropped whole from one that
    // loses a single row and carries on with the next.
    std::vector<Row> const rows = {session("first", 100), session("bad", 100), session("last", 100)};

    // The file is far below its 32,768 pages: the disk itself is full.
    auto written = write_catalog_rows(db(), rows);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "the disk is full: the catalog was not written (database or disk is full)");
    EXPECT_EQ(keys(), std::vector<std::string> {"codex:old"});
    EXPECT_EQ(db().skipped_total.load(), 0u);

    // Within the head-room of its limit the catalog is full: only that row is left out.
    WriterLimits at_limit;
    // A head-room of a million pages is larger than the whole page limit, so a file of any size
    // counts as being at its limit. The same trigger and the same rows now lead to a skip instead
    // of an error.
    at_limit.page_headroom = 1'000'000;
    ::testing::internal::CaptureStderr();
    write(rows, at_limit);
    std::string const printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(keys(), (std::vector<std::string> {"codex:first", "codex:last", "codex:old"}));
    EXPECT_EQ(db().skipped_total.load(), 1u);
    EXPECT_EQ(printed, catalog_full_line(1, at_limit) + "\n");
    // The marker holds the count as text, so a later reader of the catalog can find it without the
    // stderr line.
    EXPECT_EQ(get_marker(db(), "full_skipped"), "1");
}

TEST_F(CatalogWriter, FullCatalogThatLostTheTransactionSkipsTheWholeCall)
{
    register_disk_full(db().conn.raw());
    write({session("old", 50)});
    // RAISE(ROLLBACK) ends the whole transaction, as SQLite may do on a full file.
    exec("CREATE TEMP TRIGGER fill BEFORE INSERT ON catalog WHEN new.key='codex:bad' "
         "BEGIN SELECT disk_full_rolled_back(); END");
    WriterLimits at_limit;
    at_limit.page_headroom = 1'000'000;
    ::testing::internal::CaptureStderr();
    // Four rows but three distinct keys: the repeated "first" is counted once. "first" is also
    // lost although its insert had succeeded, because the rollback took it along.
    write({session("first", 100), session("bad", 100), session("last", 100), session("first", 100)}, at_limit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), catalog_full_line(3, at_limit) + "\n");
    EXPECT_EQ(keys(), std::vector<std::string> {"codex:old"});
    EXPECT_EQ(db().skipped_total.load(), 3u);
    EXPECT_EQ(get_marker(db(), "full_skipped"), "3");
    // Losing the transaction leaves the connection usable: with no trigger in the way, the next
    // write goes through even under the same limits.
    write({session("after", 100)}, at_limit);
    EXPECT_EQ(keys().size(), 2u);
}

TEST_F(CatalogWriter, FileAtItsPageLimitSkipsWhatDoesNotFit)
{
    write({session("old", 50)});
    exec("PRAGMA max_page_count=1"); // SQLite keeps it at the current size
    Row big = session("big", 100);
    // The title leaves 1024 bytes for the other members, so the row is within its budget yet needs
    // pages the file may not add.
    big.title = std::string(kRowBudget - 1024, 'z');
    ::testing::internal::CaptureStderr();
    write({big});
    std::string const printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(keys(), std::vector<std::string> {"codex:old"});
    EXPECT_EQ(db().skipped_total.load(), 1u);
    EXPECT_EQ(printed, catalog_full_line(1) + "\n");
    // Whether SQLite kept the transaction or not, the connection goes on.
    exec("PRAGMA max_page_count=32768");
    // The skip is not remembered against the key: once the limit is lifted, the same row is
    // written.
    write({big});
    EXPECT_EQ(stored(big.key), big);
}

TEST_F(CatalogWriter, EvictsTheOldestUnpurgedRowsAtTheSessionLimit)
{
    // Two purged and six other rows fill the limit of 8, and two new keys would pass it. One batch
    // of three goes: s000, s001 and s002. The purged rows are older still but stay, so 8 - 3 + 2
    // leaves 7.
    WriterLimits limits;
    limits.session_limit = 8;
    limits.eviction_batch = 3;
    // Stored: two purged rows older than everything, six others at 300…800.
    write({purged(session("p0", 100)), purged(session("p1", 200))}, limits);
    write(sessions("s", 6, 300), limits);
    // A repair row on the session about to be evicted, to show that it goes together with its
    // catalog row.
    add_date_repair("codex:s000");
    auto const rev = index_rev();

    Row newest_update = session("s005", 900);
    write({session("n0", 1000), session("it's 50%_", 1001), newest_update}, limits);

    EXPECT_EQ(keys(), (std::vector<std::string> {"codex:it's 50%_", "codex:n0", "codex:p0", "codex:p1",
                          "codex:s003", "codex:s004", "codex:s005"}));
    EXPECT_EQ(stored("codex:s005"), newest_update);
    EXPECT_EQ(get_marker(db(), "evicted"), "true");
    EXPECT_FALSE(has_date_repair("codex:s000"));
    // Three deletions, two insertions and one watched update, each journalled.
    EXPECT_EQ(index_rev(), rev + 6);
    // A deletion leaves its key in the journal, so a reader of the journal can learn that the row
    // is gone.
    EXPECT_EQ(query("SELECT key FROM index_changes WHERE key IN ('codex:s000','codex:s001','codex:s002')").size(), 3u);
}

TEST_F(CatalogWriter, EvictsTheNewestWhenIncomingRowsAreOlderThanAllStored)
{
    WriterLimits limits;
    limits.session_limit = 4;
    limits.eviction_batch = 2;
    write({session("a", 300), session("b", 400), purged(session("c", 500)), session("d", 600)}, limits);
    // The newcomer, at 50, is older than all four stored rows, so eviction turns round and takes
    // the newest: "d" at 600 and "b" at 400. "c" at 500 lies between them but is purged, and
    // stays.
    write({session("older", 50)}, limits);
    EXPECT_EQ(keys(), (std::vector<std::string> {"codex:a", "codex:c", "codex:older"}));

    // Undated rows count as 0 on both sides: with an undated row stored, an
    // undated newcomer reaches no further back, so the oldest go first.
    write({session("undated", 0)}, limits);
    // The first undated row brought the catalog to its limit of 4 without evicting. This one
    // forces a batch of two, and since 0 is no older than the stored 0, the oldest go: "undated"
    // at 0 and "older" at 50.
    write({session("undated2", 0)}, limits);
    EXPECT_EQ(keys(), (std::vector<std::string> {"codex:a", "codex:c", "codex:undated2"}));
}

TEST_F(CatalogWriter, EvictsWhenTheFileIsPastItsPageThresholdAndTheCallGrows)
{
    WriterLimits limits;
    // Every file is past a threshold of 0, so only the growth of a call decides. The first write
    // grows too, but an empty catalog has nothing to evict.
    limits.page_threshold = 0;
    limits.eviction_batch = 1;
    write(sessions("s", 4, 100), limits);
    ASSERT_EQ(keys().size(), 4u);

    // The row gets a newer date but a shorter title, so the call adds no bytes and evicts nothing.
    Row shorter = session("s003", 500);
    shorter.title = "s";
    write({shorter}, limits);
    EXPECT_EQ(keys().size(), 4u);
    EXPECT_EQ(get_marker(db(), "evicted"), std::nullopt);

    // Now the text grows, and a batch of one removes s000, the oldest. s003 is the row being
    // written.
    Row longer = shorter;
    longer.title = "a much longer title than before";
    write({longer}, limits);
    EXPECT_EQ(keys(), (std::vector<std::string> {"codex:s001", "codex:s002", "codex:s003"}));
    EXPECT_EQ(get_marker(db(), "evicted"), "true");
}

TEST_F(CatalogWriter, FullOfPurgedRowsSkipsNewSessionsAndReportsThem)
{
    WriterLimits limits;
    limits.session_limit = 5;
    auto stored_rows = sessions("p", 5, 100);
    for (auto& row : stored_rows)
        row = purged(row);
    write(stored_rows, limits);

    // The three new sessions come before the two updates, so the updates are reached only after
    // rows have been skipped. They need no new place and are stored even though the catalog is
    // full.
    auto first_call = sessions("n", 3, 1000);
    Row update_a = stored_rows[0];
    update_a.prompts = 4;
    Row update_b = stored_rows[1];
    update_b.status = "waiting";
    first_call.push_back(update_a);
    first_call.push_back(update_b);
    ::testing::internal::CaptureStderr();
    write(first_call, limits);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, catalog_full_line(3, limits) + "\n");
    EXPECT_EQ(keys().size(), 5u);
    EXPECT_EQ(stored(update_a.key), update_a);
    EXPECT_EQ(stored(update_b.key), update_b);
    EXPECT_EQ(get_marker(db(), "full_skipped"), "3");
    EXPECT_EQ(get_marker(db(), "evicted"), std::nullopt);

    ::testing::internal::CaptureStderr();
    write(sessions("m", 2, 2000), limits);
    printed = ::testing::internal::GetCapturedStderr();
    // The count runs on through the connection: 3 from the call before and 2 from this one make 5.
    // A call that skips nothing prints nothing and leaves the marker as it was.
    EXPECT_EQ(printed, catalog_full_line(5, limits) + "\n");
    EXPECT_EQ(get_marker(db(), "full_skipped"), "5");

    ::testing::internal::CaptureStderr();
    write({update_a}, limits);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(get_marker(db(), "full_skipped"), "5");

    // The next scan's first call that skips nothing clears the report; later calls leave the marker alone.
    m_db.reset();
    m_db.emplace(open());
    write({update_a}, limits);
    EXPECT_EQ(get_marker(db(), "full_skipped"), std::nullopt);
    // A value no call would have written here, so the last check can tell a marker left alone from
    // one written again or cleared.
    ASSERT_TRUE(set_marker(db(), "full_skipped", "7"));
    write({update_b}, limits);
    EXPECT_EQ(get_marker(db(), "full_skipped"), "7");
}

// Needs no database, so it stands outside the fixture. It pins the whole sentence, with the
// default limits in it, because other tests compare stderr only with what this same function
// returns.
TEST(CatalogWriterLine, NamesTheRealLimits)
{
    EXPECT_EQ(catalog_full_line(3),
        "agent-vorna: METADATA CATALOG FULL: it holds at most 65536 sessions and 134217728 bytes and can evict none "
        "more, because the rest are sessions whose files are gone and Vorna keeps them; 3 sessions were not recorded "
        "or updated this scan (the others were)");
}

// A repair row stays only if the next write of its key is still undated and has the same source
// and command-line id.
TEST_F(CatalogWriter, DateRepairStateSurvivesOnlyForAnUnchangedUndatedRow)
{
    Row base = session("u", 0);
    base.cli_id = "cli-1";
    struct Case {
        std::string_view label;
        double updated;
        std::optional<std::string> source;
        std::optional<std::string> cli_id;
        bool kept;
    };
    Case const cases[] = {
        {"undated, unchanged", 0, base.source, base.cli_id, true},
        {"undated, new source", 0, "/h/other.jsonl", base.cli_id, false},
        {"undated, source gone", 0, std::nullopt, base.cli_id, false},
        {"undated, new command-line id", 0, base.source, "cli-2", false},
        {"dated", 1700000000, base.source, base.cli_id, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        write({base});
        add_date_repair(base.key);
        Row next = base;
        next.updated = c.updated;
        next.source = c.source;
        next.cli_id = c.cli_id;
        // The title changes in every case, so the row is always rewritten. The first case thus
        // shows that a rewrite alone does not end the repair.
        next.title = "changed";
        write({next});
        EXPECT_EQ(has_date_repair(base.key), c.kept);
        // Empties the catalog so that the next case starts by inserting base afresh, not from this
        // one's changed row.
        exec("DELETE FROM catalog");
    }
}

// A stored text that is not JSON (the trigger is set aside while it is made)
// is replaced by the next write of its key, whatever that write reads of it:
// the journal's watched members, the date repair's source, the eviction's
// purged mark.
TEST_F(CatalogWriter, AStoredTextThatIsNotJsonIsReplacedByTheNextWrite)
{
    WriterLimits limits;
    limits.session_limit = 4;
    limits.eviction_batch = 1;
    write({session("dated", 100), session("undated", 0), session("other", 50), session("old", 10)}, limits);
    add_date_repair("codex:undated");
    // The text is JSON cut off after its first member name. "other" keeps a readable row, so the
    // eviction below has one of each kind to choose from.
    exec("DROP TRIGGER catalog_index_au; UPDATE catalog SET row='{\"key\":' WHERE key<>'codex:other';");
    m_db.reset();
    m_db.emplace(open());
    auto const rev = index_rev();

    Row undated = session("undated", 0);
    undated.title = "undated, read again";
    // Four rows are stored and "new" is a fifth, so one has to go. "undated" has the earliest date
    // but is being written by this call; "old", at 10, is next.
    write({session("dated", 200), undated, session("new", 300)}, limits);

    EXPECT_EQ(stored("codex:dated"), session("dated", 200));
    EXPECT_EQ(stored("codex:undated"), undated);
    // The source sent is the same as before, but the stored one cannot be read to compare, so the
    // repair ends.
    EXPECT_FALSE(has_date_repair("codex:undated"));
    // The row that could not be read made room for the new one.
    EXPECT_EQ(keys(), (std::vector<std::string> {"codex:dated", "codex:new", "codex:other", "codex:undated"}));
    // Two rows replaced, "old" deleted and "new" inserted make four journalled changes.
    EXPECT_EQ(index_rev(), rev + 4);
    EXPECT_EQ(journal().count("codex:undated"), 1U);
}

TEST_F(CatalogWriter, AnotherWriterHoldingTheLockFailsTheCallUntouched)
{
    auto other = sqlite_open(m_path, kCatalogOpenFlags, 0);
    ASSERT_TRUE(other) << other.error();
    // Takes the write lock at once, before anything is written, so the writer's call fails at its
    // start and does not count in write_calls.
    ASSERT_TRUE(sqlite_exec(*other, "BEGIN IMMEDIATE"));
    auto written = write_catalog_rows(db(), std::vector<Row> {session("a", 1)});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "database is locked");
    EXPECT_EQ(db().write_calls.load(), 0u);
    ASSERT_TRUE(sqlite_exec(*other, "ROLLBACK"));
    write({session("a", 1)});
    EXPECT_EQ(keys(), std::vector<std::string> {"codex:a"});
}

TEST_F(CatalogWriter, BatchWrittenAgainChangesNothingButWhatChanged)
{
    Row dated = session("dated", 100);
    Row kept = session("kept", 0);
    kept.cli_id = "cli-1";
    Row moving = session("moving", 0);
    moving.cli_id = "cli-1";
    Row plain = session("plain", 200);
    Row changing = session("changing", 300);
    std::vector<Row> batch = {dated, kept, moving, plain, changing};
    write(batch);
    add_date_repair(kept.key);

    // The same batch again: no statement changes anything.
    auto const rev = index_rev();
    auto const journal_before = journal();
    auto const changes = total_changes();
    // A call that changes nothing still succeeds and is counted, hence two write calls below.
    write(batch);
    EXPECT_EQ(total_changes(), changes);
    EXPECT_EQ(index_rev(), rev);
    EXPECT_EQ(journal(), journal_before);
    EXPECT_EQ(date_repair_keys(), std::vector<std::string> {kept.key});
    EXPECT_EQ(db().write_calls.load(), 2u);

    // Unchanged rows still follow the date repair rule: a dated row ends its
    // repair, an undated one keeps it unless its source moved. The changed
    // rows of the same call are written and journalled.
    add_date_repair(dated.key);
    add_date_repair(moving.key);
    // Index 2 is "moving" and 4 is "changing". Only these two differ from what is stored; the
    // repair of "dated" ends without its catalog row being journalled.
    batch[2].source = "/h/elsewhere.jsonl";
    batch[4].status = "waiting";
    write(batch);
    EXPECT_EQ(date_repair_keys(), std::vector<std::string> {kept.key});
    EXPECT_EQ(stored(moving.key), batch[2]);
    EXPECT_EQ(stored(changing.key), batch[4]);
    EXPECT_EQ(index_rev(), rev + 2);
    auto expected_journal = journal_before;
    // Sequence numbers follow the order of the batch, one revision for each changed row. The other
    // entries keep the numbers they had.
    expected_journal[moving.key] = rev + 1;
    expected_journal[changing.key] = rev + 2;
    EXPECT_EQ(journal(), expected_journal);
    for (auto const& row : batch)
        EXPECT_EQ(stored(row.key), row) << row.key;
}

TEST_F(CatalogWriter, LaterRowOfAKeyWinsOverAnEarlierOneInTheSameCall)
{
    Row original = session("a", 100);
    Row changed = original;
    changed.status = "waiting";
    write({original});
    auto const rev = index_rev();

    // The later row equals what was stored before the call, not what the
    // earlier row left.
    write({changed, original});
    EXPECT_EQ(stored(original.key), original);
    EXPECT_EQ(index_rev(), rev + 2);

    // Here the first row matches what is stored and costs nothing, so only the second adds a
    // revision.
    write({original, changed});
    EXPECT_EQ(stored(original.key), changed);
    EXPECT_EQ(index_rev(), rev + 3);
}

TEST_F(CatalogWriter, UnchangedRowsAtTheSessionLimitLeaveRoomForNoMore)
{
    WriterLimits limits;
    limits.session_limit = 3;
    std::vector<Row> stored_rows = {session("s0", 100), session("s1", 200)};
    write(stored_rows, limits);

    // Eviction is due but finds nothing to delete: every stored row is incoming.
    auto call = stored_rows;
    call.push_back(session("n0", 300));
    call.push_back(session("n1", 400));
    ::testing::internal::CaptureStderr();
    write(call, limits);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), catalog_full_line(1, limits) + "\n");
    EXPECT_EQ(keys(), (std::vector<std::string> {"codex:n0", "codex:s0", "codex:s1"}));
    EXPECT_EQ(db().skipped_total.load(), 1u);
    EXPECT_EQ(get_marker(db(), "evicted"), std::nullopt);
}

TEST_F(CatalogWriter, StoredTextThatIsNotUtf8IsOverwritten)
{
    Row row = session("a", 100);
    write({row});
    std::string damaged = encode_row(row).value();
    // The first match lies in the title; the source path has "sessions/a" instead. One byte
    // becomes invalid UTF-8 while the length stays the same.
    damaged[damaged.find("session a")] = '\xff';
    // Bound as a blob and cast, so SQLite stores the bytes unchecked but with the type text, just
    // as a normal row has it.
    auto set = sqlite_execute(db().conn, "UPDATE catalog SET row=CAST(?1 AS TEXT) WHERE key=?2",
        {SqliteBlob {damaged}, row.key});
    ASSERT_TRUE(set) << set.error();

    // The same row that was stored before the damage. It must not pass for unchanged, or the
    // broken text would stay.
    write({row});
    EXPECT_EQ(stored(row.key), row);
    EXPECT_EQ(query("SELECT typeof(row) FROM catalog"), (SqliteRows {{SqliteValue::text("text")}}));
}

TEST_F(CatalogWriter, DatedRowClearsAnOrphanedDateRepairRowOfANewKey)
{
    // Left by a connection that did not enforce the reference.
    exec("PRAGMA foreign_keys=OFF");
    // With enforcement off, SQLite accepts a repair row whose key is not in the catalog. Turning
    // it on again does not check rows already there, so the orphan survives until the write.
    add_date_repair("codex:new");
    exec("PRAGMA foreign_keys=ON");
    write({session("new", 100)});
    EXPECT_FALSE(has_date_repair("codex:new"));
    EXPECT_EQ(keys(), std::vector<std::string> {"codex:new"});
}

// A call whose rows the catalog is known to hold as they are starts no
// statement. A change of any kind, made on this connection or another, ends
// that knowledge: the same call then writes back what the change undid.
TEST_F(CatalogWriter, RowsKnownToBeStoredRunNoStatementUntilTheCatalogChanges)
{
    auto batch = sessions("s", 3, 100);
    Row undated = session("undated", 0);
    batch.push_back(undated);
    write(batch);
    // A new undated key may have had an orphaned repair row, which its first
    // call leaves: the next call finds none and knows the row settled.
    write(batch);
    // The log lives only inside this lambda, so the queries that later check the rows are not
    // recorded.
    auto expect_quiet_call = [&] {
        StatementLog log(db());
        write(batch);
        EXPECT_EQ(log.statements(), std::vector<std::string> {});
    };
    expect_quiet_call();

    auto elsewhere = [&](std::string const& sql) {
        auto other = sqlite_open(m_path, kCatalogOpenFlags, 1000);
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(sqlite_exec(*other, sql));
    };
    auto const first = sql_text_literal(batch[0].key);
    // A scan opens its writer after another connection wrote; this one goes on.
    auto reopen = [&] {
        m_db.reset();
        m_db.emplace(open());
    };
    // Each change is undone by the write that follows it, so the next one starts from the full
    // batch again. The flag marks changes made through a second connection, after which the
    // fixture's own connection is reopened.
    struct Change {
        char const* name;
        std::function<void()> apply;
        bool elsewhere = false;
    };
    std::vector<Change> const changes = {
        {"a title changed here", [&] { exec("UPDATE catalog SET row=json_set(row,'$.title','x') WHERE key=" + first); }},
        {"a dated row's repair added here", [&] { add_date_repair(batch[1].key); }},
        {"a title changed elsewhere",
            [&] { elsewhere("UPDATE catalog SET row=json_set(row,'$.title','x') WHERE key=" + first); }, true},
        {"a row deleted elsewhere", [&] { elsewhere("DELETE FROM catalog WHERE key=" + first); }, true},
        {"a dated row's repair added elsewhere",
            [&] { elsewhere("INSERT INTO date_repair VALUES(" + sql_text_literal(batch[2].key) + ",'1:2:3:4',-1)"); },
            true},
    };
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        if (change.elsewhere)
            reopen();
        // One write has to restore the rows and drop the repair rows of dated sessions, and it
        // must also be enough for the call after it to run no statement.
        write(batch);
        for (auto const& row : batch)
            EXPECT_EQ(stored(row.key), row) << row.key;
        EXPECT_EQ(date_repair_keys(), std::vector<std::string> {});
        expect_quiet_call();
    }

    // An undated row keeps its repair row; such a row is not known to be
    // settled, so every call still looks.
    add_date_repair(undated.key);
    write(batch);
    EXPECT_EQ(date_repair_keys(), std::vector<std::string> {undated.key});
    StatementLog log(db());
    write(batch);
    // Read before the query below, which this still active log would record as well.
    EXPECT_FALSE(log.statements().empty());
    EXPECT_EQ(date_repair_keys(), std::vector<std::string> {undated.key});
}

// Calls that write one after another keep no more than a scan's worth of
// rows in mind: the last call's rows are known, the first calls' long gone.
TEST_F(CatalogWriter, KnownRowsStayWithinAScansWorthOverALongRunOfWrites)
{
    std::vector<std::vector<Row>> calls;
    for (int call = 0; call < 10; ++call)
        calls.push_back(sessions(fmt::format("c{}-", call), 500, 100 + call * 1000));
    for (auto const& rows : calls)
        write(rows);
    auto statements_of = [&](std::vector<Row> const& rows) {
        StatementLog log(db());
        write(rows);
        return log.statements().size();
    };
    // The last call is checked first, because writing the first one again brings its own rows into
    // what is remembered.
    EXPECT_EQ(statements_of(calls.back()), 0u);
    EXPECT_GT(statements_of(calls.front()), 0u);
}
