/*
 * Checks how a list of session records becomes a list of named, flagged and filtered projects.
 * Grouping gives projects that hold indices into the record list, so records must keep their
 * positions while the projects are in use. Labelling, naming, folder flags and filtering are
 * tested alone on hand-built data, and one test runs the whole build over a real temporary folder
 * tree. There the order of the steps shows: labels must be on the records before grouping hides
 * sessions, and names must be set before projects are filtered by name.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/grouping.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::pass;
using vorna::testing::TempTree;
using json = nlohmann::json;

namespace {

std::shared_ptr<ReadGuard> make_guard(TempTree const& tree, std::string const& home)
{
    // The overrides are process-wide state and not part of the guard, so they are cleared here to
    // keep a value set elsewhere from changing which folders count.
    set_agent_folder_overrides({});
    return std::make_shared<ReadGuard>(GuardSetup {home, {}, tree.root(), real_fs_probe()});
}

SessionRecord session(std::string id, std::string root, double updated = 0)
{
    auto record = new_session_record("claude", id);
    record.account = "acct";
    // Copied here and moved on the next line. Swapping the two assignments would fill this field
    // from a moved-from string.
    record.root = root;
    record.grouping_root = std::move(root);
    record.updated = updated;
    return record;
}

ScanProject project_at(std::string root, std::optional<std::string> name = std::nullopt)
{
    ScanProject project;
    project.root = std::move(root);
    project.name = std::move(name);
    return project;
}

std::vector<std::string> roots_of(std::vector<ScanProject> const& projects)
{
    std::vector<std::string> roots;
    for (auto const& project : projects)
        roots.push_back(project.root);
    return roots;
}

std::vector<std::string> names_of(std::vector<ScanProject> const& projects)
{
    std::vector<std::string> names;
    for (auto const& project : projects)
        names.push_back(project.name.value_or("<none>"));
    return names;
}

} // namespace

TEST(LabelAccounts, CopiesTheRegistryValueOrClearsIt)
{
    std::vector<SessionRecord> records = {session("a", "/w"), session("b", "/w"), session("c", "/w")};
    records[0].account = "acct-1";
    records[1].account = "acct-2";
    records[2].account = "acct-3";
    // Set beforehand because acct-3 has no entry in the labels: the old text must be cleared, not
    // left standing.
    records[2].account_label = "from the reader";
    // A label can be any JSON value, so the object has to arrive unchanged just as the text does.
    std::map<std::string, json> const labels = {{"acct-1", "Work"}, {"acct-2", json {{"x", 1}}}};
    label_accounts(records, labels);
    EXPECT_EQ(records[0].account_label, json("Work"));
    EXPECT_EQ(records[1].account_label, (json {{"x", 1}}));
    EXPECT_EQ(records[2].account_label, std::nullopt);
}

TEST(GroupProjects, OneProjectPerGroupingRootWithRegistryEntries)
{
    RootResolver registry;
    // ignore is judged by truthiness and not by type: 0 keeps the project, while the text "yes"
    // and NaN both drop it.
    registry.add_registry_project("/w/zero", json {{"ignore", 0}, {"name", ""}, {"note", "kept"}});
    registry.add_registry_project("/w/text", json {{"ignore", "yes"}, {"name", "Never"}});
    registry.add_registry_project("/w/nan", json {{"ignore", std::numeric_limits<double>::quiet_NaN()}});
    registry.add_registry_project("/w/named", json {{"name", "Main"}, {"note", json {{"n", 1}}}});

    auto sub = session("sub", "/w/own-root");
    sub.grouping_root = "/w/named"; // grouped under its parent's project
    auto hidden_tool = session("tool", "/w/other");
    hidden_tool.tool = "codex";
    auto hidden_account = session("account", "/w/other");
    hidden_account.account = "secret";
    // Projects store positions in this list: a to d are 0 to 3, the hidden tool and account are 4
    // and 5, sub is 6, e is 7 and f is 8.
    std::vector<SessionRecord> const records = {
        session("a", "/w/named"), session("b", "/w/zero"), session("c", "/w/text"), session("d", "/w/nan"),
        hidden_tool, hidden_account, sub, session("e", "/w/zero"), session("f", "?"),
    };
    pass::ScanFilters filters;
    filters.hidden_tools = {"codex"};
    filters.hidden_account_entries = {"secret"};

    auto projects = group_projects(records, filters, registry);
    // Projects follow the first appearance of their grouping root among the kept records.
    // /w/own-root is absent because sub is grouped by grouping_root, and /w/other because both of
    // its sessions are hidden.
    ASSERT_EQ(roots_of(projects), (std::vector<std::string> {"/w/named", "/w/zero", "?"}));
    EXPECT_EQ(projects[0].sessions, (std::vector<std::size_t> {0, 6}));
    EXPECT_EQ(projects[0].name, "Main");
    EXPECT_EQ(projects[0].note, (json {{"n", 1}}));
    EXPECT_EQ(projects[1].sessions, (std::vector<std::size_t> {1, 7}));
    EXPECT_EQ(projects[1].name, std::nullopt); // an empty name leaves it to folder naming
    EXPECT_EQ(projects[1].note, "kept");
    EXPECT_EQ(projects[2].sessions, (std::vector<std::size_t> {8}));
    EXPECT_TRUE(projects[2].note.is_null());
    for (auto const& project : projects) {
        // Grouping does not look at the disk or at timestamps. These fields keep their defaults
        // until project_folder_flags fills them, and minus infinity lets any finite time win the
        // maximum.
        EXPECT_FALSE(project.is_protected || project.gone || project.is_dravenor);
        EXPECT_EQ(project.last_activity, -std::numeric_limits<double>::infinity());
    }
}

TEST(NameProjects, FolderNamesKeptApartByTheirParents)
{
    struct Case {
        std::vector<ScanProject> projects;
        std::vector<std::string> names;
    };
    // A folder name used once stands alone; when projects share it, each unnamed one gets its
    // parent folder in front. Just one level is added, so /a/x/web and /b/x/web both end as x/web.
    // For /app the parent is the file system root, which gives "/app".
    std::vector<Case> const cases = {
        {{project_at("/p/app"), project_at("/q/app")}, {"p/app", "q/app"}},
        {{project_at("/app")}, {"app"}},
        {{project_at("/app"), project_at("/x/app")}, {"/app", "x/app"}},
        {{project_at("/a/x/web"), project_at("/b/x/web")}, {"x/web", "x/web"}},
        // A registry name is kept, and its folder name still counts for the others.
        {{project_at("/a/web", "Main"), project_at("/b/web")}, {"Main", "b/web"}},
        {{project_at("?")}, {"No folder recorded"}},
        {{project_at("?", "Loose ends")}, {"Loose ends"}},
        {{project_at("/")}, {""}},
    };
    // Taken by value because name_projects writes the names into the list it is given, and the
    // cases are const.
    for (auto c : cases) {
        name_projects(c.projects);
        EXPECT_EQ(names_of(c.projects), c.names) << c.projects.front().root;
    }
}

TEST(ProjectFolderFlags, ProtectedGoneDravenorAndLastActivity)
{
    TempTree tree;
    auto home = tree.mkdir("home");
    auto guard = make_guard(tree, home);
    auto live = tree.mkdir("live");
    tree.write("live/AGENTS.md", "<!-- dravenor-starter:2 -->");
    tree.mkdir("live/.dravenor/requests/pending/r1");
    // Documents below the home is refused by the guard. The marker written into this folder must
    // therefore have no effect, which the is_dravenor check on the refused project shows.
    auto locked = tree.mkdir("home/Documents/proj");
    tree.write("home/Documents/proj/AGENTS.md", "<!-- dravenor-starter:2 -->");

    // The newest time sits in the middle and one time is NaN, so 30 can come neither from the
    // first or last record nor from a maximum that NaN has spoilt.
    std::vector<SessionRecord> const records = {session("a", live, 10), session("b", live, std::nan("")),
        session("c", live, 30), session("d", live, 20)};

    auto p = project_at(live);
    p.sessions = {0, 1, 2, 3};
    project_folder_flags(p, records, *guard);
    EXPECT_FALSE(p.is_protected);
    EXPECT_EQ(p.protected_reason, std::nullopt);
    EXPECT_FALSE(p.gone);
    EXPECT_TRUE(p.is_dravenor);
    EXPECT_EQ(p.open_requests, 1u);
    EXPECT_EQ(p.last_activity, 30);

    auto refused = project_at(locked);
    refused.sessions = {1};
    project_folder_flags(refused, records, *guard);
    EXPECT_TRUE(refused.is_protected);
    EXPECT_EQ(refused.protected_reason, "place");
    EXPECT_FALSE(refused.gone);
    EXPECT_FALSE(refused.is_dravenor);
    EXPECT_EQ(refused.open_requests, 0u);
    EXPECT_EQ(refused.last_activity, -std::numeric_limits<double>::infinity()); // NaN is ignored

    // Refusal wins over absence: this folder was never created, yet it is reported as protected
    // and not as gone.
    auto refused_missing = project_at(home + "/Documents/gone");
    project_folder_flags(refused_missing, records, *guard);
    EXPECT_TRUE(refused_missing.is_protected);
    EXPECT_FALSE(refused_missing.gone);

    // path() is used here instead of mkdir(), so the folder does not exist. It lies outside the
    // refused places, which leaves gone as the answer.
    auto gone = project_at(tree.path("removed"));
    project_folder_flags(gone, records, *guard);
    EXPECT_FALSE(gone.is_protected);
    EXPECT_TRUE(gone.gone);

    // None of these is an absolute path, so there is no folder to ask about. Such a project must
    // not be called gone.
    for (std::string root : {"?", "", "relative/live"}) {
        auto unknown = project_at(root);
        project_folder_flags(unknown, records, *guard);
        EXPECT_FALSE(unknown.is_protected || unknown.gone || unknown.is_dravenor) << root;
        EXPECT_EQ(unknown.protected_reason, std::nullopt);
    }
}

TEST(BuildProjects, LabelsHideSessionsAndTheFilterCountsRemovedProjects)
{
    TempTree tree;
    auto home = tree.mkdir("home");
    auto guard = make_guard(tree, home);
    auto web = tree.mkdir("srv/web");
    auto api = tree.mkdir("srv/api");
    auto docs = tree.mkdir("srv/docs");

    // The last folder is never created. That does not matter, as its session is hidden by label
    // before a project could form.
    std::vector<SessionRecord> records = {session("a", web, 5), session("b", api, 7), session("c", docs, 9),
        session("d", tree.path("srv/labelled"), 11)};
    records[3].account = "acct-9";
    RootResolver registry;
    registry.add_registry_project(api, json {{"name", "Backend"}});
    pass::ScanFilters filters;
    // acct is the account that session() gives by default, so the three other records get the
    // number 3 as their label.
    filters.account_labels = {{"acct-9", "Side"}, {"acct", 3}};
    // Names the label and not the account id. It matches only if labels are written to the records
    // before sessions are filtered.
    filters.hidden_account_entries = {"Side"};
    // Lower case, while the registry says "Backend": the project name is lower-cased for the
    // comparison, and it must already be set when the filter runs.
    filters.hidden_names = {"backend"};
    filters.hidden_roots = {docs};

    auto grouped = build_projects(records, filters, registry, *guard);
    ASSERT_EQ(roots_of(grouped.projects), (std::vector<std::string> {web}));
    // Counts api, hidden by name, and docs, hidden by root. The labelled session never became a
    // project, so it adds nothing here.
    EXPECT_EQ(grouped.hidden_projects, 2u);
    EXPECT_EQ(grouped.projects[0].name, "web");
    EXPECT_EQ(grouped.projects[0].last_activity, 5);
    EXPECT_EQ(records[3].account_label, json("Side")); // labels reach every record, hidden ones too
    EXPECT_EQ(records[0].account_label, json(3));
}

TEST(FilterProjects, KeepsTheOrderOfTheRest)
{
    std::vector<ScanProject> projects = {project_at("/a/one", "one"), project_at("/a/two", "Two"),
        project_at("/a/three", "three"), project_at("/a/four", "four")};
    pass::ScanFilters filters;
    filters.hidden_names = {"two"};
    filters.hidden_roots = {"/a/four"};
    // Removes the hidden projects from the list in place and returns how many went: "Two" by its
    // lower-cased name and /a/four by its root.
    EXPECT_EQ(filter_projects(projects, filters), 2u);
    EXPECT_EQ(roots_of(projects), (std::vector<std::string> {"/a/one", "/a/three"}));
    EXPECT_EQ(filter_projects(projects, {}), 0u);
}
