/*
 * Checks how a home and a list of agent homes become store paths, and how scan work is spread over
 * threads. The store tests make settings and a read guard for the same temporary home and pass
 * both to agent_stores, which returns the home's own store with the extra ones nested in it. They
 * empty the folder overrides first, because those outlive a single test. The pool tests check the
 * thread arithmetic without starting threads, then run real work and compare order, thread ids and
 * the error.
 */
#include "engine/foundations/stores.h"
#include "engine/foundations/side_by_side.h"
#include "engine/foundations/worker_pool.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace vorna::scanner;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace {

// The guard is shared, not copied: agent_stores hands the same one to the extra stores and can
// widen what it allows, which a test sees through its own pointer.
std::shared_ptr<ReadGuard> guard_for(std::string const& home)
{
    return std::make_shared<ReadGuard>(GuardSetup {home, {}, home, real_fs_probe()});
}

// Starts from the defaults, so fields not set here follow default_scan_settings. The time is
// fixed, and its half second is exact in a double, so scan_time can be compared for equality.
ScanSettings settings_for(std::string const& home, std::vector<AgentHome> homes)
{
    auto settings = default_scan_settings();
    settings.home = home;
    settings.now = 1'700'000'000.5;
    settings.homes = std::move(homes);
    return settings;
}

} // namespace

TEST(AgentStores, HomeStoreAlone)
{
    set_agent_folder_overrides({});
    TempTree tree;
    // Nothing was created in the tree, so the paths expected below are formed from the home
    // without checking that they exist.
    auto store = agent_stores(settings_for(tree.root(), {}), guard_for(tree.root()));
    EXPECT_EQ(store.store_id, "");
    EXPECT_TRUE(store.extra_stores.empty());
    EXPECT_EQ(store.scan_time, 1'700'000'000.5);
    EXPECT_EQ(store.claude_desktop_dir, tree.path("Library/Application Support/Claude"));
    EXPECT_EQ(store.claude_projects, tree.path(".claude/projects"));
    EXPECT_EQ(store.codex_state_db, tree.path(".codex/state_5.sqlite"));
    EXPECT_EQ(store.antigravity_worktrees, tree.path(".gemini/antigravity/worktrees"));
    EXPECT_EQ(store.opencode_db, tree.path(".local/share/opencode/opencode.db"));
}

TEST(AgentStores, ExtraStorePerReadableHome)
{
    set_agent_folder_overrides({});
    TempTree tree;
    auto codex = tree.mkdir("work/codex");
    auto gemini = tree.mkdir("g/.gemini");
    // Five homes give two extra stores. The default one is the home's own store already, and those
    // marked missing or needs_ok are left out. The other two keep their order, codex before
    // gemini.
    std::vector<AgentHome> homes = {
        {tree.path(".claude"), "default", "claude", "read"},
        {codex, "env:CODEX_HOME", "codex", "read"},
        {tree.path("gone"), "env:CLAUDE_CONFIG_DIR", "claude", "missing"},
        {tree.path("Documents/x"), "found", "claude", "needs_ok"},
        {gemini, "env:GEMINI_CLI_HOME", "gemini", "read"},
    };
    auto store = agent_stores(settings_for(tree.root(), homes), guard_for(tree.root()));
    // An assertion, since the indexing below needs both entries.
    ASSERT_EQ(store.extra_stores.size(), 2u);

    auto const& extra = store.extra_stores[0];
    EXPECT_TRUE(std::regex_match(extra.store_id, std::regex("#codex-[0-9a-f]{12}")));
    EXPECT_EQ(extra.codex_state_db, codex + "/state_5.sqlite");
    EXPECT_EQ(extra.codex_worktrees, codex + "/worktrees");
    // A codex home fills only the codex paths. The rest hold kNoStorePath, so the home's own
    // stores do not turn up a second time under the extra store.
    for (auto const* unused : {&extra.claude_desktop_dir, &extra.claude_projects, &extra.claude_sessions_dir,
             &extra.antigravity_dir, &extra.antigravity_cli_dir, &extra.gemini_config_dir,
             &extra.antigravity_worktrees, &extra.opencode_db})
        EXPECT_EQ(*unused, kNoStorePath);
    EXPECT_EQ(extra.read_guard, store.read_guard);
    EXPECT_EQ(extra.scan_time, store.scan_time);
    EXPECT_TRUE(extra.extra_stores.empty());

    // The gemini home is the .gemini folder itself, so the paths continue directly from it.
    EXPECT_EQ(store.extra_stores[1].antigravity_worktrees, gemini + "/antigravity/worktrees");
    EXPECT_EQ(store.extra_stores[1].gemini_config_dir, gemini + "/config");
}

TEST(AgentStores, AddedFolderInProtectedPlaceBecomesReadable)
{
    set_agent_folder_overrides({});
    TempTree tree;
    auto folder = tree.mkdir("Documents/agents/claude");
    tree.write("Documents/agents/claude/projects/p/s.jsonl", "{}");
    auto guard = guard_for(tree.root());
    // Must run before agent_stores: it shows that the guard refuses Documents at first. The call
    // then opens the added folder in this same guard, and the last check reads a file deep inside
    // it.
    EXPECT_TRUE(guard_resolve(*guard, folder + "/projects").refused);
    auto store = agent_stores(settings_for(tree.root(), {{folder, "added", "claude", "read"}}), guard);
    ASSERT_EQ(store.extra_stores.size(), 1u);
    EXPECT_EQ(store.extra_stores[0].claude_projects, folder + "/projects");
    EXPECT_FALSE(guard_resolve(*guard, folder + "/projects/p/s.jsonl").refused);
}

TEST(AgentStores, StoreIdIgnoresSpelling)
{
    // Case, a trailing slash and a "." step do not change the id, so one folder spelled in several
    // ways stays one store.
    auto id = extra_store_id("claude", "/home/u/Claude-Work");
    EXPECT_EQ(extra_store_id("claude", "/home/u/claude-work/"), id);
    EXPECT_EQ(extra_store_id("claude", "/home/u/./CLAUDE-WORK"), id);
    EXPECT_NE(extra_store_id("claude", "/home/u/claude-work2"), id);
    // FNV-1a over "/a", low 48 bits.
    EXPECT_EQ(extra_store_id("codex", "/A"), "#codex-6707b49cd92d");
}

TEST(ScanSettings, Defaults)
{
    // With HOME unset, the default home falls back to "/".
    ScopedEnv no_home("HOME", nullptr);
    auto settings = default_scan_settings();
    EXPECT_EQ(settings.home, "/");
    EXPECT_EQ(settings.window_hours, 48.0);
    EXPECT_EQ(settings.stale_days, 5.0);
    EXPECT_EQ(settings.workers, 0u);
    EXPECT_FALSE(settings.now);
    EXPECT_FALSE(settings.all_origins || settings.save_state || settings.activity_pass || settings.repair_dates
        || settings.older_history || settings.window_hours_real || settings.stale_days_real);
    EXPECT_TRUE(std::holds_alternative<ProcessEvidence::System>(settings.evidence.form));

    vorna::api::EngineOptions options {12.5, "/somewhere", ProcessEvidence::Fixed {{{7, 1.0}}, {}}};
    auto context = scan_context(options);
    EXPECT_EQ(context.now, 12.5);
    EXPECT_EQ(context.home, "/somewhere");
    EXPECT_EQ(context.evidence, options.evidence);
    EXPECT_FALSE(context.catalog_path);
}

TEST(ScanPool, WorkerCounts)
{
    // threads is the number started, and 0 means the caller does the work. With setting 0 the
    // processors decide, up to eight: 10 processors and 100 items give 8, but 3 items give 3. A
    // count of 0 or -1 is taken as unknown and gives 4. An explicit 16 is bound neither by the
    // eight nor by 2 processors.
    struct Case {
        std::size_t setting;
        long processors;
        std::size_t items;
        std::size_t threads;
    } cases[] = {
        {0, 10, 0, 0},
        {0, 10, 1, 0},
        {1, 10, 5, 0},
        {0, 10, 3, 3},
        {0, 10, 100, 8},
        {0, 0, 10, 4},
        {0, -1, 10, 4},
        {0, 1, 10, 0},
        {16, 2, 20, 16},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + std::to_string(c.processors) + " " + std::to_string(c.items));
        EXPECT_EQ(pool::thread_count(pool::worker_count(c.setting, c.processors), c.items), c.threads);
    }
}

TEST(ScanPool, ResultsComeBackInItemOrder)
{
    std::vector<int> items(40);
    for (int i = 0; i < 40; ++i)
        items[i] = i;
    // Early items take longest, so workers finish out of order.
    auto work = [](int const& scale, int const& item) {
        // Item 0 sleeps 4 ms and item 39 only 0.1 ms.
        std::this_thread::sleep_for(std::chrono::microseconds((40 - item) * 100));
        return item * scale;
    };
    for (std::size_t workers : {0u, 1u, 3u, 16u}) {
        SCOPED_TRACE(workers);
        auto results = run_scan_pool(items, 2, work, workers);
        ASSERT_TRUE(results);
        ASSERT_EQ(results->size(), items.size());
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ((*results)[i], i * 2);
    }
    // No items is a success with an empty list, not an error.
    auto empty = run_scan_pool(std::vector<int> {}, 0, work, 4);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ScanPool, RunsOnTheCallerWhenThereIsNothingToShare)
{
    auto caller = std::this_thread::get_id();
    // Each result is the id of the thread that handled the item.
    auto where = [](int const&, int const&) { return std::this_thread::get_id(); };
    auto single = run_scan_pool(std::vector<int> {1}, 0, where, 8);
    ASSERT_TRUE(single);
    EXPECT_EQ((*single)[0], caller);
    auto serial = run_scan_pool(std::vector<int> {1, 2, 3}, 0, where, 1);
    ASSERT_TRUE(serial);
    EXPECT_EQ(std::set<std::thread::id>(serial->begin(), serial->end()), std::set<std::thread::id> {caller});
    // With three workers the caller handles no item itself. The number of distinct ids is not
    // checked, as one quick worker may take several items.
    auto spread = run_scan_pool(std::vector<int> {1, 2, 3}, 0, where, 3);
    ASSERT_TRUE(spread);
    EXPECT_FALSE(std::set<std::thread::id>(spread->begin(), spread->end()).contains(caller));
}

TEST(FreeBeside, TheValueGoesOnAnotherThreadOnce)
{
    // Reports the thread its destructor runs on. Moving empties the source's pointer, so
    // moved-from shells are destroyed silently and only the last holder sets the promise.
    struct Marked {
        std::shared_ptr<std::promise<std::thread::id>> freed;
        Marked(Marked&&) = default;
        explicit Marked(std::shared_ptr<std::promise<std::thread::id>> p) : freed(std::move(p)) {}
        ~Marked()
        {
            if (freed)
                freed->set_value(std::this_thread::get_id());
        }
    };
    auto freed = std::make_shared<std::promise<std::thread::id>>();
    auto where = freed->get_future();
    free_beside(Marked(freed));
    // Leaves the promise to the Marked value alone. The future keeps the shared state alive after
    // that value is gone, and get waits until the destructor has run.
    freed.reset();
    // A second freeing would set the promise again and throw on that thread.
    EXPECT_NE(where.get(), std::this_thread::get_id());
}

TEST(ScanPool, AFailingWorkerFailsTheCall)
{
    // Atomic because several workers count at once.
    std::atomic<int> done {0};
    auto work = [&](int const&, int const& item) {
        // Throws before the count, so item 3 is not counted. One worker finishes 0, 1 and 2, which
        // makes 3; with four, the seven other items are all done.
        if (item == 3)
            throw std::runtime_error("boom");
        ++done;
        return item;
    };
    std::vector<int> items {0, 1, 2, 3, 4, 5, 6, 7};
    for (std::size_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        done = 0;
        auto results = run_scan_pool(items, 0, work, workers);
        ASSERT_FALSE(results);
        // The text is fixed: "boom" is not passed on, even when the work ran on the caller.
        EXPECT_EQ(results.error(), "a scoped thread panicked");
        // On the caller the failure ends the run; in threads the other
        // workers go on with the rest.
        EXPECT_EQ(done.load(), workers == 1 ? 3 : 7);
    }
}
