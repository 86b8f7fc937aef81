// Whole scan passes over a fixture home of Claude Code sessions: what the
// pass judges, how it groups, and what it leaves in the catalog, scan after
// scan.

#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/scan_pass.h"

#include "engine/catalog/coverage.h"
#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/summaries.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/fsx.h"
#include "engine/pass/assembly.h"
#include "engine/pass/records.h"
#include "engine/pass/sync.h"
#include "engine/readers/claude/transcript.h"
#include "tests/support/catalog_fixture.h"
#include "tests/support/claude_records.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna::scanner::pass {
namespace {

using nlohmann::json;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

// The clock that tests hand to scan() in place of the real one. Record times, file times and scan
// times are offsets from it, so kNow - 600 means ten minutes before the first scan and kNow + 60 a
// minute after it.
constexpr double kNow = 1'798'261'400; // 2026-12-26T05:03:20Z
// Used three times over for the one live process: as the name of its session file, as the pid
// inside that file and as the key in live_starts. The three have to agree for the session to count
// as running.
constexpr std::int64_t kLivePid = 48'211;

using vorna::testing::prompt_record;
using vorna::testing::question_record;
using vorna::testing::reply_record;

json prompt(std::string const& session, std::string const& cwd, double t, std::string const& text)
{
    return prompt_record(session, cwd, t, text);
}

json reply(std::string const& session, std::string const& cwd, double t)
{
    return reply_record(session, cwd, t);
}

json question(std::string const& session, std::string const& cwd, double t)
{
    return question_record(session, cwd, t);
}

// One transcript to be written: cwd picks the folder under projects, id the file name, and the
// records become its lines in the order given. The records carry a session id and a cwd of their
// own, so callers pass the same values in both places.
struct Session {
    std::string id;
    std::string cwd;
    std::vector<json> records;
};

// Gives each test a home of its own on disk. Tests write transcripts and process files into it,
// run scan() with a chosen clock, then look at two sides of the outcome: project() and session()
// search what the pass returned, while stored() and change_counter() look at the catalog file it
// left behind. The catalog stays in the tree between scans, so a second scan() in a test continues
// from the first.
class ScanPassTest : public ::testing::Test {
public:
    // Folders under /tmp count as temporary, so the fixture lives elsewhere.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    // Members are initialised in the order they are declared, so TMPDIR is already set when the
    // tree is made, and the folders below can use the tree. Moving this line above tmpdir or below
    // home would break that.
    TempTree tree;
    std::string home = tree.mkdir("home");
    std::string app = tree.mkdir("code/app");
    std::string feature = tree.mkdir("code/app-feature");
    std::string other = tree.mkdir("code/other");
    // Uses path(), not mkdir(), so the folder does not exist: sessions started there have a cwd
    // that is gone.
    std::string gone = tree.path("code/removed");
    // Start times by pid, given to the pass as fixed evidence. start_process() and stop_process()
    // change this map together with the file on disk; changing one without the other would
    // describe a process that is half there.
    std::map<std::int64_t, double> live_starts;
    // Text of registry.json. While it is empty, scan() sets no registry path; once set, it is
    // written again before each scan, so a test changes the registry by assigning here.
    std::optional<std::string> registry;

    void SetUp() override
    {
        // Builds the layout git uses for a linked worktree: the main repository holds
        // .git/worktrees/feature, and in the worktree .git is a file whose gitdir line points back
        // there. That link lets a session in app-feature be grouped under app.
        tree.mkdir("code/app/.git/worktrees/feature");
        tree.write("code/app-feature/.git", "gitdir: " + app + "/.git/worktrees/feature\n");
        tree.mkdir("code/other/.git");
        // This memory lives in the process and not in the tree, so it would otherwise carry over
        // from a test that ran earlier in the same binary.
        clear_backfill_memory_for_tests();
    }

    // Turns a working folder into the name of its transcript folder: /srv/my_app.v2 becomes
    // -srv-my-app-v2. Different folders can give the same name, as code/app.feature and
    // code/app-feature do, so test folders must differ in more than these characters.
    static std::string folder_name(std::string const& cwd)
    {
        std::string name = cwd;
        for (auto& c : name) {
            if (c == '/' || c == '.' || c == '_')
                c = '-';
        }
        return name;
    }

    // Replaces the whole transcript, one JSON record per line. To let a session grow, a test
    // passes its earlier records again along with the new ones. The file time is set by hand
    // because the real one would be the moment the test runs, far from kNow; fractions of a second
    // are cut off.
    void write_session(Session const& session, double mtime)
    {
        std::string text;
        for (auto const& record : session.records)
            text += record.dump() + "\n";
        auto relative = fmt::format("home/.claude/projects/{}/{}.jsonl", folder_name(session.cwd), session.id);
        tree.write(relative, text);
        tree.set_mtime(relative, static_cast<std::int64_t>(mtime));
        clear_transcript_cache_for_tests();
    }

    // Describes one live process. The pid is fixed, so a second call replaces the first process
    // instead of adding another. The times in the file are in milliseconds: 1798261302822 lies
    // about 97 seconds before kNow, while the start time given as evidence is a full hour before
    // it.
    void start_process(std::string const& session, std::string const& cwd)
    {
        json pid = {{"pid", kLivePid}, {"sessionId", session}, {"cwd", cwd}, {"startedAt", 1798261302822},
            {"version", "2.1.358"}, {"kind", "interactive"}, {"entrypoint", "cli"}, {"status", "busy"},
            {"updatedAt", 1798261305305}};
        tree.write(fmt::format("home/.claude/sessions/{}.json", kLivePid), pid.dump());
        live_starts[kLivePid] = kNow - 3600;
    }

    void stop_process()
    {
        std::filesystem::remove(tree.path(fmt::format("home/.claude/sessions/{}.json", kLivePid)));
        live_starts.clear();
    }

    std::string catalog_path() const { return tree.path("data/metadata.sqlite"); }

    // Runs one whole pass at the given time over whatever the tree holds at that moment. A failure
    // comes back as the error of the result, so callers check it before they dereference it. Lines
    // the pass logs are added to log and stay there until a test clears them.
    Result<ScanPassResult> scan(double now)
    {
        auto settings = default_scan_settings();
        settings.home = home;
        settings.now = now;
        settings.homes = std::vector<AgentHome> {};
        // Fixed evidence replaces a look at the processes of the machine, so the outcome does not
        // depend on what runs there during the test.
        settings.evidence = ProcessEvidence::Fixed {live_starts, std::nullopt};
        settings.catalog_path = catalog_path();
        if (registry) {
            settings.registry_path = tree.write("data/registry.json", *registry);
        }
        // SQLite creates a missing database file but not the folder it belongs in, so the folder
        // must be there before the pass opens the catalog. On later scans it exists already and
        // the call does nothing.
        std::filesystem::create_directories(tree.path("data"));
        return scan_pass(settings, fsx::new_read_guard(home), [this](std::string const& line) { log.push_back(line); });
    }

    // Looks for an exact root. The pointer leads into the result that was passed in, so it is
    // valid while that result lives; nullptr means no project has this root, which is how tests
    // check that one was hidden.
    static ProjectView const* project(ScanPassResult const& result, std::string const& root)
    {
        for (auto const& view : result.projects) {
            if (view.root == root)
                return &view;
        }
        return nullptr;
    }

    // Searches the sessions of all projects by their full key, such as claude: followed by the id.
    // As with project(), the pointer belongs to the result and must not outlive it.
    static SessionView const* session(ScanPassResult const& result, std::string const& key)
    {
        for (auto const& view : result.projects) {
            for (auto const& s : view.sessions) {
                if (s.key == key)
                    return &s;
            }
        }
        return nullptr;
    }

    // Reads through a reader opened for this call, so it sees what is committed in the file and
    // not what a pass still holds in memory. A catalog that does not open and a row that cannot be
    // given both come back as nullopt.
    std::optional<catalog::Row> stored(std::string const& key)
    {
        auto reader = catalog::open_catalog_reader(catalog_path());
        if (!reader)
            return std::nullopt;
        auto row = catalog::catalog_row_by_key(*reader, key);
        if (!row)
            return std::nullopt;
        return *row;
    }

    // SQLite's file change counter, which each committed write transaction
    // of a rollback-journal file moves.
    std::uint32_t change_counter() const
    {
        auto text = vorna::testing::read_all(catalog_path());
        std::uint32_t counter = 0;
        // The counter is a big-endian number in bytes 24 to 27 of the database header: 00 00 01 02
        // gives 1 * 256 + 2 = 258. The size check keeps a short file from being read past its end;
        // an empty one gives 0.
        for (std::size_t at = 24; at < 28 && at < text.size(); ++at)
            counter = (counter << 8) | static_cast<unsigned char>(text[at]);
        return counter;
    }

    // Sessions whose files went long ago, which only the catalog remembers:
    // enough of them that source verification walks in several batches.
    void remember_old_sessions(int count)
    {
        auto writer = catalog::open_catalog(catalog_path());
        ASSERT_TRUE(writer) << writer.error();
        std::vector<catalog::Row> rows;
        for (int n = 0; n < count; ++n) {
            catalog::Row row;
            row.tool = "claude";
            // The number is padded to four digits so that keys sort by n, and 0ld0 sorts before
            // the a1b2 ids of the fixture. Tests rely on both: the verification walk meets these
            // rows first, and LIKE patterns pick them by number, 0ld00001 being n = 1 and the
            // prefix 0ld0001 being n = 10 to 19.
            row.id = fmt::format("0ld0{:04}-0000-4000-8000-000000000000", n);
            row.key = "claude:" + row.id;
            row.title = fmt::format("Old session {}", n);
            row.account = "default";
            row.cwd = gone;
            row.root = gone;
            row.project_name = "removed";
            // Sixty days back, and one second older for each n, so no two of these rows share a
            // time.
            row.updated = kNow - 86'400 * 60 - n;
            row.status = "quiet";
            row.purged = "claude-cleanup";
            rows.push_back(std::move(row));
        }
        auto written = catalog::write_catalog_rows(*writer, rows);
        ASSERT_TRUE(written) << written.error();
    }

    // Collects log lines over all scans of a test. A test that counts what one scan said clears it
    // first.
    std::vector<std::string> log;
    // Project summaries of the latest pass as text. They are kept here because the lambda that
    // fills them uses ASSERT macros and so cannot return a value.
    std::string last_projects;
};

// What a pass gives, and what a fresh reading of the catalog gives, compared
// as the scan document holds them.
struct PassAnswers {
    json metadata;
    json metadata_projects;
    json catalog_counts;
    json score_periods;
    std::optional<std::string> index_rev;
    std::vector<std::string> sessions; // key, title, status and times of each shown session
    // Defaulted, so a field added to this struct is compared without further work. The sessions
    // are a vector, so their order counts as well as their content.
    bool operator==(PassAnswers const&) const = default;
};

// Flattens a result into values that can be compared with ==. Missing summaries become a null JSON
// value and a missing last activity becomes a dash, so absence on one side shows as a difference
// from a value on the other.
PassAnswers answers_of(ScanPassResult const& result)
{
    PassAnswers answers {result.metadata, result.metadata_projects ? *result.metadata_projects : json(),
        result.catalog_counts, result.score_periods,
        result.index_rev, {}};
    for (auto const& view : result.projects) {
        for (auto const& s : view.sessions)
            answers.sessions.push_back(fmt::format("{} {} {} {} {} {}", view.root, s.key, s.title, s.status,
                s.last_activity.value_or("-"), s.time_bucket));
    }
    return answers;
}

// Four sessions: one finished a few minutes ago, one in a worktree of the
// same repository, one whose process runs, one whose folder is gone.
void write_fixture(ScanPassTest& t, std::string const& app, std::string const& feature, std::string const& other,
    std::string const& gone)
{
    // Written in the main repository and finished ten minutes before kNow: a prompt followed by a
    // reply, with the file time equal to the time of the reply.
    t.write_session({"a1b2c3d4-0001-4000-8000-000000000001", app,
                        {prompt("a1b2c3d4-0001-4000-8000-000000000001", app, kNow - 700, "Fix the login test"),
                            reply("a1b2c3d4-0001-4000-8000-000000000001", app, kNow - 600)}},
        kNow - 600);
    t.write_session({"a1b2c3d4-0002-4000-8000-000000000002", feature,
                        {prompt("a1b2c3d4-0002-4000-8000-000000000002", feature, kNow - 4000, "Add the export"),
                            reply("a1b2c3d4-0002-4000-8000-000000000002", feature, kNow - 3600)}},
        kNow - 3600);
    // Ends with a prompt that has no reply, as a session at work does. Together with the process
    // started at the end of this function it is judged running;
    // LaterScansFollowSessionsThatFinishAndStartToWait later ends the process and adds the reply.
    t.write_session({"a1b2c3d4-0003-4000-8000-000000000003", other,
                        {prompt("a1b2c3d4-0003-4000-8000-000000000003", other, kNow - 120, "Refactor the parser")}},
        kNow - 100);
    t.write_session({"a1b2c3d4-0004-4000-8000-000000000004", gone,
                        {prompt("a1b2c3d4-0004-4000-8000-000000000004", gone, kNow - 86'400 * 3, "Old work"),
                            reply("a1b2c3d4-0004-4000-8000-000000000004", gone, kNow - 86'400 * 3 + 60)}},
        kNow - 86'400 * 3 + 60);
    t.start_process("a1b2c3d4-0003-4000-8000-000000000003", other);
}

TEST_F(ScanPassTest, JudgesGroupsAndStoresTheSessions)
{
    write_fixture(*this, app, feature, other, gone);
    auto result = scan(kNow);
    ASSERT_TRUE(result) << result.error();

    auto const* finished = session(*result, "claude:a1b2c3d4-0001-4000-8000-000000000001");
    auto const* worktree = session(*result, "claude:a1b2c3d4-0002-4000-8000-000000000002");
    auto const* running = session(*result, "claude:a1b2c3d4-0003-4000-8000-000000000003");
    auto const* old = session(*result, "claude:a1b2c3d4-0004-4000-8000-000000000004");
    ASSERT_TRUE(finished && worktree && running && old);

    EXPECT_EQ(finished->status, "moved");
    // Its last activity is 600 seconds before the scan, which still falls in the bucket now; the
    // session in the removed folder is almost three days old and falls in this_week.
    EXPECT_EQ(finished->time_bucket, "now");
    EXPECT_EQ(running->status, "running");
    EXPECT_EQ(running->time_bucket, "now");
    EXPECT_EQ(old->status, "quiet");
    EXPECT_EQ(old->time_bucket, "this_week") << old->last_activity.value_or("none");

    // The worktree's session belongs to the repository's project.
    EXPECT_EQ(worktree->project_root, app);
    // Grouping does not lose the place of work: the project root is the repository, while
    // started_in still names the worktree.
    EXPECT_EQ(worktree->started_in, feature);
    auto const* app_project = project(*result, app);
    ASSERT_TRUE(app_project);
    EXPECT_EQ(app_project->name, "app");
    EXPECT_EQ(app_project->sessions.size(), 2u);
    // Both sessions of the project ended with a reply and have no process: the one in app itself
    // and the one in the worktree.
    EXPECT_EQ(app_project->counts.moved, 2u);

    auto const* gone_project = project(*result, gone);
    ASSERT_TRUE(gone_project);
    EXPECT_TRUE(gone_project->gone);

    EXPECT_EQ(result->sections.running, std::vector<std::string> {other});
    EXPECT_EQ(result->totals.sessions, 4u);
    EXPECT_EQ(result->totals.by_status.running, 1u);
    // Four sessions give three projects, app, other and the removed folder, because the worktree
    // adds none of its own.
    EXPECT_EQ(result->totals.projects, 3u);
    EXPECT_EQ(result->schema_version, 2);

    auto row = stored("claude:a1b2c3d4-0002-4000-8000-000000000002");
    ASSERT_TRUE(row);
    // The grouping is stored as well: the catalog row of the worktree's session carries the
    // repository as its root, not the folder it ran in.
    EXPECT_EQ(row->root, app);
    EXPECT_EQ(row->project_name, "app");
    EXPECT_EQ(row->status, "moved");
    auto gone_row = stored("claude:a1b2c3d4-0004-4000-8000-000000000004");
    ASSERT_TRUE(gone_row);
    EXPECT_TRUE(gone_row->folder_gone);
}

TEST_F(ScanPassTest, LaterScansFollowSessionsThatFinishAndStartToWait)
{
    write_fixture(*this, app, feature, other, gone);
    ASSERT_TRUE(scan(kNow));

    // The running session's process ends after its reply; the finished one
    // asks a question.
    stop_process();
    std::string const running_id = "a1b2c3d4-0003-4000-8000-000000000003";
    write_session({running_id, other,
                      {prompt(running_id, other, kNow - 120, "Refactor the parser"), reply(running_id, other, kNow + 30)}},
        kNow + 30);
    std::string const asking_id = "a1b2c3d4-0001-4000-8000-000000000001";
    // The earlier prompt and reply are repeated because the file is replaced as a whole. The new
    // part ends with a question that has no answer, and that makes the session wait.
    write_session({asking_id, app,
                      {prompt(asking_id, app, kNow - 700, "Fix the login test"), reply(asking_id, app, kNow - 600),
                          prompt(asking_id, app, kNow + 40, "Pick the storage"), question(asking_id, app, kNow + 60)}},
        kNow + 60);

    auto result = scan(kNow + 600);
    ASSERT_TRUE(result) << result.error();
    auto const* finished = session(*result, "claude:" + running_id);
    auto const* waiting = session(*result, "claude:" + asking_id);
    ASSERT_TRUE(finished && waiting);
    EXPECT_EQ(finished->status, "moved");
    EXPECT_EQ(waiting->status, "waiting");
    ASSERT_TRUE(waiting->reason_kind);
    EXPECT_EQ(result->sections.waiting, std::vector<std::string> {app});
    EXPECT_TRUE(result->sections.running.empty());

    auto row = stored("claude:" + asking_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "waiting");
    // The kind of wait shown by the pass and the one stored in the catalog must be the same,
    // whichever kind it is.
    EXPECT_EQ(row->wait_kind, waiting->reason_kind);
    auto finished_row = stored("claude:" + running_id);
    ASSERT_TRUE(finished_row);
    EXPECT_EQ(finished_row->status, "moved");
}

TEST_F(ScanPassTest, SessionsStayResidentFromTheCatalogOnceTheirFilesAreGone)
{
    write_fixture(*this, app, feature, other, gone);
    ASSERT_TRUE(scan(kNow));
    // Removes the transcript folder of the worktree but leaves the worktree itself, so the session
    // can now come from the catalog alone. The cache is cleared by hand because this goes past
    // write_session(); otherwise a kept reading could stand in for the missing file.
    std::filesystem::remove_all(tree.path("home/.claude/projects/" + folder_name(feature)));
    clear_transcript_cache_for_tests();

    auto result = scan(kNow + 60);
    ASSERT_TRUE(result) << result.error();
    auto const* kept = session(*result, "claude:a1b2c3d4-0002-4000-8000-000000000002");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->project_root, app);

    // What another connection writes into the catalog reaches the next pass.
    {
        auto conn = sqlite_open(catalog_path(), kCatalogOpenFlags, 1000);
        ASSERT_TRUE(conn);
        // The title is held twice, in a column of its own and inside the JSON of row, and the
        // statement changes both so that they agree.
        ASSERT_TRUE(sqlite_exec(*conn,
            "UPDATE catalog SET title='Export, renamed', row=json_set(row,'$.title','Export, renamed') "
            "WHERE key='claude:a1b2c3d4-0002-4000-8000-000000000002'"));
    }
    auto later = scan(kNow + 120);
    ASSERT_TRUE(later) << later.error();
    auto const* renamed = session(*later, "claude:a1b2c3d4-0002-4000-8000-000000000002");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "Export, renamed");
}

// Whether a pass read its figures or kept those of the pass before, they
// are those the catalog gives when read afresh: after passes that changed
// nothing, after a write by another connection and on the next day.
TEST_F(ScanPassTest, FiguresAreTheCatalogsOwnScanAfterScan)
{
    write_fixture(*this, app, feature, other, gone);
    // A running session's row moves on every pass; nothing runs here.
    stop_process();
    // Runs one pass and compares its figures with a fresh reading of the same catalog. The score
    // periods are computed for the same now, since they depend on the clock as well as on the
    // rows.
    auto pass = [&](double now) {
        auto result = scan(now);
        EXPECT_TRUE(result) << result.error();
        if (!result)
            return;
        auto reader = catalog::open_catalog_reader(catalog_path());
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(result->metadata, catalog::coverage_json(catalog::catalog_coverage(*reader)));
        auto summaries = catalog::project_summaries(*reader);
        ASSERT_TRUE(summaries) << summaries.error();
        ASSERT_TRUE(result->metadata_projects);
        EXPECT_EQ(*result->metadata_projects, *summaries);
        EXPECT_EQ(result->catalog_counts, catalog_counts(*reader));
        EXPECT_EQ(result->score_periods, score_periods(*reader, now));
        last_projects = result->metadata_projects->dump();
    };

    // The first pass fills the catalog; the two after it find the same files, so their figures may
    // be kept ones and still have to match.
    for (double now : {kNow, kNow + 10, kNow + 20}) {
        SCOPED_TRACE(now);
        pass(now);
    }
    {
        auto conn = sqlite_open(catalog_path(), kCatalogOpenFlags, 1000);
        ASSERT_TRUE(conn);
        // Changes the column and leaves the JSON in row alone. The pass after it must show the new
        // name in its summaries, so they cannot be those kept from before.
        ASSERT_TRUE(sqlite_exec(*conn, "UPDATE catalog SET project_name='Renamed elsewhere'"));
    }
    pass(kNow + 30);
    EXPECT_NE(last_projects.find("Renamed elsewhere"), std::string::npos);
    pass(kNow + 40);
    pass(kNow + 86'400);
}

// A pass in which nothing changed commits nothing to the catalog, while the
// source verification still walks on from batch to batch.
TEST_F(ScanPassTest, AnUnchangedPassWritesNothingToTheCatalog)
{
    write_fixture(*this, app, feature, other, gone);
    stop_process();
    ASSERT_TRUE(scan(kNow));
    remember_old_sessions(100);
    // The old rows were written outside a pass, so this scan takes them in. The passes counted
    // below start from a catalog in which nothing is new.
    ASSERT_TRUE(scan(kNow + 10));

    std::set<std::string> verified;
    for (double now : {kNow + 20, kNow + 30, kNow + 40}) {
        SCOPED_TRACE(now);
        auto const before = change_counter();
        auto result = scan(now);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(change_counter(), before) << "a write transaction in an unchanged pass";
        ASSERT_FALSE(result->verification_notes.empty());
        for (auto const& note : result->verification_notes) {
            if (note.key.starts_with("claude:0ld0"))
                verified.insert(note.key);
        }
    }
    // The scan at kNow + 10 checked old sessions 0 to 31. The three passes here check 32 to 63, 64
    // to 95 and, before the fixture's own rows, 96 to 99: 32 + 32 + 4 = 68 keys. A walk that
    // repeated one batch would show at most 32.
    EXPECT_GE(verified.size(), 64u) << "the walk stood still";

    // The cursor it walked with is stored with the next pass that writes.
    write_session({"a1b2c3d4-0005-4000-8000-000000000005", app,
                      {prompt("a1b2c3d4-0005-4000-8000-000000000005", app, kNow + 45, "A new task")}},
        kNow + 45);
    auto const before = change_counter();
    ASSERT_TRUE(scan(kNow + 50));
    EXPECT_NE(change_counter(), before);
    auto reader = catalog::open_catalog_reader(catalog_path());
    ASSERT_TRUE(reader);
    // Five batches of 32 over 105 rows since the old ones came: the fifth
    // started over at the first key.
    EXPECT_EQ(catalog::get_marker(*reader, catalog::kVerificationMarker),
        "claude:0ld00031-0000-4000-8000-000000000000");
}

// What a pass keeps from one pass to the next (figures, summaries, the
// resident sessions) gives what the same pass gives with nothing kept,
// after each kind of change to the catalog, by this process or another.
TEST_F(ScanPassTest, KeptAnswersEqualAFreshReadingAfterEachKindOfChange)
{
    write_fixture(*this, app, feature, other, gone);
    stop_process();
    ASSERT_TRUE(scan(kNow));
    remember_old_sessions(40);
    // Writes on a plain connection and tells nobody, so the next pass has to notice the change
    // from the database itself.
    auto other_connection = [&](std::string const& sql) {
        auto conn = sqlite_open(catalog_path(), kCatalogOpenFlags, 1000);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(sqlite_exec(*conn, sql));
    };
    // Writes through the catalog's own writer and then calls hand_on_content_generation, the way a
    // change made inside this process is announced.
    auto this_process = [&](std::string const& sql) {
        auto writer = catalog::open_catalog(catalog_path());
        ASSERT_TRUE(writer) << writer.error();
        ASSERT_TRUE(sqlite_exec(writer->conn, sql));
        catalog::hand_on_content_generation(*writer);
    };
    std::string const first_id = "a1b2c3d4-0001-4000-8000-000000000001";
    // The key with its SQL quotes already around it, ready to be appended to a statement.
    std::string const first = "'claude:" + first_id + "'";
    struct Change {
        char const* name;
        std::function<void()> apply;
    };
    // The changes capture this by reference and therefore see the time of the scan just before
    // them. The loop adds ten seconds after each change, so the first is applied at kNow + 10 and
    // the second at kNow + 20.
    double now = kNow + 10;
    // The changes build on one another in this order: a title, a registry or a removed row stays
    // for the rounds that follow. A new entry must allow for the state left by those above it, and
    // moving one can change what a later pattern still matches.
    std::vector<Change> const changes = {
        {"nothing", [] {}},
        {"a session added", [&] {
             write_session({"a1b2c3d4-0006-4000-8000-000000000006", other,
                 {prompt("a1b2c3d4-0006-4000-8000-000000000006", other, kNow + 5, "Another task")}},
                 kNow + 5);
         }},
        {"a title changed", [&] {
             other_connection("UPDATE catalog SET title='Renamed',row=json_set(row,'$.title','Renamed') "
                              "WHERE key LIKE 'claude:0ld00001%'");
         }},
        {"a session archived", [&] {
             other_connection("UPDATE catalog SET archived=1,row=json_set(row,'$.archived',json('true')) WHERE key="
                 + first);
         }},
        {"a project renamed", [&] {
             this_process("UPDATE catalog SET project_name='Named',row=json_set(row,'$.project_name','Named') "
                          "WHERE root=" + sql_text_literal(gone));
         }},
        {"a remembered session removed", [&] {
             other_connection("DELETE FROM catalog WHERE key LIKE 'claude:0ld00002%'");
         }},
        {"a status changed", [&] {
             this_process("UPDATE catalog SET status='waiting',row=json_set(row,'$.status','waiting') "
                          "WHERE key LIKE 'claude:0ld00003%'");
         }},
        {"a transcript grew, its readings kept", [&] {
             // Written past the fixture's own helper, which empties the
             // transcript readings: the kept ones must give way by themselves.
             std::string text;
             json const titled = {{"type", "custom-title"}, {"customTitle", "Login and signup"},
                 {"sessionId", first_id}};
             for (auto const& record : {prompt(first_id, app, kNow - 700, "Fix the login test"),
                      reply(first_id, app, kNow - 600), titled})
                 text += record.dump() + "\n";
             auto const relative = fmt::format("home/.claude/projects/{}/{}.jsonl", folder_name(app), first_id);
             tree.write(relative, text);
             tree.set_mtime(relative, static_cast<std::int64_t>(kNow + 20));
         }},
        {"dates repaired", [&] {
             // In an UPDATE the right-hand sides see the old row, so the column and the JSON both
             // get the old time plus one. The pattern matches the ten remembered sessions 10 to
             // 19.
             other_connection("UPDATE catalog SET updated=updated+1,row=json_set(row,'$.updated',updated+1) "
                              "WHERE key LIKE 'claude:0ld0001%'");
         }},
        {"the catalog file replaced by a copy with fewer sessions", [&] {
             // A new file at the same path: the writer kept open on the old
             // one must not serve the pass.
             auto const copy = catalog_path() + ".copy";
             std::filesystem::copy_file(catalog_path(), copy);
             auto conn = sqlite_open(copy, kCatalogOpenFlags, 1000);
             ASSERT_TRUE(conn);
             // Removes the ten remembered sessions 30 to 39 from the copy before it takes the
             // place of the catalog, so an answer still based on the old file would show ten
             // sessions too many.
             ASSERT_TRUE(sqlite_exec(*conn, "DELETE FROM catalog WHERE key LIKE 'claude:0ld0003%'"));
             std::filesystem::rename(copy, catalog_path());
         }},
        {"the clock passes a reader time that lay in the future", [&] {
             // Kept while the time was dropped as lying in the future; the
             // next pass's clock reaches it.
             std::string const id = "a1b2c3d4-0007-4000-8000-000000000007";
             // Five seconds beyond the allowed slack at the scan made inside this change. The loop
             // then moves the clock by ten, which leaves the reply five seconds within the slack.
             // The step of the loop must stay larger than this margin.
             auto const ahead = now + kFutureSlackSeconds + 5;
             write_session({id, other, {prompt(id, other, ahead - 30, "Ahead of the clock"), reply(id, other, ahead)}},
                 ahead);
             // An extra scan at the unmoved clock, so that what is kept was worked out while the
             // reply was still too far ahead. Without it the file would first be read when its
             // time is already acceptable.
             ASSERT_TRUE(scan(now));
         }},
        {"the registry names a project", [&] {
             registry = json {{"projects", json::object({{other, json {{"name", "Renamed by hand"}}}})}}.dump();
         }},
        {"a project hidden", [&] {
             // A change of filters starts the walks over, whose first pass
             // still writes what the next one finds.
             registry = json {{"projects", json::object({{other, json {{"name", "Renamed by hand"}}}})},
                 {"hide_projects", json::array({"Renamed by hand"})}}.dump();
             auto hidden = scan(now);
             ASSERT_TRUE(hidden) << hidden.error();
             EXPECT_FALSE(project(*hidden, other));
         }},
        {"a transcript swapped for a link out of the home's agent folders", [&] {
             auto const relative = fmt::format("home/.claude/projects/{}/{}.jsonl", folder_name(app), first_id);
             // The bytes stay the same and only their place changes: the content is read and
             // written elsewhere before the original is removed, and the link can be made once the
             // name is free.
             auto const moved = tree.write("home/Documents/moved.jsonl", vorna::testing::read_all(tree.path(relative)));
             std::filesystem::remove(tree.path(relative));
             tree.symlink(relative, moved);
         }},
    };
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(scan(now)); // the kept answers of an up-to-date pass
        change.apply();
        now += 10;
        auto kept = scan(now);
        ASSERT_TRUE(kept) << kept.error();
        auto kept_answers = answers_of(*kept);
        // Both scans of a round use the same clock and the same files, so kept state is the one
        // difference between them. The kept pass must come first, because the fresh one starts
        // from emptied caches. The index revision is among the compared answers, so the second
        // pass must not move it either.
        cache::reset_all_caches_for_tests();
        auto fresh = scan(now);
        ASSERT_TRUE(fresh) << fresh.error();
        EXPECT_EQ(kept_answers, answers_of(*fresh));
        auto reader = catalog::open_catalog_reader(catalog_path());
        ASSERT_TRUE(reader) << reader.error();
        // The two passes could agree and still both be wrong, so the counts and summaries are also
        // compared with the catalog itself.
        EXPECT_EQ(kept_answers.catalog_counts, catalog_counts(*reader));
        EXPECT_EQ(kept_answers.metadata_projects, catalog::project_summaries(*reader).value_or(json()));
    }
}

// The change journal keeps its newest kJournalKept entries after every pass,
// whoever added entries since the last one, and a pass over a catalog that
// stayed as the last trim left it leaves the journal as it was.
TEST_F(ScanPassTest, EachPassLeavesTheJournalTrimmed)
{
    write_fixture(*this, app, feature, other, gone);
    stop_process();
    ASSERT_TRUE(scan(kNow));
    // Gives one row with the number of entries and the lowest and highest seq. It returns a value,
    // so it uses EXPECT and an empty result where a void function would use ASSERT.
    auto journal = [&] {
        auto reader = catalog::open_catalog_reader(catalog_path());
        EXPECT_TRUE(reader);
        if (!reader)
            return SqliteRows {};
        auto rows = sqlite_query_rows(reader->conn, "SELECT count(*),min(seq),max(seq) FROM index_changes");
        EXPECT_TRUE(rows);
        return rows ? *rows : SqliteRows {};
    };
    // Adds 9000 entries numbered on from the highest seq: if that is 12, they get 13 to 9012, and
    // coalesce starts an empty journal at 1. The prefix keeps the keys of the two rounds apart.
    // The number must be large enough to fill the journal up to kJournalKept, or the equality
    // checked below cannot hold.
    auto add_entries = [&](SqliteConn& conn, std::string const& prefix) {
        ASSERT_TRUE(sqlite_exec(conn,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<9000) "
            "INSERT INTO index_changes(key,seq) SELECT '" + prefix + "'||i,"
            "(SELECT coalesce(max(seq),0) FROM index_changes)+i FROM n"));
    };
    struct Change {
        char const* name;
        std::function<void()> apply;
    };
    std::vector<Change> const changes = {
        {"nothing", [] {}},
        {"entries added by another connection", [&] {
             auto conn = sqlite_open(catalog_path(), kCatalogOpenFlags, 1000);
             ASSERT_TRUE(conn);
             add_entries(*conn, "other:");
         }},
        {"entries added in this process", [&] {
             auto writer = catalog::open_catalog(catalog_path());
             ASSERT_TRUE(writer) << writer.error();
             add_entries(writer->conn, "here:");
             catalog::hand_on_content_generation(*writer);
         }},
    };
    double now = kNow + 10;
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        // Brings the catalog and the kept state up to date, so that the change is the one thing
        // the second scan of the round finds.
        ASSERT_TRUE(scan(now));
        auto const before = journal();
        change.apply();
        now += 10;
        ASSERT_TRUE(scan(now));
        auto const after = journal();
        ASSERT_EQ(after.size(), 1u);
        auto const kept = after.front().front().as_integer().value_or(-1);
        // With no change the whole row must stay equal, the lowest and highest seq included. That
        // is stricter than the count, which would not show that entries had been replaced by
        // others.
        if (std::string_view(change.name) == "nothing")
            EXPECT_EQ(after, before);
        else
            EXPECT_EQ(kept, catalog::kJournalKept);
        EXPECT_LE(kept, catalog::kJournalKept);
    }
}

// Kept figures are read again where time moves them: a row dated ahead of
// the clock comes within the score periods' end, and a new day starts them
// anew, while the catalog itself stays as it was.
TEST_F(ScanPassTest, KeptScorePeriodsFollowTheClock)
{
    write_fixture(*this, app, feature, other, gone);
    stop_process();
    ASSERT_TRUE(scan(kNow));
    auto writer = catalog::open_catalog(catalog_path());
    ASSERT_TRUE(writer) << writer.error();
    // Copies one stored row under a new key and dates it five minutes after kNow, in the column
    // and in the JSON alike; ?1 stands for the same value in both places.
    ASSERT_TRUE(sqlite_execute(writer->conn,
        "INSERT INTO catalog SELECT 'claude:ahead',?1,root,title,status,archived,"
        "json_set(row,'$.key','claude:ahead','$.id','ahead','$.updated',?1),project_name FROM catalog LIMIT 1",
        {kNow + 300}));

    // Empty inputs: the calls below bring no sessions to store, so between them nothing but the
    // clock changes.
    std::vector<ScanProject> const projects;
    std::vector<SessionRecord> const records;
    SeenThisPass const seen;
    PendingMarkers const markers;
    std::vector<std::string> warnings;
    std::vector<catalog::SourceCheck> notes;
    // Calls the write-back step of a pass directly, on one writer that stays open, and compares
    // the score periods it gives with a fresh reading at the same time. A failure is reported and
    // gives null.
    auto write_back = [&](double now) {
        auto figures = write_back_catalog(*writer,
            WriteBackInputs {projects, records, now, now - 86'400, nullptr, seen, markers, catalog_path()}, warnings,
            notes);
        EXPECT_TRUE(figures) << figures.error();
        auto reader = catalog::open_catalog_reader(catalog_path());
        EXPECT_TRUE(reader);
        if (figures && reader) {
            EXPECT_EQ(figures->score_periods, score_periods(*reader, now)) << now;
        }
        return figures ? figures->score_periods : json();
    };
    auto const before = write_back(kNow + 100);
    // The added row is 200 seconds ahead of the clock in the first call and 190 in this one,
    // outside the periods both times. At kNow + 250 it is 50 seconds ahead and comes within them,
    // so the figures must change although the catalog did not.
    EXPECT_EQ(write_back(kNow + 110), before);
    auto const within = write_back(kNow + 250);
    EXPECT_NE(within, before);
    EXPECT_NE(write_back(kNow + 86'400), within);
}

TEST_F(ScanPassTest, HiddenProjectsAreDroppedAndCounted)
{
    write_fixture(*this, app, feature, other, gone);
    // The filter matches the project by its name, which for this fixture is the name of its
    // folder.
    registry = json {{"hide_projects", json::array({"other"})}}.dump();
    auto result = scan(kNow);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(project(*result, other), nullptr);
    EXPECT_EQ(result->hidden_projects, 1u);
    EXPECT_EQ(result->hide_projects, std::vector<std::string> {"other"});
    // Hidden on purpose is no loss of coverage.
    EXPECT_TRUE(std::ranges::find(result->warnings, std::string(
                    "Metadata identities exceeding the supported size were omitted; coverage incomplete"))
        == result->warnings.end());
}

// A damaged store is reported by each reader that tries it (live list,
// cursor page, newest page); the scan says each thing once, in order.
TEST_F(ScanPassTest, EachWarningOncePerScan)
{
    // These files begin like a SQLite database but stop long before the end of its 100-byte
    // header, so they cannot be opened as one.
    tree.write("home/.codex/state_5.sqlite", "SQLite format 3");
    tree.write("home/.gemini/antigravity/conversation_summaries.db", "SQLite format 3");
    auto result = scan(kNow);
    ASSERT_TRUE(result) << result.error();
    ASSERT_FALSE(result->warnings.empty());
    std::set<std::string> const distinct(result->warnings.begin(), result->warnings.end());
    // A set drops repeats, so a warning given twice makes it smaller than the list; the lines are
    // printed to show which one it was.
    EXPECT_EQ(distinct.size(), result->warnings.size()) << fmt::format("{}", fmt::join(result->warnings, "\n"));
}

TEST_F(ScanPassTest, AnEmptyHomeStillSyncsTheCatalog)
{
    auto result = scan(kNow);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->projects.empty());
    // With no sessions at all the pass still opens the catalog and gives it a revision.
    EXPECT_TRUE(result->index_rev.has_value());
    auto reader = catalog::open_catalog_reader(catalog_path());
    ASSERT_TRUE(reader);
    EXPECT_EQ(catalog::get_marker(*reader, "local_day"), "2026-12-26");
}

TEST_F(ScanPassTest, FailuresStopThePassWithTheirMessage)
{
    // Seventeen tool names are more than the filter accepts. The pass ends with an error instead
    // of shortening the list, and the message reaches the caller unchanged.
    registry = json {{"hide_tools", json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                        "n", "o", "p", "q"})}}
                   .dump();
    auto too_many = scan(kNow);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), "metadata filter configuration exceeds budget");
}

TEST_F(ScanPassTest, ADamagedCatalogIsSetAsideOnceAndTheSessionsAreReadAgain)
{
    write_fixture(*this, app, feature, other, gone);
    ASSERT_TRUE(scan(kNow));
    std::string const damaged = "this is not a database, only text that fills the header page......";
    // Overwrites the whole catalog with plain text, so it has no SQLite header and is refused as
    // not being a database. The transcripts are untouched, and the sessions can be read from them
    // again.
    tree.write("data/metadata.sqlite", damaged);
    log.clear();

    auto result = scan(kNow + 60);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(session(*result, "claude:a1b2c3d4-0001-4000-8000-000000000001"));
    EXPECT_TRUE(stored("claude:a1b2c3d4-0003-4000-8000-000000000003"));
    std::vector<std::string> kept;
    for (auto const& entry : std::filesystem::directory_iterator(tree.path("data"))) {
        if (entry.path().filename().string().starts_with("metadata.unreadable-"))
            kept.push_back(entry.path().string());
    }
    // Exactly one file was set aside, and it holds the damaged bytes unchanged, so nothing of the
    // old catalog is lost.
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(vorna::testing::read_all(kept.front()), damaged);
    // Counts lines that begin with the notice and name the file actually found on disk. What
    // follows the name may vary. The notice is expected once among the warnings and once in the
    // log of the scan that found the damage.
    auto said = [&](std::vector<std::string> const& lines) {
        return std::ranges::count_if(lines, [&](std::string const& line) {
            return line.starts_with("metadata catalog was damaged (file is not a database): it is kept as "
                + std::filesystem::path(kept.front()).filename().string());
        });
    };
    EXPECT_EQ(said(result->warnings), 1);
    EXPECT_EQ(said(log), 1);

    log.clear();
    // The catalog was rebuilt by the scan before, so this one has nothing to report; a notice here
    // would mean it was set aside again.
    auto next = scan(kNow + 120);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(said(next->warnings), 0);
    EXPECT_EQ(said(log), 0);
}

TEST_F(ScanPassTest, AStoredRowThatIsNotJsonIsReplacedByTheNextWrite)
{
    write_fixture(*this, app, feature, other, gone);
    ASSERT_TRUE(scan(kNow));
    std::string const key = "claude:a1b2c3d4-0001-4000-8000-000000000001";
    {
        // Without the update trigger, which the next opening puts back.
        auto conn = sqlite_open(catalog_path(), kCatalogOpenFlags, 1000);
        ASSERT_TRUE(conn);
        // Cuts the JSON off after its first key, so the row is still there under its key but its
        // content cannot be parsed.
        ASSERT_TRUE(sqlite_exec(*conn, "DROP TRIGGER catalog_index_au; UPDATE catalog SET row='{\"key\":' WHERE key="
                + sql_text_literal(key)));
    }
    ASSERT_FALSE(stored(key));

    // The session must be shown by both scans, although its stored row could not be read before
    // the first of them; its transcript is still there to be read.
    for (double later : {kNow + 60, kNow + 120}) {
        auto result = scan(later);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(session(*result, key));
    }
    auto row = stored(key);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->key, key);
    EXPECT_EQ(row->root, app);
}

TEST(CatalogCounts, CountEachRootOnceAsCountingTheRowsThemselvesDoes)
{
    // The counts as the rows themselves give them, each distinct root counted
    // in a set of its own.
    auto const reference = [](std::string const& view) {
        // The order of the columns is the contract with expect_same: a count of sessions and a
        // count of roots for each tool at 0 to 7, the statuses at 8 to 12, then all rows at 13,
        // distinct roots at 14 and archived rows at 15. Adding a tool or a status shifts every
        // index after it.
        std::string sql = "SELECT ";
        for (auto tool : {"claude", "codex", "antigravity", "opencode"})
            sql += fmt::format("sum(archived=0 AND key LIKE '{0}:%'),"
                               "count(DISTINCT CASE WHEN archived=0 AND key LIKE '{0}:%' THEN root END),",
                tool);
        for (auto status : {"running", "waiting", "suggested", "moved", "quiet"})
            sql += fmt::format("sum(archived=0 AND status='{}'),", status);
        return sql + "count(*),count(DISTINCT root),sum(archived) FROM " + view;
    };
    vorna::testing::CatalogFixture fixture;
    auto counts_of = [&](std::string const& view) {
        auto rows = sqlite_query_rows(fixture.catalog.conn, reference(view));
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows && rows->size() == 1 ? rows->front() : SqliteRow {};
    };
    auto const expect_same = [&] {
        auto const want = counts_of("temp.available_catalog");
        json expected = {{"antigravity", {{"projects", count_value(want[5])}, {"sessions", count_value(want[4])}}},
            {"claude", {{"projects", count_value(want[1])}, {"sessions", count_value(want[0])}}},
            {"codex", {{"projects", count_value(want[3])}, {"sessions", count_value(want[2])}}},
            {"by_status", {{"running", count_value(want[8])}, {"waiting", count_value(want[9])},
                              {"suggested", count_value(want[10])}, {"moved", count_value(want[11])},
                              {"quiet", count_value(want[12])}}},
            {"totals", {{"archived", count_value(want[15])}, {"projects", count_value(want[14])},
                           {"sessions", count_value(want[13])}}}};
        // opencode appears in the counts once it has an unarchived session; the other three tools
        // are listed even at zero.
        if (count_value(want[6]) != 0)
            expected["opencode"] = {{"projects", count_value(want[7])}, {"sessions", count_value(want[6])}};
        EXPECT_EQ(catalog_counts(fixture.catalog), expected);
    };
    // Over no rows sum() gives NULL and count() gives 0, so this also checks that both turn into
    // the same numbers catalog_counts gives.
    expect_same(); // an empty catalog

    // other and odd are not among the tools and statuses counted above. Their rows go into the
    // totals alone, so the totals differ from the sums of the parts.
    std::vector<std::string> const tools = {"claude", "codex", "antigravity", "opencode", "other"};
    std::vector<std::string> const statuses = {"running", "waiting", "suggested", "moved", "quiet", "odd"};
    for (int i = 0; i < 300; ++i) {
        // Row 8 is codex:8, since 56 % 5 = 1, in /w/p8 with status quiet, since 40 % 6 = 4, and
        // archived. There are 23 roots against 5 tools, so a root recurs under different tools:
        // /w/p0 holds claude:0 and codex:23, and must count for each tool but once in the totals.
        fixture.insert_raw({.key = tools[static_cast<std::size_t>(i * 7) % tools.size()] + ":" + std::to_string(i),
            .updated = 1000.0 + i,
            .root = "/w/p" + std::to_string(i % 23),
            .status = statuses[static_cast<std::size_t>(i * 5) % statuses.size()],
            .archived = std::int64_t {i % 4 == 0}});
    }
    expect_same();
}

} // namespace
} // namespace vorna::scanner::pass
