/*
 * Checks the list of added agent folders: how it is read from and written to the settings, how a
 * change is saved and installed, and what then follows from it. A change is a function that edits
 * the list in place and may refuse; change_agent_folders runs it, saves the result when it has a
 * settings path, and installs it for the whole process. New read guards and the home discovery
 * work from the installed list, so a change shows only in guards made after it. The last test
 * covers table counts in SQLite files and a probe for a database by name.
 */
#include "engine/foundations/agent_folders.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/sqlite.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <fmt/format.h>
#include <thread>
#include <filesystem>

namespace vorna::scanner {
namespace {

using nlohmann::json;
using testing::read_all;
using testing::TempTree;

constexpr double kNow = 1'700'000'000.0;

// Each test starts and ends with no folder added.
struct AgentFolders : ::testing::Test {
    // The installed list belongs to the process, not to a test. One left behind would add roots
    // and homes to whatever runs next.
    AgentFolders() { set_agent_folder_overrides({}); }
    ~AgentFolders() override { set_agent_folder_overrides({}); }
};

// Gives back a change to run later, not a changed list. It holds copies of both strings, so it can
// outlive the arguments, and it appends without looking for a duplicate.
AgentFoldersChange adding(std::string tool, std::string path)
{
    return [=](std::vector<AgentFolder>& folders) -> Result<void> {
        folders.push_back({tool, path});
        return {};
    };
}

// Sorted because directory_iterator promises no order and callers compare or index the result.
std::vector<std::string> names_in(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// An entry may be an object or an [agent, path] pair, and extra members are ignored. One bad entry
// makes the whole value unreadable, so no folder is dropped unnoticed. An empty array is a valid
// empty list and must be kept apart from nullopt.
TEST_F(AgentFolders, TheStoredValue)
{
    struct Case {
        std::string value;
        std::optional<std::vector<AgentFolder>> read;
    };
    std::vector<Case> const cases = {
        {R"([{"agent":"codex","path":"/w/codex","note":1},["claude","/w/c"]])",
            std::vector<AgentFolder> {{"codex", "/w/codex"}, {"claude", "/w/c"}}},
        {R"([])", std::vector<AgentFolder> {}},
        {R"([{"agent":"codex","path":"/w/codex"},{"agent":"codex"}])", std::nullopt},
        {R"([{"agent":"codex","path":7}])", std::nullopt},
        {R"([["claude"]])", std::nullopt},
        {R"({"agent":"codex","path":"/w"})", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(agent_folders_from_value(json::parse(c.value)), c.read) << c.value;
    // Writing uses the object form, so an entry read as a pair changes its form at the next save.
    EXPECT_EQ(agent_folders_value({{"codex", "/w/codex"}}), json::parse(R"([{"agent":"codex","path":"/w/codex"}])"));
}

TEST_F(AgentFolders, ChangesAreSavedBesideOtherSettingsThenInstalled)
{
    TempTree tree;
    auto config = tree.path("config/config.json");
    auto first = change_agent_folders(config, adding("codex", "/w/codex"), kNow);
    ASSERT_TRUE(first) << first.error();
    // Compares the raw text, so the two-space indent and the lack of a final line feed are part of
    // the check.
    EXPECT_EQ(read_all(config), "{\n  \"agent_folders\": [\n    {\n      \"agent\": \"codex\",\n"
                                "      \"path\": \"/w/codex\"\n    }\n  ]\n}");
    EXPECT_EQ(agent_folders_snapshot(), (std::vector<AgentFolder> {{"codex", "/w/codex"}}));

    // The stored entry is a pair and stands among other settings. Saving must turn it into an
    // object and carry zeta and menubar along.
    tree.write("config/config.json", R"({"zeta":1,"menubar":"count","agent_folders":[["codex","/w/codex"]]})");
    ASSERT_TRUE(change_agent_folders(config, adding("claude", "/w/claude"), kNow));
    EXPECT_EQ(json::parse(read_all(config)), json::parse(R"({"agent_folders":[{"agent":"codex","path":"/w/codex"},
      {"agent":"claude","path":"/w/claude"}],"menubar":"count","zeta":1})"));

    auto removed = change_agent_folders(config, [](std::vector<AgentFolder>& folders) -> Result<void> {
        folders.clear();
        return {};
    }, kNow);
    ASSERT_TRUE(removed);
    EXPECT_EQ(json::parse(read_all(config))["agent_folders"], json::array()) << "the key stays";
    EXPECT_TRUE(agent_folders_snapshot().empty());

    // A change that returns a failure fails the whole call, and the folder then holds config.json
    // alone, with no temporary file or copy beside it.
    auto refused = change_agent_folders(config, [](std::vector<AgentFolder>&) -> Result<void> {
        return fail("no");
    }, kNow);
    EXPECT_FALSE(refused);
    EXPECT_EQ(names_in(tree.path("config")), std::vector<std::string> {"config.json"});
}

TEST_F(AgentFolders, AnUnreadableStoredValueIsKeptAsideBeforeItIsReplaced)
{
    TempTree tree;
    std::string const stored = R"({"agent_folders":[{"agent":"codex","path":"/w/codex"},{"agent":"claude"}],"menubar":"count"})";
    auto config = tree.write("config/config.json", stored);
    std::vector<std::string> lines;
    // The second stored entry has no path, so the whole list is unreadable and the change starts
    // from an empty one. The save therefore drops the codex entry from the settings, and the copy
    // is what keeps it. The callback gets one line that names the copy.
    auto changed = change_agent_folders(config, adding("claude", "/w/claude"), kNow,
        [&](std::string const& line) { lines.push_back(line); });
    ASSERT_TRUE(changed) << changed.error();
    auto names = names_in(tree.path("config"));
    ASSERT_EQ(names.size(), 2u);
    // names[1] is the copy as long as its name sorts after "config.json". It must match the stored
    // text byte for byte.
    EXPECT_EQ(read_all(tree.path("config/" + names[1])), stored) << "the good folder survives in the copy";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(names[1]), std::string::npos);
    EXPECT_EQ(json::parse(read_all(config)),
        json::parse(R"({"agent_folders":[{"agent":"claude","path":"/w/claude"}],"menubar":"count"})"));

    // Once readable, later changes keep nothing more aside.
    ASSERT_TRUE(change_agent_folders(config, adding("codex", "/w/x"), kNow + 1));
    EXPECT_EQ(names_in(tree.path("config")).size(), 2u);
}

TEST_F(AgentFolders, AnAddedFolderReachesTheGuardAndTheHomeDiscovery)
{
    TempTree tree;
    auto home = tree.mkdir("home");
    // The discovery looks for added homes only under the user's own home.
    testing::ScopedEnv home_env {"HOME", home.c_str()};
    testing::ScopedEnv codex_env {"CODEX_HOME", nullptr};
    auto added = tree.mkdir("home/Documents/codex-home/sessions");
    added = std::filesystem::path(added).parent_path().string();
    // Made before the change on purpose. A guard fixes its roots when it is created, so this one
    // goes on refusing the folder, and a caller needs a new guard to reach it.
    auto before = fsx::new_read_guard(home);
    EXPECT_FALSE(guard_permits(*before, added + "/sessions")) << "Documents is a protected place";

    // With no settings path the change is installed but written nowhere.
    ASSERT_TRUE(change_agent_folders(std::nullopt, adding("codex", added), kNow));
    auto after = fsx::new_read_guard(home);
    EXPECT_TRUE(guard_permits(*after, added + "/sessions"));
    EXPECT_FALSE(guard_permits(*before, added + "/sessions")) << "an older guard keeps its roots";

    // The list takes this entry and the next as they are; it is the discovery that passes them
    // over. Hence three entries in the snapshot but one added home.
    ASSERT_TRUE(change_agent_folders(std::nullopt, adding("emacs", tree.mkdir("home/other")), kNow));
    ASSERT_TRUE(change_agent_folders(std::nullopt, adding("claude", "relative/path"), kNow));
    auto homes = homes::discover_agent_homes(home);
    std::vector<AgentHome> from_added;
    std::ranges::copy_if(homes, std::back_inserter(from_added), [](AgentHome const& h) { return h.origin == "added"; });
    ASSERT_EQ(from_added.size(), 1u) << "other agent words and relative paths give no home";
    EXPECT_EQ(from_added[0].path, added);
    EXPECT_EQ(from_added[0].tool, "codex");
    EXPECT_EQ(agent_folders_snapshot().size(), 3u) << "they stay in the list";
}

// A change reads the list, edits it and writes it back, so two that overlap could each save a list
// without the other's folder. Four threads with ten different paths each must leave 40.
TEST_F(AgentFolders, ConcurrentChangesLoseNoFolder)
{
    TempTree tree;
    auto config = tree.write("config/config.json", R"({"menubar":"count"})");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 10; ++n)
                ASSERT_TRUE(change_agent_folders(config, adding("codex", fmt::format("/w/{}-{}", t, n)), kNow));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(agent_folders_snapshot().size(), 40u);
    auto stored = agent_folders_from_file(json::parse(read_all(config)));
    ASSERT_TRUE(stored);
    // Equality covers the order too. Saving and installing must follow the same sequence of
    // changes, or the file could end with one thread's list and the process with another's.
    EXPECT_EQ(*stored, agent_folders_snapshot()) << "the file and the installed list agree";
}

// Returns void because gtest's ASSERT macros leave the function without a value; a failure ends
// this helper, not the calling test. SQLite creates the file but not its folder, so the caller
// makes that first.
void make_database(std::string const& path, std::string const& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(AgentFolders, TableCountsAndTheOpenCodeProbe)
{
    TempTree tree;
    auto home = tree.mkdir("home");
    auto guard = fsx::new_read_guard(home);
    auto db = tree.path("home/.codex/state_5.sqlite");
    tree.mkdir("home/.codex");
    make_database(db, "create table threads(id text); create table session(id text);"
                      "insert into session values ('a'),('b'),('c');");
    // An empty table gives 0, while nullopt means there is no count to give: no such table, a
    // directory in place of a file, or no file. sqlite_master exists in every SQLite database, so
    // its nullopt comes from the choice of countable tables, not from a failed query.
    EXPECT_EQ(sqlite_table_count(*guard, db, "threads"), 0u);
    EXPECT_EQ(sqlite_table_count(*guard, db, "session"), 3u);
    EXPECT_EQ(sqlite_table_count(*guard, db, "conversation_summaries"), std::nullopt) << "no such table";
    EXPECT_EQ(sqlite_table_count(*guard, db, "sqlite_master"), std::nullopt) << "not a counted table";
    EXPECT_EQ(sqlite_table_count(*guard, tree.mkdir("home/folder.sqlite"), "threads"), std::nullopt);
    EXPECT_EQ(sqlite_table_count(*guard, tree.path("home/missing.sqlite"), "threads"), std::nullopt);

    // Made as a directory, and the probe still says yes: it goes by the name being there and needs
    // no readable database.
    tree.mkdir("home/oc/opencode.db");
    EXPECT_TRUE(has_opencode_db(*guard, tree.path("home/oc")));
    EXPECT_FALSE(has_opencode_db(*guard, tree.mkdir("home/empty")));
}

} // namespace
} // namespace vorna::scanner
