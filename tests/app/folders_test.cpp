#include "src/config/folders.h"

#include "tests/support/fixed_environment.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorna::config;
using vorna::testing::fixed_environment;
using vorna::testing::TempTree;

namespace {


bool is_folder(std::string const& path)
{
    return std::filesystem::is_directory(path);
}

std::string pid_root(std::string const& temporary)
{
    return temporary + "/agent-vorna-test-" + std::to_string(::getpid());
}

} // namespace

TEST(Folders, RealRunsUseTheXdgFoldersUnderTheIdentifier)
{
    auto plain = real_run_folders(fixed_environment({{"HOME", "/home/ada"}}));
    EXPECT_EQ(plain.config, "/home/ada/.config/dev.dadorvorna.vorna");
    EXPECT_EQ(plain.data, plain.config) << "configuration and data share one folder";
    EXPECT_EQ(plain.cache, "/home/ada/.cache/dev.dadorvorna.vorna");

    auto chosen = real_run_folders(
        fixed_environment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "/srv/conf"}, {"XDG_CACHE_HOME", "relative/cache"}}));
    EXPECT_EQ(chosen.config, "/srv/conf/dev.dadorvorna.vorna");
    EXPECT_EQ(chosen.cache, "/home/ada/.cache/dev.dadorvorna.vorna") << "a relative XDG folder is ignored";
}

TEST(Folders, ATestRootNamedByTheEnvironmentIsTakenAsItIs)
{
    TempTree tree;
    auto root = make_test_root(fixed_environment({{"AGENT_VORNA_TEST_DIR", tree.path("t")}}));
    EXPECT_EQ(root, tree.path("t"));
    for (auto const* folder : {"config", "data", "cache"})
        EXPECT_TRUE(is_folder(root + "/" + folder)) << folder;
    auto folders = test_run_folders(root);
    EXPECT_EQ(folders.config, root + "/config");
    EXPECT_EQ(folders.data, root + "/data");
    EXPECT_EQ(folders.cache, root + "/cache");
}

TEST(Folders, TheDefaultTestRootIsAPrivateFolderInTheTemporaryFolder)
{
    TempTree tree;
    auto root = make_test_root(fixed_environment({{"TMPDIR", tree.root()}, {"AGENT_VORNA_TEST_DIR", ""}}));
    EXPECT_EQ(root, pid_root(tree.root()));
    EXPECT_TRUE(is_private_folder(root));
    struct stat facts {};
    ASSERT_EQ(::stat(root.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
    EXPECT_TRUE(is_folder(root + "/data"));
}

TEST(Folders, ATakenTestRootNameThatIsNotPrivateIsNotUsed)
{
    for (bool as_link : {false, true}) {
        TempTree tree;
        auto const taken = pid_root(tree.root());
        if (as_link) {
            tree.mkdir("elsewhere");
            ASSERT_EQ(::symlink(tree.path("elsewhere").c_str(), taken.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
        }
        auto root = make_test_root(fixed_environment({{"TMPDIR", tree.root()}}));
        EXPECT_NE(root, taken) << "link " << as_link;
        EXPECT_TRUE(root.starts_with(taken + "-"));
        EXPECT_TRUE(is_private_folder(root));
        EXPECT_FALSE(is_folder(tree.path("elsewhere/data"))) << "nothing is made through the link";
    }
}

TEST(Folders, OnlyATestRootTheRunMadeItselfIsRemovedAtTheEnd)
{
    TempTree tree;
    auto const own = fixed_environment({{"TMPDIR", tree.root()}});
    auto root = make_test_root(own);
    tree.write("agent-vorna-test-" + std::to_string(::getpid()) + "/data/catalog.sqlite", "x");
    remove_own_test_root(root, own);
    EXPECT_FALSE(is_folder(root)) << "the run's own root goes with what is in it";

    auto const named = fixed_environment({{"TMPDIR", tree.root()}, {"AGENT_VORNA_TEST_DIR", tree.path("mine")}});
    auto chosen = make_test_root(named);
    remove_own_test_root(chosen, named);
    EXPECT_TRUE(is_folder(chosen + "/data")) << "a root the environment named stays";

    tree.mkdir("kept");
    remove_own_test_root(tree.path("kept"), own);
    EXPECT_TRUE(is_folder(tree.path("kept"))) << "a folder not made as a test root stays";
}

TEST(Folders, TemporaryFolderIsTmpdirWhenAbsolute)
{
    EXPECT_EQ(temporary_folder(fixed_environment({})), "/tmp");
    EXPECT_EQ(temporary_folder(fixed_environment({{"TMPDIR", "/var/tmp/x/"}})), "/var/tmp/x");
    EXPECT_EQ(temporary_folder(fixed_environment({{"TMPDIR", "rel"}})), "/tmp");
}
