// The smaller desktop services: the global shortcut's key grab, the login
// item as an XDG autostart entry, the clipboard and the look.

#include "src/platform/gtk/gtk_desktop.h"
#include "src/platform/gtk/gtk_shortcut.h"
#include "src/platform/gtk/xdg_autostart.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_environment.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <poll.h>
#include <unistd.h>

namespace vorna::platform::gtk {
namespace {

using testing::blank_window;
using vorna::testing::fixed_environment;
using testing::desktop;


// The flags stand for Control, Alt, Shift and Super in that order, and the text names those set in
// the same order. A letter or a named key is written in lower case (V gives v, Comma gives comma),
// while F5 keeps its capital.
TEST(GtkShortcut, AcceleratorsAsKeybinderWritesThem)
{
    struct Case {
        Accelerator accelerator;
        char const* text;
    };
    for (auto const& [accelerator, text] : std::initializer_list<Case> {
             {{true, true, false, true, "V"}, "<Control><Alt><Super>v"},
             {{true, false, true, false, "K"}, "<Control><Shift>k"},
             {{false, true, false, false, "Space"}, "<Alt>space"},
             {{true, false, false, false, "Comma"}, "<Control>comma"},
             {{false, false, false, true, "F5"}, "<Super>F5"},
             {{true, false, false, false, "7"}, "<Control>7"},
         }) {
        auto written = keybinder_text(accelerator);
        ASSERT_TRUE(written) << text << ": " << written.error();
        EXPECT_EQ(*written, text);
    }
    // A name that matches no key is an error that quotes the name, not a text with the key left
    // out.
    auto unknown = keybinder_text({true, false, false, false, "Nothing"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no key is named \"Nothing\"");
}

TEST(GtkShortcut, GrabsItsKeyAndLetsGoOfIt)
{
    auto& shortcut = desktop().shortcut();
    Accelerator accelerator {true, true, false, true, "V"};
    auto registered = shortcut.register_shortcut(accelerator, [] {});
    EXPECT_TRUE(registered) << registered.error();
    // Registering again replaces the grab rather than failing on our own.
    EXPECT_TRUE(shortcut.register_shortcut(accelerator, [] {}));
    shortcut.unregister_shortcut();
    EXPECT_FALSE(shortcut.register_shortcut({true, false, false, false, "Nothing"}, [] {}));
}

// Set only in the child. The two tests that read it skip on opposite conditions, so a plain run of
// the suite leaves out the holder's part, and the child never starts a holder of its own.
constexpr char kKeyHolder[] = "VORNA_TEST_KEY_HOLDER";

TEST(GtkShortcut, AKeyAnotherProgramHoldsIsRefusedWithWhy)
{
    if (std::getenv(kKeyHolder))
        GTEST_SKIP() << "the key holder runs only its own part";
    // /proc/self/exe is the running test binary, so the child is this same program with the filter
    // narrowing it to one test.
    auto holder = testing::ChildProcess::start({"/proc/self/exe", "--gtest_filter=GtkShortcut.KeyHolderPart"},
        {std::string(kKeyHolder) + "=1"});
    ASSERT_TRUE(holder) << holder.error();
    std::optional<std::string> line;
    // Passes over the lines the test runner prints itself. The limit of ten seconds is for each
    // read, and a read that gives no line ends the loop with line empty, which fails the assertion
    // below.
    while ((line = holder->read_line(std::chrono::seconds(10))) && *line != "holding") {
    }
    ASSERT_EQ(line, "holding");

    // Asked only after the child has said it holds the key; earlier, this process could win the
    // grab itself. The accelerator must be the same in both tests.
    auto taken = desktop().shortcut().register_shortcut({true, true, false, true, "K"}, [] {});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "the X server refused the key grab for <Control><Alt><Super>k: another program holds it");
    EXPECT_EQ(holder->wait(), 0);
}

// Run by the test above as the other program: holds the key until its
// input closes.
TEST(GtkShortcut, KeyHolderPart)
{
    if (!std::getenv(kKeyHolder))
        GTEST_SKIP() << "run as the key holder only";
    auto held = desktop().shortcut().register_shortcut({true, true, false, true, "K"}, [] {});
    // A failed grab returns here before anything is printed, so the parent sees no "holding" and
    // fails on that.
    ASSERT_TRUE(held) << held.error();
    std::printf("holding\n");
    // Output to a pipe is held back until the buffer fills. Without the flush the line would stay
    // here while the loop below blocks, and the parent would wait in vain.
    std::fflush(stdout);
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
}

TEST(XdgAutostart, WritesItsEntryAndRemovesItWhenOff)
{
    testing::TempTree tree;
    // The config home points into the temporary tree, so the test leaves the person's own
    // autostart folder alone.
    auto autostart = make_xdg_autostart(fixed_environment({{"XDG_CONFIG_HOME", tree.path("config")}}),
        "dev.dadorvorna.vorna", "/opt/Dador Vorna/agent-vorna");
    std::string entry = tree.path("config/autostart/dev.dadorvorna.vorna.desktop");
    EXPECT_FALSE(autostart->enabled());

    ASSERT_TRUE(autostart->set_enabled(true));
    EXPECT_TRUE(autostart->enabled());
    // The whole text is compared, so the order of the keys and the last newline count too. The
    // quotes keep the path with its space as one program.
    EXPECT_EQ(testing::read_all(entry), "[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.0\n"
                                        "Name=Dador Vorna\n"
                                        "Exec=\"/opt/Dador Vorna/agent-vorna\"\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");

    ASSERT_TRUE(autostart->set_enabled(false));
    EXPECT_FALSE(autostart->enabled());
    // Turning it off deletes the entry; it does not stay behind with its enabled key set to false.
    EXPECT_NE(::access(entry.c_str(), F_OK), 0);
    EXPECT_TRUE(autostart->set_enabled(false)) << "off when already off";
}

TEST(XdgAutostart, EntryPathsAndTheirFailures)
{
    testing::TempTree tree;
    auto const id = std::string("dev.dadorvorna.vorna");
    EXPECT_EQ(autostart_entry_path(fixed_environment({{"HOME", "/home/ada"}}), id),
        "/home/ada/.config/autostart/dev.dadorvorna.vorna.desktop");
    // A config home that is not an absolute path is passed over, and the path falls back to
    // .config under HOME, as when the variable is unset.
    EXPECT_EQ(autostart_entry_path(fixed_environment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "relative"}}), id),
        "/home/ada/.config/autostart/dev.dadorvorna.vorna.desktop");

    // A config home that is a file cannot hold the entry.
    tree.write("config", "not a folder");
    auto autostart = make_xdg_autostart(fixed_environment({{"XDG_CONFIG_HOME", tree.path("config")}}), id, "/bin/true");
    auto written = autostart->set_enabled(true);
    ASSERT_FALSE(written);
    // Only the start is compared, since the rest is the reason for the failure.
    EXPECT_TRUE(written.error().starts_with("cannot write " + tree.path("config/autostart/" + id + ".desktop") + ": "))
        << written.error();
    EXPECT_FALSE(autostart->enabled());
}

TEST(XdgAutostart, ExecQuotesThePathAsDesktopEntriesAsk)
{
    struct Case {
        char const* program;
        char const* exec;
    };
    // Inside the quotes a double quote, dollar sign, backtick or backslash gets a backslash before
    // it, while a percent sign is doubled, because a single one would begin a field code such as
    // %U.
    for (auto const& [program, exec] : std::initializer_list<Case> {
             {"/usr/bin/agent-vorna", "Exec=\"/usr/bin/agent-vorna\"\n"},
             {"/opt/a \"b\"/x", "Exec=\"/opt/a \\\"b\\\"/x\"\n"},
             {"/opt/$HOME/`x`", "Exec=\"/opt/\\$HOME/\\`x\\`\"\n"},
             {"/opt/back\\slash", "Exec=\"/opt/back\\\\slash\"\n"},
             {"/opt/100%/x", "Exec=\"/opt/100%%/x\"\n"},
         }) {
        EXPECT_NE(autostart_entry_text(program).find(exec), std::string::npos) << program;
    }
}

TEST(GtkLook, ThemeNamesThatAreDarkAndTheirLightSiblings)
{
    struct Case {
        char const* theme;
        bool dark;
        char const* light;
    };
    // A name is dark only when it ends in "dark", in either case, after a separator (-, : or _).
    // The light sibling drops both, so Yaru:dark gives Yaru; other names, the empty one included,
    // come back unchanged.
    for (auto const& [theme, dark, light] : std::initializer_list<Case> {
             {"Adwaita-dark", true, "Adwaita"},
             {"Arc-Dark", true, "Arc"},
             {"Yaru:dark", true, "Yaru"},
             {"Breeze_Dark", true, "Breeze"},
             {"Adwaita", false, "Adwaita"},
             {"Darkness", false, "Darkness"},
             {"dark", false, "dark"},
             {"", false, ""},
         }) {
        EXPECT_EQ(theme_name_is_dark(theme), dark) << theme;
        EXPECT_EQ(light_sibling(theme), light) << theme;
    }
}

constexpr char kOtherProgram[] = "VORNA_TEST_OTHER_PROGRAM";

// Another program's window has the focus; ours takes it and gives it back.
TEST(GtkFocus, GivesTheFocusBackToTheWindowThatHadIt)
{
    if (std::getenv(kOtherProgram))
        GTEST_SKIP() << "the other program runs only its own part";
    auto created = desktop().windows().create(blank_window("focus"));
    ASSERT_TRUE(created) << created.error();
    Window& ours = **created;
    auto focused = [&] { return ours.facts().focused; };
    ours.order_in(Window::Order::Above);

    auto other = testing::ChildProcess::start({"/proc/self/exe", "--gtest_filter=GtkFocus.OtherProgramPart"},
        {std::string(kOtherProgram) + "=1"});
    ASSERT_TRUE(other) << other.error();
    // Its own lines come among the test runner's.
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return other->poll_line() == "focused"; }));
    // The other program's line and our own loss of focus arrive separately. Without this wait a
    // stale focused state could satisfy the check after activate_app() at once.
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return !focused(); }));

    auto& focus = desktop().focus();
    // Must come before activate_app(), after which the active window would be ours and there would
    // be no other to go back to.
    focus.remember_active_window();
    focus.activate_app();
    EXPECT_TRUE(testing::run_until(desktop().app(), focused));
    focus.give_focus_back();
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return !focused(); }));
    // Waited for last, because the other window has to exist while the focus is given back to it.
    EXPECT_EQ(other->wait(), 0);
    desktop().windows().close("focus");
}

// Run by the test above as the other program: holds a focused window until
// its input closes.
TEST(GtkFocus, OtherProgramPart)
{
    if (!std::getenv(kOtherProgram))
        GTEST_SKIP() << "run as the other program only";
    auto created = desktop().windows().create(blank_window("other"));
    ASSERT_TRUE(created) << created.error();
    (*created)->order_in(Window::Order::Above);
    (*created)->make_key();
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return (*created)->facts().focused; }));
    std::printf("focused\n");
    std::fflush(stdout);
    auto input_closed = [] {
        // A zero timeout makes this a glance that never blocks, so the event loop keeps serving
        // the window between checks. Bytes that arrive are thrown away; end of input or a read
        // error counts as closed.
        pollfd input {0, POLLIN, 0};
        char byte = 0;
        return ::poll(&input, 1, 0) > 0 && ::read(0, &byte, 1) <= 0;
    };
    // The limit ends the child even if its input is never closed.
    EXPECT_TRUE(testing::run_until(desktop().app(), input_closed, std::chrono::seconds(30)));
}

TEST(GtkClipboard, TakesText)
{
    EXPECT_TRUE(desktop().clipboard().write_text("claude --resume 1234"));
}

// A paste asking for image/png gets the card's bytes exactly, zero bytes
// and all, until another copy takes the clipboard over.
TEST(GtkCardExport, PutsThePngOnTheClipboardForAPasteToReadBack)
{
    (void)desktop();
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The image is 8 + 5000 + 4 = 5012 bytes. Any step that treated it as a C string would stop at
    // the first zero, after 8 bytes.
    png += std::string(5000, '\0') + "IEND";
    ASSERT_TRUE(desktop().card_export().copy_png(png));
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    // Runs the main loop until the contents arrive, which lets this same process answer as the
    // clipboard's owner. The result is null when the type cannot be had, and otherwise is the
    // caller's to free.
    GtkSelectionData* pasted = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("image/png"));
    ASSERT_NE(pasted, nullptr);
    gint length = 0;
    auto const* bytes = gtk_selection_data_get_data_with_length(pasted, &length);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(length)), png);
    gtk_selection_data_free(pasted);

    ASSERT_TRUE(desktop().clipboard().write_text("later text"));
    // A new copy replaces all that the last one offered, so the image type must be gone, not
    // merely joined by text.
    EXPECT_FALSE(gtk_clipboard_wait_is_target_available(clipboard, gdk_atom_intern_static_string("image/png")));
}

} // namespace
} // namespace vorna::platform::gtk
