/*
 * Runs the SQLite wrapper against real databases and pins its results, error texts and limits.
 * In-memory databases serve where one connection is enough; a temporary tree serves where files,
 * links, locks or a second connection matter. The helpers open a connection, run SQL through it
 * and turn a failed call into a recorded test failure plus an empty result, so a test body can
 * compare whole row sets in one line. Tests that expect a failure call the wrapper directly and
 * look at its error instead. Each test opens its own database, so no rows pass from one test to
 * the next.
 */
#include "engine/foundations/sqlite.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <ostream>

using namespace vorna::scanner;
using namespace std::string_literals;
using vorna::testing::TempTree;

namespace vorna::scanner {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// SqliteValue; elsewhere a failed comparison would print raw bytes.
void PrintTo(SqliteValue const& value, std::ostream* out)
{
    // Each accessor is dereferenced only under its own kind, because it gives an empty optional or
    // a null pointer for the others.
    switch (value.kind()) {
    case SqliteValue::Kind::Null:
        *out << "Null";
        break;
    case SqliteValue::Kind::Integer:
        *out << "Integer(" << *value.as_integer() << ")";
        break;
    case SqliteValue::Kind::Float:
        *out << "Float(" << *value.as_float() << ")";
        break;
    case SqliteValue::Kind::Text:
        *out << "Text(\"" << *value.as_text() << "\")";
        break;
    // A blob shows its size and not its bytes, which need not be printable.
    case SqliteValue::Kind::Blob:
        *out << "Blob(" << value.as_blob()->size() << " bytes)";
        break;
    }
}
} // namespace vorna::scanner

namespace {

using Clock = std::chrono::steady_clock;

// Moves the connection out of the result, so the caller becomes its one owner. The database lives
// in memory and ends with that connection.
SqliteConn open_memory()
{
    auto conn = sqlite_open(":memory:", kCatalogOpenFlags, kCatalogBusyMs);
    // The streamed message is evaluated only when the check fails, so error() is not asked of a
    // good result.
    EXPECT_TRUE(conn.has_value()) << conn.error();
    return std::move(*conn);
}

// A failing statement is reported with its SQL and then gives no rows. A comparison with an empty
// SqliteRows therefore still fails the test when the cause was an error and not an empty result.
SqliteRows query(SqliteConn& conn, std::string_view sql, SqliteParams const& params = {})
{
    auto rows = sqlite_query_rows(conn, sql, params);
    EXPECT_TRUE(rows.has_value()) << sql << ": " << rows.error();
    return rows.value_or(SqliteRows {});
}

// Gives -1 when the query fails or its answer is not one integer cell, a value no real count can
// equal. The table name is joined into the text because SQL has no parameters for identifiers.
std::int64_t count_rows(SqliteConn& conn, std::string_view table)
{
    auto rows = query(conn, "SELECT count(*) FROM " + std::string(table));
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0].as_integer().value_or(-1) : -1;
}

SqliteValue integer(std::int64_t v) { return SqliteValue::integer(v); }

} // namespace

// Each set of flags is checked twice: against the plain number and against SQLite's own names.
// 16777222 is 16777216 for NOFOLLOW plus 4 for CREATE plus 2 for READWRITE; 65 is 64 for URI plus
// 1 for READONLY.
TEST(SqliteConstants, MatchTheLibrary)
{
    EXPECT_EQ(kCatalogOpenFlags, 16'777'222u);
    EXPECT_EQ(kCatalogOpenFlags, static_cast<std::uint32_t>(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW));
    EXPECT_EQ(kReadOnlyUriFlags, 65u);
    EXPECT_EQ(kReadOnlyUriFlags, static_cast<std::uint32_t>(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI));
    EXPECT_EQ(kCatalogBusyMs, 100u);
    EXPECT_EQ(kReadOnlyCatalogBusyMs, 2'000u);
    EXPECT_EQ(kDateRepairBusyMs, 200u);
    EXPECT_EQ(kCatalogReaderBusyMs, 100u);
}

TEST(SqliteOpen, NulInPathIsBadPath)
{
    TempTree tree;
    auto path = tree.path("a.db");
    // The s suffix makes a two-byte string, a NUL and an x. A plain literal would end at the NUL
    // and the path would stay valid.
    auto conn = sqlite_open(path + "\0x"s, kCatalogOpenFlags, kCatalogBusyMs);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error(), "bad path");
    // SQLite was not called, so nothing was created, not even the part before the NUL.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SqliteOpen, CreatesAndReopensAFile)
{
    TempTree tree;
    auto path = tree.path("catalog.db");
    {
        // The block ends this connection's life before the reader opens, so the row must come from
        // the file.
        auto conn = sqlite_open(path, kCatalogOpenFlags, kCatalogBusyMs);
        ASSERT_TRUE(conn.has_value()) << conn.error();
        ASSERT_TRUE(sqlite_exec(*conn, "CREATE TABLE t(x); INSERT INTO t VALUES (7)").has_value());
    }
    // The mode=ro part counts only because the flags include SQLITE_OPEN_URI; by default SQLite
    // would take the whole string as a file name.
    auto reader = sqlite_open("file:" + path + "?mode=ro", kReadOnlyUriFlags, kCatalogReaderBusyMs);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(query(*reader, "SELECT x FROM t"), (SqliteRows {{integer(7)}}));
    // Opening read-only succeeds, and the refusal comes when a statement tries to write.
    auto write = sqlite_exec(*reader, "INSERT INTO t VALUES (8)");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(), "attempt to write a readonly database");
}

TEST(SqliteOpen, FailuresCarrySqlitesMessage)
{
    TempTree tree;
    // A read-only open may not create the file, so a missing one is an error here, while the
    // catalog flags would make it.
    auto missing = sqlite_open("file:" + tree.path("missing.db") + "?mode=ro", kReadOnlyUriFlags, kCatalogReaderBusyMs);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "unable to open database file");

    // The catalog flags refuse a symbolic link.
    tree.write("real.db", "");
    tree.symlink("link.db", tree.path("real.db"));
    // The link points at an existing file, so SQLITE_OPEN_NOFOLLOW is what makes this open fail,
    // not a missing target.
    auto linked = sqlite_open(tree.path("link.db"), kCatalogOpenFlags, kCatalogBusyMs);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), "unable to open database file");
    EXPECT_TRUE(std::filesystem::exists(tree.path("real.db")));
}

TEST(SqliteOpen, BusyTimeOutWaitsThenFails)
{
    TempTree tree;
    auto path = tree.path("locked.db");
    auto holder = sqlite_open(path, kCatalogOpenFlags, kCatalogBusyMs);
    ASSERT_TRUE(holder.has_value());
    // BEGIN EXCLUSIVE stays open for the rest of the test, so the holder keeps every other
    // connection from writing.
    ASSERT_TRUE(sqlite_exec(*holder, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)").has_value());

    // Opening does not run into the lock; the first statement does.
    auto waiter = sqlite_open(path, kCatalogOpenFlags, kCatalogBusyMs);
    ASSERT_TRUE(waiter.has_value());
    auto start = Clock::now();
    auto result = sqlite_execute(*waiter, "INSERT INTO t VALUES (?1)", {std::int64_t {2}});
    auto waited = Clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "database is locked");
    // The busy time is 100 ms. The lower bound of 90 proves that the call waited and did not fail
    // at once; the wide upper bound leaves room for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// Reading first after the move is intended: its handle must be null, or two destructors would own
// the same sqlite3 pointer.
TEST(SqliteOpen, ConnectionMovesOwnership)
{
    auto first = open_memory();
    sqlite3* raw = first.raw();
    ASSERT_NE(raw, nullptr);
    SqliteConn second = std::move(first);
    EXPECT_EQ(second.raw(), raw);
    EXPECT_EQ(first.raw(), nullptr);
    EXPECT_EQ(query(second, "SELECT 5"), (SqliteRows {{integer(5)}}));
}

TEST(SqliteExec, NulInSqlIsBadSql)
{
    auto conn = open_memory();
    // The part before the NUL is a whole, valid statement. The text is refused as one piece, so
    // not even that part may run.
    auto result = sqlite_exec(conn, "CREATE TABLE t(x);\0 DROP TABLE t"s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "bad sql");
    // Nothing ran.
    EXPECT_TRUE(query(conn, "SELECT name FROM sqlite_master").empty());
}

TEST(SqliteExec, ErrorIsSqlitesMessage)
{
    auto conn = open_memory();
    auto result = sqlite_exec(conn, "SELEC 1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "near \"SELEC\": syntax error");
}

TEST(SqliteQuery, NulInSqlIsBadSql)
{
    auto conn = open_memory();
    // A NUL as the very last byte is refused too, although no SQL follows it.
    auto rows = sqlite_query_rows(conn, "SELECT 1\0"s);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "bad sql");
}

TEST(SqliteQuery, PrepareErrorIsSqlitesMessage)
{
    auto conn = open_memory();
    auto rows = sqlite_query_rows(conn, "SELECT * FROM nowhere");
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "no such table: nowhere");

    // A message that is not UTF-8 has each invalid sequence replaced by one U+FFFD.
    auto odd = sqlite_query_rows(conn, "SELECT * FROM \"a\xff\xe2\x82\"");
    ASSERT_FALSE(odd.has_value());
    // The name holds ff, which can start no sequence, and e2 82, the first two bytes of a
    // three-byte form. That makes two invalid sequences and so two marks, not three.
    EXPECT_EQ(odd.error(), "no such table: a\uFFFD\uFFFD");
}

TEST(SqliteQuery, ReadsEveryColumnType)
{
    auto conn = open_memory();
    // The last number is INT64_MAX, which a double cannot hold exactly, so it would come back
    // changed if integers passed through floating point.
    auto rows = query(conn, "SELECT 42, -1.5, 'héllo', x'00ff10', NULL, 9223372036854775807");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (SqliteRow {integer(42), SqliteValue::floating(-1.5), SqliteValue::text("héllo"),
                           SqliteValue::blob("\x00\xff\x10"s), SqliteValue::null(), integer(INT64_MAX)}));
    EXPECT_EQ(rows[0][0].kind(), SqliteValue::Kind::Integer);
    EXPECT_EQ(rows[0][1].as_float(), -1.5);
    // Accessors do not convert between kinds: a float cell has no integer value, and a text cell
    // below has no blob.
    EXPECT_EQ(rows[0][1].as_integer(), std::nullopt);
    EXPECT_EQ(*rows[0][2].as_text(), "héllo");
    EXPECT_EQ(rows[0][2].as_blob(), nullptr);
    EXPECT_TRUE(rows[0][4].is_null());
}

TEST(SqliteCells, ReadBytesAndNumbersByKind)
{
    SqliteRow const row {integer(-3), SqliteValue::floating(2.5), SqliteValue::text("t"),
        SqliteValue::blob("\x00b"s), SqliteValue::null()};
    EXPECT_EQ(sqlite_cell(row, 2), SqliteValue::text("t"));
    EXPECT_TRUE(sqlite_cell(row, 9).is_null()); // past the end of a short row
    std::vector<std::string> bytes;
    std::vector<std::optional<double>> numbers;
    // The loop runs one index past the end on purpose. The row has five cells, so the sixth entry
    // in both expected lists is what a missing cell reads as.
    for (std::size_t i = 0; i <= row.size(); ++i) {
        bytes.push_back(sqlite_cell_bytes(row, i));
        numbers.push_back(sqlite_cell_number(sqlite_cell(row, i)));
    }
    // Text and blobs give their bytes; numbers are not formatted and give an empty string, the
    // same as NULL.
    EXPECT_EQ(bytes, (std::vector<std::string> {"", "", "t", "\x00b"s, "", ""}));
    // The integer -3 widens to -3.0. Text is not parsed as a number.
    EXPECT_EQ(numbers, (std::vector<std::optional<double>> {-3.0, 2.5, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt}));
}

// A count is clamped into the unsigned range instead of being cast: -7 and NaN give 0, 2.9 is cut
// to 2, and 1e30, far above the largest 64-bit value, gives UINT64_MAX. Text gives 0 even when it
// looks like a number. An empty text reads as no text at all.
TEST(SqliteCells, CountsAndTexts)
{
    struct Case {
        SqliteValue value;
        std::uint64_t count;
        std::optional<std::string> text;
    };
    for (auto const& c : std::vector<Case> {
             {integer(7), 7, std::nullopt},
             {integer(-7), 0, std::nullopt},
             {SqliteValue::floating(2.9), 2, std::nullopt},
             {SqliteValue::floating(std::nan("")), 0, std::nullopt},
             {SqliteValue::floating(1e30), UINT64_MAX, std::nullopt},
             {SqliteValue::text("5"), 0, "5"},
             {SqliteValue::text(""), 0, std::nullopt},
             {SqliteValue::blob("b"), 0, std::nullopt},
             {SqliteValue::null(), 0, std::nullopt},
         }) {
        // Prints through PrintTo above, so a failure names the value it was about.
        SCOPED_TRACE(::testing::PrintToString(c.value));
        EXPECT_EQ(sqlite_cell_count(c.value), c.count);
        EXPECT_EQ(sqlite_cell_text(c.value), c.text);
    }
}

TEST(SqliteQuery, RowsComeInOrder)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x); INSERT INTO t VALUES (3), (1), (2)").has_value());
    // The rows were inserted as 3, 1, 2, so neither insertion order nor its reverse could pass for
    // the descending order.
    EXPECT_EQ(query(conn, "SELECT x FROM t ORDER BY x DESC"), (SqliteRows {{integer(3)}, {integer(2)}, {integer(1)}}));
    // No match is a success with no rows, not an error.
    EXPECT_EQ(query(conn, "SELECT x FROM t WHERE x > 5"), SqliteRows {});
}

TEST(SqliteQuery, InvalidUtf8TextFailsTheWholeQuery)
{
    auto conn = open_memory();
    // The cast relabels the byte ff as text without checking it, which is how invalid UTF-8 gets
    // into a text column.
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x); INSERT INTO t VALUES ('fine'), (CAST(x'ff' AS TEXT))").has_value());
    // typeof returns its own text and never hands out the bad cell, so the same table can still be
    // queried.
    auto bad = query(conn, "SELECT typeof(x) FROM t");
    EXPECT_EQ(bad, (SqliteRows {{SqliteValue::text("text")}, {SqliteValue::text("text")}}));
    // The row 'fine' can be read before the bad one, yet it is not returned: the caller gets the
    // full result or an error.
    auto rows = sqlite_query_rows(conn, "SELECT x FROM t");
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "Could not decode to UTF-8 column");

    // Overlong forms and surrogates are not UTF-8 either.
    for (auto hex : {"c0af", "eda080", "f4908080", "e282"}) {
        // c0af is an overlong slash, eda080 encodes the surrogate U+D800, f4908080 would be
        // U+110000, one past the last code point, and e282 stops one byte short.
        auto one = sqlite_query_rows(conn, "SELECT CAST(x'" + std::string(hex) + "' AS TEXT)");
        ASSERT_FALSE(one.has_value()) << hex;
        EXPECT_EQ(one.error(), "Could not decode to UTF-8 column");
    }
    // A valid four-byte form passes, so the checks above do not simply refuse long sequences.
    EXPECT_EQ(query(conn, "SELECT CAST(x'f09f9880' AS TEXT)"), (SqliteRows {{SqliteValue::text("\U0001F600")}}));
}

TEST(SqliteQuery, EmptyAndNullPointerBlobsAreEmptyBlobs)
{
    auto conn = open_memory();
    auto rows = query(conn, "SELECT x'', zeroblob(0), NULL");
    ASSERT_EQ(rows.size(), 1u);
    // SQLite returns a null data pointer for a zero-length blob as well as for NULL, so a reader
    // has to go by the column type to tell the two apart.
    EXPECT_EQ(rows[0], (SqliteRow {SqliteValue::blob(""), SqliteValue::blob(""), SqliteValue::null()}));
    ASSERT_NE(rows[0][0].as_blob(), nullptr);
    EXPECT_TRUE(rows[0][0].as_blob()->empty());

    // A bound empty blob stays a blob, not NULL.
    auto bound = query(conn, "SELECT ?1, typeof(?1)", {SqliteBlob {}});
    // Binding a blob through a null data pointer would store NULL, and typeof would then say
    // "null".
    EXPECT_EQ(bound, (SqliteRows {{SqliteValue::blob(""), SqliteValue::text("blob")}}));
}

TEST(SqliteQuery, ExtraParametersAreIgnored)
{
    auto conn = open_memory();
    // Plain literals choose the integer, float and text kinds.
    auto rows = query(conn, "SELECT ?1 + ?2", {1, 2, 3});
    // 1 + 2 gives 3 and the third value is dropped. SQLite itself answers an index beyond the
    // statement's parameters with a range error, which must not reach the caller.
    EXPECT_EQ(rows, (SqliteRows {{integer(3)}}));
    // Missing ones read as NULL.
    EXPECT_EQ(query(conn, "SELECT ?1, ?2", {1}), (SqliteRows {{integer(1), SqliteValue::null()}}));
    EXPECT_EQ(query(conn, "SELECT typeof(?1), typeof(?2), typeof(?3)", {1, 0.5, "x"}),
        (SqliteRows {{SqliteValue::text("integer"), SqliteValue::text("real"), SqliteValue::text("text")}}));
}

TEST(SqliteQuery, OnlyTheFirstStatementRuns)
{
    auto conn = open_memory();
    // A query stops after its first statement, while sqlite_exec goes through the whole text; the
    // two tables below show the difference, one row against two.
    EXPECT_EQ(query(conn, "SELECT 1; SELECT 2"), (SqliteRows {{integer(1)}}));
    ASSERT_TRUE(sqlite_exec(conn, "SELECT 1; SELECT 2").has_value());

    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE a(x); CREATE TABLE b(x)").has_value());
    EXPECT_EQ(count_rows(conn, "a"), 0);
    EXPECT_EQ(count_rows(conn, "b"), 0);
    // A statement without result columns gives no row per step that is done.
    EXPECT_EQ(query(conn, "INSERT INTO a VALUES (1); INSERT INTO a VALUES (2)"), SqliteRows {});
    EXPECT_EQ(count_rows(conn, "a"), 1);
    ASSERT_TRUE(sqlite_exec(conn, "INSERT INTO b VALUES (1); INSERT INTO b VALUES (2)").has_value());
    EXPECT_EQ(count_rows(conn, "b"), 2);
}

TEST(SqliteQuery, WritesAndEmptyText)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x)").has_value());
    // RETURNING makes a write give rows, so writes can go through the row query as well.
    EXPECT_EQ(query(conn, "INSERT INTO t VALUES (?1) RETURNING x", {std::int64_t {4}}), (SqliteRows {{integer(4)}}));
    // SQLite compiles blank or comment-only text to no statement at all; that counts as success
    // with no rows.
    EXPECT_EQ(query(conn, "   "), SqliteRows {});
    EXPECT_EQ(query(conn, "-- only a comment"), SqliteRows {});
}

TEST(SqliteQuery, SlowQueryIsInterruptedAndReturnsNoRows)
{
    auto conn = open_memory();
    // An endless sequence: rows are read now and then, and the count never ends.
    auto start = Clock::now();
    // The filter lets a row through at every 100000th number, so some rows can be in hand when the
    // time runs out. They must be dropped in favour of the error.
    auto rows = sqlite_query_rows(conn,
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c WHERE x % 100000 = 0");
    auto took = Clock::now() - start;
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "interrupted");
    EXPECT_GE(took, std::chrono::milliseconds(500));
    EXPECT_LT(took, std::chrono::seconds(10));

    // A count over an endless sequence never finishes its first step. A time check made between
    // rows would never run, so the interrupt has to come from inside the step.
    auto count = sqlite_query_rows(conn, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error(), "interrupted");

    // The handler is gone afterwards and the connection still works.
    EXPECT_EQ(query(conn, "SELECT 1"), (SqliteRows {{integer(1)}}));
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x)").has_value());
}

TEST(SqliteProgressDeadline, InterruptsAfterHalfASecond)
{
    auto start = Clock::now();
    EXPECT_FALSE(sqlite_progress_deadline(start, start));
    EXPECT_FALSE(sqlite_progress_deadline(start, start + std::chrono::milliseconds(499)));
    // The limit is exclusive: exactly 500 ms goes on, one nanosecond more stops.
    EXPECT_FALSE(sqlite_progress_deadline(start, start + std::chrono::nanoseconds(500'000'000)));
    EXPECT_TRUE(sqlite_progress_deadline(start, start + std::chrono::nanoseconds(500'000'001)));
    // Whole seconds have no sub-second part, so a check that looked at the fraction alone would
    // let 1 s and 90 s pass.
    EXPECT_TRUE(sqlite_progress_deadline(start, start + std::chrono::seconds(1)));
    EXPECT_TRUE(sqlite_progress_deadline(start, start + std::chrono::seconds(90)));
    // A clock that reads earlier than the start lets the query go on.
    EXPECT_FALSE(sqlite_progress_deadline(start, start - std::chrono::seconds(5)));
    // With one argument the function reads the clock itself, so these starts lie seconds away from
    // the limit and a slow run cannot change the answer.
    EXPECT_FALSE(sqlite_progress_deadline(Clock::now() + std::chrono::seconds(5)));
    EXPECT_TRUE(sqlite_progress_deadline(Clock::now() - std::chrono::seconds(1)));
}

TEST(SqliteParams, EveryKindRoundTrips)
{
    auto conn = open_memory();
    // The columns have no declared type, so SQLite applies no conversion and typeof reports the
    // kind that was bound.
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(i, f, s, b, n)").has_value());
    auto changed = sqlite_execute(conn, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)",
        {std::int64_t {-7}, 2.25, "text ✓"s, SqliteBlob {"\x00\x01\xfe"s}, std::monostate {}});
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(*changed, 1);
    auto rows = query(conn, "SELECT i, f, s, b, n, typeof(i), typeof(f), typeof(s), typeof(b), typeof(n) FROM t");
    EXPECT_EQ(rows, (SqliteRows {{integer(-7), SqliteValue::floating(2.25), SqliteValue::text("text ✓"),
                        SqliteValue::blob("\x00\x01\xfe"s), SqliteValue::null(), SqliteValue::text("integer"),
                        SqliteValue::text("real"), SqliteValue::text("text"), SqliteValue::text("blob"),
                        SqliteValue::text("null")}}));

    // A value read can be bound again as it is.
    auto again = query(conn, "SELECT count(*) FROM t WHERE b = ?1 AND s = ?2", {rows[0][3].data, rows[0][2].data});
    // In SQLite a blob never equals a text, so a match proves that both values were bound again
    // with the kind they were read with.
    EXPECT_EQ(again, (SqliteRows {{integer(1)}}));
}

TEST(SqliteParams, TextIsStoredVerbatimNeverRunAsSql)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(s)").has_value());
    // Joined into the statement, this would close the literal and drop the table. Bound, it is one
    // value.
    std::string attack = "O'Brien'); DROP TABLE t; --";
    auto changed = sqlite_execute(conn, "INSERT INTO t VALUES (?1)", {attack});
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(query(conn, "SELECT s FROM t"), (SqliteRows {{SqliteValue::text(attack)}}));
    EXPECT_EQ(query(conn, "SELECT s FROM t WHERE s = ?1", {attack}).size(), 1u);
    // Counting also proves that the table still exists; without it count_rows would give -1.
    EXPECT_EQ(count_rows(conn, "t"), 1);
}

TEST(SqliteParams, TextWithNulIsBadSqlWithoutRunning)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(s)").has_value());
    auto changed = sqlite_execute(conn, "INSERT INTO t VALUES (?1)", {"a\0b"s});
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error(), "bad sql");
    // The first value is fine and the second holds the NUL, so every text has to be checked before
    // the statement runs. The count of 0 below shows that neither insert took place.
    auto rows = sqlite_query_rows(conn, "INSERT INTO t VALUES (?1) RETURNING s", {std::int64_t {1}, "\0"s});
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "bad sql");
    EXPECT_EQ(count_rows(conn, "t"), 0);
    // A NUL inside a blob is just a byte.
    EXPECT_EQ(sqlite_execute(conn, "INSERT INTO t VALUES (?1)", {SqliteBlob {"a\0b"s}}), 1);
}

TEST(SqliteExecute, CountsChangedRows)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)").has_value());
    // Of the values 1, 2 and 3, two are at least 2, and they become 12 and 13.
    EXPECT_EQ(sqlite_execute(conn, "UPDATE t SET x = x + ?1 WHERE x >= ?2", {std::int64_t {10}, std::int64_t {2}}), 2);
    // Changing nothing is a success with count 0, which callers must tell apart from a failure.
    // Blank SQL gives the same.
    EXPECT_EQ(sqlite_execute(conn, "DELETE FROM t WHERE x = ?1", {std::int64_t {99}}), 0);
    EXPECT_EQ(sqlite_execute(conn, "  "), 0);
    auto bad = sqlite_execute(conn, "INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "no such table: nowhere");
    auto nul = sqlite_execute(conn, "DELETE FROM t\0"s);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(), "bad sql");
    // All three rows are left, so the DELETE with a NUL behind it did not run.
    EXPECT_EQ(count_rows(conn, "t"), 3);
}

TEST(SqlTextLiteral, DoublesQuotesOnly)
{
    EXPECT_EQ(sql_text_literal("O'Brien"), "'O''Brien'");
    EXPECT_EQ(sql_text_literal(""), "''");
    // Two quotes become four, and the enclosing pair makes six.
    EXPECT_EQ(sql_text_literal("''"), "''''''");
    // Double quotes and backslashes have no special meaning inside an SQL text literal, so
    // doubling them would change the value.
    EXPECT_EQ(sql_text_literal("a\"b\\c"), "'a\"b\\c'");

    auto conn = open_memory();
    EXPECT_EQ(query(conn, "SELECT " + sql_text_literal("O'Brien")), (SqliteRows {{SqliteValue::text("O'Brien")}}));
    // A NUL byte stays and then makes the statement fail.
    EXPECT_EQ(sql_text_literal("a\0b"s), "'a\0b'"s);
    auto rows = sqlite_query_rows(conn, "SELECT " + sql_text_literal("a\0b"s));
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "bad sql");
}

TEST(SqliteTransactionObject, CommitKeepsAndScopeExitRollsBack)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x)"));
    {
        auto transaction = SqliteTransaction::begin(conn, SqliteBegin::Immediate);
        ASSERT_TRUE(transaction) << transaction.error();
        ASSERT_TRUE(sqlite_exec(conn, "INSERT INTO t VALUES(1)"));
        ASSERT_TRUE(transaction->commit());
    }
    {
        // This block ends without a commit, so leaving it has to undo the insert of 2 and close
        // the transaction; one row is left, from the first block.
        auto transaction = SqliteTransaction::begin(conn, SqliteBegin::Deferred);
        ASSERT_TRUE(transaction) << transaction.error();
        ASSERT_TRUE(sqlite_exec(conn, "INSERT INTO t VALUES(2)"));
    }
    EXPECT_FALSE(sqlite_in_transaction(conn));
    EXPECT_EQ(count_rows(conn, "t"), 1);

    // A commit that fails leaves no transaction open and keeps nothing.
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE child(p REFERENCES t(x) DEFERRABLE INITIALLY DEFERRED);"
                                  "CREATE UNIQUE INDEX tx ON t(x); PRAGMA foreign_keys=ON"));
    auto transaction = SqliteTransaction::begin(conn, SqliteBegin::Immediate);
    ASSERT_TRUE(transaction);
    // No row in t has x = 7. The reference is deferred, so the insert passes and the violation
    // shows up at the commit.
    ASSERT_TRUE(sqlite_exec(conn, "INSERT INTO child VALUES(7)"));
    // SQLite keeps the transaction open when a deferred foreign key fails at COMMIT, so commit has
    // to roll back by itself. Otherwise the next begin on this connection would fail.
    auto committed = transaction->commit();
    ASSERT_FALSE(committed);
    // The error carries a code as well as its text and compares directly with a string.
    EXPECT_EQ(committed.error().code, kSqliteConstraint);
    EXPECT_EQ(committed.error(), "FOREIGN KEY constraint failed");
    EXPECT_FALSE(sqlite_in_transaction(conn));
    EXPECT_EQ(count_rows(conn, "child"), 0);
}

TEST(SqliteSavepointObject, ReleaseKeepsAndDroppedMarkUndoesOnlyItsSteps)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x)"));
    auto transaction = SqliteTransaction::begin(conn, SqliteBegin::Immediate);
    ASSERT_TRUE(transaction);
    // One savepoint object serves all three rounds. Each mark ends with its loop body, before the
    // next one begins.
    SqliteSavepoint savepoint(conn, "step");
    for (std::int64_t value : {1, 2, 3}) {
        auto mark = savepoint.begin();
        ASSERT_TRUE(mark) << mark.error();
        ASSERT_TRUE(sqlite_execute(conn, "INSERT INTO t VALUES(?1)", {value}));
        // The mark for 2 is not released, so its end takes back that insert alone; 1 and 3 stay
        // for the commit.
        if (value != 2) {
            ASSERT_TRUE(mark->release());
        }
    }
    ASSERT_TRUE(transaction->commit());
    EXPECT_EQ(query(conn, "SELECT x FROM t ORDER BY x"), (SqliteRows {{integer(1)}, {integer(3)}}));
}

TEST(SqliteErrorCodes, FullAndConstraintFailuresCarryTheirCodes)
{
    TempTree tree;
    auto conn = sqlite_open(tree.root() + "/full.db", kCatalogOpenFlags, kCatalogBusyMs);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(sqlite_exec(*conn, "CREATE TABLE t(x UNIQUE)"));
    // SQLite does not lower this limit below the present size, so in effect the file may not grow
    // any further.
    ASSERT_TRUE(sqlite_exec(*conn, "PRAGMA max_page_count=1"));
    // 100000 bytes do not fit in a page, whose largest size is 65536, so the insert needs new
    // pages and fails.
    auto full = sqlite_execute(*conn, "INSERT INTO t VALUES(randomblob(100000))");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, kSqliteFull);
    EXPECT_EQ(full.error(), "database or disk is full");

    // The limit is raised first; otherwise later inserts could fail for lack of space and not for
    // the duplicate.
    ASSERT_TRUE(sqlite_exec(*conn, "PRAGMA max_page_count=1000; INSERT INTO t VALUES(1)"));
    auto twice = sqlite_execute(*conn, "INSERT INTO t VALUES(1)");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code, kSqliteConstraint);
    // An extended code keeps the primary code in its low byte: 2067 is 8 * 256 + 19, and 19 is
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(twice.error().extended_code, 2067); // SQLITE_CONSTRAINT_UNIQUE
    EXPECT_EQ(twice.error(), "UNIQUE constraint failed: t.x");
    // Refused before SQLite is called.
    EXPECT_EQ(sqlite_exec(*conn, "SELECT '\0'"s).error().code, kSqliteMisuse);
}

TEST(SqliteRowLoop, ReadsEachTypeInPlaceAndStopsWhenTold)
{
    auto conn = open_memory();
    std::vector<std::string> seen;
    auto walked = sqlite_for_each_row(conn,
        "SELECT 7, 2.5, 'text', x'0001', NULL UNION ALL SELECT 8, 0, '', x'', NULL", {}, [&](SqliteRowView row) {
            EXPECT_EQ(row.size(), 5u);
            EXPECT_EQ(row[0].kind, SqliteValue::Kind::Integer);
            EXPECT_EQ(row[4].kind, SqliteValue::Kind::Null);
            // An index past the last column reads as NULL, as sqlite_cell does for a stored row.
            EXPECT_EQ(row[9].kind, SqliteValue::Kind::Null);
            // The values are copied into a string of their own, since SQLite's pointers to column
            // data hold only until the next step.
            seen.push_back(std::to_string(row[0].integer) + "|" + std::to_string(row[1].real) + "|"
                + std::string(row[2].text_or("?")) + "|" + std::to_string(row[3].bytes.size()));
            // Returning false ends the walk without an error, so the second row of the UNION never
            // arrives and seen keeps one entry.
            return false;
        });
    ASSERT_TRUE(walked) << walked.error();
    EXPECT_EQ(seen, std::vector<std::string> {"7|2.500000|text|2"});

    // The deadline still interrupts a walk that runs too long.
    auto endless = sqlite_for_each_row(conn,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT count(*) FROM n", {},
        [](SqliteRowView) { return true; });
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "interrupted");
}

TEST(SqliteReadStamp, MovesWithEveryCommitAndIsReadOnlyInsideAReadTransaction)
{
    TempTree tree;
    auto const path = tree.path("stamp.sqlite");
    auto writer = sqlite_open(path, kCatalogOpenFlags, kCatalogBusyMs);
    ASSERT_TRUE(writer) << writer.error();
    // The stamp is tested with a rollback journal first, because the last step shows that it is
    // refused under a write-ahead log.
    ASSERT_TRUE(sqlite_exec(*writer, "PRAGMA journal_mode=DELETE; CREATE TABLE t(x)"));

    // Opens a new read-only connection for each look, so a stamp that stays or moves must come
    // from the file and not from a connection's memory.
    auto stamp_seen = [&]() -> std::optional<std::uint32_t> {
        auto reader = sqlite_open(readonly_uri(path), kReadOnlyUriFlags, kCatalogBusyMs);
        EXPECT_TRUE(reader) << reader.error();
        EXPECT_FALSE(sqlite_read_stamp(*reader)) << "outside a read transaction";
        // A deferred transaction takes no lock when it begins, so starting it is not enough for a
        // stable stamp.
        auto snapshot = SqliteTransaction::begin(*reader, SqliteBegin::Deferred);
        EXPECT_TRUE(snapshot);
        count_rows(*reader, "t"); // the first read takes the shared lock
        return sqlite_read_stamp(*reader);
    };
    auto const first = stamp_seen();
    ASSERT_TRUE(first);
    // Both sides are optionals. The assertion above made sure that first holds a value, so two
    // refusals cannot pass as equal.
    EXPECT_EQ(stamp_seen(), first) << "nothing committed";
    ASSERT_TRUE(sqlite_exec(*writer, "INSERT INTO t VALUES(1)"));
    auto const second = stamp_seen();
    EXPECT_NE(second, first);
    ASSERT_TRUE(sqlite_exec(*writer, "UPDATE t SET x=2"));
    EXPECT_NE(stamp_seen(), second);

    // A connection that may write, an immutable one, and a file with a write-ahead log tell nothing.
    auto own = SqliteTransaction::begin(*writer, SqliteBegin::Deferred);
    ASSERT_TRUE(own);
    // The read puts this connection inside a real read transaction, leaving its right to write as
    // the reason for the refusal.
    EXPECT_EQ(count_rows(*writer, "t"), 1);
    EXPECT_FALSE(sqlite_read_stamp(*writer));
    // The transaction must end here, because the journal mode cannot be switched to WAL inside
    // one.
    ASSERT_TRUE(own->commit());
    auto immutable = sqlite_open(immutable_uri(path), kReadOnlyUriFlags, kCatalogBusyMs);
    ASSERT_TRUE(immutable) << immutable.error();
    auto frozen = SqliteTransaction::begin(*immutable, SqliteBegin::Deferred);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(count_rows(*immutable, "t"), 1);
    EXPECT_FALSE(sqlite_read_stamp(*immutable));
    // The immutable connection is still open with its transaction, but SQLite takes no locks for
    // immutable files, so it does not hold up the switch.
    ASSERT_TRUE(sqlite_exec(*writer, "PRAGMA journal_mode=WAL"));
    EXPECT_FALSE(stamp_seen());
}
