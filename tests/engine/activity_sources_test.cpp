/*
 * Builds small Codex thread databases and rollout trees, then checks which threads and files come
 * back, in what order, and where the next call should resume. Rows go in through ThreadsDb, whose
 * connection stays open while the code under test reads the same file by URI. In the paging test
 * times rise with the id, so row k of the newest-first list is t(1599 - k), and the expected ids
 * and offsets follow from that. The last test uses no database, only files on disk and candidates
 * in memory.
 */
#include "engine/readers/activity/sources.h"

#include "engine/foundations/fsx.h"

#include "tests/support/agent_stores.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

using namespace vorna::scanner::activity;
using vorna::scanner::AgentStore;
using vorna::testing::TempTree;

namespace {

constexpr std::int64_t kSince = 1'750'000'000;

// Owns the connection and closes it in the destructor. Tests declare it after their TempTree, so
// it is closed before the tree is destroyed.
struct ThreadsDb {
    std::string path;
    sqlite3* db = nullptr;

    explicit ThreadsDb(std::string file) : path(std::move(file))
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, vorna::testing::kCodexStateSchema, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~ThreadsDb() { sqlite3_close(db); }

    // SQLITE_TRANSIENT makes SQLite take its own copy of each text. An empty parent is stored as
    // '', not as NULL. Outside an open transaction each call commits by itself, which is why the
    // 600-row test wraps its inserts in begin and commit.
    void add(std::string const& id, std::int64_t updated, std::string const& source = "cli",
        std::string const& thread_source = "", std::string const& rollout = "/r.jsonl", std::string const& parent = "")
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
            "insert into threads(id, rollout_path, updated_at, source, thread_source, attached_thread_parent_id) "
            "values(?,?,?,?,?,?)",
            -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, rollout.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 3, updated);
        sqlite3_bind_text(statement, 4, source.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 5, thread_source.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 6, parent.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }

    // mode=ro keeps SQLite from creating the file, so a missing database is an error and not an
    // empty list.
    std::string uri() const { return "file:" + path + "?mode=ro"; }
};

std::vector<std::string> ids_of(std::vector<CodexThreadRow> const& rows)
{
    std::vector<std::string> ids;
    for (auto const& row : rows)
        ids.push_back(row.id);
    return ids;
}

} // namespace

// A source of "exec" makes a thread its own even when thread_source says subagent, and a JSON
// source with a subagent member marks one by itself. For the parent, a spawn edge beats the
// thread's own column: "edge-parent", not "p1". An empty column reads as no parent.
TEST(ActivitySources, ReadsCodexThreadsWithTheirSubAgentFlags)
{
    TempTree tree;
    ThreadsDb db(tree.path("state_5.sqlite"));
    db.add("plain", kSince + 9);
    db.add("exec", kSince + 8, "exec", "subagent");
    db.add("spawned", kSince + 7, "cli", "subagent", "/s.jsonl", "p1");
    db.add("review", kSince + 6, R"({"subagent":"review"})");
    // This id of 257 characters and the path of 2'049 below are too long, and their rows are left
    // out. They do not move the paging either: next_offset is 4, not 6.
    db.add(std::string(257, 'x'), kSince + 5);
    db.add("long-path", kSince + 4, "cli", "", "/" + std::string(2'048, 'p'));
    // Exactly at the limit and left out: a thread must be newer than `since`.
    db.add("old", kSince);
    sqlite3_exec(db.db, "insert into thread_spawn_edges values('edge-parent','spawned','open')", nullptr, nullptr, nullptr);

    auto page = codex_activity_threads(db.uri(), 0, 4, kSince, 256);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(ids_of(page->rows), (std::vector<std::string> {"plain", "exec", "spawned", "review"}));
    EXPECT_FALSE(page->rows[0].subagent);
    EXPECT_FALSE(page->rows[1].subagent) << "exec wins over the thread source";
    EXPECT_TRUE(page->rows[2].subagent);
    EXPECT_EQ(page->rows[2].parent, "edge-parent");
    EXPECT_TRUE(page->rows[3].subagent);
    EXPECT_EQ(page->rows[0].parent, std::nullopt);
    EXPECT_TRUE(page->done);
    EXPECT_EQ(page->next_offset, 4u);

    EXPECT_FALSE(codex_activity_threads("file:" + tree.path("missing.sqlite") + "?mode=ro", 0, 4, kSince, 256));
}

TEST(ActivitySources, PagesCodexThreadsWithinACallsBounds)
{
    TempTree tree;
    ThreadsDb db(tree.path("state_5.sqlite"));
    sqlite3_exec(db.db, "begin", nullptr, nullptr, nullptr);
    for (int i = 0; i < 600; ++i)
        db.add("t" + std::to_string(1'000 + i), kSince + 1 + i);
    sqlite3_exec(db.db, "commit", nullptr, nullptr, nullptr);

    // After the URI come the offset, the most pages, `since` and the page size. Four pages of 256
    // could hold all 600 rows, but the call stops at 512; the next one starts there and gets the
    // other 88.
    auto first = codex_activity_threads(db.uri(), 0, 4, kSince, 256);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rows.size(), 512u);
    EXPECT_EQ(first->next_offset, 512u);
    EXPECT_FALSE(first->done);
    EXPECT_EQ(first->rows.front().id, "t1599") << "newest first";
    auto rest = codex_activity_threads(db.uri(), first->next_offset, 4, kSince, 256);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->rows.size(), 88u);
    EXPECT_TRUE(rest->done);
    auto one_page = codex_activity_threads(db.uri(), 0, 1, kSince, 256);
    EXPECT_EQ(one_page->rows.size(), 256u);
    EXPECT_FALSE(one_page->done);
    EXPECT_TRUE(codex_activity_threads(db.uri(), 30'000, 4, kSince, 256)->done) << "never beyond 20,000";

    // Today's threads: the 16 newest, then a slice of 48 from the stored offset.
    auto recent = recent_codex_threads(kSince, 0, db.uri());
    ASSERT_TRUE(recent);
    // The stored offset 0 is moved up to 16, because the newest 16 are already in the answer: 16 +
    // 48 = 64. Row 16 is t1583, so the two parts meet with no repeat.
    EXPECT_EQ(recent->rows.size(), 64u);
    EXPECT_EQ(recent->rows[16].id, "t1583");
    EXPECT_EQ(recent->next_offset, 64u);
    EXPECT_TRUE(recent->more);
    auto wrapped = recent_codex_threads(kSince, 590, db.uri());
    // The 16 newest and the ten rows from 590 to 599. The end was reached, so the offset goes back
    // to 16, and `more` stays true for rows 16 to 589, which this call did not read.
    EXPECT_EQ(wrapped->rows.size(), 26u);
    EXPECT_EQ(wrapped->next_offset, 16u);
    EXPECT_TRUE(wrapped->more) << "the stored offset was past the first 16";
    auto near_limit = recent_codex_threads(kSince, 19'952, db.uri());
    EXPECT_EQ(near_limit->next_offset, 16u);

    // Threads that take no place are read past, to the end when few take one.
    auto few = recent_codex_threads(kSince, 16, db.uri(), [](auto const& row) { return row.id < "t1010"; });
    ASSERT_TRUE(few);
    // Only t1000 to t1009 take a place, so the 48 places never fill and the read runs from row 16
    // to the end. Nothing was passed over, hence `more` is false.
    EXPECT_EQ(few->rows.size(), 600u);
    EXPECT_EQ(few->next_offset, 16u);
    EXPECT_FALSE(few->more);
    auto tenth = recent_codex_threads(kSince, 16, db.uri(), [](auto const& row) { return row.id.ends_with('0'); });
    // Below t1583 the first id ending in 0 is t1580, and the 48th is 1580 - 47 * 10 = 1110. That
    // is row 489, so the next offset is 490. t1590 is among the newest 16 and uses none of the 48
    // places.
    EXPECT_EQ(tenth->rows.back().id, "t1110") << "the 48th thread that takes a place ends the slice";
    EXPECT_EQ(tenth->next_offset, 490u);
    EXPECT_TRUE(tenth->more);
}

// Each step adds a file that ranks higher and leaves the lower ones in place, so the checks prove
// the order: the recorded path, then the compressed file beside it, then the archive.
TEST(ActivitySources, FindsARolloutWhereverItWentAndKeepsTheNewestCandidates)
{
    vorna::testing::ScopedEnv tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    TempTree tree;
    tree.mkdir(".codex/sessions/2025/06/15");
    tree.mkdir(".codex/archived_sessions");
    AgentStore store;
    store.home = tree.root();
    // A guard remembers what it saw: one per scan, so one per look here.
    auto const found = [&](std::string const& path) {
        store.read_guard = vorna::scanner::fsx::new_read_guard(store.home);
        return archived_rollout_path(store, path);
    };
    auto const recorded = tree.path(".codex/sessions/2025/06/15/rollout-a.jsonl");
    EXPECT_EQ(found(recorded), std::nullopt);
    auto const archived = tree.write(".codex/archived_sessions/rollout-a.jsonl.zst", "z");
    EXPECT_EQ(found(recorded), archived);
    auto const beside = tree.write(".codex/sessions/2025/06/15/rollout-a.jsonl.zst", "z");
    EXPECT_EQ(found(recorded), beside);
    tree.write(".codex/sessions/2025/06/15/rollout-a.jsonl", "{}\n");
    EXPECT_EQ(found(recorded), recorded);

    struct Candidate {
        std::string path;
        vorna::scanner::FileStamp stamp;
    };
    std::vector<Candidate> files;
    // i / 2 gives neighbours the same time: f128 is alone as the newest, f126 and f127 tie, and so
    // do f0 and f1 as the oldest. One of the 129 has to go, and the tie rule makes it f1.
    for (int i = 0; i < 129; ++i)
        files.push_back({"f" + std::to_string(i), {.modified_ns = i / 2}});
    // Copied first, because keep_newest_files sorts and cuts its argument in place. It returns
    // true when it had to drop something, so exactly 128 gives false.
    auto exactly = std::vector<Candidate>(files.begin(), files.begin() + 128);
    EXPECT_FALSE(keep_newest_files(exactly));
    EXPECT_EQ(exactly.size(), 128u);
    EXPECT_TRUE(keep_newest_files(files));
    ASSERT_EQ(files.size(), 128u);
    EXPECT_EQ(files.front().path, "f128");
    EXPECT_EQ(files[1].path, "f126") << "ties by path";
    EXPECT_EQ(files.back().path, "f0") << "of the two oldest, the first by path";
}
