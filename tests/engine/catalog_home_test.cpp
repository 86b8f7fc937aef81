/*
 * Exercises a catalog's move from a cache folder to a data folder, and the import used when both
 * folders hold one, against real SQLite files in throwaway trees. Most tests build their catalogs
 * with make_catalog, keep the bytes from read_all, run settle_catalog_home, and then compare the
 * outcome's kind, the log lines and the files left on disk. Planning decides what is to be done,
 * settling does it under a lock file, and a marker stored in the data folder's catalog stops the
 * same cache file from being taken twice. Reporting remembers damaged rows across calls, so tests
 * that share a process also share that memory.
 */
#include "engine/catalog/catalog_home.h"

#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/catalog/row.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorna::catalog_home;
using namespace vorna::scanner;
using vorna::testing::read_all;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Kind = CatalogHomeOutcome::Kind;

namespace {

// MoveFailuresStartFresh appends this to each failure reason and compares the whole line, so a
// change to the reported wording must be repeated here exactly.
constexpr std::string_view kNotMovedTail
    = ". A fresh catalog is started in the data folder (scans refill it from the files that still exist); the "
      "cache folder's older catalog is left as it is and imported at a later launch";

// Splits the key at its first colon, so "claude:a" gives tool "claude" and id "a". A key without a
// colon would end up whole in both fields, because npos + 1 wraps to 0.
std::string row_text(std::string const& key, double updated)
{
    catalog::Row row;
    row.key = key;
    row.tool = key.substr(0, key.find(':'));
    row.id = key.substr(key.find(':') + 1);
    row.updated = updated;
    return catalog::encode_row(row).value();
}

// Replaces whatever the path held. The stream closes on return, so the content is on disk before
// the caller opens the file.
void write_file(std::string const& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Turns a failed set-up step into an exception, which ends the whole test. An ASSERT in a helper
// or lambda would only leave that helper, and the test would go on with a half-built catalog.
void must(vorna::Result<void> const& result)
{
    if (!result)
        throw std::runtime_error(result.error());
}

// Writes the columns directly instead of going through encode_row, so a test can store row text
// that is not valid JSON or is over the size budget.
void insert_raw(catalog::MetadataCatalog& db, std::string const& key, double updated, std::string const& row)
{
    auto done = sqlite_execute(db.conn,
        "INSERT INTO catalog(key,updated,root,title,status,archived,row,project_name) "
        "VALUES(?1,?2,'?','t','quiet',0,?3,'')",
        {key, updated, row});
    if (!done)
        throw std::runtime_error(done.error());
}

// A catalog holding the given sessions, stamped with version.
void make_catalog(std::string const& path, std::vector<std::pair<std::string, double>> const& sessions,
    int version = catalog::kCatalogVersion)
{
    auto db = catalog::open_catalog(path);
    if (!db)
        throw std::runtime_error(db.error());
    for (auto const& [key, updated] : sessions)
        insert_raw(*db, key, updated, row_text(key, updated));
    must(sqlite_exec(db->conn, fmt::format("PRAGMA user_version={}", version)));
}

std::vector<std::string> catalog_keys(std::string const& path)
{
    // Opened read-only so that looking at the catalog cannot alter the file under test. The ORDER
    // BY gives ElementsAre a fixed order to compare with.
    auto conn = open_catalog_file_readonly(path).value();
    std::vector<std::string> keys;
    auto rows = sqlite_query_rows(conn, "SELECT key FROM catalog ORDER BY key").value();
    for (auto const& row : rows)
        keys.push_back(*row.front().as_text());
    return keys;
}

std::optional<std::string> marker_of(std::string const& path, std::string_view key)
{
    // Goes through open_catalog rather than the read-only opener, so check a file's exact bytes or
    // version before calling this on it.
    auto db = catalog::open_catalog(path).value();
    return catalog::get_marker(db, key);
}

// Copies each line, since a string_view need not outlive the callback. Calling it twice on one
// outcome can give different results: rows already reported as damaged are left out the second
// time.
std::vector<std::string> lines_of(CatalogHomeOutcome const& outcome)
{
    std::vector<std::string> lines;
    report_catalog_move([&](std::string_view line) { lines.emplace_back(line); }, outcome);
    return lines;
}

// Lists the copies a move makes before its last step; after a finished or failed attempt an empty
// list means nothing was left behind. Sorted because directory order is not fixed.
std::vector<std::string> temporaries_in(std::string const& folder)
{
    std::vector<std::string> names;
    auto entries = list_dir_entries(folder).value();
    for (auto const& entry : entries)
        if (entry.name.starts_with(kTemporaryPrefix))
            names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

// A cache folder, a data folder and a home that protects neither.
class CatalogHome : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and the folders
    // below are created inside this tree. They are destroyed in reverse, so the tree outlives the
    // HOME override.
    TempTree tree;
    // Protected locations are judged relative to HOME, so it points into the tree and the result
    // does not depend on the account running the tests.
    ScopedEnv home {"HOME", tree.mkdir("home").c_str()};
    std::string cache = tree.mkdir("cache");
    std::string data = tree.mkdir("data");
    std::string cache_catalog = cache + "/metadata.sqlite";
    std::string data_catalog = data + "/metadata.sqlite";
    // Keeps the tests with a contended lock short. LockHeldElsewhereWaitsThenLeavesTheWork also
    // uses this value as the least time that settling must take.
    MoveLimits quick {.lock_wait = std::chrono::milliseconds(100)};
};

TEST_F(CatalogHome, LocateAndPlanForEachLayout)
{
    struct Case {
        char const* name;
        bool cache_db;
        bool data_db;
        bool empty_cache_file;
        Kind planned;
        bool located_in_cache;
    };
    // Location and plan can differ. With only a cache catalog, it is still found in the cache
    // while its move is pending; with both present, the data folder's catalog is already the one
    // in use and only the import is pending.
    std::vector<Case> const cases {
        {"nothing anywhere", false, false, false, Kind::Fresh, false},
        {"data only", false, true, false, Kind::Existing, false},
        {"cache only: a move", true, false, false, Kind::Pending, true},
        {"both: an import", true, true, false, Kind::Pending, false},
        {"an empty cache file counts as absent", false, false, true, Kind::Fresh, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree and HOME, so a catalog made for one layout cannot change the
        // next. The fixture's folders are not used here.
        TempTree t;
        ScopedEnv scoped_home("HOME", t.mkdir("home").c_str());
        auto cache_folder = t.mkdir("cache");
        auto data_folder = t.mkdir("data");
        if (c.cache_db)
            make_catalog(cache_folder + "/metadata.sqlite", {{"claude:a", 10}});
        if (c.empty_cache_file)
            t.write("cache/metadata.sqlite", "");
        if (c.data_db)
            make_catalog(data_folder + "/metadata.sqlite", {{"claude:b", 10}});
        EXPECT_EQ(locate_catalog(cache_folder, data_folder),
            (c.located_in_cache ? cache_folder : data_folder) + "/metadata.sqlite");
        auto plan = plan_catalog_home(cache_folder, data_folder);
        EXPECT_EQ(plan.kind, c.planned);
        EXPECT_THAT(plan.notes, IsEmpty());
        // A pending plan names no path yet. Fresh and Existing both name the data folder's file,
        // although for Fresh nothing exists there.
        if (c.planned == Kind::Pending)
            EXPECT_FALSE(plan.path);
        else
            EXPECT_EQ(plan.path, data_folder + "/metadata.sqlite");
    }
}

TEST_F(CatalogHome, SameFolderNeverMoves)
{
    make_catalog(cache_catalog, {{"claude:a", 10}});
    // The trailing slash makes the two paths differ as text, so the check has to see that they are
    // one folder. Otherwise the catalog would be planned as a move onto itself.
    auto plan = plan_catalog_home(cache, cache + "/");
    EXPECT_EQ(plan.kind, Kind::Existing);
    EXPECT_EQ(settle_catalog_home(cache, cache, quick).kind, Kind::Existing);
}

TEST_F(CatalogHome, ProtectedLocationMovesNothing)
{
    // Documents lies under the fixture's HOME, which is what makes this folder protected. The plan
    // is then Fresh and not Pending, even though the cache folder holds a session that could be
    // moved.
    auto protected_data = tree.mkdir("home/Documents/data");
    make_catalog(cache_catalog, {{"claude:a", 10}});
    auto plan = plan_catalog_home(cache, protected_data);
    EXPECT_EQ(plan.kind, Kind::Fresh);
    EXPECT_THAT(lines_of(plan),
        ElementsAre("catalog: the catalog's location is protected: nothing is moved or imported"));
}

TEST_F(CatalogHome, MoveCopiesLeavesTheOlderCatalogAndIsNotRepeated)
{
    // Version 5 is older than the current 6 but still accepted. The copy is expected to keep it,
    // which shows that a move does not upgrade the catalog.
    make_catalog(cache_catalog, {{"claude:a", 10}, {"codex:b", 20}}, 5);
    auto const before = read_all(cache_catalog);
    auto const identity = catalog_file_identity(cache_catalog).value();

    auto moved = settle_catalog_home(cache, data, quick);
    ASSERT_EQ(moved.kind, Kind::Moved);
    EXPECT_EQ(moved.path, data_catalog);
    EXPECT_EQ(moved.sessions, 2);
    EXPECT_THAT(lines_of(moved),
        ElementsAre("catalog: moved to the data folder (2 sessions); the cache folder's copy is left as it was"));

    EXPECT_EQ(read_all(cache_catalog), before);
    // The marker written by the move holds this identity. If the move changed the cache file's
    // identity, the marker would no longer match and the next launch would plan an import of the
    // same sessions.
    EXPECT_EQ(catalog_file_identity(cache_catalog).value(), identity);
    EXPECT_THAT(catalog_keys(data_catalog), ElementsAre("claude:a", "codex:b"));
    EXPECT_THAT(temporaries_in(data), IsEmpty());
    {
        // The inner scope closes this connection before marker_of opens the same file, and the
        // version is read first so that it is the one the move left.
        auto copy = open_catalog_file_readonly(data_catalog).value();
        EXPECT_EQ(sqlite_query_rows(copy, "PRAGMA user_version").value().front().front(), SqliteValue::integer(5));
    }
    EXPECT_EQ(marker_of(data_catalog, kCacheImportMarker), identity);

    // The moved catalog is recognised by the marker: nothing is imported again.
    EXPECT_EQ(plan_catalog_home(cache, data).kind, Kind::Existing);
    EXPECT_EQ(read_all(cache_catalog), before);
}

TEST_F(CatalogHome, ImportTakesOnlyUnknownSessionsWithTheirDateRepairs)
{
    // One key is in both catalogs and two are only in the cache, so the import should add exactly
    // two.
    make_catalog(cache_catalog, {{"claude:known", 30}, {"claude:new1", 20}, {"codex:new2", 10}}, 4);
    {
        auto db = catalog::open_catalog(cache_catalog).value();
        // The version is stamped again because open_catalog has just been used on the file; the
        // import must meet a version 4 catalog whatever that opening did. Of the two repairs, only
        // the one for claude:new1 belongs to a session that will be taken.
        must(sqlite_exec(db.conn,
            "INSERT INTO date_repair VALUES('claude:new1','s1',1);"
            "INSERT INTO date_repair VALUES('claude:known','s2',1);"
            "PRAGMA user_version=4"));
    }
    make_catalog(data_catalog, {{"claude:known", 99}, {"claude:mine", 50}});
    auto const before = read_all(cache_catalog);
    auto const identity = catalog_file_identity(cache_catalog).value();
    ASSERT_EQ(plan_catalog_home(cache, data).kind, Kind::Pending);

    auto imported = settle_catalog_home(cache, data, quick);
    ASSERT_EQ(imported.kind, Kind::Imported) << ::testing::PrintToString(imported.notes);
    EXPECT_EQ(imported.imported, 2);
    // A session the data folder already knows counts neither as imported nor as skipped: three
    // rows in the cache give 2 and 0.
    EXPECT_EQ(imported.skipped, 0);
    EXPECT_THAT(lines_of(imported),
        ElementsAre("catalog: imported 2 sessions from the cache folder's older catalog (0 skipped)"));

    EXPECT_EQ(read_all(cache_catalog), before);
    EXPECT_THAT(catalog_keys(data_catalog), ElementsAre("claude:known", "claude:mine", "claude:new1", "codex:new2"));
    EXPECT_THAT(temporaries_in(data), IsEmpty());
    auto db = catalog::open_catalog(data_catalog).value();
    auto kept = sqlite_query_rows(db.conn, "SELECT updated FROM catalog WHERE key='claude:known'").value();
    // The data folder's row wins: its time stays 99 and is not replaced by the cache's 30.
    EXPECT_EQ(kept.front().front(), SqliteValue::floating(99));
    auto repairs = sqlite_query_rows(db.conn, "SELECT key FROM date_repair").value();
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs.front().front(), SqliteValue::text("claude:new1"));
    EXPECT_EQ(catalog::get_marker(db, kCacheImportMarker), identity);

    EXPECT_EQ(settle_catalog_home(cache, data, quick).kind, Kind::Existing);
}

TEST_F(CatalogHome, ImportSkipsDamagedRowsAndLogsEachOnce)
{
    make_catalog(cache_catalog, {{"claude:good", 10}});
    {
        auto db = catalog::open_catalog(cache_catalog).value();
        // Reports of damaged rows are remembered for the whole process, so these keys belong to
        // this test alone. Reusing them in another test could silence the lines one of the two
        // expects.
        insert_raw(db, "claude:broken-import", 30, "{not json");
        // One byte over the budget. Spaces are not valid JSON either, so the expected "exceeds
        // budget" reason shows that the size is checked before the text is parsed.
        insert_raw(db, "claude:huge-import", 20, std::string(catalog::kRowBudget + 1, ' '));
    }
    make_catalog(data_catalog, {});
    auto const before = read_all(cache_catalog);

    auto imported = settle_catalog_home(cache, data, quick);
    ASSERT_EQ(imported.kind, Kind::Imported) << ::testing::PrintToString(imported.notes);
    EXPECT_EQ(imported.imported, 1);
    EXPECT_EQ(imported.skipped, 2);
    EXPECT_EQ(imported.damaged, 2);
    EXPECT_THAT(lines_of(imported),
        ElementsAre("catalog: imported 1 sessions from the cache folder's older catalog (2 skipped)",
            "catalog: metadata row claude:broken-import skipped: metadata cache row invalid",
            "catalog: metadata row claude:huge-import skipped: metadata row exceeds budget"));
    // Reported once: a second report of the same rows stays quiet about them.
    EXPECT_EQ(lines_of(imported).size(), 1u);
    EXPECT_THAT(catalog_keys(data_catalog), ElementsAre("claude:good"));
    EXPECT_EQ(read_all(cache_catalog), before);
}

TEST_F(CatalogHome, ManyDamagedRowsAreListedUpToACapThenCounted)
{
    make_catalog(cache_catalog, {});
    {
        auto db = catalog::open_catalog(cache_catalog).value();
        // The text "[]" is valid JSON but not an acceptable row, so all 34 are damaged.
        for (int i = 0; i < 34; ++i)
            insert_raw(db, fmt::format("claude:flood-{:02}", i), 100 - i, "[]");
    }
    make_catalog(data_catalog, {});
    auto imported = settle_catalog_home(cache, data, quick);
    ASSERT_EQ(imported.kind, Kind::Imported);
    EXPECT_EQ(imported.skipped, 34);
    auto lines = lines_of(imported);
    // One summary line, 32 rows listed by key and one closing line for the remaining 34 - 32 = 2
    // make 34 lines. That this equals the number of rows is a coincidence.
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[1], "catalog: metadata row claude:flood-00 skipped: metadata cache row invalid");
    EXPECT_EQ(lines.back(), "catalog: 2 more damaged sessions of the cache folder's older catalog were skipped");
}

TEST_F(CatalogHome, ImportIntoAFullCatalogTakesNothingButSetsTheMarker)
{
    make_catalog(cache_catalog, {{"claude:x1", 1}, {"claude:x2", 2}, {"claude:x3", 3}});
    make_catalog(data_catalog, {});
    {
        auto db = catalog::open_catalog(data_catalog).value();
        // Fills the catalog to its limit in a single statement, with i running from 1 to 65536.
        // The keys claude:f1 and up do not clash with x1 to x3, so those three are refused for
        // lack of room and not as known sessions.
        must(sqlite_exec(db.conn,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<65536) "
            "INSERT INTO catalog SELECT 'claude:f'||i,i,'?','t','quiet',0,'{}','' FROM n"));
    }
    auto imported = settle_catalog_home(cache, data, quick);
    ASSERT_EQ(imported.kind, Kind::Imported);
    EXPECT_EQ(imported.imported, 0);
    EXPECT_EQ(imported.skipped, 3);
    EXPECT_THAT(lines_of(imported),
        ElementsAre("catalog: imported 0 sessions from the cache folder's older catalog (3 skipped)",
            "catalog: METADATA CATALOG FULL: 3 sessions of the cache folder's older catalog were not imported"));
    // The marker is set even though nothing was taken, so a full catalog does not make each later
    // launch try the import again.
    EXPECT_EQ(plan_catalog_home(cache, data).kind, Kind::Existing);
}

TEST_F(CatalogHome, MoveFailuresStartFresh)
{
    struct Case {
        char const* name;
        std::function<void(std::string const&)> make_source;
        std::string failure;
    };
    std::vector<Case> const cases {
        {"not a database", [](std::string const& p) { write_file(p, "this is not a catalog at all"); },
            "file is not a database"},
        {"version 1", [](std::string const& p) { make_catalog(p, {{"claude:a", 1}}, 1); },
            "unsupported catalog version 1"},
        {"version 7", [](std::string const& p) { make_catalog(p, {{"claude:a", 1}}, 7); },
            "unsupported catalog version 7"},
        {"no catalog table",
            [](std::string const& p) {
                // Built without open_catalog, which would create the catalog table. The version is
                // a supported 6, so the attempt gets past the version check and fails on the
                // missing table.
                auto conn = sqlite_open(p, kCatalogOpenFlags, 100).value();
                must(sqlite_exec(conn, "CREATE TABLE other(x); PRAGMA user_version=6"));
            },
            "no catalog table"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        ScopedEnv scoped_home("HOME", t.mkdir("home").c_str());
        auto cache_folder = t.mkdir("cache");
        auto data_folder = t.mkdir("data");
        c.make_source(cache_folder + "/metadata.sqlite");
        auto const before = read_all(cache_folder + "/metadata.sqlite");

        auto outcome = settle_catalog_home(cache_folder, data_folder, quick);
        EXPECT_EQ(outcome.kind, Kind::Fresh);
        EXPECT_THAT(lines_of(outcome), ElementsAre("catalog: CATALOG NOT MOVED: " + c.failure + std::string(kNotMovedTail)));
        EXPECT_EQ(read_all(cache_folder + "/metadata.sqlite"), before);
        EXPECT_THAT(temporaries_in(data_folder), IsEmpty());
        // Fresh only names the path to use; settling does not create the catalog there itself.
        EXPECT_NE(access((data_folder + "/metadata.sqlite").c_str(), F_OK), 0);
    }
}

TEST_F(CatalogHome, ImportFailureKeepsBothCatalogs)
{
    make_catalog(cache_catalog, {{"claude:a", 1}});
    // Version 7 is newer than this code reads. The data folder's catalog is then left byte for
    // byte as it was, so no marker is written and the import is tried again at the next launch.
    make_catalog(data_catalog, {{"claude:b", 1}}, 7);
    auto const cache_before = read_all(cache_catalog);
    auto const data_before = read_all(data_catalog);

    auto outcome = settle_catalog_home(cache, data, quick);
    EXPECT_EQ(outcome.kind, Kind::Existing);
    EXPECT_THAT(lines_of(outcome),
        ElementsAre("catalog: the cache folder's older catalog was not imported (metadata catalog unreadable by "
                    "this version of Vorna; the file is kept as it is (version 7)); it is left as it is and tried "
                    "again next launch"));
    EXPECT_EQ(read_all(cache_catalog), cache_before);
    EXPECT_EQ(read_all(data_catalog), data_before);
    EXPECT_THAT(temporaries_in(data), IsEmpty());
}

TEST_F(CatalogHome, ImportIntoADamagedCatalogKeepsItAsideAndFillsAFreshOne)
{
    make_catalog(cache_catalog, {{"claude:a", 1}});
    // Unlike a catalog with an unsupported version, a file that is no database at all is set aside
    // under a new name, and the import goes on into a fresh one.
    tree.write("data/metadata.sqlite", "this is not a catalog at all");

    auto outcome = settle_catalog_home(cache, data, quick);
    EXPECT_EQ(outcome.kind, Kind::Imported);
    auto lines = lines_of(outcome);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_THAT(lines[1], HasSubstr("catalog: metadata catalog was damaged (file is not a database): it is kept as "
                                    "metadata.unreadable-"));
    EXPECT_EQ(catalog_keys(data_catalog), std::vector<std::string> {"claude:a"});
    std::vector<std::string> kept;
    // The end of the kept file's name is not known in advance, so it is found by its prefix.
    // Exactly one is expected, with its old bytes intact.
    for (auto const& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().filename().string().starts_with("metadata.unreadable-"))
            kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(read_all(kept.front()), "this is not a catalog at all");
}

TEST_F(CatalogHome, DestinationThatFailsItsCheckStopsTheAttempt)
{
    struct Case {
        char const* name;
        std::function<std::string(TempTree const&)> prepare; // gives the data folder to use
        Kind kind;
        std::string reason;
    };
    std::vector<Case> const cases {
        {"a -wal file",
            [](TempTree const& t) {
                // SQLite pairs a -wal file with a database by name alone, so a catalog placed
                // beside a stray one could be opened with a log that is not its own.
                t.write("data/metadata.sqlite-wal", "x");
                return t.path("data");
            },
            Kind::Fresh,
            "metadata catalog has an unexpected -wal file beside it; both are kept as they are"},
        {"a -shm file",
            [](TempTree const& t) {
                t.write("data/metadata.sqlite-shm", "x");
                return t.path("data");
            },
            Kind::Fresh,
            "metadata catalog has an unexpected -shm file beside it; both are kept as they are"},
        {"a data folder others may write to, reached through a link",
            [](TempTree const& t) {
                ::chmod(t.path("data").c_str(), 0777);
                // Returns the link, while the later checks look at the real folder through
                // t.path("data").
                return t.symlink("data-link", t.path("data"));
            },
            Kind::Fresh,
            "metadata cache symlink rejected"},
        {"a catalog with a second hard link",
            [](TempTree const& t) {
                make_catalog(t.path("data/metadata.sqlite"), {{"claude:b", 1}});
                // The second name lies outside the data folder and lacks the temporary prefix, so
                // the clean-up tested in LeftoverSecondNameIsRemovedAtPlanning does not remove it
                // and the link count stays 2.
                if (::link(t.path("data/metadata.sqlite").c_str(), t.path("elsewhere").c_str()) != 0)
                    throw std::runtime_error("link");
                return t.path("data");
            },
            Kind::Existing,
            "metadata cache hard link rejected"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        ScopedEnv scoped_home("HOME", t.mkdir("home").c_str());
        auto cache_folder = t.mkdir("cache");
        t.mkdir("data");
        make_catalog(cache_folder + "/metadata.sqlite", {{"claude:a", 1}});
        auto data_folder = c.prepare(t);
        auto const before = read_all(t.path("data/metadata.sqlite"));

        auto outcome = settle_catalog_home(cache_folder, data_folder, quick);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_THAT(lines_of(outcome), ElementsAre("catalog: nothing is moved or imported this launch (" + c.reason + ")"));
        EXPECT_EQ(read_all(t.path("data/metadata.sqlite")), before);
        EXPECT_THAT(temporaries_in(t.path("data")), IsEmpty());
    }
}

// Holds the lock as another launch would: its own open file description.
class LockHolder {
public:
    explicit LockHolder(std::string const& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        // An flock lock belongs to the open file description, so it blocks settling even within
        // this one process. LOCK_NB makes a lock that is already taken fail at once instead of
        // hanging the test.
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot hold the lock");
    }
    ~LockHolder() { release(); }
    // Closing the only descriptor drops the lock. Setting m_fd to -1 makes a second call do
    // nothing, which the destructor relies on after an explicit release.
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

TEST_F(CatalogHome, LockHeldElsewhereWaitsThenLeavesTheWork)
{
    make_catalog(cache_catalog, {{"claude:a", 1}});
    // The name must match the lock file that settling uses, or the two would not contend and the
    // move would simply go ahead.
    LockHolder other(data + "/metadata.sqlite.lock");
    auto const start = std::chrono::steady_clock::now();
    auto outcome = settle_catalog_home(cache, data, quick);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, quick.lock_wait);
    EXPECT_EQ(outcome.kind, Kind::Fresh);
    EXPECT_THAT(lines_of(outcome),
        ElementsAre("catalog: another launch holds the catalog's lock: the catalog's move or import waits for a "
                    "later launch"));
    EXPECT_NE(access(data_catalog.c_str(), F_OK), 0);
}

TEST_F(CatalogHome, LockReleasedDuringTheWaitLetsTheMoveGoOn)
{
    make_catalog(cache_catalog, {{"claude:a", 1}});
    LockHolder other(data + "/metadata.sqlite.lock");
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        other.release();
    });
    // The holder lets go after about 150 ms, past the 100 ms of the quick limits, so a longer wait
    // is needed. Twenty seconds leaves ample room for a loaded machine, and the call still ends
    // soon after the release.
    auto outcome = settle_catalog_home(cache, data, MoveLimits {.lock_wait = std::chrono::seconds(20)});
    // Joined before the thread object goes out of scope, since destroying a joinable thread ends
    // the program. It also makes sure the releaser is done with the holder before that is
    // destroyed.
    releaser.join();
    EXPECT_EQ(outcome.kind, Kind::Moved);
}

TEST_F(CatalogHome, StaleTemporaryCopiesGoAndYoungOnesStay)
{
    make_catalog(cache_catalog, {{"claude:a", 1}});
    auto const now = static_cast<std::int64_t>(std::time(nullptr));
    tree.write("data/metadata.sqlite.moving.1.1", "old");
    // Ages of 601 and 60 seconds fall on either side of the age limit for left-over copies. The
    // unrelated file is far older than both and stays, so age alone is not enough: the name must
    // carry the temporary prefix too.
    tree.set_mtime("data/metadata.sqlite.moving.1.1", now - 601);
    tree.write("data/metadata.sqlite.moving.2.2", "young");
    tree.set_mtime("data/metadata.sqlite.moving.2.2", now - 60);
    tree.write("data/unrelated-old", "old");
    tree.set_mtime("data/unrelated-old", now - 6000);

    EXPECT_EQ(settle_catalog_home(cache, data, quick).kind, Kind::Moved);
    EXPECT_THAT(temporaries_in(data), ElementsAre("metadata.sqlite.moving.2.2"));
    EXPECT_EQ(access(tree.path("data/unrelated-old").c_str(), F_OK), 0);
}

TEST_F(CatalogHome, LeftoverSecondNameIsRemovedAtPlanning)
{
    make_catalog(data_catalog, {{"claude:a", 1}});
    // This name shares the catalog's inode, while moving.8.8 is a separate file with the same
    // prefix. Both are new, so it is being the same file, not age, that gets the first one
    // removed. Removing it drops a name and leaves the catalog's content alone.
    ASSERT_EQ(::link(data_catalog.c_str(), (data + "/metadata.sqlite.moving.7.7").c_str()), 0);
    tree.write("data/metadata.sqlite.moving.8.8", "another file");
    auto const before = read_all(data_catalog);

    auto plan = plan_catalog_home(cache, data);
    EXPECT_EQ(plan.kind, Kind::Existing);
    EXPECT_THAT(lines_of(plan),
        ElementsAre("catalog: a move cut off before its last step left the catalog a second name; 1 removed (the "
                    "catalog itself is unchanged)"));
    EXPECT_THAT(temporaries_in(data), ElementsAre("metadata.sqlite.moving.8.8"));
    EXPECT_EQ(read_all(data_catalog), before);
    EXPECT_THAT(plan_catalog_home(cache, data).notes, IsEmpty());
}

TEST_F(CatalogHome, FingerprintOfACatalog)
{
    make_catalog(cache_catalog, {{"claude:a", 1.5}, {"codex:b", 2}});
    auto conn = open_catalog_file_readonly(cache_catalog).value();
    auto fingerprint = catalog_fingerprint(conn).value();
    EXPECT_EQ(fingerprint.user_version, 6);
    EXPECT_EQ(fingerprint.session_count, 2);
    ASSERT_FALSE(fingerprint.tables.empty());
    EXPECT_EQ(fingerprint.tables.front(), (std::pair<std::string, std::int64_t> {"catalog", 2}));
    auto row_bytes = row_text("claude:a", 1.5).size() + row_text("codex:b", 2).size();
    // The summary joins the session count, the total bytes of row text, the sum of the updated
    // times (1.5 + 2 = 3.500000) and the total key length ("claude:a" is 8 and "codex:b" is 7, so
    // 15).
    EXPECT_EQ(fingerprint.catalog_summary, fmt::format("2:{}:3.500000:15", row_bytes));
    EXPECT_THAT(fingerprint.markers_text, ::testing::StartsWith("index_epoch="));

    // The byte 0xff cannot occur in valid UTF-8, so the path itself is refused and the error is
    // not one about a missing file.
    EXPECT_EQ(open_catalog_file_readonly("/tmp/\xff").error(), "catalog path invalid");
}

TEST_F(CatalogHome, ReportLines)
{
    // Each note becomes one line with the "catalog: " prefix, in order. A fresh or existing
    // outcome without notes logs nothing, as the next check shows for Existing.
    auto fresh = CatalogHomeOutcome {.kind = Kind::Fresh, .path = data_catalog, .notes = {"one", "two"}};
    EXPECT_THAT(lines_of(fresh), ElementsAre("catalog: one", "catalog: two"));
    EXPECT_THAT(lines_of(CatalogHomeOutcome {.kind = Kind::Existing}), IsEmpty());
    auto imported = CatalogHomeOutcome {.kind = Kind::Imported, .imported = 12, .skipped = 3};
    EXPECT_THAT(lines_of(imported),
        ElementsAre("catalog: imported 12 sessions from the cache folder's older catalog (3 skipped)"));
}

TEST_F(CatalogHome, MoveThreadReportsAndAlwaysSettles)
{
    make_catalog(cache_catalog, {{"claude:a", 1}});
    std::vector<std::string> lines;
    int settled = 0;
    auto job = CatalogMoveJob {
        .cache_folder = cache,
        .data_folder = data,
        .limits = quick,
        .log = [&](std::string_view line) { lines.emplace_back(line); },
        .mark_settled = [&] { ++settled; },
    };
    // Called directly instead of on a new thread, so the lines and the counter can be read without
    // locking once it returns. The settle member is not set yet, so this run makes the real move.
    catalog_move_thread(job);
    EXPECT_EQ(settled, 1);
    EXPECT_THAT(lines,
        ElementsAre("catalog: moved to the data folder (1 sessions); the cache folder's copy is left as it was"));

    lines.clear();
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // exception must be caught inside catalog_move_thread: one that left a real thread's function
    // would end the program.
    job.settle = []() -> CatalogHomeOutcome { throw std::runtime_error("boom"); };
    catalog_move_thread(job);
    // The counter goes from 1 to 2, so settling is signalled after a failure as well; otherwise
    // whoever waits for that signal would wait on.
    EXPECT_EQ(settled, 2);
    EXPECT_THAT(lines,
        ElementsAre("catalog: the move to the data folder stopped unexpectedly; scans go on with the catalog in "
                    "the data folder, and a later launch moves or imports the cache folder's older one"));
}

TEST_F(CatalogHome, StartDecidesReportsAndDefersTheMove)
{
    std::vector<std::string> lines;
    auto log = [&](std::string_view line) { lines.emplace_back(line); };
    make_catalog(cache_catalog, {{"claude:a", 1}});

    // With StandInData::Yes the cache folder's catalog is used where it is and counts as settled
    // at once, so no move is left to do.
    auto stand_in = start_catalog_home(cache, data, StandInData::Yes, log);
    EXPECT_EQ(stand_in.catalog_path, cache_catalog);
    EXPECT_TRUE(stand_in.settled);

    auto pending = start_catalog_home(cache, data, StandInData::No, log);
    // Callers already get the data folder's path while the move is outstanding, although no file
    // exists there yet. The false settled flag is what tells them that the work is still to be
    // done.
    EXPECT_EQ(pending.catalog_path, data_catalog);
    EXPECT_FALSE(pending.settled);
    // Neither call above has logged anything, so the single line expected at the end comes from
    // the protected folder alone.
    EXPECT_THAT(lines, IsEmpty());
    EXPECT_NE(access(data_catalog.c_str(), F_OK), 0);

    auto protected_data = tree.mkdir("home/Documents/data");
    auto fresh = start_catalog_home(cache, protected_data, StandInData::No, log);
    EXPECT_TRUE(fresh.settled);
    EXPECT_THAT(lines, ElementsAre("catalog: the catalog's location is protected: nothing is moved or imported"));
}

} // namespace
