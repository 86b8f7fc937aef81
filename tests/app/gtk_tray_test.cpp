// The tray item on a real desktop: a StatusNotifierItem that a watcher
// on the session bus sees and clicks, and the X11 tray icon without one;
// the look, which follows the portal the watcher stands in for.

#include "src/tray/tray_icons.h"
#include "tests/support/guide_seen.h"
#include "tests/support/child_process.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace vorna::platform::gtk {
namespace {

using testing::desktop;

Menu const kMenu = {{"about", "About Dador Vorna", "", true, false}, {"", "", "", true, true},
    {"quit", "Quit Dador Vorna", "CmdOrCtrl+Q", true, false}};

// The pixmaps as the watcher prints them: ARGB bytes in network order.
std::string printed_pixmaps(std::vector<IconImage> const& sizes)
{
    std::string text = "[";
    for (auto const& image : sizes) {
        if (text.size() > 1)
            text += ", ";
        text += fmt::format("({}, {}, [", image.width, image.height);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            auto const pixel = image.pixels[i];
            text += fmt::format("{}0x{:02x}, 0x{:02x}, 0x{:02x}, 0x{:02x}", i ? ", " : "", pixel >> 24,
                (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
        }
        text += "])";
    }
    return text + "]";
}

class Watcher {
public:
    Watcher()
        : m_child(testing::ChildProcess::start({VORNA_SNI_WATCHER}))
    {
        if (m_child)
            m_ready = m_child->read_line(std::chrono::seconds(5)) == "ready";
    }
    bool ready() const { return m_ready; }

    // The watcher's next line; the event loop runs meanwhile, so that calls
    // from the watcher to the item get their answers.
    std::optional<std::string> next_line()
    {
        std::optional<std::string> line;
        testing::run_until(desktop().app(), [&] { return (line = m_child->poll_line()).has_value(); },
            std::chrono::seconds(5));
        return line;
    }

    std::optional<std::string> ask(std::string const& command)
    {
        m_child->write_line(command);
        return next_line();
    }

private:
    Result<testing::ChildProcess> m_child;
    bool m_ready = false;
};

TEST(GtkTray, RegistersWithTheWatcherAndReportsWhereItWasClicked)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    auto& tray = desktop().tray();
    std::optional<Point> clicked;
    auto created = tray.create(kMenu, {[&](Point where) { clicked = where; }, nullptr});
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(*created);
    EXPECT_EQ(tray.kind(), TrayKind::StatusNotifier);
    EXPECT_EQ(watcher.next_line(), "registered org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");
    EXPECT_FALSE(tray.frame());

    EXPECT_EQ(watcher.ask("activate 640 12"), "activated 640 12");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(*clicked, (Point {640, 12}));
    EXPECT_EQ(tray.frame(), (Rect {628, 0, 24, 24}));

    // A right click brings up the application menu.
    EXPECT_FALSE(tray.menu_showing());
    EXPECT_EQ(watcher.ask("menu 640 12"), "menu 640 12");
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return tray.menu_showing(); }));

    tray.remove();
    EXPECT_FALSE(tray.exists());
    EXPECT_FALSE(tray.menu_showing());
}

// The objects this process has on the session bus, as another client sees
// them introspecting "/". GDBus answers that on its own thread, so no event
// loop needs to run.
std::string objects_on_the_bus()
{
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* other = address ? g_dbus_connection_new_for_address_sync(address,
                                           static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                               | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                           nullptr, nullptr, nullptr)
                                     : nullptr;
    g_free(address);
    std::string xml = "no bus";
    if (own && other) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(other, g_dbus_connection_get_unique_name(own), "/",
            "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply) {
            char const* text = nullptr;
            g_variant_get(reply, "(&s)", &text);
            xml = text;
            g_variant_unref(reply);
        } else {
            xml = std::string("error ") + error->message;
            g_error_free(error);
        }
    }
    if (other)
        g_object_unref(other);
    if (own)
        g_object_unref(own);
    return xml;
}

// A host told of the item asks for its menu at once: the menu is exported
// before the item registers, with no turn of the event loop in between.
TEST(GtkTray, ItsMenuIsOnTheBusBeforeTheHostHearsOfIt)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    auto& tray = desktop().tray();
    ASSERT_TRUE(tray.create(kMenu, {}));
    ASSERT_EQ(tray.kind(), TrayKind::StatusNotifier);
    auto const objects = objects_on_the_bus();
    EXPECT_NE(objects.find("<node name=\"MenuBar\"/>"), std::string::npos) << objects;
    EXPECT_NE(objects.find("<node name=\"StatusNotifierItem\"/>"), std::string::npos) << objects;
    ASSERT_TRUE(watcher.next_line());
    tray.remove();
}

// A host reads the title, the tooltip and the picture again only when the
// item says that one changed.
TEST(GtkTray, ShowsItsIdTitleTooltipAndIconOnTheBusAndSaysWhenEachChanges)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    auto& tray = desktop().tray();
    ASSERT_TRUE(tray.create(kMenu, {}));
    ASSERT_TRUE(watcher.next_line());
    ASSERT_TRUE(watcher.ask("signals")); // whatever coming up sent
    tray.set_title("3");
    EXPECT_EQ(watcher.ask("signals"), "signals NewTitle");
    tray.set_tooltip("Three sessions are running");
    EXPECT_EQ(watcher.ask("signals"), "signals NewToolTip");
    tray.set_icon({{2, 1, {0xff112233, 0x80445566}}});
    EXPECT_EQ(watcher.ask("signals"), "signals NewIcon");

    EXPECT_EQ(watcher.ask("get Id"), "property Id 'dev.dadorvorna.vorna'");
    EXPECT_EQ(watcher.ask("get Category"), "property Category 'ApplicationStatus'");
    EXPECT_EQ(watcher.ask("get Title"), "property Title '3'");
    EXPECT_EQ(watcher.ask("get ToolTip"), "property ToolTip ('', [], '3', 'Three sessions are running')");
    // ARGB in network byte order, one size.
    EXPECT_EQ(watcher.ask("get IconPixmap"),
        "property IconPixmap [(2, 1, [0xff, 0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66])]");
    tray.remove();
}

TEST(GtkTray, TheItemsIconPixmapCarriesThePictures)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    auto& tray = desktop().tray();
    ASSERT_TRUE(tray.create(kMenu, {}));
    ASSERT_TRUE(watcher.next_line());
    for (auto const& look : {lib::TrayIconLook {lib::TrayPicture::Rest, true, lib::kTrayInkOnLight, ""},
             lib::TrayIconLook {lib::TrayPicture::Asking, false, lib::kTrayInkOnDark, "3"}}) {
        auto const sizes = lib::tray_icon(look);
        ASSERT_TRUE(sizes) << sizes.error();
        tray.set_icon(*sizes);
        EXPECT_EQ(watcher.ask("signals"), "signals NewIcon");
        auto const printed = watcher.ask("get IconPixmap");
        ASSERT_TRUE(printed);
        EXPECT_TRUE(*printed == "property IconPixmap " + printed_pixmaps(*sizes))
            << printed->substr(0, 120) << "...";
    }
    tray.remove();
}

TEST(GtkTray, OffersItsMenuOverDbusmenuAndActsOnItsClicks)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    auto& tray = desktop().tray();
    std::vector<std::string> chosen;
    Menu menu = kMenu;
    menu.insert(menu.begin() + 1, {"settings", "Settings\u2026", "CmdOrCtrl+,", false, false});
    ASSERT_TRUE(tray.create(menu, {nullptr, [&](std::string const& id) { chosen.push_back(id); }}));
    ASSERT_TRUE(watcher.next_line());

    EXPECT_EQ(watcher.ask("layout"),
        "layout About Dador Vorna | Settings\u2026 [off] [Control+comma] | - | Quit Dador Vorna [Control+q]");
    EXPECT_EQ(watcher.ask("click Quit Dador Vorna"), "clicked Quit Dador Vorna");
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string> {"quit"});

    // A new label reaches the host; the entries keep working.
    menu[0].text = "About";
    tray.set_menu(menu);
    EXPECT_EQ(watcher.ask("layout"),
        "layout About | Settings\u2026 [off] [Control+comma] | - | Quit Dador Vorna [Control+q]");
    EXPECT_EQ(watcher.ask("click About"), "clicked About");
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return chosen.size() == 2; }));
    EXPECT_EQ(chosen, (std::vector<std::string> {"quit", "about"}));

    // A disabled entry does nothing: the click after it comes through alone.
    EXPECT_EQ(watcher.ask("click Settings\u2026"), "clicked Settings\u2026");
    EXPECT_EQ(watcher.ask("click About"), "clicked About");
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return chosen.size() == 3; }));
    EXPECT_EQ(chosen, (std::vector<std::string> {"quit", "about", "about"}));
    tray.remove();
}

TEST(GtkTray, TheProgramsMenuOnTheBusListsItsEntriesAndQuitEndsIt)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    testing::TempTree tree;
    testing::write_guide_seen(tree.path("config"));
    auto program = testing::ChildProcess::start({"/bin/sh", "-c", "exec \"$0\" 2>&1", VORNA_PROGRAM},
        {"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + tree.path("config"), "XDG_CACHE_HOME=" + tree.path("cache"),
            "AGENT_VORNA_SHORTCUT=Ctrl+Alt+V"});
    ASSERT_TRUE(program) << program.error();
    std::string log;
    while (auto line = program->read_line(std::chrono::seconds(20))) {
        log += *line + "\n";
        if (line->find("tray item up") != std::string::npos)
            break;
    }
    ASSERT_TRUE(log.find("tray item up") != std::string::npos) << log;
    auto const registered = watcher.next_line();
    ASSERT_TRUE(registered && registered->starts_with("registered ")) << registered.value_or("nothing");

    EXPECT_EQ(watcher.ask("layout"),
        "layout About Dador Vorna | Getting Started | What\u2019s New | Check for Updates\u2026 | "
        "Settings\u2026 [Control+comma] | - | Scoreboard | - | Show or hide \u00b7 Ctrl+Alt+V | - | "
        "Quit Dador Vorna [Control+q]");
    EXPECT_EQ(watcher.ask("click Quit Dador Vorna"), "clicked Quit Dador Vorna");
    EXPECT_EQ(program->wait(std::chrono::seconds(10)), 0) << "Quit ends the program";
}

TEST(GtkTray, RegistersAgainWithATrayHostThatRestarts)
{
    auto& tray = desktop().tray();
    {
        Watcher first;
        ASSERT_TRUE(first.ready());
        ASSERT_TRUE(tray.create(kMenu, {}));
        ASSERT_TRUE(first.next_line());
    }
    Watcher second;
    ASSERT_TRUE(second.ready());
    auto line = second.next_line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("registered org.kde.StatusNotifierItem-")) << *line;
    tray.remove();
}

TEST(GtkTray, ThePanelIsDarkAsThePortalOrTheDesktopsThemeSays)
{
    struct Case {
        PanelSignals signals;
        bool dark;
    };
    for (auto const& [signals, dark] : std::initializer_list<Case> {
             {{std::nullopt, "Adwaita", false}, false},
             {{std::nullopt, "Adwaita-dark", false}, true},
             {{std::nullopt, "Adwaita:dark", false}, true},
             {{std::nullopt, "Adwaita", true}, true},
             {{std::nullopt, "", false}, false},
             // The portal's preference holds over the theme, either way.
             {{true, "Adwaita", false}, true},
             {{false, "Adwaita-dark", true}, false},
         })
        EXPECT_EQ(panel_dark_from(signals), dark) << signals.theme << " " << signals.theme_prefers_dark;
}

TEST(GtkTray, FollowsThePortalsColorSchemeAndSaysWhenThePanelTurns)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    // The portal prefers dark before the item is made: the item reads it.
    ASSERT_EQ(watcher.ask("scheme 1"), "scheme 1");
    auto& tray = desktop().tray();
    int turns = 0;
    ASSERT_TRUE(tray.create(kMenu, {.panel_look_changed = [&] { ++turns; }}));
    ASSERT_TRUE(watcher.next_line());
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return tray.panel_is_dark(); }));

    int const seen = turns;
    EXPECT_EQ(watcher.ask("scheme 2"), "scheme 2");
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return turns == seen + 1; }));
    EXPECT_FALSE(tray.panel_is_dark());
    EXPECT_EQ(watcher.ask("scheme 1"), "scheme 1");
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return turns == seen + 2; }));
    EXPECT_TRUE(tray.panel_is_dark());
    tray.remove();
}

bool theme_asked_dark()
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark == TRUE;
}

// "Match system" asks the theme for what the portal prefers, live; a light
// or dark of the application's own holds until it matches the system again.
TEST(GtkLook, MatchingTheSystemFollowsThePortalsColorScheme)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    auto& look = desktop().look();
    auto& app = desktop().app();
    look.apply(Appearance::System);
    // The look heard the portal of the suites before this one too.
    ASSERT_EQ(watcher.ask("scheme 0"), "scheme 0");
    ASSERT_TRUE(testing::run_until(app, [] { return !theme_asked_dark(); }));

    ASSERT_EQ(watcher.ask("scheme 1"), "scheme 1");
    EXPECT_TRUE(testing::run_until(app, [] { return theme_asked_dark(); }));
    EXPECT_TRUE(look.system_prefers_dark());

    look.apply(Appearance::Light);
    EXPECT_FALSE(theme_asked_dark());
    ASSERT_EQ(watcher.ask("scheme 2"), "scheme 2");
    ASSERT_TRUE(testing::run_until(app, [&] { return !look.system_prefers_dark(); }));
    ASSERT_EQ(watcher.ask("scheme 1"), "scheme 1");
    ASSERT_TRUE(testing::run_until(app, [&] { return look.system_prefers_dark(); }));
    EXPECT_FALSE(theme_asked_dark());

    look.apply(Appearance::System);
    EXPECT_TRUE(theme_asked_dark());
    // No preference: the desktop's own theme again, light on this desktop.
    ASSERT_EQ(watcher.ask("scheme 0"), "scheme 0");
    EXPECT_TRUE(testing::run_until(app, [] { return !theme_asked_dark(); }));
}

TEST(GtkTray, FallsBackToTheX11TrayWithoutAWatcher)
{
    auto& tray = desktop().tray();
    auto created = tray.create(kMenu, {});
    ASSERT_TRUE(created) << created.error();
    // The virtual desktop has no system tray either: the icon waits for one.
    EXPECT_FALSE(*created);
    EXPECT_TRUE(tray.exists());
    EXPECT_EQ(tray.kind(), TrayKind::StatusIcon);
    tray.remove();
    EXPECT_EQ(tray.kind(), TrayKind::None);
}

} // namespace
} // namespace vorna::platform::gtk
