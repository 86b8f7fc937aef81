/*
 * Checks how sessions get their project root and how projects are hidden or recognised as
 * Dravenor. A root comes from the working folder or, for Claude records without one, from the
 * folder name of the transcript matched against the roots in the catalog. Temporary sessions are
 * dropped before sub-sessions are linked to the project of their topmost ancestor, and
 * settle_project_roots runs these steps together. The remaining tests cover the account, tool and
 * project filters and the folder checks, which go through a guard that refuses some places.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/project_roots.h"

#include "engine/catalog/database.h"
#include "engine/foundations/sqlite.h"
#include "tests/support/session_records.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::pass;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::ids_of;
using json = nlohmann::json;

namespace {

// Compared as plain text in the path tests, so no such folder has to exist.
constexpr std::string_view kProjects = "/h/.claude/projects";

// The home is a folder inside the tree. Projects beside it can be read, while Documents below it
// is refused.
std::shared_ptr<ReadGuard> make_guard(TempTree const& tree, std::string const& home)
{
    set_agent_folder_overrides({});
    return std::make_shared<ReadGuard>(GuardSetup {home, {}, tree.root(), real_fs_probe()});
}

// Transcript and working folder are both optional, because which of them is present decides how a
// root or a temporary session is found.
SessionRecord claude_session(std::string id, std::optional<std::string> transcript = std::nullopt,
    std::optional<std::string> cwd = std::nullopt)
{
    auto record = new_session_record("claude", id);
    record.transcript = std::move(transcript);
    record.cwd = std::move(cwd);
    return record;
}

// A record that names its parent by tool and id.
SessionRecord child(std::string tool, std::string id, std::string parent_id, json title = "child")
{
    auto record = new_session_record(tool, id);
    // Differs from the id in spawned_from on purpose. The parent is looked up by tool and id,
    // while this text just marks the session as spawned.
    record.parent = "local-" + parent_id;
    record.spawned_from = SessionRecord::SpawnedFrom {tool, parent_id};
    record.title = std::move(title);
    // root and grouping_root start out equal, so a later difference shows that linking changed the
    // grouping and left the session's own root alone.
    record.root = "/r/" + id;
    record.grouping_root = record.root;
    return record;
}

// Names no parent, so it serves as the top of a chain or as a session that must not be marked as
// spawned.
SessionRecord plain(std::string tool, std::string id, json title = "plain")
{
    auto record = new_session_record(tool, id);
    record.title = std::move(title);
    record.root = "/r/" + id;
    record.grouping_root = record.root;
    return record;
}

// A home and one further Claude store, with the resolver of the home.
struct StoreScene {
    // Declared first because home is created inside it, and members are built in order of
    // declaration.
    TempTree tree;
    std::string home = tree.mkdir("home");
    AgentStore home_store;
    RootResolver resolver;

    StoreScene()
    {
        home_store.home = home;
        home_store.claude_projects = home + "/.claude/projects";
        AgentStore extra;
        extra.home = tree.mkdir("extra");
        // Lies directly below the extra home and not in a .claude folder. A transcript's store has
        // to be found by this path and not by a fixed layout.
        extra.claude_projects = extra.home + "/projects";
        extra.store_id = "#claude-0123456789ab";
        // push_back stores a copy, so the extra store must be complete before this line.
        home_store.extra_stores.push_back(extra);
        resolver.home = home;
        resolver.codex_worktrees = home + "/.codex/worktrees";
        resolver.antigravity_worktrees = home + "/.gemini/antigravity/worktrees";
        resolver.read_guard = make_guard(tree, home);
        // Store and resolver share one guard, so both follow the same rules on refused places.
        home_store.read_guard = resolver.read_guard;
    }

    // Refers into extra_stores, so the reference ends as soon as that list is changed.
    std::string const& extra_projects() const { return home_store.extra_stores.front().claude_projects; }
};

} // namespace

TEST(ClaudeProjectFolder, NameOnlyForTranscriptsDirectlyInAProjectFolder)
{
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> name;
    };
    std::string const f(kProjects);
    // A match needs the projects folder, a slash, one folder name, a slash and a file name ending
    // in .jsonl. The slash demanded after the projects folder keeps out a sibling that merely
    // starts with the same text. The six bytes are the length of ".jsonl", which is why "jsonl" is
    // too short.
    std::vector<Case> const cases = {
        {f + "/-w-app/abc.jsonl", "-w-app"},
        {f + "/-w-app/.jsonl", "-w-app"},          // six bytes is enough
        {f + "//abc.jsonl", ""},                   // an empty name is still a name
        {f + "/-w-app/jsonl", std::nullopt},       // under six bytes
        {f + "/-w-app/abc.json", std::nullopt},
        {f + "/-w-app/sub/abc.jsonl", std::nullopt}, // one level too deep
        {f + "/abc.jsonl", std::nullopt},          // no project folder
        {f + "x/-w-app/abc.jsonl", std::nullopt},  // a sibling folder sharing the prefix
        {"/elsewhere/-w-app/abc.jsonl", std::nullopt},
        {f, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(claude_project_folder(c.path, kProjects), c.name) << c.path.value_or("<none>");
}

TEST(RootFromClaudeFolder, LongestCatalogRootWhoseEncodingTheFolderNames)
{
    auto transcript = [](std::string_view name) {
        return std::optional(std::string(kProjects) + "/" + std::string(name) + "/s.jsonl");
    };
    struct Case {
        std::string folder;
        std::vector<std::string> roots;
        std::optional<std::string> root;
    };
    // In the encoding a slash, dot, underscore or accented letter each become one dash, so
    // /w/my.app_x gives -w-my-app-x. A root fits when the folder name equals its encoding or goes
    // on with a dash: -w-app-web fits /w/app as a folder below it, but the longer /w/app-web wins
    // wherever it stands in the list.
    std::vector<Case> const cases = {
        {"-w-app-web", {"/w/app", "/w/app-web"}, "/w/app-web"},
        {"-w-app-web", {"/w/app-web", "/w/app"}, "/w/app-web"},
        {"-w-app-web", {"/w/app"}, "/w/app"},
        {"-w-app-web", {"/w/ap"}, std::nullopt}, // "p" follows the encoding, not "-"
        {"-w-app", {"/w/app-web"}, std::nullopt},
        {"-w-my-app-x", {"/w/my.app_x"}, "/w/my.app_x"},
        {"-w-caf--x", {"/w/caf\xC3\xA9-x"}, "/w/caf\xC3\xA9-x"}, // one "-" per non-ASCII letter
        {"-w-caf---x", {"/w/caf\xC3\xA9-x"}, std::nullopt},
        {"-w-a-b", {"/w/a.b", "/w/a_b"}, "/w/a.b"}, // equally long: the first stays
        {"-w-app", {"w/app", "?"}, std::nullopt},   // relative roots never match
        {"-w-app", {}, std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(root_from_claude_folder(transcript(c.folder), kProjects, c.roots), c.root) << c.folder;
    EXPECT_EQ(root_from_claude_folder(std::nullopt, kProjects, {"/w/app"}), std::nullopt);
    // The folder name would fit the catalog root, but the transcript lies outside the projects
    // folder, so the name must not be used.
    EXPECT_EQ(root_from_claude_folder("/other/-w-app/s.jsonl", kProjects, {"/w/app"}), std::nullopt);
}

TEST(TempSession, WorkingFolderDecidesThenClaudeProjectFolder)
{
    auto in_folder = [](std::string_view name) { return std::string(kProjects) + "/" + std::string(name) + "/s.jsonl"; };
    struct Case {
        SessionRecord record;
        bool temp;
    };
    auto codex = new_session_record("codex", "c1");
    auto codex_in_tmp_folder = new_session_record("codex", "c2");
    // The folder name alone would mark this as temporary. It is looked at for Claude records only,
    // so the codex record stays.
    codex_in_tmp_folder.transcript = in_folder("-tmp-build");
    // The encoded temporary folder must start the name and be followed by a dash: -tmp-build
    // counts, while -tmpx and -w-tmp-x do not. The folder name is asked only when there is no
    // working folder, so c stays although its transcript lies under -tmp-build.
    std::vector<Case> const cases = {
        {claude_session("a", std::nullopt, "/private/var/folders/xy/T/run"), true},
        {claude_session("b", std::nullopt, "/tmp/build"), true},
        {claude_session("c", in_folder("-tmp-build"), "/w/app"), false}, // a working folder outranks the folder name
        {claude_session("d", in_folder("-tmp-build")), true},
        {claude_session("e", in_folder("-tmp-build"), ""), true}, // an empty working folder counts as none
        {claude_session("f", in_folder("-tmpx")), false},
        {claude_session("g", in_folder("-private-tmp-x")), true},
        {claude_session("h", in_folder("-private-var-folders-ab-T")), true},
        {claude_session("i", in_folder("-var-folders-ab")), true},
        {claude_session("j", in_folder("-w-tmp-x")), false},
        {claude_session("k", "/elsewhere/-tmp-build/s.jsonl"), false},
        {codex, false},
        {codex_in_tmp_folder, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_temp_session(c.record, kProjects), c.temp) << c.record.tool << ":" << c.record.id;
}

TEST(CatalogRoots, DistinctAbsoluteRootsOrEmptyOnFailure)
{
    TempTree tree;
    // Points HOME into the tree, so that nothing looked up through it while the catalog is open
    // reaches the real home.
    ScopedEnv home("HOME", tree.root().c_str());
    auto opened = catalog::open_catalog(tree.path("data/metadata.sqlite"));
    ASSERT_TRUE(opened) << opened.error();
    auto& catalog = *opened;
    // Five rows give two usable roots: /w/a appears twice, and "?" and rel/x are not absolute.
    auto added = sqlite_execute(catalog.conn,
        "INSERT INTO catalog VALUES('claude:1',1,'/w/a','t','quiet',0,'{}','a'),"
        "('claude:2',2,'/w/a','t','quiet',0,'{}','a'),('claude:3',3,'?','t','quiet',0,'{}','?'),"
        "('claude:4',4,'rel/x','t','quiet',0,'{}','x'),('claude:5',5,'/w/b','t','quiet',0,'{}','b')");
    ASSERT_TRUE(added) << added.error();

    auto roots = catalog_roots(catalog);
    // The order of the result is not part of what is tested, so it is sorted before the
    // comparison.
    std::ranges::sort(roots);
    EXPECT_EQ(roots, (std::vector<std::string> {"/w/a", "/w/b"}));

    // Without the table the query fails. The failure is expected to read like an empty catalog, so
    // a caller goes on without catalog roots.
    ASSERT_TRUE(sqlite_exec(catalog.conn, "DROP TABLE date_repair; DROP TABLE catalog;"));
    EXPECT_TRUE(catalog_roots(catalog).empty());
}

TEST(AssignRoots, WorkingFolderRootOrClaudeFolderOfTheTranscriptsStore)
{
    StoreScene s;
    // The .git folder makes src/app the root of whatever lies below it, so the working folder
    // src/app/lib leads to src/app.
    s.tree.mkdir("src/app/.git");
    auto deep = s.tree.mkdir("src/app/lib");
    std::vector<std::string> const roots = {"/w/app", "/w/app-web"};

    std::vector<SessionRecord> records = {
        claude_session("cwd", std::nullopt, deep),
        claude_session("home", s.home_store.claude_projects + "/-w-app/h.jsonl"),
        claude_session("extra", s.extra_projects() + "/-w-app-web/e.jsonl"),
        claude_session("outside", "/elsewhere/-w-app/o.jsonl"),
        claude_session("none"),
        new_session_record("codex", "no-cwd"),
    };
    records.back().transcript = s.home_store.claude_projects + "/-w-app/c.jsonl"; // only Claude records use it
    // A wrong value is put in to show that grouping_root is overwritten and not just filled when
    // empty.
    records[1].grouping_root = "stale";
    assign_roots(records, s.resolver, s.home_store, roots);

    std::vector<std::string> got;
    for (auto const& record : records) {
        got.push_back(record.root);
        EXPECT_EQ(record.grouping_root, record.root) << record.id;
    }
    // Home and extra each match inside their own store's projects folder. A transcript outside
    // both stores, a record with neither source and the codex record end as "?", the mark for an
    // unknown folder.
    EXPECT_EQ(got, (std::vector<std::string> {s.tree.path("src/app"), "/w/app", "/w/app-web", "?", "?", "?"}));

    EXPECT_EQ(claude_projects_of(s.home_store, s.extra_projects() + "/-w-app/e.jsonl"), s.extra_projects());
    // When no store holds the transcript, or there is none, the home's projects folder is the
    // answer. The caller gets a folder to compare with either way.
    EXPECT_EQ(claude_projects_of(s.home_store, "/elsewhere/-w-app/o.jsonl"), s.home_store.claude_projects);
    EXPECT_EQ(claude_projects_of(s.home_store, std::nullopt), s.home_store.claude_projects);
}

TEST(DropTempSessions, UsesEachTranscriptsOwnStoreAndKeepsOrder)
{
    StoreScene s;
    // tmp-extra is recognised only if its folder name is read relative to the extra store. keep2
    // lies in the same store, but -tmpx is no temporary folder.
    std::vector<SessionRecord> records = {
        claude_session("keep1", s.home_store.claude_projects + "/-w-app/a.jsonl"),
        claude_session("tmp-extra", s.extra_projects() + "/-tmp-build/b.jsonl"),
        claude_session("tmp-cwd", std::nullopt, "/private/tmp/x"),
        claude_session("keep2", s.extra_projects() + "/-tmpx/c.jsonl"),
        new_session_record("codex", "keep3"),
    };
    drop_temp_sessions(records, s.home_store);
    EXPECT_EQ(ids_of(records), (std::vector<std::string> {"keep1", "keep2", "keep3"}));
}

TEST(ParentLinks, SubSessionsJoinTheirTopmostAncestorPresent)
{
    // gc -> c -> p, and p's own parent is not in the list.
    std::vector<SessionRecord> records = {
        child("claude", "gc", "c"),
        child("claude", "c", "p", "Child title"),
        child("claude", "p", "absent", "Parent title"),
    };
    // Children stand before their parents here, so linking cannot depend on the order of the list.
    link_parent_sessions(records);

    // The walk goes from gc to c to p and ends there, because p's parent is absent. The title
    // comes from the direct parent c, while the grouping comes from p.
    EXPECT_EQ(records[0].grouping_root, "/r/p");
    EXPECT_EQ(records[0].root, "/r/gc"); // its own root stays
    EXPECT_EQ(records[0].spawned_from_title, "Child title");
    EXPECT_EQ(records[1].grouping_root, "/r/p");
    EXPECT_EQ(records[1].spawned_from_title, "Parent title");
    // With its parent absent, p is its own topmost ancestor and stays in its own project.
    EXPECT_EQ(records[2].grouping_root, "/r/p");
    EXPECT_TRUE(records[2].spawned_from_title.is_null()); // parent not in the list
    for (auto const& record : records)
        EXPECT_TRUE(record.spawned) << record.id;
}

TEST(ParentLinks, UntruthyParentTitleLeavesTheSpawnedFromValue)
{
    // These values all count as having no title. The text set by the reader must then survive,
    // while the grouping still moves to the parent.
    for (json title : {json(""), json(0), json(nullptr), json::array(), json(false)}) {
        auto sub = child("claude", "sub", "p");
        sub.spawned_from_title = "from reader";
        std::vector<SessionRecord> records = {sub, plain("claude", "p", title)};
        link_parent_sessions(records);
        EXPECT_EQ(records[0].spawned_from_title, "from reader") << title.dump();
        EXPECT_EQ(records[0].grouping_root, "/r/p");
    }
    // A non-empty object does count as a title and is copied as it is, without being turned into
    // text.
    auto sub = child("claude", "sub", "p");
    std::vector<SessionRecord> records = {sub, plain("claude", "p", json {{"t", 1}})};
    link_parent_sessions(records);
    EXPECT_EQ(records[0].spawned_from_title, (json {{"t", 1}}));
}

TEST(ParentLinks, CyclesEndAtTheFirstRepeat)
{
    std::vector<SessionRecord> records = {
        child("claude", "a", "b", "A"),
        child("claude", "b", "a", "B"),
        child("claude", "self", "self", "Self"),
        child("claude", "c", "a", "C"),
    };
    link_parent_sessions(records);
    // The walk a, b, a ends back at its start, so both members of the loop keep their own root.
    // Titles are not affected, as they need just the direct parent.
    EXPECT_EQ(records[0].grouping_root, "/r/a");
    EXPECT_EQ(records[0].spawned_from_title, "B");
    EXPECT_EQ(records[1].grouping_root, "/r/b");
    EXPECT_EQ(records[1].spawned_from_title, "A");
    EXPECT_EQ(records[2].grouping_root, "/r/self");
    // c -> a -> b -> a: the walk stops on reaching a the second time.
    EXPECT_EQ(records[3].grouping_root, "/r/a");
    EXPECT_EQ(records[3].spawned_from_title, "A");
}

TEST(ParentLinks, MatchByToolAndIdLaterDuplicateWins)
{
    auto dup_first = plain("claude", "p", "First");
    auto dup_later = plain("claude", "p", "Later");
    // Only root is changed, and grouping_root still says /r/p. The /r/p-later expected below
    // therefore shows that a child takes its ancestor's root and not the ancestor's grouping_root.
    dup_later.root = "/r/p-later";
    auto other_tool = child("codex", "x", "p"); // a codex link never finds a claude record
    auto no_id = child("claude", "y", "p");
    // Without an id there is nothing to look up. The session keeps its own root even though a
    // record named p is present.
    no_id.spawned_from->id.reset();
    auto empty_parent = plain("claude", "z");
    // An empty parent text counts as no parent, so the session is not marked as spawned.
    empty_parent.parent = "";
    std::vector<SessionRecord> records = {child("claude", "s", "p"), dup_first, dup_later, other_tool, no_id,
        empty_parent};
    link_parent_sessions(records);

    EXPECT_EQ(records[0].grouping_root, "/r/p-later");
    EXPECT_EQ(records[0].spawned_from_title, "Later");
    EXPECT_EQ(records[3].grouping_root, "/r/x");
    EXPECT_TRUE(records[3].spawned); // the parent text alone sets the flag
    EXPECT_EQ(records[4].grouping_root, "/r/y");
    EXPECT_FALSE(records[5].spawned);
    EXPECT_FALSE(records[1].spawned);
}

TEST(SettleProjectRoots, DropsTempSessionsBeforeParentsAreLookedUp)
{
    StoreScene s;
    auto opened = catalog::open_catalog(s.tree.path("data/metadata.sqlite"));
    ASSERT_TRUE(opened) << opened.error();
    // These rows supply the known roots. Without them the folder name -w-app-web could not be
    // turned back into /w/app-web, because a dash may stand for several characters.
    ASSERT_TRUE(sqlite_execute(opened->conn,
        "INSERT INTO catalog VALUES('claude:x',1,'/w/app','t','quiet',0,'{}','app'),"
        "('claude:y',1,'/w/app-web','t','quiet',0,'{}','app-web')"));

    auto parent = claude_session("parent", s.extra_projects() + "/-w-app-web/p.jsonl");
    parent.title = "Parent";
    // This folder does not exist and is still taken as the session's root. The link to the parent
    // then changes the grouping alone.
    auto sub = claude_session("sub", std::nullopt, "/w/elsewhere");
    sub.parent = "parent-local";
    sub.spawned_from = SessionRecord::SpawnedFrom {"claude", "parent"};
    std::vector<SessionRecord> records = {claude_session("t1", std::nullopt, "/tmp/a"),
        claude_session("t2", s.home_store.claude_projects + "/-private-tmp-b/t.jsonl"), parent, sub};

    settle_project_roots(records, s.resolver, s.home_store, *opened);

    // Dropping two sessions moves parent from index 2 to 0 and sub from 3 to 1. A lookup by
    // position built before the removal would point at the wrong records, so linking has to come
    // afterwards.
    ASSERT_EQ(ids_of(records), (std::vector<std::string> {"parent", "sub"}));
    EXPECT_EQ(records[0].root, "/w/app-web");
    EXPECT_EQ(records[1].root, "/w/elsewhere");
    EXPECT_EQ(records[1].grouping_root, "/w/app-web");
    EXPECT_EQ(records[1].spawned_from_title, "Parent");
    EXPECT_TRUE(records[1].spawned);
}

TEST(NextVisibleSession, SkipsHiddenAccountsLabelsAndTools)
{
    // The account also serves as the session id here, which is enough because the visibility check
    // is tested on account, label and tool.
    auto with = [](std::string tool, std::string account, std::optional<json> label = std::nullopt) {
        auto record = new_session_record(tool, account);
        record.account = account;
        record.account_label = std::move(label);
        return record;
    };
    std::vector<SessionRecord> const records = {
        with("claude", "acct-1", json("Work")), // hidden by its label
        with("claude", "acct-2"),               // hidden by its id
        with("codex", "acct-3"),                // hidden tool
        with("claude", "acct-4", json(5)),      // a label that is no text never hides
        with("claude", "acct-5", json("")),     // nor does an empty one
        with("claude", "Work"),                 // an account whose id equals a hidden label
    };
    // "5" and the empty text are included on purpose: the number label 5 must not be compared as
    // text, and an empty label must not match the empty entry.
    std::set<std::string> const hidden_accounts = {"Work", "acct-2", "5", ""};
    std::vector<std::string> const hidden_tools = {"codex"};

    std::vector<std::size_t> visible;
    // The search includes the index it starts from, so the next call needs *at + 1; passing *at
    // would find the same record again without end.
    for (auto at = next_visible_session(records, hidden_accounts, hidden_tools, 0); at;
         at = next_visible_session(records, hidden_accounts, hidden_tools, *at + 1))
        visible.push_back(*at);
    EXPECT_EQ(visible, (std::vector<std::size_t> {3, 4}));
    EXPECT_EQ(next_visible_session(records, {}, {}, 2), 2u);
    EXPECT_EQ(next_visible_session(records, {}, {}, records.size()), std::nullopt);
    // A start beyond the end gives no result, so a caller may step past the last record without
    // checking first.
    EXPECT_EQ(next_visible_session(records, {}, {}, records.size() + 3), std::nullopt);

    pass::ScanFilters filters;
    // The list may name an account twice and in any order; the set holds it once.
    filters.hidden_account_entries = {"b", "a", "b"};
    EXPECT_EQ(hidden_account_set(filters), (std::set<std::string> {"a", "b"}));
}

TEST(ProjectPassesFilters, RootNameOrLastComponent)
{
    auto project = [](std::string root, std::optional<std::string> name) {
        ScanProject p;
        p.root = std::move(root);
        p.name = std::move(name);
        return p;
    };
    struct Case {
        ScanProject project;
        std::set<std::string> roots;
        std::set<std::string> names;
        bool passes;
    };
    // A project is hidden when its exact root is in the roots, or when its lower-cased name or
    // last path component is in the names. The roots match whole: /srv does not hide /srv/web, and
    // neither "srv" nor the full path works as a name. The entries in names are expected to be
    // lower-case already.
    std::vector<Case> const cases = {
        {project("/srv/web", "Frontend"), {}, {"web"}, false},
        {project("/srv/web", "Frontend"), {}, {"frontend"}, false},
        {project("/srv/Web", "Frontend"), {}, {"web"}, false},
        {project("/srv/web", "Frontend"), {"/srv/web"}, {}, false},
        {project("/srv/web", "Frontend"), {"/srv"}, {"srv", "/srv/web"}, true},
        {project("/srv/\xC3\x84PP", "Other"), {}, {"\xC3\xA4pp"}, false}, // full Unicode lower-casing
        {project("?", std::nullopt), {}, {""}, false},                    // no name reads as the empty name
        {project("?", "No folder recorded"), {}, {"?"}, false},
        {project("/srv/web", "Frontend"), {}, {}, true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(project_passes_filters(c.roots, c.names, c.project), c.passes)
            << c.project.root << " " << c.project.name.value_or("<none>");
}

TEST(Dravenor, AgentsMarkerOrWorkerFilesAndOpenRequests)
{
    TempTree tree;
    auto home = tree.mkdir("home");
    auto guard = make_guard(tree, home);

    auto starter = tree.mkdir("starter");
    tree.write("starter/AGENTS.md", "# Agents\n<!-- dravenor-starter:2 -->\n");
    auto pattern = tree.mkdir("pattern");
    // The marker is 31 bytes long, so after 16384 - 31 filler bytes it ends exactly at byte 16384,
    // the last one that is read.
    tree.write("pattern/AGENTS.md", std::string(16384 - 31, 'x') + "<!-- dravenor-pattern:start -->");
    auto cut = tree.mkdir("cut"); // the marker ends one byte past the part that is read
    tree.write("cut/AGENTS.md", std::string(16384 - 30, 'x') + "<!-- dravenor-pattern:start -->");
    // The marker is cut off here as well, but the two worker files are enough by themselves.
    auto cut_worker = tree.mkdir("cut-worker");
    tree.write("cut-worker/AGENTS.md", std::string(16384 - 30, 'x') + "<!-- dravenor-pattern:start -->");
    tree.write("cut-worker/.dravenor/WORKER.md", "w");
    tree.write("cut-worker/.dravenor/startup_check.py", "print()");
    auto broken = tree.mkdir("broken"); // invalid UTF-8 before the marker
    // The bytes before the marker cannot be decoded as UTF-8. The marker must be found all the
    // same, so bad text must not end the check.
    tree.write("broken/AGENTS.md", "\xC3\x28\xFF<!-- dravenor-starter:2 -->");
    // WORKER.md alone does not count: startup_check.py has to be there too.
    auto worker_only = tree.mkdir("worker-only");
    tree.write("worker-only/.dravenor/WORKER.md", "w");
    auto folder_check = tree.mkdir("folder-check"); // startup_check.py must be a file
    tree.write("folder-check/.dravenor/WORKER.md", "w");
    tree.mkdir("folder-check/.dravenor/startup_check.py");
    auto plain_repo = tree.mkdir("plain");
    tree.mkdir("plain/.git");
    // The marker's number matters. Number 2 is accepted in the starter folder, but 1 is not, and a
    // .git folder does not help.
    tree.write("plain/AGENTS.md", "<!-- dravenor-starter:1 -->");

    struct Case {
        std::string root;
        bool is_dravenor;
    };
    std::vector<Case> const cases = {
        {starter, true}, {pattern, true}, {cut, false}, {cut_worker, true}, {broken, true},
        {worker_only, false}, {folder_check, false}, {plain_repo, false}, {tree.path("missing"), false},
        {"?", false}, {"", false}, {"relative/starter", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(dravenor_flags(*guard, c.root, false), (DravenorFlags {c.is_dravenor, 0})) << c.root;

    // A protected project is never Dravenor, whatever its folder holds.
    EXPECT_EQ(dravenor_flags(*guard, starter, true), DravenorFlags {});
}

TEST(Dravenor, OpenRequestsCountSubFoldersOfPendingAndWorking)
{
    TempTree tree;
    auto home = tree.mkdir("home");
    auto guard = make_guard(tree, home);
    auto root = tree.mkdir("proj");
    tree.write("proj/AGENTS.md", "<!-- dravenor-starter:2 -->");
    tree.mkdir("proj/.dravenor/requests/pending/req-1");
    tree.mkdir("proj/.dravenor/requests/pending/req-2");
    tree.write("proj/.dravenor/requests/pending/notes.txt", "n");
    tree.write("proj/.dravenor/requests/pending/.keep", "");
    tree.mkdir("proj/.dravenor/requests/pending/.draft");
    tree.mkdir("proj/.dravenor/requests/working/req-3");
    tree.mkdir("proj/elsewhere/req-4");
    tree.symlink("proj/.dravenor/requests/working/req-4", root + "/elsewhere/req-4"); // a link to a folder counts
    tree.mkdir("proj/.dravenor/requests/done/req-5");

    // Counted are req-1 and req-2 in pending, req-3 and the linked req-4 in working. The two plain
    // files, the folder .draft with its leading dot and req-5 under done are left out.
    EXPECT_EQ(count_open_requests(*guard, root), 4u);
    EXPECT_EQ(dravenor_flags(*guard, root, false), (DravenorFlags {true, 4}));

    // Request folders of a project that is no Dravenor project are not counted.
    auto other = tree.mkdir("other");
    tree.mkdir("other/.dravenor/requests/pending/req-1");
    // This folder has neither marker nor worker files, so the count stays 0 although a pending
    // request folder exists.
    EXPECT_EQ(dravenor_flags(*guard, other, false), DravenorFlags {});

    // Missing request folders add nothing.
    auto bare = tree.mkdir("bare");
    tree.write("bare/AGENTS.md", "<!-- dravenor-starter:2 -->");
    EXPECT_EQ(dravenor_flags(*guard, bare, false), (DravenorFlags {true, 0}));
}

TEST(Dravenor, RefusedPathsCountAsMissing)
{
    TempTree tree;
    auto home = tree.mkdir("home");
    auto guard = make_guard(tree, home);
    // The AGENTS.md and the request folders lead into the home's Documents, which the guard refuses.
    tree.write("home/Documents/AGENTS.md", "<!-- dravenor-starter:2 -->");
    tree.mkdir("home/Documents/req-1");
    auto root = tree.mkdir("proj");
    tree.symlink("proj/AGENTS.md", home + "/Documents/AGENTS.md");
    // AGENTS.md cannot be used here, so these two files are what still makes the folder a Dravenor
    // project.
    tree.write("proj/.dravenor/WORKER.md", "w");
    tree.write("proj/.dravenor/startup_check.py", "p");
    tree.mkdir("proj/.dravenor/requests/pending/req-0");
    tree.symlink("proj/.dravenor/requests/pending/req-1", home + "/Documents/req-1");
    // The whole working folder leads into Documents. The req-1 found there must not be counted.
    tree.symlink("proj/.dravenor/requests/working", home + "/Documents");

    // Just req-0 remains, as a real folder inside the project. The link req-1 and everything
    // behind working lead into the refused Documents.
    EXPECT_EQ(dravenor_flags(*guard, root, false), (DravenorFlags {true, 1}));
    auto only_agents = tree.mkdir("only-agents");
    // The marker lies behind a refused link and there are no worker files to fall back on, so
    // nothing marks this folder.
    tree.symlink("only-agents/AGENTS.md", home + "/Documents/AGENTS.md");
    EXPECT_EQ(dravenor_flags(*guard, only_agents, false), DravenorFlags {});
}
