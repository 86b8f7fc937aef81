/*
 * Checks how scanned session records, grouped by project, become catalog rows, and in what order
 * projects, sections, rows, sessions and accounts are listed. Small builders make records and
 * projects; a project refers to its sessions by their index in the record list handed over beside
 * it, so both must be built together. The row tests pass them through the projection and look at
 * the rows and at the count of records left out. The order tests give inputs with ties and unusual
 * values, so that the expected sequence shows both the sort keys and what happens when they are
 * equal.
 */
#include "engine/foundations/session_record.h"
#include "engine/pass/projection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::pass;
using ::testing::ElementsAre;

namespace {

constexpr double kNow = 1'700'000'000;
// 48 hours are 172'800 seconds, so the cut-off is 1'699'827'200. A time exactly here still counts
// as recent, and one second less does not; the wait cases below use both sides of this edge.
constexpr double kCutoff = kNow - 48 * 3600;

// The account depends on the tool: "acct/org" for claude, "default" for the others. Tests that
// match rows by tool, id and account rely on this. Both times get the same value, 60 seconds
// before kNow unless the test gives another, which is inside the 48 hour window.
SessionRecord record_of(std::string const& tool, std::string const& id, double updated = kNow - 60)
{
    auto record = new_session_record(tool, id);
    record.account = tool == "claude" ? "acct/org" : "default";
    record.root = "/w/app";
    record.cwd = "/w/app";
    record.title = "Fix the build";
    record.updated = updated;
    record.source_ts = updated;
    return record;
}

// The numbers in sessions are positions in the record list passed to the projection, not session
// ids. project_of({2, 0}) therefore means the third record and then the first.
ScanProject project_of(std::vector<std::size_t> sessions, std::string root = "/w/app")
{
    ScanProject project;
    project.root = std::move(root);
    project.name = "app";
    project.sessions = std::move(sessions);
    return project;
}

// The project must refer to index 0 and nothing else, because the list handed over holds a single
// record. Callers take rows.at(0), which throws instead of reading past the end if that record was
// dropped.
ProjectedRows project_one(SessionRecord const& record, ScanProject project = project_of({0}))
{
    return project_session_rows({project}, {record}, kCutoff);
}

std::vector<std::string> ids_of(std::vector<catalog::Row> const& rows)
{
    std::vector<std::string> ids;
    for (auto const& row : rows)
        ids.push_back(row.id);
    return ids;
}

TEST(SessionRows, SizeLimitsDropTheRecordAndAreCounted)
{
    struct Case {
        char const* name;
        void (*grow)(SessionRecord&, std::size_t extra);
        std::size_t limit;
    };
    // Each entry sets one field to exactly n bytes. The path fields begin with a slash and so add
    // only n - 1 letters: at the limit of 2048 that is one slash and 2047 letters, and the
    // over-limit record gets 2048 letters.
    Case const cases[] = {
        {"id", [](SessionRecord& r, std::size_t n) { r.id = std::string(n, 'i'); }, 256},
        {"account", [](SessionRecord& r, std::size_t n) { r.account = std::string(n, 'a'); }, 256},
        {"local_id", [](SessionRecord& r, std::size_t n) { r.local_id = std::string(n, 'l'); }, 256},
        {"cli_id", [](SessionRecord& r, std::size_t n) { r.cli_id = std::string(n, 'c'); }, 256},
        {"parent", [](SessionRecord& r, std::size_t n) { r.parent = std::string(n, 'p'); }, 256},
        {"root", [](SessionRecord& r, std::size_t n) { r.root = "/" + std::string(n - 1, 'r'); }, 2048},
        {"cwd", [](SessionRecord& r, std::size_t n) { r.cwd = "/" + std::string(n - 1, 'w'); }, 2048},
        {"source", [](SessionRecord& r, std::size_t n) { r.source = "/" + std::string(n - 1, 's'); }, 2048},
    };
    for (auto const& c : cases) {
        auto at_limit = record_of("claude", "s1");
        c.grow(at_limit, c.limit);
        auto over = record_of("claude", "s2");
        c.grow(over, c.limit + 1);
        // Both records go through one call, so the result shows that the limit itself is still
        // allowed, that limit + 1 is not, and that an oversized record is left out alone without
        // taking its neighbour or the project with it.
        auto projected = project_session_rows({project_of({0, 1})}, {at_limit, over}, kCutoff);
        EXPECT_EQ(projected.rows.size(), 1u) << c.name;
        EXPECT_EQ(projected.over_limits, 1u) << c.name;
    }
}

// The two-byte é makes the two ways of counting differ. A limit on characters would accept the
// second account, which has exactly 256 of them, but its 257 bytes are one too many.
TEST(SessionRows, LimitsCountBytesNotCharacters)
{
    auto record = record_of("claude", "s1");
    record.account = std::string(254, 'a') + "\xC3\xA9"; // 255 characters in 256 bytes
    EXPECT_EQ(project_one(record).over_limits, 0u);
    record.account = std::string(255, 'a') + "\xC3\xA9"; // 256 characters in 257 bytes
    EXPECT_EQ(project_one(record).over_limits, 1u);
}

TEST(SessionRows, TitlesAndNamesAreCutByCharacters)
{
    auto record = record_of("claude", "s1");
    std::string long_title;
    for (int i = 0; i < 300; ++i)
        long_title += "\xC3\xA9"; // é, two bytes each
    record.title = long_title;
    auto project = project_of({0});
    project.name = std::string(300, 'n');
    auto row = project_one(record, project).rows.at(0);
    // The title has 300 characters in 600 bytes. It is cut to 256 characters, which are 512 bytes
    // here; a cut at 256 bytes would leave only 128 of them. Unlike an oversized id or path, a
    // long title shortens the row's text and does not drop the row.
    EXPECT_EQ(row.title, long_title.substr(0, 512));
    EXPECT_EQ(row.project_name, std::string(256, 'n'));

    // The title is a JSON value, so it can be something other than text. Empty text, null and a
    // number all end as the same placeholder, while a project without a name gives an empty string
    // instead.
    for (auto const& title : {nlohmann::json(""), nlohmann::json(nullptr), nlohmann::json(42)}) {
        record.title = title;
        EXPECT_EQ(project_one(record).rows.at(0).title, "(untitled)") << title.dump();
    }
    project.name.reset();
    EXPECT_EQ(project_one(record, project).rows.at(0).project_name, "");
}

TEST(SessionRows, CopiesTheRecordAndTheProjectFacts)
{
    auto record = record_of("codex", "t-1");
    record.local_id = "local_1";
    record.cli_id = "cli-1";
    record.source = "/h/.codex/sessions/a.jsonl";
    record.parent = "t-0";
    record.subagents = 3;
    record.prompts = 7;
    record.codex_store = "#codex-0123456789ab";
    record.ag_store = "ag";
    record.started_ts = kNow - 600;
    record.archived = true;
    record.status = "quiet";
    record.surface = "desktop";
    // 40 characters go in and 32 are expected back, so this field is shortened like a title and is
    // not a reason to drop the record.
    record.entry = std::string(40, 'e');
    record.purged = "gone";
    auto project = project_of({0});
    project.gone = true;

    auto row = project_one(record, project).rows.at(0);
    // The key joins tool and id with a colon. The page cursors of the reader loop use keys of the
    // same form, such as "codex:c1".
    EXPECT_EQ(row.key, "codex:t-1");
    EXPECT_EQ(row.tool, "codex");
    EXPECT_EQ(row.account, "default");
    EXPECT_EQ(row.local_id, "local_1");
    EXPECT_EQ(row.cli_id, "cli-1");
    EXPECT_EQ(row.cwd, "/w/app");
    EXPECT_EQ(row.root, "/w/app");
    EXPECT_EQ(row.project_name, "app");
    EXPECT_EQ(row.source, "/h/.codex/sessions/a.jsonl");
    EXPECT_EQ(row.parent, "t-0");
    EXPECT_EQ(row.subagents, 3u);
    EXPECT_EQ(row.prompts, 7u);
    EXPECT_EQ(row.codex_store, "#codex-0123456789ab");
    EXPECT_EQ(row.ag_store, "ag");
    EXPECT_EQ(row.source_ts, kNow - 60);
    EXPECT_EQ(row.updated, kNow - 60);
    EXPECT_EQ(row.started_ts, kNow - 600);
    EXPECT_TRUE(row.archived);
    EXPECT_EQ(row.surface, "desktop");
    EXPECT_EQ(row.entry, std::string(32, 'e'));
    EXPECT_EQ(row.purged, "gone");
    EXPECT_TRUE(row.folder_gone);
}

TEST(SessionRows, StatusAndWaitKind)
{
    struct Case {
        char const* name;
        std::string status;
        std::optional<std::string> reason;
        bool transient;
        bool derived;
        double updated;
        std::string row_status;
        std::optional<std::string> wait_kind;
    };
    // A wait that is only known live is not stored as waiting: it becomes "moved" when updated is
    // at or after the cut-off and "quiet" when it is older. A NaN time compares false with
    // everything and must end as "quiet" too. A kind is expected only for the statuses waiting and
    // suggested, and only if it was not derived.
    Case const cases[] = {
        {"waiting keeps its kind", "waiting", "ask", false, false, kNow - 60, "waiting", "ask"},
        {"suggested keeps its kind", "suggested", "offer", false, false, kNow - 60, "suggested", "offer"},
        {"transient wait inside the window", "waiting", "ask", true, false, kNow - 60, "moved", std::nullopt},
        {"transient wait at the cut-off", "waiting", "ask", true, false, kCutoff, "moved", std::nullopt},
        {"transient wait before the cut-off", "waiting", "ask", true, false, kCutoff - 1, "quiet", std::nullopt},
        {"transient wait undatable", "waiting", "ask", true, false, std::nan(""), "quiet", std::nullopt},
        {"derived kind is not stored", "waiting", "needs you", false, true, kNow - 60, "waiting", std::nullopt},
        {"quiet never has a kind", "quiet", "ask", false, false, kNow - 60, "quiet", std::nullopt},
        {"running never has a kind", "running", "ask", false, false, kNow - 60, "running", std::nullopt},
        {"transient only matters when waiting", "running", std::nullopt, true, false, kCutoff - 1, "running",
            std::nullopt},
        {"kind cut to 32", "waiting", std::string(40, 'k'), false, false, kNow - 60, "waiting",
            std::string(32, 'k')},
    };
    for (auto const& c : cases) {
        auto record = record_of("claude", "s1", c.updated);
        record.status = c.status;
        // The reason stays unset where the case has none, so an absent reason and a reason that
        // must be ignored are tested as separate inputs.
        if (c.reason)
            record.reason = WaitItem {*c.reason, nullptr};
        record.live_wait_only = c.transient;
        record.wait_kind_derived = c.derived;
        auto row = project_one(record).rows.at(0);
        EXPECT_EQ(row.status, c.row_status) << c.name;
        EXPECT_EQ(row.wait_kind, c.wait_kind) << c.name;
    }
}

TEST(SessionRows, ProjectsInFormedOrderSessionsInProjectOrder)
{
    std::vector<SessionRecord> records = {record_of("claude", "a"), record_of("codex", "b"),
        record_of("claude", "c"), record_of("opencode", "d")};
    // The index lists are deliberately not ascending. {2, 0} gives "c", "a" and {3, 1} gives "d",
    // "b", so a projection that walked the records in their own order, or sorted them, would fail.
    auto first = project_of({2, 0}, "/w/one");
    auto second = project_of({3, 1}, "/w/two");
    auto projected = project_session_rows({first, second}, records, kCutoff);
    EXPECT_THAT(ids_of(projected.rows), ElementsAre("c", "a", "d", "b"));
    EXPECT_EQ(projected.over_limits, 0u);
}

// Rows written over those of an earlier call keep nothing of them: every
// member an earlier row had set (a wait kind, an entry, a project name, a
// purge) is the fresh row's, and extra rows go.
TEST(SessionRows, RowsWrittenOverEarlierOnesEqualFreshOnes)
{
    auto full = [](std::string const& id) {
        auto record = record_of("claude", id);
        record.local_id = "local_" + id;
        record.cli_id = "cli-" + id;
        record.parent = "p-" + id;
        record.entry = "cli";
        record.source = "/w/" + id + ".jsonl";
        record.codex_store = "/store";
        record.ag_store = "/ag";
        record.purged = "gone";
        record.archived = true;
        record.subagents = 3;
        record.prompts = 7;
        record.started_ts = kNow - 600;
        record.status = "waiting";
        record.reason = WaitItem {"question", nullptr};
        record.surface = "desktop";
        return record;
    };
    // Sets as little as possible, so that anything left over from a full row would show. Record
    // "x" lands in the place where the row of "a" was, with its wait kind, parent, entry and
    // purge.
    auto bare = [](std::string const& id) {
        auto record = new_session_record("codex", id);
        record.title = nullptr;
        return record;
    };
    std::vector<SessionRecord> const before = {full("a"), full("b"), full("c")};
    auto named = project_of({0, 1, 2});
    named.gone = true;
    auto earlier = project_session_rows({named}, before, kCutoff).rows;

    std::vector<SessionRecord> const after = {bare("x"), full("y")};
    // This project has no name and is not marked as gone, while the earlier one had both. The
    // project facts in a reused row must therefore be reset as well as those of the session.
    ScanProject unnamed;
    unnamed.root = "/w/other";
    unnamed.sessions = {0, 1};
    auto const fresh = project_session_rows({unnamed}, after, kCutoff);
    auto const reused = project_session_rows({unnamed}, after, kCutoff, std::move(earlier));
    // Three earlier rows meet two new records, so equality also requires that the third row is
    // removed. Comparing whole rows covers fields that no other check here names.
    EXPECT_EQ(reused.rows, fresh.rows);
    EXPECT_EQ(reused.over_limits, fresh.over_limits);
}

TEST(Orders, ProjectsNewestFirstAndStable)
{
    std::vector<ScanProject> projects(4);
    projects[0].last_activity = 10;
    projects[1].last_activity = 30;
    projects[2].last_activity = 10;
    projects[3].last_activity = -std::numeric_limits<double>::infinity();
    // The results are indexes into projects. 30 comes first, the two tens keep their input order 0
    // then 2, and minus infinity, as for a project without dated activity, sorts last without
    // special treatment.
    EXPECT_THAT(order_projects(projects), ElementsAre(1, 0, 2, 3));
}

TEST(Orders, SectionsNewestFirstAndRoots)
{
    std::vector<ScanProject> projects(3);
    projects[0].root = "/a";
    projects[1].root = "/b";
    projects[2].root = "/c";
    std::vector<SectionEntry> entries = {{0, 5}, {2, 9}, {1, 5}};
    order_section(entries);
    // An entry pairs a project index with a time. The two entries at 5 keep the order they were
    // given in, and section_roots then only looks up each index, so it must run after the sort.
    EXPECT_THAT(entries, ElementsAre(SectionEntry {2, 9}, SectionEntry {0, 5}, SectionEntry {1, 5}));
    EXPECT_THAT(section_roots(entries, projects), ElementsAre("/c", "/a", "/b"));
}

TEST(Orders, RowsSeenThisPassFirst)
{
    std::vector<SessionRecord> records = {record_of("claude", "a"), record_of("codex", "b"),
        record_of("claude", "c"), record_of("gemini", "d")};
    auto rows = project_session_rows({project_of({0, 1, 2, 3})}, records, kCutoff).rows;

    auto unchanged = rows;
    order_rows_for_catalog(unchanged, {});
    EXPECT_THAT(ids_of(unchanged), ElementsAre("a", "b", "c", "d"));

    // A stored tool text other than the three known ones reads as antigravity.
    SeenThisPass seen = {{"claude", "c", "acct/org"}, {"antigravity", "d", "default"}, {"codex", "b", "other"}};
    // Matching needs tool, id and account together. "b" was seen under the account "other" but its
    // row has "default", so it stays among the unseen. Seen rows come first, and both groups keep
    // their earlier order: "c", "d" and then "a", "b".
    order_rows_for_catalog(rows, seen);
    EXPECT_THAT(ids_of(rows), ElementsAre("c", "d", "a", "b"));
}

TEST(Orders, ProjectSessions)
{
    std::vector<SessionRecord> records;
    auto add = [&](std::string id, std::string status, double updated, bool archived = false) {
        // Only "x" is a codex session. It shares status and time with "quiet-new", which makes the
        // pair a tie between two tools.
        auto record = record_of(id == "x" ? "codex" : "claude", id, updated);
        record.status = std::move(status);
        record.archived = archived;
        records.push_back(std::move(record));
    };
    add("archived-running", "running", kNow, true);
    add("quiet-new", "quiet", kNow - 10);
    add("paused", "paused", kNow);
    add("waiting-old", "waiting", kNow - 500);
    add("running", "running", kNow - 900);
    add("waiting-new", "waiting", kNow - 100);
    add("x", "quiet", kNow - 10);
    add("archived-quiet", "quiet", kNow - 5, true);
    add("quiet-old", "quiet", kNow - 99);

    std::vector<std::size_t> all(records.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    std::vector<std::string> ids;
    for (auto index : order_project_sessions(project_of(all), records))
        ids.push_back(records[index].id);
    // Archived sessions come after all others, even a running one with the newest time. Within
    // each part the status rank decides, then the newer time: "running" at kNow - 900 beats the
    // newer waits. "paused" is no ranked status, so it follows the quiet ones although it is the
    // most recent.
    EXPECT_THAT(ids, ElementsAre("running", "waiting-new", "waiting-old", "quiet-new", "x", "quiet-old", "paused",
                         "archived-running", "archived-quiet"));
}

TEST(Orders, Accounts)
{
    auto entry_of = [](std::string id, std::string tool, std::uint64_t sessions) {
        AccountEntry entry;
        entry.id = std::move(id);
        entry.tool = std::move(tool);
        entry.sessions = sessions;
        return entry;
    };
    std::vector<AccountEntry> accounts = {entry_of("c3", "codex", 3), entry_of("a10", "claude", 10),
        entry_of("a12", "claude", 12), entry_of("b10", "claude", 10)};
    // "c3" is first in the input and has the fewest sessions, so it has to move to the end. "a10"
    // and "b10" tie at 10 and stay in the order given.
    order_accounts(accounts);
    std::vector<std::string> ids;
    for (auto const& account : accounts)
        ids.push_back(account.id);
    EXPECT_THAT(ids, ElementsAre("a12", "a10", "b10", "c3"));
}

TEST(Orders, StatusRank)
{
    EXPECT_EQ(status_rank("running"), 0);
    EXPECT_EQ(status_rank("waiting"), 1);
    EXPECT_EQ(status_rank("suggested"), 2);
    EXPECT_EQ(status_rank("moved"), 3);
    EXPECT_EQ(status_rank("quiet"), 4);
    // The comparison is by exact text: a capital letter or an empty status gets 9, the rank of
    // unknown ones, which places it behind all five known statuses.
    EXPECT_EQ(status_rank("Running"), 9);
    EXPECT_EQ(status_rank(""), 9);
}

} // namespace
