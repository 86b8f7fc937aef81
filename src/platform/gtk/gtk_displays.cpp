/*
 * Reads the monitors and the pointer from GDK at each call, so what displays() and pointer()
 * return is a snapshot and only the change handler is kept. on_change connects to the default
 * screen's signal and hands it the address of the handler member, through which
 * on_monitors_changed makes its call; the destructor ends that connection. Without a GDK display
 * the list is empty and pointer() returns a default state.
 */
#include "src/platform/gtk/gtk_displays.h"

#include <gtk/gtk.h>

#include <utility>

namespace vorna::platform::gtk {

namespace {

Rect rect_of(GdkRectangle const& area)
{
    return {static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
        static_cast<double>(area.height)};
}

void on_monitors_changed(GdkScreen*, gpointer data)
{
    auto const& handler = *static_cast<std::function<void()>*>(data);
    if (handler)
        handler();
}

class GtkDisplays final : public Displays {
public:
    ~GtkDisplays() override
    {
        // The signal holds a pointer into this object, and GDK's screen can outlive it: a
        // connection left behind would call through freed memory.
        if (m_screen && m_signal)
            g_signal_handler_disconnect(m_screen, m_signal);
    }

    std::vector<Display> displays() const override
    {
        std::vector<Display> found;
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return found;
        int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle frame {};
            GdkRectangle work {};
            gdk_monitor_get_geometry(monitor, &frame);
            gdk_monitor_get_workarea(monitor, &work);
            found.push_back({rect_of(frame), rect_of(work), static_cast<double>(gdk_monitor_get_scale_factor(monitor))});
        }
        return found;
    }

    void on_change(std::function<void()> handler) override
    {
        m_handler = std::move(handler);
        // A later handler replaces the earlier one in place. The connection already points at the
        // member, and a second one would call it twice for each change.
        if (m_signal)
            return;
        m_screen = gdk_screen_get_default();
        if (m_screen)
            m_signal = g_signal_connect(m_screen, "monitors-changed", G_CALLBACK(on_monitors_changed), &m_handler);
    }

    // The seat's pointer on the root window, whose coordinates are the
    // desktop's own logical pixels.
    PointerState pointer() const override
    {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!device)
            return {};
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        double x = 0;
        double y = 0;
        GdkModifierType mask {};
        gdk_window_get_device_position_double(root, device, &x, &y, &mask);
        return {true, {x, y}, (mask & GDK_BUTTON1_MASK) != 0};
    }

private:
    std::function<void()> m_handler;
    GdkScreen* m_screen = nullptr;
    gulong m_signal = 0;
};

} // namespace

std::unique_ptr<Displays> make_gtk_displays()
{
    return std::make_unique<GtkDisplays>();
}

} // namespace vorna::platform::gtk
