/*
 * Runs whole catalog scans and their parts against a temporary home folder. The Sync fixture
 * stores rows, builds scan inputs that point into that home, calls sync_catalog and reads back
 * rows and markers from the SQLite file. State outlives a single scan in two places: markers in
 * the catalog, and a process-wide memory of backfill attempts that the fixture empties before each
 * test. Other tests call backfill_wait_kinds directly to see its limits. The Rollouts fixture goes
 * one level lower and feeds single files to judge_rollout, with fake_cue standing in for the real
 * line classifier.
 */
#include "engine/foundations/stores.h"
#include "engine/pass/sync.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/views.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/sqlite.h"
#include "engine/pass/rejudge.h"

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using namespace vorna::scanner::pass;
using nlohmann::json;
using vorna::Result;
using vorna::testing::TempTree;

namespace {

// This falls on 2026-12-26 in UTC, the day named in kRolloutFolder.
constexpr double kNow = 1'798'261'400;
constexpr double kWindowStart = kNow - 48 * 3'600;
constexpr std::string_view kSessionsFolder = "Library/Application Support/Claude/claude-code-sessions";
constexpr std::string_view kRolloutFolder = ".codex/sessions/2026/12/26";

// The key is the tool and id joined by a colon, such as "codex:a", and the tests look rows up by
// it. The time is 100 seconds before kNow, well inside the window, unless a test changes it.
Row row_of(std::string const& tool, std::string const& id)
{
    Row row;
    row.key = tool + ":" + id;
    row.tool = tool;
    row.id = id;
    row.account = tool == "codex" ? "default" : "unknown";
    row.root = "/w/app";
    row.project_name = "app";
    row.updated = kNow - 100;
    row.source_ts = row.updated;
    row.entry = "cli";
    return row;
}

class Sync : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so TMPDIR is already replaced when
    // home is created and stays so until home is gone. The guard and the catalog path need home to
    // exist first.
    vorna::testing::ScopedEnv outside_tmp {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree home;
    std::shared_ptr<ReadGuard> guard =
        std::make_shared<ReadGuard>(GuardSetup {home.root(), {}, home.root(), real_fs_probe()});
    std::string catalog_path = home.path("data/metadata.sqlite");
    std::vector<std::string> logged;

    void SetUp() override
    {
        home.mkdir("data");
        // The memory belongs to the process, not to a catalog. Without this, a key tried in one
        // test would be skipped when a later test reuses it.
        clear_backfill_memory_for_tests();
    }

    // These paths are only named here, not created. A test that wants a source to be present makes
    // its folder or file itself.
    AgentStore store() const
    {
        AgentStore store;
        store.home = home.root();
        store.scan_time = kNow;
        store.claude_desktop_dir = home.path("Library/Application Support/Claude");
        store.claude_projects = home.path(".claude/projects");
        store.claude_sessions_dir = home.path(".claude/sessions");
        store.codex_state_db = home.path(".codex/state_5.sqlite");
        store.codex_worktrees = home.path(".codex/worktrees");
        store.antigravity_dir = home.path(".gemini/antigravity");
        store.antigravity_cli_dir = home.path(".gemini/antigravity-cli");
        store.antigravity_worktrees = home.path(".gemini/antigravity/worktrees");
        store.read_guard = guard;
        return store;
    }

    ScanInputs inputs() const
    {
        ScanInputs in;
        in.home_store = store();
        in.now = kNow;
        in.resolver.home = home.root();
        in.resolver.codex_worktrees = in.home_store.codex_worktrees;
        in.resolver.antigravity_worktrees = in.home_store.antigravity_worktrees;
        in.resolver.read_guard = guard;
        return in;
    }

    CatalogLog log()
    {
        return [this](std::string const& text) { logged.push_back(text); };
    }

    MetadataCatalog open()
    {
        auto opened = open_catalog(catalog_path);
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }

    // ASSERT_TRUE leaves only this helper on failure, and the calling test runs on.
    void store_rows(std::vector<Row> const& rows)
    {
        auto catalog = open();
        auto written = write_catalog_rows(catalog, rows);
        ASSERT_TRUE(written) << written.error();
    }

    Result<CatalogSync> sync(ScanInputs in) { return sync_catalog(catalog_path, in, log()); }

    // A failed query and an absent key both give nullopt, so an empty result alone doesn't tell
    // them apart.
    std::optional<Row> stored(MetadataCatalog& catalog, std::string const& key)
    {
        auto rows = sqlite_query_rows(catalog.conn, "SELECT row FROM catalog WHERE key=?1", {key});
        return rows ? first_row_in_results(*rows) : std::nullopt;
    }

    std::string rollout(std::string const& name, std::string const& content) const
    {
        return home.write(fmt::format("{}/{}", kRolloutFolder, name), content);
    }
};

std::int64_t marker_number(MetadataCatalog& catalog, std::string_view key)
{
    // An absent marker reads as -1, which no expected value below uses.
    return std::stoll(get_marker(catalog, key).value_or("-1"));
}

} // namespace

// --- opening and the filters ---

TEST_F(Sync, UnopenableCatalogFailsWithItsMessage)
{
    // A folder stands where the database file should be, so opening fails. The scan has to pass on
    // the same message that open_catalog gives.
    catalog_path = home.mkdir("data/not-a-file");
    auto expected = open_catalog(catalog_path);
    ASSERT_FALSE(expected);
    auto synced = sync(inputs());
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), expected.error());
}

TEST_F(Sync, FilterChangeResetsTheWalksOnce)
{
    {
        auto catalog = open();
        // Planted values tell the markers apart: a filter change drops codex_before and
        // claude_discovery, while local_day and evicted keep their "x".
        for (auto key : {"codex_before", "claude_discovery", "local_day", "evicted", "place_sweep"})
            ASSERT_TRUE(set_marker(catalog, key, "x"));
    }
    auto first = sync(inputs());
    ASSERT_TRUE(first) << first.error();
    auto& catalog = first->catalog;
    // Four lists: hidden tools, account entries, roots and names. No filters marker was stored
    // before, and that already counts as a change although the lists are empty.
    EXPECT_EQ(get_marker(catalog, "filters"), "[[],[],[],[]]");
    EXPECT_FALSE(get_marker(catalog, "codex_before"));
    EXPECT_FALSE(get_marker(catalog, "claude_discovery"));
    EXPECT_EQ(get_marker(catalog, "local_day"), "x");
    EXPECT_EQ(get_marker(catalog, "evicted"), "x");
    // The sweeps started over and, with no rows, finished at once.
    EXPECT_EQ(get_marker(catalog, "place_sweep"), "done");
    // The revision counts filter changes: 1 after this scan, still 1 after the second with equal
    // filters, and 2 once a tool is hidden.
    EXPECT_EQ(marker_number(catalog, "index_rev"), 1);
    EXPECT_EQ(marker_number(catalog, "index_floor"), 1);
    EXPECT_DOUBLE_EQ(first->window_start, kWindowStart);

    // The same filters again: nothing is reset.
    ASSERT_TRUE(set_marker(catalog, "codex_before", "kept"));
    auto second = sync(inputs());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(get_marker(second->catalog, "codex_before"), "kept");
    EXPECT_EQ(marker_number(second->catalog, "index_rev"), 1);

    // One more hidden tool starts discovery over.
    auto in = inputs();
    in.filters.hidden_tools = {"opencode"};
    auto third = sync(in);
    ASSERT_TRUE(third) << third.error();
    EXPECT_FALSE(get_marker(third->catalog, "codex_before"));
    EXPECT_EQ(get_marker(third->catalog, "filters"), R"([["opencode"],[],[],[]])");
    EXPECT_EQ(marker_number(third->catalog, "index_rev"), 2);
}

TEST_F(Sync, FilterListsTakeLabelsAndRegistryProjects)
{
    auto long_name = std::string(300, 'n');
    auto named_root = home.mkdir("code/named");
    auto named = row_of("claude", "named");
    named.root = named_root;
    auto settled = row_of("claude", "settled");
    settled.root = home.mkdir("code/settled");
    settled.project_name = "Settled";
    store_rows({named, settled});

    auto in = inputs();
    in.filters.hidden_tools = {"codex", "codex"};
    in.filters.hidden_account_entries = {"Work", "zed"};
    // A hidden entry also hides the accounts that carry it as their label. "Work" pulls in acct-a;
    // "work" differs in case, and 5 is not a string, so acct-b and acct-c stay out.
    in.filters.account_labels = {{"acct-a", "Work"}, {"acct-b", "work"}, {"acct-c", 5}};
    in.filters.hidden_roots = {"/x/hidden"};
    in.filters.hidden_names = {"demo", "alpha"};
    // Registry projects add hidden roots in two ways: a truthy ignore value (1 or true, not 0), or
    // a name that matches a hidden one regardless of case, as "DEMO" does "demo". "~/" and
    // relative keys resolve against home, and an entry that is no object is passed over.
    in.registry = json {{"projects",
        {{"~/code/named", {{"name", long_name}}}, {"~/code/settled", {{"name", "Settled"}}},
            {"/p/ignored", {{"ignore", 1}}}, {"/p/kept", {{"ignore", 0}, {"name", "Kept"}}},
            {"/p/demo", {{"name", "DEMO"}}}, {"_private", {{"ignore", true}}}, {"/p/odd", "not an object"}}}};

    auto synced = sync(in);
    ASSERT_TRUE(synced) << synced.error();
    std::vector<std::string> roots = {"/x/hidden", "/p/ignored", "/p/demo", home.path("_private")};
    // The temporary home's path varies from run to run, so the place of "_private" among the
    // sorted roots isn't known beforehand.
    std::ranges::sort(roots);
    auto expected = fmt::format(R"([["codex","codex"],["Work","acct-a","zed"],["{}"],["alpha","demo"]])",
        fmt::join(roots, R"(",")"));
    EXPECT_EQ(get_marker(synced->catalog, "filters"), expected);

    auto renamed = stored(synced->catalog, named.key);
    ASSERT_TRUE(renamed);
    // The new name must reach both the stored row and the separate project_name column, cut to the
    // same 256 characters.
    EXPECT_EQ(renamed->project_name, std::string(256, 'n'));
    auto column = sqlite_query_rows(synced->catalog.conn, "SELECT project_name FROM catalog WHERE key=?1", {named.key});
    ASSERT_TRUE(column);
    EXPECT_EQ(*column->at(0).at(0).as_text(), renamed->project_name);
    EXPECT_EQ(stored(synced->catalog, settled.key)->project_name, "Settled");
}

TEST_F(Sync, ProjectNamesAreCutTo256Characters)
{
    auto root = home.mkdir("code/long");
    auto row = row_of("claude", "long");
    row.root = root;
    store_rows({row});
    auto in = inputs();
    // The cut counts characters, not bytes. The two-byte "é" is the 256th character and stays
    // whole, giving 257 bytes; a byte cut would split it.
    in.registry = json {{"projects", {{root, {{"name", std::string(255, 'n') + "\xc3\xa9" + "tail"}}}}}};
    auto synced = sync(in);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(stored(synced->catalog, row.key)->project_name, std::string(255, 'n') + "\xc3\xa9");
}

TEST_F(Sync, ListsOverTheirLimitsFailTheScan)
{
    auto tools = inputs();
    // Repeated entries count towards the limit: 17 copies of one tool are too many, and 16 pass.
    // The names live in a set, so 257 different ones are needed.
    tools.filters.hidden_tools.assign(17, "codex");
    auto names = inputs();
    for (int i = 0; i < 257; ++i)
        names.filters.hidden_names.insert(fmt::format("name-{}", i));
    for (auto* in : {&tools, &names}) {
        auto synced = sync(*in);
        ASSERT_FALSE(synced);
        EXPECT_EQ(synced.error(), std::string(kFilterBudgetExceeded));
    }
    // 16 tools are fine.
    auto sixteen = inputs();
    sixteen.filters.hidden_tools.assign(16, "codex");
    EXPECT_TRUE(sync(sixteen));
}

TEST_F(Sync, PurgeRunsEveryScanAndSparesPurgedRows)
{
    auto gone = row_of("codex", "gone");
    gone.purged = "gone";
    store_rows({row_of("codex", "a"), gone, row_of("claude", "c")});

    // Outside text is no pattern: "%" hides the tool named "%" only.
    auto pattern = inputs();
    pattern.filters.hidden_tools = {"%"};
    {
        auto synced = sync(pattern);
        ASSERT_TRUE(synced) << synced.error();
        EXPECT_TRUE(stored(synced->catalog, "codex:a"));
        EXPECT_TRUE(stored(synced->catalog, "claude:c"));
    }

    auto in = inputs();
    in.filters.hidden_tools = {"codex"};
    {
        auto synced = sync(in);
        ASSERT_TRUE(synced) << synced.error();
        EXPECT_FALSE(stored(synced->catalog, "codex:a"));
        EXPECT_TRUE(stored(synced->catalog, "codex:gone"));
        EXPECT_TRUE(stored(synced->catalog, "claude:c"));
    }
    // The filters haven't changed since the last scan, yet the new codex row must go too. The
    // purge therefore can't hang on the filter-change reset.
    store_rows({row_of("codex", "b")});
    auto again = sync(in);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(stored(again->catalog, "codex:b"));
}

// --- verification and source scopes ---

TEST_F(Sync, VerifiesOneBatchPerScan)
{
    std::vector<Row> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back(row_of("opencode", fmt::format("s{:02}", i)));
    store_rows(rows);
    std::vector<std::size_t> sizes;
    for (int pass = 0; pass < 3; ++pass) {
        auto synced = sync(inputs());
        ASSERT_TRUE(synced) << synced.error();
        sizes.push_back(synced->verification_notes.size());
    }
    // Of 40 rows the first scan checks 32, the second the remaining 8, and the third starts again
    // from the beginning. The position carries over between scans, and a batch doesn't wrap round
    // to fill itself up.
    EXPECT_EQ(sizes, (std::vector<std::size_t> {32, 8, 32}));
}

TEST_F(Sync, SourceScopesOfTheScan)
{
    home.mkdir(fmt::format("{}/acct-1/org-1", kSessionsFolder));
    home.mkdir(".claude/projects");
    std::vector<Row> rows;
    for (auto account : {"acct-1/org-1", "acct-2/org-2", ".hidden/x", "bad", "a/b/c"}) {
        auto row = row_of("claude", std::string("d-") + account);
        row.surface = "desktop";
        row.account = account;
        rows.push_back(row);
    }
    store_rows(rows);
    {
        auto catalog = open();
        // This is the state of an earlier scan, for the next one to update. The "live" flag is
        // true here but .claude/sessions doesn't exist, so it must turn false. "7:11:13" comes out
        // as "11:13", and the two keys starting with "ag_" are added.
        ASSERT_TRUE(set_marker(catalog, "source_scopes",
            R"({"codex":null,"legacy_codex":"7:11:13","desktop":true,"cli":true,"live":true,"accounts":[],"allowlisted":false})"));
    }
    auto synced = sync(inputs());
    ASSERT_TRUE(synced) << synced.error();
    // While allowlisted is false, accounts names those known from rows but without a folder.
    // acct-1/org-1 has one and is left out; the rest appear in byte order, odd names included.
    EXPECT_EQ(get_marker(synced->catalog, "source_scopes"),
        R"({"codex":null,"legacy_codex":"11:13","desktop":true,"cli":true,"live":false,)"
        R"("accounts":[".hidden/x","a/b/c","acct-2/org-2","bad"],"allowlisted":false,"ag_app":false,"ag_cli":false})");
}

TEST_F(Sync, ManyDesktopAccountsTurnTheListIntoAnAllowList)
{
    std::vector<Row> rows;
    for (int i = 0; i < 257; ++i) {
        auto row = row_of("claude", fmt::format("d{:03}", i));
        row.surface = "desktop";
        row.account = fmt::format("acct-{:03}/org", i);
        rows.push_back(row);
    }
    store_rows(rows);
    home.mkdir(fmt::format("{}/acct-007/org", kSessionsFolder));
    home.mkdir(fmt::format("{}/acct-100/org", kSessionsFolder));
    auto synced = sync(inputs());
    ASSERT_TRUE(synced) << synced.error();
    auto scopes = read_source_scopes(synced->catalog);
    ASSERT_TRUE(scopes && *scopes);
    // Of 257 accounts 255 have no folder. Rather than list them all, the scope flips: allowlisted
    // becomes true and accounts now holds the two that are present. Code that reads the list has
    // to check the flag first.
    EXPECT_TRUE((*scopes)->allowlisted);
    EXPECT_EQ((*scopes)->accounts, (std::vector<std::string> {"acct-007/org", "acct-100/org"}));
}

TEST_F(Sync, DamagedRowsDoNotStopTheScan)
{
    store_rows({row_of("codex", "a")});
    {
        auto catalog = open();
        // Plain SQL is needed here because store_rows goes through Row objects and couldn't write
        // text that isn't JSON.
        auto inserted = sqlite_execute(catalog.conn,
            "INSERT INTO catalog VALUES('claude:bad',1,'?','t','waiting',0,'{not json','p')");
        ASSERT_TRUE(inserted) << inserted.error();
    }
    auto in = inputs();
    in.filters.hidden_account_entries = {"someone"};
    auto synced = sync(in);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_TRUE(stored(synced->catalog, "codex:a"));
}

// --- the wait-kind backfill ---

TEST_F(Sync, BackfillJudgesCodexRowsOncePerProcess)
{
    // Three waiting rows: one with a readable rollout, one whose file doesn't exist, and one that
    // already has a wait kind. Only the first may change, so the count is 1.
    auto found = row_of("codex", "found");
    found.status = "waiting";
    found.source = rollout("rollout-found.jsonl", "{\"type\":\"session_meta\"}\n");
    auto missing = row_of("codex", "missing");
    missing.status = "waiting";
    missing.source = home.path(fmt::format("{}/rollout-missing.jsonl", kRolloutFolder));
    auto known = row_of("codex", "known");
    known.status = "waiting";
    known.wait_kind = "ask";
    store_rows({found, missing, known});

    auto catalog = open();
    auto changed = backfill_wait_kinds(store(), catalog, kWindowStart, log());
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, 1u);
    EXPECT_EQ(stored(catalog, found.key)->wait_kind, "unread");
    EXPECT_EQ(stored(catalog, missing.key)->wait_kind, std::nullopt);
    EXPECT_EQ(stored(catalog, known.key)->wait_kind, "ask");

    // Tried once: the rollout turning up later changes nothing until the memory is emptied.
    rollout("rollout-missing.jsonl", "{}\n");
    // The fallback of 99 keeps an error from passing as the expected 0.
    EXPECT_EQ(backfill_wait_kinds(store(), catalog, kWindowStart, log()).value_or(99), 0u);
    clear_backfill_memory_for_tests();
    EXPECT_EQ(backfill_wait_kinds(store(), catalog, kWindowStart, log()).value_or(99), 1u);
    EXPECT_EQ(stored(catalog, missing.key)->wait_kind, "unread");
}

TEST_F(Sync, BackfillTakes64RowsAScanNewestFirst)
{
    std::vector<Row> rows;
    for (int i = 0; i < 100; ++i) {
        auto row = row_of("codex", fmt::format("r{:03}", i));
        row.status = "waiting";
        // A higher index means a newer row. The first scan takes 99 down to 36, which makes 64,
        // and leaves 35 down to 0 for the second.
        row.updated = kNow - 1000 + i;
        row.source = rollout(fmt::format("rollout-{:03}.jsonl", i), "{}\n");
        rows.push_back(row);
    }
    store_rows(rows);
    auto catalog = open();
    EXPECT_EQ(backfill_wait_kinds(store(), catalog, kWindowStart, log()).value_or(0), 64u);
    EXPECT_EQ(stored(catalog, rows[99].key)->wait_kind, "unread");
    EXPECT_EQ(stored(catalog, rows[36].key)->wait_kind, "unread");
    EXPECT_EQ(stored(catalog, rows[35].key)->wait_kind, std::nullopt);
    EXPECT_EQ(backfill_wait_kinds(store(), catalog, kWindowStart, log()).value_or(0), 36u);
    EXPECT_EQ(stored(catalog, rows[0].key)->wait_kind, "unread");
}

TEST_F(Sync, BackfillReadsDesktopSessions)
{
    // Writes a desktop session file and returns the waiting row that points at it. needs_user is
    // JSON because the tests pass either a text or false.
    auto desktop_row = [&](std::string const& name, json needs_user, double updated) {
        auto row = row_of("claude", name);
        row.surface = "desktop";
        row.status = "waiting";
        row.updated = updated;
        json session = {{"sessionId", name}, {"cliSessionId", "cli-" + name}, {"title", "Fix it"},
            {"turnWrapUp", {{"needsUser", std::move(needs_user)}}}};
        row.source = home.write(fmt::format("{}/acct-1/org-1/{}.json", kSessionsFolder, name), session.dump());
        return row;
    };
    // A text in needsUser keeps the row waiting and gives it a kind. With false the wait is over
    // and the time decides: exactly at the window start is still "moved", one second earlier is
    // "quiet". The broken file must leave its row untouched, so 3 rows change out of 4.
    auto asking = desktop_row("local_ask", "Approve the plan?", kNow - 100);
    auto recent = desktop_row("local_recent", false, kWindowStart);
    auto old = desktop_row("local_old", false, kWindowStart - 1);
    auto unreadable = row_of("claude", "local_none");
    unreadable.surface = "desktop";
    unreadable.status = "waiting";
    unreadable.source = home.write(fmt::format("{}/acct-1/org-1/local_none.json", kSessionsFolder), "{broken");
    store_rows({asking, recent, old, unreadable});

    auto catalog = open();
    EXPECT_EQ(backfill_wait_kinds(store(), catalog, kWindowStart, log()).value_or(0), 3u);
    auto judged = stored(catalog, asking.key);
    EXPECT_EQ(judged->status, "waiting");
    EXPECT_EQ(judged->wait_kind, "needs you");
    EXPECT_EQ(stored(catalog, recent.key)->status, "moved");
    EXPECT_EQ(stored(catalog, old.key)->status, "quiet");
    EXPECT_EQ(*stored(catalog, unreadable.key), unreadable);
}

TEST_F(Sync, BackfillDefersCompressedRolloutsPastTheScanBudget)
{
    auto compress = [](std::string const& text) {
        std::string out(ZSTD_compressBound(text.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
        return out;
    };
    std::string text(50'000, 'x');
    text += "\n";
    auto first = row_of("codex", "first");
    first.status = "waiting";
    first.updated = kNow - 10;
    first.source = rollout("rollout-first.jsonl.zst", compress(text));
    auto second = row_of("codex", "second");
    second.status = "waiting";
    second.updated = kNow - 20;
    second.source = rollout("rollout-second.jsonl.zst", compress(text));
    store_rows({first, second});

    auto catalog = open();
    // Each rollout decodes to 50'001 bytes. The newer one leaves 9'999 of the 60'000, too little
    // for the other, which has to wait for the next call and its new budget.
    BackfillLimits limits {.decoded_budget = 60'000};
    EXPECT_EQ(backfill_wait_kinds(store(), catalog, kWindowStart, log(), limits).value_or(0), 1u);
    EXPECT_EQ(stored(catalog, first.key)->wait_kind, "unread");
    EXPECT_EQ(stored(catalog, second.key)->wait_kind, std::nullopt);
    // Not counted as tried: the next scan reads it.
    EXPECT_EQ(backfill_wait_kinds(store(), catalog, kWindowStart, log(), limits).value_or(0), 1u);
    EXPECT_EQ(stored(catalog, second.key)->wait_kind, "unread");
}

// --- reading rollouts ---

namespace {

// A turn event that asks is a whole line "ASK…!"; "TURN" marks any other.
int fake_cue(std::string_view line)
{
    // Both ends are checked so that a piece of a split line isn't taken for an ask: "ASKaaa" alone
    // gives 2. It also means lines must arrive without their line end, as "ASK!" followed by a
    // newline wouldn't match.
    if (line.starts_with("ASK") && line.ends_with("!"))
        return 1;
    if (line.find("TURN") != std::string_view::npos)
        return 0;
    return 2;
}

std::string filler(std::size_t bytes)
{
    std::string out;
    // Lines are 101 bytes with the line end, and the result never exceeds the request:
    // filler(1000) gives 9 lines, 909 bytes, and anything below 101 gives an empty text.
    while (out.size() + 101 <= bytes)
        out += std::string(100, 'f') + "\n";
    return out;
}

std::string zst(std::string const& text)
{
    // ZSTD_compressBound gives the largest size the output can need; the buffer is then cut to
    // what was written.
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

class Rollouts : public ::testing::Test {
protected:
    TempTree tree;

    RolloutVerdict judge(std::string const& content, bool compressed, std::uint64_t& budget) const
    {
        auto path = tree.write(compressed ? "r.jsonl.zst" : "r.jsonl", content);
        // The stamp is taken after the write, since each case overwrites the same file name. The
        // compressed flag comes from the caller, so a test can claim that plain text is
        // compressed.
        RolloutFile file {StampedPath {path, *file_stamp(path)}, compressed};
        return judge_rollout(file, budget, fake_cue);
    }

    RolloutVerdict judge(std::string const& content, bool compressed) const
    {
        // A new full budget per call keeps one case from using up what the next one needs.
        std::uint64_t budget = kRolloutDecodedScanBudget;
        return judge(content, compressed, budget);
    }
};

} // namespace

TEST_F(Rollouts, PlainIsReadBackwardsAndTheLastTurnDecides)
{
    auto long_ask = "ASK" + std::string(200'000, 'a') + "!\n"; // crosses a block boundary
    struct Case {
        char const* name;
        std::string content;
        RolloutVerdict expected;
    };
    // Reading from the end, the first turn event met is the last in the file and settles the
    // verdict. The long ask takes 200'005 bytes and counts only if its pieces are joined again
    // before the cue sees them. In the last case the ask lies 4'299'974 bytes from the end, beyond
    // 4 MiB (4'194'304), so it is never reached and the file counts as having no turn.
    std::vector<Case> const cases = {
        {"last turn asks", "TURN\nASK!\n" + filler(1000), RolloutVerdict::Ask},
        {"a later turn does not", "ASK!\nTURN\n" + filler(1000), RolloutVerdict::Unread},
        {"no turn event", filler(1000), RolloutVerdict::Unread},
        {"empty file", "", RolloutVerdict::Unread},
        {"no line end at the end", filler(500) + "ASK!", RolloutVerdict::Ask},
        {"a long line is read whole across blocks", filler(1000) + long_ask + filler(300'000), RolloutVerdict::Ask},
        {"first line of the file", long_ask + filler(100), RolloutVerdict::Ask},
        {"nothing beyond 4 MiB from the end", "ASK!\n" + filler(4'300'000), RolloutVerdict::Unread},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge(c.content, false), c.expected);
    }
}

TEST_F(Rollouts, CompressedIsReadForwardsAndTheLastTurnDecides)
{
    struct Case {
        char const* name;
        std::string content;
        RolloutVerdict expected;
    };
    auto asks = "TURN\n" + filler(20'000) + "ASK!\n" + filler(20'000);
    // Forward reading sees every turn, so a later one has to replace the verdict of an earlier
    // one. Frames written one after the other form one text, and the end of the second closes the
    // last line without a line end. Input that can't be decoded to its end gives Unknown, even if
    // an ask was already seen. An empty file is Unknown here but Unread when plain, because it
    // holds no frame.
    std::vector<Case> const cases = {
        {"last turn asks", zst(asks), RolloutVerdict::Ask},
        {"a later turn does not", zst("ASK!\n" + filler(30'000) + "TURN\n"), RolloutVerdict::Unread},
        {"frames one after the other", zst("TURN\n" + filler(9'000)) + zst("ASK!"), RolloutVerdict::Ask},
        {"no turn event", zst(filler(1000)), RolloutVerdict::Unread},
        {"cut inside a frame", zst(asks).substr(0, zst(asks).size() - 4), RolloutVerdict::Unknown},
        {"not Zstandard", "ASK!\n", RolloutVerdict::Unknown},
        {"empty file", "", RolloutVerdict::Unknown},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge(c.content, true), c.expected);
    }
}

TEST_F(Rollouts, CompressedReadingChargesTheScanBudget)
{
    auto content = zst("ASK!\n" + filler(100'000));
    std::uint64_t budget = 1'000'000;
    EXPECT_EQ(judge(content, true, budget), RolloutVerdict::Ask);
    // The text is 5 bytes of ask and 990 filler lines, 99'995 bytes decoded. The two bounds allow
    // for small differences in the charge but would notice if compressed bytes were counted
    // instead.
    EXPECT_LT(budget, 1'000'000u - 99'000);
    EXPECT_GE(budget, 1'000'000u - 100'010);

    std::uint64_t small = 10'000;
    // Deferred differs from Unknown: the file may be fine, there was just no budget left to finish
    // it. The ask at its start must not count, as a later turn could overrule it. The rest of the
    // budget is used up and stops at 0.
    EXPECT_EQ(judge(content, true, small), RolloutVerdict::Deferred);
    EXPECT_EQ(small, 0u);
}
