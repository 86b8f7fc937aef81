// Bringing another program forward on a real desktop: the window manager
// is asked to activate the window of the app's desktop entry, found by the
// window class the entry names or by the program it runs; an app that
// shows no window is not brought forward. Outside a real run nothing is.
// The suite has its own data folders, set before GIO first reads them.

#include "src/config/run_flags.h"
#include "src/platform/gtk/gio_session_desktop.h"
#include "tests/support/child_process.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/temp_tree.h"
#include "tests/support/x11/x_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorna::platform::gtk {
namespace {

using namespace std::chrono_literals;
using vorna::testing::ChildProcess;
using vorna::testing::TempTree;
using vorna::testing::wait_for;

// A window of another program with the window class given; its id.
unsigned long opened(Result<ChildProcess>& program)
{
    if (!program)
        return 0;
    auto const line = program->read_line(10s);
    return line && line->starts_with("mapped ") ? std::stoul(line->substr(7)) : 0;
}

TEST(GioActivateApp, RaisesTheWindowOfTheEntryByItsWindowClassOrItsProgram)
{
    TempTree tree;
    auto const data = tree.mkdir("data");
    auto const bin = tree.mkdir("bin");
    // The same program under another name, so that its process is told
    // apart from the other window's by what it runs.
    std::filesystem::copy_file(VORNA_X_WINDOW, bin + "/pid-app");
    std::filesystem::permissions(bin + "/pid-app", std::filesystem::perms::owner_all);
    tree.write("data/applications/dev.example.Classy.desktop",
        "[Desktop Entry]\nType=Application\nName=Classy\nExec=true\nStartupWMClass=classyapp\n");
    tree.write("data/applications/pid-app.desktop",
        "[Desktop Entry]\nType=Application\nName=By its program\nExec=pid-app --flag %F\n");
    tree.write("data/applications/dev.example.Absent.desktop",
        "[Desktop Entry]\nType=Application\nName=Absent\nExec=true\nStartupWMClass=AbsentApp\n");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    (void)vorna::testing::desktop();
    vorna::testing::XProbe x;
    ASSERT_TRUE(x.connected());

    auto classy_program = ChildProcess::start({VORNA_X_WINDOW, "--class", "classy.ClassyApp", "--at", "600,100"});
    auto pid_program = ChildProcess::start({bin + "/pid-app", "--class", "other.Other", "--at", "600,400"});
    auto const classy = opened(classy_program);
    auto const by_pid = opened(pid_program);
    ASSERT_NE(classy, 0u);
    ASSERT_NE(by_pid, 0u);
    auto const elsewhere = x.open_plain_window("elsewhere");

    auto desktop = make_gio_session_desktop();
    EXPECT_FALSE(desktop->activate_app("dev.example.Classy")) << "not a real run";

    config::reset_published_run_mode_for_tests();
    config::publish_run_mode(config::RunMode::Real);
    struct Case {
        std::string bundle;
        unsigned long window;
    };
    for (auto const& [bundle, window] : {Case {"dev.example.Classy", classy}, Case {"pid-app", by_pid},
             Case {"dev.example.Classy.desktop", classy}}) {
        x.activate(elsewhere);
        ASSERT_TRUE(wait_for([&] { return x.active_window() == elsewhere; }, 5s)) << bundle;
        EXPECT_TRUE(desktop->activate_app(bundle)) << bundle;
        EXPECT_TRUE(wait_for([&] { return x.active_window() == window; }, 5s)) << bundle;
    }

    // An entry whose app shows no window, and an identifier with no entry.
    x.activate(elsewhere);
    ASSERT_TRUE(wait_for([&] { return x.active_window() == elsewhere; }, 5s));
    for (auto const* bundle : {"dev.example.Absent", "dev.example.Nothing", ""})
        EXPECT_FALSE(desktop->activate_app(bundle)) << bundle;
    EXPECT_EQ(x.active_window(), elsewhere);
    config::reset_published_run_mode_for_tests();
}

} // namespace
} // namespace vorna::platform::gtk
