// A StatusNotifierWatcher for the tests: it stands in for the desktop's
// tray host on a private session bus. It owns org.kde.StatusNotifierWatcher,
// prints "ready" once it does, and a line for everything it sees:
//     registered <service>
//     activated <x> <y>          (after "activate <x> <y>" on standard input)
//     menu <x> <y>               (after "menu <x> <y>": the item's ContextMenu)
//     property <name> <value>    (after "get <name>")
//     layout <entry> | <entry> ...
//                                (after "layout": the item's D-Bus menu, each
//                                entry its label, "-" for a separator, then
//                                " [off]" when disabled and " [<keys>]" for
//                                a shortcut)
//     clicked <label>            (after "click <label>": the menu's Event
//                                "clicked" on the entry of that label)
//     scheme <n>                 (after "scheme <n>": it stands in for the
//                                settings portal too, its appearance
//                                color-scheme now n, 0 no preference, 1 dark,
//                                2 light, and says so with SettingChanged)
//     signals <name> ...         (after "signals": the signals items sent
//                                since the last "signals", in the order they
//                                came, such as NewIcon; a host reads a
//                                property again only when told to)
//     error <message>
// It acts on the item registered last and ends when standard input closes.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Test commands come in as lines on standard input and go out as D-Bus calls to the item
// registered last, while registrations, signals and replies come back through the same GLib main
// loop. The callbacks share one Watcher that lives in main, and since they run on that loop's
// thread it needs no lock. Activation, property reads and the ping behind "signals" are
// asynchronous and print their line when the reply arrives; menu commands block until theirs is
// done. main puts the watcher object and the signal subscription in place before it asks for the
// bus name, and prints "ready" only once the name is owned and input is watched.
char const kWatcherXml[] = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                           "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
                           "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
                           "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                           "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                           "<property name='ProtocolVersion' type='i' access='read'/>"
                           "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                           "</interface></node>";

// Where a registered item is reached (bus_name and path) and the text it registered with
// (service). The service text is what the "registered" line, the property and the broadcast signal
// give back, even when it is only a path.
struct Item {
    std::string bus_name;
    std::string path;
    std::string service;
};

// GDBus checks a call's arguments against this description before it runs the handler, so
// on_portal_call can unpack two strings without testing their types. A method added here with
// other arguments would need its own unpacking there.
char const kPortalXml[] = "<node><interface name='org.freedesktop.portal.Settings'>"
                          "<method name='Read'><arg name='namespace' type='s' direction='in'/>"
                          "<arg name='key' type='s' direction='in'/><arg name='value' type='v' direction='out'/></method>"
                          "<method name='ReadOne'><arg name='namespace' type='s' direction='in'/>"
                          "<arg name='key' type='s' direction='in'/><arg name='value' type='v' direction='out'/></method>"
                          "<signal name='SettingChanged'><arg name='namespace' type='s'/><arg name='key' type='s'/>"
                          "<arg name='value' type='v'/></signal>"
                          "</interface></node>";
char const kPortalPath[] = "/org/freedesktop/portal/desktop";

struct Watcher {
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
    // Registrations are appended and never removed or merged, so an item that registers twice is
    // listed twice and the last element is the one commands act on.
    std::vector<Item> items;
    // Becomes true only once the portal's name is owned; from then on a scheme command just stores
    // the value and emits the signal.
    bool portal = false;
    guint32 color_scheme = 0;
    // Filled by on_item_signal in order of arrival and emptied by on_pinged after a successful
    // report.
    std::vector<std::string> signals_heard;
};

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    // Standard output is block-buffered when it is a pipe, so without the flush a test waiting for
    // a line would not see it until the buffer filled or the program ended.
    std::fflush(stdout);
}

// An item names itself by its bus name (the item is then at
// /StatusNotifierItem) or by an object path on the caller's connection.
Item item_for(char const* sender, std::string const& service)
{
    // For example, ":1.7" registering "/app/Item" gives bus name ":1.7" and path "/app/Item",
    // while registering "org.example.Item" gives that name with the default path, whoever the
    // sender is.
    if (!service.empty() && service.front() == '/')
        return {sender, service, service};
    return {service, "/StatusNotifierItem", service};
}

void on_call(GDBusConnection*, char const* sender, char const*, char const*, char const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* watcher = static_cast<Watcher*>(data);
    char const* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Both declared methods take one string and return nothing, so they share the unpacking and
    // the empty reply; a host's registration ends here with no further effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") != 0)
        return;
    Item item = item_for(sender, service);
    watcher->items.push_back(item);
    say("registered " + item.service);
    // A null destination broadcasts the signal. The item is already in the list by now, so a
    // listener that reads RegisteredStatusNotifierItems in response finds it there.
    g_dbus_connection_emit_signal(watcher->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        "StatusNotifierItemRegistered", g_variant_new("(s)", item.service.c_str()), nullptr);
}

GVariant* on_property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError**,
    gpointer data)
{
    auto* watcher = static_cast<Watcher*>(data);
    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (auto const& item : watcher->items)
            g_variant_builder_add(&builder, "s", item.service.c_str());
        return g_variant_builder_end(&builder);
    }
    // The program plays the host as well as the watcher, so it reports a host from the start,
    // without waiting for RegisterStatusNotifierHost.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    // Of the three properties in the XML only ProtocolVersion is left at this point. A property
    // added to the XML needs its own branch above, or it would be answered with this integer.
    return g_variant_new_int32(0);
}

// The setter slot is null because the properties in the XML are all read-only.
GDBusInterfaceVTable const kVtable = {on_call, on_property, nullptr, {}};

// The settings portal knows one setting; Read wraps its value once more, as
// the real portal's Read does.
void on_portal_call(GDBusConnection*, char const*, char const*, char const*, char const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* watcher = static_cast<Watcher*>(data);
    char const* name_space = nullptr;
    char const* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (g_strcmp0(name_space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
            "Requested setting not found");
        return;
    }
    GVariant* value = g_variant_new_uint32(watcher->color_scheme);
    // With scheme 1, ReadOne answers a variant holding the number 1, and Read answers a variant
    // holding a variant holding 1. The outer layer comes from the "(v)" below in both cases.
    if (g_strcmp0(method, "Read") == 0)
        value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GDBusInterfaceVTable const kPortalVtable = {on_portal_call, nullptr, nullptr, {}};

// Asks the bus daemon for a name and waits for the answer. Flag 4 means do not queue: if another
// process has the name, the request fails at once instead of leaving this one in line for it.
bool own_name(GDBusConnection* bus, char const* name)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Stays 0 when the call itself fails, so a bus error and a refused name both return false; 1
    // is the bus's answer for having become the primary owner.
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    return answer == 1;
}

// The first use sets up the portal, so a test that never sends "scheme" runs with no settings
// portal from this program on the bus. Later uses only change the value and announce it.
void set_color_scheme(Watcher& watcher, guint32 scheme)
{
    // Stored before the signal goes out, so a program that answers SettingChanged by reading the
    // setting gets the new value.
    watcher.color_scheme = scheme;
    if (!watcher.portal) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
        // The object is registered before the name is requested, so a client that sees the name
        // appear can call it straight away.
        g_dbus_connection_register_object(watcher.bus, kPortalPath, node->interfaces[0], &kPortalVtable, &watcher,
            nullptr, nullptr);
        g_dbus_node_info_unref(node);
        if (!own_name(watcher.bus, "org.freedesktop.portal.Desktop")) {
            say("error cannot own org.freedesktop.portal.Desktop");
            return;
        }
        watcher.portal = true;
    }
    g_dbus_connection_emit_signal(watcher.bus, nullptr, kPortalPath, "org.freedesktop.portal.Settings",
        "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)), nullptr);
    // Emitting only queues the message. The flush makes sure it has been written to the bus before
    // the test reads the "scheme" line and goes on to its next step.
    g_dbus_connection_flush_sync(watcher.bus, nullptr, nullptr);
    say("scheme " + std::to_string(scheme));
}

// What a finished call to the item prints: its line, or the error.
struct CallLine {
    std::string said;
};

void on_item_answered(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<CallLine*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        say(call->said);
        g_variant_unref(reply);
    } else {
        say(std::string("error ") + error->message);
        g_error_free(error);
    }
    delete call;
}

// Prints the answer to a "get" command. It owns the heap copy of the property name that
// run_command made, and deletes it on both paths.
void on_property_read(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* name = static_cast<std::string*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        GVariant* value = nullptr;
        // Properties.Get wraps its result in a variant; this takes out the inner value, which has
        // its own reference to release.
        g_variant_get(reply, "(v)", &value);
        // FALSE leaves out type annotations, so the value appears in GVariant text form: the
        // string Active prints as 'Active' with its quotes, an unsigned 3 as plain 3.
        char* text = g_variant_print(value, FALSE);
        say("property " + *name + " " + text);
        g_free(text);
        g_variant_unref(value);
        g_variant_unref(reply);
    } else {
        say(std::string("error ") + error->message);
        g_error_free(error);
    }
    delete name;
}

// The item's signals are kept until the test asks for them.
void on_item_signal(GDBusConnection*, char const*, char const*, char const*, char const* signal, GVariant*,
    gpointer data)
{
    static_cast<Watcher*>(data)->signals_heard.emplace_back(signal);
}

// Null for sender, member and path matches every signal of the item interface from any connection,
// so the "signals" line can include those of items other than the last registered.
void listen_to_items(Watcher& watcher)
{
    g_dbus_connection_signal_subscribe(watcher.bus, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_item_signal, &watcher, nullptr);
}

// The item answers a ping only after the signals it sent before it, and
// both come through this loop in the order they arrived: once the answer
// is here, every signal sent before the question has been heard.
void on_pinged(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* watcher = static_cast<Watcher*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        std::string text = "signals";
        for (auto const& signal : watcher->signals_heard)
            text += " " + signal;
        // Cleared only when the ping was answered. After an error the names stay and appear in the
        // next successful "signals" line. With nothing heard the line is the bare word "signals".
        watcher->signals_heard.clear();
        say(text);
        g_variant_unref(reply);
    } else {
        say(std::string("error ") + error->message);
        g_error_free(error);
    }
}

// --- the item's D-Bus menu, read and clicked the way a tray host does it

struct MenuEntry {
    gint32 id = 0;
    std::string text; // as the layout line shows it
    std::string label;
};

// Takes over the error and frees it, so the caller must not touch its pointer afterwards. Null is
// accepted and gives a generic text.
std::string error_text(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// The object path of the item's menu, from its Menu property.
std::string menu_path_of(Watcher const& watcher, Item const& item, std::string& error)
{
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(watcher.bus, item.bus_name.c_str(), item.path.c_str(),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (!reply) {
        error = error_text(failure);
        return {};
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A Menu value of any type other than object path becomes an empty string, which the check
    // below reports as having no menu.
    std::string path
        = g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    if (path.empty() || path == "/NO_DBUSMENU")
        error = "the item has no D-Bus menu (" + path + ")";
    return path;
}

// Joins the keys of a chord with "+" and separates chords with a space: [["Control", "K"],
// ["Control", "S"]] becomes "Control+K Control+S".
std::string shortcut_text(GVariant* shortcut)
{
    std::string text;
    GVariantIter chords;
    g_variant_iter_init(&chords, shortcut);
    GVariant* chord = nullptr;
    while ((chord = g_variant_iter_next_value(&chords))) {
        GVariantIter keys;
        g_variant_iter_init(&keys, chord);
        char const* key = nullptr;
        bool first = true;
        if (!text.empty())
            text += " ";
        while (g_variant_iter_next(&keys, "&s", &key)) {
            text += (first ? "" : "+") + std::string(key);
            first = false;
        }
        // key points into the chord's own data, so the chord is released only after its keys have
        // been copied into text.
        g_variant_unref(chord);
    }
    return text;
}

MenuEntry entry_of(GVariant* child)
{
    MenuEntry entry;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // The "@" forms hand out new references to the property dictionary and the child list,
    // released at the end. The child list has to be unpacked with the rest but is not used, as
    // only the top level is shown.
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, &children);
    char const* type = nullptr;
    char const* label = nullptr;
    gboolean enabled = TRUE;
    // A lookup leaves its variable untouched when the key is absent or has another type, so the
    // values set above act as defaults: no type, no label, enabled. The strings point into
    // properties, which must outlive their use.
    g_variant_lookup(properties, "type", "&s", &type);
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "enabled", "b", &enabled);
    entry.label = label ? label : "";
    if (g_strcmp0(type, "separator") == 0) {
        // run_menu_command also tells separators by this text and skips them when it looks for an
        // entry to click.
        entry.text = "-";
    } else {
        entry.text = entry.label;
        // The order of the suffixes is fixed: a disabled Quit with Control+Q reads "Quit [off]
        // [Control+Q]".
        if (!enabled)
            entry.text += " [off]";
        if (GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
            entry.text += " [" + shortcut_text(shortcut) + "]";
            g_variant_unref(shortcut);
        }
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return entry;
}

// The top level of the menu, as GetLayout gives it.
std::vector<MenuEntry> menu_entries(Watcher const& watcher, Item const& item, std::string const& path,
    std::string& error)
{
    GError* failure = nullptr;
    // Parent 0 is the menu's root, depth -1 asks for all levels below it, and the empty name list
    // asks for all properties.
    GVariant* reply = g_dbus_connection_call_sync(watcher.bus, item.bus_name.c_str(), path.c_str(),
        "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
        G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (!reply) {
        error = error_text(failure);
        return {};
    }
    guint32 revision = 0;
    gint32 root = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // The reply holds a revision and the root node as id, properties and children. Only the
    // children become entries; the rest is unpacked to get at them.
    g_variant_get(reply, "(u(i@a{sv}@av))", &revision, &root, &properties, &children);
    std::vector<MenuEntry> entries;
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    // Each element of the child list is a variant around the node. The "v" format unwraps it and
    // gives a new reference, so each child is released inside the loop.
    while (g_variant_iter_next(&iter, "v", &child)) {
        entries.push_back(entry_of(child));
        g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    g_variant_unref(reply);
    return entries;
}

// Handles both "layout" and "click", reading the menu path and layout anew each time so that the
// entry ids are current. Its calls block without dispatching the main loop's callbacks, so no
// registration can grow the items vector and invalidate item meanwhile.
void run_menu_command(Watcher const& watcher, Item const& item, std::string const& line)
{
    std::string error;
    std::string const path = menu_path_of(watcher, item, error);
    auto const entries = error.empty() ? menu_entries(watcher, item, path, error) : std::vector<MenuEntry> {};
    if (!error.empty()) {
        say("error " + error);
        return;
    }
    if (line == "layout") {
        std::string text = "layout";
        // The first entry follows a space and later ones " | ", giving for example "layout Open |
        // - | Quit"; an empty menu gives just "layout".
        for (std::size_t i = 0; i < entries.size(); ++i)
            text += (i ? " | " : " ") + entries[i].text;
        say(text);
        return;
    }
    // Everything after "click " is the label, so labels may contain spaces.
    std::string const label = line.substr(std::string("click ").size());
    for (auto const& entry : entries) {
        // The first entry with the label wins. Since label carries no " [off]", a disabled entry
        // matches too.
        if (entry.label != label || entry.text == "-")
            continue;
        GError* failure = nullptr;
        // Event takes the entry's id, the event name, a data variant and a timestamp; a click has
        // no data to pass on, so the last two are zero.
        GVariant* reply = g_dbus_connection_call_sync(watcher.bus, item.bus_name.c_str(), path.c_str(),
            "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
        if (!reply) {
            say("error " + error_text(failure));
            return;
        }
        g_variant_unref(reply);
        say("clicked " + label);
        return;
    }
    say("error no entry " + label);
}

void run_command(Watcher& watcher, std::string const& line)
{
    guint32 scheme = 0;
    // Tested before the check for an item because the portal does not depend on one: a test can
    // set the scheme before the program it watches has started.
    if (std::sscanf(line.c_str(), "scheme %u", &scheme) == 1) {
        set_color_scheme(watcher, scheme);
        return;
    }
    if (watcher.items.empty()) {
        say("error no item is registered");
        return;
    }
    // A reference into the vector, valid here because registrations are handled by the same loop
    // and cannot run until this function returns. The asynchronous calls do not keep it; they
    // carry only their callback data.
    Item const& item = watcher.items.back();
    int x = 0;
    int y = 0;
    // Holds the 127 characters that "%127s" below allows plus the terminating zero; the two sizes
    // must change together.
    char name[128] = {};
    bool activate = std::sscanf(line.c_str(), "activate %d %d", &x, &y) == 2;
    // "activate 10 20" calls Activate and "menu 10 20" calls ContextMenu, both with (10, 20). If
    // the item accepts, the line is "activated 10 20" or "menu 10 20".
    if (activate || std::sscanf(line.c_str(), "menu %d %d", &x, &y) == 2) {
        std::string point = std::to_string(x) + " " + std::to_string(y);
        g_dbus_connection_call(watcher.bus, item.bus_name.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem",
            activate ? "Activate" : "ContextMenu", g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, on_item_answered, new CallLine {(activate ? "activated " : "menu ") + point});
    } else if (line == "signals") {
        // Ping belongs to the standard Peer interface and changes nothing in the item; only the
        // moment of its answer matters, and on_pinged prints the list then.
        g_dbus_connection_call(watcher.bus, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Peer",
            "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_pinged, &watcher);
    } else if (line == "layout" || line.starts_with("click ")) {
        run_menu_command(watcher, item, line);
    } else if (std::sscanf(line.c_str(), "get %127s", name) == 1) {
        // The name is copied to the heap because the local buffer is gone by the time the reply
        // arrives.
        g_dbus_connection_call(watcher.bus, item.bus_name.c_str(), item.path.c_str(),
            "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_property_read, new std::string(name));
    } else {
        say("error unknown command: " + line);
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data)
{
    auto* watcher = static_cast<Watcher*>(data);
    char* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    // The end of input is the normal way to stop: quitting the loop lets main clean up and return
    // 0, and removing the source keeps this callback from running again.
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(watcher->loop);
        return G_SOURCE_REMOVE;
    }
    if (line) {
        std::string text(line, length);
        g_free(line);
        // The line comes with its terminator, which would make comparisons such as line ==
        // "layout" fail. Both "\n" and "\r\n" are stripped, and a line left empty is ignored.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty())
            run_command(*watcher, text);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main()
{
    Watcher watcher;
    GError* error = nullptr;
    watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!watcher.bus) {
        std::fprintf(stderr, "sni-watcher: no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The object is in place before the name is requested, so a program that registers as soon as
    // the name appears finds the method there. The connection keeps its own reference to the
    // interface description, which lets node be released next.
    g_dbus_connection_register_object(watcher.bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable,
        &watcher, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Listening starts before the name is owned, so no item can register
    // and send a signal before it.
    listen_to_items(watcher);
    // Without the name items would register elsewhere or not at all, so the program ends with
    // status 1 and never prints "ready".
    if (!own_name(watcher.bus, "org.kde.StatusNotifierWatcher")) {
        std::fprintf(stderr, "sni-watcher: cannot own org.kde.StatusNotifierWatcher\n");
        return 1;
    }
    watcher.loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(0);
    // Hang-up and error are watched along with input so that a closed pipe also wakes on_input,
    // which then sees the end of input and quits the loop.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &watcher);
    // A test may start its program after this line: calls that arrive before the loop runs wait in
    // the queue and are handled once it does.
    say("ready");
    g_main_loop_run(watcher.loop);
    g_io_channel_unref(input);
    g_main_loop_unref(watcher.loop);
    g_object_unref(watcher.bus);
    return 0;
}
