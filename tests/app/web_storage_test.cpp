// The web views' storage brought along from the folders the toolkit named
// after the program, once, and never over what is in ours already.

#include "src/setup/web_storage.h"
#include "tests/support/fixed_environment.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vorna;
using vorna::testing::TempTree;
namespace fs = std::filesystem;

// Two of the toolkit's folders face the carry-over at once. The cache folder has no counterpart in
// ours and moves there whole; the storage folder meets a webkit folder of ours and stays where it
// was. A second call with the same arguments finds nothing left to move.
TEST(WebStorage, TheToolkitsFoldersMoveIntoOursOnlyWhereOursAreMissing)
{
    TempTree tree;
    tree.write("home/.cache/agent-vorna/WebKitCache/old", "old cache");
    tree.write("data-home/agent-vorna/storage/old", "old storage");
    // This one file makes ours/data/webkit exist before the call, so the old storage is left alone
    // rather than merged in beside it.
    tree.write("ours/data/webkit/storage/new", "new storage");
    auto const environment = vorna::testing::fixed_environment({{"HOME", tree.path("home")},
        {"XDG_DATA_HOME", tree.path("data-home")}});
    auto const ours = lib::web_storage_folders(tree.path("ours/cache"), tree.path("ours/data"));

    auto const lines = lib::carry_over_web_storage(environment, ours);

    EXPECT_EQ(vorna::testing::read_all(tree.path("ours/cache/webkit/WebKitCache/old")), "old cache");
    EXPECT_FALSE(fs::exists(tree.path("home/.cache/agent-vorna")));
    EXPECT_EQ(vorna::testing::read_all(tree.path("data-home/agent-vorna/storage/old")), "old storage") << "ours was there";
    EXPECT_FALSE(fs::exists(tree.path("ours/data/webkit/storage/old")));
    // Comparing the whole list also shows that the storage folder left behind gets no line of its
    // own.
    EXPECT_EQ(lines, (std::vector<std::string> {"web views: moved their storage from " + tree.path("home/.cache/agent-vorna")
        + " to " + tree.path("ours/cache/webkit")}));
    EXPECT_TRUE(lib::carry_over_web_storage(environment, ours).empty()) << "once";
}
