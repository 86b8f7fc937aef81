// The Open-in apps' icons from desktop entries a hostile or damaged disk
// gives: an icon that is a named pipe (whose open never returns while no
// one writes to it) and one far too big. The page asks for the Open-in list
// with its icons as it loads; the program's main loop must go on answering
// the tray host all the same, and SIGTERM must still end the program.

#include "tests/support/child_process.h"
#include "tests/support/guide_seen.h"
#include "tests/support/temp_tree.h"
#include "tests/support/x11/desktop_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace std::chrono_literals;
using vorna::testing::ChildProcess;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace {

// An editor of the Open-in table whose entry names its icon by path.
void write_entry(TempTree const& tree, std::string const& file, std::string const& name, std::string const& icon)
{
    tree.write("data/applications/" + file,
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %F\nIcon=" + icon + "\n");
}

// A file that starts as a PNG does and goes on for 200 MB (sparse, so it
// costs the disk nothing).
std::string write_huge_png(TempTree const& tree)
{
    auto const path = tree.write("icons/huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    std::filesystem::resize_file(path, 200u << 20);
    return path;
}

} // namespace

TEST(OpenInIcons, AnIconThatIsAPipeOrHugeNeverHoldsTheMainLoop)
{
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    auto watcher = ChildProcess::start({VORNA_SNI_WATCHER});
    ASSERT_TRUE(watcher && watcher->read_line(5s) == "ready");

    TempTree tree;
    auto const pipe = tree.path("icons/pipe.png");
    std::filesystem::create_directories(tree.path("icons"));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    write_entry(tree, "cursor.desktop", "Cursor", pipe);
    write_entry(tree, "code.desktop", "Visual Studio Code", write_huge_png(tree));
    vorna::testing::write_guide_seen(tree.path("config"));
    vorna::testing::DesktopProgram program(VORNA_PROGRAM, {},
        {"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + tree.path("config"), "XDG_CACHE_HOME=" + tree.path("cache"),
            "XDG_DATA_HOME=" + tree.path("data")});
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.saw("tray item up", 30s)) << program.log();
    ASSERT_TRUE(program.saw("page booted", 30s)) << program.log();
    // The page asks for the Open-in list as its scripts start, before the
    // answer to its boot comes back and it says it is ready. A program held
    // by an icon never says so; the wait is only for a slow machine.
    (void)program.saw("page: page ready", 30s);

    watcher->write_line("activate 900 12");
    EXPECT_TRUE(watcher->wait_for_line("activated 900 12", 1s)) << "the main loop did not answer\n" << program.log();
    EXPECT_EQ(program.end(), 0) << "SIGTERM did not end the program\n" << program.log();
}
