/*
 * Checks how database files are opened for reading only. A path first passes the guard's checks,
 * then SQLite gets a plain read-only URI, and if that attempt fails an immutable URI may follow,
 * provided no "-wal" file lies beside the database. Most of the refusal tests pass in an opener
 * that records each URI, so an empty list proves that SQLite was never asked. The Codex functions
 * add a snapshot for immutable openings and an opening shared between readers. Home folder, guard
 * and opener are made anew for each test.
 */
#include "engine/foundations/sqlite.h"

#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vorna::scanner;
using vorna::Result;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// The two texts differ so that an error message shows which attempt it came from.
constexpr std::string_view kPlainFailure = "forced plain failure";
constexpr std::string_view kImmutableFailure = "forced immutable failure";

bool is_immutable(std::string const& uri)
{
    // Works because the immutable parameter comes last in the URI. A file whose own name ends in
    // "&immutable=1" does not match, since "?mode=ro" still follows the name in a plain URI.
    return uri.ends_with("&immutable=1");
}

// An open seam that records every URI it is given and fails the attempts a
// test asks for; the others open for real.
struct RecordingOpener {
    // Both flags are read when an attempt runs, not when attempt() is called, so a test can change
    // them between two openings.
    bool fail_plain = false;
    bool fail_immutable = false;
    std::vector<std::string> uris;

    OpenAttempt attempt()
    {
        // The callable holds a pointer to this object, so the opener has to outlive it and stay
        // where it is.
        return [this](std::string const& uri) -> Result<SqliteConn> {
            // Recorded before the forced failure, so the list also counts attempts that fail.
            uris.push_back(uri);
            if (is_immutable(uri) ? fail_immutable : fail_plain)
                return vorna::fail(std::string(is_immutable(uri) ? kImmutableFailure : kPlainFailure));
            // The probe is needed because SQLite does not read a file on opening it; a file that
            // is no database would show only at the first query.
            return sqlite_open_probed(uri, 100, kReadOnlyProbeSql);
        };
    }
};

enum class Journal { Rollback, Wal };

// Gives each test its own temporary home with a guard over it. The databases are real files, so
// links, pipes and renames behave as they do in use.
struct ReadOnlyOpen : ::testing::Test {
    TempTree home;
    std::shared_ptr<ReadGuard> guard;
    RecordingOpener opener;

    void SetUp() override
    {
        // The overrides are not held by the fixture, so they are emptied before each test builds
        // its guard.
        set_agent_folder_overrides({});
        guard = std::make_shared<ReadGuard>(GuardSetup {home.root(), {}, home.root(), real_fs_probe()});
    }

    // A database with one row in table t. In WAL mode no "-wal" is left
    // behind once its last connection closes.
    std::string make_database(std::string_view relative, Journal journal = Journal::Rollback)
    {
        auto path = home.path(relative);
        // SQLite creates the file but not its folder, so the folder must come first. The relative
        // path needs a slash: "data/a.db" gives "data", while a bare "a.db" would be taken whole
        // and made into a folder where the database belongs.
        home.mkdir(std::string(relative.substr(0, relative.rfind('/'))));
        auto conn = sqlite_open(path, kCatalogOpenFlags, 100);
        EXPECT_TRUE(conn) << conn.error();
        if (journal == Journal::Wal) {
            // The mode is stored in the database file, so later connections find it in WAL mode
            // too.
            EXPECT_TRUE(sqlite_exec(*conn, "PRAGMA journal_mode=WAL"));
        }
        EXPECT_TRUE(sqlite_exec(*conn, "CREATE TABLE t(x); INSERT INTO t VALUES (7)"));
        return path;
    }
};

// Asks SQLite which file it really opened. Null becomes an empty string, because a std::string
// cannot be built from a null pointer.
std::string main_file_of(SqliteConn const& conn)
{
    char const* name = sqlite3_db_filename(conn.raw(), "main");
    return name != nullptr ? name : "";
}

// Returns -1 when the query fails, which no real count can equal.
std::int64_t count_rows(SqliteConn& conn)
{
    auto rows = sqlite_query_rows(conn, "SELECT count(*) FROM t");
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *(*rows).at(0).at(0).as_integer() : -1;
}

// Percent has to be escaped first. Done last, it would also hit the percent signs the other two
// steps had just written, and "?" would end up as "%253F" instead of "%3F".
TEST(ReadOnlyUri, EscapesPercentFirstThenQuestionMarkThenHash)
{
    EXPECT_EQ(readonly_uri("/a/b.db"), "file:/a/b.db?mode=ro");
    EXPECT_EQ(readonly_uri("/a/x?y#z%w.db"), "file:/a/x%3Fy%23z%25w.db?mode=ro");
    // A name that already looks escaped must not be read back as the
    // character it spells.
    EXPECT_EQ(readonly_uri("/a/%3F%23"), "file:/a/%253F%2523?mode=ro");
    EXPECT_EQ(immutable_uri("/a/x?y.db"), "file:/a/x%3Fy.db?mode=ro&immutable=1");
}

// The connection names the target and not the link, so the path that is opened is the resolved
// one.
TEST_F(ReadOnlyOpen, OpensThroughALinkByTheResolvedPath)
{
    auto real = make_database("data/real.db");
    auto link = home.symlink("link.db", real);
    auto conn = open_sqlite_readonly(*guard, link, 100);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(main_file_of(*conn), real);
    EXPECT_EQ(count_rows(*conn), 1);
}

// The agents' databases hold texts the agents wrote: a bad one is replaced,
// however the database was opened, where the engine's own connections fail.
TEST_F(ReadOnlyOpen, AgentDatabasesReadTextsThatAreNotUtf8Leniently)
{
    auto path = make_database("data/agent.db");
    {
        auto writer = sqlite_open(path, kCatalogOpenFlags, 100);
        ASSERT_TRUE(writer) << writer.error();
        // The bytes are "a", 0xFF and "b". 0xFF can never occur in UTF-8, and the CAST stores the
        // bytes as text without checking them.
        ASSERT_TRUE(sqlite_exec(*writer, "INSERT INTO t VALUES (CAST(x'61ff62' AS TEXT))"));
        EXPECT_EQ(sqlite_query_rows(*writer, "SELECT x FROM t").error(), kSqliteNotUtf8);
    }
    // Only the bad byte is replaced, by U+FFFD; the letters around it stay.
    SqliteRows const want {{SqliteValue::integer(7)}, {SqliteValue::text("a\uFFFDb")}};
    auto plain = open_sqlite_readonly(*guard, path, 100);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(sqlite_query_rows(*plain, "SELECT x FROM t"), want);
    // A prepared statement must read as leniently as a one-off query on the same connection.
    auto prepared = sqlite_prepare(*plain, "SELECT x FROM t");
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(sqlite_query_rows(*prepared), want);

    // From here on the plain attempt fails, so both openings below go through the immutable URI
    // and must be lenient too.
    opener.fail_plain = true;
    auto immutable = open_sqlite_readonly(*guard, path, 100, opener.attempt());
    ASSERT_TRUE(immutable) << immutable.error();
    EXPECT_EQ(sqlite_query_rows(*immutable, "SELECT x FROM t"), want);
    auto codex = open_codex_state_readonly(*guard, path, opener.attempt());
    ASSERT_TRUE(codex) << codex.error();
    EXPECT_EQ(sqlite_query_rows(codex->conn, "SELECT x FROM t"), want);
}

// The opening succeeds and the write is what fails, with SQLite's own message.
TEST_F(ReadOnlyOpen, ConnectionIsReadOnly)
{
    auto path = make_database("data/a.db");
    auto conn = open_sqlite_readonly(*guard, path, 100);
    ASSERT_TRUE(conn) << conn.error();
    auto write = sqlite_exec(*conn, "INSERT INTO t VALUES (8)");
    ASSERT_FALSE(write);
    EXPECT_THAT(write.error(), ::testing::HasSubstr("readonly"));
}

// Unescaped, the "?" would end the path and SQLite would look for "data/a". The single recorded
// URI shows that the plain attempt found the right file without a fallback.
TEST_F(ReadOnlyOpen, PathWithUriCharactersOpensTheRightFile)
{
    auto path = make_database("data/a?b#c%d.db");
    auto conn = open_sqlite_readonly(*guard, path, 100, opener.attempt());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(main_file_of(*conn), path);
    ASSERT_EQ(opener.uris.size(), 1u);
    EXPECT_EQ(opener.uris[0], "file:" + home.path("data/a%3Fb%23c%25d.db") + "?mode=ro");
}

// The database itself is an ordinary file; the link beside it is enough to refuse it. Each suffix
// gets its own database, such as "data/sidewal.db", so one link cannot hide the result of another.
TEST_F(ReadOnlyOpen, SidecarThatIsALinkIsRefused)
{
    for (std::string suffix : {"-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(suffix);
        auto name = "data/side" + suffix.substr(1) + ".db";
        auto path = make_database(name);
        home.write("elsewhere" + suffix, "x");
        home.symlink(name + suffix, home.path("elsewhere" + suffix));
        auto conn = open_sqlite_readonly(*guard, path, 100, opener.attempt());
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), "database sidecar protected");
    }
    EXPECT_TRUE(opener.uris.empty());
}

// A missing file, a link to nothing and a database in a protected folder give the same error, so
// the message alone does not tell them apart. Only the protected one is counted as a skipped
// store, hence the count of 1.
TEST_F(ReadOnlyOpen, MissingOrProtectedDatabaseNeverReachesSqlite)
{
    auto hidden = make_database("Documents/notes.db");
    auto missing = home.path("data/none.db");
    auto dangling = home.symlink("dangling.db", home.path("data/gone.db"));
    for (auto const& path : {missing, dangling, hidden}) {
        SCOPED_TRACE(path);
        auto conn = open_sqlite_readonly(*guard, path, 100, opener.attempt());
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), "database absent or protected");
    }
    EXPECT_TRUE(opener.uris.empty());
    EXPECT_EQ(guard_skipped_counts(*guard).stores, 1u);
}

// A scan's readers of Codex's state database share one opening while it is
// of the same file; a replaced file is opened again, and the guard's checks
// still refuse a path that leads out of the agent's folder.
TEST_F(ReadOnlyOpen, ASharedCodexOpeningServesOnlyTheFileItOpened)
{
    auto path = make_database("data/state.db");
    SharedCodexState shared;
    auto use = [&](std::string const& at) { return use_codex_state(*guard, at, &shared); };
    {
        // Each use ends with its block, so none is still held when the next one asks.
        auto first = use(path);
        ASSERT_TRUE(first) << first.error();
        // Only the connection it was made on sees a temporary table.
        ASSERT_TRUE(sqlite_exec(first->conn().conn, "CREATE TEMP TABLE opened_once(x)"));
    }
    // The temporary table serves as a mark: the count is 1 on the connection that created it and 0
    // on any other.
    auto opened_once = [](CodexStateUse& held) {
        auto rows = sqlite_query_rows(held.conn().conn, "SELECT count(*) FROM temp.sqlite_master");
        return rows && *rows->at(0).at(0).as_integer() == 1;
    };
    {
        auto again = use(path);
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(opened_once(*again));
    }
    {
        // Without a shared holder the call makes an opening of its own, even though a shared one
        // exists for the same path.
        auto own = use_codex_state(*guard, path, nullptr);
        ASSERT_TRUE(own) << own.error();
        EXPECT_FALSE(opened_once(*own));
    }

    auto copy = make_database("data/copy.db");
    {
        auto writer = sqlite_open(copy, kCatalogOpenFlags, 100);
        ASSERT_TRUE(writer) << writer.error();
        ASSERT_TRUE(sqlite_exec(*writer, "INSERT INTO t VALUES (8)"));
    }
    // The path stays the same but now names another file. A connection to the old file would still
    // see its single row, so the count of 2 below proves that the file was opened again.
    std::filesystem::rename(copy, path);
    {
        auto replaced = use(path);
        ASSERT_TRUE(replaced) << replaced.error();
        EXPECT_FALSE(opened_once(*replaced));
        EXPECT_EQ(count_rows(replaced->conn().conn), 2);
    }

    // The link lies in an allowed folder but leads into a protected one. It is refused even though
    // the shared holder already has an opening.
    auto hidden = make_database("Documents/state.db");
    auto link = home.symlink("data/link.db", hidden);
    EXPECT_FALSE(use(link));
}

TEST_F(ReadOnlyOpen, NamedPipeAsDatabaseOrSidecarNeverReachesSqlite)
{
    // SQLite's blocking open would wait on a pipe for a writer that never comes.
    auto pipe_db = home.path("data/pipe.db");
    home.mkdir("data");
    ASSERT_EQ(::mkfifo(pipe_db.c_str(), 0600), 0);
    std::vector<std::string> paths {pipe_db};
    for (std::string suffix : {"-wal", "-shm", "-journal"}) {
        // Here the database is an ordinary file and only its sidecar is a pipe.
        auto path = make_database("data/beside" + suffix.substr(1) + ".db");
        ASSERT_EQ(::mkfifo((path + suffix).c_str(), 0600), 0);
        paths.push_back(path);
    }
    // Both entry points are tried on each path, since either one could otherwise hang.
    for (auto const& path : paths) {
        SCOPED_TRACE(path);
        auto conn = open_sqlite_readonly(*guard, path, 100, opener.attempt());
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), "database or sidecar is not a file");
        auto state = open_codex_state_readonly(*guard, path, opener.attempt());
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), "database or sidecar is not a file");
    }
    EXPECT_TRUE(opener.uris.empty());
}

// With no "-wal" present the main file holds all the data, so an immutable opening, which ignores
// the WAL, still reads everything. The URIs must come in this order, plain first.
TEST_F(ReadOnlyOpen, FailedPlainOpenFallsBackToImmutableWithoutWal)
{
    auto path = make_database("data/wal.db", Journal::Wal);
    ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
    opener.fail_plain = true;
    auto conn = open_sqlite_readonly(*guard, path, 100, opener.attempt());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(count_rows(*conn), 1);
    EXPECT_THAT(opener.uris, ElementsAre(readonly_uri(path), immutable_uri(path)));
}

// An immutable opening would skip what the WAL holds and could return old rows, so the plain error
// is final. The file is empty here: its presence decides, not its size.
TEST_F(ReadOnlyOpen, FailedPlainOpenBesideAWalIsNotRetried)
{
    auto path = make_database("data/wal.db", Journal::Wal);
    home.write("data/wal.db-wal", "");
    opener.fail_plain = true;
    auto conn = open_sqlite_readonly(*guard, path, 100, opener.attempt());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), kPlainFailure);
    EXPECT_THAT(opener.uris, ElementsAre(readonly_uri(path)));
}

// The plain error comes first, and "; immutable: " marks where the second begins.
TEST_F(ReadOnlyOpen, BothAttemptsFailingJoinTheirMessages)
{
    auto path = make_database("data/a.db");
    opener.fail_plain = true;
    opener.fail_immutable = true;
    auto conn = open_sqlite_readonly(*guard, path, 100, opener.attempt());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), "forced plain failure; immutable: forced immutable failure");
}

// Uses the default opener, so both messages are SQLite's own. The plain attempt and the fallback
// each fail on the content.
TEST_F(ReadOnlyOpen, FileThatIsNotADatabaseFailsTheProbeTwice)
{
    auto path = home.write("data/junk.db", std::string(4096, 'j'));
    auto conn = open_sqlite_readonly(*guard, path, 100);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), "file is not a database; immutable: file is not a database");
}

// The snapshot is filled only by the immutable fallback, so its absence tells a caller that the
// plain opening worked.
TEST_F(ReadOnlyOpen, CodexPlainOpenHasNoSnapshot)
{
    auto path = make_database("codex/state_5.sqlite");
    auto state = open_codex_state_readonly(*guard, path);
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(state->snapshot);
    EXPECT_EQ(count_rows(state->conn), 1);
}

// An immutable connection does not notice changes to its file. The snapshot therefore carries the
// stamp of the file behind the link, which can be compared with a later one.
TEST_F(ReadOnlyOpen, CodexImmutableOpenCarriesTheResolvedPathAndStamp)
{
    auto real = make_database("codex/state_5.sqlite", Journal::Wal);
    auto link = home.symlink("state.sqlite", real);
    opener.fail_plain = true;
    auto state = open_codex_state_readonly(*guard, link, opener.attempt());
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state->snapshot);
    EXPECT_EQ(state->snapshot->resolved_path, real);
    EXPECT_EQ(state->snapshot->stamp, file_stamp(real));
    EXPECT_THAT(opener.uris, ElementsAre(readonly_uri(real), immutable_uri(real)));
}

// A folder and a database beside a WAL stop after the plain attempt and return its error alone.
// Only the third case reaches the immutable attempt, so it records 2 URIs and joins both messages.
TEST_F(ReadOnlyOpen, CodexFallbackRefusals)
{
    auto folder = home.mkdir("codex/folder.sqlite");
    auto beside_wal = make_database("codex/wal.sqlite", Journal::Wal);
    home.write("codex/wal.sqlite-wal", "");
    auto both_fail = make_database("codex/plain.sqlite");
    struct Case {
        std::string path;
        bool fail_immutable;
        std::string error;
        std::size_t attempts;
    } const cases[] = {
        {folder, false, std::string(kPlainFailure), 1},
        {beside_wal, false, std::string(kPlainFailure), 1},
        {both_fail, true, "forced plain failure; immutable: forced immutable failure", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // A new opener for each case keeps the number of URIs from adding up across the loop.
        RecordingOpener failing {.fail_plain = true, .fail_immutable = c.fail_immutable, .uris = {}};
        auto state = open_codex_state_readonly(*guard, c.path, failing.attempt());
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), c.error);
        EXPECT_EQ(failing.uris.size(), c.attempts);
    }
}

TEST_F(ReadOnlyOpen, CodexMissingDatabase)
{
    auto state = open_codex_state_readonly(*guard, home.path("codex/none.sqlite"), opener.attempt());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "database absent or protected");
    EXPECT_TRUE(opener.uris.empty());
}

// The identity is the inode and the birth time joined by a colon. A link has the identity of its
// target; a folder, a missing file and a protected file have none.
TEST_F(ReadOnlyOpen, FileIdentity)
{
    auto file = home.write("data/f.db", "x");
    auto link = home.symlink("f-link.db", file);
    home.mkdir("data/folder");
    home.write("Documents/private.db", "x");

    auto identity = file_identity(*guard, file);
    ASSERT_TRUE(identity);
    EXPECT_THAT(*identity, MatchesRegex("[0-9]+:[0-9]+"));
    auto stamp = file_stamp(file);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*identity, std::to_string(stamp->inode) + ":" + std::to_string(stamp->birth_ns));
    EXPECT_EQ(file_identity(*guard, link), identity);

    for (auto const& none : {home.path("data/folder"), home.path("data/missing"), home.path("Documents/private.db")}) {
        SCOPED_TRACE(none);
        EXPECT_EQ(file_identity(*guard, none), std::nullopt);
    }
}

// The new file is written while the old one still exists, so the two cannot share an inode.
// Deleting first could let the system give the same number out again.
TEST_F(ReadOnlyOpen, FileIdentityChangesWhenTheFileIsReplaced)
{
    auto file = home.write("data/f.db", "x");
    auto before = file_identity(*guard, file);
    home.write("data/f.db.new", "y");
    std::filesystem::rename(home.path("data/f.db.new"), file);
    auto after = file_identity(*guard, file);
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    EXPECT_NE(before, after);
}

} // namespace
