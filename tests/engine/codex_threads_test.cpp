/*
 * Runs the thread readers against a real SQLite state database and rollout files in a temporary
 * tree, with a fixed scan time. A CodexState writer adds rows, receipts and spawn edges, rollout
 * writes the matching record files, and the set in open_files stands for the files that a process
 * holds open. The same data is then read in three ways: by the plain query, by cursor and today
 * pages, and by codex_judge, which combines turn state, held files and family links into live
 * words and wait items. The fixture's store hands the shared guard and the current open_files to
 * each call, and warnings collect across calls until a test clears them.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/codex.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/guard.h"
#include "engine/readers/codex/records.h"
#include "engine/readers/codex/threads.h"
#include "engine/readers/opencode.h"
#include "tests/support/agent_stores.h"
#include "tests/support/session_records.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace vorna::scanner;
using nlohmann::json;
using vorna::testing::TempTree;
using vorna::testing::ids_of;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr double kNow = 1'798'300'000.0;         // 2026-12-26 15:46:40 UTC
// This is 13:00:00 UTC on the day of kNow, so rows may lie minutes or a few hours earlier and
// still belong to today.
constexpr std::int64_t kToday = 1'798'290'000'000; // ms, after that day's midnight (tests run in UTC)
// Noon UTC of the day before, which keeps such rows off the today page while cursor pages still
// reach them.
constexpr std::int64_t kYesterday = 1'798'200'000'000;
constexpr char const* kProject = "/home/dana/code/demo-app";

// The threads table of codex-cli 0.177.3 (a few unread columns trimmed).
constexpr char const* kFullSchema = vorna::testing::kCodexStateSchema;

// An older database: none of the optional columns.
constexpr char const* kPlainSchema = R"sql(
CREATE TABLE threads(id TEXT, rollout_path TEXT, updated_at INTEGER, source TEXT, cwd TEXT, title TEXT,
    archived INTEGER, updated_at_ms INTEGER, thread_source TEXT, name TEXT, attached_thread_parent_id TEXT);
CREATE TABLE thread_read_receipts(thread_id TEXT, first_unread_turn INTEGER);
CREATE TABLE thread_spawn_edges(parent_thread_id TEXT, child_thread_id TEXT, status TEXT);
)sql";

// One row of the threads table, with defaults for a plain thread started by a person, so a test
// names only the fields it is about. An empty SqliteParam is stored as NULL, which is not the same
// as an empty string; tests use both for missing values.
struct Thread {
    SqliteParam id;
    std::int64_t updated_ms = kToday;
    SqliteParam name = std::string("Fix the flaky login test");
    SqliteParam rollout = {};
    SqliteParam source = std::string("vscode");
    SqliteParam thread_source = std::string("user");
    SqliteParam originator = std::string("codex-tui");
    SqliteParam parent = {};
    SqliteParam archived = std::int64_t {0};
    SqliteParam cwd = std::string(kProject);
    SqliteParam created_ms = {};
    SqliteParam created_s = {};
};

// A live state database: the writer stays open in WAL mode without
// checkpoints, so fresh rows sit in the "-wal" file as while Codex runs.
class CodexState {
public:
    // The object has to outlive the reads of a test: SQLite checkpoints and removes the "-wal"
    // file when the last connection closes, and the rows would then be in the main file.
    CodexState(std::string path, char const* schema) : m_path(std::move(path))
    {
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
        auto conn = sqlite_open(m_path, kCatalogOpenFlags, 1'000);
        EXPECT_TRUE(conn) << conn.error();
        m_conn.emplace(std::move(*conn));
        // The journal mode has to be set before rows are written, and with automatic checkpoints
        // off the rows stay in the "-wal" file however many a test adds.
        exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        exec(schema);
        // Compares pointers, not text, so a caller has to pass kFullSchema itself; an equal copy
        // would select the shorter insert in add and leave out the optional columns.
        m_full = schema == kFullSchema;
    }

    void exec(std::string const& sql)
    {
        auto done = sqlite_exec(*m_conn, sql);
        EXPECT_TRUE(done) << done.error();
    }

    // Writes the row with the columns the chosen schema has. The title column always gets 'first
    // prompt', so a test that expects "(untitled)" also shows that this column does not stand in
    // for a blank name.
    void add(Thread const& t)
    {
        // The table keeps the time twice, in whole seconds and in milliseconds, and both come from
        // one value so they cannot disagree: 1,700,001,000,500 ms is stored with 1,700,001,000 s.
        SqliteParam const seconds = t.updated_ms / 1000;
        // The numbered parameters follow the value list, not the column order: created_at takes
        // ?12 and the parent ?13 in the full insert, whereas the parent is ?10 in the short one. A
        // new field has to be added at matching places in both.
        auto done = m_full
            ? sqlite_execute(*m_conn,
                  "INSERT INTO threads(id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
                  "archived, cli_version, model, reasoning_effort, created_at_ms, updated_at_ms, thread_source, name, "
                  "originator, attached_thread_parent_id) VALUES (?1, ?2, ?12, ?3, ?4, 'openai', ?5, 'first prompt', "
                  "?6, '0.177.3', 'gpt-5.5', 'medium', ?11, ?7, ?8, ?9, ?10, ?13)",
                  {t.id, t.rollout, seconds, t.source, t.cwd, t.archived, t.updated_ms, t.thread_source, t.name,
                      t.originator, t.created_ms, t.created_s, t.parent})
            : sqlite_execute(*m_conn,
                  "INSERT INTO threads(id, rollout_path, updated_at, source, cwd, title, archived, updated_at_ms, "
                  "thread_source, name, attached_thread_parent_id) VALUES (?1, ?2, ?3, ?4, ?5, 'first prompt', ?6, "
                  "?7, ?8, ?9, ?10)",
                  {t.id, t.rollout, seconds, t.source, t.cwd, t.archived, t.updated_ms, t.thread_source, t.name,
                      t.parent});
        EXPECT_TRUE(done) << done.error();
    }

    // A plain insert, so a second call for the same thread adds another row instead of replacing
    // the first. A first_unread of 0 means nothing is unread; the tests use numbers above 0 for an
    // unread reply.
    void receipt(std::string const& id, std::int64_t first_unread)
    {
        auto done = sqlite_execute(*m_conn,
            "INSERT INTO thread_read_receipts(thread_id, first_unread_turn) VALUES (?1, ?2)", {id, first_unread});
        EXPECT_TRUE(done) << done.error();
    }

    // Takes the parent first. The live query hands the link back the other way round, as a map
    // from child to parent.
    void edge(std::string const& parent, std::string const& child)
    {
        auto done = sqlite_execute(*m_conn,
            "INSERT INTO thread_spawn_edges(parent_thread_id, child_thread_id, status) VALUES (?1, ?2, 'open')",
            {parent, child});
        EXPECT_TRUE(done) << done.error();
    }

private:
    std::string m_path;
    std::optional<SqliteConn> m_conn;
    bool m_full = false;
};

std::vector<std::string> kinds_of(SessionRecord const& record)
{
    std::vector<std::string> kinds;
    for (auto const& item : record.wait_items)
        kinds.push_back(item.kind);
    return kinds;
}

// Writes n as four hex digits, so thread_id(10) starts with 019b000a. The fixed width makes text
// order the same as number order up to 65,535.
std::string thread_id(int n)
{
    return fmt::format("019b{:04x}-7126-7d3e-9a51-2f0c1d9e8b7a", n);
}

// Rollout records as codex-cli 0.177.3 writes them.
std::string event(json payload)
{
    return json {{"timestamp", "2026-12-26T15:40:00.250Z"}, {"type", "event_msg"}, {"payload", std::move(payload)}}
               .dump()
        + "\n";
}

std::string user_prompt(std::string const& words)
{
    return json {{"timestamp", "2026-12-26T15:39:00.000Z"}, {"type", "response_item"},
               {"payload",
                   {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", words}}}}}}}
               .dump()
        + "\n";
}

std::string task_started()
{
    return event({{"type", "task_started"}, {"turn_id", "019b-7287"}, {"model_context_window", 258'400}});
}

std::string task_complete(std::string const& last_message)
{
    return event({{"type", "task_complete"}, {"turn_id", "019b-7287"}, {"last_agent_message", last_message}});
}

// The value expected in updated wherever a rollout holds a prompt and its tail was read; 0.0 there
// means that the tail was not read or held no activity.
constexpr double kPromptTime = 1'798'299'540.0; // 15:39:00Z
constexpr double kEventTime = 1'798'299'600.25; // 15:40:00.250Z

class CodexThreadsTest : public ::testing::Test {
protected:
    // Put together anew on each call from the current members, so a test changes what the next
    // read sees by assigning open_files or guard. An open_files without a value means that open
    // files are unknown, which is not the same as an empty set.
    AgentStore store() const
    {
        AgentStore result;
        result.home = tree.root();
        result.scan_time = kNow;
        result.codex_state_db = tree.path(".codex/state_5.sqlite");
        result.read_guard = guard;
        result.evidence = ProcessEvidence::Fixed {{}, open_files};
        return result;
    }

    CodexState database(char const* schema = kFullSchema) const
    {
        return CodexState(store().codex_state_db, schema);
    }

    std::string uri() const { return readonly_uri(store().codex_state_db); }

    // Puts the thread's id into the file name, as real rollouts have it, and returns the full path
    // to store in the row or to list as held.
    std::string rollout(std::string const& id, std::string const& content) const
    {
        return tree.write(".codex/sessions/2026/12/26/rollout-2026-12-26T15-38-00-" + id + ".jsonl", content);
    }

    // A cursor asks for the rows that come after it in newest-first order, and no cursor asks for
    // the today page. Tails are off by default, so a test has to ask for rollout contents to be
    // read.
    SessionPage page(std::optional<PageCursor> cursor, std::size_t size = 64, bool tails = false)
    {
        return codex_threads_page(store(), cursor, size, warnings, tails);
    }

    SessionPage today(std::size_t size = 128) { return page(std::nullopt, size, true); }

    // Must be declared before guard, whose initializer already uses the root of the tree; members
    // are built in the order of declaration.
    TempTree tree;
    std::shared_ptr<ReadGuard> guard =
        std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});
    std::optional<std::set<std::string>> open_files;
    std::vector<std::string> warnings;
};

// ---------------------------------------------------------------------------
// The threads query of the live judgement

TEST_F(CodexThreadsTest, QueryReadsThreadsReceiptsAndEdgesFromTheWal)
{
    auto db = database();
    db.add({.id = "old", .updated_ms = 1'700'000'000'000});
    // created_s is 5 so that a wrong choice would show: created_ms has to win with
    // 1,700,000,999,000, where the seconds column would give 5,000. The row "secs" has only
    // seconds, and these are multiplied by 1,000.
    db.add({.id = "new", .updated_ms = 1'700'001'000'500, .parent = std::string("old"),
        .created_ms = std::int64_t {1'700'000'999'000}, .created_s = std::int64_t {5}});
    db.add({.id = "secs", .updated_ms = 1'700'001'000'000, .created_s = std::int64_t {1'700'000'998}});
    db.receipt("new", 2);
    db.receipt("new", 0);
    db.edge("old", "new");
    // Makes sure that the test covers what it claims: if this file were missing, the rows would
    // have been read from the main database.
    ASSERT_TRUE(std::filesystem::exists(store().codex_state_db + "-wal"));

    auto read = query_codex_threads_since(uri(), 1'700'000'000.9);

    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->rows.size(), 2u); // updated_at 1700000000 is not above the truncated time
    for (auto const& row : read->rows) {
        ASSERT_EQ(row.size(), codex_thread_column::kCount);
        EXPECT_EQ(row[codex_thread_column::kOriginator], SqliteValue::text("codex-tui"));
        EXPECT_EQ(row[codex_thread_column::kModel], SqliteValue::text("gpt-5.5"));
        EXPECT_EQ(row[codex_thread_column::kEffort], SqliteValue::text("medium"));
        auto const& id = *row[codex_thread_column::kId].as_text();
        // created_at_ms wins where set; created_at*1000 otherwise.
        EXPECT_EQ(row[codex_thread_column::kCreatedMs],
            SqliteValue::integer(id == "new" ? 1'700'000'999'000 : 1'700'000'998'000));
        if (id == "new") {
            EXPECT_EQ(row[codex_thread_column::kUpdatedMs], SqliteValue::integer(1'700'001'000'500));
            // The parent is reported although "old" is itself outside the time range and not among
            // the rows.
            EXPECT_EQ(row[codex_thread_column::kAttachedParent], SqliteValue::text("old"));
        }
    }
    EXPECT_EQ(read->read_receipts.at("new"), SqliteValue::integer(0)); // the later row wins
    EXPECT_EQ(read->spawn_edges.at("new"), SqliteValue::text("old"));
}

TEST_F(CodexThreadsTest, QueryOfAnOlderDatabaseFallsBackForOptionalColumns)
{
    auto db = database(kPlainSchema);
    db.add({.id = "t1", .updated_ms = kToday});

    // The schema has no originator, model, effort or created columns. The query must still run and
    // fill the gaps, with an empty text for the originator and with NULL for the others.
    auto read = query_codex_threads_since(uri(), 0.0);

    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->rows.size(), 1u);
    auto const& row = read->rows[0];
    EXPECT_EQ(row[codex_thread_column::kOriginator], SqliteValue::text(""));
    EXPECT_TRUE(row[codex_thread_column::kModel].is_null());
    EXPECT_TRUE(row[codex_thread_column::kEffort].is_null());
    EXPECT_TRUE(row[codex_thread_column::kCreatedMs].is_null());

    // Tolerance ends at the columns: without the receipts table the whole query fails, with an
    // error that names the table, instead of returning threads whose unread state is unknown.
    db.exec("DROP TABLE thread_read_receipts;");
    auto broken = query_codex_threads_since(uri(), 0.0);
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), ::testing::HasSubstr("thread_read_receipts"));
    EXPECT_FALSE(query_codex_threads_since(readonly_uri(tree.path("absent.sqlite")), 0.0));
}

TEST(CodexSurface, TellsTheCommandLineToolFromTheApp)
{
    struct Case {
        std::string_view originator, source, surface;
    };
    // The originator decides when it is not blank, and the source is asked only otherwise. The
    // originator is trimmed but matched by case, so " codex_exec " is the command-line tool while
    // "Codex-TUI" is not, even with the source "cli". The source is compared as it stands, which
    // is why " cli" gives "desktop".
    for (auto const& c : std::vector<Case> {
             {" codex_exec ", "vscode", "cli"},
             {"codex-tui", "vscode", "cli"},
             {"codex_cli_rs", "", "cli"},
             {"Codex-TUI", "cli", "desktop"},
             {"Codex Desktop", "vscode", "desktop"},
             {"", "cli", "cli"},
             {"  ", "cli", "cli"},
             {"", "vscode", "desktop"},
             {"", " cli", "desktop"},
         }) {
        SCOPED_TRACE(fmt::format("'{}' '{}'", c.originator, c.source));
        EXPECT_EQ(codex_surface(c.originator, c.source), c.surface);
    }
}

// ---------------------------------------------------------------------------
// Cursor pages

TEST_F(CodexThreadsTest, CursorPageHoldsUserThreadsNewestFirst)
{
    auto db = database();
    // Three rows stay and three go. An archived thread, a blank thread_source and
    // agent_created_thread are all kept, while the source "exec", a subagent source and the
    // thread_source "subagent" are left out, though these rows are as new as the first.
    db.add({.id = "a", .updated_ms = kToday, .name = std::string("  Fix   the flaky\nlogin test  "),
        .rollout = tree.path(".codex/sessions/r-a.jsonl"), .archived = std::int64_t {1}});
    db.add({.id = "b", .updated_ms = kToday - 1'000, .name = std::string("   "), .thread_source = std::string(),
        .originator = std::string(), .parent = std::string("a"), .cwd = std::string()});
    db.add({.id = "c", .updated_ms = kYesterday, .name = {}, .thread_source = std::string("agent_created_thread"),
        .originator = std::string("Codex Desktop")});
    db.add({.id = "exec", .updated_ms = kToday, .source = std::string("exec")});
    db.add({.id = "sub", .updated_ms = kToday,
        .source = std::string(R"({"subagent":{"thread_spawn":{"parent_thread_id":"a","depth":1}}})")});
    db.add({.id = "spawned", .updated_ms = kToday, .thread_source = std::string("subagent")});
    db.receipt("a", 3);
    db.receipt("c", 0);

    // kNow is later than each row, so this cursor starts at the newest one. No cap is reached with
    // three rows of 64, hence exhausted.
    auto result = page(PageCursor {kNow, "~"});

    EXPECT_THAT(warnings, IsEmpty());
    ASSERT_THAT(ids_of(result.records), ElementsAre("a", "b", "c"));
    EXPECT_TRUE(result.exhausted);
    auto const& a = result.records[0];
    EXPECT_EQ(a.tool, "codex");
    EXPECT_EQ(a.account, "default");
    EXPECT_EQ(a.origin, "human");
    EXPECT_EQ(a.status, "quiet");
    // Runs of white space in the name, the line break included, shrink to one space, and the ends
    // are trimmed.
    EXPECT_EQ(a.title, "Fix the flaky login test");
    EXPECT_EQ(a.cwd, kProject);
    EXPECT_EQ(a.source, tree.path(".codex/sessions/r-a.jsonl"));
    EXPECT_EQ(a.surface, "cli");
    EXPECT_TRUE(a.archived);
    EXPECT_DOUBLE_EQ(a.source_ts, kToday / 1000.0);
    // Tails are off, so there is no activity time; source_ts above comes from the row alone.
    EXPECT_EQ(a.updated, 0.0);
    EXPECT_THAT(kinds_of(a), ElementsAre("unread"));
    EXPECT_EQ(a.wait_items[0].detail, "unread reply");
    EXPECT_FALSE(a.live);
    EXPECT_TRUE(a.codex_store);
    EXPECT_EQ(a.codex_store, file_identity(*guard, store().codex_state_db));

    // Blank values turn into defaults or into nothing: an all-space name becomes "(untitled)", and
    // an empty cwd and a NULL rollout path leave their fields without a value.
    auto const& b = result.records[1];
    EXPECT_EQ(b.title, "(untitled)");
    EXPECT_FALSE(b.cwd);
    EXPECT_FALSE(b.source);
    EXPECT_EQ(b.surface, "desktop"); // no originator and source "vscode"
    EXPECT_EQ(b.parent, "a");
    ASSERT_TRUE(b.spawned_from);
    EXPECT_EQ(b.spawned_from->tool, "codex");
    EXPECT_EQ(b.spawned_from->id, "a");
    EXPECT_FALSE(b.archived);
    EXPECT_THAT(kinds_of(result.records[2]), IsEmpty()); // first_unread_turn 0
    EXPECT_EQ(result.records[2].title, "(untitled)");
}

// Codex writes whatever bytes a folder name or a title holds; one such thread
// must not hide the others, and the page and the live query read it alike.
TEST_F(CodexThreadsTest, TextsThatAreNotUtf8AreReadWithReplacementCharacters)
{
    auto db = database();
    db.add({.id = "before", .updated_ms = kToday});
    db.add({.id = "bad", .updated_ms = kToday - 1'000, .name = std::string("Fix \xff\xfe the build"),
        .cwd = std::string("/home/dana/code/d\xe9mo-\xe2\x82")});
    db.add({.id = "after", .updated_ms = kToday - 2'000});

    auto result = page(PageCursor {kNow, "~"});

    EXPECT_THAT(warnings, IsEmpty());
    ASSERT_THAT(ids_of(result.records), ElementsAre("before", "bad", "after"));
    // Each byte that cannot begin a character becomes one replacement character, so \xff\xfe gives
    // two. In the folder name \xe9 gives one, and \xe2\x82, the unfinished start of a three-byte
    // character, gives one for both bytes.
    EXPECT_EQ(result.records[1].title, "Fix \uFFFD\uFFFD the build");
    EXPECT_EQ(result.records[1].cwd, "/home/dana/code/d\uFFFDmo-\uFFFD");
    EXPECT_EQ(result.records[0].title, "Fix the flaky login test");

    auto live = query_codex_threads_since(uri(), 0.0);
    ASSERT_TRUE(live) << live.error();
    ASSERT_EQ(live->rows.size(), 3u);
    auto bad = std::find_if(live->rows.begin(), live->rows.end(),
        [](SqliteRow const& row) { return row[codex_thread_column::kId] == SqliteValue::text("bad"); });
    ASSERT_NE(bad, live->rows.end());
    EXPECT_EQ((*bad)[codex_thread_column::kCwd], SqliteValue::text("/home/dana/code/d\uFFFDmo-\uFFFD"));
}

TEST_F(CodexThreadsTest, CursorPagesWalkBackWithoutGapsOrRepeats)
{
    auto db = database(kPlainSchema); // no originator column: still pages
    // Five rows share one time, so only the id can order them, and a cursor that held just the
    // time would skip or repeat some. The quote in the ids would end an SQL string if an id were
    // pasted into the statement.
    for (auto const* id : {"x'1", "x'2", "x'3", "x'4", "x'5"})
        db.add({.id = std::string(id), .updated_ms = kToday});
    db.add({.id = "older", .updated_ms = kYesterday});

    auto first = page(PageCursor {kNow, "~"}, 3);
    ASSERT_THAT(ids_of(first.records), ElementsAre("x'5", "x'4", "x'3"));
    // Three rows on a page of three: a full page cannot tell whether more rows follow, so it is
    // not exhausted and a warning is added.
    EXPECT_FALSE(first.exhausted);
    EXPECT_THAT(warnings, ElementsAre("Codex metadata page reached its row cap; more metadata may be available"));
    EXPECT_EQ(first.records[0].surface, "desktop");

    // The cursor is the time and key of the last record. The next page has to take rows of the
    // same time with a smaller id, x'2 and x'1, before it moves on to the older time.
    auto cursor = oldest_record_cursor(first.records);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->key, "codex:x'3");
    auto second = page(cursor, 3);
    EXPECT_THAT(ids_of(second.records), ElementsAre("x'2", "x'1", "older"));
    // This page happens to hold the last row, but it is full, so only the empty third page can
    // report the end.
    EXPECT_FALSE(second.exhausted);
    auto third = page(oldest_record_cursor(second.records), 3);
    EXPECT_THAT(ids_of(third.records), IsEmpty());
    EXPECT_TRUE(third.exhausted);
}

TEST_F(CodexThreadsTest, OversizedIdentitiesAreLeftOutWithAWarning)
{
    auto db = database();
    // The limits are inclusive: an id of 256 characters stays and one of 257 goes, and the path
    // here has 2,049 with its slash. Two rows are rejected but the warning appears once.
    db.add({.id = std::string(257, 'a'), .updated_ms = kToday});
    db.add({.id = "long-path", .updated_ms = kToday, .cwd = "/" + std::string(2'048, 'p')});
    db.add({.id = std::string(256, 'b'), .updated_ms = kToday});

    auto result = page(PageCursor {kNow, "~"});

    EXPECT_THAT(ids_of(result.records), ElementsAre(std::string(256, 'b')));
    EXPECT_THAT(warnings, ElementsAre("Codex metadata rejected an oversized session identity or path"));
}

TEST_F(CodexThreadsTest, MissingOrUnreadableDatabaseGivesItsCoverageNote)
{
    // Without a .codex folder there is nothing to cover: the page is complete and silent. Once the
    // folder exists, a missing database counts as a gap, so the page is no longer exhausted and a
    // warning says why.
    auto none = page(PageCursor {kNow, "~"});
    EXPECT_TRUE(none.exhausted);
    EXPECT_THAT(warnings, IsEmpty());

    // A guard lives for one scan and remembers what it saw.
    auto next_scan = [&] {
        guard = std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});
    };
    tree.mkdir(".codex");
    next_scan();
    auto missing = page(PageCursor {kNow, "~"});
    EXPECT_FALSE(missing.exhausted);
    EXPECT_THAT(warnings, ElementsAre("Codex metadata unavailable; session database missing"));

    warnings.clear();
    tree.write(".codex/state_5.sqlite", "not a database, just some bytes that are long enough to matter");
    next_scan();
    auto damaged = page(PageCursor {kNow, "~"});
    EXPECT_FALSE(damaged.exhausted);
    EXPECT_THAT(damaged.records, IsEmpty());
    EXPECT_THAT(warnings, ElementsAre("Codex metadata unavailable; database could not be opened read-only"));
}

TEST_F(CodexThreadsTest, DatabaseWithoutReceiptsTableFailsThePageQuery)
{
    auto db = database();
    db.add({.id = "a"});
    // Unlike a missing optional column, a missing table fails the page. It returns no records and
    // is not exhausted, so an empty result is not taken for a database without threads.
    db.exec("DROP TABLE thread_read_receipts;");

    auto result = page(PageCursor {kNow, "~"});

    EXPECT_THAT(result.records, IsEmpty());
    EXPECT_FALSE(result.exhausted);
    EXPECT_THAT(warnings, ElementsAre("Codex metadata query unavailable; previous cached metadata retained"));
}

// ---------------------------------------------------------------------------
// The today page

TEST_F(CodexThreadsTest, TodayPageKeepsTheNewestAndRotatesAWindowOverTheRest)
{
    auto db = database();
    // The rows are one second apart, so 300 of them span five minutes before 13:00 and all belong
    // to today. Their order is fixed by time, and the list of ids below can be compared position
    // by position.
    for (int n = 0; n < 300; ++n)
        db.add({.id = thread_id(n), .updated_ms = kToday - n * 1'000});
    db.add({.id = "yesterday", .updated_ms = kYesterday});
    std::vector<std::string> order;
    for (int n = 0; n < 300; ++n)
        order.push_back(thread_id(n));
    // Each page of 128 holds the 32 newest rows and then a window of 96 from the rest, given here
    // as a half-open range.
    auto expected = [&](std::size_t from, std::size_t to) {
        std::vector<std::string> ids(order.begin(), order.begin() + 32);
        ids.insert(ids.end(), order.begin() + static_cast<long>(from), order.begin() + static_cast<long>(to));
        return ids;
    };

    // The window moves on with each call: 32 to 128, 128 to 224, then 224 to 300, and back to 32.
    // One more today() call anywhere in this test would shift the expected ranges after it.
    auto first = today();
    EXPECT_EQ(ids_of(first.records), expected(32, 128));
    EXPECT_FALSE(first.exhausted);
    EXPECT_EQ(ids_of(today().records), expected(128, 224));
    EXPECT_THAT(warnings, ElementsAre(::testing::HasSubstr("row cap"), ::testing::HasSubstr("row cap")));
    warnings.clear();
    // The last window has only 76 rows left, and 32 + 76 = 108 is below the cap, so no warning is
    // due.
    EXPECT_EQ(ids_of(today().records), expected(224, 300));
    EXPECT_THAT(warnings, IsEmpty()); // 108 rows: not full
    EXPECT_EQ(ids_of(today().records), expected(32, 128));
}

// ---------------------------------------------------------------------------
// Live evidence and the last turn

TEST_F(CodexThreadsTest, HeldThreadsAreJudgedByTheirRolloutTail)
{
    struct Case {
        std::string name;
        std::string content;
        bool held = true;
        bool by_lock = true;
        std::optional<std::string> live;
        bool running = false;
        std::vector<std::string> kinds;
        double updated = kEventTime;
    };
    // A held thread is "busy" while its turn runs and "open" otherwise; a thread that is not held
    // has no live word. The wait items do not need a holder, so a closed thread can still be
    // unread or ask. A page lists "unread" before "ask" and calls a running turn that nobody holds
    // unread, whereas the live judgement puts "ask" first and does not call a started turn unread.
    std::vector<Case> const cases {
        {"running turn", user_prompt("go") + task_started(), true, true, "busy", true, {}, kPromptTime},
        {"running, held by its rollout", user_prompt("go") + task_started(), true, false, "busy", true, {},
            kPromptTime},
        {"running but not held", user_prompt("go") + task_started(), false, true, std::nullopt, false, {"unread"},
            kPromptTime},
        {"asks", user_prompt("go") + task_complete("Done.\n\nShould I also update the changelog?"), true, true,
            "open", false, {"unread", "ask"}, kPromptTime},
        {"asks, not held", user_prompt("go") + task_complete("Shall I push it?"), false, true, std::nullopt, false,
            {"unread", "ask"}, kPromptTime},
        {"offer", user_prompt("go") + task_complete("All set. How can I help next?"), true, true, "open", false,
            {"unread"}, kPromptTime},
        {"no turn event", user_prompt("go"), true, true, "open", false, {"unread"}, kPromptTime},
        {"empty rollout", "", true, true, "open", false, {"unread"}, 0.0},
    };
    auto db = database();
    std::set<std::string> held;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const id = thread_id(static_cast<int>(i));
        auto path = rollout(id, cases[i].content);
        // One millisecond less per case keeps the records in the order of the cases, so both lists
        // can be walked with the same index.
        db.add({.id = id, .updated_ms = kToday - static_cast<std::int64_t>(i), .rollout = path});
        db.receipt(id, 1);
        if (cases[i].held)
            held.insert(cases[i].by_lock ? codex_writer_lock_path(store(), id) : path);
    }
    // An open file that belongs to no thread must change nothing and cause no warning.
    held.insert(tree.path(".codex/unrelated.log"));
    open_files = held;

    auto result = today();

    ASSERT_EQ(result.records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        auto const& record = result.records[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record.live, c.live);
        EXPECT_EQ(record.running, c.running);
        EXPECT_EQ(kinds_of(record), c.kinds);
        EXPECT_DOUBLE_EQ(record.updated, c.updated);
    }
    EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(CodexThreadsTest, WithoutTailsNoRolloutIsReadAndCompressedOnesNeverAre)
{
    auto db = database();
    auto const busy = thread_id(1);
    auto const packed = thread_id(2);
    db.add({.id = busy, .rollout = rollout(busy, task_started())});
    auto const packed_path = rollout(packed, task_started()) + ".zst";
    // Only the name makes this rollout a compressed one; its bytes are still plain text. A reader
    // that looked inside would find the started turn and answer "busy", so "open" shows that the
    // ending alone kept it from being read.
    std::filesystem::rename(packed_path.substr(0, packed_path.size() - 4), packed_path);
    db.add({.id = packed, .updated_ms = kToday - 1, .rollout = packed_path});
    open_files = std::set<std::string> {codex_writer_lock_path(store(), busy),
        codex_writer_lock_path(store(), packed)};

    // Open files are used even without tails, so the thread is known to be held, but its turn is
    // not known and the word is "open" rather than "busy".
    auto plain = page(std::nullopt, 128, false);
    ASSERT_EQ(plain.records.size(), 2u);
    EXPECT_EQ(plain.records[0].live, "open");
    EXPECT_EQ(plain.records[0].updated, 0.0);

    auto judged = today();
    ASSERT_EQ(judged.records.size(), 2u);
    EXPECT_EQ(judged.records[0].live, "busy");
    EXPECT_EQ(judged.records[1].live, "open"); // never decompressed here
    EXPECT_EQ(judged.records[1].updated, 0.0);

    // A cursor page takes no open files.
    auto cursor = page(PageCursor {kNow, "~"}, 64, true);
    ASSERT_EQ(cursor.records.size(), 2u);
    EXPECT_FALSE(cursor.records[0].live);
    EXPECT_FALSE(cursor.records[0].running);
}

TEST_F(CodexThreadsTest, ChangedRolloutIsReadAgain)
{
    auto db = database();
    auto const id = thread_id(7);
    auto path = rollout(id, user_prompt("go") + task_started());
    db.add({.id = id, .rollout = path});
    open_files = std::set<std::string> {path};

    EXPECT_EQ(today().records.at(0).live, "busy");
    // tree.write takes a path relative to the root, so the full path is turned back into one. The
    // file is replaced in place, and neither the database row nor open_files changes, so only the
    // rollout can cause the new result.
    tree.write(std::filesystem::path(path).lexically_relative(tree.root()).string(),
        user_prompt("go") + task_started() + task_complete("Want me to open a pull request?"));
    auto again = today().records.at(0);
    EXPECT_EQ(again.live, "open");
    EXPECT_THAT(kinds_of(again), ElementsAre("ask"));
}

TEST_F(CodexThreadsTest, ExhaustedTailBudgetLeavesTheRestUnread)
{
    auto db = database();
    // The filler makes each file longer than 64 KiB, or 65,536 bytes, so each tail costs the full
    // charge: 128 times 65,536 is 8,388,608 bytes. The prompt comes after the filler and so lies
    // within the tail.
    std::string const filler = user_prompt(std::string(70'000, 'x'));
    // 128 full charges of 64 KiB use the whole budget; the last rows get none.
    for (int n = 0; n < 130; ++n) {
        auto const id = thread_id(n);
        auto const content = filler + user_prompt("go") + task_started();
        // One millisecond less per row fixes who is served first: rows 0 to 127 use up the budget,
        // and rows 128 and 129 are left with an activity of 0.0.
        db.add({.id = id, .updated_ms = kToday - n, .rollout = rollout(id, content)});
    }
    std::set<std::string> held;
    for (int n = 0; n < 130; ++n)
        held.insert(codex_writer_lock_path(store(), thread_id(n)));
    open_files = held;

    auto result = page(PageCursor {kNow, "~"}, 130, true);

    ASSERT_EQ(result.records.size(), 130u);
    // A cursor page has no open files: the tail shows only in the activity.
    EXPECT_DOUBLE_EQ(result.records[127].updated, kPromptTime);
    EXPECT_EQ(result.records[128].updated, 0.0);
    EXPECT_EQ(result.records[129].updated, 0.0);
    // Not cached: the next page reads them.
    auto next = page(PageCursor {(kToday - 127) / 1000.0, "codex:" + thread_id(127)}, 130, true);
    ASSERT_GE(next.records.size(), 2u);
    EXPECT_DOUBLE_EQ(next.records[0].updated, kPromptTime);
}

// ---------------------------------------------------------------------------
// The live judgement

std::string event_at(std::string const& stamp, json payload)
{
    // Like event, but with a time of the caller's choice, needed where the age of a turn decides
    // the outcome.
    return json {{"timestamp", stamp}, {"type", "event_msg"}, {"payload", std::move(payload)}}.dump() + "\n";
}

std::string aborted(json reason)
{
    return event({{"type", "turn_aborted"}, {"turn_id", "019b-7287"}, {"reason", std::move(reason)}});
}

class CodexJudgeTest : public CodexThreadsTest {
protected:
    // Looks back 1,814,400 seconds, which is 21 days. Unless include_all is set, only threads
    // started by a person are returned.
    std::vector<SessionRecord> judge(bool include_all = false)
    {
        return codex_judge(store(), include_all, open_files, warnings, kNow - 1'814'400.0);
    }

    // Returns a reference into the given list. With by_id(judge(), id) the list is a temporary, so
    // the result must be used in the same statement or copied, as the tests do with auto const.
    static SessionRecord const& by_id(std::vector<SessionRecord> const& records, std::string const& id)
    {
        for (auto const& record : records)
            if (record.id == id)
                return record;
        // A missing id is recorded as a failure and answered with an empty record, so the test
        // goes on and shows its other mismatches instead of crashing.
        static SessionRecord const none = new_session_record("none", "none");
        ADD_FAILURE() << "no record " << id;
        return none;
    }
};

TEST_F(CodexJudgeTest, MissingOrDamagedDatabase)
{
    // A missing database means no threads and is no reason to warn; a file that exists but cannot
    // be read is.
    EXPECT_THAT(judge(), IsEmpty());
    EXPECT_THAT(warnings, IsEmpty());

    tree.write(".codex/state_5.sqlite", "not a database, just some bytes that are long enough to matter");
    EXPECT_THAT(judge(), IsEmpty());
    EXPECT_THAT(warnings, ElementsAre(::testing::StartsWith("Codex skipped: state_5.sqlite unreadable (")));
}

TEST_F(CodexJudgeTest, OriginsTalliesAndRecordFields)
{
    auto db = database();
    auto const path = rollout("p", user_prompt("go"));
    // A creation time 61 seconds ahead of the scan is too far in the future to be believed, so
    // started_ts is expected to be 0.0.
    db.add({.id = "p", .name = std::string("   "), .rollout = path,
        .created_ms = std::int64_t {static_cast<std::int64_t>(kNow * 1000) + 61'000}});
    // The row has no attached parent, so the link to p comes from elsewhere, while b and c name
    // their parents in their rows. The family to be found is p with a and b, and c below a.
    db.add({.id = "a", .source = std::string(R"({"subagent":{"thread_spawn":{"parent_thread_id":"p"}}})"),
        .thread_source = std::string("subagent"), .created_ms = std::int64_t {kToday - 5'000}});
    db.add({.id = "b", .thread_source = std::string("subagent"), .parent = std::string("p")});
    db.add({.id = "c", .source = std::string("exec"), .parent = std::string("a")});
    db.add({.id = "review", .thread_source = std::string("review")});
    db.add({.id = "scratch", .cwd = std::string("/tmp/codex-scratch")});
    db.add({.id = "x", .parent = std::string("y")});
    db.add({.id = "y"});
    db.edge("p", "a");
    // The loop checks that walking the family ends and that no thread counts itself: x and y each
    // have one child and one descendant.
    db.edge("x", "y"); // y's edge names x while x's row names y: a loop
    db.edge("y", "x");

    auto humans = judge();
    EXPECT_THAT(warnings, IsEmpty());
    EXPECT_THAT(ids_of(humans), ::testing::UnorderedElementsAre("p", "x", "y"));
    auto const& p = by_id(humans, "p");
    // Children are a and b, descendants a, b and c. They are counted although none of the three is
    // in this list, so the tallies have to be made before other origins are filtered out.
    EXPECT_EQ(p.codex_counts.children, 2u);
    EXPECT_EQ(p.codex_counts.descendants, 3u);
    EXPECT_EQ(p.title, "(untitled)");
    EXPECT_EQ(p.started_ts, 0.0); // more than a minute after now
    EXPECT_EQ(p.transcript, path);
    EXPECT_DOUBLE_EQ(p.updated, kPromptTime);
    EXPECT_EQ(p.model, "gpt-5.5");
    EXPECT_EQ(p.effort, "medium");
    EXPECT_EQ(p.surface, "cli");
    EXPECT_FALSE(p.parent);
    EXPECT_EQ(by_id(humans, "x").codex_counts.children, 1u);
    EXPECT_EQ(by_id(humans, "x").codex_counts.descendants, 1u);
    EXPECT_EQ(by_id(humans, "y").codex_counts.descendants, 1u);

    // With include_all the same threads return with their origin named; a working folder below
    // /tmp is enough to make a thread "tmp", though its other fields are those of a person's
    // thread.
    auto all = judge(true);
    EXPECT_EQ(by_id(all, "a").origin, "subagent");
    EXPECT_EQ(by_id(all, "a").parent, "p");
    EXPECT_DOUBLE_EQ(by_id(all, "a").started_ts, (kToday - 5'000) / 1000.0);
    EXPECT_EQ(by_id(all, "a").codex_counts.children, 1u);
    EXPECT_EQ(by_id(all, "c").origin, "exec");
    EXPECT_EQ(by_id(all, "review").origin, "review");
    EXPECT_EQ(by_id(all, "scratch").origin, "tmp");
    EXPECT_EQ(by_id(all, "b").codex_counts.children, 0u);
}

TEST_F(CodexJudgeTest, TurnStatesBecomeLiveWordsAndWaitItems)
{
    struct Case {
        std::string name;
        std::string content;
        bool held = false;
        bool unread = false;
        std::optional<std::string> live;
        bool running = false;
        std::vector<std::pair<std::string, json>> items;
    };
    // Only a turn older than five minutes is cut off: from 15:41:39 to the scan at 15:46:40 are
    // 301 seconds, from 15:41:40 exactly 300. The first row also has an unread receipt that must
    // not show. An abort by the person gets a kind of its own, and a reason that is a list is
    // written out in brackets with single quotes.
    std::vector<Case> const cases {
        {"cut off", event_at("2026-12-26T15:41:39Z", {{"type", "task_started"}}), false, true, std::nullopt, false,
            {{"cut off", "turn started but never finished (app not holding it)"}}},
        {"not yet cut off", event_at("2026-12-26T15:41:40Z", {{"type", "task_started"}}), false, false,
            std::nullopt, false, {}},
        {"busy", user_prompt("go") + task_started(), true, true, "busy", true, {}},
        {"completed, unread", user_prompt("go") + task_complete("Done."), true, true, "open", false,
            {{"unread", "unread reply"}}},
        {"asks, unread", user_prompt("go") + task_complete("Done. Shall I push it?"), false, true, std::nullopt,
            false, {{"ask", "Done. Shall I push it?"}, {"unread", "unread reply"}}},
        {"interrupted", aborted("interrupted"), false, false, std::nullopt, false,
            {{"interrupted", "interrupted by you"}}},
        {"timeout", aborted("timeout"), false, false, std::nullopt, false, {{"aborted", "turn aborted (timeout)"}}},
        {"list reason", aborted(json::array({"a", 1})), false, false, std::nullopt, false,
            {{"aborted", "turn aborted (['a', 1])"}}},
        {"no reason", aborted(nullptr), false, false, std::nullopt, false, {{"aborted", "turn aborted"}}},
    };
    auto db = database();
    std::set<std::string> held;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const id = thread_id(static_cast<int>(i));
        db.add({.id = id, .rollout = rollout(id, cases[i].content)});
        // A receipt is written for each case, with 0 where nothing is unread, so these rows also
        // check that a zero receipt gives no item.
        db.receipt(id, cases[i].unread ? 1 : 0);
        if (cases[i].held)
            held.insert(codex_writer_lock_path(store(), id));
    }
    open_files = held;

    auto records = judge();

    ASSERT_EQ(records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        // The rows share one update time, so records are looked up by id and not by position.
        auto const& record = by_id(records, thread_id(static_cast<int>(i)));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record.live, c.live);
        EXPECT_EQ(record.running, c.running);
        std::vector<std::pair<std::string, json>> items;
        for (auto const& item : record.wait_items)
            items.emplace_back(item.kind, item.detail);
        EXPECT_EQ(items, c.items);
    }

    // Without open files nothing is held, cut off or running.
    open_files.reset();
    auto blind = judge();
    EXPECT_THAT(kinds_of(by_id(blind, thread_id(0))), IsEmpty()); // a started turn is never unread
    EXPECT_FALSE(by_id(blind, thread_id(2)).running);
    EXPECT_FALSE(by_id(blind, thread_id(2)).live);
}

TEST_F(CodexJudgeTest, BusySubagentsMakeTheirNearestAncestorsRun)
{
    auto db = database();
    // Generation 0 is the busy leaf; generation n's parent is generation n + 1.
    for (int n = 0; n < 41; ++n) {
        auto const id = thread_id(n);
        bool const leaf = n == 0;
        db.add({.id = id, .rollout = leaf ? SqliteParam(rollout(id, task_started())) : SqliteParam {},
            .thread_source = std::string(n < 40 ? "subagent" : "user"),
            .parent = n < 40 ? SqliteParam(thread_id(n + 1)) : SqliteParam {}});
    }
    db.add({.id = "waiting", .rollout = rollout("waiting", task_started())});
    // An ancestor with a reply the person has not read waits for them, though
    // a sub-agent below it works; the walk goes on past it.
    int const waiting_ancestor = 5;
    db.receipt(thread_id(waiting_ancestor), 1);
    db.receipt(thread_id(40), 1);
    open_files = std::set<std::string> {codex_writer_lock_path(store(), thread_id(0))};

    auto records = judge(true);

    EXPECT_EQ(by_id(records, thread_id(0)).live, "busy");
    EXPECT_THAT(kinds_of(by_id(records, thread_id(waiting_ancestor))), ElementsAre("unread"));
    // The busy state climbs 32 generations and stops there, so thread 33 is not running. Thread 5
    // is skipped because its unread reply comes first, yet threads 6 to 32 above it still run.
    for (int n = 1; n <= 32; ++n)
        EXPECT_EQ(by_id(records, thread_id(n)).running, n != waiting_ancestor) << n;
    EXPECT_FALSE(by_id(records, thread_id(33)).running);
    // Running is handed up but the live word is not, since no process holds the ancestor itself.
    EXPECT_FALSE(by_id(records, thread_id(1)).live);
    // The tally has no such limit: all 40 threads below the top are counted.
    EXPECT_EQ(by_id(records, thread_id(40)).codex_counts.descendants, 40u);
}

TEST_F(CodexJudgeTest, DatabasePathWithAHashIsOpenedAsThatFile)
{
    // In an SQLite URI a # begins the fragment, so an unescaped path would be cut off at "odd" and
    // name another file.
    auto const odd = tree.path("odd#home/.codex/state_5.sqlite");
    CodexState db(odd, kFullSchema);
    db.add({.id = "t1"});
    auto in_odd = store();
    in_odd.codex_state_db = odd;

    auto records = codex_judge(in_odd, false, std::nullopt, warnings, 0.0);

    EXPECT_THAT(ids_of(records), ElementsAre("t1"));
    EXPECT_THAT(warnings, IsEmpty());
}

// Moves a file's time back, so that what was read from it may be kept.
void settle(std::string const& path, int seconds_ago)
{
    namespace fs = std::filesystem;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST_F(CodexJudgeTest, KeptReadingsGiveWayToChangedRolloutsAndDatabase)
{
    auto db = database();
    auto const id = thread_id(1);
    auto const path = rollout(id, user_prompt("go") + task_started());
    db.add({.id = id, .rollout = path});
    open_files = std::set<std::string> {path};
    auto const wal = store().codex_state_db + "-wal";
    // The rollout, the database and its "-wal" file all have to be settled before the first
    // reading, or there may be nothing kept for the second judge() call to use.
    settle(path, 60);
    settle(store().codex_state_db, 60);
    settle(wal, 60);
    EXPECT_EQ(by_id(judge(), id).live, "busy");
    EXPECT_EQ(by_id(judge(), id).live, "busy");

    tree.write(std::filesystem::path(path).lexically_relative(tree.root()).string(),
        user_prompt("go") + task_started() + task_complete("Shall I push it?"));
    // The new time differs from the earlier one, 50 seconds back instead of 60, so the rewritten
    // file differs in time as well as in length.
    settle(path, 50);
    auto const asks = by_id(judge(), id);
    EXPECT_EQ(asks.live, "open");
    EXPECT_THAT(kinds_of(asks), ElementsAre("ask"));

    // Fresh rows sit in the -wal only; the database file stays as it was.
    auto const database_time = std::filesystem::last_write_time(store().codex_state_db);
    db.add({.id = thread_id(2)});
    db.receipt(id, 1);
    settle(wal, 40);
    // Guards the point of this step: with the main file's time unchanged, the new thread and the
    // receipt can be noticed only through the "-wal" file.
    ASSERT_EQ(std::filesystem::last_write_time(store().codex_state_db), database_time);
    auto const fresh = judge();
    EXPECT_THAT(ids_of(fresh), ::testing::UnorderedElementsAre(id, thread_id(2)));
    EXPECT_THAT(kinds_of(by_id(fresh, id)), ElementsAre("ask", "unread"));
    EXPECT_THAT(warnings, IsEmpty());
}

// One scan's live list and pages share the stamps of the rollouts both
// state. Each stamp is taken before either reads, so a rollout rewritten
// between the two reads is read by the page all the same, and the next scan,
// with stamps of its own, finds the change in both.
TEST_F(CodexJudgeTest, OneScansRolloutStampsServeItsLiveListAndItsPages)
{
    auto db = database();
    auto const id = thread_id(1);
    auto const path = rollout(id, user_prompt("go") + task_started());
    db.add({.id = id, .rollout = path});
    open_files = std::set<std::string> {path};
    for (auto const& file : {path, store().codex_state_db, store().codex_state_db + "-wal"})
        settle(file, 60);
    // One store is kept for the whole test because it carries the stamps; calling store() for each
    // read would lose them.
    auto scan_store = store();
    auto const since = kNow - 1'814'400.0;
    auto live_and_page = [&] {
        // Copies the record, since by_id refers into a list that is gone after this statement. The
        // live list is read before the page, in the order used for the first scan above.
        auto live = by_id(codex_judge(scan_store, false, open_files, warnings, since), id);
        auto paged = codex_threads_page(scan_store, std::nullopt, 128, warnings, true);
        return std::pair {live, paged.records.at(0)};
    };

    scan_store.stamps = std::make_shared<StampMemo>();
    EXPECT_EQ(by_id(codex_judge(scan_store, false, open_files, warnings, since), id).live, "busy");
    tree.write(std::filesystem::path(path).lexically_relative(tree.root()).string(),
        user_prompt("go") + task_started() + task_complete("Shall I push it?"));
    settle(path, 50);
    // The stamps are still those taken before the rewrite, yet the page must show the finished
    // turn and not the "busy" that the live list has just found.
    auto const paged = codex_threads_page(scan_store, std::nullopt, 128, warnings, true).records.at(0);
    EXPECT_EQ(paged.live, "open");
    EXPECT_THAT(kinds_of(paged), ::testing::Contains("ask"));

    // A new memo stands for the next scan. The live list, which still said "busy" in the first
    // one, must now see the question too.
    scan_store.stamps = std::make_shared<StampMemo>();
    auto const [live, page_again] = live_and_page();
    EXPECT_EQ(live.live, "open");
    EXPECT_THAT(kinds_of(live), ::testing::Contains("ask"));
    EXPECT_EQ(page_again.live, "open");
    EXPECT_THAT(kinds_of(page_again), ::testing::Contains("ask"));
    EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(CodexJudgeTest, KeptThreadsFollowTheTimeInTheDatabaseOrder)
{
    auto db = database();
    db.exec("CREATE INDEX idx_threads_updated_at ON threads(updated_at DESC, id DESC);");
    for (int n = 0; n < 6; ++n)
        db.add({.id = thread_id(n), .updated_ms = kToday - (n % 3) * 3'600'000});
    settle(store().codex_state_db, 60);
    settle(store().codex_state_db + "-wal", 60);
    auto const judged_ids = [&](double since) {
        return ids_of(codex_judge(store(), false, std::nullopt, warnings, since));
    };
    auto const queried_ids = [&](double since) {
        std::vector<std::string> ids;
        auto const read = query_codex_threads_since(uri(), since);
        EXPECT_TRUE(read) << read.error();
        // A failed read gives an empty list here, so the failure recorded above is not followed by
        // access to rows that do not exist.
        for (auto const& row : read ? read->rows : SqliteRows {})
            ids.push_back(*row[codex_thread_column::kId].as_text());
        return ids;
    };

    double const week_ago = kNow - 604'800.0;
    double const past_two_hours_ago = kToday / 1000.0 - 7'200.0;
    double const past_an_hour_ago = kToday / 1000.0 - 3'600.0;
    // The widest range is read first, so the narrower ones that follow can be served from kept
    // threads. Their ids are compared with a direct query, order included.
    EXPECT_EQ(judged_ids(week_ago).size(), 6u);
    EXPECT_EQ(judged_ids(past_two_hours_ago), queried_ids(past_two_hours_ago));
    EXPECT_EQ(judged_ids(past_an_hour_ago), queried_ids(past_an_hour_ago));
    // The bound is exclusive: threads updated exactly an hour before kToday are left out, which
    // leaves only the two at kToday itself.
    EXPECT_EQ(judged_ids(past_an_hour_ago).size(), 2u);
    EXPECT_EQ(judged_ids(week_ago), queried_ids(week_ago)); // an earlier time reads again
    EXPECT_THAT(warnings, IsEmpty());
}

} // namespace
