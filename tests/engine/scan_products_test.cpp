// The store status of each agent product, judged from fixture homes through
// the read guard.

#include "engine/service/scan/products.h"

#include "engine/foundations/guard.h"
#include "engine/foundations/homes.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorna::scan {
namespace {

using nlohmann::json;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

// The path is taken from the tree's root, hence the leading "home/". Two rows below use it: in one
// the folder is enough to make claude present, in the other it exists but does not decide the
// result.
constexpr char const* kDesktopSessions = "home/Library/Application Support/Claude/claude-code-sessions";

// One row of the table. build fills a fresh tree, warnings stand for what the scan reported, and
// expected is compared as a whole, so a surplus or missing key fails the row as surely as a wrong
// value.
struct Case {
    char const* name;
    std::function<void(TempTree const&)> build;
    std::vector<std::string> warnings;
    json expected; // the whole status
};

// Builds the expected status. The first three products have an entry in every result, "absent"
// included, but opencode has none when its database is not there, so a null argument leaves the
// key out instead of writing "absent".
json status(char const* claude, char const* codex, char const* antigravity, char const* opencode = nullptr)
{
    json value = {{"claude", claude}, {"codex", codex}, {"antigravity", antigravity}};
    if (opencode != nullptr)
        value["opencode"] = opencode;
    return value;
}

TEST(StoreStatus, EachProductIsPresentAbsentOrUnread)
{
    // The rows share a few rules. One unread store outweighs a present one of the same product. A
    // skip warning turns present into unread, but does not bring back a product whose store is
    // absent. Warnings count by how they begin: "Codex skipped: ..." matches, while "Codex skip"
    // is too short and leaves codex present. OpenCode also becomes unread when just its metadata
    // was unavailable.
    std::vector<Case> const cases = {
        {"an empty home", [](TempTree const&) {}, {}, status("absent", "absent", "absent")},
        {"only .claude, without projects",
            [](TempTree const& t) { t.mkdir("home/.claude"); }, {}, status("present", "absent", "absent")},
        {"only the desktop app's code sessions",
            [](TempTree const& t) { t.mkdir(kDesktopSessions); }, {}, status("present", "absent", "absent")},
        {".claude as a file", [](TempTree const& t) { t.write("home/.claude", "x"); }, {},
            status("absent", "absent", "absent")},
        {".claude leading into a private folder",
            [](TempTree const& t) {
                // The link's target lies in Documents, which the guard refuses, so what .claude
                // holds cannot be known. The desktop sessions made below would give present by
                // themselves, and the row shows that they do not hide the refusal.
                t.mkdir("home/Documents/claude/projects");
                t.symlink("home/.claude", t.path("home/Documents/claude"));
                t.mkdir(kDesktopSessions);
            },
            {}, status("unread", "absent", "absent")},
        {".codex with only its configuration",
            [](TempTree const& t) { t.write("home/.codex/config.toml", "model = \"gpt-5\"\n"); }, {},
            status("absent", "present", "absent")},
        {".codex sessions without the state database",
            [](TempTree const& t) { t.mkdir("home/.codex/sessions/2026/12/26"); }, {},
            status("absent", "unread", "absent")},
        {".codex with its state database and sessions",
            [](TempTree const& t) {
                // The content is only text, not a usable database, and codex still counts as
                // present: the status asks whether the file is there, and leaves it to the scan's
                // warnings to say that it could not be read. The same sessions folder without this
                // file is unread.
                t.write("home/.codex/state_5.sqlite", "SQLite format 3");
                t.mkdir("home/.codex/sessions");
            },
            {}, status("absent", "present", "absent")},
        {"a state database the scan skipped",
            [](TempTree const& t) { t.write("home/.codex/state_5.sqlite", "SQLite format 3"); },
            {"Codex skipped: state_5.sqlite unreadable (file is not a database)"},
            status("absent", "unread", "absent")},
        {"a warning shorter than the prefix",
            [](TempTree const& t) { t.write("home/.codex/state_5.sqlite", "SQLite format 3"); }, {"Codex skip"},
            status("absent", "present", "absent")},
        {".codex as a file", [](TempTree const& t) { t.write("home/.codex", ""); },
            {"Codex skipped: no folder"}, status("absent", "absent", "absent")},
        {"only .gemini/antigravity-cli",
            [](TempTree const& t) { t.mkdir("home/.gemini/antigravity-cli"); }, {},
            status("absent", "absent", "present")},
        {"Antigravity skipped by the scan",
            [](TempTree const& t) { t.mkdir("home/.gemini/antigravity"); },
            {"Antigravity skipped: conversations unreadable"}, status("absent", "absent", "unread")},
        {"an Antigravity skip without its folders", [](TempTree const&) {},
            {"Antigravity skipped: conversations unreadable"}, status("absent", "absent", "absent")},
        {"Antigravity's folder leading into a private folder",
            [](TempTree const& t) {
                // Downloads is refused like Documents. The antigravity-cli folder made last is
                // readable and would give present alone, so the expected unread comes from the
                // linked folder.
                t.mkdir("home/Downloads/ag");
                t.mkdir("home/.gemini");
                t.symlink("home/.gemini/antigravity", t.path("home/Downloads/ag"));
                t.mkdir("home/.gemini/antigravity-cli");
            },
            {}, status("absent", "absent", "unread")},
        {"the OpenCode database",
            [](TempTree const& t) { t.write("home/.local/share/opencode/opencode.db", "SQLite format 3"); }, {},
            status("absent", "absent", "absent", "present")},
        {"the OpenCode database without metadata",
            [](TempTree const& t) { t.write("home/.local/share/opencode/opencode.db", "SQLite format 3"); },
            {"OpenCode metadata unavailable (no such table: session)"},
            status("absent", "absent", "absent", "unread")},
        {"an OpenCode skip", [](TempTree const& t) { t.write("home/.local/share/opencode/opencode.db", ""); },
            {"OpenCode skipped: locked"}, status("absent", "absent", "absent", "unread")},
        {"an OpenCode folder where the database belongs",
            [](TempTree const& t) { t.mkdir("home/.local/share/opencode/opencode.db"); }, {},
            status("absent", "absent", "absent")},
        {"the OpenCode database leading into a private folder",
            [](TempTree const& t) {
                // A refused link to the database gives opencode an unread entry, unlike the row
                // above, where a plain folder of that name leaves the entry out.
                t.write("home/Desktop/opencode.db", "SQLite format 3");
                t.mkdir("home/.local/share/opencode");
                t.symlink("home/.local/share/opencode/opencode.db", t.path("home/Desktop/opencode.db"));
            },
            {}, status("absent", "absent", "absent", "unread")},
    };
    for (auto const& c : cases) {
        TempTree tree;
        // Made before build runs, so that rows which build nothing still have an existing, empty
        // home.
        tree.mkdir("home");
        c.build(tree);
        EXPECT_EQ(source_status(tree.path("home"), c.warnings), c.expected) << c.name;
    }
}

// A store that a tool's variable names elsewhere counts as the tool's store
// beside the home's own: the scan reads it.
TEST(StoreStatus, StoresNamedByTheToolsVariablesCount)
{
    // As Case, with one variable to set. folder is relative because the tree's own path is known
    // only once the row runs.
    struct EnvCase {
        char const* name;
        std::function<void(TempTree const&)> build;
        char const* variable;
        char const* folder; // the variable's value, under the tree
        std::vector<std::string> warnings;
        json expected;
    };
    std::vector<EnvCase> const cases = {
        {"CODEX_HOME with its state database",
            [](TempTree const& t) { t.write("elsewhere/codex/state_5.sqlite", "SQLite format 3"); }, "CODEX_HOME",
            "elsewhere/codex", {}, status("absent", "present", "absent")},
        {"CODEX_HOME beside the home's own .codex",
            [](TempTree const& t) {
                // Both stores are complete, and the product still gets a single entry.
                t.write("home/.codex/state_5.sqlite", "SQLite format 3");
                t.write("elsewhere/codex/state_5.sqlite", "SQLite format 3");
            },
            "CODEX_HOME", "elsewhere/codex", {}, status("absent", "present", "absent")},
        {"CODEX_HOME with sessions but no state database",
            [](TempTree const& t) {
                // The home's own store is complete and would give present. The store named by the
                // variable has sessions but no database, and that alone makes codex unread.
                t.write("home/.codex/state_5.sqlite", "SQLite format 3");
                t.mkdir("elsewhere/codex/sessions/2026");
            },
            "CODEX_HOME", "elsewhere/codex", {}, status("absent", "unread", "absent")},
        {"CODEX_HOME naming nothing", [](TempTree const&) {}, "CODEX_HOME", "elsewhere/codex", {},
            status("absent", "absent", "absent")},
        {"CODEX_HOME with a skip warning",
            [](TempTree const& t) { t.write("elsewhere/codex/state_5.sqlite", "SQLite format 3"); }, "CODEX_HOME",
            "elsewhere/codex", {"Codex skipped: state_5.sqlite unreadable (file is not a database)"},
            status("absent", "unread", "absent")},
        {"GEMINI_CLI_HOME with the command-line store",
            [](TempTree const& t) { t.mkdir("elsewhere/g/.gemini/antigravity-cli"); }, "GEMINI_CLI_HOME",
            "elsewhere/g", {}, status("absent", "absent", "present")},
        {"XDG_DATA_HOME with the OpenCode database",
            [](TempTree const& t) { t.write("elsewhere/data/opencode/opencode.db", "SQLite format 3"); },
            "XDG_DATA_HOME", "elsewhere/data", {}, status("absent", "absent", "absent", "present")},
        {"XDG_DATA_HOME with the OpenCode database, skipped",
            [](TempTree const& t) { t.write("elsewhere/data/opencode/opencode.db", "SQLite format 3"); },
            "XDG_DATA_HOME", "elsewhere/data", {"OpenCode skipped: locked"},
            status("absent", "absent", "absent", "unread")},
    };
    // Empties the folder overrides, so that the variables and the home alone decide which stores
    // count.
    scanner::set_agent_folder_overrides({});
    for (auto const& c : cases) {
        TempTree tree;
        auto const home = tree.mkdir("home");
        c.build(tree);
        // Each row has its own tree, so homes found for the previous row must not be reused. The
        // reset has to come before source_status.
        scanner::homes::reset_found_homes_cache_for_tests();
        // HOME points at the same folder that is passed as an argument, so the account's real home
        // plays no part.
        ScopedEnv user_home {"HOME", home.c_str()};
        // One slot for each name in the loop below, so a fifth name needs a fifth slot. The
        // optionals start empty and emplace builds each ScopedEnv in place. They live until the
        // end of the row, past the call under test.
        std::vector<std::optional<ScopedEnv>> variables(4);
        // The row's variable gets its folder and the other three get null, which unsets them, so a
        // CODEX_HOME from the developer's shell cannot change a result. The string from tree.path
        // is a temporary, but it lives until emplace has returned. The string_view makes the
        // comparison one of text, not of pointers.
        for (std::size_t i = 0; auto name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME", "XDG_DATA_HOME"})
            variables[i++].emplace(name, name == std::string_view(c.variable) ? tree.path(c.folder).c_str() : nullptr);
        EXPECT_EQ(source_status(home, c.warnings), c.expected) << c.name;
    }
}

TEST(StoreStatus, TrailingSlashesOfTheHomeAreDropped)
{
    TempTree tree;
    tree.mkdir("home/.claude/projects");
    tree.mkdir("home/.gemini/antigravity");
    // No slash, one and three, so stripping a single slash would not be enough.
    for (auto const& home : {tree.path("home"), tree.path("home") + "/", tree.path("home") + "///"})
        EXPECT_EQ(source_status(home, {}), status("present", "absent", "present")) << home;
}

TEST(StoreStatus, AFolderThatCannotBeListedIsUnread)
{
    // Permission bits do not stop root from listing a folder, so the modes set below would have no
    // effect.
    if (geteuid() == 0)
        GTEST_SKIP() << "every folder can be listed by root";
    TempTree tree;
    tree.mkdir("home/.claude/projects");
    tree.mkdir("home/.codex");
    // 0300 grants write and search but not read: the folder can be found and entered, yet not
    // listed. It must therefore count as unread, not as absent.
    ASSERT_EQ(chmod(tree.path("home/.claude/projects").c_str(), 0300), 0);
    ASSERT_EQ(chmod(tree.path("home/.codex").c_str(), 0300), 0);
    auto result = source_status(tree.path("home"), {});
    // The result is already taken, so the modes can go back before it is compared. Whatever the
    // comparison gives, the tree can then be listed and removed.
    chmod(tree.path("home/.claude/projects").c_str(), 0700);
    chmod(tree.path("home/.codex").c_str(), 0700);
    EXPECT_EQ(result, status("unread", "unread", "absent"));
}

} // namespace
} // namespace vorna::scan
