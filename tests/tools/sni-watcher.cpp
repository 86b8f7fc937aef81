// A StatusNotifierWatcher for the tests: it stands in for the desktop's
// tray host on a private session bus. It owns org.kde.StatusNotifierWatcher,
// prints "ready" once it does, and a line for everything it sees:
//     registered <service>
//     activated <x> <y>          (after "activate <x> <y>" on standard input)
//     menu <x> <y>               (after "menu <x> <y>": the item's ContextMenu)
//     property <name> <value>    (after "get <name>")
//     error <message>
// It acts on the item registered last and ends when standard input closes.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

char const kWatcherXml[] = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                           "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
                           "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
                           "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                           "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                           "<property name='ProtocolVersion' type='i' access='read'/>"
                           "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                           "</interface></node>";

struct Item {
    std::string bus_name;
    std::string path;
    std::string service;
};

struct Watcher {
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
    std::vector<Item> items;
};

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// An item names itself by its bus name (the item is then at
// /StatusNotifierItem) or by an object path on the caller's connection.
Item item_for(char const* sender, std::string const& service)
{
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
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") != 0)
        return;
    Item item = item_for(sender, service);
    watcher->items.push_back(item);
    say("registered " + item.service);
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
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

GDBusInterfaceVTable const kVtable = {on_call, on_property, nullptr, {}};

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

void on_property_read(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* name = static_cast<std::string*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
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

void run_command(Watcher& watcher, std::string const& line)
{
    if (watcher.items.empty()) {
        say("error no item is registered");
        return;
    }
    Item const& item = watcher.items.back();
    int x = 0;
    int y = 0;
    char name[128] = {};
    bool activate = std::sscanf(line.c_str(), "activate %d %d", &x, &y) == 2;
    if (activate || std::sscanf(line.c_str(), "menu %d %d", &x, &y) == 2) {
        std::string point = std::to_string(x) + " " + std::to_string(y);
        g_dbus_connection_call(watcher.bus, item.bus_name.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem",
            activate ? "Activate" : "ContextMenu", g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, on_item_answered, new CallLine {(activate ? "activated " : "menu ") + point});
    } else if (std::sscanf(line.c_str(), "get %127s", name) == 1) {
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
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(watcher->loop);
        return G_SOURCE_REMOVE;
    }
    if (line) {
        std::string text(line, length);
        g_free(line);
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
    g_dbus_connection_register_object(watcher.bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable,
        &watcher, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(watcher.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    if (answer != 1) {
        std::fprintf(stderr, "sni-watcher: cannot own org.kde.StatusNotifierWatcher\n");
        return 1;
    }
    watcher.loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &watcher);
    say("ready");
    g_main_loop_run(watcher.loop);
    g_io_channel_unref(input);
    g_main_loop_unref(watcher.loop);
    g_object_unref(watcher.bus);
    return 0;
}
