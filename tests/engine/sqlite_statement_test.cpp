/*
 * Checks prepared statements that run more than once: each run binds its own parameters, steps
 * through the statement and resets it, whether it succeeded or failed. The helpers open an
 * in-memory database and report the SQL when a call fails. Every test has a database of its own,
 * so nothing carries over.
 */
#include "engine/foundations/sqlite.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorna::scanner;
using namespace std::string_literals;

namespace {

// Each connection to ":memory:" has a separate database that vanishes when it closes, so a test
// must keep this one for as long as it needs its tables.
SqliteConn open_memory()
{
    auto conn = sqlite_open(":memory:", kCatalogOpenFlags, kCatalogBusyMs);
    EXPECT_TRUE(conn.has_value()) << conn.error();
    return std::move(*conn);
}

SqliteStatement prepare(SqliteConn& conn, std::string_view sql)
{
    auto statement = sqlite_prepare(conn, sql);
    EXPECT_TRUE(statement.has_value()) << sql << ": " << statement.error();
    return std::move(*statement);
}

// A failed query returns no rows, so the caller's comparison still runs and fails there instead of
// crashing.
SqliteRows query(SqliteConn& conn, std::string_view sql)
{
    auto rows = sqlite_query_rows(conn, sql);
    EXPECT_TRUE(rows.has_value()) << sql << ": " << rows.error();
    return rows.value_or(SqliteRows {});
}

SqliteValue integer(std::int64_t v) { return SqliteValue::integer(v); }

} // namespace

TEST(SqliteStatement, RunsAgainWithEachRunsOwnParameters)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x, y)"));
    auto insert = prepare(conn, "INSERT INTO t VALUES (?1, ?2)");
    // The result is the number of rows changed, not a status code.
    EXPECT_EQ(sqlite_execute(insert, {std::int64_t {1}, "one"s}), 1);
    // The blob starts with a zero byte, which the s suffix keeps; a plain literal would end there.
    EXPECT_EQ(sqlite_execute(insert, {2.5, SqliteBlob {"\x00\x02"s}}), 1);
    // A run binds only what it is given: the earlier run's ?2 is not kept.
    EXPECT_EQ(sqlite_execute(insert, {std::int64_t {3}}), 1);
    EXPECT_EQ(query(conn, "SELECT x, y FROM t ORDER BY rowid"),
        (SqliteRows {{integer(1), SqliteValue::text("one")},
            {SqliteValue::floating(2.5), SqliteValue::blob("\x00\x02"s)}, {integer(3), SqliteValue::null()}}));

    auto select = prepare(conn, "SELECT x FROM t WHERE x >= ?1 ORDER BY x");
    // The rows hold 1, 2.5 and 3, so a bound of 2 gives two rows and the next run with 3 gives
    // one.
    EXPECT_EQ(sqlite_query_rows(select, {std::int64_t {2}}), (SqliteRows {{SqliteValue::floating(2.5)}, {integer(3)}}));
    EXPECT_EQ(sqlite_query_rows(select, {std::int64_t {3}}), (SqliteRows {{integer(3)}}));

    auto update = prepare(conn, "UPDATE t SET y = ?1 WHERE x < ?2");
    // 1 and 2.5 are below 3, so two rows change. No match in the next run is a plain 0, not an
    // error.
    EXPECT_EQ(sqlite_execute(update, {"low"s, std::int64_t {3}}), 2);
    EXPECT_EQ(sqlite_execute(update, {"none"s, std::int64_t {0}}), 0);
}

TEST(SqliteStatement, EveryRunEndsTheStatement)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1), (2), (3)"));
    // Prepared before the bad text goes in, so the same statement first succeeds and later fails.
    auto select = prepare(conn, "SELECT x FROM t");
    EXPECT_EQ(sqlite_query_rows(select).value_or(SqliteRows {}).size(), 3u);
    auto insert = prepare(conn, "INSERT INTO t VALUES (?1)");
    auto duplicate = sqlite_execute(insert, {std::int64_t {1}});
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: t.x");
    // The failed run leaves the statement ready for the next.
    EXPECT_EQ(sqlite_execute(insert, {std::int64_t {4}}), 1);

    // A query stopped by a bad text is reset as well.
    ASSERT_TRUE(sqlite_exec(conn, "INSERT INTO t VALUES (CAST(X'ff' AS TEXT))"));
    auto bad = sqlite_query_rows(select);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), kSqliteNotUtf8);

    // No run is left in progress: a transaction commits, and the table can go.
    ASSERT_TRUE(sqlite_exec(conn, "BEGIN"));
    EXPECT_EQ(sqlite_execute(insert, {std::int64_t {5}}), 1);
    ASSERT_FALSE(sqlite_query_rows(select).has_value());
    ASSERT_TRUE(sqlite_exec(conn, "COMMIT"));
    // Three rows from the start, then 4, the bad text and 5 make six; the refused duplicate adds
    // none.
    EXPECT_EQ(query(conn, "SELECT count(*) FROM t"), (SqliteRows {{integer(6)}}));
    auto dropped = sqlite_exec(conn, "DROP TABLE t");
    EXPECT_TRUE(dropped.has_value()) << dropped.error();
}

TEST(SqliteStatement, BadTextsAndEmptySql)
{
    auto conn = open_memory();
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(s)"));
    // The s suffix keeps the NUL inside the string's length, so it can be seen and refused.
    auto nul_sql = sqlite_prepare(conn, "SELECT 1\0"s);
    ASSERT_FALSE(nul_sql.has_value());
    EXPECT_EQ(nul_sql.error(), kSqliteBadSql);
    auto missing = sqlite_prepare(conn, "INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "no such table: nowhere");

    auto insert = prepare(conn, "INSERT INTO t VALUES (?1)");
    auto nul_text = sqlite_execute(insert, {"a\0b"s});
    ASSERT_FALSE(nul_text.has_value());
    EXPECT_EQ(nul_text.error(), kSqliteBadSql);
    // RETURNING makes an insert that yields rows, so the check on parameters is tried through the
    // query call too.
    auto returning = prepare(conn, "INSERT INTO t VALUES (?1) RETURNING s");
    auto nul_query = sqlite_query_rows(returning, {"\0"s});
    ASSERT_FALSE(nul_query.has_value());
    EXPECT_EQ(nul_query.error(), kSqliteBadSql);
    // Both bad texts were refused before anything was stored.
    EXPECT_EQ(query(conn, "SELECT count(*) FROM t"), (SqliteRows {{integer(0)}}));
    EXPECT_EQ(sqlite_query_rows(returning, {"ok"s}), (SqliteRows {{SqliteValue::text("ok")}}));

    // SQL without a statement prepares and runs as nothing.
    auto empty = prepare(conn, "  -- only a comment");
    // SQLite gives a null handle for SQL that holds only a comment, so the calls below have to
    // cope with one.
    EXPECT_EQ(empty.raw(), nullptr);
    EXPECT_EQ(sqlite_execute(empty), 0);
    EXPECT_EQ(sqlite_query_rows(empty), SqliteRows {});
}

TEST(SqliteStatement, QueriesKeepTheDeadline)
{
    auto conn = open_memory();
    // The recursion has no end, so only the deadline can stop it. The filter lets through one row
    // in 100000, which keeps the collected result small meanwhile.
    auto endless = prepare(conn,
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c WHERE x % 100000 = 0");
    // The second run shows that an interrupted statement can start again and is stopped again; the
    // query after the loop shows that the connection still works.
    for (int run = 0; run < 2; ++run) {
        auto rows = sqlite_query_rows(endless);
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error(), "interrupted");
    }
    EXPECT_EQ(query(conn, "SELECT 1"), (SqliteRows {{integer(1)}}));
}
