/*
 * Runs GTK's main loop, feeds it work from other threads and lets one process hold a bus name
 * while later launches wake it. Posted closures pass through the default main context, each with a
 * shared flag that quit and the destructor set, so leftovers of an ended loop are dropped. A claim
 * registers the object, asks for the name and, when another process holds it, calls Reopen there.
 * Nothing here initialises GTK, so that must happen first.
 */
#include "src/platform/gtk/gtk_app.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace vorna::platform::gtk {

namespace {

std::atomic<bool> g_accessory {false};

// The interface name must equal kInstanceInterface, which the calling side uses, and stay first in
// the node, since registration takes interfaces[0].
char const kInstanceXml[] = "<node><interface name='dev.dadorvorna.vorna.Instance'>"
                            "<method name='Reopen'/>"
                            "</interface></node>";

// Work handed to g_idle_add, with the flag that tells whether the loop that
// would run it is still wanted.
struct PostedWork {
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> stopped;
};

gboolean run_posted(gpointer data)
{
    auto* posted = static_cast<PostedWork*>(data);
    if (!posted->stopped->load())
        posted->work();
    // Removing the source makes the work run once; GLib then calls free_posted, which also frees
    // work that was skipped.
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data)
{
    delete static_cast<PostedWork*>(data);
}

// Takes the error over and frees it, so the caller must not use its pointer afterwards.
std::string error_text(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

void handle_instance_call(GDBusConnection*, char const*, char const*, char const*, char const* method,
    GVariant*, GDBusMethodInvocation* invocation, gpointer data)
{
    if (g_strcmp0(method, "Reopen") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
            "no method %s", method);
        return;
    }
    auto const& on_reopen = *static_cast<std::function<void()>*>(data);
    // The reply goes out before the callback, so a slow callback cannot use up the caller's
    // five-second wait. The call also takes over the invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (on_reopen)
        on_reopen();
}

GDBusInterfaceVTable const kInstanceVtable = {handle_instance_call, nullptr, nullptr, {}};

class GtkApp final : public App {
public:
    explicit GtkApp(std::string bus_name)
        : m_bus_name(std::move(bus_name))
        , m_main_thread(std::this_thread::get_id())
    {
    }

    ~GtkApp() override
    {
        stop_posted_work();
        // The object goes first because it holds the address of m_on_reopen. The connection is
        // GIO's shared one, so just this reference is dropped.
        if (m_bus) {
            if (m_object_id)
                g_dbus_connection_unregister_object(m_bus, m_object_id);
            g_object_unref(m_bus);
        }
    }

    int run() override
    {
        // A quit with no loop to leave is remembered: quit(3) and then run() skips gtk_main and
        // returns 3. Clearing the flag lets a later run() loop as usual.
        if (!m_quit_before_run)
            gtk_main();
        m_quit_before_run = false;
        return m_status;
    }

    void quit(int status) override
    {
        m_status = status;
        stop_posted_work();
        if (gtk_main_level() > 0)
            gtk_main_quit();
        else
            m_quit_before_run = true;
    }

    void post(std::function<void()> work) override
    {
        std::shared_ptr<std::atomic<bool>> stopped;
        {
            // The lock covers the copy of the pointer, which stop_posted_work may be replacing on
            // another thread; the flag itself is atomic.
            std::lock_guard lock(m_stopped_mutex);
            stopped = m_stopped;
        }
        // Default priority ranks above GTK's redraws, so they do not hold posted work back, and it
        // runs in the order posted.
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedWork {std::move(work), std::move(stopped)},
            free_posted);
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

    void run_for(std::chrono::milliseconds span) override
    {
        auto const deadline = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < deadline) {
            // The iteration does not block, so the short sleep keeps an idle wait from spinning. A
            // long callback can still run past the deadline.
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void make_accessory() override
    {
        g_accessory.store(true);
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(item->data), TRUE);
            gtk_window_set_skip_pager_hint(GTK_WINDOW(item->data), TRUE);
        }
        g_list_free(windows);
    }

    [[nodiscard]] Result<bool> claim_single_instance(std::function<void()> on_reopen) override
    {
        if (!m_bus) {
            GError* error = nullptr;
            m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!m_bus)
                return std::unexpected("no session bus: " + error_text(error));
        }
        // Set before registration, which hands out this member's address. A second claim replaces
        // the callback and keeps the object.
        m_on_reopen = std::move(on_reopen);
        // The object answers before the name is ours, so that a launch that
        // sees the name can always reach it.
        if (!m_object_id) {
            auto registered = register_instance_object();
            if (!registered)
                return std::unexpected(registered.error());
        }
        auto owned = request_name();
        if (!owned)
            return std::unexpected(owned.error());
        if (*owned)
            return true;
        auto asked = ask_owner_to_reopen();
        if (!asked)
            return std::unexpected(asked.error());
        return false;
    }

private:
    // Work still waiting when quit is asked never runs; work posted later
    // waits for a next run, which a program that ends never makes.
    void stop_posted_work()
    {
        // Work A, posted with flag 1, is dropped once a stop sets flag 1; work B, posted
        // afterwards, holds the fresh flag 2 and can still run.
        std::lock_guard lock(m_stopped_mutex);
        m_stopped->store(true);
        m_stopped = std::make_shared<std::atomic<bool>>(false);
    }

    [[nodiscard]] Result<void> register_instance_object()
    {
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInstanceXml, &error);
        if (!node)
            return std::unexpected("instance interface: " + error_text(error));
        // Calls arrive through the main context of the registering thread, so the claim belongs on
        // the main thread, and Reopen is answered while its loop turns.
        m_object_id = g_dbus_connection_register_object(m_bus, kInstanceObjectPath, node->interfaces[0],
            &kInstanceVtable, &m_on_reopen, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!m_object_id)
            return std::unexpected("instance object: " + error_text(error));
        return {};
    }

    // True when the name is now ours; false when another process holds it.
    [[nodiscard]] Result<bool> request_name()
    {
        // Values of the D-Bus RequestName call. Without queueing, a taken name is answered at once
        // with 3, which gives false; 1 and 4 both mean this connection holds it, so a repeated
        // claim gives true.
        constexpr guint32 kDoNotQueue = 4;
        constexpr guint32 kPrimaryOwner = 1;
        constexpr guint32 kAlreadyOwner = 4;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", m_bus_name.c_str(), kDoNotQueue),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply)
            return std::unexpected("cannot claim " + m_bus_name + ": " + error_text(error));
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        return answer == kPrimaryOwner || answer == kAlreadyOwner;
    }

    [[nodiscard]] Result<void> ask_owner_to_reopen()
    {
        // The call blocks this thread, so the limit keeps a launch from hanging on an owner whose
        // loop is stuck.
        constexpr int kReopenTimeoutMs = 5000;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, m_bus_name.c_str(), kInstanceObjectPath,
            kInstanceInterface, "Reopen", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kReopenTimeoutMs, nullptr,
            &error);
        if (!reply)
            return std::unexpected("the running instance did not answer: " + error_text(error));
        g_variant_unref(reply);
        return {};
    }

    std::string m_bus_name;
    std::thread::id m_main_thread;
    std::mutex m_stopped_mutex;
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
    int m_status = 0;
    bool m_quit_before_run = false;
    GDBusConnection* m_bus = nullptr;
    guint m_object_id = 0;
    std::function<void()> m_on_reopen;
};

} // namespace

std::unique_ptr<App> make_gtk_app(std::string bus_name)
{
    return std::make_unique<GtkApp>(std::move(bus_name));
}

bool accessory_mode()
{
    return g_accessory.load();
}

} // namespace vorna::platform::gtk
