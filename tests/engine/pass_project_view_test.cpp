/*
 * Exercises the code that turns scanned session records into the view of one project. The first
 * tests call shell_quote, surface_word and slot_triples directly with tables of inputs and
 * expected results. The others fill a Fixture with records and call build_project_view through it,
 * then compare the returned fields. A test adds its records and sets their fields before it asks
 * for the view, and passes an ActivitySummary only when activity data matters. Time is a fixed
 * constant handed to the builder, so expected times are written as offsets from it.
 */
#include "engine/foundations/session_record.h"
#include "engine/pass/project_view.h"

#include "engine/foundations/timefmt.h"

#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::pass;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Kept as a double because record times can carry fractions of a second, as the 60.25 second
// offset in SessionMembers does.
constexpr double kNow = 1'700'000'000;

// Text made only of plain characters comes back unchanged, and the rest is wrapped in single
// quotes. Position matters too: a=b stays bare, but =ls and -rf are quoted because of their first
// character. Empty text must become a pair of quotes, or the shell would see no argument at all.
TEST(ShellQuote, Cases)
{
    struct Case {
        std::string text;
        std::string quoted;
    };
    // A single quote cannot be escaped inside single quotes, so the quoted part is closed, the
    // quote is written inside double quotes, and a new quoted part opens. For /w/it's this gives
    // '/w/it', then "'", then 's', which the shell joins into one word.
    Case const cases[] = {
        {"abc-1", "abc-1"},
        {"3f2a9c1e-0000-4000-8000-000000000001", "3f2a9c1e-0000-4000-8000-000000000001"},
        {"/w/a_b@c%d+e=f:g,h.i/j-k", "/w/a_b@c%d+e=f:g,h.i/j-k"},
        {"/Users/me/My Project", "'/Users/me/My Project'"},
        {"/w/it's", "'/w/it'\"'\"'s'"},
        {"''", "''\"'\"''\"'\"''"},
        {"", "''"},
        {"=ls", "'=ls'"},    // zsh would put the path of ls here
        {"-rf", "'-rf'"},
        {"a=b", "a=b"},
        {"~/w", "'~/w'"},
        {"$HOME", "'$HOME'"},
        {"a`b`", "'a`b`'"},
        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
        {"a\nb", "'a\nb'"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
}

// For claude, a desktop surface wins over the entry: desktop with sdk-ts is still desktop. On cli
// the entry decides, so claude-desktop gives desktop, sdk-ts gives automated, and cli or no entry
// gives terminal. The codex row with sdk-ts shows that the entry is not used for that tool.
TEST(SurfaceWord, Cases)
{
    struct Case {
        std::string tool;
        std::string surface;
        std::optional<std::string> entry;
        std::string word;
    };
    Case const cases[] = {
        {"claude", "desktop", "cli", "desktop"},
        {"claude", "cli", "claude-desktop", "desktop"},
        {"claude", "cli", "sdk-ts", "automated"},
        {"claude", "desktop", "sdk-ts", "desktop"},
        {"claude", "cli", "cli", "terminal"},
        {"claude", "cli", std::nullopt, "terminal"},
        {"codex", "cli", "sdk-ts", "terminal"},
        {"codex", "desktop", std::nullopt, "desktop"},
        {"antigravity", "app", std::nullopt, "desktop"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(surface_word(c.tool, c.surface, c.entry), c.word) << c.tool << " " << c.surface;
}

TEST(SlotTriples, FromTheWindowStart)
{
    // A window starting at 1'000'000 begins in slot 3333, so that slot becomes offset 0, 3334
    // becomes 1 and 3400 becomes 67. This fits slots of 300 seconds, as 1'000'000 / 300 rounds
    // down to 3333. Slot 3332 lies before the window and is dropped, and 3335 is dropped because
    // both its counts are zero.
    std::map<std::int64_t, std::array<std::uint32_t, 2>> slots = {
        {3332, {9, 9}}, {3333, {1, 2}}, {3334, {3, 4}}, {3335, {0, 0}}, {3400, {0, 5}}};
    EXPECT_THAT(slot_triples(slots, 1'000'000),
        ElementsAre(SlotTriple {0, 1, 2}, SlotTriple {1, 3, 4}, SlotTriple {67, 0, 5}));
    EXPECT_THAT(slot_triples({}, 1'000'000), IsEmpty());
    // Data that lies wholly before the window gives the same empty list as no data.
    EXPECT_THAT(slot_triples({{10, {1, 1}}}, 1'000'000), IsEmpty());
}

// One project in a real folder tree, so that working folders resolve.
struct Fixture {
    // Members are initialised in the order they are declared, and both root and guard are built
    // from tree, so tree has to stay first.
    TempTree tree;
    std::string root = tree.mkdir("w/app");
    std::shared_ptr<ReadGuard> guard
        = std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});
    // The project refers to its records by index in this vector, so entries must not be reordered
    // or removed once add has stored their positions.
    std::vector<SessionRecord> records;
    ScanProject project;

    Fixture()
    {
        project.root = root;
        project.name = "app";
        project.last_activity = kNow - 60;
    }

    // The returned reference points into the records vector, and the next add may reallocate it.
    // Finish setting fields on one record before adding another, as the tests here do.
    SessionRecord& add(std::string const& tool, std::string const& id, double updated = kNow - 60)
    {
        auto record = new_session_record(tool, id);
        // The same tool:id form is the key into the maps of an ActivitySummary, for example
        // claude:main in WithActivityData.
        record.key = tool + ":" + id;
        record.account = "default";
        record.updated = updated;
        record.status = "moved";
        record.time_bucket = "now";
        record.title = "Session " + id;
        // Taken before the push, so the size is the index the new record is about to get.
        project.sessions.push_back(records.size());
        records.push_back(std::move(record));
        return records.back();
    }

    // Builds afresh on each call, so a test can change the project and ask again, as
    // ProjectMembers does. A null activity means no activity data was gathered, which differs from
    // a summary that holds nothing for a session.
    ProjectView view(ActivitySummary const* activity = nullptr)
    {
        return build_project_view(project, records, *guard, activity, kNow);
    }
};

// The view orders its sessions itself, so tests look them up by id instead of by the order of
// adding. The result refers into the view, which must be kept in a variable while it is used.
SessionView const& session_of(ProjectView const& view, std::string const& id)
{
    for (auto const& session : view.sessions) {
        if (session.id == id)
            return session;
    }
    // Throwing makes the test fail at once with the id, since there is no session to return a
    // reference to.
    throw std::runtime_error("no session " + id);
}

// The link and the command are decided separately, so either can be missing. For claude the link
// needs a local id starting with local_ and a session that is not archived, while the command
// needs a cli id and a folder. An archived codex session keeps its link, and its command never
// changes folder. For antigravity the folder is optional but the id is not.
TEST(ResumeCommands, ByTool)
{
    struct Case {
        char const* name;
        std::string tool;
        std::string id;
        std::optional<std::string> local_id;
        std::optional<std::string> cli_id;
        std::optional<std::string> cwd;
        bool archived;
        std::optional<std::string> open_url;
        std::optional<std::string> resume_cmd;
    };
    // Ids are percent-encoded in links and shell-quoted in commands, so t 1?x becomes t%201%3Fx in
    // one and 't 1?x' in the other. Quoting does not help with a leading dash, because the shell
    // strips the quotes and the program still reads an option. Such an id or folder therefore
    // gives no command, though the codex link for -t1 remains.
    Case const cases[] = {
        {"claude", "claude", "s1", "local_123", "abc-1", "/Users/me/My Project", false,
            "claude://code/continue?session=local_123", "cd '/Users/me/My Project' && claude --resume abc-1"},
        {"claude folder with a quote", "claude", "s1", std::nullopt, "abc-1", "/w/it's", false, std::nullopt,
            "cd '/w/it'\"'\"'s' && claude --resume abc-1"},
        {"claude without a folder", "claude", "s1", "local_1", "abc-1", std::nullopt, false,
            "claude://code/continue?session=local_1", std::nullopt},
        {"claude with an empty folder", "claude", "s1", std::nullopt, "abc-1", "", false, std::nullopt,
            std::nullopt},
        {"claude with an empty cli id", "claude", "s1", std::nullopt, "", "/w", false, std::nullopt, std::nullopt},
        {"claude local id of the prefix alone", "claude", "s1", "local_", std::nullopt, std::nullopt, false,
            "claude://code/continue?session=local_", std::nullopt},
        {"claude local id too short", "claude", "s1", "local", std::nullopt, std::nullopt, false, std::nullopt,
            std::nullopt},
        {"claude local id of another form", "claude", "s1", "remote_1", std::nullopt, std::nullopt, false,
            std::nullopt, std::nullopt},
        {"claude archived", "claude", "s1", "local_1", "abc-1", "/w", true, std::nullopt,
            "cd /w && claude --resume abc-1"},
        {"claude local id that would change the link", "claude", "s1", "local_1&x=/y#z", std::nullopt,
            std::nullopt, false, "claude://code/continue?session=local_1%26x%3D%2Fy%23z", std::nullopt},
        {"claude cli id that reads as an option", "claude", "s1", std::nullopt, "-rf", "/w", false, std::nullopt,
            std::nullopt},
        {"claude folder that reads as an option", "claude", "s1", std::nullopt, "abc", "-w", false, std::nullopt,
            std::nullopt},
        {"codex", "codex", "019a-t1", std::nullopt, std::nullopt, std::nullopt, false, "codex://threads/019a-t1",
            "codex resume 019a-t1"},
        {"codex archived", "codex", "t1", std::nullopt, std::nullopt, "/w", true, "codex://threads/t1",
            "codex resume t1"},
        {"codex odd id", "codex", "t 1?x", std::nullopt, std::nullopt, std::nullopt, false,
            "codex://threads/t%201%3Fx", "codex resume 't 1?x'"},
        {"codex id that reads as an option", "codex", "-t1", std::nullopt, std::nullopt, std::nullopt, false,
            "codex://threads/-t1", std::nullopt},
        {"codex zsh equals", "codex", "=t1", std::nullopt, std::nullopt, std::nullopt, false,
            "codex://threads/%3Dt1", "codex resume '=t1'"},
        {"antigravity with a folder", "antigravity", "c1", std::nullopt, std::nullopt, "/w/my app", false,
            std::nullopt, "cd '/w/my app' && agy --resume c1"},
        {"antigravity with an empty folder", "antigravity", "c1", std::nullopt, std::nullopt, "", false,
            std::nullopt, "agy --resume c1"},
        {"antigravity without a folder", "antigravity", "c1", std::nullopt, std::nullopt, std::nullopt, false,
            std::nullopt, "agy --resume c1"},
        {"antigravity without an id", "antigravity", "", std::nullopt, std::nullopt, "/w", false, std::nullopt,
            std::nullopt},
        {"opencode", "opencode", "ses_1", "local_1", "abc", "/w", false, std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        // A new fixture for each row keeps the view at exactly one session, which the index 0
        // below relies on.
        Fixture fixture;
        auto& record = fixture.add(c.tool, c.id);
        record.local_id = c.local_id;
        record.cli_id = c.cli_id;
        record.cwd = c.cwd;
        record.archived = c.archived;
        auto view = fixture.view();
        ASSERT_EQ(view.sessions.size(), 1u);
        EXPECT_EQ(view.sessions[0].open_url, c.open_url) << c.name;
        EXPECT_EQ(view.sessions[0].resume_cmd, c.resume_cmd) << c.name;
    }
}

TEST(ProjectView, ProjectMembers)
{
    Fixture fixture;
    fixture.project.is_dravenor = true;
    fixture.project.open_requests = 2;
    fixture.project.is_protected = true;
    fixture.project.protected_reason = "system folder";
    fixture.project.gone = true;
    fixture.project.section_names = {"running", "waiting"};
    // These totals differ from what the added sessions would give: one session is archived, yet 6
    // is expected in the view. The view must copy them from the project and not count again.
    fixture.project.running = 1;
    fixture.project.waiting = 2;
    fixture.project.suggested = 3;
    fixture.project.moved = 4;
    fixture.project.quiet = 5;
    fixture.project.archived = 6;
    fixture.project.note = nlohmann::json {{"text", "ship it"}};
    fixture.add("claude", "a", kNow - 500);
    fixture.add("claude", "b", kNow - 400).spawned = true;
    fixture.add("codex", "c", kNow - 300);
    fixture.add("opencode", "d", kNow - 300);
    fixture.add("gemini", "e", kNow - 300);
    auto& archived = fixture.add("antigravity", "f", kNow - 10);
    archived.archived = true;
    archived.spawned = true;
    fixture.add("codex", "g", kNow - 10); // ties the archived one: the first wins

    // The tool counts leave out archived sessions but keep spawned ones: claude is 2 with b
    // included, and antigravity is 0. The spawned count is 1 because f, though spawned, is
    // archived.
    auto view = fixture.view();
    EXPECT_EQ(view.name, "app");
    EXPECT_EQ(view.root, fixture.root);
    EXPECT_EQ(view.note, (nlohmann::json {{"text", "ship it"}}));
    EXPECT_EQ(view.counts.running, 1u);
    EXPECT_EQ(view.counts.archived, 6u);
    EXPECT_EQ(view.last_activity, timefmt::local_time_text_ms(kNow - 60));
    EXPECT_EQ(view.time_bucket, "now");
    EXPECT_EQ(view.tools.claude, 2u);
    EXPECT_EQ(view.tools.codex, 2u);
    EXPECT_EQ(view.tools.opencode, 1u);
    EXPECT_EQ(view.tools.antigravity, 0u);
    EXPECT_EQ(view.tools.spawned, 1u);
    EXPECT_EQ(view.last_used, "antigravity");
    EXPECT_TRUE(view.is_dravenor);
    EXPECT_EQ(view.open_requests, 2u);
    EXPECT_TRUE(view.is_protected);
    EXPECT_EQ(view.protected_reason, "system folder");
    EXPECT_TRUE(view.gone);
    EXPECT_THAT(view.sections, ElementsAre("running", "waiting"));
    EXPECT_EQ(view.activity, std::nullopt);
    ASSERT_EQ(view.sessions.size(), 7u);
    // f shares the newest time with g and still comes last, so being archived outweighs recency in
    // the order.
    EXPECT_EQ(view.sessions.back().id, "f"); // archived last

    // A JSON null note must come out as no note, and a missing name as empty text, both on the
    // project and in the project field of its sessions.
    fixture.project.note = nullptr;
    fixture.project.name.reset();
    auto plain = fixture.view();
    EXPECT_EQ(plain.note, std::nullopt);
    EXPECT_EQ(plain.name, "");
    EXPECT_EQ(plain.sessions[0].project, "");
}

// The archived claude session is the newest, so it sets last_used even though it adds nothing to
// the tool counts.
TEST(ProjectView, LastUsedCountsArchivedSessions)
{
    Fixture fixture;
    fixture.add("codex", "c", kNow - 300);
    fixture.add("claude", "a", kNow - 10).archived = true;
    auto view = fixture.view();
    EXPECT_EQ(view.last_used, "claude");
    EXPECT_EQ(view.tools.claude, 0u);
}

TEST(ProjectView, SessionMembers)
{
    Fixture fixture;
    fixture.tree.mkdir("w/app/sub");
    // The link leads to the project root by another path, which tests that folders are compared
    // after resolving and not as text.
    fixture.tree.symlink("link", "w/app");

    auto& full = fixture.add("claude", "s1", kNow - 60.25);
    full.local_id = "local_1";
    full.cli_id = "cli-1";
    full.account = "acct/org";
    full.account_label = nlohmann::json("Work");
    full.cwd = fixture.tree.path("w/app/sub");
    full.status = "suggested";
    full.reason = WaitItem {"offer", "Try this"};
    full.live = "open";
    full.origin = "scheduled";
    full.parent = "p0";
    full.spawned_from_title = "Parent title";
    full.is_new = true;
    full.entry = "sdk-ts";
    full.purged = "gone";
    full.started_ts = kNow - 3600;
    // A title is carried as JSON, so even an object must reach the view unchanged.
    full.title = nlohmann::json {{"odd", true}};

    auto& linked = fixture.add("claude", "s2");
    linked.cwd = fixture.tree.path("link");
    linked.status = "waiting";
    linked.reason = WaitItem {"ask", nullptr};
    linked.parent = "";

    // An update time of 0 stands for unknown, so the view must give no last activity instead of a
    // time at the epoch.
    auto& bare = fixture.add("codex", "s3", 0);
    bare.cwd = "";
    bare.title = nullptr;

    auto view = fixture.view();
    auto const& a = session_of(view, "s1");
    EXPECT_EQ(a.key, "claude:s1");
    EXPECT_EQ(a.tool, "claude");
    EXPECT_EQ(a.local_id, "local_1");
    EXPECT_EQ(a.cli_session_id, "cli-1");
    EXPECT_EQ(a.account, "acct/org");
    EXPECT_EQ(a.account_label, nlohmann::json("Work"));
    EXPECT_EQ(a.project, "app");
    EXPECT_EQ(a.project_root, fixture.root);
    EXPECT_EQ(a.cwd, fixture.tree.path("w/app/sub"));
    EXPECT_EQ(a.started_in, fixture.tree.path("w/app/sub"));
    EXPECT_EQ(a.title, (nlohmann::json {{"odd", true}}));
    EXPECT_EQ(a.status, "suggested");
    // The reason on the record says offer, but a suggested session reports suggested. The waiting
    // session s2 below reports the kind of its reason, ask.
    EXPECT_EQ(a.reason_kind, "suggested");
    EXPECT_EQ(a.last_activity, timefmt::local_time_text_ms(kNow - 60.25));
    EXPECT_EQ(a.time_bucket, "now");
    EXPECT_EQ(a.live, "open");
    EXPECT_EQ(a.surface, "cli");
    EXPECT_EQ(a.kind, "scheduled");
    ASSERT_TRUE(a.spawned_from);
    EXPECT_EQ(a.spawned_from->id, "p0");
    EXPECT_EQ(a.spawned_from->title, "Parent title");
    EXPECT_TRUE(a.is_new);
    EXPECT_EQ(a.started_at, timefmt::local_time_text_ms(kNow - 3600));
    EXPECT_FALSE(a.started_at_null);
    EXPECT_EQ(a.entry, "sdk-ts");
    EXPECT_EQ(a.app, "automated");
    EXPECT_EQ(a.purged, "gone");
    // Without an activity summary these three stay unset, so that unknown is not mistaken for zero
    // or empty.
    EXPECT_EQ(a.subagents, std::nullopt);
    EXPECT_EQ(a.prompts, std::nullopt);
    EXPECT_EQ(a.activity, std::nullopt);

    auto const& b = session_of(view, "s2");
    EXPECT_EQ(b.reason_kind, "ask");
    // The folder is shown as recorded, link and all. Only started_in uses the resolved path, and
    // it is filled in only when that differs from the root.
    EXPECT_EQ(b.cwd, fixture.tree.path("link"));
    EXPECT_EQ(b.started_in, std::nullopt); // resolves to the project root
    // An empty parent id counts as no parent.
    EXPECT_EQ(b.spawned_from, std::nullopt);
    EXPECT_EQ(b.app, std::nullopt);

    auto const& c = session_of(view, "s3");
    EXPECT_EQ(c.cwd, std::nullopt);
    EXPECT_EQ(c.started_in, std::nullopt);
    EXPECT_EQ(c.last_activity, std::nullopt);
    EXPECT_EQ(c.title, nullptr);
    EXPECT_EQ(c.reason_kind, std::nullopt);
    EXPECT_EQ(c.started_at, std::nullopt);
    // No start time and a false flag means the value is simply absent. The flag turns true only
    // when activity data was supplied and still gave no start, as WithActivityData shows.
    EXPECT_FALSE(c.started_at_null);

    // waiting before suggested before the undated moved one
    EXPECT_EQ(view.sessions[0].id, "s2");
    EXPECT_EQ(view.sessions[1].id, "s1");
    EXPECT_EQ(view.sessions[2].id, "s3");
}

TEST(ProjectView, WithActivityData)
{
    Fixture fixture;
    fixture.add("claude", "main").subagents = 2;
    fixture.add("claude", "helper").origin = "subagent";
    fixture.add("codex", "quiet").subagents = 5;
    auto& dated = fixture.add("codex", "dated");
    dated.started_ts = kNow - 7200;

    // The record and the summary can both hold a value. For sub-agents the larger one wins: main
    // has 2 and 6 and gives 6, quiet has 5 and 1 and gives 5. For the start time the record wins,
    // so dated keeps its own and ignores 1'000'200.
    ActivitySummary activity;
    activity.start = 1'000'000;
    activity.sessions["claude:main"] = {.series = {{3333, {1, 2}}, {3334, {1, 0}}}, .prompts = 4, .first = 1'000'100};
    activity.sessions["claude:helper"] = {.series = {{3333, {7, 7}}}, .prompts = 1, .first = 0};
    activity.sessions["codex:dated"] = {.series = {{3334, {0, 3}}}, .prompts = 2, .first = 1'000'200};
    activity.subagents["claude:main"] = 6;
    activity.subagents["codex:quiet"] = 1;

    auto view = fixture.view(&activity);
    // The project total adds up its sessions slot by slot but skips those whose origin is
    // subagent. Slot 3334 is {1, 0} from main plus {0, 3} from dated, giving {1, 3}. The {7, 7} of
    // helper is left out here but still appears in its own activity.
    EXPECT_THAT(*view.activity, ElementsAre(SlotTriple {0, 1, 2}, SlotTriple {1, 1, 3}));

    auto const& main = session_of(view, "main");
    EXPECT_EQ(main.subagents, 6u);
    EXPECT_EQ(main.prompts, 4u);
    EXPECT_THAT(*main.activity, ElementsAre(SlotTriple {0, 1, 2}, SlotTriple {1, 1, 0}));
    EXPECT_EQ(main.started_at, local_time_text(1'000'100));

    auto const& helper = session_of(view, "helper");
    EXPECT_THAT(*helper.activity, ElementsAre(SlotTriple {0, 7, 7}));
    EXPECT_EQ(helper.started_at, std::nullopt); // first seen unknown
    EXPECT_TRUE(helper.started_at_null);

    auto const& quiet = session_of(view, "quiet");
    EXPECT_EQ(quiet.subagents, 5u);
    // quiet has no entry among the summary's sessions, so with a summary present it gets zero
    // prompts and an empty list instead of unset values.
    EXPECT_EQ(quiet.prompts, 0u);
    EXPECT_THAT(*quiet.activity, IsEmpty());
    EXPECT_TRUE(quiet.started_at_null);

    auto const& with_start = session_of(view, "dated");
    EXPECT_EQ(with_start.started_at, timefmt::local_time_text_ms(kNow - 7200));
    EXPECT_FALSE(with_start.started_at_null);
}

TEST(ProjectView, SubAgentsAloneGiveAnEmptyActivity)
{
    Fixture fixture;
    fixture.add("claude", "helper").origin = "subagent";
    ActivitySummary activity;
    activity.start = 1'000'000;
    activity.sessions["claude:helper"] = {.series = {{3333, {7, 7}}}};
    auto view = fixture.view(&activity);
    // The total must be present but empty: a summary was given, and its only session is a
    // sub-agent. An unset total is what a view built without a summary has.
    ASSERT_TRUE(view.activity);
    EXPECT_THAT(*view.activity, IsEmpty());
}

} // namespace
