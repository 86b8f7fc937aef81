/*
 * Tests the reader that turns rows of OpenCode's SQLite session table into SessionRecords. The
 * OpenCodeTest fixture builds an AgentStore over a temporary tree, and OpenCodeDatabase writes
 * real rows there through a connection that usually stays open during the read. The rows are then
 * read in pages by cursor or as a live list after a time bound, while the row and link functions
 * are also tested directly. Both readers append to the fixture's one warnings list, so its content
 * depends on the order of calls. Times are milliseconds in the database and seconds in cursors,
 * bounds and records.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/opencode.h"

#include "engine/catalog/database.h"
#include "engine/foundations/guard.h"
#include "engine/pass/readers.h"
#include "tests/support/session_records.h"
#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using vorna::testing::TempTree;
using vorna::testing::by_id;
using vorna::testing::ids_of;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr double kNow = 1'798'300'000.0;      // 2026-12-26 15:46:40 UTC
constexpr double kMidnight = 1'798'243'200.0; // the start of that day (tests run in UTC)
// Milliseconds, unlike the two seconds values above. This is 13:00 UTC on the day of kNow, and
// kYesterday is noon the day before, so the two lie on either side of kMidnight.
constexpr std::int64_t kToday = 1'798'290'000'000;
constexpr std::int64_t kYesterday = 1'798'200'000'000;
constexpr char const* kProject = "/home/dana/code/demo-app";

// Rounds instead of truncating, because a value such as kMidnight - 0.001 has no exact double and
// could otherwise come out one millisecond low.
SqliteParam ms(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

// One row of OpenCode's session table; columns left null unless given.
struct Session {
    std::string id;
    // Designated initializers must follow the order of declaration, so moving a field here breaks
    // the calls that name several of them. An empty SqliteParam binds NULL, which is not the same
    // as an empty string.
    SqliteParam updated;
    SqliteParam title = std::string("Lab scenario");
    SqliteParam parent = {};
    SqliteParam directory = std::string(kProject);
    SqliteParam created = {};
    SqliteParam archived = {};
};

// The session and message tables as OpenCode 1.19.5 leaves them after its
// migrations (a few unread columns trimmed).
constexpr char const* kFullSchema = R"sql(
CREATE TABLE project(id TEXT PRIMARY KEY, worktree TEXT, vcs TEXT, name TEXT, time_created INTEGER, time_updated INTEGER);
CREATE TABLE session(id TEXT PRIMARY KEY, project_id TEXT, workspace_id TEXT, parent_id TEXT, slug TEXT,
    directory TEXT, path TEXT, title TEXT, version TEXT, share_url TEXT, cost REAL, agent TEXT, model TEXT,
    time_created INTEGER, time_updated INTEGER, time_compacting INTEGER, time_archived INTEGER);
CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, data TEXT);
CREATE TABLE part(id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, time_updated INTEGER, data TEXT);
)sql";

// These are the three columns the reader cannot do without. There is no message table either, so
// optional data has to fall back to defaults.
constexpr char const* kMinimalSchema = "CREATE TABLE session(id TEXT, directory TEXT, time_updated INTEGER);";

// A live OpenCode database: its writer stays open in WAL mode without
// checkpoints, so fresh rows sit in the "-wal" file as they do while
// OpenCode runs.
class OpenCodeDatabase {
public:
    OpenCodeDatabase(std::string path, char const* schema) : m_path(std::move(path))
    {
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
        auto conn = sqlite_open(m_path, kCatalogOpenFlags, 1'000);
        EXPECT_TRUE(conn) << conn.error();
        m_conn.emplace(std::move(*conn));
        exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        exec(schema);
    }

    void exec(std::string const& sql)
    {
        auto done = sqlite_exec(*m_conn, sql);
        EXPECT_TRUE(done) << done.error();
    }

    void add(Session const& s)
    {
        // The title column stands for the whole full schema. With the minimal one, a title, parent
        // or other extra value set in the Session is silently left out of the row.
        bool const full = has_column("title");
        auto done = full
            ? sqlite_execute(*m_conn,
                  "INSERT INTO session(id, project_id, slug, directory, title, version, agent, time_created, "
                  "time_updated, time_archived, parent_id) VALUES (?1, 'f783ae49', 'nimble-knight', ?2, ?3, "
                  "'1.19.5', 'build', ?4, ?5, ?6, ?7)",
                  {s.id, s.directory, s.title, s.created, s.updated, s.archived, s.parent})
            : sqlite_execute(*m_conn, "INSERT INTO session(id, directory, time_updated) VALUES (?1, ?2, ?3)",
                  {s.id, s.directory, s.updated});
        EXPECT_TRUE(done) << done.error();
    }

    // Inserts a message without touching the session row, so a message can be newer than its
    // session. The random id lets one session have several, and the same time is used for creation
    // and update.
    void add_message(std::string const& session_id, SqliteParam updated)
    {
        auto done = sqlite_execute(*m_conn,
            "INSERT INTO message(id, session_id, time_created, time_updated, data) VALUES "
            "('msg_' || hex(randomblob(6)), ?1, ?2, ?2, '{\"role\":\"assistant\",\"finish\":\"stop\"}')",
            {session_id, updated});
        EXPECT_TRUE(done) << done.error();
    }

    SqliteConn& conn() { return *m_conn; }
    void close() { m_conn.reset(); }

private:
    // A failed column lookup counts as "no such column", which sends add() to the short insert.
    bool has_column(std::string const& name)
    {
        auto columns = sqlite_table_columns(*m_conn, "session");
        return columns && columns->contains(name);
    }

    std::string m_path;
    std::optional<SqliteConn> m_conn;
};

class OpenCodeTest : public ::testing::Test {
protected:
    // Starts every test of the fixture without folder overrides, so the paths come from the store
    // built below.
    void SetUp() override { set_agent_folder_overrides({}); }

    AgentStore store() const { return store_for(tree.path(".local/share/opencode/opencode.db")); }

    // Builds a new store on each call, but they share the fixture's guard. The fixed scan time
    // makes "today" the day of kNow, whatever the real clock says.
    AgentStore store_for(std::string db) const
    {
        AgentStore store;
        store.home = tree.root();
        store.scan_time = kNow;
        store.opencode_db = std::move(db);
        store.read_guard = guard;
        return store;
    }

    OpenCodeDatabase database(char const* schema = kFullSchema) const
    {
        // Creates the file at the very path store() reports. Tests that skip this call therefore
        // read a store whose database does not exist.
        return OpenCodeDatabase(store().opencode_db, schema);
    }

    SessionPage page(std::optional<PageCursor> cursor, std::size_t size = 64)
    {
        return opencode_sessions_page(store(), cursor, size, warnings);
    }

    // Must stay above guard: members are initialized in order of declaration, and the guard's
    // initializer asks the tree for its root.
    TempTree tree;
    std::shared_ptr<ReadGuard> guard =
        std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});
    std::vector<std::string> warnings;
};

// ---------------------------------------------------------------------------
// Pages

TEST_F(OpenCodeTest, CursorPageReadsTopLevelSessionsNewestFirstFromTheWal)
{
    auto db = database();
    db.add({.id = "ses_d4f416ca1ffeZ317pEumCJBlRc", .updated = kToday, .title = "  Lab scenario subagent  ",
        .created = kToday - 60'000, .archived = kToday});
    db.add({.id = "ses_child", .updated = kToday + 5'000, .parent = "ses_d4f416ca1ffeZ317pEumCJBlRc"});
    db.add({.id = "ses_grandchild", .updated = kToday + 6'000, .parent = "ses_child"});
    // An empty parent text counts as no parent, so this row is a top-level session just like one
    // with NULL.
    db.add({.id = "ses_older", .updated = kYesterday, .parent = std::string()});
    db.add({.id = "ses_scratch", .updated = kToday + 1'000, .directory = "/tmp/opencode-scratch"});
    // Makes sure that the log exists, since the fresh rows must be read from there and not from
    // the main file.
    ASSERT_TRUE(std::filesystem::exists(store().opencode_db + "-wal"));

    // The key part "~" sorts after "opencode:" in ASCII, so even a session dated exactly kNow
    // would come after this cursor. It serves as the start of the walk.
    auto result = page(PageCursor {kNow, "~"});

    EXPECT_THAT(warnings, IsEmpty());
    // The child, the grandchild and the scratch session are all newer than the first record here,
    // so leaving them out is the filter's work and not a matter of order.
    ASSERT_THAT(ids_of(result.records), ElementsAre("ses_d4f416ca1ffeZ317pEumCJBlRc", "ses_older"));
    EXPECT_TRUE(result.exhausted);
    auto const& top = result.records[0];
    EXPECT_EQ(top.tool, "opencode");
    EXPECT_EQ(top.account, "default");
    EXPECT_EQ(top.surface, "cli");
    EXPECT_EQ(top.origin, "human");
    EXPECT_EQ(top.cwd, kProject);
    EXPECT_EQ(top.title, "Lab scenario subagent");
    EXPECT_DOUBLE_EQ(top.source_ts, kToday / 1000.0);
    EXPECT_DOUBLE_EQ(top.started_ts, (kToday - 60'000) / 1000.0);
    // With no messages, the activity time is the session row's own time.
    EXPECT_DOUBLE_EQ(top.updated, top.source_ts);
    EXPECT_TRUE(top.archived);
    EXPECT_EQ(top.subagents, 2u); // the child and the grandchild
    EXPECT_EQ(top.spawned_from, (SessionRecord::SpawnedFrom {"opencode", std::nullopt}));
    EXPECT_FALSE(top.parent);
    EXPECT_FALSE(result.records[1].archived);
    EXPECT_EQ(result.records[1].subagents, 0u);
}

// OpenCode keeps a folder's bytes and a title as it got them; one session
// holding bytes that are not UTF-8 must not hide the others.
TEST_F(OpenCodeTest, TextsThatAreNotUtf8AreReadWithReplacementCharacters)
{
    auto db = database();
    db.add({.id = "ses_before", .updated = kToday});
    // The byte C3 opens a two-byte character, but "(" cannot continue it, so C3 is replaced and
    // "(" stays. FF and FE are replaced one by one. The literal is split before "demo" because a
    // hex escape would take in "de" as further digits.
    db.add({.id = "ses_bad", .updated = kToday - 1'000, .title = std::string("Lab \xc3("),
        .directory = std::string("/home/dana/code/\xff\xfe" "demo")});
    db.add({.id = "ses_after", .updated = kToday - 2'000});

    auto result = page(PageCursor {kNow, "~"});

    EXPECT_THAT(warnings, IsEmpty());
    ASSERT_THAT(ids_of(result.records), ElementsAre("ses_before", "ses_bad", "ses_after"));
    EXPECT_EQ(result.records[1].title, "Lab \uFFFD(");
    EXPECT_EQ(result.records[1].cwd, "/home/dana/code/\uFFFD\uFFFDdemo");
    EXPECT_EQ(result.records[0].cwd, kProject);
}

TEST_F(OpenCodeTest, PageWithoutCursorHoldsTodayOnlyAndIsNeverExhausted)
{
    auto db = database();
    // Exactly midnight belongs to today, and one millisecond earlier does not.
    db.add({.id = "ses_today", .updated = ms(kMidnight)});
    db.add({.id = "ses_last_night", .updated = ms(kMidnight - 0.001)});

    auto result = page(std::nullopt, 128);

    EXPECT_THAT(ids_of(result.records), ElementsAre("ses_today"));
    // One row for a page of 128 would normally mean the end. Here the day bound cut the list
    // short, so older sessions may remain and a cursor walk is still needed.
    EXPECT_FALSE(result.exhausted);
}

TEST_F(OpenCodeTest, CursorOrdersByTimeThenKeyAndMatchesQuotesLiterally)
{
    auto db = database();
    // The apostrophe is part of an id. If it were pasted unescaped into the SQL, it would end the
    // string early and the query would fail.
    for (auto const* id : {"ses_a", "ses_b'", "ses_c", "ses_d"})
        db.add({.id = id, .updated = kToday});
    db.add({.id = "ses_newer", .updated = kToday + 1});
    db.add({.id = "ses_old", .updated = kYesterday});

    // Equal times go by key, descending: ses_d, ses_c, ses_b', ses_a.
    auto first = page(PageCursor {kNow, "~"}, 3);
    EXPECT_THAT(ids_of(first.records), ElementsAre("ses_newer", "ses_d", "ses_c"));
    EXPECT_FALSE(first.exhausted);

    // The cursor names the last row already seen and is itself left out. After "ses_b'" come
    // "ses_a" at the same time and then "ses_old": two rows for a page of three, hence exhausted.
    auto quoted = page(PageCursor {kToday / 1000.0, "opencode:ses_b'"}, 3);
    EXPECT_THAT(ids_of(quoted.records), ElementsAre("ses_a", "ses_old"));
    EXPECT_TRUE(quoted.exhausted);
    EXPECT_THAT(warnings, IsEmpty());
}

// Whether a page is full is judged by the rows read, not by the records kept. Counting records
// would take a page of temporary folders for the end of the table.
TEST_F(OpenCodeTest, DroppedRowsStillCountAndMoveTheWalkOn)
{
    auto db = database();
    db.add({.id = "ses_kept", .updated = kToday});
    db.add({.id = "ses_tmp1", .updated = kToday - 1'000, .directory = "/tmp/a"});
    db.add({.id = "ses_tmp2", .updated = kToday - 2'000, .directory = "/private/var/folders/x/T/b"});

    auto full = page(PageCursor {kNow, "~"}, 3);
    EXPECT_THAT(ids_of(full.records), ElementsAre("ses_kept"));
    EXPECT_FALSE(full.exhausted);
    // The cursor is taken from the last row read although that row was dropped. Stopping at
    // "ses_kept" would fetch the same two dropped rows again.
    EXPECT_EQ(full.next_cursor, (PageCursor {(kToday - 2'000) / 1000.0, "opencode:ses_tmp2"}));

    // Fewer rows than asked for: exhausted although most were dropped.
    auto short_page = page(PageCursor {kNow, "~"}, 4);
    EXPECT_TRUE(short_page.exhausted);

    auto past = page(full.next_cursor, 3);
    EXPECT_THAT(past.records, IsEmpty());
    EXPECT_TRUE(past.exhausted);
    // A page without rows has no last row to make a cursor from.
    EXPECT_FALSE(past.next_cursor);
}

// Scans through the reader loop: a full page of temporary-folder sessions
// must not keep the older sessions out of the catalog for ever.
TEST_F(OpenCodeTest, ScanPassWalksPastAPageOfDroppedSessions)
{
    auto db = database();
    // The three rows differ by one millisecond each and exactly fill a page of three, so the first
    // page yields no record at all.
    for (int i = 0; i < 3; ++i)
        db.add({.id = "ses_tmp" + std::to_string(i), .updated = kToday - i, .directory = "/tmp/run"});
    db.add({.id = "ses_older", .updated = kYesterday});

    auto catalog = catalog::open_catalog(tree.path("data/metadata.sqlite"));
    ASSERT_TRUE(catalog) << catalog.error();
    // The readers for other tools are replaced by ones that return no records, so what is
    // collected below comes from the OpenCode reader alone.
    pass::PageReaders readers;
    readers.claude_recent = [](AgentStore const&, bool, double, std::vector<std::string>&) {
        return std::vector<SessionRecord> {};
    };
    readers.discover_claude = [](AgentStore const&, std::size_t, std::vector<std::string>&,
                                  std::optional<nlohmann::json>&, bool) { return std::vector<SessionRecord> {}; };
    readers.claude_newest = [](AgentStore const&, std::vector<std::string>&) { return std::vector<SessionRecord> {}; };
    readers.codex_page = [](auto const&...) { return SessionPage {{}, true}; };
    readers.antigravity_page = [](auto const&...) { return SessionPage {{}, true}; };
    readers.antigravity_caches = [](AgentStore const&) { return AntigravityCaches {}; };
    // Ignores the size the loop asks for and reads three rows at a time. A larger page would take
    // in "ses_older" at once and prove nothing.
    readers.opencode_page = [](AgentStore const& s, std::optional<PageCursor> const& cursor, std::size_t,
                                std::vector<std::string>& w) { return opencode_sessions_page(s, cursor, 3, w); };

    auto const home = store();
    AntigravityCaches caches;
    pass::ReaderLoopInputs inputs {home, caches, kNow, true, 0, false};
    std::vector<std::string> catalogued;
    // Markers are written to the catalog before the next scan reads from it. The older session has
    // to turn up exactly once over the two scans: neither stuck behind the dropped page nor
    // delivered twice.
    for (int scan = 0; scan < 2; ++scan) {
        auto pages = pass::read_reader_pages(*catalog, inputs, warnings, readers);
        for (auto const& record : pages.records)
            catalogued.push_back(record.id);
        ASSERT_TRUE(pass::write_pending_markers(*catalog, pages.markers));
    }
    EXPECT_THAT(catalogued, ElementsAre("ses_older"));
    EXPECT_THAT(warnings, IsEmpty());
}

// ---------------------------------------------------------------------------
// Records

TEST_F(OpenCodeTest, MinimalSchemaStillReads)
{
    // Nothing but the needed columns exists here. Each missing optional one has to give its
    // default without a warning, and the activity time falls back to the session's own.
    auto db = database(kMinimalSchema);
    db.add({.id = "ses_plain", .updated = kToday});

    auto result = page(PageCursor {kNow, "~"});

    EXPECT_THAT(warnings, IsEmpty());
    ASSERT_EQ(result.records.size(), 1u);
    auto const& record = result.records[0];
    EXPECT_EQ(record.title, "(untitled)");
    EXPECT_EQ(record.started_ts, 0);
    EXPECT_FALSE(record.archived);
    EXPECT_FALSE(record.parent);
    EXPECT_DOUBLE_EQ(record.updated, record.source_ts);
    EXPECT_DOUBLE_EQ(record.source_ts, kToday / 1000.0);
}

TEST(OpenCodeRecord, TitlesTimesAndMarkers)
{
    auto row = [](SqliteValue title, SqliteValue created, SqliteValue updated, SqliteValue archived) {
        // The order has to match what opencode_session_record expects: id, folder, title, created,
        // updated, archived, parent, and an eighth value that stays null in these tests.
        return SqliteRow {SqliteValue::text("ses_1"), SqliteValue::text(kProject), std::move(title),
            std::move(created), std::move(updated), std::move(archived), SqliteValue::null(),
            SqliteValue::null()};
    };
    // These two are functions that build a value, while null below is a finished value that gets
    // copied into the rows.
    auto const text = SqliteValue::text;
    auto const integer = SqliteValue::integer;
    auto const null = SqliteValue::null();
    auto const now_ms = static_cast<std::int64_t>(kNow * 1000);
    struct Case {
        char const* what;
        SqliteRow row;
        std::string title;
        double started;
        double source;
        bool archived;
    };
    std::string const long_title(70, 'x');
    // A title is cut to 60 characters, the last being the ellipsis: 70 become 59 and "…". A time
    // up to 60,000 ms after the scan counts, one at 60,001 becomes 0, as do negative and text
    // times. The archive marker is about being set rather than being a valid time: zero and empty
    // text are not set, but NaN and a blob are.
    Case const cases[] = {
        {"default title", row(text("New session - 2026-12-26T15:46:40.311Z"), null, null, null), "(untitled)", 0, 0,
            false},
        {"blanks trimmed and inner runs joined", row(text(" \t Fix  the\nlogin  "), null, null, null),
            "Fix the login", 0, 0, false},
        {"blank title", row(text("   "), null, null, null), "(untitled)", 0, 0, false},
        {"title of another type", row(integer(7), null, null, null), "(untitled)", 0, 0, false},
        {"long title cut", row(text(long_title), null, null, null), std::string(59, 'x') + "…", 0, 0, false},
        {"times within a minute ahead count", row(null, integer(now_ms + 60'000), integer(now_ms), null),
            "(untitled)", kNow + 60, kNow, false},
        {"times further ahead do not", row(null, integer(now_ms + 60'001), SqliteValue::floating(-5), null),
            "(untitled)", 0, 0, false},
        {"real and text times", row(null, SqliteValue::floating(1'798'000'000'500.0), text("1798000000000"), null),
            "(untitled)", 1'798'000'000.5, 0, false},
        {"zero is no archive marker", row(null, null, null, integer(0)), "(untitled)", 0, 0, false},
        {"NaN is an archive marker",
            row(null, null, null, SqliteValue::floating(std::numeric_limits<double>::quiet_NaN())), "(untitled)", 0,
            0, true},
        {"empty text is none", row(null, null, null, text("")), "(untitled)", 0, 0, false},
        {"a blob is one", row(null, null, null, SqliteValue::blob("\x01")), "(untitled)", 0, 0, true},
    };
    for (auto const& c : cases) {
        auto record = opencode_session_record(c.row, {}, kNow);
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(record->title, c.title) << c.what;
        EXPECT_DOUBLE_EQ(record->started_ts, c.started) << c.what;
        EXPECT_DOUBLE_EQ(record->source_ts, c.source) << c.what;
        EXPECT_EQ(record->archived, c.archived) << c.what;
    }
}

TEST(OpenCodeRecord, IdFolderParentAndOrigin)
{
    auto row = [](SqliteValue id, SqliteValue directory, SqliteValue parent) {
        return SqliteRow {std::move(id), std::move(directory), SqliteValue::null(), SqliteValue::null(),
            SqliteValue::null(), SqliteValue::null(), std::move(parent), SqliteValue::null()};
    };
    auto const text = SqliteValue::text;
    // Without a non-empty text id there is no record at all, since the id is what a session is
    // known by. Other odd values merely fall back to defaults.
    EXPECT_FALSE(opencode_session_record(row(text(""), text(kProject), SqliteValue::null()), {}, kNow));
    EXPECT_FALSE(opencode_session_record(row(SqliteValue::integer(5), text(kProject), SqliteValue::null()), {}, kNow));

    // Being a child outranks the folder: this session lies under /tmp and still gets the origin
    // "subagent", not "tmp".
    auto child = opencode_session_record(row(text("ses_c"), text("/tmp/x"), text("ses_p")), {}, kNow);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->origin, "subagent");
    EXPECT_EQ(child->parent, "ses_p");
    EXPECT_EQ(child->spawned_from, (SessionRecord::SpawnedFrom {"opencode", "ses_p"}));

    // This function labels a temporary session and still returns it; dropping it is left to the
    // page and the live read.
    auto scratch = opencode_session_record(row(text("ses_t"), text("/private/tmp/x"), text("")), {}, kNow);
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch->origin, "tmp");
    EXPECT_FALSE(scratch->parent);

    // An empty folder text becomes no folder and is not taken for a temporary one. The count of 4
    // is looked up by session id in the map passed in.
    auto no_folder = opencode_session_record(row(text("ses_n"), text(""), SqliteValue::null()), {{"ses_n", 4}}, kNow);
    ASSERT_TRUE(no_folder);
    EXPECT_FALSE(no_folder->cwd);
    EXPECT_EQ(no_folder->origin, "human");
    EXPECT_EQ(no_folder->subagents, 4u);
}

// Keeps two times apart. source_ts is the session row's own time, which the page cursor is built
// on, while updated may be raised by messages. Using the raised time for paging would put records
// out of step with the rows.
TEST_F(OpenCodeTest, NewerMessageRaisesActivityButNotThePagingTime)
{
    auto db = database();
    db.add({.id = "ses_busy", .updated = kYesterday});
    db.add_message("ses_busy", kToday);
    // The older message checks that the newest one counts, not the one inserted last.
    db.add_message("ses_busy", kYesterday - 5);

    auto result = page(PageCursor {kNow, "~"});
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_DOUBLE_EQ(result.records[0].source_ts, kYesterday / 1000.0);
    EXPECT_DOUBLE_EQ(result.records[0].updated, kToday / 1000.0);

    // The live read filters on the session row's own time.
    EXPECT_THAT(opencode_sessions_since(store(), false, warnings, kMidnight), IsEmpty());
    EXPECT_THAT(warnings, IsEmpty());
}

// ---------------------------------------------------------------------------
// Sub-agents

TEST(OpenCodeLinks, RootCountsAndTallies)
{
    struct Case {
        char const* what;
        OpenCodeLinks links;
        OpenCodeRootCounts roots;
        OpenCodeTallies tallies;
    };
    // Links map a child to its parent, and a tally is direct children, then descendants. In the
    // chain, x and y both end at z, so z has root count 2 and tally 1 and 2. With mutual parents
    // the walk stops before returning to its start, so a counts for b and b for a. A session that
    // is its own parent is ignored.
    Case const cases[] = {
        {"chain x -> y -> z", {{"x", "y"}, {"y", "z"}}, {{"z", 2}}, {{"z", {1, 2}}, {"y", {1, 1}}}},
        {"mutual parents", {{"a", "b"}, {"b", "a"}}, {{"a", 1}, {"b", 1}}, {{"a", {1, 1}}, {"b", {1, 1}}}},
        {"fan and depth", {{"a", "p"}, {"b", "p"}, {"c", "a"}}, {{"p", 3}}, {{"p", {2, 3}}, {"a", {1, 1}}}},
        {"own parent", {{"s", "s"}}, {}, {}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(opencode_root_counts(c.links), c.roots) << c.what;
        EXPECT_EQ(opencode_child_tallies(c.links), c.tallies) << c.what;
    }
}

// The limit on steps applies to the root walk, not to the tallies. From s8 it is exactly 32 steps
// to s40, so s8 to s39 make the 32 counted there. s0 stops at s32 and s7 at s39, which gives those
// one each, while the tally of s40 still has all 40 descendants.
TEST(OpenCodeLinks, RootWalkStopsAfterThirtyTwoSteps)
{
    OpenCodeLinks chain;
    for (int i = 0; i < 40; ++i)
        chain["s" + std::to_string(i)] = "s" + std::to_string(i + 1);
    auto roots = opencode_root_counts(chain);
    // s0 to s7 are more than 32 steps below s40, so they stop short of it.
    EXPECT_EQ(roots["s40"], 32u);
    EXPECT_EQ(roots["s32"], 1u);
    EXPECT_EQ(roots["s39"], 1u);
    EXPECT_EQ(opencode_child_tallies(chain).at("s40"), (OpenCodeTally {1, 40}));
}

TEST_F(OpenCodeTest, LiveReadKeepsOriginsByFlagAndCountsChildren)
{
    auto db = database();
    db.add({.id = "ses_root", .updated = kToday});
    db.add({.id = "ses_child", .updated = kToday + 1, .parent = "ses_root"});
    db.add({.id = "ses_grandchild", .updated = kToday + 2, .parent = "ses_child"});
    db.add({.id = "ses_scratch", .updated = kToday, .directory = "/tmp/run"});
    // The live bound is exclusive: a session dated exactly midnight is missing from both lists
    // below, whereas the page without a cursor includes it.
    db.add({.id = "ses_edge", .updated = ms(kMidnight)});
    // Too old to be listed, but still a child of the root. Counts come from the links of the whole
    // table, not just from the rows returned.
    db.add({.id = "ses_stale", .updated = kYesterday, .parent = "ses_root"});

    auto people = opencode_sessions_since(store(), false, warnings, kMidnight);
    EXPECT_THAT(ids_of(people), ::testing::UnorderedElementsAre("ses_root"));
    auto const& root = people.at(0);
    // The child and the stale session are direct children, and the grandchild makes the third
    // descendant.
    EXPECT_EQ(root.subagents, 3u);
    EXPECT_EQ(root.codex_counts.children, 2u);
    EXPECT_EQ(root.codex_counts.descendants, 3u);

    // The flag adds sub-agents and temporary sessions. It does not loosen the time bound, so the
    // edge and stale sessions stay out.
    auto all = opencode_sessions_since(store(), true, warnings, kMidnight);
    EXPECT_THAT(ids_of(all), ::testing::UnorderedElementsAre("ses_root", "ses_child", "ses_grandchild", "ses_scratch"));
    EXPECT_EQ(by_id(all, "ses_child").codex_counts.children, 1u);
    EXPECT_EQ(by_id(all, "ses_grandchild").codex_counts.children, 0u);
    EXPECT_EQ(by_id(all, "ses_grandchild").codex_counts.descendants, 0u);
    EXPECT_EQ(by_id(all, "ses_grandchild").origin, "subagent");
    EXPECT_EQ(by_id(all, "ses_scratch").origin, "tmp");
    EXPECT_THAT(warnings, IsEmpty());
}

// Dates a file back, as if nothing had written it for a while.
void settle(std::string const& path)
{
    // An hour is enough for the file to count as still, which is the condition for keeping a
    // reading. Without this, freshly written test files would be queried anew and the kept path
    // would go untested.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// Readings of a database that had been still are kept; each write to the
// database or its log must still show, and a later live bound must narrow
// the kept rows exactly as a fresh query would.
TEST_F(OpenCodeTest, KeptReadingsFollowEveryWrite)
{
    auto db = database();
    db.add({.id = "ses_early", .updated = kToday});
    db.add({.id = "ses_late", .updated = kToday + 10'000});
    auto const path = store().opencode_db;
    auto settle_all = [&] {
        // The log needs dating back as well, because new rows go there while the main file stays
        // unchanged.
        settle(path);
        settle(path + "-wal");
    };
    auto live_ids = [&](double since) {
        // Sorted by id, so the checks do not depend on the order of the live read.
        auto ids = ids_of(opencode_sessions_since(store(), false, warnings, since));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    settle_all();
    EXPECT_THAT(live_ids(kMidnight), ElementsAre("ses_early", "ses_late"));
    EXPECT_THAT(ids_of(page(std::nullopt).records), ElementsAre("ses_late", "ses_early"));
    // Bounds above, at and below the kept one.
    EXPECT_THAT(live_ids((kToday + 5'000) / 1000.0), ElementsAre("ses_late"));
    // The bound equals the time of "ses_late", and being exclusive it leaves nothing. The kept
    // rows must be narrowed by the same strict comparison as the query uses.
    EXPECT_THAT(live_ids((kToday + 10'000) / 1000.0), IsEmpty());
    EXPECT_THAT(live_ids(kMidnight), ElementsAre("ses_early", "ses_late"));

    db.add({.id = "ses_new", .updated = kToday + 20'000}); // into the log only
    // No dating back before this read: the grown log alone has to make the kept reading stale, for
    // the live list and for the page.
    EXPECT_THAT(live_ids(kMidnight), ElementsAre("ses_early", "ses_late", "ses_new"));
    EXPECT_THAT(ids_of(page(std::nullopt).records), ElementsAre("ses_new", "ses_late", "ses_early"));

    // A reading kept for a later bound does not serve an earlier one.
    settle_all();
    // The reading kept here holds just the newest session. Serving the midnight bound from it
    // would lose the two earlier ones.
    EXPECT_THAT(live_ids((kToday + 15'000) / 1000.0), ElementsAre("ses_new"));
    EXPECT_THAT(live_ids(kMidnight), ElementsAre("ses_early", "ses_late", "ses_new"));
    // A write dated back at once still changes the log's size.
    db.exec("UPDATE session SET title = 'Renamed' WHERE id = 'ses_new'");
    // Hides the write from a check of file times alone. With automatic checkpoints off, the update
    // is appended to the log, so its size gives the change away.
    settle_all();
    EXPECT_EQ(by_id(opencode_sessions_since(store(), false, warnings, kMidnight), "ses_new").title, "Renamed");
    EXPECT_EQ(page(std::nullopt).records.at(0).title, "Renamed");

    // Rows moved into the database file by a checkpoint read the same.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // The truncating checkpoint leaves an empty log file behind while the connection is open, so
    // both files still exist to be dated back.
    settle_all();
    EXPECT_THAT(live_ids(kMidnight), ElementsAre("ses_early", "ses_late", "ses_new"));
    db.exec("DELETE FROM session WHERE id = 'ses_early'");
    // A deletion must show as well as an addition: a kept row may not outlive its row in the
    // database.
    EXPECT_THAT(live_ids(kMidnight), ElementsAre("ses_late", "ses_new"));
    EXPECT_THAT(warnings, IsEmpty());
}

// Times of other storage classes narrow as SQLite compares them with the bound.
TEST_F(OpenCodeTest, KeptLiveRowsNarrowLikeTheQuery)
{
    // An INTEGER column in SQLite still stores a fraction as a real number and a word as text, so
    // the four rows keep four different storage classes.
    auto db = database(kMinimalSchema);
    db.add({.id = "ses_int", .updated = kToday});
    db.add({.id = "ses_real", .updated = static_cast<double>(kToday) + 0.5});
    db.add({.id = "ses_text", .updated = std::string("soon")});
    db.add({.id = "ses_null", .updated = {}});
    auto const path = store().opencode_db;
    settle(path);
    settle(path + "-wal");
    auto live_ids = [&](double since) {
        auto ids = ids_of(opencode_sessions_since(store(), false, warnings, since));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // SQLite sorts text above every number, so "soon" passes each bound, while a comparison with
    // NULL is not true and drops that row. This first read has the lowest bound, so the later ones
    // can be narrowed from it.
    EXPECT_THAT(live_ids(kMidnight), ElementsAre("ses_int", "ses_real", "ses_text"));
    // The integer equals the bound and falls out, while the real value is half a millisecond above
    // it and stays. At one millisecond more, only the text is left.
    EXPECT_THAT(live_ids(kToday / 1000.0), ElementsAre("ses_real", "ses_text"));
    EXPECT_THAT(live_ids((kToday + 1) / 1000.0), ElementsAre("ses_text"));
}

// ---------------------------------------------------------------------------
// Databases that cannot be read

TEST_F(OpenCodeTest, MissingAndRefusedDatabasesAreQuiet)
{
    // No database() call was made, so there is no file. That counts as a complete answer with
    // nothing in it, hence exhausted and no warning.
    auto missing = page(PageCursor {kNow, "~"});
    EXPECT_THAT(missing.records, IsEmpty());
    EXPECT_TRUE(missing.exhausted);

    auto refused_db = tree.path("Documents/opencode.db");
    // The temporary closes its connection at the end of the statement and leaves a sound database
    // with one row. It is the guard's refusal of this folder that keeps the row out of the
    // results.
    OpenCodeDatabase(refused_db, kFullSchema).add({.id = "ses_hidden", .updated = kToday});
    auto refused = opencode_sessions_page(store_for(refused_db), PageCursor {kNow, "~"}, 64, warnings);
    EXPECT_THAT(refused.records, IsEmpty());
    // Unlike a missing file, a refused one may hold sessions, so the walk is not reported as
    // finished.
    EXPECT_FALSE(refused.exhausted);

    EXPECT_THAT(opencode_sessions_since(store(), true, warnings, 0), IsEmpty());
    EXPECT_THAT(opencode_sessions_since(store_for(refused_db), true, warnings, 0), IsEmpty());
    EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(OpenCodeTest, MissingNeededColumnsAreNamed)
{
    // The returned object is dropped at once, and the file with its incomplete table remains for
    // the reader to open.
    database("CREATE TABLE session(id TEXT, title TEXT, time_updated INTEGER);");
    auto result = page(PageCursor {kNow, "~"});
    EXPECT_THAT(result.records, IsEmpty());
    EXPECT_FALSE(result.exhausted);

    OpenCodeDatabase(tree.path("other/opencode.db"), "CREATE TABLE session(title TEXT);");
    opencode_sessions_since(store_for(tree.path("other/opencode.db")), true, warnings, 0);
    // Both readers name the missing columns but word the warning differently. The page comes first
    // because it ran first, and several missing columns are listed together in one message.
    EXPECT_THAT(warnings, ElementsAre("OpenCode metadata unavailable (session table lacks directory)",
                              "OpenCode skipped: opencode.db unreadable (session table lacks id, directory, "
                              "time_updated)"));
}

// In exclusive locking mode SQLite keeps its lock after a transaction ends, so the empty BEGIN and
// COMMIT suffice to shut readers out. The lock lasts as long as the connection, so db has to
// outlive the read.
TEST_F(OpenCodeTest, LockedDatabaseGivesTheCoverageNote)
{
    auto db = database();
    db.add({.id = "ses_locked", .updated = kToday});
    // An exclusive WAL writer shares nothing, so no reader gets in.
    db.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;");
    ASSERT_TRUE(std::filesystem::exists(store().opencode_db + "-wal"));

    auto result = page(PageCursor {kNow, "~"});

    EXPECT_THAT(result.records, IsEmpty());
    // Being locked passes, so the page must not claim that the end of the sessions was reached.
    EXPECT_FALSE(result.exhausted);
    ASSERT_EQ(warnings.size(), 1u);
    // Compares just the beginning, as the message may go on after the lock error.
    EXPECT_THAT(warnings[0], ::testing::StartsWith("OpenCode metadata unavailable (database is locked"));
}

TEST_F(OpenCodeTest, DamagedDatabaseGivesTheCoverageNote)
{
    // The bytes do not begin with the header of a SQLite file, so opening succeeds at most in name
    // and the first real read fails.
    tree.write(".local/share/opencode/opencode.db", std::string(4096, 'Z'));

    auto result = page(PageCursor {kNow, "~"});
    auto live = opencode_sessions_since(store(), true, warnings, 0);

    EXPECT_THAT(result.records, IsEmpty());
    EXPECT_FALSE(result.exhausted);
    EXPECT_THAT(live, IsEmpty());
    // The error appears twice in each message: once from the normal attempt and once from the
    // immutable one made after it. Each reader adds its own warning, the page first.
    EXPECT_THAT(warnings,
        ElementsAre("OpenCode metadata unavailable (file is not a database; immutable: file is not a database)",
            "OpenCode skipped: opencode.db unreadable (file is not a database; immutable: file is not a database)"));
}

} // namespace
