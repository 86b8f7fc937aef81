/*
 * Puts an icon with a menu into the desktop's tray, as a StatusNotifierItem on the session bus or,
 * when there is no watcher or the item fails, as a GtkStatusIcon on X11. GtkTray is a thin front
 * over State, which holds the texts, icon, menu and handlers for both kinds; the setters store a
 * value and then tell whichever kind is live. Clicks and menu choices from either kind end in the
 * same TrayHandlers. The menu exists as a GTK widget and, for the item, also as a dbusmenu tree.
 * Alongside, State follows the panel's light or dark look.
 */
#include "src/platform/gtk/gtk_tray.h"

#include "src/platform/gtk/gtk_desktop.h"
#include "src/platform/gtk/gtk_portal.h"
#include "src/platform/gtk/gtk_x11.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace vorna::platform::gtk {

namespace {

char const kWatcherName[] = "org.kde.StatusNotifierWatcher";
char const kWatcherPath[] = "/StatusNotifierWatcher";
char const kItemInterface[] = "org.kde.StatusNotifierItem";

// The properties are all read-only and answered by name in on_item_property, so one added here
// needs a branch there too. start_item registers the first interface of this node.
char const kItemXml[] = "<node><interface name='org.kde.StatusNotifierItem'>"
                        "<property name='Category' type='s' access='read'/>"
                        "<property name='Id' type='s' access='read'/>"
                        "<property name='Title' type='s' access='read'/>"
                        "<property name='Status' type='s' access='read'/>"
                        "<property name='WindowId' type='i' access='read'/>"
                        "<property name='IconName' type='s' access='read'/>"
                        "<property name='IconPixmap' type='a(iiay)' access='read'/>"
                        "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
                        "<property name='ItemIsMenu' type='b' access='read'/>"
                        "<property name='Menu' type='o' access='read'/>"
                        "<method name='Activate'><arg name='x' type='i' direction='in'/>"
                        "<arg name='y' type='i' direction='in'/></method>"
                        "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
                        "<arg name='y' type='i' direction='in'/></method>"
                        "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
                        "<arg name='y' type='i' direction='in'/></method>"
                        "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
                        "<arg name='orientation' type='s' direction='in'/></method>"
                        "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
                        "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
                        "</interface></node>";

// The item's menu as com.canonical.dbusmenu, for tray hosts that draw only
// menus they read over the bus (GNOME's AppIndicator extension, KDE).
char const kMenuObjectPath[] = "/MenuBar";
char const kMenuInterface[] = "com.canonical.dbusmenu";
// Long enough for a loaded machine; past it the item is given up as when
// the host refuses it.
guint const kMenuExportLimitMs = 5000;
// Both menus hang a copy of the entry's id on their items under this key, and the activation
// callbacks read it back. Separators carry none.
char const kEntryIdKey[] = "vorna-menu-id";

// An accelerator ("CmdOrCtrl+Q", "CmdOrCtrl+,") as a dbusmenu shortcut: one
// chord of modifier names and a GDK key name ("Control", "q").
GVariant* shortcut_variant(std::string const& accelerator)
{
    GVariantBuilder chord;
    g_variant_builder_init(&chord, G_VARIANT_TYPE("as"));
    std::string_view rest = accelerator;
    while (!rest.empty()) {
        // The search starts at 1 so that a plus sign can be the key itself: "CmdOrCtrl++" splits
        // at index 9 into "CmdOrCtrl" and "+", and the second part, with no further plus, ends the
        // loop as the key "plus".
        auto const plus = rest.find('+', 1);
        std::string part(rest.substr(0, plus));
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control" || part == "CommandOrControl") {
            g_variant_builder_add(&chord, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
        } else if (part == "Alt" || part == "Option") {
            g_variant_builder_add(&chord, "s", DBUSMENU_MENUITEM_SHORTCUT_ALT);
        } else if (part == "Shift") {
            g_variant_builder_add(&chord, "s", DBUSMENU_MENUITEM_SHORTCUT_SHIFT);
        } else if (part == "Cmd" || part == "Super" || part == "Meta") {
            g_variant_builder_add(&chord, "s", DBUSMENU_MENUITEM_SHORTCUT_SUPER);
        } else {
            // A single character is put in lower case first: "Q" becomes "q", and "," becomes
            // "comma". Longer parts are looked up by their keysym name.
            guint key = part.size() == 1 ? gdk_unicode_to_keyval(g_ascii_tolower(part[0]))
                                         : gdk_keyval_from_name(part.c_str());
            char const* name = key ? gdk_keyval_name(key) : nullptr;
            g_variant_builder_add(&chord, "s", name ? name : part.c_str());
        }
    }
    // The property is a list of chords, each a list of strings: "CmdOrCtrl+Q" gives [["Control",
    // "q"]].
    GVariantBuilder chords;
    g_variant_builder_init(&chords, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&chords, g_variant_builder_end(&chord));
    return g_variant_builder_end(&chords);
}

// An entry with no id counts as a separator whatever its text, as menu_chosen would have nothing
// to report for it.
bool is_separator(MenuEntry const& entry)
{
    return entry.separator || entry.id.empty();
}

// Whether two menus have the same entries in the same places, so that the
// one on the bus can take the other's texts and keep its entries' ids.
bool same_shape(Menu const& a, Menu const& b)
{
    if (a.size() != b.size())
        return false;
    // Texts, enabled flags and accelerators are not compared: open, separator, quit still matches
    // when "quit" is renamed or greyed, but not when "open" and "quit" change places.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (is_separator(a[i]) != is_separator(b[i]) || a[i].id != b[i].id)
            return false;
    }
    return true;
}

char const kPreferDark[] = "gtk-application-prefer-dark-theme";
char const kThemeName[] = "gtk-theme-name";

// A setting as the X settings manager of the desktop gives it, which the
// application's own appearance does not override; false where none runs.
bool desktop_setting(char const* name, GValue* value)
{
    // value must already be initialised to the type wanted; panel_signals does that, and unsets it
    // whether or not a setting was found.
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_get_setting(screen, name, value);
}

// Takes over the error and frees it. Only the local pointer is cleared, so the caller must not use
// its own again; the callers here return at once.
std::string error_text(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// The item's pixmaps: ARGB32 in network byte order, as the protocol has it.
GVariant* pixmaps_variant(std::vector<IconImage> const& sizes)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (auto const& image : sizes) {
        std::vector<guint8> bytes;
        bytes.reserve(image.pixels.size() * 4);
        // Shifting from the top byte down gives the same order on any machine: 0x80FF4020 is
        // written as 80 FF 40 20.
        for (std::uint32_t pixel : image.pixels) {
            bytes.push_back(static_cast<guint8>(pixel >> 24));
            bytes.push_back(static_cast<guint8>(pixel >> 16));
            bytes.push_back(static_cast<guint8>(pixel >> 8));
            bytes.push_back(static_cast<guint8>(pixel));
        }
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, data);
    }
    return g_variant_builder_end(&builder);
}

// The size that fits the X11 tray's slot as a pixbuf (RGBA bytes): the
// smallest at least as high as the slot, so that the tray scales down, and
// the largest while the slot's size is not known (0).
GdkPixbuf* pixbuf_of(std::vector<IconImage> const& sizes, int slot)
{
    // With heights 16, 24 and 48, a slot of 22 picks 24, while a slot of 64 or 0 picks 48. Null
    // comes back when no image is complete.
    IconImage const* largest = nullptr;
    IconImage const* fitting = nullptr;
    for (auto const& image : sizes) {
        // The copy loop below reads width times height pixels, so an image with a different pixel
        // count is passed over; a shorter vector would be read past its end.
        bool whole = image.width > 0 && image.height > 0
            && image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        if (!whole)
            continue;
        if (!largest || image.height > largest->height)
            largest = &image;
        if (slot > 0 && image.height >= slot && (!fitting || image.height < fitting->height))
            fitting = &image;
    }
    if (fitting)
        largest = fitting;
    if (!largest)
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, largest->width, largest->height);
    // Rows may be padded, so each one starts at a multiple of the stride, not of width times 4.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guint8* rows = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < largest->height; ++y) {
        for (int x = 0; x < largest->width; ++x) {
            // ARGB goes in and RGBA comes out: 0x80FF4020 becomes FF 40 20 80.
            std::uint32_t pixel = largest->pixels[static_cast<std::size_t>(y * largest->width + x)];
            guint8* out = rows + y * stride + x * 4;
            out[0] = static_cast<guint8>(pixel >> 16);
            out[1] = static_cast<guint8>(pixel >> 8);
            out[2] = static_cast<guint8>(pixel);
            out[3] = static_cast<guint8>(pixel >> 24);
        }
    }
    return pixbuf;
}

} // namespace

// The portal's answer wins outright, light as well as dark: false there gives a light panel even
// under a dark theme. Only without an answer do the theme's flag and name decide, and either one
// is enough for dark.
bool panel_dark_from(PanelSignals const& signals)
{
    if (signals.portal_prefers_dark)
        return *signals.portal_prefers_dark;
    return signals.theme_prefers_dark || theme_name_is_dark(signals.theme);
}

// GLib, GTK and D-Bus callbacks get the address of this object as their data, so it must not move
// and has to undo its registrations before it goes. title, tooltip and icon survive close, so that
// a later create shows them again.
struct GtkTray::State {
    std::string id;
    TrayKind kind = TrayKind::None;
    TrayHandlers handlers;
    Menu menu;
    GtkWidget* gtk_menu = nullptr;
    DbusmenuServer* menu_server = nullptr;
    // A reference of our own. The children stand in the order of menu, one for each entry,
    // separators included.
    DbusmenuMenuitem* menu_root = nullptr;
    std::string title;
    std::string tooltip;
    std::vector<IconImage> icon;
    std::optional<Point> last_click;

    // The StatusNotifierItem.
    GDBusConnection* bus = nullptr;
    // Zero here and in watch_id, and an empty service_name, mean that the step was not taken;
    // close_item goes by these marks to undo a start that stopped half way.
    guint object_id = 0;
    std::string service_name;
    std::string watcher_owner; // the watcher we registered with
    guint watch_id = 0;

    // The X11 tray icon.
    GtkStatusIcon* status_icon = nullptr;

    // The panel's light or dark: what the portal said last, the desktop's
    // theme as it was before the application set its own appearance, and
    // what the item was last told.
    std::optional<ColorSchemeWatch> portal;
    std::string desktop_theme;
    bool desktop_prefers_dark = false;
    bool told_dark = false;

    ~State() { close(); }

    // Can run at any stage and more than once, as each part does nothing when there is nothing to
    // undo. The panel watch goes first, so that no change of look is reported while the rest is
    // taken down.
    void close()
    {
        stop_watching_panel();
        close_item();
        close_status_icon();
        if (gtk_menu) {
            gtk_widget_destroy(gtk_menu);
            gtk_menu = nullptr;
        }
        kind = TrayKind::None;
    }

    void close_item()
    {
        if (!bus)
            return;
        // Ends the watch whose callback would otherwise register the item again with a new
        // watcher.
        if (watch_id)
            g_bus_unwatch_name(watch_id);
        close_menu_server();
        if (object_id)
            g_dbus_connection_unregister_object(bus, object_id);
        // The session connection is shared within the process and may stay open after the unref
        // below, so the name has to be given back explicitly. Nobody waits for the reply.
        if (!service_name.empty()) {
            g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", service_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr, nullptr);
        }
        g_object_unref(bus);
        bus = nullptr;
        watch_id = 0;
        object_id = 0;
        service_name.clear();
        watcher_owner.clear();
    }

    void close_status_icon()
    {
        if (!status_icon)
            return;
        // Drops the activate, popup-menu and size-changed handlers in one call, since all three
        // were connected with this as their data.
        g_signal_handlers_disconnect_by_data(status_icon, this);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(status_icon, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(status_icon);
        status_icon = nullptr;
    }

    // --- the application menu

    static void on_menu_item(GtkMenuItem* item, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        auto const* id = static_cast<char const*>(g_object_get_data(G_OBJECT(item), kEntryIdKey));
        if (id && state->handlers.menu_chosen)
            state->handlers.menu_chosen(id);
    }

    void build_menu()
    {
        if (gtk_menu)
            gtk_widget_destroy(gtk_menu);
        gtk_menu = gtk_menu_new();
        for (auto const& entry : menu) {
            GtkWidget* item = nullptr;
            if (entry.separator || entry.id.empty()) {
                item = gtk_separator_menu_item_new();
            } else {
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                gtk_widget_set_sensitive(item, entry.enabled);
                // The item owns its copy of the id and frees it when it goes, so the callback
                // needs nothing from the menu vector, which set_menu replaces.
                g_object_set_data_full(G_OBJECT(item), kEntryIdKey, g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item);
        }
        gtk_widget_show_all(gtk_menu);
    }

    // --- the same menu over D-Bus

    static void on_menu_item_activated(DbusmenuMenuitem* item, guint, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        auto const* id = static_cast<char const*>(g_object_get_data(G_OBJECT(item), kEntryIdKey));
        // Hosts do not send clicks on disabled entries; a stray one does nothing.
        bool const enabled = dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED);
        if (id && enabled && state->handlers.menu_chosen)
            state->handlers.menu_chosen(id);
    }

    static void describe_bus_entry(DbusmenuMenuitem* item, MenuEntry const& entry)
    {
        if (is_separator(entry)) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
            return;
        }
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        // update_bus_menu also runs this over entries already on the bus, so a shortcut that is
        // gone has to be removed; merely not setting it would leave the old one showing.
        if (entry.accelerator.empty())
            dbusmenu_menuitem_property_remove(item, DBUSMENU_MENUITEM_PROP_SHORTCUT);
        else
            dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                shortcut_variant(entry.accelerator));
    }

    DbusmenuMenuitem* bus_menu_of(Menu const& entries)
    {
        // The caller owns the root that comes back. Each entry becomes one child, which lets
        // update_bus_menu walk entries and children side by side.
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        for (auto const& entry : entries) {
            DbusmenuMenuitem* item = dbusmenu_menuitem_new();
            describe_bus_entry(item, entry);
            if (!is_separator(entry)) {
                g_object_set_data_full(G_OBJECT(item), kEntryIdKey, g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item_activated),
                    this);
            }
            dbusmenu_menuitem_child_append(root, item);
            g_object_unref(item);
        }
        return root;
    }

    // A menu of the same entries only changes their texts, so that a host
    // showing it keeps its entries; any other is put up whole.
    void update_bus_menu(Menu const& previous)
    {
        // There is no server with the X11 icon or before create; the GTK menu is then the only
        // one.
        if (!menu_server)
            return;
        if (menu_root && same_shape(previous, menu)) {
            // The list belongs to the root and is not freed. same_shape has compared the counts,
            // so items cannot run out before the entries do.
            GList* items = dbusmenu_menuitem_get_children(menu_root);
            for (auto const& entry : menu) {
                describe_bus_entry(DBUSMENU_MENUITEM(items->data), entry);
                items = items->next;
            }
            return;
        }
        DbusmenuMenuitem* root = bus_menu_of(menu);
        dbusmenu_server_set_root(menu_server, root);
        if (menu_root)
            g_object_unref(menu_root);
        menu_root = root;
    }

    // The server exports its menu only once it has looked the bus up in the
    // event loop, yet a host told of the item asks for the menu at once: the
    // item waits for the menu's LayoutUpdated, which the server sends on the
    // bus right after exporting it.
    [[nodiscard]] Result<void> start_menu_server()
    {
        bool exported = false;
        // Subscribed before the server exists, so that its first LayoutUpdated cannot be missed.
        // The filter on our own unique name keeps out the menus of other programs.
        guint const exported_id = g_dbus_connection_signal_subscribe(bus, g_dbus_connection_get_unique_name(bus),
            kMenuInterface, "LayoutUpdated", kMenuObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_menu_exported,
            &exported, nullptr);
        menu_server = dbusmenu_server_new(kMenuObjectPath);
        update_bus_menu({});
        run_events_until(exported, kMenuExportLimitMs);
        // exported lives on this stack frame, so the subscription that points at it has to end
        // before the return.
        g_dbus_connection_signal_unsubscribe(bus, exported_id);
        if (!exported)
            return std::unexpected(std::string("the menu never reached the session bus"));
        return {};
    }

    static void on_menu_exported(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*,
        gpointer data)
    {
        *static_cast<bool*>(data) = true;
    }

    // Runs the event loop until the flag is set or the limit has passed.
    static void run_events_until(bool const& done, guint limit_ms)
    {
        // The iteration below blocks, so the timer is what wakes it when nothing else happens.
        // Anything else due on the default context runs too: handlers can be called while create
        // is still waiting and kind is still None.
        bool late = false;
        guint const timer = g_timeout_add(limit_ms, [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        }, &late);
        while (!done && !late)
            g_main_context_iteration(nullptr, TRUE);
        // A timer that fired has already removed itself, and removing it again would draw a GLib
        // warning.
        if (!late)
            g_source_remove(timer);
    }

    void close_menu_server()
    {
        if (menu_server) {
            g_object_unref(menu_server);
            menu_server = nullptr;
        }
        if (menu_root) {
            g_object_unref(menu_root);
            menu_root = nullptr;
        }
    }

    void pop_menu_at(int x, int y)
    {
        if (!gtk_menu)
            return;
        GdkWindow* root = gdk_get_default_root_window();
        // A one-pixel rectangle at the click, with north-west set against north-west, puts the
        // menu's top left corner on that point.
        GdkRectangle at {x, y, 1, 1};
        // The click came over the bus, not as an event of ours: the menu's
        // pointer grab wants one, so it gets a right-button press there.
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
        // gdk_event_free releases the event's window, hence the extra reference; without it the
        // root window would lose one at each popup.
        trigger->button.window = GDK_WINDOW(g_object_ref(root));
        trigger->button.button = GDK_BUTTON_SECONDARY;
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.x_root = x;
        trigger->button.y_root = y;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
        if (seat)
            gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
        gtk_menu_popup_at_rect(GTK_MENU(gtk_menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
            trigger);
        gdk_event_free(trigger);
    }

    void clicked(Point where)
    {
        // Stored before the handler runs, so that a handler asking frame() where to open a window
        // gets this click.
        last_click = where;
        if (handlers.activated)
            handlers.activated(where);
    }

    // --- the StatusNotifierItem

    static void on_item_call(GDBusConnection*, char const*, char const*, char const*, char const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        gint x = 0;
        gint y = 0;
        // Scroll takes (is) and not (ii), so it fails this test: it is answered below and has no
        // further effect.
        bool at_point = g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"));
        if (at_point)
            g_variant_get(parameters, "(ii)", &x, &y);
        // Answered before acting, so that the host does not wait for the handler. This also uses
        // up the invocation, which must be answered exactly once.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // A middle click counts as a click: the desktop offers no other meaning.
        if (at_point && (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "SecondaryActivate") == 0))
            state->clicked({static_cast<double>(x), static_cast<double>(y)});
        else if (at_point && g_strcmp0(method, "ContextMenu") == 0)
            state->pop_menu_at(x, y);
    }

    static GVariant* on_item_property(GDBusConnection*, char const*, char const*, char const*, char const* name,
        GError** error, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        std::string_view property = name;
        if (property == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (property == "Id")
            return g_variant_new_string(state->id.c_str());
        if (property == "Title")
            return g_variant_new_string(state->title.c_str());
        if (property == "Status")
            return g_variant_new_string("Active");
        if (property == "WindowId")
            return g_variant_new_int32(0);
        if (property == "IconName")
            return g_variant_new_string("");
        if (property == "IconPixmap")
            return pixmaps_variant(state->icon);
        if (property == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), state->title.c_str(),
                state->tooltip.c_str());
        }
        if (property == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (property == "Menu")
            return g_variant_new_object_path(state->menu_server ? kMenuObjectPath : "/NO_DBUSMENU");
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    // Sends no arguments, so it fits only the signals declared without any, which NewStatus is
    // not. A host gets no value with it and has to read the property again. Without an item on the
    // bus nothing is sent, so the setters can call it for either kind.
    void emit(char const* signal)
    {
        if (bus && object_id)
            g_dbus_connection_emit_signal(bus, nullptr, kItemObjectPath, kItemInterface, signal, nullptr, nullptr);
    }

    // The order matters to a host that reacts at once: the object is registered, the name
    // requested and the menu exported before the watcher is told. A failure returns with the
    // earlier steps in place, and create calls close_item to undo them.
    [[nodiscard]] Result<void> start_item()
    {
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus)
            return std::unexpected("no session bus: " + error_text(error));
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
        if (!node)
            return std::unexpected("item interface: " + error_text(error));
        static GDBusInterfaceVTable const vtable = {on_item_call, on_item_property, nullptr, {}};
        object_id = g_dbus_connection_register_object(bus, kItemObjectPath, node->interfaces[0], &vtable, this,
            nullptr, &error);
        // Released before the result is looked at, so that both ways out free it; the registration
        // holds its own reference to the interface.
        g_dbus_node_info_unref(node);
        if (!object_id)
            return std::unexpected("item object: " + error_text(error));
        // Gives each item of the process a name of its own: process 4321 asks for
        // org.kde.StatusNotifierItem-4321-1 first and for a name ending in -2 at the next start.
        static int items_made = 0;
        std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items_made);
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply)
            return std::unexpected("cannot own " + name + ": " + error_text(error));
        g_variant_unref(reply);
        service_name = name;
        if (auto exported = start_menu_server(); !exported)
            return exported;
        return register_with_watcher();
    }

    // Blocks for at most 2000 ms; a host that has not answered by then counts as having refused
    // the item.
    [[nodiscard]] Result<void> register_with_watcher()
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, kWatcherName,
            "RegisterStatusNotifierItem", g_variant_new("(s)", service_name.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (!reply)
            return std::unexpected("the tray host refused the item: " + error_text(error));
        g_variant_unref(reply);
        return {};
    }

    // A tray host that restarts (a panel crash, a new session of the
    // desktop shell) forgets its items: register again with the new one.
    static void on_watcher_appeared(GDBusConnection*, char const*, char const* owner, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        // Watching a name also reports the owner it has at the start. That is normally the watcher
        // create has just registered with, so it is skipped. A restarted one comes with a new
        // unique name, say :1.90 after :1.42, and is given the item again.
        if (state->watcher_owner == owner)
            return;
        state->watcher_owner = owner;
        if (auto registered = state->register_with_watcher(); !registered)
            g_warning("tray: %s", registered.error().c_str());
    }

    void watch_watcher(std::string owner)
    {
        watcher_owner = std::move(owner);
        watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            on_watcher_appeared, nullptr, this, nullptr);
    }

    // The unique name that owns the watcher's name; empty when none does.
    static std::string watcher_owner_on(GDBusConnection* connection)
    {
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply)
            return {};
        char const* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string copy = owner ? owner : "";
        g_variant_unref(reply);
        return copy;
    }

    // --- the panel's light or dark

    PanelSignals panel_signals() const
    {
        // The theme name has three sources in rising rank: what watch_panel noted, the desktop's
        // setting where one is found, and GTK_THEME. portal is still empty when watch_panel first
        // asks, which counts as no answer.
        PanelSignals signals {portal ? portal->prefers_dark() : std::nullopt, desktop_theme, desktop_prefers_dark};
        GValue theme = G_VALUE_INIT;
        g_value_init(&theme, G_TYPE_STRING);
        if (desktop_setting(kThemeName, &theme) && g_value_get_string(&theme))
            signals.theme = g_value_get_string(&theme);
        g_value_unset(&theme);
        GValue prefer = G_VALUE_INIT;
        g_value_init(&prefer, G_TYPE_BOOLEAN);
        if (desktop_setting(kPreferDark, &prefer))
            signals.theme_prefers_dark = g_value_get_boolean(&prefer);
        g_value_unset(&prefer);
        // GTK_THEME names the theme every GTK program of the session draws in.
        if (char const* forced = g_getenv("GTK_THEME"); forced && *forced)
            signals.theme = forced;
        return signals;
    }

    // The portal and GtkSettings both lead here, and one switch of theme may set off both.
    // Comparing the final answer keeps the handler from running twice for the same look.
    void panel_may_have_changed()
    {
        bool const dark = panel_dark_from(panel_signals());
        if (dark == told_dark)
            return;
        told_dark = dark;
        if (handlers.panel_look_changed)
            handlers.panel_look_changed();
    }

    static void on_theme_notify(GObject*, GParamSpec*, gpointer data)
    {
        static_cast<State*>(data)->panel_may_have_changed();
    }

    // Takes the desktop's theme before the application sets an appearance
    // of its own, then follows the portal and the desktop's settings.
    void watch_panel()
    {
        if (GtkSettings* settings = gtk_settings_get_default()) {
            gboolean prefer = FALSE;
            char* theme = nullptr;
            g_object_get(settings, kPreferDark, &prefer, kThemeName, &theme, nullptr);
            desktop_prefers_dark = prefer;
            desktop_theme = theme ? theme : "";
            g_free(theme);
            // GtkSettings can outlive the tray, so stop_watching_panel has to drop both
            // connections; one call does it, as they share function and data.
            g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_notify), this);
            g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_notify), this);
        }
        // The starting look is taken before the portal has answered. With a light theme and a dark
        // portal, told_dark is false here; the answer comes later through the event loop, turns
        // the result to true and sets off panel_look_changed.
        told_dark = panel_dark_from(panel_signals());
        // Built in place, since the watch hands its own address to its callbacks.
        portal.emplace([this](std::optional<bool>) { panel_may_have_changed(); });
    }

    void stop_watching_panel()
    {
        if (GtkSettings* settings = gtk_settings_get_default())
            g_signal_handlers_disconnect_by_func(settings, reinterpret_cast<gpointer>(on_theme_notify), this);
        portal.reset();
    }

    // --- the X11 tray icon

    static void on_icon_activate(GtkStatusIcon* icon, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        // The middle of the icon is reported, divided by 2.0 to keep halves: x 1200 and width 25
        // give 1212.5. Where GTK cannot place the icon, the click is reported at the origin.
        GdkRectangle area {};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        bool placed = gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (placed)
            state->clicked({area.x + area.width / 2.0, area.y + area.height / 2.0});
        else
            state->clicked({0, 0});
    }

    static void on_icon_popup(GtkStatusIcon*, guint, guint, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        if (state->gtk_menu)
            gtk_menu_popup_at_pointer(GTK_MENU(state->gtk_menu), nullptr);
    }

    // Starts from the stored title, tooltip and icon, so setters called before create count. While
    // the slot's size is still 0 the largest image is shown, and size-changed then picks again.
    void start_status_icon()
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        status_icon = gtk_status_icon_new();
        gtk_status_icon_set_title(status_icon, title.c_str());
        gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        show_icon_image();
        g_signal_connect(status_icon, "activate", G_CALLBACK(on_icon_activate), this);
        g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_icon_popup), this);
        g_signal_connect(status_icon, "size-changed", G_CALLBACK(on_icon_size_changed), this);
    }

    static gboolean on_icon_size_changed(GtkStatusIcon*, gint, gpointer data)
    {
        static_cast<State*>(data)->show_icon_image();
        return TRUE;
    }

    void show_icon_image()
    {
        if (!status_icon)
            return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        int slot = gtk_status_icon_get_size(status_icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
        GdkPixbuf* pixbuf = pixbuf_of(icon, slot);
        if (!pixbuf)
            return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_from_pixbuf(status_icon, pixbuf);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(pixbuf);
    }
};

GtkTray::GtkTray(std::string id)
    : m_state(std::make_unique<State>())
{
    m_state->id = std::move(id);
}

// Defined here because unique_ptr needs State to be complete in order to delete it.
GtkTray::~GtkTray() = default;

// Gives true for an item the watcher accepted. With the X11 icon the value is that of
// system_tray_present, and false still leaves the icon in place with kind StatusIcon. An error
// means that neither way was open, and kind stays None.
Result<bool> GtkTray::create(Menu const& menu, TrayHandlers handlers)
{
    remove();
    auto& state = *m_state;
    // The handlers have to be in place before start_item, which runs the event loop and can set
    // them off.
    state.handlers = std::move(handlers);
    state.menu = menu;
    state.build_menu();
    state.watch_panel();

    GDBusConnection* probe = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Only asks who the watcher is. state.bus stays null until start_item, as close_item takes it
    // for the sign that there is something to undo.
    std::string watcher = probe ? State::watcher_owner_on(probe) : std::string();
    if (probe)
        g_object_unref(probe);
    if (!watcher.empty()) {
        auto started = state.start_item();
        if (started) {
            state.kind = TrayKind::StatusNotifier;
            state.watch_watcher(watcher);
            return true;
        }
        g_warning("tray: %s; using the X11 tray instead", started.error().c_str());
        // Only the bus part is undone: the GTK menu and the panel watch are kept, since the X11
        // icon needs them too.
        state.close_item();
    }
    if (!x11::display_is_x11())
        return std::unexpected(std::string("no tray: no StatusNotifierWatcher on the session bus and no X11 display"));
    state.start_status_icon();
    state.kind = TrayKind::StatusIcon;
    return x11::system_tray_present();
}

bool GtkTray::exists() const
{
    return m_state->kind != TrayKind::None;
}

void GtkTray::set_icon(std::vector<IconImage> const& sizes)
{
    // Stored first, so that a host reading IconPixmap on the signal gets the new image. Of the two
    // calls below, each does nothing when its kind of tray is absent.
    m_state->icon = sizes;
    m_state->emit("NewIcon");
    m_state->show_icon_image();
}

void GtkTray::set_title(std::string const& title)
{
    m_state->title = title;
    m_state->emit("NewTitle");
    if (m_state->status_icon) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_title(m_state->status_icon, title.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

void GtkTray::set_tooltip(std::string const& tooltip)
{
    m_state->tooltip = tooltip;
    m_state->emit("NewToolTip");
    if (m_state->status_icon) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_tooltip_text(m_state->status_icon, tooltip.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

void GtkTray::set_menu(Menu const& menu)
{
    // The old menu is kept for update_bus_menu to compare; the new one must be stored before
    // build_menu, which reads it from the State.
    Menu const previous = std::exchange(m_state->menu, menu);
    m_state->build_menu();
    m_state->update_bus_menu(previous);
}

std::optional<Rect> GtkTray::frame() const
{
    auto const& state = *m_state;
    if (state.status_icon) {
        GdkRectangle area {};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        bool placed = gtk_status_icon_get_geometry(state.status_icon, nullptr, &area, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (placed && area.width > 0)
            return Rect {static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                static_cast<double>(area.height)};
    }
    if (!state.last_click)
        return std::nullopt;
    // The square is set around the click: with a side of 20, a click at (100, 12) would give x 90
    // and y 2.
    return Rect {state.last_click->x - kClickFrameSide / 2, state.last_click->y - kClickFrameSide / 2, kClickFrameSide,
        kClickFrameSide};
}

bool GtkTray::panel_is_dark() const
{
    // Worked out afresh from the current signals; told_dark holds only the look last reported.
    return panel_dark_from(m_state->panel_signals());
}

void GtkTray::remove()
{
    m_state->close();
    // Forgotten with the icon, since the next one may sit elsewhere; frame then gives nothing
    // until a new click or a placed status icon.
    m_state->last_click.reset();
}

TrayKind GtkTray::kind() const
{
    return m_state->kind;
}

bool GtkTray::menu_showing() const
{
    // Sees only the menu drawn by this process; one that a tray host draws from the dbusmenu does
    // not count.
    return m_state->gtk_menu && gtk_widget_get_mapped(m_state->gtk_menu);
}

} // namespace vorna::platform::gtk
