/*
 * Tests how agent homes are discovered: the four defaults, folders added through overrides,
 * folders named by environment variables, and sibling folders found by searching the home. A
 * shared fixture builds a temporary home and hands each test three pieces of process-wide state to
 * steer: environment variables, folder overrides, and the found-homes cache with its clock. Tests
 * lay out files first, then call either the full discovery or the search alone, and compare whole
 * lists, so order and duplicates count as much as content. Where one input has to be isolated,
 * `agent_homes` or `add_home` is called directly with hand-made arguments.
 */
#include "engine/foundations/homes.h"

#include "engine/foundations/fsx.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>

using namespace vorna::scanner;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using namespace std::chrono_literals;

namespace vorna::scanner {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// `AgentHome`; elsewhere a failed comparison would not use it.
void PrintTo(AgentHome const& home, std::ostream* out)
{
    *out << "{" << home.path << ", " << home.origin << ", " << home.tool << ", " << home.access << "}";
}

void PrintTo(FoundHome const& home, std::ostream* out)
{
    *out << "{" << home.tool << ", " << home.path << "}";
}

} // namespace vorna::scanner

namespace {

// The user's own home is a temporary folder: HOME points at it, the tools'
// variables are unset, no agent folders are added, the found-homes cache is
// empty and its clock reads `now`.
class HomesTest : public ::testing::Test {
protected:
    // Has to stay above `home_env`: members are constructed in declaration order, and that
    // initialiser calls `tree.root()`.
    TempTree tree;
    ScopedEnv home_env {"HOME", tree.root().c_str()};
    ScopedEnv claude_env {"CLAUDE_CONFIG_DIR", nullptr};
    ScopedEnv codex_env {"CODEX_HOME", nullptr};
    ScopedEnv gemini_env {"GEMINI_CLI_HOME", nullptr};
    ScopedEnv xdg_env {"XDG_DATA_HOME", nullptr};
    // Starts well above zero so that a test can step the clock back an hour and still have a
    // positive time.
    std::chrono::steady_clock::time_point now {1000h};

    HomesTest()
    {
        set_agent_folder_overrides({});
        homes::reset_found_homes_cache_for_tests();
        // The lambda reads the member at each call, so a test moves the clock by changing `now`,
        // with no need to install it again.
        homes::set_found_homes_clock_for_tests([this] { return now; });
    }
    ~HomesTest() override
    {
        // The installed clock holds `this`, so it has to be replaced before the fixture goes away;
        // a later call would otherwise read a destroyed object.
        homes::set_found_homes_clock_for_tests({});
        homes::reset_found_homes_cache_for_tests();
        set_agent_folder_overrides({});
    }

    std::string const& home() const { return tree.root(); }
    std::string path(std::string_view relative) const { return tree.path(relative); }

    // Writes one `.jsonl` file two levels below `projects`, which is enough for a folder with a
    // fitting name to be found as a claude home.
    void claude_sibling(std::string_view name) const { tree.write(std::string(name) + "/projects/x/a.jsonl", "{}\n"); }

    // The four defaults of the test's home, each with its access word.
    std::vector<AgentHome> defaults(std::string_view claude = "missing", std::string_view codex = "missing",
        std::string_view gemini = "missing", std::string_view opencode = "missing") const
    {
        // Lists are compared element by element, so this order is part of what is tested: claude,
        // codex, gemini, opencode, ahead of all other homes.
        return {
            {path(".claude"), "default", "claude", std::string(claude)},
            {path(".codex"), "default", "codex", std::string(codex)},
            {path(".gemini"), "default", "gemini", std::string(gemini)},
            {path(".local/share/opencode"), "default", "opencode", std::string(opencode)},
        };
    }

    // Takes the whole path, with the process environment, the overrides and the cache, so a second
    // call in one test may give cached siblings.
    std::vector<AgentHome> discover() const { return homes::discover_agent_homes(home()); }

    // Runs the sibling search alone under a new guard. It does not go through the cache: tests
    // change the tree between two calls without moving the clock and expect the change to show.
    std::vector<FoundHome> search() const
    {
        auto guard = fsx::new_read_guard(home());
        return homes::search_found_homes(*guard, home());
    }
};

// `list` is taken by value, so the caller's vector stays as it was and can be extended again for
// another expectation.
std::vector<AgentHome> with(std::vector<AgentHome> list, std::vector<AgentHome> const& more)
{
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

EnvLookup lookup_from(std::map<std::string, std::string> values)
{
    // The closure owns the map, so it may outlive the argument. A name that is not in the map
    // reads as unset, which keeps the real environment out of the test.
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

} // namespace

TEST_F(HomesTest, HomeDirReadsHome)
{
    struct Case {
        char const* value;
        std::string expected;
    };
    // Unset and invalid UTF-8 both fall back to "/", while an empty value and a trailing slash
    // come back unchanged: reading HOME does not normalise it.
    for (auto const& row : std::vector<Case> {
             {nullptr, "/"},
             {"/home/\xff", "/"},
             {"", ""},
             {"/home/u/", "/home/u/"},
         }) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        ScopedEnv env("HOME", row.value);
        EXPECT_EQ(home_dir(), row.expected);
    }
}

TEST_F(HomesTest, ProcessEnvTreatsInvalidUtf8AsUnset)
{
    // `\xc3` opens a two-byte sequence that ends here, so the text is not UTF-8; with `\xa9` after
    // it, below, it is a whole character and the value is kept.
    ScopedEnv env("CODEX_HOME", "/x/\xc3");
    EXPECT_EQ(process_env("CODEX_HOME"), std::nullopt);
    ScopedEnv valid("CLAUDE_CONFIG_DIR", "/x/\xc3\xa9");
    EXPECT_EQ(process_env("CLAUDE_CONFIG_DIR"), "/x/\xc3\xa9");
    EXPECT_EQ(process_env("VORNA_TEST_SURELY_UNSET"), std::nullopt);
}

TEST_F(HomesTest, OwnHomeWithNothingGivesTheFourDefaults)
{
    tree.mkdir(".claude");
    tree.mkdir(".local/share/opencode");
    // The path exists but is a regular file, and the expected access is still "missing": a home
    // has to be a folder.
    tree.write(".codex", "not a folder");
    EXPECT_EQ(discover(), defaults("read", "missing", "missing", "read"));
}

TEST_F(HomesTest, AnotherHomeGetsOnlyTheDefaults)
{
    // Sets up a found sibling, an environment variable and an added folder that all point inside
    // the other home. None of them may show, because those sources belong to the user's own home.
    TempTree other;
    other.mkdir(".gemini");
    other.write(".claude-work/projects/x/a.jsonl", "{}\n");
    other.mkdir("added");
    other.mkdir("codex-home");
    ScopedEnv codex("CODEX_HOME", other.path("codex-home").c_str());
    set_agent_folder_overrides({{"claude", other.path("added")}});
    claude_sibling(".claude-mine");

    std::vector<AgentHome> expected = {
        {other.path(".claude"), "default", "claude", "missing"},
        {other.path(".codex"), "default", "codex", "missing"},
        {other.path(".gemini"), "default", "gemini", "read"},
        {other.path(".local/share/opencode"), "default", "opencode", "missing"},
    };
    EXPECT_EQ(homes::discover_agent_homes(other.root()), expected);
}

TEST_F(HomesTest, HomeTextsAreComparedNormalised)
{
    claude_sibling(".claude-work");
    // The odd spelling still counts as the own home, since a sibling follows the four defaults.
    // The result keeps the caller's text, though: the path begins with `home()/./` and is not
    // rewritten.
    auto found = homes::discover_agent_homes(home() + "/./");
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[4], (AgentHome {home() + "/./.claude-work", "found", "claude", "read"}));
}

// One home from each source fixes the order of the groups. It also traces the clean-up of paths:
// `added//codex/` becomes `added/codex`, and ` ~/xdg ` is trimmed, expanded to the home and given
// `/opencode`.
TEST_F(HomesTest, OwnHomeListsDefaultsAddedEnvironmentThenFound)
{
    tree.mkdir(".claude");
    tree.mkdir("added/codex");
    tree.mkdir("env/claude");
    claude_sibling(".claude-work");
    tree.write(".codex-2/state_5.sqlite", "");
    set_agent_folder_overrides({{"codex", path("added//codex/")}, {"gemini", path("added/gemini")}});
    ScopedEnv claude("CLAUDE_CONFIG_DIR", path("env/claude").c_str());
    ScopedEnv xdg("XDG_DATA_HOME", " ~/xdg ");

    EXPECT_EQ(discover(), with(defaults("read"), {
                                                     {path("added/codex"), "added", "codex", "read"},
                                                     {path("added/gemini"), "added", "gemini", "missing"},
                                                     {path("env/claude"), "env:CLAUDE_CONFIG_DIR", "claude", "read"},
                                                     {path("xdg/opencode"), "env:XDG_DATA_HOME", "opencode", "missing"},
                                                     {path(".claude-work"), "found", "claude", "read"},
                                                     {path(".codex-2"), "found", "codex", "read"},
                                                 }));
}

TEST_F(HomesTest, FindsSiblingsThatHoldSessions)
{
    claude_sibling(".claude-work");
    // A bare dash with nothing after it is still a sibling name.
    claude_sibling(".claude-");
    // Neither entry makes `.claude-old` a home: one file has another extension, and the name of
    // the folder merely contains `.jsonl`.
    tree.write(".claude-old/projects/x/notes.txt", "");
    tree.mkdir(".claude-old/projects/y/z.jsonl.d");
    tree.mkdir(".claude-noprojects/x");
    tree.write(".claude-file", "");
    tree.write(".claude-flat/projects", "");
    // Names that start with a dot do not count as sessions, whether file or folder, so `.codex-2`
    // is left out; the plain, empty folder `2026` is enough for `.codex-3`.
    tree.write(".codex-2/sessions/.hidden", "");
    tree.mkdir(".codex-2/sessions/.dotdir");
    tree.mkdir(".codex-3/sessions/2026");
    tree.write(".codex-4/state_5.sqlite", "");
    // The database name has to match from start to end: a suffix after `.sqlite` or a dot in front
    // of `state_` rules it out.
    tree.write(".codex-5/state_5.sqlite.bak", "");
    tree.write(".codex-5/.state_5.sqlite", "");
    tree.mkdir(".codex-6/sessions");
    // The default folders are not siblings, and neither are names without the dash (`.claudex`,
    // `.codexy`) or without the leading dot (`claude-work`).
    claude_sibling(".claude");
    claude_sibling(".claudex");
    tree.write(".codex/state_1.sqlite", "");
    tree.write(".codexy/state_1.sqlite", "");
    claude_sibling("claude-work");
    claude_sibling(std::string(".claude-\xff"));

    // Sorted by tool and then by name, not by creation: `.claude-` was written after
    // `.claude-work` but comes first.
    std::vector<FoundHome> expected = {
        {"claude", path(".claude-")},
        {"claude", path(".claude-work")},
        {"codex", path(".codex-3")},
        {"codex", path(".codex-4")},
    };
    EXPECT_EQ(search(), expected);
}

TEST_F(HomesTest, SiblingReachedThroughALinkKeepsItsOwnPath)
{
    TempTree elsewhere;
    elsewhere.write("codex/sessions/2026/01/rollout.jsonl", "");
    tree.symlink(".codex-linked", elsewhere.path("codex"));
    // A link to nothing is dropped without an error.
    tree.symlink(".claude-dangling", path("gone"));
    std::vector<FoundHome> expected = {{"codex", path(".codex-linked")}};
    EXPECT_EQ(search(), expected);
}

TEST_F(HomesTest, LooksOnlyAtTheFirstProjectFolders)
{
    for (int i = 0; i < 257; ++i)
        tree.mkdir(".claude-old/projects/p" + std::to_string(i));
    auto projects = path(".claude-old/projects");
    // Asks for the listing order rather than assuming it: the numbers are not padded, so the order
    // of names as text differs from that of the counter.
    auto listed = guard::list_dir(*fsx::new_read_guard(home()), projects, ListOnly::Folders);
    ASSERT_EQ(listed.size(), 257u);

    // Index 256 is the 257th folder, one past the limit, so its session goes unseen; index 255 is
    // the 256th and last one looked at.
    tree.write(".claude-old/projects/" + listed[256] + "/a.jsonl", "");
    EXPECT_EQ(search(), std::vector<FoundHome> {});
    tree.write(".claude-old/projects/" + listed[255] + "/a.jsonl", "");
    EXPECT_EQ(search(), (std::vector<FoundHome> {{"claude", path(".claude-old")}}));
}

TEST_F(HomesTest, LooksOnlyAtTheFirstHomeNames)
{
    // ".a…" sorts before ".claude-z", so it is the 4,096th name of the home,
    // then the 4,097th.
    tree.write(".codex-z/state_1.sqlite", "");
    // 4,095 names that sort before `.codex-z` make it number 4,096, the last one looked at. Adding
    // `.b`, which also sorts before it, pushes it out of reach.
    for (int i = 0; i < 4095; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, ".a%04d", i);
        tree.write(name, "");
    }
    EXPECT_EQ(search(), (std::vector<FoundHome> {{"codex", path(".codex-z")}}));
    tree.write(".b", "");
    EXPECT_EQ(search(), std::vector<FoundHome> {});
}

TEST_F(HomesTest, UnreadableHomeFindsNothing)
{
    auto guard = fsx::new_read_guard(home());
    // Neither folder exists here, and the search answers with an empty list rather than an error.
    EXPECT_EQ(homes::search_found_homes(*guard, path("missing")), std::vector<FoundHome> {});
    EXPECT_EQ(homes::search_found_homes(*guard, path("Documents")), std::vector<FoundHome> {});
}

TEST_F(HomesTest, SiblingLinkedIntoAProtectedPlaceNeedsOk)
{
    tree.write("Documents/codex/state_1.sqlite", "");
    tree.mkdir("Documents/nothing");
    tree.symlink(".codex-x", path("Documents/codex"));
    // The target holds no sessions, yet the link is expected in the result: the search may not
    // look inside a protected place, so it reports the sibling and leaves the question to the
    // `needs_ok` access.
    tree.symlink(".claude-x", path("Documents/nothing"));

    std::vector<FoundHome> expected = {{"claude", path(".claude-x")}, {"codex", path(".codex-x")}};
    EXPECT_EQ(search(), expected);
    EXPECT_EQ(discover(), with(defaults(), {
                                               {path(".claude-x"), "found", "claude", "needs_ok"},
                                               {path(".codex-x"), "found", "codex", "needs_ok"},
                                           }));
}

TEST_F(HomesTest, EnvironmentValuesAreTrimmedExpandedAndMustBeAbsolute)
{
    struct Case {
        std::string variable;
        std::string value;
        std::optional<AgentHome> expected;
    };
    // Each row sets one variable. `/c//x/../y/` loses its double slash, the `x/..` pair and the
    // last slash, giving `/c/y`. `~bob` is not expanded and so is not absolute. GEMINI_CLI_HOME
    // and XDG_DATA_HOME name a parent, to which `.gemini` or `opencode` is added; for `~` that
    // gives the default gemini home, which is dropped as a duplicate.
    std::vector<Case> cases = {
        {"CODEX_HOME", "  ~/work/codex\t", AgentHome {path("work/codex"), "env:CODEX_HOME", "codex", "missing"}},
        {"CODEX_HOME", "work/codex", std::nullopt},
        {"CODEX_HOME", "~bob/codex", std::nullopt},
        {"CODEX_HOME", " \n\t", std::nullopt},
        {"CODEX_HOME", "", std::nullopt},
        {"CODEX_HOME", "\u3000\u00a0/c//x/../y/\u2028\u0085\u205f",
            AgentHome {"/c/y", "env:CODEX_HOME", "codex", "missing"}},
        {"CODEX_HOME", "\u200b/c", std::nullopt}, // zero width space is not white space
        {"CLAUDE_CONFIG_DIR", "/c/", AgentHome {"/c", "env:CLAUDE_CONFIG_DIR", "claude", "missing"}},
        {"GEMINI_CLI_HOME", "/g", AgentHome {"/g/.gemini", "env:GEMINI_CLI_HOME", "gemini", "missing"}},
        {"GEMINI_CLI_HOME", "~", std::nullopt}, // the default home itself
        {"XDG_DATA_HOME", "/data", AgentHome {"/data/opencode", "env:XDG_DATA_HOME", "opencode", "missing"}},
        {"XDG_DATA_HOME", "/data/", AgentHome {"/data/opencode", "env:XDG_DATA_HOME", "opencode", "missing"}},
        {"XDG_DATA_HOME", "relative", std::nullopt},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.variable + "=" + row.value);
        auto guard = fsx::new_read_guard(home());
        // The empty third and fourth arguments leave out added and found homes, so a fifth entry
        // can come from the variable alone.
        auto list = agent_homes(home(), lookup_from({{row.variable, row.value}}), {}, {}, *guard);
        auto expected = defaults();
        if (row.expected)
            expected.push_back(*row.expected);
        EXPECT_EQ(list, expected);
    }
}

TEST_F(HomesTest, ProcessEnvironmentIsReadForTheOwnHome)
{
    tree.mkdir("work/codex");
    ScopedEnv codex("CODEX_HOME", " ~/work/codex ");
    // Not valid UTF-8, so it reads as unset and adds no gemini home.
    ScopedEnv gemini("GEMINI_CLI_HOME", "/g/\xff");
    EXPECT_EQ(discover(), with(defaults(), {{path("work/codex"), "env:CODEX_HOME", "codex", "read"}}));
}

TEST_F(HomesTest, HomesLeadingToOneFolderKeepTheFirst)
{
    tree.mkdir(".claude");
    tree.mkdir(".local/share/opencode");
    tree.symlink("claude-link", path(".claude"));
    // Duplicates are judged by the folder reached, not by tool or spelling: a path that differs in
    // case and a link listed for codex both lead to `.claude`, which the defaults already hold.
    set_agent_folder_overrides({{"claude", path(".CLAUDE")}, {"codex", path("claude-link")}});
    ScopedEnv claude("CLAUDE_CONFIG_DIR", path(".claude/").c_str());
    ScopedEnv xdg("XDG_DATA_HOME", path(".local/share").c_str());
    EXPECT_EQ(discover(), defaults("read", "missing", "missing", "read"));
}

TEST_F(HomesTest, AddHomeDropsASecondPathToTheSameFolder)
{
    tree.mkdir("a");
    tree.symlink("b", path("a"));
    auto guard = fsx::new_read_guard(home());
    homes::HomeList list;
    // The first path added wins, with its tool and origin. The later calls reach the same folder
    // under other spellings, and their "default" origin does not displace "found".
    homes::add_home(list, *guard, "codex", path("b"), "found");
    homes::add_home(list, *guard, "claude", path("A"), "default");
    homes::add_home(list, *guard, "claude", path("b/../a"), "default");
    std::vector<AgentHome> expected = {{path("b"), "found", "codex", "read"}};
    EXPECT_EQ(list.homes, expected);
}

TEST_F(HomesTest, AddedFoldersNeedAKnownToolAndAnAbsolutePath)
{
    // Tool names are matched with case, so `Claude` is refused like the unknown `cursor`. An added
    // opencode path is used as it stands, with no `opencode` folder appended as there is for
    // XDG_DATA_HOME.
    set_agent_folder_overrides({
        {"Claude", "/a"},
        {"claude", "relative/b"},
        {"claude", ""},
        {"cursor", "/c"},
        {"opencode", "/d//e/"},
    });
    EXPECT_EQ(discover(), with(defaults(), {{"/d/e", "added", "opencode", "missing"}}));
}

TEST_F(HomesTest, AddedFolderInAProtectedPlaceIsRead)
{
    tree.mkdir("Documents/agents");
    // Has to be made before the override is set: a guard keeps the permissions it was built with.
    auto early = fsx::new_read_guard(home());
    set_agent_folder_overrides({{"claude", path("Documents/agents")}});
    EXPECT_EQ(discover(), with(defaults(), {{path("Documents/agents"), "added", "claude", "read"}}));

    // A guard built before the folder was added still refuses it.
    auto list = agent_homes(home(), lookup_from({}), agent_folders_snapshot(), {}, *early);
    EXPECT_EQ(list, with(defaults(), {{path("Documents/agents"), "added", "claude", "needs_ok"}}));
}

TEST_F(HomesTest, FoundHomesAreCachedForAMinute)
{
    claude_sibling(".claude-a");
    auto only_a = with(defaults(), {{path(".claude-a"), "found", "claude", "read"}});
    EXPECT_EQ(discover(), only_a);

    // Within the minute the home is not listed again: a new sibling does not
    // show and a removed one stays in the list (its access is checked anew).
    claude_sibling(".claude-b");
    std::filesystem::remove_all(path(".claude-a"));
    auto cached = with(defaults(), {{path(".claude-a"), "found", "claude", "missing"}});
    // The cache was filled at 1000h, so this is 59.999 s later and still inside the minute.
    now += 59s + 999ms;
    EXPECT_EQ(discover(), cached);
    now -= 1h; // a clock that reads earlier than the cache's instant
    EXPECT_EQ(discover(), cached);

    // Undoes the step back and adds the last millisecond: exactly 60 s after the fill, the entry
    // has expired.
    now += 1h + 1ms;
    EXPECT_EQ(discover(), with(defaults(), {{path(".claude-b"), "found", "claude", "read"}}));
}

TEST_F(HomesTest, CacheIsMadeForOneHomeText)
{
    claude_sibling(".claude-a");
    EXPECT_EQ(discover().size(), 5u);
    claude_sibling(".claude-b");
    EXPECT_EQ(homes::discover_agent_homes(home() + "/").size(), 6u);
    claude_sibling(".claude-c");
    EXPECT_EQ(homes::discover_agent_homes(home() + "/").size(), 6u);
    // Seven means a new search. The cache holds one home text at a time, so the spelling with the
    // slash had replaced this one; an entry kept from the first call would have given five.
    EXPECT_EQ(discover().size(), 7u);
}

TEST_F(HomesTest, AnotherHomeLeavesTheCacheAlone)
{
    claude_sibling(".claude-a");
    EXPECT_EQ(discover().size(), 5u);
    TempTree other;
    EXPECT_EQ(homes::discover_agent_homes(other.root()).size(), 4u);
    claude_sibling(".claude-b");
    // Still five although `.claude-b` now exists: the call for the other home did not replace the
    // cached siblings. A new search would give six.
    EXPECT_EQ(discover().size(), 5u);
}
