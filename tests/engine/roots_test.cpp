#include "engine/foundations/roots.h"

#include "engine/foundations/paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace vorna::scanner;
using vorna::testing::TempTree;

namespace {

std::shared_ptr<ReadGuard> make_guard(TempTree const& tree, std::string const& home)
{
    set_agent_folder_overrides({});
    return std::make_shared<ReadGuard>(GuardSetup {home, {}, tree.root(), real_fs_probe()});
}

// A temporary tree with a home folder in it and a roots context for the home.
struct Scene {
    TempTree tree;
    ProjectRoots roots;

    Scene() : Scene(true) {}
    explicit Scene(bool home_is_a_repository)
    {
        auto home = tree.mkdir("home");
        if (home_is_a_repository)
            tree.mkdir("home/.git"); // the home is never a root, even so
        roots.home = home;
        roots.codex_worktrees = home + "/.codex/worktrees";
        roots.antigravity_worktrees = home + "/.gemini/antigravity/worktrees";
        roots.read_guard = make_guard(tree, home);
    }

    std::string path(std::string_view relative) const { return tree.path(relative); }
    std::string root(std::string const& cwd) { return project_root_for_cwd(roots, cwd); }
    // A linked work tree at relative whose ".git" file holds content.
    std::string work_tree(std::string_view relative, std::string_view content) const
    {
        tree.write(std::string(relative) + "/.git", content);
        return tree.mkdir(std::string(relative) + "/sub");
    }
};

// An absolute path of exactly chars characters, in short components of unit.
std::string long_path(std::size_t chars, std::string_view unit = "a")
{
    std::string path;
    for (std::size_t n = 0; n < chars; ++n)
        path += n % 10 == 0 ? std::string_view("/") : unit;
    return path;
}

} // namespace

TEST(ProjectRoots, EmptyWorkingFolderIsQuestionMark)
{
    Scene s;
    EXPECT_EQ(s.root(""), "?");
    EXPECT_TRUE(s.roots.root_cache.empty());
    EXPECT_TRUE(s.roots.roots_by_name.empty());
}

TEST(ProjectRoots, GitFolderAboveIsTheRoot)
{
    Scene s;
    s.tree.mkdir("src/app/.git");
    auto deep = s.tree.mkdir("src/app/lib/deep");
    EXPECT_EQ(s.root(deep), s.path("src/app"));
    EXPECT_EQ(s.root(s.path("src/app")), s.path("src/app"));
    EXPECT_EQ(s.roots.roots_by_name.at("app"), s.path("src/app"));
    EXPECT_EQ(s.roots.root_cache.at(deep), s.path("src/app"));
    EXPECT_EQ(git_root_of(s.roots, deep), s.path("src/app"));
}

TEST(ProjectRoots, HomeIsNeverARoot)
{
    Scene s;
    auto plain = s.tree.mkdir("home/projects/plain/inner");
    EXPECT_EQ(git_root_of(s.roots, s.roots.home), std::nullopt);
    EXPECT_EQ(git_root_of(s.roots, plain), std::nullopt);
    // A folder with no git above it before the home is its own root.
    EXPECT_EQ(s.root(plain), plain);
    EXPECT_EQ(s.root(s.roots.home), s.roots.home);
    EXPECT_EQ(s.root("~/projects/plain/inner"), plain);
    EXPECT_EQ(s.roots.root_cache.at("~/projects/plain/inner"), plain);
}

TEST(ProjectRoots, FolderOutsideAnyWorkTreeIsItsOwnRoot)
{
    Scene s;
    auto loose = s.tree.mkdir("loose/x");
    EXPECT_EQ(git_root_of(s.roots, loose), std::nullopt);
    EXPECT_EQ(s.root(loose), loose);
    // A working folder that does not exist is taken as it stands.
    EXPECT_EQ(s.root(s.path("gone/away")), s.path("gone/away"));
    EXPECT_EQ(s.root(s.path("gone//away/./")), s.path("gone/away"));
}

TEST(ProjectRoots, RefusedFoldersCountAsMissing)
{
    Scene s;
    s.tree.mkdir("home/Documents/repo/.git");
    auto inside = s.tree.mkdir("home/Documents/repo/src");
    EXPECT_EQ(git_root_of(s.roots, inside), std::nullopt);
    EXPECT_EQ(s.root(inside), inside);
}

TEST(ProjectRoots, DravenorMarker)
{
    Scene s;
    s.tree.mkdir("work/.git");
    s.tree.mkdir("work/proj/.dravenor");
    auto inner = s.tree.mkdir("work/proj/a/b");
    EXPECT_EQ(s.root(inner), s.path("work/proj"));

    // Outside any git work tree too.
    s.tree.mkdir("plain/proj/.dravenor");
    EXPECT_EQ(s.root(s.tree.mkdir("plain/proj/x")), s.path("plain/proj"));

    // A file named ".dravenor" is no marker.
    s.tree.write("work/other/.dravenor", "");
    EXPECT_EQ(s.root(s.tree.mkdir("work/other/x")), s.path("work"));

    // The marker comes before a ".git" file at the same level.
    s.tree.mkdir("wt2/.dravenor");
    s.work_tree("wt2", "gitdir: /src/app/.git/worktrees/wt2\n");
    EXPECT_EQ(git_root_of(s.roots, s.path("wt2/sub")), s.path("wt2"));
}

TEST(ProjectRoots, LinkedWorkTreeFoldsToItsMainRepository)
{
    Scene s;
    EXPECT_EQ(s.root(s.work_tree("wt", "gitdir: /src/app/.git/worktrees/wt1\n")), "/src/app");
    EXPECT_EQ(s.root(s.work_tree("nomarker", "gitdir: /src/app/.git\n")), s.path("nomarker"));
    EXPECT_EQ(s.root(s.work_tree("crlf", "gitdir: /src/app/.git/worktrees/wt1\r\nnext\r\n")), "/src/app");
    EXPECT_EQ(s.root(s.work_tree("blanks", "gitdir: \t  /src/app/.git/worktrees/wt1")), "/src/app");
    EXPECT_EQ(s.root(s.work_tree("nospace", "gitdir:/src/app/.git/worktrees/wt1")), "/src/app");
    EXPECT_EQ(s.root(s.work_tree("leading", " \r\n\t gitdir: /src/app/.git/worktrees/wt1  \n")), "/src/app");
    // Only the first line counts; a lone CR ends it too.
    EXPECT_EQ(s.root(s.work_tree("lonecr", "gitdir: /src/app\r/.git/worktrees/wt1")), s.path("lonecr"));
    EXPECT_EQ(s.root(s.work_tree("second", "gitdir: /src/app\n/src/b/.git/worktrees/x")), s.path("second"));
    // The first place of the marker is the one that counts.
    EXPECT_EQ(s.root(s.work_tree("twice", "gitdir: /a/.git/worktrees/b/.git/worktrees/c")), "/a");
    // A relative gitdir counts from the process's working folder.
    EXPECT_EQ(s.root(s.work_tree("relative", "gitdir: main/.git/worktrees/wt")), s.path("main"));
    // Anything but "gitdir:" at the start, or nothing at all: the work tree's own folder.
    EXPECT_EQ(s.root(s.work_tree("other", "worktree: /src/app/.git/worktrees/wt1")), s.path("other"));
    EXPECT_EQ(s.root(s.work_tree("upper", "GITDIR: /src/app/.git/worktrees/wt1")), s.path("upper"));
    EXPECT_EQ(s.root(s.work_tree("empty", "")), s.path("empty"));
    EXPECT_EQ(s.root(s.work_tree("bare", "gitdir:   \n")), s.path("bare"));
    // The result of the walk is never none once a ".git" file is found.
    EXPECT_EQ(git_root_of(s.roots, s.path("empty/sub")), s.path("empty"));
}

TEST(ProjectRoots, GitFileReadIsCapped)
{
    Scene s;
    std::string head = "gitdir: /src/app/.git/worktrees/wt1\n";
    EXPECT_EQ(s.root(s.work_tree("big", head + std::string(20000, 'x'))), "/src/app");

    // A character cut off by the 8,192-byte cap: the valid part before it is used.
    std::string cut = head + std::string(8192 - head.size() - 1, 'x') + "\xC3\xA9";
    EXPECT_EQ(s.root(s.work_tree("cut", cut)), "/src/app");
    std::string cut4 = head + std::string(8192 - head.size() - 2, 'x') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(s.root(s.work_tree("cut4", cut4)), "/src/app");
    // A character cut off at the end of a short file counts the same way.
    EXPECT_EQ(s.root(s.work_tree("short", head + "\xE2\x82")), "/src/app");

    // Any other invalid byte inside the cap: the work tree's own folder.
    EXPECT_EQ(s.root(s.work_tree("bad", head + "\xFF")), s.path("bad"));
    EXPECT_EQ(s.root(s.work_tree("badtail", head + "\xE0\x80")), s.path("badtail"));
    EXPECT_EQ(s.root(s.work_tree("surrogate", head + "\xED\xA0\x80")), s.path("surrogate"));
    std::string late_bad = head + std::string(8192 - head.size() - 1, 'x') + "\x80" + "\xFF";
    EXPECT_EQ(s.root(s.work_tree("latebad", late_bad)), s.path("latebad"));
    // An invalid byte past the cap is never read.
    EXPECT_EQ(s.root(s.work_tree("beyond", head + std::string(8192, 'x') + "\xFF")), "/src/app");
}

TEST(ProjectRoots, GitFileKeepsFiveHundredCharacters)
{
    Scene s;
    // The marker starts past the 500th character: the work tree's own folder.
    EXPECT_EQ(s.root(s.work_tree("far", "gitdir: " + long_path(492) + "/.git/worktrees/x")), s.path("far"));
    // The marker ends exactly at the 500th character.
    auto edge = long_path(500 - 8 - 16);
    EXPECT_EQ(s.root(s.work_tree("edge", "gitdir: " + edge + "/.git/worktrees/")), edge);
    auto over = long_path(500 - 8 - 15);
    EXPECT_EQ(s.root(s.work_tree("over", "gitdir: " + over + "/.git/worktrees/")), s.path("over"));
    // Characters, not bytes: 400 two-byte letters fit.
    auto wide = long_path(400, "\xC3\xA9");
    EXPECT_EQ(s.root(s.work_tree("wide", "gitdir: " + wide + "/.git/worktrees/x")), wide);
    // Leading white space counts before the trim.
    EXPECT_EQ(s.root(s.work_tree("padded", std::string(480, ' ') + "gitdir: /a/.git/worktrees/x")), s.path("padded"));
}

TEST(ProjectRoots, ClaudeWorktreeFoldsToTheRepository)
{
    Scene s;
    s.tree.mkdir("src/app/.git");
    auto inside = s.tree.mkdir("src/app/.claude/worktrees/feature-x/src");
    s.tree.write("src/app/.claude/worktrees/feature-x/.git", "gitdir: /elsewhere/.git/worktrees/feature-x\n");
    EXPECT_EQ(s.root(inside), s.path("src/app"));
    // The rule needs no disk.
    EXPECT_EQ(s.root("/nowhere/repo/.claude/worktrees/w1"), "/nowhere/repo");

    // The desktop app's record of the worktree names the base repository.
    s.roots.claude_worktree_repos["feature-y"] = s.path("base/./repo");
    EXPECT_EQ(s.root(s.path("src/app/.claude/worktrees/feature-y/lib")), s.path("base/repo"));
}

TEST(ProjectRoots, ClaudeWorktreeWithoutANameFallsThrough)
{
    Scene s;
    s.tree.mkdir("src/app/.git");
    s.tree.mkdir("src/app/.claude/worktrees/.git");
    s.roots.claude_worktree_repos[""] = "/never";
    // "…/.claude/worktrees/" has no name after it: the git rule answers.
    EXPECT_EQ(s.root(s.path("src/app/.claude/worktrees/")), s.path("src/app/.claude/worktrees"));
    // A line break before the place: the rule does not apply.
    auto odd = s.path("a\nb/.claude/worktrees/w1");
    EXPECT_EQ(s.root(odd), odd);
}

TEST(ProjectRoots, FindClaudeWorktree)
{
    auto match = roots::find_claude_worktree("/r/.claude/worktrees/w1/src");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->at, 2u);
    EXPECT_EQ(match->name, "w1");
    match = roots::find_claude_worktree("/r/.claude/worktrees/w2");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->name, "w2");
    // An empty name: the next place one byte further on.
    match = roots::find_claude_worktree("/r/.claude/worktrees//.claude/worktrees/w3/x");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->at, 21u);
    EXPECT_EQ(match->name, "w3");
    EXPECT_FALSE(roots::find_claude_worktree("/r/.claude/worktrees/"));
    EXPECT_FALSE(roots::find_claude_worktree("/r/.claude/worktrees//"));
    EXPECT_FALSE(roots::find_claude_worktree("/r/.claude/worktrees"));
    EXPECT_FALSE(roots::find_claude_worktree("/r\n/.claude/worktrees/w1"));
    EXPECT_FALSE(roots::find_claude_worktree("/r/.claude/worktrees//\n/.claude/worktrees/w1"));
    // A line break after the place does no harm.
    match = roots::find_claude_worktree("/r/.claude/worktrees/w\n1/x");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->name, "w\n1");
}

TEST(ProjectRoots, CodexWorktreeRules)
{
    Scene s;
    s.tree.mkdir("src/myapp/.git");
    auto worktree = s.tree.mkdir("home/.codex/worktrees/abc/myapp");
    s.tree.mkdir("home/.codex/worktrees/abc/myapp/.git");
    auto other = s.tree.mkdir("home/.codex/worktrees/def/myapp/lib");

    EXPECT_EQ(s.root(s.path("src/myapp")), s.path("src/myapp"));
    EXPECT_EQ(s.roots.roots_by_name.at("myapp"), s.path("src/myapp"));
    EXPECT_EQ(s.root(worktree), s.path("src/myapp"));
    EXPECT_EQ(s.root(other), s.path("src/myapp"));
    // The worktree folders themselves, and roots inside them, are not named.
    EXPECT_EQ(s.root(s.path("home/.codex/worktrees/abc")), s.path("home/.codex/worktrees/abc"));
    EXPECT_FALSE(s.roots.roots_by_name.contains("abc"));

    // A linked work tree whose main repository lies outside the folder wins.
    s.tree.mkdir("src/real/.git");
    s.work_tree("home/.codex/worktrees/ghi/renamed",
        "gitdir: " + s.path("src/real") + "/.git/worktrees/ghi\n");
    EXPECT_EQ(s.root(s.path("home/.codex/worktrees/ghi/renamed/sub")), s.path("src/real"));
    // A missing worktree folder never asks git.
    EXPECT_EQ(s.root(s.path("home/.codex/worktrees/zzz/newapp/x")), s.roots.home + "/code/newapp");
}

TEST(ProjectRoots, CodexWorktreeWithoutAnEarlierRoot)
{
    Scene s;
    auto worktree = s.tree.mkdir("home/.codex/worktrees/abc/myapp");
    EXPECT_EQ(s.root(worktree), s.roots.home + "/code/myapp");
    EXPECT_EQ(s.root("~/.codex/worktrees/abc/myapp/src"), s.roots.home + "/code/myapp");
    // That folder now names the project for the rest of the scan.
    EXPECT_EQ(s.roots.roots_by_name.at("myapp"), s.roots.home + "/code/myapp");
}

TEST(ProjectRoots, AntigravityWorktree)
{
    Scene s;
    auto worktree = s.tree.mkdir("home/.gemini/antigravity/worktrees/myapp/xyz/src");
    EXPECT_EQ(s.root(worktree), s.roots.home + "/code/myapp");
    s.tree.mkdir("src/other/.git");
    EXPECT_EQ(s.root(s.path("src/other")), s.path("src/other"));
    EXPECT_EQ(s.root(s.path("home/.gemini/antigravity/worktrees/other/1")), s.path("src/other"));
    // One component is not enough.
    EXPECT_EQ(s.root(s.path("home/.gemini/antigravity/worktrees/solo")),
        s.path("home/.gemini/antigravity/worktrees/solo"));
}

TEST(ProjectRoots, AntigravityMapPicksDeterministically)
{
    std::vector<std::pair<std::string, std::string>> keys {
        {"/ag/a", "/repo/a"},
        {"/ag/a/b", "/repo/ab"},
        {"/ag/a/b/c", "/repo/abc"},
        {"/ag/a/bc", "/repo/a-bc"},
        {"/ag/a/b/cd", "/repo/ab-cd"},
        {"/ag/z", "/repo/z"},
    };
    // Every insertion order gives the same answers.
    std::sort(keys.begin(), keys.end());
    int orders = 0;
    do {
        Scene s;
        for (auto const& [key, repo] : keys)
            s.roots.antigravity_worktree_repos.emplace(key, repo);
        EXPECT_EQ(s.root("/ag/a/b/c/d/e"), "/repo/abc");
        EXPECT_EQ(s.root("/ag/a/b/c"), "/repo/abc");
        EXPECT_EQ(s.root("/ag/a/b"), "/repo/ab");
        EXPECT_EQ(s.root("/ag/a/b/x"), "/repo/ab");
        EXPECT_EQ(s.root("/ag/a/bcd"), "/repo/a");
        EXPECT_EQ(s.root("/ag/ab"), "/ag/ab");
        ++orders;
    } while (std::next_permutation(keys.begin(), keys.end()) && orders < 120);
    EXPECT_EQ(orders, 120);
}

TEST(ProjectRoots, RegistrySubProject)
{
    Scene s;
    s.tree.mkdir("mono/.git");
    auto lib = s.tree.mkdir("mono/pkg-a/lib");
    s.roots.add_registry_project(s.path("mono/pkg-a"), nlohmann::json::object());
    s.roots.add_registry_project(s.path("mono/pkg"), nlohmann::json::object()); // not a folder of lib
    s.roots.add_registry_project(s.path(""), nlohmann::json::object()); // shorter than the git root
    EXPECT_EQ(s.root(lib), s.path("mono/pkg-a"));
    EXPECT_EQ(s.root(s.path("mono/pkg-a")), s.path("mono/pkg-a"));
    EXPECT_EQ(s.root(s.tree.mkdir("mono/pkg-b")), s.path("mono"));
    EXPECT_EQ(s.roots.roots_by_name.at("pkg-a"), s.path("mono/pkg-a"));

    // The longest registered folder wins, whatever the order.
    auto deeper = s.tree.mkdir("mono/pkg-a/lib/deeper/x");
    s.roots.add_registry_project(s.path("mono/pkg-a/lib/deeper"), nlohmann::json::object());
    EXPECT_EQ(s.root(deeper), s.path("mono/pkg-a/lib/deeper"));
}

TEST(ProjectRoots, RegistryLengthsCountCharacters)
{
    Scene s;
    auto project = s.path("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"); // 4 characters, 8 bytes
    auto chars = s.path("").size() + 1 + 4;
    // A candidate root as long in characters as the project, with fewer bytes: it stays.
    s.roots.claude_worktree_repos["same"] = "/" + std::string(chars - 1, 'p');
    s.roots.claude_worktree_repos["fewer"] = "/" + std::string(chars - 2, 'q');
    s.roots.add_registry_project(project, nlohmann::json::object());
    EXPECT_EQ(s.root(project + "/.claude/worktrees/same/x"), "/" + std::string(chars - 1, 'p'));
    EXPECT_EQ(s.root(project + "/.claude/worktrees/fewer/x"), project);
}

TEST(ProjectRoots, RegistryParents)
{
    Scene s;
    s.tree.mkdir("mono/.git");
    auto lib = s.tree.mkdir("mono/pkg-a/lib");
    s.roots.add_registry_project(s.path("mono/pkg-a"), {{"parent", "~/code/mono"}});
    s.roots.add_registry_project(s.roots.home + "/code/mono", {{"parent", s.path("top")}});
    s.roots.add_registry_project(s.path("top"), {{"name", "top"}});
    EXPECT_EQ(s.root(lib), s.path("top"));

    // An empty or non-text parent ends the walk.
    s.roots.add_registry_project(s.path("mono/pkg-b"), {{"parent", ""}});
    EXPECT_EQ(s.root(s.tree.mkdir("mono/pkg-b/x")), s.path("mono/pkg-b"));
    s.roots.add_registry_project(s.path("mono/pkg-c"), {{"parent", 7}});
    EXPECT_EQ(s.root(s.tree.mkdir("mono/pkg-c/x")), s.path("mono/pkg-c"));

    // A parent that is the git root found first.
    s.roots.add_registry_project(s.path("mono"), {{"parent", "~/umbrella"}});
    EXPECT_EQ(s.root(s.tree.mkdir("mono/pkg-d")), s.roots.home + "/umbrella");
}

TEST(ProjectRoots, RegistryParentLoopStops)
{
    Scene s;
    auto a = s.tree.mkdir("a");
    s.roots.add_registry_project(a, {{"parent", s.path("b")}});
    s.roots.add_registry_project(s.path("b"), {{"parent", s.path("c")}});
    s.roots.add_registry_project(s.path("c"), {{"parent", a}});
    EXPECT_EQ(s.root(a), a);
    EXPECT_EQ(s.root(s.path("b")), s.path("b"));
    s.roots.add_registry_project(s.path("self"), {{"parent", s.path("self")}});
    EXPECT_EQ(s.root(s.path("self")), s.path("self"));
}

TEST(ProjectRoots, RegistryIndexFollowsTheLaterEntry)
{
    ProjectRoots roots;
    roots.add_registry_project("/p", {{"parent", "/one"}});
    roots.add_registry_project("/q", nlohmann::json::object());
    roots.add_registry_project("/p", {{"parent", "/two"}});
    ASSERT_EQ(roots.registry_projects.size(), 3u);
    ASSERT_NE(roots.registry_project("/p"), nullptr);
    EXPECT_EQ(roots.registry_project("/p")->object.at("parent"), "/two");
    EXPECT_EQ(roots.registry_project("/q")->path, "/q");
    EXPECT_EQ(roots.registry_project("/r"), nullptr);
}

TEST(ProjectRoots, FirstRootOfANameWins)
{
    Scene s;
    s.tree.mkdir("one/app/.git");
    s.tree.mkdir("two/app/.git");
    EXPECT_EQ(s.root(s.path("one/app")), s.path("one/app"));
    EXPECT_EQ(s.root(s.path("two/app")), s.path("two/app"));
    EXPECT_EQ(s.roots.roots_by_name.at("app"), s.path("one/app"));
    EXPECT_EQ(s.root(s.path("home/.codex/worktrees/x/app")), s.path("one/app"));
}

TEST(ProjectRoots, CacheAnswersRepeatedFoldersWithoutTheDisk)
{
    Scene s;
    s.tree.mkdir("c/app/.git");
    auto cwd = s.tree.mkdir("c/app/x");
    EXPECT_EQ(s.root(cwd), s.path("c/app"));

    std::filesystem::remove_all(s.path("c"));
    // A fresh guard has no probe answers of its own to give.
    s.roots.read_guard = make_guard(s.tree, s.roots.home);
    EXPECT_EQ(s.root(cwd), s.path("c/app"));
    // Another spelling of the folder is another key: it looks at the disk.
    EXPECT_EQ(s.root(cwd + "/"), cwd);
    EXPECT_EQ(s.roots.root_cache.size(), 2u);
}
