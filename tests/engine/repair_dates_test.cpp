/*
 * Runs the date repair of the catalog against real files and a real SQLite database in temporary
 * folders, and checks which rows gain an updated or a started time. A repair test writes files
 * into a home, stores rows without dates, runs one or more passes and reads back the catalog and
 * the date_repair table. That table carries state from one pass to the next: how far back a file
 * has been read, that a file is put off, or that a row is given up. Files and rows therefore have
 * to be in place before the pass that is meant to see them. The frame walk and the newest-line
 * tests call their functions directly, on bytes built here, without a catalog.
 */
#include "engine/catalog/repair_dates.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/views.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/stores.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <zstd.h>

#include <cmath>
#include <functional>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using vorna::testing::TempTree;

namespace {

// The "now" of each pass, 2027-01-15T08:00:00Z, fixed so that the tests for future records and for
// cleanup age do not depend on the clock. Times near 1'700'000'000 (2023-11-14T22:13:20Z) lie well
// before it.
constexpr double kScanTime = 1'800'000'000.0;
constexpr char const* kSessionId = "3f2a9c1e-0000-4000-8000-000000000001";

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of a time with whole milliseconds.
std::string iso(double t)
{
    // Rounding to whole milliseconds first keeps the binary fraction from losing one:
    // 1'700'000'000.123 gives 1'700'000'000'123, so 22:13:20 and the suffix ".123". Cutting the
    // fraction off could print ".122". The division and the remainder expect a time that is not
    // negative.
    auto ms = static_cast<std::int64_t>(std::llround(t * 1000.0));
    std::time_t seconds = ms / 1000;
    std::tm fields {};
    gmtime_r(&seconds, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    return fmt::format("{}.{:03}Z", text, ms % 1000);
}

// The line has no line feed; callers add it, because several tests depend on whether the last line
// is ended. The session matters as much as the time, since a record of another session does not
// date a row.
std::string claude_prompt(std::string_view session, double t)
{
    return fmt::format(R"({{"type":"user","sessionId":"{}","timestamp":"{}","message":{{"role":"user","content":"hello"}}}})",
        session, iso(t));
}

// Unlike the Claude record, this one names no session, so nothing but its type and timestamp
// decides whether it counts.
std::string codex_reply(double t)
{
    return fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"agent_message","message":"done"}}}})",
        iso(t));
}

// Undated JSONL lines of about 1 KiB each until the text reaches size bytes.
std::string padding(std::size_t size)
{
    std::string out;
    // One line is 1,032 bytes with its line feed. Whole lines are added, so the result can pass
    // the requested size: 10'000 gives 10 lines and 10,320 bytes.
    std::string const line = R"({"type":"summary","summary":")" + std::string(1000, 'p') + "\"}\n";
    while (out.size() < size)
        out += line;
    return out;
}

// Writes the lowest byte first, whatever the byte order of the machine, as zstd headers need it:
// 0x184D2A50 becomes the bytes 50 2A 4D 18.
std::string le32(std::uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Compresses the text into one complete frame. The two flags change the layout that a frame walk
// must step over: a checksum adds four bytes after the last block, and without the content size
// the header does not tell how long the decoded text is.
std::string zst_frame(std::string_view text, bool checksum = false, bool content_size = true)
{
    auto* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
    // The buffer has the worst-case size for one frame, and is cut to the real size once the
    // compressor has returned it.
    std::string out(ZSTD_compressBound(text.size()), '\0');
    auto n = ZSTD_compress2(cctx, out.data(), out.size(), text.data(), text.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// A skippable frame is a magic number, a 32-bit length and that many bytes of user data. Decoders
// pass over it, so it takes up room in the file without adding any text.
std::string skippable_frame(std::size_t length)
{
    return le32(0x184D2A50) + le32(static_cast<std::uint32_t>(length)) + std::string(length, 'k');
}

// The stream is closed on return, so the added bytes are in the file before the next pass looks at
// its size and stamp.
void append(std::string const& path, std::string_view text)
{
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

// Leaves updated and started_ts unset, which makes the row a candidate for repair, and leaves the
// source to the test. The key is tool and id joined by a colon, as in "codex:thread-plain";
// queries for the stored row use that form.
Row undated(std::string const& tool, std::string const& id)
{
    Row row;
    row.key = tool + ":" + id;
    row.tool = tool;
    row.id = id;
    row.account = "default";
    row.root = "/w/app";
    row.project_name = "app";
    return row;
}

// What date_repair holds for a row. A positive boundary is the offset up to which the file is
// still unread, and 0 means the row is given up. Negative values mark other states: -1 is a
// compressed rollout put off to a later pass, and -3 - n asks for a wider chunk ending at offset
// n. The stamp ties the place to one state of the file, and is empty when no file was found or
// used.
struct Place {
    std::string stamp;
    std::int64_t boundary = 0;
    bool operator==(Place const&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which would
// otherwise show the raw bytes of the struct.
void PrintTo(Place const& place, std::ostream* out)
{
    *out << "{\"" << place.stamp << "\", " << place.boundary << "}";
}

// A home with the agents' folders and a catalog of its own.
class RepairWorld {
public:
    RepairWorld()
    {
        auto opened = open_catalog(m_cache.path("metadata.sqlite"));
        EXPECT_TRUE(opened) << opened.error();
        m_db = std::make_unique<MetadataCatalog>(std::move(*opened));
        auto view = build_available_view(*m_db, std::nullopt);
        EXPECT_TRUE(view) << view.error();
    }

    TempTree const& home() const { return m_home; }
    MetadataCatalog& db() { return *m_db; }
    std::string catalog_path() const { return m_cache.path("metadata.sqlite"); }
    std::vector<std::string> const& log_lines() const { return m_log; }

    std::string transcript(std::string const& id, std::string_view content) const
    {
        return m_home.write(".claude/projects/-w-app/" + id + ".jsonl", content);
    }

    // Every scan has a fresh guard.
    AgentStore store() const
    {
        AgentStore store;
        store.home = m_home.root();
        // Records dated too far after this time are ignored, so tests build their future records
        // relative to kScanTime.
        store.scan_time = kScanTime;
        store.claude_desktop_dir = m_home.path("Library/Application Support/Claude");
        store.claude_projects = m_home.path(".claude/projects");
        store.claude_sessions_dir = m_home.path(".claude/sessions");
        store.codex_state_db = m_home.path(".codex/state_5.sqlite");
        store.antigravity_dir = m_home.path(".gemini/antigravity");
        store.antigravity_cli_dir = m_home.path(".gemini/antigravity-cli");
        store.read_guard = std::make_shared<ReadGuard>(GuardSetup {m_home.root(), {}, m_home.root(), real_fs_probe()});
        return store;
    }

    void write(std::vector<Row> const& rows)
    {
        auto written = write_catalog_rows(db(), rows);
        ASSERT_TRUE(written) << written.error();
    }

    // Hands the result to the caller, for tests that expect a pass to fail. Lines logged by the
    // repair are added to m_log over all passes of this world, so a test can tell that a second
    // pass logged nothing new.
    vorna::Result<void> try_repair(DateRepairBudgets const& budgets = {})
    {
        return repair_catalog_dates(store(), db(), [this](std::string const& line) { m_log.push_back(line); },
            budgets);
    }

    // A failed ASSERT returns from this helper only; the test goes on and the failure is recorded.
    void repair(DateRepairBudgets const& budgets = {})
    {
        auto done = try_repair(budgets);
        ASSERT_TRUE(done) << done.error();
    }

    // A failed query is recorded as a test failure and gives no rows, so callers see the same as
    // for an empty result.
    SqliteRows query(std::string_view sql, SqliteParams const& params = {})
    {
        auto rows = sqlite_query_rows(db().conn, sql, params);
        EXPECT_TRUE(rows) << rows.error();
        return rows.value_or(SqliteRows {});
    }

    void exec(std::string_view sql)
    {
        auto done = sqlite_exec(db().conn, sql);
        ASSERT_TRUE(done) << done.error();
    }

    // No value means that date_repair has no row for the key: the catalog row was dated, was never
    // a candidate, or has not been looked at yet. Tests pair it with updated() to tell these
    // apart.
    std::optional<Place> place(std::string const& key)
    {
        auto rows = query("SELECT stamp,boundary FROM date_repair WHERE key=?1", {key});
        if (rows.empty())
            return std::nullopt;
        return Place {*rows[0][0].as_text(), *rows[0][1].as_integer()};
    }

    // Reads the column, while stored() reads the JSON in the row column; a repair has to change
    // both. An undated row gives 0.0, and a missing row or a value that is no number gives -1.0,
    // so a lost row cannot pass for an undated one.
    double updated(std::string const& key)
    {
        auto rows = query("SELECT updated FROM catalog WHERE key=?1", {key});
        return rows.empty() ? -1.0 : rows[0][0].as_float().value_or(-1.0);
    }

    std::string row_text(std::string const& key)
    {
        auto rows = query("SELECT row FROM catalog WHERE key=?1", {key});
        return rows.empty() ? std::string() : *rows[0][0].as_text();
    }

    // Parses the row text with the catalog's own reader, so this also checks that the repaired
    // JSON is still a valid row.
    Row stored(std::string const& key)
    {
        auto row = first_row_in_results(query("SELECT row FROM catalog WHERE key=?1", {key}));
        EXPECT_TRUE(row) << key << ": " << row_text(key);
        return row.value_or(Row {});
    }

private:
    TempTree m_home;
    TempTree m_cache;
    // Declared after m_cache, so it is destroyed first and the database is closed before the
    // folder that holds its file goes.
    std::unique_ptr<MetadataCatalog> m_db;
    std::vector<std::string> m_log;
};

// The text form of the file's present state, as the repair stores it. Call it after the last
// change to the file, since a stamp taken earlier no longer matches.
std::string stamp_of(std::string const& path)
{
    auto stamp = file_stamp(path);
    EXPECT_TRUE(stamp);
    return stamp ? repair_stamp(*stamp) : std::string();
}

std::int64_t size_of(std::string const& path)
{
    auto stamp = file_stamp(path);
    return stamp ? stamp->size : -1;
}

// ---------------------------------------------------------------------------
// Uncompressed files, read from the end a chunk per pass

TEST(DateRepair, TranscriptIsReadBackwardsOverSeveralPassesUntilADateTurnsUp)
{
    RepairWorld world;
    double const t = 1'700'000'000.123;
    // The only dated line is the first, with about 1.3 MB of undated lines after it. A chunk is
    // 512 KiB, so two passes cover about 1.05 MB from the end and only the third reaches the
    // start.
    auto path = world.transcript(kSessionId, claude_prompt(kSessionId, t) + "\n" + padding(1'300'000));
    auto row = undated("claude", kSessionId);
    row.source = path;
    world.write({row});
    auto const key = row.key;
    auto const size = size_of(path);

    world.repair();
    auto first = world.place(key);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->stamp, stamp_of(path));
    // Strictly greater, because the chunk begins inside a line. That cut line is left to the next
    // pass, so the boundary lies a little after the start of the chunk.
    EXPECT_GT(first->boundary, size - std::int64_t {kRepairChunk});
    EXPECT_LT(first->boundary, size);
    EXPECT_EQ(world.updated(key), 0.0);

    world.repair();
    auto second = world.place(key);
    ASSERT_TRUE(second);
    // The second chunk ends at the first boundary and not at the end of the file, so the distance
    // is measured from there.
    EXPECT_GT(second->boundary, first->boundary - std::int64_t {kRepairChunk});
    EXPECT_LT(second->boundary, first->boundary);

    world.repair();
    // Dating a row also removes its place, so date_repair keeps only rows that are unfinished or
    // given up.
    EXPECT_FALSE(world.place(key));
    EXPECT_EQ(world.updated(key), t);
    EXPECT_EQ(world.stored(key).updated, t);
    // The row keeps the writer's number form, with every digit.
    EXPECT_NE(world.row_text(key).find("\"updated\":1700000000.123,"), std::string::npos) << world.row_text(key);
}

// The undated rows a pass finds are kept while the catalog's content stays;
// a row undated again, by this connection or another, is found and dated.
TEST(DateRepair, KeptCandidatesGiveWayToRowsUndatedHereOrElsewhere)
{
    RepairWorld world;
    double const t = 1'700'000'000.5;
    auto row = undated("claude", kSessionId);
    row.source = world.transcript(kSessionId, claude_prompt(kSessionId, t) + "\n");
    world.write({row});
    // Clears the column and the JSON together; a change to one of them would leave a row that
    // contradicts itself.
    auto const undate = std::string("UPDATE catalog SET updated=0,row=json_set(row,'$.updated',0) WHERE key=")
        + sql_text_literal(row.key);
    // A separate connection to the same file, so the change does not pass through the connection
    // that the repair uses and keeps its findings for.
    auto other_connection = [&](std::string const& sql) {
        auto conn = sqlite_open(world.catalog_path(), kCatalogOpenFlags, 1000);
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(sqlite_exec(*conn, sql));
    };
    struct Change {
        char const* name;
        std::function<void()> apply;
    };
    std::vector<Change> const changes = {
        {"undated here", [&] { world.exec(undate); }},
        {"undated elsewhere", [&] { other_connection(undate); }},
    };
    // Both changes run on the same world, so the second starts from a row that the first one
    // undated and a pass dated again. The file stays as it is, and each repair must find the same
    // time.
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        world.repair();
        world.repair(); // nothing left to date: the empty finding is kept
        ASSERT_EQ(world.updated(row.key), t);
        change.apply();
        ASSERT_EQ(world.updated(row.key), 0.0);
        world.repair();
        EXPECT_EQ(world.updated(row.key), t);
    }
}

TEST(DateRepair, LastLineWithoutLineFeedTakesAWideChunkAndTooLongALineIsGivenUp)
{
    struct Case {
        char const* name;
        std::size_t tail;
        bool dated;
    };
    // Both tails are longer than a 512 KiB chunk and hold no line feed, so the first pass sees no
    // line start at all. The second pass tries a wider chunk, which is enough for 700,000 bytes
    // but not for 4,300,000.
    for (auto const& c : {Case {"fits a wide chunk", 700'000, true}, Case {"longer than a wide chunk", 4'300'000, false}}) {
        SCOPED_TRACE(c.name);
        RepairWorld world;
        double const t = 1'700'000'000.5;
        auto path = world.transcript(kSessionId, claude_prompt(kSessionId, t) + "\n" + std::string(c.tail, 'x'));
        auto row = undated("claude", kSessionId);
        row.source = path;
        world.write({row});

        world.repair();
        // Nothing was read for good, so the place still stands at the end of the file, stored as
        // -3 - size to ask for the wide chunk: a file of 1,000 bytes would give -1,003.
        EXPECT_EQ(world.place(row.key), (Place {stamp_of(path), -3 - size_of(path)}));

        world.repair();
        if (c.dated) {
            // The wide chunk reaches past the tail to the dated line; the tail itself is not JSON
            // and is passed over.
            EXPECT_FALSE(world.place(row.key));
            EXPECT_EQ(world.updated(row.key), t);
        } else {
            // A line that does not fit the wide chunk either ends the search. The stamp stays with
            // the 0, unlike for a row without a file.
            EXPECT_EQ(world.place(row.key), (Place {stamp_of(path), 0}));
            EXPECT_EQ(world.updated(row.key), 0.0);
        }
    }
}

TEST(DateRepair, FileThatChangedBetweenPassesIsReadAgainFromItsNewEnd)
{
    RepairWorld world;
    auto path = world.transcript(kSessionId, claude_prompt(kSessionId, 1'700'000'000.0) + "\n" + padding(1'300'000));
    auto row = undated("claude", kSessionId);
    row.source = path;
    world.write({row});

    world.repair();
    auto first = world.place(row.key);
    ASSERT_TRUE(first);
    // The test needs an unfinished place here; with 0 the row would be given up and the append
    // would change nothing.
    ASSERT_GT(first->boundary, 0);

    // Resuming at the stored place would read only padding and find nothing.
    double const later = 1'700'000'900.0;
    append(path, claude_prompt(kSessionId, later) + "\n");
    world.repair();
    EXPECT_FALSE(world.place(row.key));
    EXPECT_EQ(world.updated(row.key), later);
}

// Giving up is final, even when the file changes later. An unfinished place is different: there a
// changed stamp starts the search again from the new end.
TEST(DateRepair, TranscriptWithoutADatedRecordIsGivenUpForGood)
{
    RepairWorld world;
    auto other_session = claude_prompt("another-session", 1'700'000'000.0);
    // A minute and a second past the scan time is too far ahead for the record to count.
    auto future = claude_prompt(kSessionId, kScanTime + 61);
    auto path = world.transcript(kSessionId, other_session + "\n" + future + "\n" + padding(10'000));
    auto row = undated("claude", kSessionId);
    row.source = path;
    world.write({row});

    world.repair();
    // The file is shorter than one chunk, so a single pass reaches its start and can tell that no
    // record dates the row.
    EXPECT_EQ(world.place(row.key), (Place {stamp_of(path), 0}));

    append(path, claude_prompt(kSessionId, 1'700'000'000.0) + "\n");
    world.repair();
    EXPECT_EQ(world.updated(row.key), 0.0);
    EXPECT_EQ(world.place(row.key)->boundary, 0);
}

// ---------------------------------------------------------------------------
// The tools' files and databases

TEST(DateRepair, OnePassDatesEveryToolFromItsOwnFiles)
{
    RepairWorld world;
    auto const& home = world.home();
    std::vector<Row> rows;

    auto claude_by_source = undated("claude", "by-source");
    // The file is named after the id and the row records its path, so no search is needed.
    claude_by_source.source = world.transcript("by-source", claude_prompt("by-source", 1'700'000'001.0) + "\n");
    rows.push_back(claude_by_source);

    // Known only by its command-line id: found by a search of the projects folder.
    auto claude_by_cli = undated("claude", "local_0001");
    claude_by_cli.cli_id = "cli-0001";
    world.transcript("cli-0001", claude_prompt("cli-0001", 1'700'000'002.0) + "\n");
    rows.push_back(claude_by_cli);

    auto codex_plain = undated("codex", "thread-plain");
    // The last line has no timestamp, so the date has to come from the line before it.
    codex_plain.source = home.write(".codex/sessions/2023/11/14/rollout-plain.jsonl",
        codex_reply(1'700'000'003.0) + "\n" + R"({"type":"event_msg","payload":{"type":"task_started"}})" + "\n");
    rows.push_back(codex_plain);

    // Archived and compressed after its path was recorded.
    auto codex_moved = undated("codex", "thread-moved");
    // Nothing exists at this path. The file is found in the archive folder by its name, with
    // ".zst" added.
    codex_moved.source = home.path(".codex/sessions/2023/11/14/rollout-moved.jsonl");
    home.write(".codex/archived_sessions/rollout-moved.jsonl.zst", zst_frame(codex_reply(1'700'000'004.0) + "\n"));
    rows.push_back(codex_moved);

    auto antigravity = undated("antigravity", "conv-1");
    // The checkpoint at 23:00:00 is the last record but does not count, so the planner response at
    // 22:13:25 gives the updated time. The user input at 22:00:00 gives the start, 800 seconds
    // before 1'700'000'000.
    antigravity.source = home.write(".gemini/antigravity-cli/brain/conv-1/transcript.jsonl",
        std::string(R"({"type":"USER_INPUT","source":"USER_EXPLICIT","created_at":"2023-11-14T22:00:00Z"})") + "\n"
            + R"({"type":"PLANNER_RESPONSE","created_at":"2023-11-14T22:13:25Z"})" + "\n"
            + R"({"type":"CHECKPOINT","created_at":"2023-11-14T23:00:00Z"})" + "\n");
    rows.push_back(antigravity);

    TempTree outside;
    auto claude_outside = undated("claude", "outside");
    claude_outside.source = outside.write("outside.jsonl", claude_prompt("outside", 1'700'000'000.0) + "\n");
    rows.push_back(claude_outside);

    // Rows of this tool take no part in the repair: they are neither dated nor given up, and get
    // no place.
    auto opencode = undated("opencode", "ses_1");
    opencode.source = outside.write("opencode.jsonl", "");
    rows.push_back(opencode);
    world.write(rows);

    world.repair();
    EXPECT_EQ(world.updated(claude_by_source.key), 1'700'000'001.0);
    EXPECT_EQ(world.updated(claude_by_cli.key), 1'700'000'002.0);
    EXPECT_EQ(world.updated(codex_plain.key), 1'700'000'003.0);
    EXPECT_EQ(world.updated(codex_moved.key), 1'700'000'004.0);
    EXPECT_EQ(world.updated(antigravity.key), 1'700'000'005.0);
    EXPECT_EQ(world.stored(antigravity.key).started_ts, 1'699'999'200.0);
    // A file outside its tool's folder is no source of a date.
    EXPECT_EQ(world.updated(claude_outside.key), 0.0);
    EXPECT_EQ(world.place(claude_outside.key), (Place {"", 0}));
    EXPECT_EQ(world.updated(opencode.key), 0.0);
    EXPECT_FALSE(world.place(opencode.key));
    // Only the Claude row with the outside file has a place; the five dated rows left none behind.
    EXPECT_EQ(world.query("SELECT count(*) FROM date_repair")[0][0].as_integer(), 1);
}

TEST(DateRepair, CodexStartTimesComeFromTheThreadsTable)
{
    RepairWorld world;
    auto const& home = world.home();
    home.mkdir(".codex");
    {
        // The inner block closes this connection before the repair reads the database.
        auto conn = sqlite_open(home.path(".codex/state_5.sqlite"), kCatalogOpenFlags, 100);
        ASSERT_TRUE(conn) << conn.error();
        // The millisecond column comes first and the seconds are used when it is 0. For 'millis'
        // that makes 1700000100500 into 1'700'000'100.5 and ignores the 1 beside it. The 'future'
        // thread lies after the scan time, and its start stays unset instead of falling back to
        // the seconds.
        auto made = sqlite_exec(*conn,
            "CREATE TABLE threads(id TEXT PRIMARY KEY, created_at INTEGER, created_at_ms INTEGER);"
            "INSERT INTO threads VALUES('seconds-only',1700000000,0),('millis',1,1700000100500),"
            "('future',1,1900000000000),('has-start',1,1700000000000);");
        ASSERT_TRUE(made) << made.error();
    }
    std::vector<Row> rows;
    for (auto id : {"seconds-only", "millis", "future", "has-start", "unknown"})
        rows.push_back(undated("codex", id));
    // Index 3 is "has-start". A start that the row already has is kept, although the table names
    // another one.
    rows[3].started_ts = 1'600'000'000.0;
    world.write(rows);

    world.repair();
    EXPECT_EQ(world.stored("codex:seconds-only").started_ts, 1'700'000'000.0);
    EXPECT_EQ(world.stored("codex:millis").started_ts, 1'700'000'100.5);
    EXPECT_EQ(world.stored("codex:future").started_ts, 0.0);
    EXPECT_EQ(world.stored("codex:has-start").started_ts, 1'600'000'000.0);
    EXPECT_EQ(world.stored("codex:unknown").started_ts, 0.0);
    // Without a rollout none of them can be dated.
    EXPECT_EQ(world.place("codex:millis"), (Place {"", 0}));
}

// A raw summary whose field 7 is a timestamp message, after a field to skip.
std::string raw_summary(std::uint64_t seconds, std::uint64_t nanos)
{
    // Protocol Buffers varint: seven bits per byte, lowest first, with the high bit set while more
    // bytes follow. 300 becomes AC 02. The loop body runs at least once, so 0 still gives one
    // byte.
    auto varint = [](std::uint64_t value) {
        std::string out;
        do {
            auto byte = static_cast<unsigned char>(value & 0x7F);
            value >>= 7;
            out += static_cast<char>(value ? byte | 0x80 : byte);
        } while (value);
        return out;
    };
    // Field 1 holds the seconds and field 2 the nanoseconds, both as varints (tags 0x08 and 0x10).
    std::string stamp = "\x08" + varint(seconds) + "\x10" + varint(nanos);
    // Tag 0x0A is field 1 with a length, here three bytes that a reader must skip by that length;
    // 0x3A is field 7 with a length (7 * 8 + 2 = 58). The literal is split before "abc" because
    // those letters are hex digits and would be read as part of the \x03 escape.
    return std::string("\x0a\x03" "abc", 5) + "\x3a" + varint(stamp.size()) + stamp;
}

TEST(DateRepair, AntigravityStartTimesPreferTheAppDatabase)
{
    RepairWorld world;
    auto const& home = world.home();
    auto make_db = [&](std::string const& folder, std::vector<std::pair<std::string, std::string>> const& rows) {
        home.mkdir(folder);
        auto conn = sqlite_open(home.path(folder + "/conversation_summaries.db"), kCatalogOpenFlags, 100);
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(sqlite_exec(*conn, "CREATE TABLE conversation_summaries(conversation_id TEXT, raw_summary BLOB)"));
        for (auto const& [id, blob] : rows) {
            auto put = sqlite_execute(*conn, "INSERT INTO conversation_summaries VALUES(?1,?2)",
                {id, SqliteBlob {blob}});
            ASSERT_TRUE(put) << put.error();
        }
    };
    // "both" is in the two databases with starts 500 seconds apart, so the result shows which one
    // was used. "cli" is only in the second and shows that it is still asked when the first has no
    // such row.
    make_db(".gemini/antigravity", {{"both", raw_summary(1'700'000'000, 123'456'789)}, {"app-empty", "\x3a\x00"}});
    make_db(".gemini/antigravity-cli",
        {{"both", raw_summary(1'700'000'500, 0)}, {"cli", raw_summary(1'700'000'600, 0)}, {"app-empty", "\x3a\x00"}});
    world.write({undated("antigravity", "both"), undated("antigravity", "cli"), undated("antigravity", "app-empty")});

    world.repair();
    // Every digit of the nanoseconds survives into the row.
    EXPECT_EQ(world.stored("antigravity:both").started_ts, 1'700'000'000.0 + 123'456'789 / 1e9);
    EXPECT_EQ(world.stored("antigravity:cli").started_ts, 1'700'000'600.0);
    EXPECT_EQ(world.stored("antigravity:app-empty").started_ts, 0.0);
}

TEST(DateRepair, DesktopSessionFileGivesDateAndStartAndIsRetriedOnceAfterAnUpgrade)
{
    RepairWorld world;
    auto desktop_file = [&](std::string const& name, std::string_view content) {
        return world.home().write("Library/Application Support/Claude/claude-code-sessions/acc/org/" + name, content);
    };
    auto zoned = undated("claude", "local_zoned");
    // Here the last activity is a count of milliseconds and the creation time is text with a zone;
    // both give 1'700'000'000.
    zoned.source = desktop_file("local_zoned.json", R"({"lastActivityAt":1700000000000,"createdAt":"2023-11-14T22:13:20Z"})");
    auto unzoned = undated("claude", "local_unzoned");
    // The fraction of a millisecond is kept in the updated time. The creation time has no zone, so
    // it names no certain moment and the start stays unset.
    unzoned.source = desktop_file("local_unzoned.json", R"({"lastActivityAt":1700000000123.456,"createdAt":"2023-11-14T22:13:20"})");
    world.write({zoned, unzoned});
    // Given up by an older version, before it could read desktop files.
    world.exec("INSERT INTO date_repair VALUES('claude:local_zoned','',0)");

    world.repair();
    EXPECT_EQ(world.updated(zoned.key), 1'700'000'000.0);
    EXPECT_EQ(world.stored(zoned.key).started_ts, 1'700'000'000.0);
    EXPECT_EQ(world.updated(unzoned.key), 1'700'000'000'123.456 / 1000.0);
    EXPECT_EQ(world.stored(unzoned.key).updated, 1'700'000'000'123.456 / 1000.0);
    EXPECT_EQ(world.stored(unzoned.key).started_ts, 0.0);
    // The marker is set by the first pass and limits the retry to one: rows given up before it are
    // looked at again, later ones are not.
    EXPECT_EQ(get_marker(world.db(), "desktop_dates"), "1");

    auto late = undated("claude", "local_late");
    late.source = desktop_file("local_late.json", R"({"lastActivityAt":1700000000000})");
    world.write({late});
    world.exec("INSERT INTO date_repair VALUES('claude:local_late','',0)");
    world.repair();
    // The file holds a usable date, but the marker is already set, so the given-up place stands.
    EXPECT_EQ(world.updated(late.key), 0.0);
}

TEST(DateRepair, DateLongBeforeTheScanRelabelsAGoneClaudeRowAsCleanedUp)
{
    RepairWorld world;
    // 100 seconds beyond the cleanup age, so this date is old enough to change the label; the
    // recent one is 100 seconds before the scan.
    double const old_time = kScanTime - kClaudeCleanupAge - 100;
    double const recent = kScanTime - 100;
    std::vector<Row> rows;
    for (auto [id, t, purged] : {std::tuple {"old-gone", old_time, "gone"}, std::tuple {"recent-gone", recent, "gone"},
             std::tuple {"old-other", old_time, "other"}}) {
        auto row = undated("claude", id);
        row.source = world.transcript(id, claude_prompt(id, t) + "\n");
        row.purged = purged;
        rows.push_back(row);
    }
    world.write(rows);

    world.repair();
    // The label changes only when the row says "gone" and the date found is old enough. The other
    // two rows each miss one of these conditions and keep their label, yet are dated all the same.
    EXPECT_EQ(world.stored("claude:old-gone").purged, "claude-cleanup");
    EXPECT_EQ(world.stored("claude:recent-gone").purged, "gone");
    EXPECT_EQ(world.stored("claude:old-other").purged, "other");
    EXPECT_EQ(world.updated("claude:recent-gone"), recent);
}

// ---------------------------------------------------------------------------
// Compressed rollouts

TEST(DateRepair, CompressedRolloutIsDatedFromItsLastFrameWhenThatHoldsADate)
{
    // Each frame starts with a line the reader may take for a cut one.
    std::string const lead = R"({"type":"session_meta"})" "\n";
    // The first frame holds the later time on purpose. The newest time in a text wins, so reading
    // the whole file would give 1'700'000'900, and a result of 1'700'000'100 proves that only the
    // last frame was read.
    double const early_frame_time = 1'700'000'900.0;
    double const last_frame_time = 1'700'000'100.0;
    struct Case {
        char const* name;
        std::string last_frame_text;
        double expected;
    };
    for (auto const& c : {Case {"dated last frame", lead + codex_reply(last_frame_time) + "\n", last_frame_time},
             Case {"undated last frame: whole file", lead + R"({"type":"turn_context"})" "\n", early_frame_time}}) {
        SCOPED_TRACE(c.name);
        RepairWorld world;
        auto row = undated("codex", "thread-zst");
        // The skippable frame is larger than a plain chunk and stands between the two, so the
        // start of the last frame has to be found by stepping over it.
        row.source = world.home().write(".codex/sessions/rollout-zst.jsonl.zst",
            zst_frame(lead + codex_reply(early_frame_time) + "\n") + skippable_frame(600'000)
                + zst_frame(c.last_frame_text, true));
        world.write({row});

        world.repair();
        // One pass is enough in both cases: when the last frame holds no date, the whole file is
        // decoded in the same pass.
        EXPECT_EQ(world.updated(row.key), c.expected);
        EXPECT_FALSE(world.place(row.key));
    }
}

TEST(DateRepair, CompressedBudgetsDeferOrGiveUp)
{
    // Two rollouts of about 10,000 decoded bytes each; "b" comes first.
    struct Case {
        char const* name;
        DateRepairBudgets budgets;
        std::optional<std::int64_t> boundary_b; // none: dated
        std::optional<std::int64_t> boundary_a;
    };
    auto const plain = DateRepairBudgets {}.plain_read;
    // The second number limits the compressed bytes and the third the decoded bytes of a pass. One
    // rollout decodes to about 10,430 bytes, so with 15,000 "b" leaves some 4,570, too little for
    // "a". "a" would fit a fresh budget and is put off with -1. With 5,000 "b" does not fit even a
    // fresh budget and gets 0, since waiting would not help. Too little compressed input only puts
    // a rollout off.
    for (auto const& c : {
             Case {"enough for both", {plain, 1'000'000, 30'000}, std::nullopt, std::nullopt},
             Case {"second passes what the first left", {plain, 1'000'000, 15'000}, std::nullopt, -1},
             Case {"first passes a fresh budget", {plain, 1'000'000, 5'000}, 0, -1},
             Case {"compressed input too small", {plain, 10, 1'000'000}, -1, -1},
         }) {
        SCOPED_TRACE(c.name);
        RepairWorld world;
        std::vector<Row> rows;
        for (auto id : {"a", "b"}) {
            auto row = undated("codex", id);
            row.source = world.home().write(fmt::format(".codex/sessions/rollout-{}.jsonl.zst", id),
                zst_frame(padding(10'000) + codex_reply(1'700'000'000.0) + "\n"));
            rows.push_back(row);
        }
        world.write(rows);

        world.repair(c.budgets);
        for (auto [key, expected] : {std::pair {"codex:b", c.boundary_b}, std::pair {"codex:a", c.boundary_a}}) {
            SCOPED_TRACE(key);
            if (!expected) {
                EXPECT_EQ(world.updated(key), 1'700'000'000.0);
                continue;
            }
            // Stops the test here when there is no place, since the next line reads through the
            // optional.
            ASSERT_TRUE(world.place(key));
            EXPECT_EQ(world.place(key)->boundary, *expected);
            EXPECT_EQ(world.updated(key), 0.0);
        }
    }
}

// The result is the offset where the last frame with content starts. 0 stands both for a file with
// a single frame and for a walk that gave up; either way the file has to be read from its start.
TEST(DateRepair, FrameWalkFindsTheLastFrameOrGivesUp)
{
    auto const a = zst_frame("first frame\n");
    // Has a checksum and no content size, so the walk has to allow for the four bytes at the end
    // and cannot count on a size in the header.
    auto const b = zst_frame("second frame\n", true, false);
    auto const skip = skippable_frame(40);
    auto with_reserved_bit = b;
    // Byte 4 follows the four-byte magic number and is the frame header descriptor; its bit 3 is
    // reserved and must be zero in a valid frame.
    with_reserved_bit[4] = static_cast<char>(with_reserved_bit[4] | 0x08);
    std::string many;
    std::string one_less;
    // Runs once more than the cap, so "many" has one frame too many, and one_less is copied just
    // before that last frame and has exactly as many as allowed.
    for (std::uint64_t i = 0; i <= kRepairFrameWalkFrames; ++i) {
        if (i == kRepairFrameWalkFrames)
            one_less = many;
        many += a;
    }
    struct Case {
        char const* name;
        std::string file;
        std::uint64_t expected;
    };
    for (auto const& c : {
             // The skippable frame at the end does not count as the last frame, and junk or a cut
             // after good frames makes the whole walk give up instead of returning the last good
             // start. Removing two bytes from "b" cuts into its checksum.
             Case {"two frames", a + b, a.size()},
             Case {"skippable between", a + skip + b, a.size() + skip.size()},
             Case {"skippable at the end", a + b + skip, a.size()},
             Case {"single frame", a, 0},
             Case {"trailing junk", a + b + "junk", 0},
             Case {"cut short", a + b.substr(0, b.size() - 2), 0},
             Case {"reserved bit", a + with_reserved_bit, 0},
             Case {"frame cap", one_less, one_less.size() - a.size()},
             Case {"past the frame cap", many, 0},
         }) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        auto path = tree.write("f.zst", c.file);
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(zst_last_frame_start(fd, c.file.size()), c.expected);
        ::close(fd);
    }
}

// ---------------------------------------------------------------------------
// Budgets, damage and the write transaction

TEST(DateRepair, PlainReadBudgetStopsTheCallAndTheRowWaitsForTheNext)
{
    RepairWorld world;
    // One more transcript than 16 MiB of chunks can read; keys descending decide who waits.
    std::vector<Row> rows;
    // 33 files of 600,624 bytes, each longer than a chunk. 32 chunks of 512 KiB use up the 16 MiB,
    // so "s32" down to "s01" are read once and "s00" is left.
    for (int i = 0; i <= 32; ++i) {
        auto id = fmt::format("s{:02}", i);
        auto row = undated("claude", id);
        row.source = world.transcript(id, padding(600'000));
        rows.push_back(row);
    }
    world.write(rows);

    world.repair();
    for (int i = 1; i <= 32; ++i) {
        auto place = world.place(rows[static_cast<std::size_t>(i)].key);
        ASSERT_TRUE(place);
        EXPECT_GT(place->boundary, 0);
        EXPECT_LT(place->boundary, size_of(*rows[static_cast<std::size_t>(i)].source));
    }
    auto const& waiting = rows[0];
    // The waiting row is stored with its full size as the boundary, so a later call starts at the
    // end of the file as if it were new.
    EXPECT_EQ(world.place(waiting.key), (Place {stamp_of(*waiting.source), size_of(*waiting.source)}));
}

TEST(DateRepair, DamagedRowIsGivenUpAndLoggedOnceWithoutHoldingUpTheOthers)
{
    RepairWorld world;
    auto good = undated("claude", kSessionId);
    good.source = world.transcript(kSessionId, claude_prompt(kSessionId, 1'700'000'000.0) + "\n");
    world.write({good});
    // This text is valid JSON but lacks the other fields of a row. Plain SQL is used for the three
    // bad rows, to store what the catalog's writer is not asked to write.
    world.exec("INSERT INTO catalog VALUES('claude:zz-damaged',0,'?','t','quiet',0,'{\"key\":\"claude:zz-damaged\"}','p')");
    // 8,200 zero bytes give 16,400 hex digits, and each "00" becomes "ab", so the row text has
    // 16,408 characters and is over the budget for one row.
    world.exec("INSERT INTO catalog VALUES('codex:zz-oversized',0,'?','t','quiet',0,'{\"x\":\"' || "
               "replace(hex(zeroblob(8200)),'00','ab') || '\"}','p')");
    // The bytes are "{}", but stored as a blob where the other rows have text.
    world.exec("INSERT INTO catalog VALUES('antigravity:zz-blob',0,'?','t','quiet',0,x'7b7d','p')");

    world.repair();
    EXPECT_EQ(world.updated(good.key), 1'700'000'000.0);
    for (auto key : {"claude:zz-damaged", "codex:zz-oversized", "antigravity:zz-blob"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(world.place(key), (Place {"", 0}));
    }
    ASSERT_EQ(world.log_lines().size(), 3u);
    EXPECT_EQ(world.log_lines()[0], "metadata row claude:zz-damaged skipped: metadata cache row invalid");
    EXPECT_EQ(world.log_lines()[1], "metadata row codex:zz-oversized skipped: metadata row exceeds budget");

    world.repair();
    // Rows that are given up are no longer candidates, so the second pass does not read or log
    // them again.
    EXPECT_EQ(world.log_lines().size(), 3u);
}

TEST(DateRepair, PassWithoutCandidatesOpensNoTransaction)
{
    RepairWorld world;
    auto dated = undated("claude", "dated");
    dated.updated = 1'700'000'000.0;
    world.write({undated("opencode", "ses_1"), dated});
    world.repair(); // sets the one-time marker

    // Holds the write lock from a second connection. Had the pass tried to begin a write
    // transaction it would have failed, and so would world.repair().
    auto other = sqlite_open(world.catalog_path(), kCatalogOpenFlags, 0);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(sqlite_exec(*other, "BEGIN IMMEDIATE"));
    world.repair();
    EXPECT_TRUE(world.query("SELECT * FROM date_repair").empty());
}

TEST(DateRepair, FailedWriteKeepsNothingOfThePass)
{
    RepairWorld world;
    auto dated = undated("claude", "z-dated");
    dated.source = world.transcript("z-dated", claude_prompt("z-dated", 1'700'000'000.0) + "\n");
    auto missing = undated("claude", "a-missing");
    world.write({dated, missing});
    // A temporary trigger belongs to this connection, the one the repair writes with. It lets the
    // date of "z-dated" be written but refuses the place of "a-missing", so the pass fails on one
    // of its two writes.
    world.exec("CREATE TEMP TRIGGER refuse_places BEFORE INSERT ON main.date_repair "
               "BEGIN SELECT RAISE(ABORT,'no places today'); END");

    auto done = world.try_repair();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no places today");
    // The date belongs to the same transaction as the refused place and is rolled back with it.
    EXPECT_EQ(world.updated(dated.key), 0.0);

    world.exec("DROP TRIGGER temp.refuse_places");
    // The failed pass left nothing behind that would stop this one, so both rows are settled now.
    world.repair();
    EXPECT_EQ(world.updated(dated.key), 1'700'000'000.0);
    EXPECT_EQ(world.place(missing.key), (Place {"", 0}));
}

// ---------------------------------------------------------------------------
// Chunks

TEST(NewestLineTime, SkipsACutFirstLineAndTakesTheNewestCountingRecord)
{
    auto const early = claude_prompt(kSessionId, 1'700'000'000.0);
    auto const late = claude_prompt(kSessionId, 1'700'000'500.0);
    auto const future = claude_prompt(kSessionId, kScanTime + 61);
    auto const foreign = claude_prompt("someone-else", 1'700'000'900.0);
    struct Case {
        char const* name;
        std::string chunk;
        std::uint64_t offset;
        LineTime expected;
    };
    // At offset 0 the first line is whole and is read; at any other offset it may be cut and is
    // skipped. line_start is then the position of the line feed that ends the cut line: 1'000 plus
    // the length of that line, or 7 for a chunk at offset 7 that begins with a line feed. Without
    // a line feed has_line is false and the caller has to try a wider chunk. A last line without a
    // line feed is still read.
    for (auto const& c : {
             // The later time stands in the first line, so the result is the newest time and not
             // that of the last line.
             Case {"start of file", late + "\n" + early + "\n", 0, {1'700'000'500.0, true, 0}},
             Case {"cut first line skipped", late + "\n" + early, 1'000, {1'700'000'000.0, true, 1'000 + late.size()}},
             Case {"no line feed", late, 1'000, {0.0, false, 0}},
             Case {"future and foreign records", future + "\n" + foreign + "\n\nnot json\n" + early, 0,
                 {1'700'000'000.0, true, 0}},
             Case {"nothing dated", "\n\n", 7, {0.0, true, 7}},
         }) {
        SCOPED_TRACE(c.name);
        auto got = newest_line_time(c.chunk, c.offset, "claude", kScanTime, kSessionId);
        EXPECT_EQ(got.time, c.expected.time);
        EXPECT_EQ(got.has_line, c.expected.has_line);
        EXPECT_EQ(got.line_start, c.expected.line_start);
    }
}

TEST(NewestLineTime, DatesRecordsByTheRulesOfTheRowsTool)
{
    struct Case {
        char const* tool;
        std::string line;
        double expected;
    };
    auto user_message = [](std::string_view text) {
        return fmt::format(R"({{"timestamp":"2023-11-14T22:13:20Z","type":"event_msg","payload":{{"type":"user_message","message":"{}"}}}})",
            text);
    };
    // An expected 0.0 means that the record does not count. Codex user messages that carry
    // injected context are left out by how they begin, yet "<3 thanks" shows that a leading "<"
    // alone is not enough. Blank assistant text does not count, while a function call does. For
    // Antigravity a time without a zone is taken as UTC, and 23:13:20+01:00 is the same moment as
    // 22:13:20Z.
    for (auto const& c : {
             Case {"codex", codex_reply(1'700'000'000.0), 1'700'000'000.0},
             Case {"codex", user_message("<environment_context> cwd"), 0.0},
             Case {"codex", user_message("# AGENTS.md instructions for /w"), 0.0},
             Case {"codex", user_message("<3 thanks"), 1'700'000'000.0},
             Case {"codex", R"({"timestamp":"2023-11-14T22:13:20Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"  "}]}})", 0.0},
             Case {"codex", R"({"timestamp":"2023-11-14T22:13:20Z","type":"response_item","payload":{"type":"function_call"}})", 1'700'000'000.0},
             Case {"antigravity", R"({"type":"USER_INPUT","content":"hi","created_at":"2023-11-14 22:13:20"})", 1'700'000'000.0},
             Case {"antigravity", R"({"type":"USER_INPUT","source":"SYSTEM","created_at":"2023-11-14T22:13:20Z"})", 0.0},
             Case {"antigravity", R"({"type":"TOOL_RESULT","source":"MODEL","created_at":"2023-11-14T23:13:20+01:00"})", 1'700'000'000.0},
             Case {"claude", codex_reply(1'700'000'000.0), 0.0},
         }) {
        SCOPED_TRACE(c.line);
        // Offset 0 marks the single line as whole, so it is read although it has no line feed.
        EXPECT_EQ(newest_line_time(c.line, 0, c.tool, kScanTime, kSessionId).time, c.expected);
    }
}

} // namespace
