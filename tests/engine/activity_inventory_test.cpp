/*
 * Checks which session files the activity inventory lists for one pass, under which key and kind,
 * and where its walk stops and resumes. Each test lays out a temporary home with chosen
 * modification times, builds a store over it and calls activity_inventory with fixed thresholds.
 * What one call leaves for the next travels only through the ActivityCache the test fills by hand:
 * a cursor, counted files or the backfill flag. Two tests also run count_file_activity, so that
 * the cache entries they hand back come from real counting.
 */
#include "engine/readers/activity/inventory.h"

#include "engine/readers/activity/file_counting.h"

#include "tests/support/agent_stores.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorna::scanner::activity;
using vorna::scanner::AgentStore;
using vorna::testing::TempTree;

namespace fs = std::filesystem;

namespace {

// The suite runs with TZ=UTC.
constexpr std::int64_t kNow = 1'750'000'200; // 2025-06-15 15:10 UTC
constexpr std::int64_t kDay = 86'400;
// Integer division gives the day number, 1,750,000,200 / 86,400 = 20,254, and kMidnight is then
// 1,749,945,600, which is 54,600 s or 15 h 10 min before kNow. So kNow - 60 falls today and
// kMidnight - 60 yesterday.
constexpr std::int64_t kToday = kNow / kDay;
constexpr std::int64_t kMidnight = kToday * kDay;
constexpr std::int64_t kNs = 1'000'000'000;

InventoryThresholds thresholds()
{
    // The first two values are nanoseconds, the last is a day number. The middle one lies
    // 1,814,400 s (21 days) back, cut down to a 300 s step; 1,748,185,800 is already a multiple of
    // 300, so the cut changes nothing here.
    return {kMidnight * kNs, (kNow - 1'814'400) / 300 * 300 * kNs, kToday};
}

class ActivityInventory : public ::testing::Test {
protected:
    // Members are built in order and destroyed in reverse, so the replaced TMPDIR is in force
    // before the tree is made and until after it is gone.
    vorna::testing::ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;

    void SetUp() override
    {
        tree.mkdir(".claude/projects");
        tree.mkdir(".codex/sessions");
    }

    // Each call builds a fresh store with its own read guard, so two inventories in one test share
    // only the files on disk and the cache passed in. The state database path is set even where no
    // database exists; the antigravity folder is left to the test that needs it.
    AgentStore store() const
    {
        AgentStore s;
        s.home = tree.root();
        s.claude_projects = tree.path(".claude/projects");
        s.codex_state_db = tree.path(".codex/state_5.sqlite");
        s.read_guard = vorna::scanner::fsx::new_read_guard(s.home);
        return s;
    }

    // Listing goes by name and stamp, so one empty JSON object is content enough. The stamp is set
    // after the write, which would otherwise leave the real clock's time on the file.
    std::string transcript(std::string const& relative, std::int64_t mtime)
    {
        auto path = tree.write(relative, "{}\n");
        tree.set_mtime(relative, mtime);
        return path;
    }

    // Keeps the inventory's order and its repeats, so comparing the result also checks the listing
    // order and shows sub-agent files sharing one key.
    std::vector<std::string> keys(Inventory const& inventory, ActivityKind kind) const
    {
        std::vector<std::string> out;
        for (auto const& file : inventory.files)
            if (file.kind == kind)
                out.push_back(file.key);
        return out;
    }
};

} // namespace

TEST_F(ActivityInventory, ListsTodaysClaudeFilesSixtyFourAtATime)
{
    for (int i = 0; i < 70; ++i)
        transcript(".claude/projects/-p/s" + std::to_string(100 + i) + ".jsonl", kNow - 60);
    // Neither of these two may be listed: one is stamped a minute before midnight, the other's
    // name starts with a dot. That leaves 70 files, 64 for the first walk and 6 for the second.
    transcript(".claude/projects/-p/old.jsonl", kMidnight - 60);
    transcript(".claude/projects/-p/.hidden.jsonl", kNow - 60);

    auto first = activity_inventory(store(), {}, thresholds());
    EXPECT_EQ(first.files.size(), 64u);
    EXPECT_TRUE(first.partial);
    ActivityCache cache;
    // Only the cursor is handed on, without any counted files, so the second walk can leave out
    // the first 64 only by resuming behind them.
    cache.claude_cursor = first.claude_cursor;
    auto second = activity_inventory(store(), cache, thresholds());
    EXPECT_EQ(second.files.size(), 6u);
    EXPECT_FALSE(second.partial);
    EXPECT_EQ(second.claude_cursor.root, 0u) << "the walk wrapped";

    std::set<std::string> all;
    for (auto const* inventory : {&first, &second})
        for (auto const& file : inventory->files)
            all.insert(file.key);
    // 64 + 6 makes 70 distinct keys only if the two walks neither overlap nor skip a file.
    EXPECT_EQ(all.size(), 70u);
    EXPECT_FALSE(all.contains("claude:old"));

    // A new project folder changes the projects folder's stamp: the walk starts over.
    cache.claude_cursor = first.claude_cursor;
    transcript(".claude/projects/-q/new.jsonl", kNow - 30);
    tree.set_mtime(".claude/projects", kNow - 10);
    auto restarted = activity_inventory(store(), cache, thresholds());
    // There are 71 files now. A walk resumed at the old cursor could have found no more than the 6
    // left over and the new one, so 64 shows a start from the beginning.
    EXPECT_EQ(restarted.files.size(), 64u);

    // Files counted already and unchanged since take no share: one walk lists them all.
    auto counted = count_file_activity({}, restarted.files, {(kNow - 1'814'400) / 300, kToday, kMidnight / 300, true});
    ActivityCache warm;
    // The 64 files just counted go in without a cursor. Of the 71 files 7 are still uncounted,
    // which fits the share of 64, so nothing is held back.
    warm.files = counted.cache.files;
    auto whole = activity_inventory(store(), warm, thresholds());
    EXPECT_EQ(whole.files.size(), 71u);
    EXPECT_FALSE(whole.partial);
}

TEST_F(ActivityInventory, ListsSubAgentsAndCountsADuplicateOnce)
{
    transcript(".claude/projects/-p/s1.jsonl", kNow - 60);
    transcript(".claude/projects/-p/s1/subagents/agent-a1.jsonl", kNow - 50);
    transcript(".claude/projects/-p/s1/subagents/agent-a2.jsonl", kNow - 40);
    // Lies beside the sub-agent files but lacks their agent- prefix, so it must not raise the
    // sub-agent count to 3.
    transcript(".claude/projects/-p/s1/subagents/notes.jsonl", kNow - 40);
    tree.mkdir(".claude/projects/-q");
    // A hard link gives one file a second name in another project. Both names have the stem s1, so
    // the key is claude:s1 whichever of them the walk meets first.
    ASSERT_EQ(link(tree.path(".claude/projects/-p/s1.jsonl").c_str(), tree.path(".claude/projects/-q/s1.jsonl").c_str()),
        0);

    auto inventory = activity_inventory(store(), {}, thresholds());
    EXPECT_EQ(keys(inventory, ActivityKind::Claude), (std::vector<std::string> {"claude:s1"}));
    EXPECT_EQ(keys(inventory, ActivityKind::ClaudeSub), (std::vector<std::string> {"claude:s1", "claude:s1"}));
    EXPECT_EQ(inventory.subagents.at("claude:s1"), 2u);
    EXPECT_EQ(inventory.duplicates, 1u) << "the second name of one file";
}

TEST_F(ActivityInventory, KeysCodexThreadsByTheirTopSession)
{
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(tree.path(".codex/state_5.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, vorna::testing::kCodexStateSchema, nullptr, nullptr, nullptr);
        auto const rollout = [&](std::string const& name) { return tree.path(".codex/sessions/" + name); };
        // child names a parent that has a row, orphan names one that has none, and the row of
        // packed points to packed.jsonl while the disk holds only packed.jsonl.zst.
        std::string sql = "insert into threads(id, rollout_path, updated_at, source, thread_source, "
                          "attached_thread_parent_id) values "
                          "('main','" + rollout("main.jsonl") + "'," + std::to_string(kNow - 10) + ",'cli','',''),"
                          "('child','" + rollout("child.jsonl") + "'," + std::to_string(kNow - 20) + ",'cli','subagent','main'),"
                          "('orphan','" + rollout("orphan.jsonl") + "'," + std::to_string(kNow - 30) + ",'cli','subagent','gone'),"
                          "('packed','" + rollout("packed.jsonl") + "'," + std::to_string(kNow - 40) + ",'cli','','')";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    transcript(".codex/sessions/main.jsonl", kNow - 10);
    transcript(".codex/sessions/child.jsonl", kNow - 20);
    transcript(".codex/sessions/orphan.jsonl", kNow - 30);
    transcript(".codex/sessions/packed.jsonl.zst", kNow - 40);

    auto inventory = activity_inventory(store(), {}, thresholds());
    // Both lists run from the newest updated_at to the oldest. The orphan is filed under its
    // missing parent's id, codex:gone, rather than under its own.
    EXPECT_EQ(keys(inventory, ActivityKind::Codex), (std::vector<std::string> {"codex:main", "codex:packed"}));
    EXPECT_EQ(keys(inventory, ActivityKind::CodexSub), (std::vector<std::string> {"codex:main", "codex:gone"}));
    EXPECT_EQ(inventory.subagents.at("codex:main"), 1u);
    auto packed = std::find_if(inventory.files.begin(), inventory.files.end(),
        [](auto const& f) { return f.key == "codex:packed"; });
    ASSERT_NE(packed, inventory.files.end());
    EXPECT_TRUE(packed->compressed);
    // The offset is 16 although the table has only four rows: the newest 16 threads stand apart
    // from the rotating slice that follows them.
    EXPECT_EQ(inventory.codex_offset, 16u);
}

// A sub-conversation counts under the conversation at the top of its chain;
// conversations without a transcript, or with one not written today, are
// not today's files.
TEST_F(ActivityInventory, KeysAntigravityConversationsByTheirTopConversation)
{
    std::string const main = "3f1e6a2b-5c4d-4e8f-9a0b-1c2d3e4f5a6c";
    std::string const sub = "7a2b3c4d-1111-4e8f-9a0b-1c2d3e4f5a6c";
    std::string const old = "9c8d7e6f-2222-4e8f-9a0b-1c2d3e4f5a6c";
    std::string const bare = "0d1e2f3a-3333-4e8f-9a0b-1c2d3e4f5a6c";
    auto const database = tree.path(".gemini/antigravity/conversation_summaries.db");
    tree.mkdir(".gemini/antigravity");
    for (auto const& id : {main, sub, old, bare})
        vorna::testing::write_antigravity_summary(database, id, tree.root(), "2025-06-15T15:00:00.000Z");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        // The summaries are all written alike, as top conversations; only this update makes sub a
        // child of main.
        auto const sql = "update conversation_summaries set parent_conversation_id='" + main
            + "', nesting_depth=1 where conversation_id='" + sub + "'";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    auto const transcript_of = [](std::string const& id) {
        return ".gemini/antigravity/brain/" + id + "/.system_generated/logs/transcript.jsonl";
    };
    transcript(transcript_of(main), kNow - 60);
    transcript(transcript_of(sub), kNow - 30);
    transcript(transcript_of(old), kNow - 2 * kDay);

    auto s = store();
    s.antigravity_dir = tree.path(".gemini/antigravity");
    auto inventory = activity_inventory(s, {}, thresholds());
    EXPECT_EQ(keys(inventory, ActivityKind::Antigravity), (std::vector<std::string> {"antigravity:" + main}));
    EXPECT_EQ(keys(inventory, ActivityKind::AntigravitySub), (std::vector<std::string> {"antigravity:" + main}));
    EXPECT_EQ(inventory.subagents.at("antigravity:" + main), 1u);
    // Looks at paths instead of keys, so old would be noticed even if it were listed under another
    // conversation's key.
    for (auto const& file : inventory.files)
        EXPECT_EQ(file.path.find(old), std::string::npos) << file.path;
}

TEST_F(ActivityInventory, BackfillsOlderFilesThatAreNotCountedYet)
{
    auto const yesterday = transcript(".claude/projects/-p/yesterday.jsonl", kNow - kDay);
    // 30 days back is beyond the 21-day threshold, so even the backfill must pass it over, while
    // yesterday's file lies inside.
    transcript(".claude/projects/-p/ancient.jsonl", kNow - 30 * kDay);
    transcript(".claude/projects/-p/today.jsonl", kNow - 60);

    auto plain = activity_inventory(store(), {}, thresholds());
    EXPECT_EQ(keys(plain, ActivityKind::Claude), (std::vector<std::string> {"claude:today"}));

    ActivityCache cache;
    // The flag alone widens the listing from today's files to the whole window; the rest of the
    // cache is still empty.
    cache.backfill.active = true;
    auto backfill = activity_inventory(store(), cache, thresholds());
    EXPECT_EQ(keys(backfill, ActivityKind::Claude), (std::vector<std::string> {"claude:today", "claude:yesterday"}));
    EXPECT_TRUE(backfill.claude_walk_ended);
    EXPECT_TRUE(backfill.codex_ended) << "no state database";

    // Counted already and unchanged: not listed again.
    auto counted = count_file_activity({}, {backfill.files[1]},
        {(kNow - 1'814'400) / 300, kToday, kMidnight / 300, true});
    // The cache now knows yesterday's file alone; files[1] was that file by the order checked
    // above. Today's file is listed either way, but an older one drops out once it is counted.
    cache.files = counted.cache.files;
    ASSERT_TRUE(cache.files.contains(cache_key_of(yesterday)));
    auto again = activity_inventory(store(), cache, thresholds());
    EXPECT_EQ(keys(again, ActivityKind::Claude), (std::vector<std::string> {"claude:today"}));
}
