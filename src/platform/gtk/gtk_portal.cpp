/*
 * Follows the desktop's light or dark preference over D-Bus and reports each change to a callback.
 * The constructor subscribes to SettingChanged and then starts an asynchronous Read; both answers
 * go through scheme_prefers_dark into tell, which drops repeats. The callbacks carry a bare
 * pointer to the watch, so the destructor has to cancel the read and end the subscription before
 * the object goes.
 */
#include "src/platform/gtk/gtk_portal.h"

#include <gio/gio.h>

namespace vorna::platform::gtk {

namespace {

char const kPortalName[] = "org.freedesktop.portal.Desktop";
char const kPortalPath[] = "/org/freedesktop/portal/desktop";
char const kPortalSettings[] = "org.freedesktop.portal.Settings";
char const kAppearance[] = "org.freedesktop.appearance";
char const kColorScheme[] = "color-scheme";

} // namespace

std::optional<bool> scheme_prefers_dark(GVariant* value)
{
    // Takes a reference of its own, so that the loop can release each layer and the caller's value
    // stays valid. The signal handler passes the number itself, Read's reply a variant around it;
    // both end at the same uint32.
    GVariant* inner = value ? g_variant_ref(value) : nullptr;
    while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<bool> dark;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        guint32 scheme = g_variant_get_uint32(inner);
        // 1 gives true and 2 gives false; 0, another number or another type leaves the result
        // empty.
        if (scheme == 1 || scheme == 2)
            dark = scheme == 1;
    }
    if (inner)
        g_variant_unref(inner);
    return dark;
}

ColorSchemeWatch::ColorSchemeWatch(std::function<void(std::optional<bool>)> changed)
    : m_changed(std::move(changed))
{
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!m_bus)
        return;
    // Subscribed before the read is sent, so that a change made while the read is under way is not
    // missed.
    m_signal_id = g_dbus_connection_signal_subscribe(m_bus, kPortalName, kPortalSettings, "SettingChanged",
        kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
    m_read = g_cancellable_new();
    g_dbus_connection_call(m_bus, kPortalName, kPortalPath, kPortalSettings, "Read",
        g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, m_read,
        on_read, this);
}

ColorSchemeWatch::~ColorSchemeWatch()
{
    if (m_read) {
        // Cancelling makes on_read return before it touches data, which by then points at a
        // destroyed watch.
        g_cancellable_cancel(m_read);
        g_clear_object(&m_read);
    }
    if (m_bus) {
        if (m_signal_id)
            g_dbus_connection_signal_unsubscribe(m_bus, m_signal_id);
        g_clear_object(&m_bus);
    }
}

void ColorSchemeWatch::tell(std::optional<bool> dark)
{
    // Only a change is told: the first answer of "no preference" leaves
    // the desktop's theme as it stands, with nothing to apply again.
    if (dark == m_prefers_dark)
        return;
    // Stored before the call, since a callback may ask prefers_dark() for the new value, as
    // GtkTray does.
    m_prefers_dark = dark;
    if (m_changed)
        m_changed(dark);
}

void ColorSchemeWatch::on_setting_changed(GDBusConnection*, char const*, char const*, char const*, char const*,
    GVariant* parameters, void* data)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    char const* name_space = nullptr;
    char const* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    // The subscription filters on the namespace alone, so its other keys arrive here as well.
    if (g_strcmp0(name_space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0)
        static_cast<ColorSchemeWatch*>(data)->tell(scheme_prefers_dark(value));
    g_variant_unref(value);
}

void ColorSchemeWatch::on_read(GObject* source, GAsyncResult* result, void* data)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A read cancelled with the watch has nobody left to tell.
    if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    g_clear_error(&error);
    auto* watch = static_cast<ColorSchemeWatch*>(data);
    g_clear_object(&watch->m_read);
    if (!reply)
        return;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    watch->tell(scheme_prefers_dark(value));
    g_variant_unref(value);
    g_variant_unref(reply);
}

} // namespace vorna::platform::gtk
