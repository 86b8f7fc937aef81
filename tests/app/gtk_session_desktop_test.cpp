// The session desktop through GIO: the handler of a URL scheme, a product's
// desktop entry launched, and a script handed to a terminal. The suite has
// its own data folders, set before GIO first reads them.

#include "src/platform/gtk/gio_session_desktop.h"
#include "src/config/config.h"
#include "engine/foundations/detached_worker.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace vorna::platform::gtk {
namespace {

using vorna::testing::TempTree;

std::string read_file(std::string const& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A launched program writes its note and renames it into place: waiting for
// the name means waiting for the whole note, however slow the machine.
bool wait_for_file(std::string const& path)
{
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The icon drawn on a thread of its own, as the program draws it; none
// when the drawing did not end in a time generous for a loaded machine (a
// drawing held by a pipe never ends, and its thread is left behind).
std::optional<std::optional<std::string>> drawn_within(SessionDesktop& desktop, std::string const& entry)
{
    auto answer = scanner::start_detached_worker([&desktop, entry] { return desktop.app_icon_png(entry); });
    return scanner::await_worker_result(std::move(answer), std::chrono::seconds(20));
}

void write_program(TempTree const& tree, std::string const& relative, std::string const& note)
{
    tree.write(relative, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + note + ".part' && mv '" + note + ".part' '" + note
            + "'\n");
    ::chmod(tree.path(relative).c_str(), 0755);
}

TEST(GioSessionDesktop, SchemesEntriesAndTerminals)
{
    TempTree tree;
    auto const data = tree.mkdir("data");
    auto const bin = tree.mkdir("bin");
    auto const app_note = tree.path("app-note");
    write_program(tree, "bin/fake-claude", app_note);
    tree.write("data/applications/claude-desktop.desktop",
        "[Desktop Entry]\nType=Application\nName=Claude\nExec=" + bin + "/fake-claude %u\n"
        "MimeType=x-scheme-handler/claude;\n");
    tree.write("config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/claude=claude-desktop.desktop\ninode/directory=thunar.desktop\n");
    // Two file managers: the desktop's default for folders is the one, not
    // the first of the table's.
    tree.write("data/applications/org.gnome.Nautilus.desktop",
        "[Desktop Entry]\nType=Application\nName=Files\nExec=true %U\nMimeType=inode/directory;\n"
        "Categories=GNOME;Utility;Core;FileManager;\n");
    tree.write("data/applications/thunar.desktop",
        "[Desktop Entry]\nType=Application\nName=Thunar File Manager\nExec=true %F\nMimeType=inode/directory;\n"
        "Categories=System;Utility;Core;GTK;FileTools;FileManager;\n");
    auto const terminal_note = tree.path("terminal-note");
    // Whichever terminal GIO looks for first, it finds one of ours.
    for (auto const* name : {"xdg-terminal-exec", "gnome-terminal", "mate-terminal", "xfce4-terminal", "tilix",
             "konsole", "kgx", "nxterm", "color-xterm", "rxvt", "xterm", "dtterm", "x-terminal-emulator"})
        write_program(tree, std::string("bin/") + name, terminal_note);
    // The installed apps of the look-ups: one of the editors' table, one
    // named after its identifier, one found by its window class, one whose
    // Exec notes the folder it opens.
    // Images are told apart by the desktop's MIME database, which lives in
    // the data folders.
    std::filesystem::create_directory_symlink("/usr/share/mime", data + "/mime");
    auto const icon = tree.write("icons/cursor.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='16'><rect width='32' height='16' fill='red'/></svg>");
    tree.write("data/applications/cursor.desktop",
        "[Desktop Entry]\nType=Application\nName=Cursor\nExec=" + bin + "/fake-claude %F\nIcon=" + icon + "\n");
    tree.write("data/applications/dev.example.Thing.desktop",
        "[Desktop Entry]\nType=Application\nName=Thing\nExec=true\nIcon=no-such-themed-icon\n");
    tree.write("data/applications/tool.desktop",
        "[Desktop Entry]\nType=Application\nName=Tool\nExec=true\nStartupWMClass=Tool\n");
    tree.write("data/icons/thing-themed.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'><rect width='48' height='48' fill='blue'/></svg>");
    tree.write("data/applications/themed.desktop",
        "[Desktop Entry]\nType=Application\nName=Themed\nExec=true\nIcon=thing-themed\n");
    auto const pipe = tree.path("icons/pipe.png");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    tree.write("data/applications/pipe-icon.desktop",
        "[Desktop Entry]\nType=Application\nName=Pipe\nExec=true\nIcon=" + pipe + "\n");
    auto const huge = tree.write("icons/huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    std::filesystem::resize_file(huge, 200u << 20);
    tree.write("data/applications/huge-icon.desktop",
        "[Desktop Entry]\nType=Application\nName=Huge\nExec=true\nIcon=" + huge + "\n");
    // Not among the installed entries: GIO reads every one of those itself.
    auto const pipe_entry = tree.path("icons/pipe.desktop");
    ASSERT_EQ(::mkfifo(pipe_entry.c_str(), 0600), 0);
    auto const folder_note = tree.path("folder-note");
    write_program(tree, "bin/fake-editor", folder_note);
    tree.write("data/applications/editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + bin + "/fake-editor %F\n");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", tree.path("config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", tree.path("config").c_str(), 1);
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

    EXPECT_EQ(desktop_entry_for_bundle_id("com.anthropic.claudefordesktop"), "claude-desktop.desktop");
    EXPECT_EQ(desktop_entry_for_bundle_id("codex.desktop"), "codex.desktop");
    EXPECT_EQ(desktop_entry_for_bundle_id("com.example.other"), std::nullopt);

    auto desktop = make_gio_session_desktop();
    auto const found = desktop->app_for_url_scheme("claude");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, data + "/applications/claude-desktop.desktop");
    EXPECT_EQ(found->bundle_id, "com.anthropic.claudefordesktop");
    EXPECT_EQ(desktop->app_for_url_scheme("codex"), std::nullopt);
    EXPECT_EQ(desktop->app_for_url_scheme("cl aude"), std::nullopt);
    EXPECT_EQ(desktop->app_for_url_scheme(""), std::nullopt);

    EXPECT_EQ(desktop->open_app(std::nullopt, "com.openai.codex"), false) << "no entry for it here";
    EXPECT_EQ(desktop->open_app(std::nullopt, "com.apple.Terminal"), true) << "the terminal is in front already";
    EXPECT_FALSE(desktop->activate_app("claude-desktop.desktop"));

    ASSERT_EQ(desktop->open_app(std::nullopt, "com.anthropic.claudefordesktop"), true);
    ASSERT_TRUE(wait_for_file(app_note));
    EXPECT_EQ(read_file(app_note), "\n") << "started without a link";
    std::filesystem::remove(app_note);

    std::string const link = "claude://code/continue?session=local_0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b";
    ASSERT_EQ(desktop->open_link(link), true);
    ASSERT_TRUE(wait_for_file(app_note));
    EXPECT_EQ(read_file(app_note), link + "\n");
    EXPECT_EQ(desktop->open_link("zzvorna://nothing-handles-this"), false);

    struct Lookup {
        std::string bundle;
        std::optional<std::string> entry;
    };
    std::vector<Lookup> const lookups = {
        {"com.todesktop.230313mzl4w4u92", data + "/applications/cursor.desktop"},
        {"dev.example.Thing", data + "/applications/dev.example.Thing.desktop"},
        {"com.example.tool", data + "/applications/tool.desktop"},
        {"com.anthropic.claudefordesktop", data + "/applications/claude-desktop.desktop"},
        {"com.apple.finder", data + "/applications/thunar.desktop"},
        {"com.openai.codex", std::nullopt},
        {"dev.example_Thing", std::nullopt},
        {std::string(256, 'a'), std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& [bundle, entry] : lookups)
        EXPECT_EQ(desktop->app_path_for_bundle_id(bundle), entry) << bundle;

    auto const png = desktop->app_icon_png(data + "/applications/cursor.desktop");
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png->substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8)) << "64 x 64";
    EXPECT_EQ(desktop->app_icon_png(data + "/applications/dev.example.Thing.desktop"), std::nullopt);
    EXPECT_EQ(desktop->app_icon_png(data + "/applications/tool.desktop"), std::nullopt) << "no icon at all";
    EXPECT_EQ(desktop->app_icon_png(tree.path("nothing.desktop")), std::nullopt);

    // A themed icon is looked up in the theme and read as any other.
    auto const themed = drawn_within(*desktop, data + "/applications/themed.desktop");
    ASSERT_TRUE(themed) << "the drawing did not end";
    ASSERT_TRUE(*themed);
    EXPECT_EQ((*themed)->substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8)) << "64 x 64";
    // An icon or an entry that is a named pipe, and an icon far too big,
    // are drawn as none, and at once: the pipe is never waited on.
    for (auto const& entry : {data + "/applications/pipe-icon.desktop", data + "/applications/huge-icon.desktop",
             pipe_entry}) {
        auto const answer = drawn_within(*desktop, entry);
        ASSERT_TRUE(answer) << entry << ": the drawing did not end";
        EXPECT_EQ(*answer, std::nullopt) << entry;
    }

    auto const project = tree.mkdir("my project");
    ASSERT_TRUE(desktop->open_folder_with(data + "/applications/editor.desktop", project));
    ASSERT_TRUE(wait_for_file(folder_note));
    EXPECT_EQ(read_file(folder_note), project + "\n");
    EXPECT_FALSE(desktop->open_folder_with(tree.path("nothing.desktop"), project));

    auto const script = tree.path("cache/resume-0b4f3c1e.command");
    tree.write("cache/resume-0b4f3c1e.command", "#!/bin/sh\n");
    ASSERT_EQ(desktop->run_in_terminal(script), true);
    ASSERT_TRUE(wait_for_file(terminal_note));
    EXPECT_NE(read_file(terminal_note).find(script + "\n"), std::string::npos) << read_file(terminal_note);
}

// What the program sets in its environment for its own helpers (the web
// engine's processes) is not passed to an app the person opens.
TEST(GioSessionDesktop, AnOpenedAppGetsThePersonsEnvironment)
{
    TempTree tree;
    auto const note = tree.path("env-note");
    tree.write("bin/fake-env", "#!/bin/sh\nenv > '" + note + ".part' && mv '" + note + ".part' '" + note + "'\n");
    ::chmod(tree.path("bin/fake-env").c_str(), 0755);
    auto const entry = tree.write("env.desktop",
        "[Desktop Entry]\nType=Application\nName=Env\nExec=" + tree.path("bin/fake-env") + " %F\n");
    ::unsetenv("VORNA_TEST_DESKTOP_HELPER");
    ::setenv("VORNA_TEST_DESKTOP_THEIRS", "mine", 1);
    config::set_for_own_helpers("VORNA_TEST_DESKTOP_HELPER", "1");

    auto desktop = make_gio_session_desktop();
    ASSERT_TRUE(desktop->open_folder_with(entry, tree.root()));
    ASSERT_TRUE(wait_for_file(note));
    auto const seen = read_file(note);
    EXPECT_NE(seen.find("VORNA_TEST_DESKTOP_THEIRS=mine\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("VORNA_TEST_DESKTOP_HELPER="), std::string::npos) << seen;
    ::unsetenv("VORNA_TEST_DESKTOP_HELPER");
    ::unsetenv("VORNA_TEST_DESKTOP_THEIRS");
}

} // namespace
} // namespace vorna::platform::gtk
