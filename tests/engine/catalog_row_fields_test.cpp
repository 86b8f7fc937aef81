#include "engine/catalog/row_fields.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;

namespace {

constexpr RowField kFields[] = {RowField::StartedTs, RowField::Surface, RowField::Account, RowField::Parent,
    RowField::Subagents, RowField::LocalId, RowField::WaitKind, RowField::Entry, RowField::Purged,
    RowField::FolderGone, RowField::Source, RowField::CodexStore};

SqliteConn memory_connection()
{
    auto conn = sqlite_open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
    EXPECT_TRUE(conn) << conn.error();
    auto registered = ensure_row_field_functions(*conn);
    EXPECT_TRUE(registered) << registered.error();
    return std::move(*conn);
}

// A row value, its text bound as a blob so that a NUL byte gets into it.
struct RowValue {
    SqliteParam bound;
    bool text = true;

    std::string sql() const { return text ? "CAST(?1 AS TEXT)" : "?1"; }
};

// What an expression gives: its type, its bytes and, for a number, its value;
// or the statement's error.
std::string answer_of(SqliteConn& conn, std::string const& expression, RowValue const& row)
{
    auto rows = sqlite_query_rows(conn,
        "SELECT typeof(x), hex(x), CASE WHEN typeof(x) IN ('integer','real') THEN x END FROM (SELECT " + expression
            + " AS x)",
        {row.bound});
    if (!rows)
        return "error: " + rows.error().message;
    auto const& row_values = rows->front();
    std::string out = *row_values[0].as_text() + " " + *row_values[1].as_text();
    if (auto integer = row_values[2].as_integer())
        out += " " + std::to_string(*integer);
    if (auto real = row_values[2].as_float()) {
        char digits[32];
        std::snprintf(digits, sizeof digits, " %.17g", *real);
        out += digits;
    }
    return out;
}

// Member values as rows hold them or as damage leaves them.
std::vector<std::string> const kValues = {"\"cli\"", "\"\"", "\"caf\xC3\xA9 \xE2\x80\x94\"", "\"\xFF\xFE bytes\"",
    R"("a\"b\\c\/d\n\t\r\b\f")", R"("\u00e9")", R"("\ud83d\ude00")", R"("x\u0000y")", "0", "-0", "42", "-17",
    "123456789012345678", "-123456789012345678", "1234567890123456789", "99999999999999999999", "1.5", "1.0",
    "1e3", "-2.5E-3", "1798257702.123", "true", "false", "null", R"({"a":1})", "[1,2]", "{ \"a\" : [ 1 , 2 ] }",
    "[]", "{}"};

std::vector<RowValue> row_values()
{
    std::vector<RowValue> rows;
    auto text = [&](std::string const& bytes) { rows.push_back({SqliteBlob {bytes}}); };
    for (auto field : kFields) {
        auto const name = "\"" + std::string(row_field_name(field)) + "\"";
        for (auto const& value : kValues) {
            text("{" + name + ":" + value + "}");
            text("{\"key\":\"claude:k\",\"title\":\"T \\\" \\u00e9\"," + name + " : " + value
                + ",\"nested\":{" + name + ":\"inner\"},\"list\":[" + name + "]}");
        }
        // The first of two is the one json_extract reads.
        text("{" + name + ":\"first\"," + name + ":\"second\"}");
        text("{" + name + ":null," + name + ":\"second\"}");
        // An escaped name, and a name that only starts like the field's.
        text("{\"\\u0073" + name.substr(2) + ":\"escaped\"}");
        text("{" + name.substr(0, name.size() - 1) + "x\":\"longer\"}");
    }
    // Texts that are not an object, or not JSON at all.
    for (std::string bytes : {"", " ", "{", "{}", "  {}\r\n", "[]", "5", "\"s\"", "null", "{\"surface\":\"cli\",}",
             "{\"surface\":01}", "{\"surface\":\"a\x01\"}", "\xEF\xBB\xBF{}", "{} x", "{}\f", "{\"a\":1,\v\"b\":2}",
             "{\"surface\":\"cli\"", "{\"surface\":\"c\\li\"}", "{\"surface\":tru}", "{\"surface\":1.}"})
        text(bytes);
    text(std::string("{\"surface\":\"cli\"}\0{", 19));
    text(std::string("{\"surface\":\"c\0li\"}", 18));
    std::string const deep = "{\"surface\":\"cli\",\"deep\":" + std::string(70, '[') + std::string(70, ']') + "}";
    text(deep);
    // Row values that are not text.
    for (SqliteParam other : {SqliteParam(std::int64_t {42}), SqliteParam(1.5),
             SqliteParam(SqliteBlob {"{\"surface\":\"cli\"}"}), SqliteParam(SqliteBlob {"{"}),
             SqliteParam(std::monostate {})})
        rows.push_back({other, false});
    return rows;
}

std::string shown(RowValue const& row)
{
    if (auto const* blob = std::get_if<SqliteBlob>(&row.bound); blob && row.text)
        return blob->bytes;
    return "(a value of kind " + std::to_string(row.bound.index()) + ")";
}

} // namespace

TEST(RowFieldSql, AgreesWithJsonExtractOnRowsOfEveryKind)
{
    auto conn = memory_connection();
    std::size_t vouched = 0;
    for (auto const& row : row_values()) {
        for (auto field : kFields) {
            SCOPED_TRACE(std::string(row_field_name(field)) + " of " + shown(row));
            auto const plain = "json_extract(" + row.sql() + ",'$." + std::string(row_field_name(field)) + "')";
            EXPECT_EQ(answer_of(conn, row_field_sql(row.sql(), field), row), answer_of(conn, plain, row));
            auto known = sqlite_query_rows(conn,
                "SELECT vorna_row_field_known(" + row.sql() + ",'" + std::string(row_field_name(field)) + "')",
                {row.bound});
            ASSERT_TRUE(known) << known.error();
            vouched += known->front().front().as_integer() == 1 ? 1 : 0;
        }
    }
    // Most of them without SQLite's own reading.
    EXPECT_GT(vouched, 3'000u);
}

TEST(RowFieldSql, RegistersOnceAndStaysUsable)
{
    auto conn = memory_connection();
    ASSERT_TRUE(ensure_row_field_functions(conn));
    // In a temporary view, as the catalog's listings use it.
    ASSERT_TRUE(sqlite_exec(conn, "CREATE TABLE t(row TEXT); INSERT INTO t VALUES('{\"surface\":\"desktop\"}');"
                                  "CREATE TEMP VIEW v AS SELECT * FROM t WHERE "
            + row_field_sql("row", RowField::Surface) + "='desktop'"));
    auto rows = sqlite_query_rows(conn, "SELECT count(*) FROM temp.v");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->front().front().as_integer(), 1);
}

TEST(RowFields, TheKeptReadingFollowsTheText)
{
    // Texts of one length that differ in a member the reading keeps.
    std::string const first = R"({"surface":"cli","account":"a1"})";
    std::string const second = R"({"surface":"cli","account":"a2"})";
    std::string const broken = R"({"surface":"cli","account":"a2"])";
    auto account_of = [](RowFieldValues const* values) {
        return values ? std::string(field_of(*values, RowField::Account).raw) : std::string("none");
    };
    EXPECT_EQ(account_of(cached_row_fields(first)), "a1");
    EXPECT_EQ(account_of(cached_row_fields(second)), "a2");
    EXPECT_EQ(account_of(cached_row_fields(broken)), "none");
    EXPECT_EQ(account_of(cached_row_fields(first)), "a1");
    // Read beside the kept text, which stays.
    RowFieldValues values;
    EXPECT_EQ(account_of(row_fields_of(second, values)), "a2");
    EXPECT_EQ(account_of(row_fields_of(first, values)), "a1");
    EXPECT_EQ(account_of(row_fields_of(broken, values)), "none");
}

TEST(RowFields, KeptReadingsHoldAcrossThreadsWhileTheKeepingStartsOver)
{
    // Texts with the same beginning and end, many more bytes than are kept,
    // read by several threads at once: every answer is its own text's.
    std::string const filler(900, 'x');
    auto text_of = [&](int n) {
        return R"({"surface":"cli","pad":")" + filler + R"(","account":"acct-)" + std::to_string(n) + R"(","z":0})";
    };
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round)
                for (int n = 0; n < 6'000; ++n) {
                    auto const* values = cached_row_fields(text_of(n));
                    if (!values || field_of(*values, RowField::Account).raw != "acct-" + std::to_string(n))
                        ++wrong[t];
                }
        });
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, (std::vector<int> {0, 0, 0, 0}));
}
