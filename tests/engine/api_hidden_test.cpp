/*
 * Checks when a hidden session or project comes back, is refreshed or is forgotten. After a scan,
 * choose_recheck_set picks old marks, hidden_recheck looks for them in the catalog and the session
 * files, and reconcile_sightings applies what was seen to the marks. reconcile_hidden_after_scan
 * joins these steps, then saves and announces a change; save_hidden_after_read does the same for a
 * single session that was just read. Forgetting takes two passes at least a day apart: an old mark
 * is first noted as unchecked, and only a later recheck that does not see it may drop it. If the
 * save fails, the marks in memory stay as they were.
 */
#include "engine/service/api/hidden.h"

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"
#include "engine/service/api/listener.h"
#include "engine/service/store/hidden.h"

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::api;
using vorna::scan::Sighting;
using vorna::scan::SightingState;
using vorna::store::HiddenProject;
using vorna::store::HiddenSession;
using vorna::store::HiddenState;
using vorna::testing::read_all;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// One day in milliseconds, the unit of the marks' times and of the sightings.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'772'355'907'000; // 2026-03-01 09:05:07 UTC
// Old enough for a mark to be due for a recheck; the tests below treat one seen 179 days ago as
// still recent.
constexpr std::int64_t kLongAgo = kNow - 200 * kDay;
// The same two parts end kSessionsFolder, so an account's session files lie in the folder named
// after it.
constexpr char const* kAccount = "acct-1/org-1";
constexpr char const* kSessionsFolder = "Library/Application Support/Claude/claude-code-sessions/acct-1/org-1";

// Keeps what the engine announced and logged. The lock covers the writes; tests read both vectors
// directly once the call under test has returned.
class RecordingListener : public ScanListener {
public:
    void on_update(ScanUpdate const& update) override
    {
        std::lock_guard lock(m_lock);
        // Other kinds of update are dropped, so the size of announced counts hidden-list
        // announcements alone.
        if (auto const* hidden = std::get_if<HiddenUpdate>(&update.kind))
            announced.push_back(hidden->hidden);
    }
    void log(std::string const& line) override
    {
        std::lock_guard lock(m_lock);
        lines.push_back(line);
    }
    std::vector<HiddenState> announced;
    std::vector<std::string> lines;

private:
    std::mutex m_lock;
};

// Leaves seen_at, unchecked_since and missing_since unset. With at and last equal, activity brings
// the session back only if it is later than at.
HiddenSession session_mark(std::string key, std::optional<std::string> account, std::int64_t at)
{
    HiddenSession mark;
    mark.key = std::move(key);
    mark.account = std::move(account);
    mark.at = at;
    mark.last = at;
    mark.title = "title";
    mark.project = "app";
    return mark;
}

HiddenProject project_mark(std::int64_t at)
{
    HiddenProject mark;
    mark.at = at;
    mark.last = at;
    mark.name = "app";
    return mark;
}

// Unseen for 200 days and noted unchecked two days ago: ready to be rechecked.
template <class Mark>
Mark ready(Mark mark)
{
    // Two days is past the one-day wait between noting a mark and rechecking it.
    mark.unchecked_since = kNow - 2 * kDay;
    return mark;
}

// The root ties a sighting to a hidden project and the key to a hidden session, so one sighting
// can touch both. An empty root touches no project.
Sighting seen(std::string key, std::string account, std::string root, std::int64_t last_ms)
{
    return {std::move(key), std::move(account), std::move(root), last_ms, SightingState::Seen};
}

// An engine over a home under /var/tmp, so the agents' folders count as the
// user's own, with a pinned clock and its data folder in the tree.
struct EngineFixture {
    // Declared before the tree, so that TMPDIR is already set when the tree picks its folder.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::shared_ptr<Engine> engine;

    // With real_data false the engine keeps the list in memory and writes no file.
    explicit EngineFixture(bool real_data = true, std::int64_t now = kNow)
    {
        EngineSetup setup;
        setup.home = tree.root();
        setup.data_dir = tree.path("data");
        setup.cache_dir = tree.path("cache");
        setup.pinned_now_ms = now;
        setup.listener = listener;
        setup.real_data = real_data;
        engine = new_engine(setup);
    }

    std::string hidden_json() const { return tree.path("data/hidden.json"); }
    std::string catalog() const { return tree.path("data/metadata.sqlite"); }

    // Replaces the list in memory only, with no save, announcement or new revision. Whatever a
    // test finds on disk was therefore written by the code under test.
    void set_hidden(HiddenState hidden)
    {
        engine->hidden.with([&](HiddenState& live) { live = std::move(hidden); });
    }

    HiddenState live() { return hidden_snapshot(*engine); }

    // Takes a copy because the reconcile step appends the recheck's answers to the list it is
    // given. A test can then pass the same sightings twice.
    void scan(std::vector<Sighting> sightings)
    {
        reconcile_hidden_after_scan(*engine, sightings, catalog());
    }
};

} // namespace

// --- choosing what to recheck ---

TEST(ChooseRecheckSet, DueMarksNotedADayAgoInKeyOrder)
{
    HiddenState hidden;
    // These marks have no key of their own, as session_mark was given an empty one; the set then
    // falls back to the key of the map.
    for (int i = 0; i < 12; ++i)
        hidden.sessions[fmt::format("codex:{:02}", i)] = ready(session_mark("", "default", kLongAgo));
    for (int i = 0; i < 8; ++i)
        hidden.projects[fmt::format("/p/{:02}", i)] = ready(project_mark(kLongAgo));
    // The set maps the list's key to the session key to look for. Where the mark has its own key,
    // that one wins.
    hidden.sessions["codex:00"].key = "codex:other-key";

    auto recheck = choose_recheck_set(hidden, kNow);
    // All 12 sessions fit in one set, but only 4 of the 8 projects do: the first four by key.
    EXPECT_EQ(recheck.sessions.size(), 12u);
    EXPECT_EQ(recheck.sessions["codex:00"], "codex:other-key");
    EXPECT_EQ(recheck.sessions["codex:01"], "codex:01");
    EXPECT_THAT(recheck.roots, ElementsAre("/p/00", "/p/01", "/p/02", "/p/03"));

    // A time of 0 means there is no clock, and without one no mark can be called old.
    EXPECT_TRUE(choose_recheck_set(hidden, 0).empty());

    HiddenState waiting;
    waiting.sessions["codex:noted-today"] = session_mark("", "default", kLongAgo);
    // One millisecond short of a full day, so it has to wait. The next mark is noted exactly a day
    // ago, which is enough.
    waiting.sessions["codex:noted-today"].unchecked_since = kNow - kDay + 1;
    waiting.sessions["codex:noted-a-day-ago"] = session_mark("", "default", kLongAgo);
    waiting.sessions["codex:noted-a-day-ago"].unchecked_since = kNow - kDay;
    waiting.sessions["codex:not-noted"] = session_mark("", "default", kLongAgo);
    // Hidden 200 days ago but seen 179 days ago. The later sighting counts, so the mark is not
    // due.
    waiting.sessions["codex:recently-seen"] = ready(session_mark("", "default", kLongAgo));
    waiting.sessions["codex:recently-seen"].seen_at = kNow - 179 * kDay;
    // Hidden only 91 days ago, which would not be due by age alone. Being missing for 50 days
    // makes it due sooner.
    auto missing = ready(session_mark("", "default", kNow - 91 * kDay));
    missing.missing_since = kNow - 50 * kDay;
    waiting.sessions["codex:missing"] = missing;
    EXPECT_THAT(choose_recheck_set(waiting, kNow).sessions,
        ElementsAre(::testing::Key("codex:missing"), ::testing::Key("codex:noted-a-day-ago")));
}

// --- reconciling one scan's sightings ---

TEST(ReconcileSightings, MarkLifecycle)
{
    // Each mark meets a different fate in the same pass: idle gets no sighting, moved has newer
    // activity, gone is reported missing, and fresh is undetermined.
    HiddenState hidden;
    hidden.sessions["codex:idle"] = session_mark("codex:idle", "default", kLongAgo);
    hidden.sessions["codex:fresh"] = session_mark("codex:fresh", "default", kNow - kDay);
    hidden.sessions["codex:moved"] = session_mark("codex:moved", "default", kNow - 2 * kDay);
    hidden.sessions["codex:gone"] = session_mark("codex:gone", "default", kNow - 2 * kDay);
    hidden.projects["/w/idle"] = project_mark(kLongAgo);

    // Moved was hidden two days ago and active one day ago, so it comes back. Fresh has an even
    // later time, but its state is Undetermined, so that time must not count.
    std::vector<Sighting> sightings = {
        seen("codex:moved", "default", "", kNow - kDay),
        {"codex:gone", "default", "", 0, SightingState::Missing},
        {"codex:fresh", "default", "", kNow, SightingState::Undetermined},
    };
    // With an empty recheck set nothing may be forgotten in this pass, however old; the idle marks
    // are only noted.
    reconcile_sightings(hidden, sightings, {}, kNow);

    EXPECT_FALSE(hidden.sessions.contains("codex:moved")) << "newer activity brings it back";
    EXPECT_EQ(hidden.sessions["codex:gone"].missing_since, kNow);
    EXPECT_EQ(hidden.sessions["codex:fresh"].seen_at, 0) << "undetermined changes nothing";
    EXPECT_EQ(hidden.sessions["codex:fresh"].unchecked_since, 0);
    EXPECT_EQ(hidden.sessions["codex:idle"].unchecked_since, kNow) << "first noted, then kept";
    EXPECT_EQ(hidden.projects["/w/idle"].unchecked_since, kNow);

    // A day later, only the marks this scan rechecked may go.
    auto next = hidden;
    // Only the session is listed. The project is just as old and was noted in the same pass, but
    // it stays because nobody looked for it.
    RecheckSet recheck;
    recheck.sessions["codex:idle"] = "codex:idle";
    reconcile_sightings(next, {}, recheck, kNow + kDay);
    EXPECT_FALSE(next.sessions.contains("codex:idle"));
    EXPECT_TRUE(next.projects.contains("/w/idle"));

    // A mark seen by the recheck is refreshed instead.
    next = hidden;
    // The sighting's session has no mark, but its root is the hidden project's. Its time of 1 is
    // older than the mark, so the project is refreshed and not brought back.
    recheck.roots.insert("/w/idle");
    reconcile_sightings(next, std::vector<Sighting> {seen("codex:x", "default", "/w/idle", 1)}, recheck, kNow + kDay);
    ASSERT_TRUE(next.projects.contains("/w/idle"));
    EXPECT_EQ(next.projects["/w/idle"].seen_at, kNow + kDay);
    // Being seen also clears the note, so the project must be noted again before it can ever be
    // dropped.
    EXPECT_EQ(next.projects["/w/idle"].unchecked_since, 0);
}

TEST(ReconcileSightings, ClockEdges)
{
    HiddenState hidden;
    // Such a mark can come from a clock that once ran ahead.
    hidden.sessions["codex:future"] = session_mark("codex:future", "default", kNow + 5 * kDay);
    hidden.sessions["codex:idle"] = ready(session_mark("codex:idle", "default", kLongAgo));
    RecheckSet recheck;
    recheck.sessions["codex:idle"] = "codex:idle";

    // Works on a copy, so the second half starts from the same marks with a real clock.
    auto pinned_zero = hidden;
    // The sighting is at day 6 and the mark at day 5, and comparing them needs no current time.
    // Forgetting does, so the idle mark stays although it was rechecked and not seen.
    reconcile_sightings(pinned_zero, std::vector<Sighting> {seen("codex:future", "default", "", kNow + 6 * kDay)},
        recheck, 0);
    EXPECT_FALSE(pinned_zero.sessions.contains("codex:future")) << "sightings still bring items back";
    EXPECT_TRUE(pinned_zero.sessions.contains("codex:idle")) << "nothing is forgotten without a clock";

    reconcile_sightings(hidden, {}, {}, kNow);
    // Left in the future, the time would keep the mark from ageing until the clock caught up with
    // it.
    EXPECT_EQ(hidden.sessions["codex:future"].seen_at, kNow) << "a time in the future is brought back to now";
    EXPECT_EQ(hidden.sessions["codex:future"].unchecked_since, 0);
}

// --- the scan thread's step ---

TEST(ReconcileHiddenAfterScan, EmptyListReadsAndWritesNothing)
{
    // The sighting matches no mark, and the catalog file does not even exist. With an empty list
    // the step must end without a file, an announcement or a log line.
    EngineFixture fixture;
    fixture.scan({seen("codex:a", "default", "/w/app", kNow)});
    EXPECT_FALSE(fs::exists(fixture.hidden_json()));
    EXPECT_THAT(fixture.listener->announced, IsEmpty());
    EXPECT_THAT(fixture.listener->lines, IsEmpty());
}

TEST(ReconcileHiddenAfterScan, ComebackIsSavedAndAnnouncedOnce)
{
    EngineFixture fixture;
    HiddenState hidden;
    // Starting at 4 makes a single step to 5 visible, and a second save would show as 6.
    hidden.revision = 4;
    hidden.sessions["codex:a"] = session_mark("codex:a", "default", kNow - kDay);
    hidden.sessions["codex:b"] = session_mark("codex:b", "default", kNow - kDay);
    fixture.set_hidden(hidden);

    auto sightings = std::vector<Sighting> {seen("codex:a", "default", "/w/app", kNow - 10)};
    fixture.scan(sightings);
    auto live = fixture.live();
    EXPECT_EQ(live.revision, 5u);
    EXPECT_THAT(live.sessions, ElementsAre(::testing::Key("codex:b")));
    // The file holds the same revision as memory, so a restart goes on from the same list.
    EXPECT_EQ(vorna::store::load_hidden_marks(fixture.hidden_json()).hidden, live);
    ASSERT_EQ(fixture.listener->announced.size(), 1u);
    EXPECT_EQ(fixture.listener->announced[0], live);

    // The mark has already gone, so the same sighting finds nothing to change and must not cause
    // another save or announcement.
    fixture.scan(sightings);
    EXPECT_EQ(fixture.listener->announced.size(), 1u);
    EXPECT_EQ(fixture.live().revision, 5u);
}

TEST(ReconcileHiddenAfterScan, MemoryOnlyRunsAnnounceWithoutWriting)
{
    EngineFixture fixture(false);
    HiddenState hidden;
    hidden.projects["/w/app"] = project_mark(kNow - kDay);
    fixture.set_hidden(hidden);
    // The sighting belongs to a session, but its root is the hidden project and its time is later
    // than the mark, so the project comes back.
    fixture.scan({seen("codex:a", "default", "/w/app", kNow)});
    EXPECT_THAT(fixture.live().projects, IsEmpty());
    EXPECT_EQ(fixture.listener->announced.size(), 1u);
    EXPECT_FALSE(fs::exists(fixture.hidden_json()));
}

TEST(ReconcileHiddenAfterScan, DamagedFileIsKeptAsideOnce)
{
    EngineFixture fixture;
    fixture.tree.write("data/hidden.json", "[]");
    // This flag tells the next save to move the file on disk out of the way before writing over
    // it.
    fixture.engine->hidden_set_aside_due = true;
    HiddenState hidden;
    hidden.sessions["codex:a"] = session_mark("codex:a", "default", kNow - kDay);
    hidden.sessions["codex:b"] = session_mark("codex:b", "default", kNow - kDay);
    fixture.set_hidden(hidden);

    // Each scan brings back one mark, so there are two saves. The first keeps the damaged file and
    // clears the flag; the second finds a good file and must not make a copy numbered 1.
    fixture.scan({seen("codex:a", "default", "", kNow)});
    fixture.scan({seen("codex:b", "default", "", kNow)});

    EXPECT_THAT(fixture.listener->lines,
        ElementsAre("hidden.json: the damaged original is kept as hidden.unreadable-20260301T090507Z-0.json"));
    EXPECT_FALSE(fixture.engine->hidden_set_aside_due);
    EXPECT_EQ(read_all(fixture.tree.path("data/hidden.unreadable-20260301T090507Z-0.json")), "[]");
    EXPECT_FALSE(fs::exists(fixture.tree.path("data/hidden.unreadable-20260301T090507Z-1.json")));
    // Two changes from revision 0 give 2, and the file can be read again.
    EXPECT_EQ(vorna::store::load_hidden_marks(fixture.hidden_json()).hidden.revision, 2u);
}

TEST(ReconcileHiddenAfterScan, FailedSavesKeepTheListAndRetry)
{
    EngineFixture fixture;
    HiddenState hidden;
    hidden.sessions["codex:a"] = session_mark("codex:a", "default", kNow - kDay);
    fixture.set_hidden(hidden);
    auto const blocked_at = fixture.tree.write("blocked", "a file where a folder should be");
    // The parent of this path is a regular file, so the save cannot succeed whatever the user's
    // rights are.
    fixture.engine->hidden_path = blocked_at + "/hidden.json";

    auto sightings = std::vector<Sighting> {seen("codex:a", "default", "", kNow)};
    fixture.scan(sightings);
    // The mark stays in memory along with its old revision. If it were dropped here, the next scan
    // would find nothing to change and the save would not be tried again.
    EXPECT_EQ(fixture.live(), hidden);
    EXPECT_THAT(fixture.listener->announced, IsEmpty());
    EXPECT_THAT(fixture.listener->lines,
        ElementsAre("hidden preferences could not be saved; reconciliation will retry on the next scan"));

    // A damaged original that cannot be kept aside blocks the save as well.
    fixture.engine->hidden_path = fixture.tree.write("data/hidden.json", "[]");
    fixture.engine->hidden_set_aside_due = true;
    // Uses up each set-aside name for this second, so none is free for the damaged file. The name
    // is built from seconds, hence the division by 1000.
    for (unsigned n = 0; n < vorna::store::kSetAsideNumbers; ++n)
        fixture.tree.write("data/" + vorna::store::set_aside_name("hidden.json", kNow / 1000.0, n), "");
    fixture.scan(sightings);
    EXPECT_EQ(fixture.live(), hidden);
    // The flag stays up so that a later save tries again, and the damaged file keeps its bytes:
    // writing over it would lose the only copy.
    EXPECT_TRUE(fixture.engine->hidden_set_aside_due);
    EXPECT_EQ(read_all(fixture.hidden_json()), "[]");
    // One more log line for the second failed scan.
    EXPECT_EQ(fixture.listener->lines.size(), 2u);
}

TEST(ReconcileHiddenAfterScan, FullListMayStillShrink)
{
    EngineFixture fixture(false);
    HiddenState hidden;
    // Fills the list to its cap, so taking one mark out must not be refused the way an addition
    // might be. The engine is memory-only, so no large file is written.
    for (std::size_t i = 0; i < vorna::store::kHiddenMarkCap; ++i)
        hidden.projects[fmt::format("/p/{}", i)] = project_mark(kNow - kDay);
    fixture.set_hidden(hidden);
    fixture.scan({seen("codex:a", "default", "/p/7", kNow)});
    EXPECT_EQ(fixture.live().projects.size(), vorna::store::kHiddenMarkCap - 1);
}

// The source check against a real catalog and Claude desktop session files.
class HiddenRecheck : public ::testing::Test {
protected:
    EngineFixture fixture;

    // Names a source file but does not create it, so a session counts as missing unless the test
    // writes that file.
    vorna::scanner::catalog::Row desktop_row(std::string const& local_id) const
    {
        vorna::scanner::catalog::Row row;
        row.key = "claude:" + local_id;
        row.tool = "claude";
        row.id = local_id;
        row.local_id = local_id;
        row.account = kAccount;
        row.surface = "desktop";
        row.root = "/w/" + local_id;
        row.project_name = local_id;
        row.source = fixture.tree.path(fmt::format("{}/{}.json", kSessionsFolder, local_id));
        // A day older than the marks made at kLongAgo, so seeing the session refreshes its mark
        // and does not bring it back. Catalog times are in seconds, so the milliseconds are
        // divided by 1000.
        row.updated = static_cast<double>(kLongAgo - kDay) / 1000.0;
        row.source_ts = row.updated;
        return row;
    }

    void write_catalog(std::vector<vorna::scanner::catalog::Row> const& rows) const
    {
        auto catalog = vorna::scanner::catalog::open_catalog(fixture.catalog());
        ASSERT_TRUE(catalog) << catalog.error();
        auto written = vorna::scanner::catalog::write_catalog_rows(*catalog, rows);
        ASSERT_TRUE(written) << written.error();
    }

    // The list files a session under its key and account together, while the mark's own key is the
    // plain "claude:..." that the catalog uses.
    static std::string pair_key(std::string const& local_id)
    {
        return vorna::store::hidden_mark_key("claude:" + local_id, kAccount);
    }
};

TEST_F(HiddenRecheck, ForgetsWhatItCannotSeeAndRefreshesWhatItSees)
{
    // The only session file written, so local_here alone can be found by its source.
    fixture.tree.write(fmt::format("{}/local_here.json", kSessionsFolder), "{}");
    auto purged = desktop_row("local_purged");
    // A purged row counts as seen although its file does not exist; its mark must outlive the
    // file.
    purged.purged = "gone";
    auto with_cli = desktop_row("local_cli");
    // With a CLI id the missing desktop file does not settle the matter, so the answer is
    // Undetermined and not Missing.
    with_cli.cli_id = "0b0c1d2e-0000-4000-8000-000000000001";
    write_catalog({desktop_row("local_here"), desktop_row("local_gone"), purged, with_cli});

    HiddenState hidden;
    // local_no_row has a mark but no catalog row, so the check has nothing to say about it.
    for (auto id : {"local_here", "local_gone", "local_purged", "local_cli", "local_no_row"})
        hidden.sessions[pair_key(id)] = ready(session_mark("claude:" + std::string(id), kAccount, kLongAgo));
    hidden.projects["/w/local_here"] = ready(project_mark(kLongAgo));
    hidden.projects["/w/elsewhere"] = ready(project_mark(kLongAgo));
    fixture.set_hidden(hidden);

    // Runs the check alone first to see its raw answers. It changes no marks, so the full step
    // further down starts from the same list.
    auto recheck = choose_recheck_set(hidden, kNow);
    auto checked = hidden_recheck(fixture.engine->scan_options, fixture.catalog(), recheck);
    ASSERT_TRUE(checked) << checked.error();
    std::vector<std::pair<std::string, SightingState>> states;
    for (auto const& sighting : *checked)
        states.emplace_back(sighting.key, sighting.state);
    // Four answers for the sessions, in key order, then one for the root /w/local_here, which is
    // why that session appears twice. local_no_row and /w/elsewhere match no row and give no
    // answer.
    EXPECT_THAT(states,
        ElementsAre(::testing::Pair("claude:local_cli", SightingState::Undetermined),
            ::testing::Pair("claude:local_gone", SightingState::Missing),
            ::testing::Pair("claude:local_here", SightingState::Seen),
            ::testing::Pair("claude:local_purged", SightingState::Seen),
            ::testing::Pair("claude:local_here", SightingState::Seen)));

    std::vector<Sighting> seen_list;
    reconcile_hidden_after_scan(*fixture.engine, seen_list, fixture.catalog());
    EXPECT_EQ(seen_list.size(), 5u) << "the check's answers join the seen list";
    auto live = fixture.live();
    // Only the marks that were seen stay. Missing, Undetermined and no answer at all end alike
    // here, because these marks were already old, noted and rechecked.
    EXPECT_THAT(live.sessions, ElementsAre(::testing::Key(pair_key("local_here")), ::testing::Key(pair_key("local_purged"))));
    // A refreshed mark starts its wait over: seen now and no longer noted as unchecked.
    EXPECT_EQ(live.sessions[pair_key("local_purged")].seen_at, kNow);
    EXPECT_EQ(live.sessions[pair_key("local_purged")].unchecked_since, 0);
    EXPECT_THAT(live.projects, ElementsAre(::testing::Key("/w/local_here")));
    EXPECT_EQ(fixture.listener->announced.size(), 1u);
}

TEST_F(HiddenRecheck, UnreadableCatalogForgetsNothing)
{
    // The mark is ready to be dropped, so only the failed check protects it. An error must not be
    // read as "not seen", or an unreadable catalog would empty the list.
    fixture.tree.write("data/metadata.sqlite", "not a database");
    HiddenState hidden;
    hidden.sessions["codex:a"] = ready(session_mark("codex:a", "default", kLongAgo));
    fixture.set_hidden(hidden);

    EXPECT_FALSE(hidden_recheck(fixture.engine->scan_options, fixture.catalog(), choose_recheck_set(hidden, kNow)));
    std::vector<Sighting> seen_list;
    reconcile_hidden_after_scan(*fixture.engine, seen_list, fixture.catalog());
    EXPECT_TRUE(fixture.live().sessions.contains("codex:a"));
    EXPECT_THAT(fixture.listener->lines, IsEmpty()) << "a failed check is silent";
}

TEST_F(HiddenRecheck, OverBudgetSetFails)
{
    write_catalog({desktop_row("local_here")});
    RecheckSet recheck;
    // Built by hand because choose_recheck_set stops at four roots. A set that is too big fails as
    // a whole, so a partial answer cannot pass for marks that were not seen.
    for (int i = 0; i < 17; ++i)
        recheck.roots.insert(fmt::format("/r/{}", i));
    auto checked = hidden_recheck(fixture.engine->scan_options, fixture.catalog(), recheck);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), kHiddenRecheckOverBudget);
}

// --- after a read ---

TEST(SaveHiddenAfterRead, NewerActivityBringsTheSessionBack)
{
    EngineFixture fixture;
    HiddenState hidden;
    hidden.revision = 9;
    // The mark's account is "unknown" and the reads below pass no account; the two must still
    // match.
    hidden.sessions["claude:abc"] = session_mark("claude:abc", "unknown", kNow - kDay);
    fixture.set_hidden(hidden);

    // The last argument is the time of the newest activity found by the read. Without one there is
    // nothing to compare with the mark.
    save_hidden_after_read(*fixture.engine, {"claude:abc", std::nullopt, std::nullopt}, std::nullopt);
    EXPECT_EQ(fixture.live(), hidden) << "a read without activity does nothing";

    // Activity at kNow is a day later than the mark, so the mark goes, the revision moves from 9
    // to 10, and the change is saved and announced.
    save_hidden_after_read(*fixture.engine, {"claude:abc", std::nullopt, std::nullopt}, kNow);
    auto live = fixture.live();
    EXPECT_THAT(live.sessions, IsEmpty());
    EXPECT_EQ(live.revision, 10u);
    EXPECT_EQ(vorna::store::load_hidden_marks(fixture.hidden_json()).hidden, live);
    ASSERT_EQ(fixture.listener->announced.size(), 1u);
    EXPECT_EQ(fixture.listener->announced[0], live);
}

TEST(SaveHiddenAfterRead, OlderActivityOnlyRefreshesWhatIsDue)
{
    EngineFixture fixture;
    HiddenState hidden;
    auto recent = session_mark("codex:t", "default", kNow - kDay);
    // Seen an hour ago, so it is too fresh to be worth another save.
    recent.seen_at = kNow - 3'600'000;
    hidden.sessions["codex:t"] = recent;
    hidden.projects["/w/app"] = project_mark(kNow - 3 * kDay);
    fixture.set_hidden(hidden);

    // The activity is two days old and the mark one day old, so the session stays hidden. With no
    // refresh due either, nothing is written.
    save_hidden_after_read(*fixture.engine, {"codex:t", "default", std::nullopt}, kNow - 2 * kDay);
    EXPECT_EQ(fixture.live(), hidden);
    save_hidden_after_read(*fixture.engine, {"codex:other", "default", std::nullopt}, kNow);
    EXPECT_EQ(fixture.live(), hidden) << "a session without marks changes nothing";
    EXPECT_FALSE(fs::exists(fixture.hidden_json()));
    EXPECT_THAT(fixture.listener->announced, IsEmpty());

    // The activity is older than both marks, so neither comes back. The project was never seen and
    // is refreshed to now; the session was seen an hour ago and keeps its values. One change makes
    // revision 1.
    save_hidden_after_read(*fixture.engine, {"codex:t", "default", "/w/app"}, kNow - 4 * kDay);
    auto live = fixture.live();
    EXPECT_EQ(live.revision, 1u);
    EXPECT_EQ(live.projects["/w/app"].seen_at, kNow);
    EXPECT_EQ(live.sessions["codex:t"], recent);
    EXPECT_EQ(fixture.listener->announced.size(), 1u);
}

TEST(SaveHiddenAfterRead, DamagedFileAndRefusals)
{
    EngineFixture fixture;
    fixture.tree.write("data/hidden.json", "{");
    // The damaged file is kept aside under the same rule as after a scan: once, before the first
    // save.
    fixture.engine->hidden_set_aside_due = true;
    HiddenState hidden;
    hidden.sessions["codex:a"] = session_mark("codex:a", "default", kNow - kDay);
    hidden.sessions["codex:b"] = session_mark("codex:b", "default", kNow - kDay);
    hidden.sessions["codex:c"] = session_mark("codex:c", "default", kNow - kDay);
    fixture.set_hidden(hidden);

    // Two reads make two saves, but only the first finds the flag set, so one log line and one
    // kept copy are expected.
    save_hidden_after_read(*fixture.engine, {"codex:a", "default", std::nullopt}, kNow);
    save_hidden_after_read(*fixture.engine, {"codex:b", "default", std::nullopt}, kNow);
    EXPECT_THAT(fixture.listener->lines,
        ElementsAre("hidden.json: the damaged original is kept as hidden.unreadable-20260301T090507Z-0.json"));
    EXPECT_EQ(read_all(fixture.tree.path("data/hidden.unreadable-20260301T090507Z-0.json")), "{");
    EXPECT_EQ(fixture.live().revision, 2u);

    // From here on the file cannot be written, as its parent is a regular file.
    fixture.engine->hidden_path = fixture.tree.write("blocked", "") + "/hidden.json";
    save_hidden_after_read(*fixture.engine, {"codex:c", "default", std::nullopt}, kNow);
    // The failed save keeps the mark, so a later read can still bring the session back.
    EXPECT_TRUE(fixture.live().sessions.contains("codex:c"));
    EXPECT_EQ(fixture.listener->lines.back(), "hidden preferences could not be saved after reading the session");
    // Still the two announcements from codex:a and codex:b; the change that could not be saved is
    // not announced.
    EXPECT_EQ(fixture.listener->announced.size(), 2u);
}
