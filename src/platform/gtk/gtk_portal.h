#pragma once

// The desktop's light or dark preference as the settings portal gives it
// (org.freedesktop.appearance color-scheme on the session bus), read once
// and followed while the watch lives. Main thread only.

#include <functional>
#include <optional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace vorna::platform::gtk {

// A color-scheme as the portal sends it (Read wraps it in one more variant):
// dark, light, or none for no preference.
std::optional<bool> scheme_prefers_dark(GVariant* value);

class ColorSchemeWatch {
public:
    // changed is called with the preference whenever the portal's answer
    // or a later signal changes it (none, no preference, to begin with);
    // never where no portal runs.
    explicit ColorSchemeWatch(std::function<void(std::optional<bool>)> changed);
    ~ColorSchemeWatch();
    ColorSchemeWatch(ColorSchemeWatch const&) = delete;
    ColorSchemeWatch& operator=(ColorSchemeWatch const&) = delete;

    std::optional<bool> prefers_dark() const { return m_prefers_dark; }

private:
    static void on_setting_changed(GDBusConnection*, char const*, char const*, char const*, char const*,
        GVariant* parameters, void* data);
    static void on_read(GObject* source, GAsyncResult* result, void* data);
    void tell(std::optional<bool> dark);

    std::function<void(std::optional<bool>)> m_changed;
    GDBusConnection* m_bus = nullptr;
    unsigned m_signal_id = 0;
    GCancellable* m_read = nullptr;
    std::optional<bool> m_prefers_dark;
};

} // namespace vorna::platform::gtk
