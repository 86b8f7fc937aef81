/*
 * Runs the two sweeps that judge stored catalog rows again, one for what a session asks of the
 * person and one for where it belongs, against a real SQLite catalog in a temporary home. A test
 * writes transcripts or desktop session files, stores rows that point at them, runs a sweep and
 * reads the rows back. Progress is kept in a marker per sweep: the key of the last row passed, or
 * "done". Later calls go on from that marker, so the tests check it along with the rows and the
 * counts of rewritten and deleted ones.
 */
#include "engine/foundations/stores.h"
#include "engine/pass/rejudge.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/sqlite.h"
#include "engine/readers/claude/metadata.h"

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using nlohmann::json;
using vorna::Result;
using vorna::testing::TempTree;

namespace {

constexpr double kNow = 1'798'261'400;
// 48 hours are 172,800 seconds, so the window opens at 1,798,088,600. Rows from claude_row() are
// 100 seconds old and fall well inside it.
constexpr double kWindowStart = kNow - 48 * 3'600;
constexpr std::string_view kProjectFolder = ".claude/projects/-home-u-code-app";
constexpr std::string_view kSessionsFolder = "Library/Application Support/Claude/claude-code-sessions";
constexpr std::string_view kAccount = "acct-1/org-1";

std::string line(json const& record)
{
    return record.dump() + "\n";
}

// A null origin leaves the "turnOrigin" key out altogether, which is different from a record that
// names an origin. The entrypoint and folder in this record are what the place sweep later learns
// for a row that lacks them.
json user_prompt(std::string const& id, std::string const& text, json origin = nullptr)
{
    json record = {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}},
        {"timestamp", "2026-12-26T05:01:45Z"}, {"cwd", "/home/u/code/app"}, {"sessionId", id},
        {"entrypoint", "cli"}, {"uuid", "6c22ad98-1"}};
    if (!origin.is_null())
        record["turnOrigin"] = std::move(origin);
    return record;
}

json assistant(std::string const& id, json content)
{
    return {{"type", "assistant"},
        {"message", {{"role", "assistant"}, {"model", "claude-opus-5-6"}, {"content", std::move(content)}}},
        {"timestamp", "2026-12-26T05:01:50Z"}, {"cwd", "/home/u/code/app"}, {"sessionId", id},
        {"uuid", "bd0d582c-1"}};
}

// The turn ends by asking the person whether to merge.
std::string asking_transcript(std::string const& id, json origin = nullptr)
{
    // The ask sits in the input of a tool call, not in the reply's text. json::array keeps the
    // single block inside an array, where plain braces around one json value could collapse to the
    // value itself.
    json wrap_up = {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "mcp__ccd_turn__wrap_up"},
        {"input", {{"ask", "Merge now?"}}}};
    return line(user_prompt(id, "Fix the build.", std::move(origin))) + line(assistant(id, json::array({wrap_up})));
}

std::string settled_transcript(std::string const& id)
{
    return line(user_prompt(id, "Fix the build.")) + line(assistant(id, json::array({{{"type", "text"}, {"text", "Done."}}})));
}

// A desktop code session; summary_current makes the transcript's asks offers.
json desktop_session(std::string const& cli_id, bool summary_current)
{
    json session = {{"sessionId", "local_4f1c2e9a"}, {"cliSessionId", cli_id}, {"cwd", "/home/u/code/desk"},
        {"title", "Fix the login redirect"}, {"createdAt", 1'798'261'302'822}, {"isArchived", false},
        {"lastAssistantUuid", "a7c1"}, {"turnWrapUp", {{"needsUser", false}}}};
    if (summary_current) {
        // The summary belongs to the last reply because postTurnSummaryFor repeats
        // lastAssistantUuid, "a7c1". Change one of them and the other has to follow.
        session["postTurnSummary"] = {{"status_category", "completed"}, {"needs_action", nullptr}};
        session["postTurnSummaryFor"] = "a7c1";
    }
    return session;
}

// A command-line row that needs no placing: it has a root and an entry. Tests take away or replace
// just the field they are about. It has no source, so a row stored as it comes gives the asks
// sweep no file to read.
Row claude_row(std::string const& id)
{
    Row row;
    row.key = "claude:" + id;
    row.tool = "claude";
    row.id = id;
    row.account = "unknown";
    row.root = "/home/u/code/app";
    row.project_name = "app";
    row.updated = kNow - 100;
    row.source_ts = row.updated;
    row.entry = "cli";
    return row;
}

// The order of the members matters. TMPDIR is set before the home is made, because the place sweep
// deletes sessions in temporary folders and the test's own paths must not count as such. The guard
// is built from the home's path, and the catalog, declared after the home, is closed before the
// home's destructor runs.
class Sweeps : public ::testing::Test {
protected:
    vorna::testing::ScopedEnv outside_tmp {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree home;
    std::optional<MetadataCatalog> catalog;
    std::shared_ptr<ReadGuard> guard =
        std::make_shared<ReadGuard>(GuardSetup {home.root(), {}, home.root(), real_fs_probe()});
    std::vector<std::string> logged;

    void SetUp() override
    {
        home.mkdir("data");
        auto opened = open_catalog(home.path("data/metadata.sqlite"));
        ASSERT_TRUE(opened) << opened.error();
        catalog.emplace(std::move(*opened));
        // This lookup belongs to the process and not to the fixture, so it is emptied for each
        // test, which has a home of its own.
        clear_desktop_files_by_cli_id_for_tests();
    }

    // Built anew on each call from the same home, fixed time and guard, so repeated sweeps in a
    // test differ only in what the catalog and the files hold.
    AgentStore store() const
    {
        AgentStore store;
        store.home = home.root();
        store.scan_time = kNow;
        store.claude_desktop_dir = home.path("Library/Application Support/Claude");
        store.claude_projects = home.path(".claude/projects");
        store.claude_sessions_dir = home.path(".claude/sessions");
        store.read_guard = guard;
        return store;
    }

    ProjectRoots roots() const
    {
        ProjectRoots roots;
        roots.home = home.root();
        roots.codex_worktrees = home.path(".codex/worktrees");
        roots.antigravity_worktrees = home.path(".gemini/antigravity/worktrees");
        roots.read_guard = guard;
        return roots;
    }

    // The returned function writes to this fixture's list through the captured pointer, so it must
    // not be kept beyond the test.
    CatalogLog log()
    {
        return [this](std::string const& text) { logged.push_back(text); };
    }

    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
    // failed but runs on.
    void store_rows(std::vector<Row> const& rows)
    {
        auto written = write_catalog_rows(*catalog, rows);
        ASSERT_TRUE(written) << written.error();
    }

    // Gives nothing for a key that is not in the catalog, which is how the tests see a deletion.
    // EXPECT is used because a function that returns a value cannot hold a gtest ASSERT.
    std::optional<Row> stored(std::string const& key)
    {
        auto rows = sqlite_query_rows(catalog->conn, "SELECT row FROM catalog WHERE key=?1", {key});
        EXPECT_TRUE(rows) << rows.error();
        return rows ? first_row_in_results(*rows) : std::nullopt;
    }

    std::optional<std::string> marker(std::string_view key) { return get_marker(*catalog, key); }

    std::string transcript(std::string const& id, std::string const& content) const
    {
        return home.write(fmt::format("{}/{}.jsonl", kProjectFolder, id), content);
    }

    std::string desktop_file(std::string const& name, json const& session) const
    {
        return home.write(fmt::format("{}/{}/{}", kSessionsFolder, kAccount, name), session.dump());
    }

    Result<SweepOutcome> asks() { return claude_asks_sweep(store(), *catalog, kWindowStart, log()); }
};

// The zeros in front make text order equal number order: "s009" sorts before "s010", while "s10"
// would sort before "s9". The marker tests depend on that, up to 999.
std::string numbered_id(int i)
{
    return fmt::format("s{:03}", i);
}

} // namespace

// --- the common frame ---

TEST_F(Sweeps, NoClaudeRowsFinishesAtOnce)
{
    auto row = claude_row("c1");
    row.key = "codex:c1";
    row.tool = "codex";
    store_rows({row});
    auto outcome = asks();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(marker(kClaudeAsksSweepMarker), "done");
    // A finished sweep does nothing more, even for rows added later.
    store_rows({claude_row("late")});
    ASSERT_TRUE(asks());
    EXPECT_EQ(marker(kClaudeAsksSweepMarker), "done");
}

// A batch holds 64 rows. Of the 65 here the first call passes s000 to s063 and leaves the key of
// s063 as its marker; the second finds only s064, and a batch that is not full means the end was
// reached.
TEST_F(Sweeps, FullBatchMovesTheMarkerAndAShortOneFinishes)
{
    std::vector<Row> rows;
    for (int i = 0; i < 65; ++i)
        rows.push_back(claude_row(numbered_id(i))); // no source: passed over unchanged
    store_rows(rows);

    ASSERT_TRUE(asks());
    EXPECT_EQ(marker(kClaudeAsksSweepMarker), "claude:" + numbered_id(63));
    auto second = asks();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->rewritten, 0u);
    EXPECT_EQ(marker(kClaudeAsksSweepMarker), "done");
}

TEST_F(Sweeps, DamagedRowsArePassedAndLoggedOnce)
{
    // The damaged keys sort between these two, so a sweep that stopped at claude:b would never get
    // to claude:c or to "done".
    store_rows({claude_row("a"), claude_row("c")});
    // Text that is no row, and bytes that are not even text.
    auto inserted = sqlite_execute(catalog->conn,
        "INSERT INTO catalog VALUES('claude:b',1,'?','t','waiting',0,?1,'p'),"
        "('claude:bb',1,'?','t','waiting',0,CAST(?2 AS BLOB),'p')",
        {std::string("{\"key\":"), std::string("\xff\xfe")});
    ASSERT_TRUE(inserted) << inserted.error();

    auto asked = asks();
    ASSERT_TRUE(asked) << asked.error();
    auto resolver = roots();
    auto placed = place_sweep(store(), *catalog, resolver, log());
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(marker(kClaudeAsksSweepMarker), "done");
    EXPECT_EQ(marker(kPlaceSweepMarker), "done");
    // Both sweeps met claude:b; it is logged once for the whole process.
    int b_lines = 0;
    // The blank after "claude:b" keeps a line about claude:bb from being counted. As the memory of
    // logged rows lasts for the process, claude:b must stay a key that no other test damages.
    for (auto const& text : logged)
        b_lines += text.find("row claude:b skipped") != std::string::npos;
    EXPECT_EQ(b_lines, 1);
}

TEST_F(Sweeps, FailedQueryKeepsTheMarker)
{
    store_rows({claude_row("a")});
    ASSERT_TRUE(set_marker(*catalog, kClaudeAsksSweepMarker, "claude:0"));
    // Only the catalog table is renamed. Markers are kept in another table, so the marker can
    // still be read after the query has failed, and it must still hold the old key for the next
    // pass to try again from there.
    ASSERT_TRUE(sqlite_exec(catalog->conn, "ALTER TABLE catalog RENAME TO catalog_moved"));
    auto outcome = asks();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("catalog"), std::string::npos) << outcome.error();
    EXPECT_EQ(marker(kClaudeAsksSweepMarker), "claude:0");
}

TEST_F(Sweeps, BudgetStopsTheBatchAndTheNextPassGoesOn)
{
    // Desktop files of 1 MiB: a row is taken while more than 2,240 KiB of the
    // 16 MiB are left, which lets 14 rows in.
    std::vector<Row> rows;
    // Before the 14th row 16,384 - 13 × 1,024 = 3,072 KiB are left, which is enough; before the
    // 15th it is 2,048 KiB, which is not. The marker therefore stops at index 13, and the second
    // pass takes the remaining six.
    for (int i = 0; i < 20; ++i) {
        auto row = claude_row("local_" + numbered_id(i));
        row.surface = "desktop";
        auto session = desktop_session("cli-" + numbered_id(i), false);
        // The empty field is put in first so that dump() already counts its key and quotes.
        // Filling it with the difference then makes the file exactly 1,048,576 bytes, as "n" needs
        // no escaping.
        session["notes"] = "";
        session["notes"] = std::string(1'048'576 - session.dump().size(), 'n');
        row.source = desktop_file(row.id + ".json", session);
        rows.push_back(row);
    }
    store_rows(rows);

    ASSERT_TRUE(asks());
    EXPECT_EQ(marker(kClaudeAsksSweepMarker), rows[13].key);
    ASSERT_TRUE(asks());
    EXPECT_EQ(marker(kClaudeAsksSweepMarker), "done");
}

// --- claude_asks_sweep ---

TEST_F(Sweeps, AsksJudgesTheTranscriptAgain)
{
    struct Case {
        char const* name;
        std::string status;
        std::optional<std::string> wait_kind;
        double updated;
        std::string content;
        std::string expected_status;
        std::optional<std::string> expected_kind;
    };
    // The window decides what a waiting row turns into once nothing is asked: "moved" from
    // kWindowStart on, "quiet" one second before it. A row that is already quiet is not raised to
    // "moved".
    std::vector<Case> const cases = {
        {"waiting, no longer asking, inside the window", "waiting", "ask", kNow - 100, "settled", "moved",
            std::nullopt},
        {"waiting, no longer asking, outside the window", "waiting", "ask", kWindowStart - 1, "settled", "quiet",
            std::nullopt},
        {"at the window start counts as inside", "waiting", std::nullopt, kWindowStart, "settled", "moved",
            std::nullopt},
        {"quiet stays quiet though it would be moved", "quiet", std::nullopt, kNow - 100, "settled", "quiet",
            std::nullopt},
        {"moved row starts asking", "moved", std::nullopt, kNow - 100, "asking", "waiting", "ask"},
        {"a scheduled run never asks", "waiting", "ask", kNow - 100, "scheduled", "moved", std::nullopt},
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto row = claude_row(numbered_id(static_cast<int>(i)));
        row.status = cases[i].status;
        row.wait_kind = cases[i].wait_kind;
        row.updated = cases[i].updated;
        // Content that is neither "settled" nor "asking" gives the asking transcript with a
        // scheduled origin, so the last case differs from the one before it in its file only by
        // who started the turn.
        std::string content = cases[i].content == "settled" ? settled_transcript(row.id)
            : cases[i].content == "asking"                  ? asking_transcript(row.id)
                                                            : asking_transcript(row.id, "scheduled");
        row.source = transcript(row.id, content);
        rows.push_back(row);
    }
    store_rows(rows);
    auto outcome = asks();
    ASSERT_TRUE(outcome) << outcome.error();
    // Five of the six rows change. The quiet one is judged the same as before and is not written
    // again.
    EXPECT_EQ(outcome->rewritten, 5u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto row = stored(rows[i].key);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, cases[i].expected_status);
        EXPECT_EQ(row->wait_kind, cases[i].expected_kind);
        EXPECT_EQ(row->title, rows[i].title);
    }
}

TEST_F(Sweeps, AsksReadsTheDesktopFileAndItsTranscript)
{
    // The desktop session's current summary turns the transcript's ask into an offer.
    auto offered = claude_row("local_offer");
    offered.surface = "desktop";
    offered.cli_id = "cli-offer";
    offered.source = desktop_file("local_offer.json", desktop_session("cli-offer", true));
    // The transcript is named after the command-line id, not after the row's own id. The sweep has
    // to get from the row's desktop file to this one through that id.
    transcript("cli-offer", asking_transcript("cli-offer"));

    // Without a current summary the ask stays an ask.
    auto asked = claude_row("local_ask");
    asked.surface = "desktop";
    asked.cli_id = "cli-ask";
    asked.source = desktop_file("local_ask.json", desktop_session("cli-ask", false));
    transcript("cli-ask", asking_transcript("cli-ask"));

    // A desktop file that is gone leaves its row as it was.
    auto missing = claude_row("local_gone");
    missing.surface = "desktop";
    missing.status = "waiting";
    missing.source = home.path(fmt::format("{}/{}/local_gone.json", kSessionsFolder, kAccount));

    // A source that is neither a transcript nor a desktop session file gives nothing to judge.
    // Both untouched rows are compared whole below, so a change to any compared field would show.
    auto other = claude_row("odd");
    other.status = "waiting";
    other.source = home.path("notes.txt");
    store_rows({offered, asked, missing, other});

    ASSERT_TRUE(asks());
    EXPECT_EQ(stored(offered.key)->status, "suggested");
    EXPECT_EQ(stored(offered.key)->wait_kind, "offer");
    EXPECT_EQ(stored(asked.key)->status, "waiting");
    EXPECT_EQ(stored(asked.key)->wait_kind, "ask");
    EXPECT_EQ(*stored(missing.key), missing);
    EXPECT_EQ(*stored(other.key), other);
}

// Only the plain string "scheduled" counts. Another origin, an object that holds the word, and a
// file that does not exist all give false.
TEST(TranscriptIsScheduled, ByTheHeadsTurnOrigin)
{
    TempTree tree;
    EXPECT_TRUE(transcript_is_scheduled(tree.write("a.jsonl", asking_transcript("a", "scheduled"))));
    EXPECT_FALSE(transcript_is_scheduled(tree.write("b.jsonl", asking_transcript("b", "human"))));
    EXPECT_FALSE(transcript_is_scheduled(tree.write("c.jsonl", asking_transcript("c", json {{"kind", "scheduled"}}))));
    EXPECT_FALSE(transcript_is_scheduled(tree.path("missing.jsonl")));
}

// --- place_sweep ---

class Placing : public Sweeps {
protected:
    // The fixture's members are built before those of a derived class, so roots() can already use
    // the home and the guard here. One resolver serves all calls of place() in a test.
    ProjectRoots resolver = roots();

    Result<SweepOutcome> place() { return place_sweep(store(), *catalog, resolver, log()); }
};

TEST_F(Placing, DeletesStrayDesktopFilesAndTemporarySessions)
{
    auto stray = claude_row("stray");
    stray.surface = "desktop";
    // The file lies in the right folder, but its name does not start with "local_", and that alone
    // makes the row a stray. Neither this file nor the kept one is written to disk; the names in
    // the rows are enough.
    stray.source = home.path(fmt::format("{}/{}/session-notes.json", kSessionsFolder, kAccount));
    auto kept = claude_row("local_keep");
    kept.surface = "desktop";
    kept.entry = "claude-desktop";
    kept.source = home.path(fmt::format("{}/{}/local_keep.json", kSessionsFolder, kAccount));
    auto temporary = claude_row("tmp");
    temporary.root = "?";
    temporary.cwd = "/tmp/scratch";
    // The temporary test holds for rows the filters purged too.
    temporary.purged = "gone";
    auto by_folder = claude_row("tmpfolder");
    // Without an entry the row is picked for placing although it has a root. It records no working
    // folder either, so the transcript's folder name, -tmp-build-42, is all that shows it to be
    // temporary.
    by_folder.entry.reset();
    by_folder.source = home.path(".claude/projects/-tmp-build-42/tmpfolder.jsonl");
    store_rows({stray, kept, temporary, by_folder});

    auto outcome = place();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->deleted, 3u);
    EXPECT_FALSE(stored(stray.key));
    EXPECT_FALSE(stored(temporary.key));
    EXPECT_FALSE(stored(by_folder.key));
    EXPECT_TRUE(stored(kept.key));
    EXPECT_EQ(marker(kPlaceSweepMarker), "done");
}

TEST_F(Placing, UnknownRootsAreResolved)
{
    // The .git folder makes code/app the project, so a session that ran in code/app/src gets the
    // folder above its own as root.
    home.mkdir("code/app/.git");
    auto inside = claude_row("inside");
    inside.root = "?";
    inside.cwd = home.mkdir("code/app/src");

    auto nowhere = claude_row("nowhere");
    nowhere.root = "?";
    nowhere.project_name = "No folder recorded";

    auto gone = claude_row("gone");
    gone.tool = "codex";
    gone.key = "codex:gone";
    gone.root = "?";
    // This path is never created. With no folder left to look through, the recorded one becomes
    // the root itself and the row is flagged as gone.
    gone.cwd = home.path("code/removed");

    auto named_by_folder = claude_row("byfolder");
    named_by_folder.root = "?";
    // Dashes in a folder name may stand for slashes or for real dashes, so the name alone does not
    // settle the path. The root of another stored row does: "/home/u/code/known" fits the start of
    // -home-u-code-known-sub.
    named_by_folder.source = home.path(".claude/projects/-home-u-code-known-sub/byfolder.jsonl");
    auto known = claude_row("known");
    known.root = "/home/u/code/known";
    known.key = "codex:known";
    known.tool = "codex";
    store_rows({inside, nowhere, gone, named_by_folder, known});

    auto outcome = place();
    ASSERT_TRUE(outcome) << outcome.error();
    // These are inside, gone and named_by_folder. The row called known already has its root and
    // only lends it.
    EXPECT_EQ(outcome->rewritten, 3u);

    auto placed = stored(inside.key);
    EXPECT_EQ(placed->root, home.path("code/app"));
    EXPECT_EQ(placed->project_name, "app");
    EXPECT_FALSE(placed->folder_gone);

    // Still without a root, and nothing else to change: left as it was.
    EXPECT_EQ(*stored(nowhere.key), nowhere);

    auto missing = stored(gone.key);
    EXPECT_EQ(missing->root, home.path("code/removed"));
    EXPECT_EQ(missing->project_name, "removed");
    EXPECT_TRUE(missing->folder_gone);

    EXPECT_EQ(stored(named_by_folder.key)->root, "/home/u/code/known");
}

TEST_F(Placing, FillsClaudeFactsFromTranscriptsAndDesktopFiles)
{
    // A command-line transcript without entry or account learns them from its head.
    auto bare = claude_row("bare");
    bare.entry.reset();
    bare.cwd.reset();
    // Account and folder come from different lines: the two owner ids of this record are joined to
    // "acct-9/org-9", while the user prompt after it gives the working folder and the entry.
    json bridge = {{"type", "bridge-session"}, {"ownerAccountUuid", "acct-9"}, {"ownerOrganizationUuid", "org-9"}};
    bare.source = transcript("bare", line(bridge) + settled_transcript("bare"));

    // A desktop row without an entry gets the desktop's.
    auto desktop = claude_row("local_d");
    desktop.surface = "desktop";
    desktop.entry.reset();
    desktop.source = desktop_file("local_d.json", desktop_session("cli-d", false));

    // A command-line row the desktop app drives joins its desktop session.
    auto driven = claude_row("cli-link");
    driven.entry = "claude-desktop";
    // This row does have an entry, so it is the unknown root that gets it picked; the other two
    // are picked for their missing entry.
    driven.root = "?";
    driven.title = "(untitled)";
    driven.source = transcript("cli-link", settled_transcript("cli-link"));
    auto desktop_path = desktop_file("local_link.json", desktop_session("cli-link", false));
    store_rows({bare, desktop, driven});

    auto outcome = place();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->rewritten, 3u);

    auto learned = stored(bare.key);
    EXPECT_EQ(learned->cwd, "/home/u/code/app");
    EXPECT_EQ(learned->entry, "cli");
    EXPECT_EQ(learned->account, "acct-9/org-9");

    EXPECT_EQ(stored(desktop.key)->entry, "claude-desktop");

    auto linked = stored(driven.key);
    EXPECT_EQ(linked->surface, "desktop");
    EXPECT_EQ(linked->account, std::string(kAccount));
    // The local id is the one inside the desktop file, not the file's name, local_link.
    EXPECT_EQ(linked->local_id, "local_4f1c2e9a");
    EXPECT_EQ(linked->source, desktop_path);
    EXPECT_EQ(linked->title, "Fix the login redirect");
    EXPECT_EQ(linked->cwd, "/home/u/code/desk");
    // 1,798,261,302,822 milliseconds become seconds with the fraction kept.
    EXPECT_DOUBLE_EQ(linked->started_ts, 1'798'261'302.822);
}

// All three rows have a root and an entry, so only the file name can bring one in. If "_" were
// left as a wildcard, "/localx.json" would pass for a desktop session file and its row would stay.
TEST_F(Placing, QueryPicksOnlyRowsThatNeedPlacing)
{
    auto placed = claude_row("placed"); // has a root and an entry
    auto local = claude_row("local_x");
    local.surface = "desktop";
    local.entry = "claude-desktop";
    local.source = home.path(fmt::format("{}/{}/local_x.json", kSessionsFolder, kAccount));
    // "_" in the pattern is the underscore itself: "/localx" is no desktop session file.
    auto lookalike = claude_row("localx");
    lookalike.surface = "desktop";
    lookalike.entry = "claude-desktop";
    lookalike.source = home.path(fmt::format("{}/{}/localx.json", kSessionsFolder, kAccount));
    store_rows({placed, local, lookalike});

    auto outcome = place();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->deleted, 1u);
    EXPECT_FALSE(stored(lookalike.key));
    EXPECT_TRUE(stored(local.key));
    EXPECT_TRUE(stored(placed.key));
}
