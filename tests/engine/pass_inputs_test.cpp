/*
 * Checks how the inputs of one scan are gathered from files below a temporary home: the registry,
 * the previous state, the Claude worktree list and the Antigravity caches. The fixture supplies
 * settings and a read guard that share this home, and a test writes its files before it calls
 * gather. What is read ends up in a root resolver and in a set of filters. The cases pin down what
 * becomes of missing, broken, wrongly typed or refused sources, which give empty inputs and no
 * failure.
 */
#include "engine/foundations/stores.h"
#include "engine/pass/inputs.h"

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::pass;
using nlohmann::json;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

namespace {

// A quarter is exact in binary, so the value can be compared with plain equality and shows that
// fractions of a second survive.
constexpr double kNow = 1'700'000'000.25;
// Relative to the home. The worktree list is expected here under the name git-worktrees.json.
constexpr std::string_view kDesktop = "Library/Application Support/Claude";

class ScanInputsTest : public ::testing::Test {
protected:
    // Clears process-wide overrides before each test body, so that agent folders are looked for at
    // their default places below the temporary home.
    void SetUp() override { set_agent_folder_overrides({}); }

    // Must stay the first member: members are built in order of declaration, and working and guard
    // both use the tree in their initialisers.
    TempTree tree;
    // Relative paths resolve against this folder.
    std::string working = tree.mkdir("work");
    // The guard's home is the tree root, the same as settings.home below. Documents directly under
    // the root is therefore a refused place.
    std::shared_ptr<ReadGuard> guard
        = std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, working, real_fs_probe()});

    ScanSettings settings() const
    {
        auto settings = default_scan_settings();
        settings.home = tree.root();
        settings.now = kNow;
        // With no further agent homes listed, just the store of the home itself is read. The
        // Antigravity test relies on this when it expects one reader call.
        settings.homes = std::vector<AgentHome> {};
        settings.window_hours = 12.5;
        settings.stale_days = 3.0;
        return settings;
    }

    // Sends the registry through a real file, so reading and parsing are tested too. dump() writes
    // object keys in sorted order, not in the order a test lists them.
    ScanSettings with_registry(json const& registry) const
    {
        auto chosen = settings();
        chosen.registry_path = tree.write("config/registry.json", registry.dump());
        return chosen;
    }

    // The cache reader can be swapped, which lets a test hand in a folder map without building
    // Antigravity's files.
    ScanInputs gather(ScanSettings const& chosen, AntigravityCacheReader const& caches = antigravity_caches)
    {
        return gather_scan_inputs(chosen, guard, caches);
    }
};

std::vector<std::string> registry_paths(RootResolver const& resolver)
{
    std::vector<std::string> paths;
    for (auto const& project : resolver.registry_projects)
        paths.push_back(project.path);
    return paths;
}

} // namespace

TEST_F(ScanInputsTest, NoFilesGiveEmptyInputsAndTheSettingsValues)
{
    auto inputs = gather(settings());
    EXPECT_EQ(inputs.now, kNow);
    EXPECT_EQ(inputs.home_store.home, tree.root());
    EXPECT_EQ(inputs.window_hours, 12.5);
    EXPECT_EQ(inputs.stale_days, 3.0);
    EXPECT_FALSE(inputs.previous_state);
    EXPECT_FALSE(inputs.registry);
    EXPECT_THAT(inputs.resolver.registry_projects, IsEmpty());
    EXPECT_THAT(inputs.resolver.claude_worktree_repos, IsEmpty());
    EXPECT_EQ(inputs.resolver.home, tree.root());
    // The worktree folders are worked out from the home alone. Neither exists in this tree.
    EXPECT_EQ(inputs.resolver.codex_worktrees, tree.path(".codex/worktrees"));
    EXPECT_EQ(inputs.resolver.antigravity_worktrees, tree.path(".gemini/antigravity/worktrees"));
    // Compares pointers: the resolver must share the fixture's guard, so that what it refuses is
    // counted in the same place.
    EXPECT_EQ(inputs.resolver.read_guard, guard);
    EXPECT_THAT(inputs.filters.hidden_tools, IsEmpty());
    EXPECT_THAT(inputs.filters.hidden_roots, IsEmpty());
    EXPECT_THAT(inputs.filters.hidden_names, IsEmpty());
    EXPECT_THAT(inputs.filters.account_labels, IsEmpty());
}

TEST_F(ScanInputsTest, BrokenOrForeignFilesCountAsAbsent)
{
    struct Case {
        std::string registry;
        std::string state;
        bool registry_kept;
        bool state_kept;
    };
    // The last row is valid JSON behind a UTF-8 byte order mark. The JSON library skips such a
    // mark by itself, so treating the file as absent takes a check of its own.
    std::vector<Case> const cases = {
        {R"({"hide_tools":["codex"]})", R"({"scanned_at":5})", true, true},
        {R"(["codex"])", R"([1,2])", false, true}, // any state value is kept, only an object registry
        {R"({"hide_tools":)", "not json", false, false},
        {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}", false, false},
    };
    for (auto const& c : cases) {
        auto chosen = settings();
        chosen.registry_path = tree.write("registry.json", c.registry);
        chosen.state_path = tree.write("state.json", c.state);
        auto inputs = gather(chosen);
        EXPECT_EQ(inputs.registry.has_value(), c.registry_kept) << c.registry;
        EXPECT_EQ(inputs.previous_state.has_value(), c.state_kept) << c.state;
        // Only the first registry is kept, and it hides one tool. In the other rows the filters
        // must stay empty and not hold leftovers of a partial parse.
        EXPECT_EQ(inputs.filters.hidden_tools.size(), c.registry_kept ? 1U : 0U) << c.registry;
    }

    // Here even the parent folder is missing, and this counts as no file and not as an error.
    auto missing = settings();
    missing.registry_path = tree.path("nowhere/registry.json");
    missing.state_path = tree.path("nowhere/state.json");
    auto inputs = gather(missing);
    EXPECT_FALSE(inputs.registry);
    EXPECT_FALSE(inputs.previous_state);
}

TEST_F(ScanInputsTest, RegistryProjectsResolveAndKeepTheirFirstPlace)
{
    tree.mkdir("code/app");
    tree.mkdir("code/zeta");
    // Makes two registry keys, code/app and link, lead to the same folder once links are resolved.
    tree.symlink("link", tree.path("code/app"));
    // _comment is dropped for its leading underscore although its value is an object, and
    // code/plain because its value is not one. The empty key is kept and resolves to the working
    // folder.
    json registry = {{"projects",
        {
            {"_comment", {{"name", "not a project"}}},
            {"~/code/zeta", {{"name", "Zeta"}}},
            {tree.path("code/app"), {{"name", "First"}}},
            {tree.path("link"), {{"name", "Second"}, {"note", 3}}},
            {tree.path("code/plain"), "not an object"},
            {"", {{"name", "Empty key"}}},
        }}};
    auto inputs = gather(with_registry(registry));
    auto const& resolver = inputs.resolver;

    // Key order: "" < "/…/code/app" < "/…/link" < "_comment" < "~/code/zeta".
    EXPECT_THAT(registry_paths(resolver), ElementsAre(working, tree.path("code/app"), tree.path("code/zeta")));
    ASSERT_NE(resolver.registry_project(tree.path("code/app")), nullptr);
    // Place and content come from different entries: code/app is met first and fixes the position,
    // then link resolves to the same folder and replaces the object.
    EXPECT_EQ(resolver.registry_project(tree.path("code/app"))->object, (json {{"name", "Second"}, {"note", 3}}));
    EXPECT_EQ(resolver.registry_project(tree.path("code/zeta"))->object, (json {{"name", "Zeta"}}));
    EXPECT_EQ(resolver.registry_project(working)->object, (json {{"name", "Empty key"}}));
}

TEST_F(ScanInputsTest, HideListsLabelsRootsAndNames)
{
    json registry = {
        {"hide_projects", {"~/code/secret", "My Demo", "rel/path", "", 7, "Ärger"}},
        {"hide_tools", {"Codex", "codex", json::array(), "CLAUDE"}},
        {"hide_accounts", {"Work", 5, "default"}},
        {"account_labels", {{"acct-a", "Work"}, {"_x", "skipped"}, {"", "empty key"}, {"acct-n", 5}}},
    };
    auto filters = gather(with_registry(registry)).filters;

    // Raw entries keep their spelling and order. The number 7 is left out because it is no text.
    EXPECT_THAT(filters.hidden_project_entries, ElementsAre("~/code/secret", "My Demo", "rel/path", "", "Ärger"));
    // Lower-cased but not made unique, so Codex and codex both stay. The empty array is dropped.
    EXPECT_THAT(filters.hidden_tools, ElementsAre("codex", "codex", "claude"));
    EXPECT_THAT(filters.hidden_account_entries, ElementsAre("Work", "default"));
    // An entry with a slash is taken as a path and made absolute, with ~ standing for the home and
    // rel/path put under the working folder. The entries without a slash become lower-cased names
    // instead, and this covers letters beyond ASCII such as Ä.
    EXPECT_THAT(filters.hidden_roots, UnorderedElementsAre(tree.path("code/secret"), working + "/rel/path"));
    EXPECT_THAT(filters.hidden_names, UnorderedElementsAre("my demo", "", "ärger"));
    // A key with a leading underscore is skipped, while label values of other types, such as the
    // number 5, are kept as they are.
    EXPECT_THAT(filters.account_labels,
        ElementsAre(Pair("", json("empty key")), Pair("acct-a", json("Work")), Pair("acct-n", json(5))));
}

TEST_F(ScanInputsTest, HideMembersOfTheWrongTypeAreEmpty)
{
    // By the JSON library's brace rules {{"codex", true}} becomes an object, while {"Work"} and
    // {"~/code"} become arrays of one element. So each member holds a type its reader does not
    // expect, though the file as a whole is still a valid registry.
    json registry = {{"hide_projects", "~/code"}, {"hide_tools", {{"codex", true}}}, {"hide_accounts", nullptr},
        {"account_labels", {"Work"}}, {"projects", {"~/code"}}};
    auto inputs = gather(with_registry(registry));
    EXPECT_TRUE(inputs.registry);
    EXPECT_THAT(inputs.filters.hidden_project_entries, IsEmpty());
    EXPECT_THAT(inputs.filters.hidden_tools, IsEmpty());
    EXPECT_THAT(inputs.filters.hidden_account_entries, IsEmpty());
    EXPECT_THAT(inputs.filters.account_labels, IsEmpty());
    EXPECT_THAT(inputs.resolver.registry_projects, IsEmpty());
}

TEST_F(ScanInputsTest, WorktreeBasesAsWritten)
{
    json worktrees = {{"worktrees",
        {
            {"brave-fox", {{"baseRepo", "~/code/app"}}},
            {"calm-owl", {{"baseRepo", tree.path("code/other")}, {"branch", "x"}}},
            {"empty", {{"baseRepo", ""}}},
            {"number", {{"baseRepo", 4}}},
            {"flat", "~/code/app"},
        }}};
    tree.write(fmt::format("{}/git-worktrees.json", kDesktop), worktrees.dump());
    auto inputs = gather(settings());
    // The base is kept as written, with ~ not yet expanded. Entries whose baseRepo is empty or no
    // text are dropped, as is one that is no object.
    EXPECT_THAT(inputs.resolver.claude_worktree_repos,
        UnorderedElementsAre(Pair("brave-fox", "~/code/app"), Pair("calm-owl", tree.path("code/other"))));
}

TEST_F(ScanInputsTest, RefusedWorktreeFileIsNotRead)
{
    // The content is valid and holds a usable entry, so an empty result can only mean that the
    // file was not read.
    tree.write("Documents/worktrees.json", R"({"worktrees":{"a":{"baseRepo":"/r"}}})");
    // The link itself lies in an allowed folder. The guard has to judge the place it leads to,
    // which is Documents.
    tree.symlink(fmt::format("{}/git-worktrees.json", kDesktop), tree.path("Documents/worktrees.json"));
    auto inputs = gather(settings());
    EXPECT_THAT(inputs.resolver.claude_worktree_repos, IsEmpty());
    EXPECT_EQ(guard_skipped_counts(*guard).stores, 1U);
}

TEST_F(ScanInputsTest, AntigravityFolderMapIsResolvedOnBothSides)
{
    tree.mkdir("code/app");
    tree.symlink("envs/app-1", tree.path("code/app"));
    AntigravityCaches caches;
    caches.folder_map = {{"~/envs/app-1", "~/code/app"}, {tree.path("envs/app-2"), "rel"}};
    std::size_t calls = 0;
    auto inputs = gather(settings(), [&](AgentStore const& store) {
        ++calls;
        EXPECT_EQ(store.store_id, "");
        return caches;
    });
    EXPECT_EQ(calls, 1U);
    // The gathered caches keep the map as the reader gave it. Only the resolver's copy holds
    // resolved paths.
    EXPECT_EQ(inputs.antigravity_caches.folder_map, caches.folder_map);
    // envs/app-1 is a link to code/app, so key and value of the first pair become the same folder.
    // envs/app-2 does not exist and keeps its path, and rel is placed under the working folder.
    EXPECT_THAT(inputs.resolver.antigravity_worktree_repos,
        UnorderedElementsAre(Pair(tree.path("code/app"), tree.path("code/app")),
            Pair(tree.path("envs/app-2"), working + "/rel")));
}

TEST(JsonStringList, TextElementsInOrder)
{
    // Elements that are no text are skipped, the nested list is not opened up, and the repeated
    // "a" stays.
    EXPECT_THAT(json_string_list(json::parse(R"(["a", 1, null, "b", ["c"], "", "a"])")),
        ElementsAre("a", "b", "", "a"));
    for (auto const* other : {R"("a")", R"({"a":"b"})", "null", "3"})
        EXPECT_THAT(json_string_list(json::parse(other)), IsEmpty()) << other;
}
