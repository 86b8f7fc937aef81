/*
 * Runs the Antigravity reader against stores built in a temporary home: summaries databases,
 * transcripts, annotation files and JSON caches. Free helpers build the raw bytes, rows and
 * transcript steps, and the fixture places them in the folders its store() hands to the reader,
 * with a fixed scan time and fixed process evidence. Plain TEST cases call the parsing, merging
 * and naming functions directly, while TEST_F cases first write files or rows and then read them
 * back, up to whole session records. The fixture's databases are opened on first use and stay open
 * until the test ends, so their rows are read from the write-ahead log. Warnings gather in one
 * fixture vector, which page() and live() empty before they read.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/antigravity.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/sqlite.h"
#include "tests/support/agent_stores.h"
#include "tests/support/session_records.h"
#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ctime>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::UnorderedElementsAre;
using vorna::testing::TempTree;
using vorna::testing::by_id;
using vorna::testing::ids_of;

namespace {

// The scan time that store() hands out, so whether a row counts as past, future or recent does not
// depend on the machine's clock.
constexpr double kNow = 1'798'261'400;      // 2026-12-26T05:03:20Z
constexpr double kMidnight = 1'798'243'200; // 2026-12-26T00:00:00Z
// Both store folders are relative to the temporary home; TempTree calls take them as they stand,
// while reader calls need the full path from home.path().
constexpr char const* kApp = ".gemini/antigravity";
constexpr char const* kCli = ".gemini/antigravity-cli";

// Formats in UTC with whole seconds: the cast drops any fraction and the text always ends in
// ".000Z", so a test that needs a fraction has to write the time out itself.
std::string stamp(double t)
{
    auto const seconds = static_cast<std::time_t>(t);
    std::tm fields {};
    gmtime_r(&seconds, &fields);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.000Z", &fields);
    return buffer;
}

// Protobuf varint: seven bits a byte, lowest group first, with the high bit set on each byte but
// the last. 300 becomes AC 02: the low seven bits 2C gain the high bit, then 2 is left over.
std::string varint(std::uint64_t value)
{
    std::string out;
    // The test comes after the body so that 0 still yields one byte; an empty result would leave a
    // tag with no value behind it.
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(value ? byte | 0x80 : byte);
    } while (value);
    return out;
}

// A raw summary whose field 7 holds {1: seconds, 2: nanos}.
std::string raw_summary(std::uint64_t seconds, std::optional<std::uint64_t> nanos = {})
{
    // A protobuf tag is the field number times eight plus the wire type, so 08 opens field 1 as a
    // varint and 10 opens field 2 the same way.
    std::string inner = "\x08" + varint(seconds);
    if (nanos)
        inner += "\x10" + varint(*nanos);
    // 3A is field 7 with wire type 2, which must be followed by the byte length of the inner
    // message.
    return "\x3a" + varint(inner.size()) + inner;
}

// One conversation_summaries row as Antigravity writes it.
struct Conversation {
    // Tests fill this with designated initializers, which must follow the order of the members;
    // moving a member breaks the calls that name it.
    std::string id = {};
    std::string title = {};
    // Zero stands for no time and is stored as NULL, since add() formats a time only when it is
    // above 0.
    double modified = 0;
    std::string workspaces = {};
    std::string status = "CASCADE_RUN_STATUS_IDLE";
    std::string source = "CORTEX_TRAJECTORY_SOURCE_CASCADE_CLIENT";
    std::string project = {};
    std::string parent = {};
    std::int64_t depth = 0;
    std::int64_t not_fully_idle = 0;
    std::int64_t killed = 0;
    std::string app_data_dir = "antigravity";
    // Unset stores NULL, while a set but empty string stores a blob of no bytes.
    // SummaryRowsAreReadFromTheWal uses the second form and expects it to count as no raw summary.
    std::optional<std::string> raw = {};
};

constexpr std::string_view kSchema = vorna::testing::kAntigravitySummariesSchema;

// A default SqliteParam binds NULL, so an empty title, workspace, project or parent reaches the
// reader as a missing value and not as empty text.
SqliteParam text_or_null(std::string const& text)
{
    return text.empty() ? SqliteParam {} : SqliteParam {text};
}

// A summaries database that stays open while it lives, in WAL mode as the
// app keeps it, so fresh rows sit in the "-wal" file.
class SummariesDb {
public:
    explicit SummariesDb(std::string const& path)
        : m_conn(sqlite_open(path, kCatalogOpenFlags, 1000).value())
    {
        // With automatic checkpoints off, SQLite does not move committed rows from the log into
        // the main file while this connection is open, so a reader that skips the log misses them.
        EXPECT_TRUE(sqlite_exec(m_conn, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
        EXPECT_TRUE(sqlite_exec(m_conn, kSchema));
    }

    // Inserts one row and returns the database so that calls can be chained. Rows come back from
    // the reader in the order they were added, which the tests that index into the result rely on.
    SummariesDb& add(Conversation const& c)
    {
        // The statement names no columns, so the thirteen parameters and the literal at the end
        // must match the table's column order; a changed schema means changing this list as well.
        auto done = sqlite_execute(m_conn,
            "INSERT INTO conversation_summaries VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,7)",
            {c.id, text_or_null(c.title), c.modified > 0 ? SqliteParam {stamp(c.modified)} : SqliteParam {},
                text_or_null(c.workspaces), c.status, c.source, text_or_null(c.project), text_or_null(c.parent),
                c.depth, c.not_fully_idle, c.killed, c.app_data_dir,
                c.raw ? SqliteParam {SqliteBlob {*c.raw}} : SqliteParam {}});
        EXPECT_TRUE(done) << done.error();
        return *this;
    }

    // For statements that add() cannot express, such as updates or rows whose columns hold the
    // wrong type.
    SqliteConn& conn() { return m_conn; }

private:
    SqliteConn m_conn;
};

// Each test gets its own temporary home and no databases until it asks for them, so a test that
// never calls app_db() or cli_db() runs with those files absent.
class AntigravityTest : public ::testing::Test {
protected:
    // Builds a fresh store on each call, all over the same temporary home. The two flags say
    // whether the desktop app and the command-line tool count as running; a test passes false to
    // see how a record is judged without that process.
    AgentStore store(bool app_running = true, bool cli_running = true) const
    {
        AgentStore store;
        store.home = home.root();
        store.scan_time = kNow;
        store.evidence = ProcessEvidence::FixedWithApps {{}, std::nullopt, app_running, cli_running};
        store.workers = 3;
        store.antigravity_dir = home.path(kApp);
        store.antigravity_cli_dir = home.path(kCli);
        store.gemini_config_dir = home.path(".gemini/config");
        // The guard is rooted at the temporary home, and the reader functions that take a guard
        // directly are given this one.
        store.read_guard = std::make_shared<ReadGuard>(GuardSetup {home.root(), {}, home.root(), real_fs_probe()});
        return store;
    }

    // Opens the app's database on the first call and returns the same connection afterwards, so
    // repeated calls add rows to one table. The folder is made first because SQLite creates a
    // missing file but not its missing parent folder.
    SummariesDb& app_db()
    {
        if (!m_app) {
            home.mkdir(kApp);
            m_app.emplace(home.path(std::string(kApp) + "/conversation_summaries.db"));
        }
        return *m_app;
    }

    // Works as app_db() does, for the store of the command-line tool.
    SummariesDb& cli_db()
    {
        if (!m_cli) {
            home.mkdir(kCli);
            m_cli.emplace(home.path(std::string(kCli) + "/conversation_summaries.db"));
        }
        return *m_cli;
    }

    // Writes one JSON object a line, in the order given, so steps must be listed oldest first. The
    // path depends only on store and id: a second call with the same pair writes to the same file.
    std::string transcript(char const* store, std::string const& id, std::vector<json> const& steps) const
    {
        std::string text;
        for (auto const& step : steps)
            text += step.dump() + "\n";
        return home.write(fmt::format("{}/brain/{}/.system_generated/logs/transcript.jsonl", store, id), text);
    }

    // Clears the warnings first, so that after the call they belong to this page alone. The judge
    // flag is passed on as given; the tests that only look at order and cursors turn it off.
    SessionPage page(std::optional<PageCursor> cursor, std::size_t size = 64, bool judge = true,
        AntigravityCaches const& caches = {})
    {
        warnings.clear();
        return antigravity_sessions_page(store(), cursor, size, warnings, judge, caches);
    }

    // Reads the live sessions with a cutoff one day before kNow and sorts them by id, so that
    // expected lists can be written in plain order and records can be indexed. The given store
    // replaces the default one when a test needs other processes or another scan time; the cutoff
    // stays tied to kNow even then.
    std::vector<SessionRecord> live(bool include_all = false, AntigravityCaches const& caches = {},
        AgentStore const* given = nullptr)
    {
        warnings.clear();
        auto records = antigravity_sessions(given ? *given : store(), include_all, caches, warnings, kNow - 86'400);
        std::sort(records.begin(), records.end(), [](auto const& a, auto const& b) { return a.id < b.id; });
        return records;
    }

    // Declared before the databases on purpose: members are destroyed in reverse order, so the
    // connections go first and the folder they live in goes last.
    TempTree home;
    std::vector<std::string> warnings;

private:
    // Empty until app_db() is called, and then held to the end of the test, which keeps the log
    // file in place while the reader runs.
    std::optional<SummariesDb> m_app;
    std::optional<SummariesDb> m_cli;
};

json step(std::string type, double t, json extra = json::object())
{
    json record = {{"type", type}, {"created_at", stamp(t)}};
    // Values in extra replace the defaults of the same name, so a caller can also override the
    // type or the time.
    record.update(extra);
    return record;
}

// An empty tool or model leaves its key out altogether. With a tool, the step holds two calls and
// the named one comes second, so the scan has to look past the first call to find a question.
json planner(double t, std::string const& tool = "", std::string const& model = "")
{
    json extra = json::object();
    if (!tool.empty())
        extra["tool_calls"] = json::array({{{"name", "view_file"}}, {{"name", tool}}});
    if (!model.empty())
        extra["model"] = model;
    return step("PLANNER_RESPONSE", t, extra);
}

// ---------------------------------------------------------------------------
// Summaries database

TEST(AntigravityText, WorkspaceUrisGiveFolders)
{
    // A trailing slash is dropped, except where the root itself would be left empty. An empty host
    // and localhost both mean this machine, while another host gives no folder. A cut-off escape
    // such as "%2" stays as written, but an escape that decodes to invalid UTF-8 rejects the whole
    // URI.
    EXPECT_EQ(workspace_uri_path("file:///home/u/code/app/"), "/home/u/code/app");
    EXPECT_EQ(workspace_uri_path("file://localhost/home/u/my%20app"), "/home/u/my app");
    EXPECT_EQ(workspace_uri_path("file:///"), "/");
    EXPECT_EQ(workspace_uri_path("file:///a%2"), "/a%2");
    EXPECT_EQ(workspace_uri_path("file://server/share"), std::nullopt);
    EXPECT_EQ(workspace_uri_path("file:///bad%FF"), std::nullopt);
    EXPECT_EQ(workspace_uri_path("/home/u/app"), std::nullopt);

    // The column may hold a bare path or a JSON list. A bare path is trimmed; in a list, the
    // number and the relative name are skipped and the good entry is kept. A JSON object or broken
    // JSON gives no folders.
    EXPECT_THAT(workspace_folders("  /home/u/app \n"), ElementsAre("/home/u/app"));
    EXPECT_THAT(workspace_folders(R"(["file:///home/u/app/", 7, "relative/name"])"), ElementsAre("/home/u/app"));
    EXPECT_THAT(workspace_folders(R"({"uri": "file:///x"})"), IsEmpty());
    EXPECT_THAT(workspace_folders("[not json"), IsEmpty());
    EXPECT_THAT(workspace_folders(""), IsEmpty());
}

TEST(AntigravityText, RawSummaryTimeReadsFieldSeven)
{
    EXPECT_EQ(raw_summary_time(""), 0.0);
    EXPECT_EQ(raw_summary_time(raw_summary(86'400)), 0.0);
    EXPECT_EQ(raw_summary_time(raw_summary(86'401, 500'000'000)), 86'401.5);
    EXPECT_EQ(raw_summary_time(raw_summary(1'798'000'000, 1'000'000'000)), 0.0);
    // Other fields before it are skipped; a group ends the walk.
    EXPECT_EQ(raw_summary_time("\x08\x05" "\x12\x02xy" + raw_summary(1'798'000'000)), 1'798'000'000.0);
    // 0B is field 1 with wire type 3, the start of a group. The valid time that follows is not
    // reached.
    EXPECT_EQ(raw_summary_time("\x0b" + raw_summary(1'798'000'000)), 0.0);
    // An abandoned inner message lets a later field 7 count.
    EXPECT_EQ(raw_summary_time(std::string("\x3a\x01\x0c", 3) + raw_summary(1'798'000'000)), 1'798'000'000.0);
    // Overruns.
    EXPECT_EQ(raw_summary_time("\x3a\x09\x08\x01"), 0.0);
    // Each of the eleven bytes has its continuation bit set, so the tag never ends within the ten
    // bytes a 64-bit varint can take.
    EXPECT_EQ(raw_summary_time(std::string(11, '\xff')), 0.0);
}

TEST(AntigravityText, TimeTexts)
{
    // A space may stand in for the T, and blanks around the text are ignored.
    EXPECT_EQ(antigravity::parse_time("2026-12-26T05:03:20Z"), kNow);
    EXPECT_EQ(antigravity::parse_time(" 2026-12-26 05:03:20 "), kNow);
    // The offset is subtracted: 07:03:20.5 at two hours ahead is 05:03:20.5 in UTC, half a second
    // after kNow.
    EXPECT_EQ(antigravity::parse_time("2026-12-26T07:03:20.500+02:00"), kNow + 0.5);
    // The same lower bound as for raw summaries: one day after the epoch is still too early and
    // gives 0, the value for no time.
    EXPECT_EQ(antigravity::parse_time("1970-01-02T00:00:00Z"), 0.0);
    EXPECT_EQ(antigravity::parse_time("+2026-12-26T05:03:20Z"), 0.0);
    EXPECT_EQ(antigravity::parse_time("2026/12/26T05:03:20"), 0.0);
    EXPECT_EQ(antigravity::parse_time("2026-12-26"), 0.0);
}

TEST_F(AntigravityTest, SummaryRowsAreReadFromTheWal)
{
    app_db()
        .add({.id = "c1", .title = "Fix the build", .modified = kNow - 60,
            .workspaces = R"(["file:///home/u/app"])", .status = "CASCADE_RUN_STATUS_RUNNING",
            .project = "p1", .depth = 2, .not_fully_idle = 1, .raw = raw_summary(1'798'000'000, 250'000'000)})
        .add({.id = "c2", .raw = std::string()});
    // A row whose id is no text, and one whose columns hold other types.
    ASSERT_TRUE(sqlite_exec(app_db().conn(),
        "INSERT INTO conversation_summaries (conversation_id, title, last_modified_time, nesting_depth, killed) "
        "VALUES (x'6869', 'blob id', '', 0, 0), ('c3', x'4142', 1798261400, 3.9, 'yes')"));
    // Without the log file the rows would lie in the main database, and the checks below would
    // pass without the log being read.
    ASSERT_TRUE(std::filesystem::exists(home.path(std::string(kApp) + "/conversation_summaries.db-wal")));
    // A file named after the id in the conversations folder is what makes c2 count as having local
    // files; c1 has none and serves as the contrast.
    home.write(std::string(kApp) + "/conversations/c2.db", "x");

    auto guard = store().read_guard;
    auto rows = read_antigravity_summaries(*guard, home.path(kApp), false, warnings);
    // Four rows went in and three come out: the one whose id is a blob is dropped without a
    // warning.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_THAT(warnings, IsEmpty());
    auto const& c1 = rows[0];
    EXPECT_EQ(c1.conversation_id, "c1");
    EXPECT_EQ(c1.title, "Fix the build");
    EXPECT_EQ(c1.last_modified, kNow - 60);
    EXPECT_THAT(c1.workspaces, ElementsAre("/home/u/app"));
    EXPECT_EQ(c1.status, "CASCADE_RUN_STATUS_RUNNING");
    EXPECT_EQ(c1.project_id, "p1");
    EXPECT_EQ(c1.nesting_depth, 2);
    EXPECT_TRUE(c1.not_fully_idle);
    EXPECT_FALSE(c1.killed);
    // 1,798,000,000 seconds plus 250,000,000 nanoseconds; a quarter is exact in binary, so plain
    // equality holds.
    EXPECT_EQ(c1.raw_summary_time, 1'798'000'000.25);
    EXPECT_TRUE(c1.has_raw_summary);
    EXPECT_FALSE(c1.has_local_files);
    EXPECT_EQ(c1.home, home.path(kApp));
    EXPECT_TRUE(c1.db_identity.has_value());
    EXPECT_FALSE(c1.from_cli_store);

    EXPECT_FALSE(rows[1].has_raw_summary);
    EXPECT_TRUE(rows[1].has_local_files);
    auto const& c3 = rows[2];
    // Wrong column types cost only their own field: the blob title reads as empty and the bare
    // number gives no time. A depth of 3.9 is cut to 3, and the text 'yes' counts as killed.
    EXPECT_EQ(c3.title, "");
    EXPECT_EQ(c3.last_modified, 0.0);
    EXPECT_EQ(c3.nesting_depth, 3);
    EXPECT_TRUE(c3.killed);
}

TEST_F(AntigravityTest, MissingOrDamagedDatabases)
{
    auto guard = store().read_guard;
    home.mkdir(kApp);
    // A store without a database is an ordinary state and gives no rows and no warning; only a
    // file that exists but cannot be used is reported.
    EXPECT_THAT(read_antigravity_summaries(*guard, home.path(kApp), false, warnings), IsEmpty());
    EXPECT_THAT(warnings, IsEmpty());

    {
        auto conn = sqlite_open(home.path(std::string(kCli) + "/conversation_summaries.db"), kCatalogOpenFlags, 100);
        home.mkdir(kCli);
        conn = sqlite_open(home.path(std::string(kCli) + "/conversation_summaries.db"), kCatalogOpenFlags, 100);
        ASSERT_TRUE(conn);
        // A readable database without the summaries table, which takes the path where opening
        // works and the query fails. The connection ends with the block, before the reader opens
        // the file.
        ASSERT_TRUE(sqlite_exec(*conn, "CREATE TABLE other (x)"));
    }
    EXPECT_THAT(read_antigravity_summaries(*guard, home.path(kCli), true, warnings), IsEmpty());
    EXPECT_THAT(warnings, ElementsAre("Antigravity skipped: query failed (no such table: conversation_summaries)"));

    warnings.clear();
    // 4096 bytes that do not start with SQLite's header. Only the start of the warning is checked,
    // because the part in brackets carries the detail of the error.
    home.write(std::string(kApp) + "/conversation_summaries.db", std::string(4096, 'z'));
    EXPECT_THAT(read_antigravity_summaries(*guard, home.path(kApp), false, warnings), IsEmpty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], testing::StartsWith("Antigravity skipped: Antigravity conversation_summaries.db unreadable ("));
}

TEST_F(AntigravityTest, UnsafeIdsNameNoFiles)
{
    // Both files exist where the ids would lead if joined to a path: "../escape" out of the
    // conversations folder lands on escape.pb, and "../brain/x" out of the brain folder lands on
    // the transcript. The checks can therefore only pass if the ids are turned down.
    home.write(std::string(kApp) + "/escape.pb", "x");
    home.write(std::string(kApp) + "/brain/x/.system_generated/logs/transcript.jsonl", "{}\n");
    app_db().add({.id = "../escape"}).add({.id = ".."});
    auto guard = store().read_guard;
    auto rows = read_antigravity_summaries(*guard, home.path(kApp), false, warnings);
    // The rows are still listed; an unfit id only keeps the reader from looking for files under
    // it.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].has_local_files);
    EXPECT_EQ(antigravity_transcript_path(*guard, home.path(kApp), home.path(kCli), "../brain/x"), std::nullopt);
    EXPECT_FALSE(plain_conversation_id("a/b"));
    // The length is given because the text would otherwise end at the zero byte and be just "a".
    EXPECT_FALSE(plain_conversation_id(std::string("a\0b", 3)));
    EXPECT_TRUE(plain_conversation_id("3f6c1e2a-8d4b-4c1e-9f7a-2b5d8e9c0a1f"));
}

// The home is a short marker and not a real folder, so a test can tell from it which copy a merge
// kept.
AntigravitySummary summary(std::string id, bool from_cli)
{
    AntigravitySummary s;
    s.conversation_id = std::move(id);
    s.from_cli_store = from_cli;
    s.home = from_cli ? "/cli" : "/app";
    return s;
}

// Local files outrank a raw summary, so the command-line copy is the base although the app's copy
// holds more.
TEST(AntigravityMerge, TheCopyWithFilesWinsAndFillsItsGaps)
{
    auto app = summary("c", false);
    app.title = "App title";
    app.status = "CASCADE_RUN_STATUS_RUNNING";
    app.has_raw_summary = true;
    app.raw_summary_time = 100'000;
    app.last_modified = 300'000;
    app.killed = true;
    auto cli = summary("c", true);
    cli.has_local_files = true;
    cli.status = "CASCADE_RUN_STATUS_IDLE";
    cli.last_modified = 200'000;
    cli.nesting_depth = 0;
    auto merged = merge_antigravity_summaries({app}, {cli});
    ASSERT_EQ(merged.size(), 1u);
    auto const& m = merged.at("c");
    EXPECT_EQ(m.home, "/cli");
    EXPECT_TRUE(m.from_cli_store);
    // The winner had no title and no raw time, so both come from the other copy. Running beats
    // idle, the later of 300,000 and 200,000 is kept, and killed holds if either copy says so.
    EXPECT_EQ(m.title, "App title");
    EXPECT_EQ(m.status, "CASCADE_RUN_STATUS_RUNNING");
    EXPECT_EQ(m.last_modified, 300'000);
    EXPECT_EQ(m.raw_summary_time, 100'000);
    EXPECT_TRUE(m.killed);
    // This flag describes the winning copy alone; the loser's raw summary lends its time but not
    // the flag.
    EXPECT_FALSE(m.has_raw_summary);

    // Equal on files: a raw summary decides, else the first stays.
    auto plain = summary("d", false);
    // Marked as a command-line copy so that the winner can be told by its home; passed in the
    // first and then in the second position, it must win both times.
    auto with_raw = summary("d", true);
    with_raw.has_raw_summary = true;
    EXPECT_EQ(merge_antigravity_summaries({plain}, {with_raw}).at("d").home, "/cli");
    EXPECT_EQ(merge_antigravity_summaries({with_raw}, {plain}).at("d").home, "/cli");
    EXPECT_EQ(merge_antigravity_summaries({plain}, {summary("d", true)}).at("d").home, "/app");
}

TEST(AntigravityMerge, RootConversationStopsAtLoops)
{
    AntigravitySummaries map;
    auto add = [&](std::string id, std::string parent) {
        auto s = summary(id, false);
        s.parent_conversation_id = std::move(parent);
        map[id] = s;
    };
    add("a", "b");
    add("b", "a");
    add("c", "d");
    add("d", "e");
    add("leaf", "c");
    // a and b name each other as parent, and the walk gives back the id it started from. From leaf
    // it goes through c and d to e, which counts as the root although the map has no entry for it.
    EXPECT_EQ(antigravity_root_conversation("a", map), "a");
    EXPECT_EQ(antigravity_root_conversation("leaf", map), "e");
    EXPECT_EQ(antigravity_root_conversation("x", {}), "x");
    // A chain longer than the walk ends after 32 moves.
    AntigravitySummaries chain;
    for (int i = 0; i < 40; ++i) {
        auto s = summary(fmt::format("n{}", i), false);
        s.parent_conversation_id = fmt::format("n{}", i + 1);
        chain[s.conversation_id] = s;
    }
    // The chain links n0 up to n40, so without the limit the result would be n40.
    EXPECT_EQ(antigravity_root_conversation("n0", chain), "n32");
}

// ---------------------------------------------------------------------------
// Conversation details

TEST(AntigravityAnnotationsText, TopLevelEntriesOnly)
{
    // The quoted brace inside the nested block must not close it, and the title in there must not
    // become the conversation's own.
    auto a = parse_antigravity_annotations(
        "# saved by the app\nnested { title: \"inner\" note: \"}\" }\narchived: true\nlast_user_view_time {\n"
        "  seconds: 1798261400\n}\n");
    EXPECT_TRUE(a.archived);
    EXPECT_EQ(a.title, std::nullopt);

    // Semicolons and commas separate entries, and "\101" is an octal escape for the letter A. The
    // blanks around the first title are kept at this stage, and the later title made only of
    // blanks does not replace it.
    auto b = parse_antigravity_annotations("title: \"  Say \\\"hi\\\"\\t\\101\\n\" ; archived: 0, title: \"   \"");
    EXPECT_EQ(b.title, "  Say \"hi\"\tA\n");
    EXPECT_FALSE(b.archived);

    // Colons are optional, 1 means true, and the later "archived false" does not take back the
    // earlier value.
    auto c = parse_antigravity_annotations("archived 1 title \"x\" archived false");
    EXPECT_TRUE(c.archived);
    EXPECT_EQ(c.title, "x");
}

struct TranscriptCase {
    char const* name;
    std::vector<json> steps; // oldest first
    // The expected kind of wait, or nothing when the conversation is not waiting for the user.
    std::optional<std::string> wait;
};

TEST_F(AntigravityTest, TranscriptEndTellsTheWait)
{
    double const t = kNow - 600;
    json const user = step("USER_INPUT", t + 5, {{"source", "USER_EXPLICIT"}});
    // A checkpoint is neutral, so a question before it still stands. A user's input or a later
    // step by the model settles a question or a permission request. An error is not settled by
    // later work: it still shows under a command and a checkpoint.
    std::vector<TranscriptCase> const cases = {
        {"question then checkpoint", {user, planner(t + 10, "ask_question"), step("CHECKPOINT", t + 11)}, "question"},
        {"question answered", {planner(t + 10, "ask_question"), user}, std::nullopt},
        {"permission then other work",
            {planner(t + 10, "ask_permission"), step("RUN_COMMAND", t + 12, {{"source", "MODEL"}})}, std::nullopt},
        {"error under later steps",
            {planner(t + 10, "ask_question"), step("ERROR_MESSAGE", t + 11),
                step("RUN_COMMAND", t + 12, {{"source", "MODEL"}}), step("CHECKPOINT", t + 13)},
            "error"},
        {"plain reply", {user, planner(t + 10)}, std::nullopt},
    };
    for (auto const& c : cases) {
        // The cases use the same path in turn, so each scan has to see the file as just rewritten.
        auto path = transcript(kApp, "t", c.steps);
        auto scan = antigravity::transcript_scan(path, kNow);
        EXPECT_EQ(scan.wait_kind, c.wait) << c.name;
    }
}

TEST_F(AntigravityTest, TranscriptModelAndActivityAcrossChunks)
{
    double const t = kNow - 3600;
    // The blank user input carries no time that counts, so it must not appear as activity.
    std::vector<json> steps = {planner(t, "", "gemini-3-pro-high"), step("USER_INPUT", t + 1, {{"content", " "}})};
    // Over 64 KiB of neutral steps, so the model lies in an earlier chunk and
    // a line is cut at the chunk boundary.
    std::string padding(700, 'p');
    // 120 lines of more than 700 bytes each come to over 84,000 bytes, which pushes the line that
    // names the model out of the last 65,536.
    for (int i = 0; i < 120; ++i)
        steps.push_back(step("CHECKPOINT", t + 2, {{"content", padding}}));
    steps.push_back(step("RUN_COMMAND", t + 30, {{"source", "MODEL"}}));
    steps.push_back(step("RUN_COMMAND", kNow + 3600, {{"source", "MODEL"}})); // in the future
    auto path = transcript(kApp, "t", steps);
    auto scan = antigravity::transcript_scan(path, kNow);
    EXPECT_EQ(scan.model, "gemini-3-pro-high");
    // The step dated an hour ahead of the scan is passed over, which leaves the command at t + 30
    // as the latest activity.
    EXPECT_EQ(scan.last_activity, t + 30);
    EXPECT_EQ(scan.wait_kind, std::nullopt);

    // The deciding step straddles the boundary of the last 64 KiB.
    json tail = step("CHECKPOINT", t + 40, {{"content", std::string(65'000, 'c')}});
    json asking = planner(t + 35, "ask_question", "gemini-3-flash");
    asking["thinking"] = std::string(2'000, 't');
    auto straddling = transcript(kApp, "s", {asking, tail});
    // The two assertions guard that layout: something must precede the tail, and the tail must not
    // fill the chunk by itself.
    ASSERT_GT(std::filesystem::file_size(straddling) - tail.dump().size() - 1, 0u);
    ASSERT_LT(tail.dump().size() + 1, 65'536u);
    scan = antigravity::transcript_scan(straddling, kNow);
    EXPECT_EQ(scan.wait_kind, "question");
    EXPECT_EQ(scan.model, "gemini-3-flash");
    // The checkpoint at t + 40 is later but carries no activity time.
    EXPECT_EQ(scan.last_activity, t + 35);

    // A missing file gives an empty reading and not an error.
    EXPECT_EQ(antigravity::transcript_scan(home.path("missing.jsonl"), kNow).last_activity, 0.0);
}

// Dates a file back, as if nothing had written it for a while.
void settle(std::string const& path)
{
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// Readings of files that had been still are kept; every change to the
// summaries database, its log or a transcript must still show, and so must a
// step that was in the future at an earlier scan.
TEST_F(AntigravityTest, KeptReadingsFollowEveryChange)
{
    app_db().add({.id = "c1", .title = "First", .modified = kNow - 60});
    auto const database = home.path(std::string(kApp) + "/conversation_summaries.db");
    auto const path = transcript(kApp, "c1", {planner(kNow - 100, "", "gemini-3-pro-low")});
    auto settle_all = [&] {
        for (auto const& file : {database, database + "-wal", path})
            settle(file);
    };
    // Dating the files back makes them look still, so that the first reading is one that may be
    // kept. With fresh files the later checks could pass merely because nothing had been kept.
    settle_all();
    auto records = live();
    ASSERT_THAT(ids_of(records), ElementsAre("c1"));
    EXPECT_EQ(records[0].model, "gemini-3-pro-low");
    EXPECT_EQ(records[0].cwd, std::nullopt);

    // Same sizes, dated back at once: the log's and the transcript's stamps
    // still change by their write.
    ASSERT_TRUE(sqlite_exec(app_db().conn(),
        "UPDATE conversation_summaries SET workspace_uris = '[\"file:///home/u/app\"]' WHERE conversation_id = 'c1'"));
    transcript(kApp, "c1", {planner(kNow - 100, "", "gemini-3-pro-xhig")});
    settle_all();
    records = live();
    // The model comes from the rewritten transcript and the folder from the updated row, so one
    // read shows that both kept readings were given up.
    EXPECT_EQ(records.at(0).model, "gemini-3-pro-xhig");
    EXPECT_EQ(records.at(0).cwd, "/home/u/app");

    // Local files are looked for on every read.
    home.write(std::string(kApp) + "/conversations/c1.pb", "x");
    EXPECT_TRUE(read_antigravity_summaries(*store().read_guard, home.path(kApp), false, warnings).at(0).has_local_files);

    app_db().add({.id = "c2", .title = "Second", .modified = kNow - 30});
    settle_all();
    EXPECT_THAT(ids_of(live()), ElementsAre("c1", "c2"));

    // A step an hour ahead counts once the scan has caught up with it.
    transcript(kApp, "c1", {planner(kNow - 100), step("RUN_COMMAND", kNow + 3'600, {{"source", "MODEL"}})});
    settle_all();
    // The step an hour ahead does not count yet, and of the two times left the row's, 60 seconds
    // ago, is later than the planner's, 100 seconds ago.
    EXPECT_EQ(by_id(live(), "c1").updated, kNow - 60);
    auto later = store();
    // The transcript is unchanged from the previous scan and only the scan time moves, by two
    // hours. A kept reading that had dropped the future step for good would fail here.
    later.scan_time = kNow + 7'200;
    EXPECT_EQ(by_id(live(false, {}, &later), "c1").updated, kNow + 3'600);
    EXPECT_THAT(warnings, IsEmpty());
}

TEST(AntigravityStepTime, WhichStepsCarryATime)
{
    auto const at = stamp(kNow);
    auto time_of = [&](json extra) {
        extra["created_at"] = at;
        return antigravity::step_time(extra);
    };
    // User input counts when its source is explicit, or when it has text and no source; a system
    // source rules it out even with text. A planner response needs no source, other work needs the
    // model as its source, and a checkpoint never counts.
    EXPECT_EQ(time_of({{"type", "USER_INPUT"}, {"content", "  "}}), 0.0);
    EXPECT_EQ(time_of({{"type", "USER_INPUT"}, {"content", "hi"}}), kNow);
    EXPECT_EQ(time_of({{"type", "USER_INPUT"}, {"source", "USER_EXPLICIT"}}), kNow);
    EXPECT_EQ(time_of({{"type", "USER_INPUT"}, {"source", "SYSTEM"}, {"content", "hi"}}), 0.0);
    EXPECT_EQ(time_of({{"type", "PLANNER_RESPONSE"}}), kNow);
    EXPECT_EQ(time_of({{"type", "RUN_COMMAND"}}), 0.0);
    EXPECT_EQ(time_of({{"type", "RUN_COMMAND"}, {"source", "MODEL"}}), kNow);
    EXPECT_EQ(time_of({{"type", "CHECKPOINT"}, {"source", "MODEL"}}), 0.0);
    EXPECT_EQ(antigravity::step_time(json::array()), 0.0);
}

TEST_F(AntigravityTest, DetailsReadAnnotationsFromEitherStore)
{
    home.write(std::string(kCli) + "/annotations/c.pbtxt", "title: \"Named in the CLI\"\narchived: true\n");
    // The first step's time cannot be read, so the creation time has to come from the next step,
    // 100 seconds before the scan.
    auto path = transcript(kApp, "c",
        {{{"type", "CONVERSATION_HISTORY"}, {"created_at", "not a time"}},
            step("USER_INPUT", kNow - 100, {{"source", "USER_EXPLICIT"}}), planner(kNow - 90, "", "gemini-3-flash")});
    auto agent = store();
    AntigravityJob job {"human", summary("c", false), path};
    // summary() sets only a marker as home; the real folder is needed here for the app's side,
    // while the annotation lies in the other store.
    job.summary.home = agent.antigravity_dir;

    // The last value in the braces says whether transcripts are scanned; with false, further down,
    // the model and the activity stay empty.
    auto details = antigravity_conversation_details({&agent, kNow, true}, job);
    ASSERT_TRUE(details.annotations);
    EXPECT_EQ(details.annotations->title, "Named in the CLI");
    EXPECT_TRUE(details.annotations->archived);
    EXPECT_EQ(details.model, "gemini-3-flash");
    EXPECT_EQ(details.last_activity, kNow - 90);
    EXPECT_EQ(details.created, kNow - 100);

    // Without transcripts only the creation time is read from it; a raw
    // summary time makes even that unneeded.
    details = antigravity_conversation_details({&agent, kNow, false}, job);
    EXPECT_EQ(details.model, std::nullopt);
    EXPECT_EQ(details.last_activity, 0.0);
    EXPECT_EQ(details.created, kNow - 100);
    job.summary.raw_summary_time = 1;
    // Zero here only means that the transcript was not consulted. In
    // RecordsCarryTheConversationsFacts the record's start comes from the raw summary's time.
    EXPECT_EQ(antigravity_conversation_details({&agent, kNow, false}, job).created, 0.0);
}

// ---------------------------------------------------------------------------
// Caches

TEST_F(AntigravityTest, CachesTieProjectsAndConversationsToFolders)
{
    // The plain path is not a file URI and is skipped. Among a project's own resources the git
    // folder goes before the folder beside it; among environments it is the other way round, and
    // the git folder is the fallback. The environment that equals the project's folder gives no
    // alias to itself.
    home.write(".gemini/config/projects/p1.json", R"({
        "id": "p1",
        "projectResources": {"resources": [{"folderUri": "/plain/path"},
            {"gitFolder": {"folderUri": "file:///home/u/app"}, "folderUri": "file:///ignored"}]},
        "environments": [{"resources": [{"folderUri": "file:///home/u/app"},
            {"folderUri": "file:///home/u/app-wt1", "gitFolder": {"folderUri": "file:///ignored"}}]},
            {"resources": [{"gitFolder": {"folderUri": "file:///home/u/app-wt2/"}}]}]})");
    // Without an id there is nothing to file the project under, yet its environments still become
    // aliases of its folder.
    home.write(".gemini/config/projects/no-id.json", R"({
        "projectResources": {"resources": [{"folderUri": "file:///home/u/lib"}]},
        "environments": [{"resources": [{"folderUri": "file:///home/u/lib-wt"}]}]})");
    // A project folder must be a file URI. This one is a plain path, so the project gives neither
    // a folder nor an alias.
    home.write(".gemini/config/projects/plain.json", R"({"id": "p9",
        "projectResources": {"resources": [{"folderUri": "/home/u/plain"}]},
        "environments": [{"resources": [{"folderUri": "file:///home/u/plain-wt"}]}]})");
    // Broken JSON is skipped without harm to the other projects, and the next file shows that
    // subfolders are not searched.
    home.write(".gemini/config/projects/broken.json", "{not json");
    home.write(".gemini/config/projects/nested/deep.json", R"({"id": "p8",
        "projectResources": {"resources": [{"folderUri": "file:///deep"}]}})");
    // The project file's folder for p1 goes before this one. p2 has two folders and gets the one
    // that sorts first, not the one written first. The relative folder and the empty id are
    // skipped.
    home.write(std::string(kCli) + "/cache/projects.json",
        R"({"/home/u/other": "p1", "/b/second": "p2", "/a/first": "p2", "relative": "p3", "/x": ""})");
    // For c2 the first list is present though empty, so the second spelling is not consulted; c3
    // has only the second spelling, which may hold a plain path. c4 and c5 hold nothing usable and
    // are left out.
    home.write(std::string(kCli) + "/cache/conversation_metadata.json", R"({"conversations": {
        "c1": {"summary": {"WorkspaceURIs": ["file:///home/u/app/"]}},
        "c2": {"summary": {"WorkspaceURIs": [], "workspace_uris": ["file:///home/u/x"]}},
        "c3": {"summary": {"workspace_uris": ["/home/u/plain-conv"]}},
        "c4": {"summary": {"WorkspaceURIs": [7]}},
        "c5": "not an object"}})");
    // Fills gaps only: c1 keeps its folder from the metadata, c6 gains one, and the relative
    // folder is skipped.
    home.write(std::string(kCli) + "/cache/last_conversations.json",
        R"({"/home/u/late": "c1", "/home/u/c6": "c6", "rel": "c7"})");

    auto caches = antigravity_caches(store());
    EXPECT_THAT(caches.project_folders,
        UnorderedElementsAre(Pair("p1", "/home/u/app"), Pair("p2", "/a/first")));
    EXPECT_THAT(caches.folder_aliases,
        UnorderedElementsAre(Pair("/home/u/app-wt1", "/home/u/app"), Pair("/home/u/app-wt2", "/home/u/app"),
            Pair("/home/u/lib-wt", "/home/u/lib")));
    // The same pairs as the aliases, but checked in order, since this container must come out
    // sorted.
    EXPECT_THAT(caches.folder_map,
        ElementsAre(Pair("/home/u/app-wt1", "/home/u/app"), Pair("/home/u/app-wt2", "/home/u/app"),
            Pair("/home/u/lib-wt", "/home/u/lib")));
    EXPECT_THAT(caches.conversation_folders,
        UnorderedElementsAre(Pair("c1", "/home/u/app"), Pair("c3", "/home/u/plain-conv"), Pair("c6", "/home/u/c6")));

    // Neither folder is created below it, so this checks missing caches and not empty ones.
    TempTree empty;
    auto bare = store();
    bare.gemini_config_dir = empty.path("config");
    bare.antigravity_cli_dir = empty.path("cli");
    auto none = antigravity_caches(bare);
    EXPECT_TRUE(none.project_folders.empty() && none.folder_aliases.empty() && none.conversation_folders.empty());
}

// ---------------------------------------------------------------------------
// Sessions and judgement

TEST_F(AntigravityTest, PagesOfEmptyStoresAreExhausted)
{
    // The "~" sorts after the "antigravity:" keys, so a cursor with it does not cut off a record
    // dated exactly at the cursor's time.
    auto first = page(PageCursor {kNow, "~"});
    EXPECT_THAT(first.records, IsEmpty());
    EXPECT_TRUE(first.exhausted);
    home.mkdir(kApp);
    home.mkdir(kCli);
    auto second = page(PageCursor {kNow, "~"});
    EXPECT_THAT(second.records, IsEmpty());
    EXPECT_TRUE(second.exhausted);
    EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(AntigravityTest, CursorPagesRunNewestFirstAndLeaveSubagentsOut)
{
    double const old = kNow - 5 * 86'400;
    // Four rows must stay out of the older pages: kid has a parent, deep has only a depth, tmp
    // works under /tmp, and soon is later than the cursor.
    app_db()
        .add({.id = "a", .title = "A", .modified = old})
        .add({.id = "b", .title = "B", .modified = old})
        .add({.id = "c", .title = "C", .modified = old - 10})
        .add({.id = "kid", .modified = old, .parent = "a"})
        .add({.id = "deep", .modified = old, .depth = 1})
        .add({.id = "tmp", .modified = old, .workspaces = "file:///tmp/scratch"})
        .add({.id = "soon", .modified = kNow + 30});

    auto all = page(PageCursor {kNow, "~"}, 64, false);
    // a and b share a time, so the key decides, in falling order: b comes before a.
    EXPECT_THAT(ids_of(all.records), ElementsAre("b", "a", "c"));
    EXPECT_TRUE(all.exhausted);

    auto cut = page(PageCursor {kNow, "~"}, 3, false);
    EXPECT_THAT(ids_of(cut.records), ElementsAre("b", "a", "c"));
    // Three records fill the page of three, and a full page is not reported as the end even though
    // no fourth record follows.
    EXPECT_FALSE(cut.exhausted);

    // Equal time: only keys that sort before the cursor's.
    auto tie = page(PageCursor {old, "antigravity:b"}, 64, false);
    EXPECT_THAT(ids_of(tie.records), ElementsAre("a", "c"));

    auto today = page(std::nullopt);
    // Without a cursor the page holds the current conversations, so the old ones are left out and
    // the page is not the last. The row 30 seconds ahead of the scan is still accepted with its
    // own time.
    EXPECT_THAT(ids_of(today.records), ElementsAre("soon"));
    EXPECT_FALSE(today.exhausted);
    EXPECT_EQ(today.records[0].source_ts, kNow + 30);
}

TEST_F(AntigravityTest, UnreadableDatabaseKeepsThePageOpen)
{
    home.write(std::string(kApp) + "/conversation_summaries.db", std::string(4096, 'z'));
    cli_db().add({.id = "c", .modified = kNow - 86'400 * 3, .app_data_dir = "antigravity-cli"});
    auto result = page(PageCursor {kNow, "~"}, 64, false);
    EXPECT_THAT(ids_of(result.records), ElementsAre("c"));
    // The broken store may hold older conversations, so the page must not claim that nothing is
    // left.
    EXPECT_FALSE(result.exhausted);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(AntigravityTest, RecordsCarryTheConversationsFacts)
{
    double const t = kNow - 3600;
    app_db()
        .add({.id = "main", .title = "Summary title", .modified = t, .workspaces = "file:///home/u/app",
            .raw = raw_summary(static_cast<std::uint64_t>(t - 600))})
        .add({.id = "kid", .modified = t, .parent = "main", .depth = 1})
        .add({.id = "grandkid", .modified = t, .parent = "kid", .depth = 2})
        .add({.id = "bare", .modified = kNow + 120, .project = "shared", .not_fully_idle = 1})
        .add({.id = "other", .modified = t, .workspaces = "/home/u/one", .project = "shared"})
        .add({.id = "other2", .modified = t, .workspaces = "/home/u/two", .project = "shared"})
        .add({.id = "solo", .modified = t, .workspaces = "/home/u/solo", .project = "single"})
        .add({.id = "solo2", .modified = t, .project = "single"});
    // The annotation's title beats the summary's, and the record trims it and turns the tab into a
    // single space.
    home.write(std::string(kApp) + "/annotations/main.pbtxt", "title: \"  Annotated\\ttitle  \"\n");
    // The question is dated 60 seconds after the row's own time, so the updated time must come
    // from here while source_ts keeps the row's.
    auto path = transcript(kApp, "main",
        {step("USER_INPUT", t - 500, {{"source", "USER_EXPLICIT"}}), planner(t + 60, "ask_question", "gemini-3-pro-high")});

    auto records = live(true);
    ASSERT_EQ(records.size(), 8u);
    auto const& main = by_id(records, "main");
    EXPECT_EQ(main.tool, "antigravity");
    EXPECT_EQ(main.account, "default");
    EXPECT_EQ(main.origin, "human");
    EXPECT_EQ(main.surface, "desktop");
    EXPECT_TRUE(main.ag_store.has_value());
    EXPECT_EQ(main.source, path);
    EXPECT_EQ(main.transcript, path);
    EXPECT_EQ(main.title, "Annotated title");
    EXPECT_EQ(main.model, "gemini-3-pro-high");
    EXPECT_EQ(main.effort, "high");
    EXPECT_EQ(main.cwd, "/home/u/app");
    EXPECT_EQ(main.started_ts, t - 600);
    EXPECT_EQ(main.source_ts, t);
    EXPECT_EQ(main.updated, t + 60);
    // kid is the only direct child; grandkid below it brings the descendants to two.
    EXPECT_EQ(main.codex_counts.children, 1u);
    EXPECT_EQ(main.codex_counts.descendants, 2u);
    EXPECT_EQ(main.subagents, 2u);
    EXPECT_FALSE(main.running);
    ASSERT_EQ(main.wait_items.size(), 1u);
    EXPECT_EQ(main.wait_items[0].kind, "question");
    EXPECT_TRUE(main.wait_items[0].detail.is_null());

    auto const& kid = by_id(records, "kid");
    EXPECT_EQ(kid.origin, "subagent");
    EXPECT_EQ(kid.parent, "main");
    EXPECT_EQ(kid.spawned_from, (SessionRecord::SpawnedFrom {"antigravity", "main"}));
    EXPECT_EQ(kid.title, "(untitled)");
    EXPECT_EQ(kid.codex_counts.children, 1u);
    EXPECT_EQ(by_id(records, "grandkid").codex_counts.children, 0u);

    // Two folders for one project infer none; one folder is inferred.
    auto const& bare = by_id(records, "bare");
    EXPECT_EQ(bare.cwd, std::nullopt);
    // At 120 seconds ahead the row's time is no longer accepted and becomes 0, unlike the 30
    // seconds in CursorPagesRunNewestFirstAndLeaveSubagentsOut.
    EXPECT_EQ(bare.source_ts, 0.0);
    EXPECT_EQ(by_id(records, "solo2").cwd, "/home/u/solo");

    // Without include_all only the people's conversations are live; one
    // dated in the future only when busy.
    EXPECT_THAT(ids_of(live(false)), ElementsAre("bare", "main", "other", "other2", "solo", "solo2"));
    // Dated like bare but idle, so it must not join the list.
    app_db().add({.id = "future-idle", .modified = kNow + 120});
    EXPECT_THAT(ids_of(live(false)), ElementsAre("bare", "main", "other", "other2", "solo", "solo2"));
}

TEST_F(AntigravityTest, RunningNeedsALiveProcessAndNoArchive)
{
    double const t = kNow - 60;
    std::string const running = "CASCADE_RUN_STATUS_RUNNING";
    // The worker hangs two levels below root through mid. The killed row is also marked as not
    // idle, to show that killed wins, and the archived one keeps its running status.
    app_db()
        .add({.id = "root", .modified = t})
        .add({.id = "worker", .modified = t, .status = running, .parent = "mid"})
        .add({.id = "mid", .modified = t, .parent = "root"})
        .add({.id = "archived", .modified = t, .status = running})
        .add({.id = "killed", .modified = t, .not_fully_idle = 1, .killed = 1})
        .add({.id = "busy", .modified = t, .not_fully_idle = 1});
    cli_db().add({.id = "term", .modified = t, .status = running, .app_data_dir = "antigravity-cli"});
    home.write(std::string(kCli) + "/conversations/term.pb", "x");
    home.write(std::string(kApp) + "/annotations/archived.pbtxt", "archived: true");
    transcript(kApp, "busy", {planner(t, "ask_question")});

    auto records = live(true);
    auto running_of = [&](std::string const& id) { return by_id(records, id).running; };
    EXPECT_TRUE(running_of("root"));
    EXPECT_FALSE(running_of("mid")); // only the top-most parent runs with its sub-agent
    EXPECT_TRUE(running_of("worker"));
    EXPECT_FALSE(running_of("archived"));
    EXPECT_FALSE(running_of("killed"));
    EXPECT_TRUE(running_of("busy"));
    EXPECT_EQ(by_id(records, "busy").live, "busy");
    // The transcript ends in a question, but a conversation that is running is not reported as
    // waiting.
    EXPECT_THAT(by_id(records, "busy").wait_items, IsEmpty());
    EXPECT_EQ(by_id(records, "term").surface, "cli");
    EXPECT_TRUE(running_of("term"));

    // The app alone does not run a conversation of the command-line tool.
    auto app_only = store(true, false);
    records = live(true, {}, &app_only);
    EXPECT_FALSE(running_of("term"));
    // root still runs because its worker belongs to the app, which is alive in this store.
    EXPECT_TRUE(running_of("root"));
    auto nothing = store(false, false);
    records = live(true, {}, &nothing);
    EXPECT_FALSE(running_of("busy"));
    // With no process alive the same question is now reported, since nothing can be working on it.
    ASSERT_EQ(by_id(records, "busy").wait_items.size(), 1u);
}

TEST_F(AntigravityTest, WorkspacesFallBackToTheCaches)
{
    // listed and by-project share a project, but only listed has a folder of its own in the
    // caches, which goes before the project's.
    app_db()
        .add({.id = "listed", .modified = kNow - 60, .project = "p"})
        .add({.id = "by-project", .modified = kNow - 60, .project = "p"})
        .add({.id = "in-tmp", .modified = kNow - 60});
    AntigravityCaches caches;
    caches.conversation_folders = {{"listed", "/home/u/listed"}, {"in-tmp", "/tmp/x"}};
    caches.project_folders = {{"p", "/home/u/project"}};
    auto records = live(true, caches);
    EXPECT_EQ(by_id(records, "listed").cwd, "/home/u/listed");
    EXPECT_EQ(by_id(records, "by-project").cwd, "/home/u/project");
    // A folder that comes from the caches is judged like one from the row: under /tmp the
    // conversation is marked as temporary and left out of the live list.
    EXPECT_EQ(by_id(records, "in-tmp").origin, "tmp");
    EXPECT_THAT(ids_of(live(false, caches)), ElementsAre("by-project", "listed"));
}

TEST(AntigravityWords, SurfaceAndEffort)
{
    // The effort is the last word after a hyphen, in lower case only. "xhigh" must not be cut down
    // to "high", and a name without a hyphen has no effort.
    EXPECT_EQ(effort_from_model("gemini-3-pro-high"), "high");
    EXPECT_EQ(effort_from_model("claude-opus-xhigh"), "xhigh");
    EXPECT_EQ(effort_from_model("gemini-3-pro-High"), std::nullopt);
    EXPECT_EQ(effort_from_model("high"), std::nullopt);

    // Lying in the command-line store does not by itself make a conversation a command-line one:
    // its source or its data folder has to say so, and either is enough.
    auto cli = summary("c", true);
    cli.app_data_dir = "antigravity";
    EXPECT_EQ(antigravity_surface(cli), "desktop");
    cli.source = std::string(kAntigravityCliSource);
    EXPECT_EQ(antigravity_surface(cli), "cli");
    auto app = summary("a", false);
    EXPECT_EQ(antigravity_surface(app), "desktop");
    app.app_data_dir = "antigravity-cli";
    EXPECT_EQ(antigravity_surface(app), "cli");
}

} // namespace
