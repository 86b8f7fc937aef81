/*
 * Checks how catalog rows are compared with the stores they came from, and how the verdicts are
 * written back. The first group builds Claude, Codex and Antigravity stores in a temporary home
 * and looks at the verdicts alone: Present, Gone, or Unknown where absence cannot be proved. The
 * second group works on a catalog: a batch is read from a stored cursor, verdicts are paired with
 * its rows by position, and applying them marks, restores or adopts rows, stores the cursor and
 * commits. Applying needs an open transaction and changes the verdicts in place. The last test
 * runs the whole path once.
 */
#include "engine/catalog/verify.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"

#include "tests/support/catalog_fixture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using vorna::testing::TempTree;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The store and the applying step share this scan time, so the ages in the tests are exact to the
// second.
constexpr double kNow = 1'700'000'000;
// The account doubles as a relative path: a session file lies in the sessions folder under these
// two levels.
constexpr std::string_view kAccount = "acct-1/org-1";
constexpr std::string_view kSessionsFolder = "Library/Application Support/Claude/claude-code-sessions";

// Gives a consistent row, with the key made of tool and id, since a key that does not match them
// gets no verdict but Unknown. The time is 100 seconds before the scan, so the row counts as
// recent unless a test makes it older.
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
    return row;
}

std::vector<SourceVerdict> verdicts_of(std::vector<SourceCheck> const& checks)
{
    std::vector<SourceVerdict> verdicts;
    for (auto const& check : checks)
        verdicts.push_back(check.verdict);
    return verdicts;
}

// A fatal assertion needs a function that returns void, and it leaves this helper, not the calling
// test.
void exec_or_fail(SqliteConn& conn, std::string_view sql)
{
    auto done = sqlite_exec(conn, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
}

// A database of another program, kept open as that program would keep it.
struct ForeignDatabase {
    std::optional<SqliteConn> conn;

    // The table name is formatted into the statement because SQLite cannot bind identifiers; the
    // ids are bound. Both schemas have an id and one further column, so the same two-value insert
    // fits either.
    ForeignDatabase(std::string const& path, std::string_view schema, std::string_view table,
        std::vector<std::string> const& ids)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        auto opened = sqlite_open(path, kCatalogOpenFlags, 1'000);
        EXPECT_TRUE(opened) << opened.error();
        conn.emplace(std::move(*opened));
        // In WAL mode the log and index files stay beside the database while the connection is
        // open, so verification meets the store as it looks next to a running program.
        exec_or_fail(*conn, "PRAGMA journal_mode=WAL");
        exec_or_fail(*conn, schema);
        for (auto const& id : ids) {
            auto done = sqlite_execute(*conn, fmt::format("INSERT INTO {} VALUES(?1,NULL)", table), {id});
            EXPECT_TRUE(done) << done.error();
        }
    }
};

constexpr std::string_view kThreadsSchema = "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT)";
constexpr std::string_view kSummariesSchema =
    "CREATE TABLE conversation_summaries(conversation_id TEXT PRIMARY KEY, raw_summary BLOB)";

class Verification : public ::testing::Test {
protected:
    TempTree home;

    // A fresh guard every time, as every scan builds its own.
    AgentStore store() const
    {
        AgentStore store;
        store.home = home.root();
        store.scan_time = kNow;
        store.claude_desktop_dir = home.path("Library/Application Support/Claude");
        store.claude_projects = home.path(".claude/projects");
        store.claude_sessions_dir = home.path(".claude/sessions");
        store.codex_state_db = home.path(".codex/state_5.sqlite");
        store.antigravity_dir = home.path(".gemini/antigravity");
        store.antigravity_cli_dir = home.path(".gemini/antigravity-cli");
        store.read_guard = std::make_shared<ReadGuard>(GuardSetup {home.root(), {}, home.root(), real_fs_probe()});
        return store;
    }

    VerificationResult verify(std::vector<Row> const& rows) const { return verify_sources(store(), rows); }

    // Uses the same function as the verification, so expected and actual identities have one form.
    // The file must exist already, so call it after the database was made.
    std::string identity_of(std::string const& path) const
    {
        auto identity = file_identity(*store().read_guard, path);
        EXPECT_TRUE(identity) << path;
        return identity.value_or("");
    }

    // The caller must keep the result for as long as the database should count as open; dropping
    // it closes the connection.
    std::unique_ptr<ForeignDatabase> codex_db(std::vector<std::string> const& ids) const
    {
        return std::make_unique<ForeignDatabase>(store().codex_state_db, kThreadsSchema, "threads", ids);
    }

    std::unique_ptr<ForeignDatabase> antigravity_db(std::string const& folder, std::vector<std::string> const& ids) const
    {
        return std::make_unique<ForeignDatabase>(
            join_path(folder, "conversation_summaries.db"), kSummariesSchema, "conversation_summaries", ids);
    }

    // The id and the path are given separately so that a test can make them disagree.
    Row transcript_row(std::string const& id, std::string const& relative) const
    {
        auto row = row_of("claude", id);
        row.source = home.path(".claude/projects/" + relative);
        return row;
    }

    // The path follows the account and the local id. cli_id names the transcript that belongs to
    // the session; without it the session file alone decides.
    Row desktop_row(std::string const& local_id, std::optional<std::string> cli_id = std::nullopt) const
    {
        auto row = row_of("claude", local_id);
        row.surface = "desktop";
        row.account = std::string(kAccount);
        row.local_id = local_id;
        row.cli_id = std::move(cli_id);
        row.source = home.path(fmt::format("{}/{}/{}.json", kSessionsFolder, kAccount, local_id));
        return row;
    }
};

// --- deciding ---

TEST_F(Verification, ClaudeTranscripts)
{
    home.write(".claude/projects/p1/here.jsonl", "{}\n");
    home.write(".claude/projects/p3/moved.jsonl", "{}\n");
    home.mkdir(".claude/projects/p2");
    home.symlink(".claude/projects/linked", home.path(".claude/projects/p1"));
    // The account's desktop folder has to exist: it is what lets a missing transcript of that
    // account count as Gone. For an account without such a folder the verdict stays Unknown.
    home.mkdir(std::string(kSessionsFolder) + "/" + std::string(kAccount));

    struct Case {
        char const* name;
        Row row;
        SourceVerdict verdict;
    };
    // Takes the row by value, so a case can change one field of a valid row inside the table.
    auto with = [](Row row, auto change) {
        change(row);
        return row;
    };
    // Gone needs proof: the project folder exists directly under the projects folder, is neither
    // hidden nor a link, and the missing file would be named by the row's id. A deleted project
    // folder proves nothing about one file, so it gives Unknown. A moved transcript is Gone
    // although it exists in p3, because the recorded path is what counts. A file that is there is
    // Present whatever the account.
    std::vector<Case> cases = {
        {"transcript exists", transcript_row("here", "p1/here.jsonl"), SourceVerdict::Present},
        {"transcript gone", transcript_row("lost", "p1/lost.jsonl"), SourceVerdict::Gone},
        {"moved to another project folder", transcript_row("moved", "p2/moved.jsonl"), SourceVerdict::Gone},
        {"project folder deleted", transcript_row("x", "deleted/x.jsonl"), SourceVerdict::Unknown},
        {"reached through a link", transcript_row("here", "linked/here.jsonl"), SourceVerdict::Unknown},
        {"file not named by the id", transcript_row("other", "p1/here.jsonl"), SourceVerdict::Unknown},
        {"nested deeper", transcript_row("x", "p1/sub/x.jsonl"), SourceVerdict::Unknown},
        {"hidden project folder", transcript_row("x", ".p/x.jsonl"), SourceVerdict::Unknown},
        {"outside the projects folder",
            with(transcript_row("x", "p1/x.jsonl"), [&](Row& r) { r.source = home.path("elsewhere/p1/x.jsonl"); }),
            SourceVerdict::Unknown},
        {"no source", with(transcript_row("x", "p1/x.jsonl"), [](Row& r) { r.source.reset(); }),
            SourceVerdict::Unknown},
        {"key is not tool and id", with(transcript_row("lost", "p1/lost.jsonl"), [](Row& r) { r.key = "claude:l"; }),
            SourceVerdict::Unknown},
        {"other surface", with(transcript_row("lost", "p1/lost.jsonl"), [](Row& r) { r.surface = "web"; }),
            SourceVerdict::Unknown},
        {"gone, account with its desktop folder",
            with(transcript_row("lost", "p1/lost.jsonl"), [](Row& r) { r.account = kAccount; }), SourceVerdict::Gone},
        {"gone, account without a desktop folder",
            with(transcript_row("lost", "p1/lost.jsonl"), [](Row& r) { r.account = "acct-2/org-2"; }),
            SourceVerdict::Unknown},
        {"gone, account of another form",
            with(transcript_row("lost", "p1/lost.jsonl"), [](Row& r) { r.account = "someone"; }),
            SourceVerdict::Unknown},
        {"present whatever the account",
            with(transcript_row("here", "p1/here.jsonl"), [](Row& r) { r.account = "someone"; }),
            SourceVerdict::Present},
    };
    std::vector<Row> rows;
    for (auto const& c : cases)
        rows.push_back(c.row);
    auto result = verify(rows);
    // Fatal, since the loop indexes the checks by case number.
    ASSERT_EQ(result.checks.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(result.checks[i].verdict, cases[i].verdict);
        EXPECT_EQ(result.checks[i].key, cases[i].row.key);
    }
}

TEST_F(Verification, DesktopSessionFiles)
{
    auto folder = std::string(kSessionsFolder) + "/" + std::string(kAccount) + "/";
    home.write(folder + "local_here.json", "{}");
    // The file exists, yet its row ends as Unknown: a name without the "local_" prefix is not
    // taken for a desktop session.
    home.write(folder + "session_x.json", "{}");

    // Without a local_id the row's id, which holds the same text here, is enough to find the file.
    auto by_id = desktop_row("local_byid");
    by_id.local_id.reset();
    home.write(folder + "local_byid.json", "{}");
    // The folder of acct-2/org-2 was never made, so the missing file does not prove a deletion.
    auto other_account = desktop_row("local_lost");
    other_account.account = "acct-2/org-2";
    other_account.source = home.path(fmt::format("{}/acct-2/org-2/local_lost.json", kSessionsFolder));
    // The source still points into the existing folder; the account that does not match it is what
    // turns Gone into Unknown.
    auto bad_account = desktop_row("local_lost");
    bad_account.account = "unknown";

    auto result = verify({desktop_row("local_here"), desktop_row("local_lost"), desktop_row("session_x"), by_id,
        other_account, bad_account});
    EXPECT_THAT(verdicts_of(result.checks),
        ElementsAre(SourceVerdict::Present, SourceVerdict::Gone, SourceVerdict::Unknown, SourceVerdict::Present,
            SourceVerdict::Unknown, SourceVerdict::Unknown));
}

TEST_F(Verification, CodexRowsAgainstTheThreadTable)
{
    auto db = codex_db({"t1", "t2"});
    auto identity = identity_of(store().codex_state_db);

    auto with_store = [](std::string id, std::optional<std::string> codex_store) {
        auto row = row_of("codex", std::move(id));
        row.codex_store = std::move(codex_store);
        return row;
    };
    // The id is in the table and no store is named, so the account other than "default" is the
    // sole reason for Unknown.
    auto other_home = row_of("codex", "t1");
    other_home.account = "other";

    // A row that names this store is Gone when its id is missing, also in the older form with a
    // prefix before the identity. With no store named, a found id is Present but a missing one is
    // Unknown, as it may belong elsewhere. A row naming another store ("999:1") stays Unknown even
    // though t1 is in the table.
    auto result = verify({with_store("t1", identity), with_store("t1", std::nullopt), with_store("t9", identity),
        with_store("t9", std::nullopt), with_store("t9", "old:" + identity), with_store("t1", "999:1"),
        with_store("t9", ""), other_home});
    EXPECT_EQ(result.codex_identity, identity);
    EXPECT_THAT(verdicts_of(result.checks),
        ElementsAre(SourceVerdict::Present, SourceVerdict::Present, SourceVerdict::Gone, SourceVerdict::Unknown,
            SourceVerdict::Gone, SourceVerdict::Unknown, SourceVerdict::Unknown, SourceVerdict::Unknown));
}

TEST_F(Verification, UnusableCodexDatabaseLeavesEveryCodexRowUnknown)
{
    auto const path = store().codex_state_db;
    struct Case {
        char const* name;
        std::function<std::unique_ptr<ForeignDatabase>()> make;
    };
    // In these cases the table gives no usable list of ids. An empty table belongs here too: taken
    // at its word, it would make every Codex row Gone at once.
    std::vector<Case> cases = {
        {"missing", [] { return nullptr; }},
        {"empty table", [&] { return codex_db({}); }},
        {"no threads table",
            [&] {
                auto db = codex_db({"t1"});
                exec_or_fail(*db->conn, "DROP TABLE threads");
                return db;
            }},
        {"damaged",
            [&] {
                // The bytes lack the header SQLite expects, so the file can be found but not read
                // as a database.
                home.write(".codex/state_5.sqlite", std::string(8192, 'x'));
                return nullptr;
            }},
        {"locked by its writer",
            [&] {
                auto db = codex_db({"t1"});
                // The open exclusive transaction lives on this connection, so the returned object
                // has to survive until the verification is over.
                exec_or_fail(*db->conn, "PRAGMA locking_mode=EXCLUSIVE");
                exec_or_fail(*db->conn, "BEGIN EXCLUSIVE; INSERT INTO threads VALUES('t2',NULL)");
                return db;
            }},
        {"log file is a link",
            [&] {
                auto db = codex_db({"t1"});
                // Closing the connection first lets the real log go; the link then takes its place
                // and leads out of the Codex folder.
                db->conn.reset();
                std::filesystem::remove(path + "-wal");
                home.write("elsewhere.wal", "");
                home.symlink(".codex/state_5.sqlite-wal", home.path("elsewhere.wal"));
                return db;
            }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a Codex folder. The previous database was closed at the end of
        // its loop turn, so no connection holds the files.
        std::filesystem::remove_all(home.path(".codex"));
        auto db = c.make();
        // A file can have an identity and still be unreadable. The t9 row names that very
        // identity, which makes it the likeliest to be called Gone by mistake; "none" stands in
        // when there is no file.
        auto identity = file_identity(*store().read_guard, path).value_or("none");
        auto gone = row_of("codex", "t9");
        gone.codex_store = identity;
        auto result = verify({row_of("codex", "t1"), gone});
        EXPECT_EQ(result.codex_identity, std::nullopt);
        EXPECT_THAT(verdicts_of(result.checks), ElementsAre(SourceVerdict::Unknown, SourceVerdict::Unknown));
    }
}

TEST_F(Verification, CodexDatabaseWithoutItsLogFiles)
{
    auto db = codex_db({"t1"});
    db->conn.reset(); // the last connection takes the log and index files with it
    ASSERT_FALSE(std::filesystem::exists(store().codex_state_db + "-wal"));
    auto result = verify({row_of("codex", "t1")});
    EXPECT_EQ(result.codex_identity, identity_of(store().codex_state_db));
    EXPECT_THAT(verdicts_of(result.checks), ElementsAre(SourceVerdict::Present));
}

TEST_F(Verification, AntigravityRowsAgainstBothDatabases)
{
    auto app = antigravity_db(store().antigravity_dir, {"a1"});
    auto cli = antigravity_db(store().antigravity_cli_dir, {"c1"});
    auto cli_identity = identity_of(join_path(store().antigravity_cli_dir, "conversation_summaries.db"));

    auto stored_in = [](std::string id, std::optional<std::string> ag_store) {
        auto row = row_of("antigravity", std::move(id));
        row.ag_store = std::move(ag_store);
        return row;
    };
    // An id found in either database is Present, even when the row names a store that matches
    // neither, as c1 with "1:2" does. This differs from Codex, where a foreign store gives
    // Unknown. A missing id is Gone only if the row names one of the two databases.
    auto result = verify({stored_in("a1", std::nullopt), stored_in("c1", "1:2"), stored_in("x", cli_identity),
        stored_in("x", "old:" + cli_identity), stored_in("x", "1:2"), stored_in("x", std::nullopt)});
    EXPECT_THAT(verdicts_of(result.checks),
        ElementsAre(SourceVerdict::Present, SourceVerdict::Present, SourceVerdict::Gone, SourceVerdict::Gone,
            SourceVerdict::Unknown, SourceVerdict::Unknown));

    // Only a database that was actually read can say a row is gone.
    auto app_identity = identity_of(join_path(store().antigravity_dir, "conversation_summaries.db"));
    // An emptied database counts as not read. Rows naming it fall back to Unknown, while the other
    // database can still prove x gone.
    exec_or_fail(*cli->conn, "DELETE FROM conversation_summaries");
    result = verify({stored_in("x", cli_identity), stored_in("x", app_identity), stored_in("c1", std::nullopt)});
    EXPECT_THAT(verdicts_of(result.checks),
        ElementsAre(SourceVerdict::Unknown, SourceVerdict::Gone, SourceVerdict::Unknown));

    exec_or_fail(*app->conn, "DELETE FROM conversation_summaries");
    result = verify({stored_in("a1", std::nullopt), stored_in("x", app_identity)});
    EXPECT_THAT(verdicts_of(result.checks), ElementsAre(SourceVerdict::Unknown, SourceVerdict::Unknown));
}

TEST_F(Verification, ExaminesThirtyTwoRowsAndCarriesTheirFacts)
{
    auto db = codex_db({"t1"});
    // No rows give no checks, but the Codex identity is found all the same, so it does not depend
    // on a Codex row being in the batch.
    EXPECT_THAT(verify({}).checks, IsEmpty());
    EXPECT_EQ(verify({}).codex_identity, identity_of(store().codex_state_db));

    // Forty rows are more than one batch, and no Codex or Claude rule applies to them, so the
    // checks show the limit and the copied facts alone.
    std::vector<Row> rows(40, row_of("opencode", "o"));
    struct Case {
        double updated;
        std::int64_t ms;
    };
    // Seconds become milliseconds rounded half away from zero: 0.0625 s is exactly 62.5 ms and
    // gives 63, its negative -63. NaN gives 0, and values beyond the integer range, infinity
    // included, stop at its ends.
    std::vector<Case> cases = {
        {1.25, 1'250},
        {0.0625, 63},
        {-0.0625, -63},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        rows[i].updated = cases[i].updated;
    rows[0].account = "a";
    rows[0].root = "/r";

    auto result = verify(rows);
    ASSERT_EQ(result.checks.size(), kVerificationBatch);
    EXPECT_EQ(result.checks[0], (SourceCheck {"opencode:o", "a", "/r", 1'250, SourceVerdict::Unknown}));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result.checks[i].updated_ms, cases[i].ms);
    }
}

TEST(RefineGoneVerdict, PurgedAndDesktopWithTranscript)
{
    auto plain = row_of("claude", "s");
    auto purged = plain;
    purged.purged = "gone";
    auto desktop = plain;
    desktop.surface = "desktop";
    desktop.cli_id = "cli";

    // Only Gone is refined. A row already marked has nothing left to do and becomes Present; a
    // desktop row with a cli_id becomes Unknown because its transcript may still exist. Unknown
    // and Present pass through unchanged, for a marked row too.
    EXPECT_EQ(refine_gone_verdict(plain, SourceVerdict::Gone), SourceVerdict::Gone);
    EXPECT_EQ(refine_gone_verdict(purged, SourceVerdict::Gone), SourceVerdict::Present);
    EXPECT_EQ(refine_gone_verdict(desktop, SourceVerdict::Gone), SourceVerdict::Unknown);
    EXPECT_EQ(refine_gone_verdict(purged, SourceVerdict::Unknown), SourceVerdict::Unknown);
    EXPECT_EQ(refine_gone_verdict(desktop, SourceVerdict::Present), SourceVerdict::Present);
}

TEST(PurgeWord, ClaudeRowsLastActiveThirtyDaysAgoWereCleanedUp)
{
    struct Case {
        char const* tool;
        double started;
        double updated;
        std::string_view word;
    };
    // The later of start and update is the last activity: a start 10 seconds ago outweighs an old
    // update. An age of exactly kClaudeCleanupAge counts as cleaned up, one second less does not.
    // NaN is passed over in favour of the start, and a row with both times 0 has no known age, so
    // it gets the general word.
    std::vector<Case> cases = {
        {"claude", 0, kNow - kClaudeCleanupAge, kPurgedClaudeCleanup},
        {"claude", 0, kNow - kClaudeCleanupAge + 1, kPurgedGone},
        {"claude", kNow - kClaudeCleanupAge - 5, 0, kPurgedClaudeCleanup},
        {"claude", kNow - 10, kNow - kClaudeCleanupAge - 5, kPurgedGone},
        {"claude", kNow - kClaudeCleanupAge - 5, std::nan(""), kPurgedClaudeCleanup},
        {"claude", 0, 0, kPurgedGone},
        {"codex", 0, kNow - kClaudeCleanupAge - 5, kPurgedGone},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.tool, c.started, c.updated));
        auto row = row_of(c.tool, "s");
        row.started_ts = c.started;
        row.updated = c.updated;
        EXPECT_EQ(purge_word(row, kNow), c.word);
    }
}

// --- the batch and the applying ---

class VerdictsApplied : public Verification {
protected:
    vorna::testing::CatalogFixture data;
    // Bound to a member of data, so it must be declared after it.
    MetadataCatalog& catalog = data.catalog;
    std::vector<std::string> log;
    SourceScopes scopes;

    // Reads the batch at the stored cursor without moving it; the cursor moves when the verdicts
    // are applied. Messages about skipped rows collect in log.
    VerificationBatch batch()
    {
        auto read = read_verification_batch(catalog, [this](std::string const& line) { log.push_back(line); });
        EXPECT_TRUE(read) << read.error();
        return read.value_or(VerificationBatch {});
    }

    std::vector<std::string> keys_of(VerificationBatch const& read)
    {
        std::vector<std::string> keys;
        for (auto const& row : read.rows)
            keys.push_back(row.key);
        return keys;
    }

    // Pairs by position, and the batch is in key order, so verdicts must be listed in key order
    // and not in the order the rows were written. Surplus verdicts or rows are left out.
    static std::vector<SourceCheck> checks_for(VerificationBatch const& read, std::vector<SourceVerdict> verdicts)
    {
        std::vector<SourceCheck> checks;
        for (std::size_t i = 0; i < read.rows.size() && i < verdicts.size(); ++i)
            checks.push_back({read.rows[i].key, read.rows[i].account, read.rows[i].root, 0, verdicts[i]});
        return checks;
    }

    // By default the transcript search is complete and found nothing, and no Codex store was read.
    // The checks are changed by the call, so build them anew before applying again.
    vorna::Result<void> apply(VerificationBatch const& read, std::vector<SourceCheck>& checks,
        TranscriptSearch const& transcripts = {{}, true}, std::optional<std::string> const& identity = std::nullopt)
    {
        auto json = encode_source_scopes(scopes);
        EXPECT_TRUE(json);
        // apply_source_verdicts ends the transaction itself, so it has to be begun here. After a
        // failure the rollback closes it, or the next BEGIN would fail.
        auto begun = sqlite_exec(catalog.conn, "BEGIN IMMEDIATE");
        EXPECT_TRUE(begun) << begun.error();
        auto applied = apply_source_verdicts({.catalog = catalog, .checks = checks, .batch = read, .scopes = scopes,
            .scopes_json = *json, .codex_identity = identity, .transcripts = transcripts, .scan_time = kNow});
        if (!applied)
            (void)sqlite_exec(catalog.conn, "ROLLBACK");
        return applied;
    }

    std::optional<Row> stored(std::string const& key)
    {
        auto rows = sqlite_query_rows(catalog.conn, "SELECT row FROM catalog WHERE key=?1", {key});
        EXPECT_TRUE(rows) << rows.error();
        return first_row_in_results(rows.value_or(SqliteRows {}));
    }

    // An absent row and an unmarked row both give nullopt; use stored() where the difference
    // matters.
    std::optional<std::string> purged(std::string const& key)
    {
        auto row = stored(key);
        return row ? row->purged : std::nullopt;
    }

    // Counts every statement that rewrote a row, changed or not.
    void count_rewrites() { exec_or_fail(catalog.conn, kCountRewrites); }
    std::int64_t rewrites()
    {
        auto rows = sqlite_query_rows(catalog.conn, "SELECT count(*) FROM temp.rewrites");
        EXPECT_TRUE(rows) << rows.error();
        // A failed query gives -1, which cannot be mistaken for a count.
        return rows ? rows->front().front().as_integer().value_or(-1) : -1;
    }

    // The table and trigger are temporary, so they belong to this connection and vanish with it.
    // Install them after the test rows are written, or updates from that setup could be counted
    // too.
    static constexpr std::string_view kCountRewrites =
        "CREATE TEMP TABLE rewrites(key TEXT);"
        "CREATE TEMP TRIGGER count_rewrites AFTER UPDATE ON main.catalog BEGIN INSERT INTO rewrites VALUES(new.key); END";
};

TEST_F(VerdictsApplied, BatchWalksThirtyTwoKeysAndStartsOver)
{
    std::vector<Row> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back(row_of("opencode", fmt::format("s{:02}", i)));
    data.write(rows);

    std::vector<std::vector<std::string>> seen;
    for (int scan = 0; scan < 3; ++scan) {
        auto read = batch();
        seen.push_back(keys_of(read));
        auto checks = checks_for(read, std::vector<SourceVerdict>(read.rows.size(), SourceVerdict::Unknown));
        // Applying stores the cursor even when every verdict is Unknown; otherwise the next batch
        // would return the same keys.
        auto applied = apply(read, checks);
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(get_marker(catalog, kVerificationMarker), read.cursor);
    }
    ASSERT_EQ(seen[0].size(), 32u);
    EXPECT_EQ(seen[0].front(), "opencode:s00");
    EXPECT_EQ(seen[0].back(), "opencode:s31");
    ASSERT_EQ(seen[1].size(), 8u);
    EXPECT_EQ(seen[1].front(), "opencode:s32");
    EXPECT_EQ(seen[2], seen[0]);

    // An emptied catalog gives an empty batch and an empty cursor.
    exec_or_fail(catalog.conn, "DELETE FROM catalog");
    auto read = batch();
    EXPECT_THAT(read.rows, IsEmpty());
    EXPECT_EQ(read.cursor, "");
}

TEST_F(VerdictsApplied, DamagedRowsAreSkippedAndTheWalkMovesPast)
{
    data.write({row_of("opencode", "a"), row_of("opencode", "c")});
    // The letters place the unusable rows between and after the good ones, so skipping is tested
    // in the middle of the walk and at its end. The text here is cut-off JSON.
    data.insert_raw({.key = "opencode:b-damaged", .text = std::string("{\"key\":")});
    data.insert_raw({.key = "opencode:d-oversized", .text = "{\"key\":\"" + std::string(kRowBudget, 'x') + "\"}"});
    // The byte 0xFF cannot occur in UTF-8.
    data.insert_raw({.key = "opencode:e-not-utf8", .text = std::string("{\"key\":\"\xff\"}")});

    auto read = batch();
    EXPECT_THAT(keys_of(read), ElementsAre("opencode:a", "opencode:c"));
    EXPECT_EQ(read.texts.size(), 2u);
    // The cursor stands at the last key examined, not the last one decoded. Stopping at
    // "opencode:c" would bring the same unusable rows back in the next batch.
    EXPECT_EQ(read.cursor, "opencode:e-not-utf8");
    auto line = [](std::string_view key, std::string_view error) {
        return AllOf(HasSubstr(std::string(key)), HasSubstr(std::string(error)));
    };
    EXPECT_THAT(log,
        ElementsAre(line("opencode:b-damaged", kRowInvalid), line("opencode:d-oversized", kRowExceedsBudget),
            line("opencode:e-not-utf8", kRowInvalid)));

    // Once per key and process: the next walk over them stays quiet.
    auto checks = checks_for(read, {SourceVerdict::Unknown, SourceVerdict::Unknown});
    ASSERT_TRUE(apply(read, checks));
    // The new key sorts after the cursor, so the next batch holds it alone. That batch is not
    // applied, hence the marker set by hand below, which sends the walk back to the start.
    data.write({row_of("opencode", "f")});
    EXPECT_THAT(keys_of(batch()), ElementsAre("opencode:f"));
    ASSERT_TRUE(set_marker(catalog, kVerificationMarker, "opencode:f"));
    EXPECT_THAT(keys_of(batch()), ElementsAre("opencode:a", "opencode:c", "opencode:f"));
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(VerdictsApplied, MarksRestoresAndAdopts)
{
    auto old_claude = row_of("claude", "old");
    // One second past the cleanup age, so this row gets the cleanup word while the recent one gets
    // "gone".
    old_claude.updated = kNow - kClaudeCleanupAge - 1;
    auto recent_claude = row_of("claude", "recent");
    auto already = row_of("claude", "already");
    already.purged = "gone";
    auto back = row_of("claude", "back");
    back.purged = "claude-cleanup";
    auto codex_gone = row_of("codex", "cg");
    codex_gone.codex_store = "7:8";
    auto codex_new = row_of("codex", "cn");
    auto codex_old_form = row_of("codex", "co");
    // An older form of the same store, with a prefix before the identity; adopting replaces it by
    // the plain form.
    codex_old_form.codex_store = "x:7:8";
    auto codex_same = row_of("codex", "cs");
    codex_same.codex_store = "7:8";
    auto untouched = row_of("claude", "unknown");
    untouched.purged = "gone";
    data.write({old_claude, recent_claude, already, back, codex_gone, codex_new, codex_old_form, codex_same, untouched});

    auto read = batch();
    ASSERT_THAT(keys_of(read),
        ElementsAre("claude:already", "claude:back", "claude:old", "claude:recent", "claude:unknown", "codex:cg",
            "codex:cn", "codex:co", "codex:cs"));
    // In key order: "already", "old", "recent" and codex "cg" are Gone, "unknown" stays undecided,
    // and the others are Present.
    auto checks = checks_for(read,
        {SourceVerdict::Gone, SourceVerdict::Present, SourceVerdict::Gone, SourceVerdict::Gone, SourceVerdict::Unknown,
            SourceVerdict::Gone, SourceVerdict::Present, SourceVerdict::Present, SourceVerdict::Present});
    count_rewrites();
    auto applied = apply(read, checks, {{}, true}, std::string("7:8"));
    ASSERT_TRUE(applied) << applied.error();

    EXPECT_EQ(purged("claude:already"), "gone");
    EXPECT_EQ(purged("claude:back"), std::nullopt);
    EXPECT_EQ(purged("claude:old"), "claude-cleanup");
    EXPECT_EQ(purged("claude:recent"), "gone");
    EXPECT_EQ(purged("claude:unknown"), "gone");
    EXPECT_EQ(purged("codex:cg"), "gone");
    EXPECT_EQ(stored("codex:cn")->codex_store, "7:8");
    EXPECT_EQ(stored("codex:co")->codex_store, "7:8");
    EXPECT_EQ(stored("codex:cs")->codex_store, "7:8");
    // Marked rows are settled; the row already carrying its word and the one
    // that already names the store are not rewritten.
    EXPECT_THAT(verdicts_of(checks),
        ElementsAre(SourceVerdict::Present, SourceVerdict::Present, SourceVerdict::Present, SourceVerdict::Present,
            SourceVerdict::Unknown, SourceVerdict::Present, SourceVerdict::Present, SourceVerdict::Present,
            SourceVerdict::Present));
    // The six are back, old, recent, cg, cn and co. Left alone are "already", which has its word,
    // "unknown", which has no verdict, and cs, which names the store.
    EXPECT_EQ(rewrites(), 6);
    // SQLite reports autocommit as nonzero when no transaction is open, so the changes were
    // committed.
    EXPECT_NE(sqlite3_get_autocommit(catalog.conn.raw()), 0);
}

TEST_F(VerdictsApplied, RowRewrittenSinceItWasReadIsLeftAlone)
{
    auto row = row_of("claude", "s");
    auto codex = row_of("codex", "c");
    data.write({row, codex});
    // The batch keeps the row texts as read here. The writes below make them stale, so neither the
    // mark nor the adopted store may overwrite the newer rows.
    auto read = batch();
    row.title = "renamed";
    codex.title = "renamed";
    data.write({row, codex});

    auto checks = checks_for(read, {SourceVerdict::Gone, SourceVerdict::Present});
    ASSERT_TRUE(apply(read, checks, {{}, true}, std::string("7:8")));
    EXPECT_EQ(stored("claude:s")->title, "renamed");
    EXPECT_EQ(stored("claude:s")->purged, std::nullopt);
    EXPECT_EQ(stored("codex:c")->title, "renamed");
    EXPECT_EQ(stored("codex:c")->codex_store, std::nullopt);
}

TEST_F(VerdictsApplied, DesktopSessionsFollowTheirTranscripts)
{
    auto found_purged = desktop_row("local_fp", "cli-found-purged");
    found_purged.purged = "gone";
    auto found_gone = desktop_row("local_fg", "cli-found-gone");
    auto missing_old = desktop_row("local_mo", "cli-missing-old");
    // The limit itself still counts as recent: one second beyond it is marked, exactly at it is
    // left alone. A time of 0 counts as undated, not as recent, and is marked.
    missing_old.updated = kNow - kDesktopRecentSeconds - 1;
    auto missing_recent = desktop_row("local_mr", "cli-missing-recent");
    missing_recent.updated = kNow - kDesktopRecentSeconds;
    auto missing_undated = desktop_row("local_mu", "cli-missing-undated");
    missing_undated.updated = 0;
    data.write({found_purged, found_gone, missing_old, missing_recent, missing_undated});

    auto read = batch();
    ASSERT_THAT(keys_of(read),
        ElementsAre("claude:local_fg", "claude:local_fp", "claude:local_mo", "claude:local_mr", "claude:local_mu"));
    EXPECT_EQ(desktop_cli_ids(read.rows),
        (std::set<std::string> {"cli-found-gone", "cli-found-purged", "cli-missing-old", "cli-missing-recent",
            "cli-missing-undated"}));
    auto all = [&](SourceVerdict verdict) {
        return checks_for(read, std::vector<SourceVerdict>(read.rows.size(), verdict));
    };
    TranscriptSearch found {{{"cli-found-purged", "/t/a.jsonl"}, {"cli-found-gone", "/t/b.jsonl"}}, true};

    // A search that ran out of budget marks nothing.
    auto checks = all(SourceVerdict::Gone);
    ASSERT_TRUE(apply(read, checks, {found.found, false}));
    // With an incomplete search a missing transcript proves nothing, so the unmarked rows become
    // Unknown. The marked one is Present and keeps its mark, although its transcript is among
    // those found.
    EXPECT_THAT(verdicts_of(checks),
        ElementsAre(SourceVerdict::Unknown, SourceVerdict::Present, SourceVerdict::Unknown, SourceVerdict::Unknown,
            SourceVerdict::Unknown));
    EXPECT_EQ(purged("claude:local_mo"), std::nullopt);
    EXPECT_EQ(purged("claude:local_fp"), "gone");

    // With a complete search the transcripts decide even though the session files left the verdict
    // open. A found one lifts the mark, a missing one sets it unless the session is recent, and
    // newly marked rows turn Present.
    checks = all(SourceVerdict::Unknown);
    ASSERT_TRUE(apply(read, checks, found));
    EXPECT_EQ(purged("claude:local_fp"), std::nullopt);
    EXPECT_EQ(purged("claude:local_fg"), std::nullopt);
    EXPECT_EQ(purged("claude:local_mo"), "gone");
    EXPECT_EQ(purged("claude:local_mr"), std::nullopt);
    EXPECT_EQ(purged("claude:local_mu"), "gone");
    EXPECT_THAT(verdicts_of(checks),
        ElementsAre(SourceVerdict::Unknown, SourceVerdict::Unknown, SourceVerdict::Present, SourceVerdict::Unknown,
            SourceVerdict::Present));
}

TEST_F(VerdictsApplied, OlderCodexRowsNeedTheLegacyStoreToBeTheCurrentOne)
{
    auto legacy = row_of("codex", "l");
    legacy.purged = "gone";
    data.write({legacy});
    auto read = batch();
    // The row names no store, so it is taken to come from the legacy one. Its Present verdict
    // holds only if the database just read is that store: "9:9" is not, and no identity at all is
    // no proof either.
    scopes.legacy_codex = "x:7:8";

    auto checks = checks_for(read, {SourceVerdict::Present});
    ASSERT_TRUE(apply(read, checks, {{}, true}, std::string("9:9")));
    EXPECT_EQ(verdicts_of(checks), std::vector {SourceVerdict::Unknown});
    EXPECT_EQ(purged("codex:l"), "gone");

    checks = checks_for(read, {SourceVerdict::Present});
    ASSERT_TRUE(apply(read, checks));
    EXPECT_EQ(verdicts_of(checks), std::vector {SourceVerdict::Unknown});

    checks = checks_for(read, {SourceVerdict::Present});
    // "7:8" matches "x:7:8" once the prefix is set aside, so the row is restored. Its store is not
    // adopted in the same pass, because that write still expects the text from the batch.
    ASSERT_TRUE(apply(read, checks, {{}, true}, std::string("7:8")));
    auto now_stored = stored("codex:l");
    EXPECT_EQ(now_stored->purged, std::nullopt);
    EXPECT_EQ(now_stored->codex_store, std::nullopt); // the restore changed the row text first
}

TEST_F(VerdictsApplied, StoresCursorAndScopesRebuildsTheViewAndCommits)
{
    auto desktop = desktop_row("local_a");
    data.write({row_of("opencode", "o"), desktop});
    auto read = batch();
    // Turning the scope off hides the desktop row from the view; it is not deleted, and the cursor
    // still passes over both rows.
    scopes.desktop = false; // desktop rows leave the available view
    scopes.codex = "7:8";
    auto checks = checks_for(read, {SourceVerdict::Unknown, SourceVerdict::Unknown});
    ASSERT_TRUE(apply(read, checks));

    EXPECT_EQ(get_marker(catalog, kVerificationMarker), "opencode:o");
    EXPECT_EQ(get_marker(catalog, kSourceScopesMarker), encode_source_scopes(scopes).value());
    auto shown = sqlite_query_rows(catalog.conn, "SELECT key FROM temp.available_catalog");
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(shown->size(), 1u);
    EXPECT_EQ(*shown->front().front().as_text(), "opencode:o");
    EXPECT_NE(sqlite3_get_autocommit(catalog.conn.raw()), 0);

    // Outside a transaction the commit fails, and says why.
    auto json = encode_source_scopes(scopes).value();
    std::optional<std::string> none;
    TranscriptSearch search;
    // The values follow the same order as the named fields in apply(). No BEGIN comes before this
    // call, so the final COMMIT is what fails, with SQLite's own message.
    auto outside = apply_source_verdicts({catalog, checks, read, scopes, json, none, search, kNow});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "cannot commit - no transaction is active");
}

TEST_F(VerdictsApplied, OneScanFromStoreToCatalog)
{
    home.write(".claude/projects/p1/here.jsonl", "{}\n");
    home.mkdir(std::string(kSessionsFolder) + "/" + std::string(kAccount));
    auto db = codex_db({"t1"});
    auto identity = identity_of(store().codex_state_db);

    // The session file is missing though its account folder exists, and no transcript has the id
    // "cli-gone". Twice the recent span puts the row past the grace period, so it can be marked.
    auto desktop = desktop_row("local_d", "cli-gone");
    desktop.updated = kNow - 2 * kDesktopRecentSeconds;
    auto codex = row_of("codex", "t1");
    auto codex_gone = row_of("codex", "t2");
    codex_gone.codex_store = identity;
    data.write({transcript_row("here", "p1/here.jsonl"), transcript_row("lost", "p1/lost.jsonl"), desktop, codex,
        codex_gone});

    auto read = batch();
    auto result = verify_sources(store(), read.rows);
    auto transcripts = find_claude_transcripts(store(), desktop_cli_ids(read.rows));
    // Were the search incomplete, the desktop row below would stay unmarked.
    EXPECT_TRUE(transcripts.complete);
    ASSERT_TRUE(apply(read, result.checks, transcripts, result.codex_identity));

    EXPECT_EQ(purged("claude:here"), std::nullopt);
    EXPECT_EQ(purged("claude:lost"), "gone");
    EXPECT_EQ(purged("claude:local_d"), "gone");
    EXPECT_EQ(purged("codex:t2"), "gone");
    // t1 named no store; being found in the table makes it adopt the identity that this scan read.
    EXPECT_EQ(stored("codex:t1")->codex_store, identity);
    // After the applying no verdict is left as Gone: marked rows were turned into Present, so
    // later steps cannot take them for open cases.
    for (auto const& check : result.checks)
        EXPECT_NE(check.verdict, SourceVerdict::Gone) << check.key;
}

} // namespace
