/*
 * Binds one global key chord through keybinder and calls a stored function when it is pressed.
 * register_shortcut checks the display and the accelerator, releases the chord held so far and
 * then binds the new one. m_bound keeps the bound text, because unbinding needs the same text and
 * handler again. keybinder is given the address of m_pressed, so that function has to stay in the
 * object while the chord is bound.
 */
#include "src/platform/gtk/gtk_shortcut.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cctype>
#include <utility>

namespace vorna::platform::gtk {

namespace {

// A letter or digit is its own keysym in lower case; other keys go by their
// X keysym name, as given or in lower case ("Space" is "space").
guint keyval_for(std::string const& key)
{
    // "V" becomes the keysym v; Shift comes from the accelerator's own flag, not from the letter's
    // case.
    if (key.size() == 1) {
        auto c = static_cast<unsigned char>(key[0]);
        return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(c)));
    }
    guint keyval = gdk_keyval_from_name(key.c_str());
    // "F5" is found as given, while "Space" is not and is tried again below as "space".
    if (keyval != GDK_KEY_VoidSymbol && keyval != 0)
        return keyval;
    std::string lower;
    for (char c : key)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return gdk_keyval_from_name(lower.c_str());
}

void on_key(char const*, void* data)
{
    auto const& pressed = *static_cast<std::function<void()>*>(data);
    if (pressed)
        pressed();
}

bool on_x11()
{
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

class GtkShortcut final : public GlobalShortcut {
public:
    ~GtkShortcut() override { unregister_shortcut(); }

    [[nodiscard]] Result<void> register_shortcut(Accelerator const& accelerator,
        std::function<void()> pressed) override
    {
        if (!on_x11())
            return std::unexpected("global shortcuts need an X11 display, and this session has none");
        auto text = keybinder_text(accelerator);
        if (!text)
            return std::unexpected(text.error());
        // Released only after the new accelerator has proved valid: an unknown key leaves the old
        // shortcut working, but a refused grab below leaves none.
        unregister_shortcut();
        init_once();
        m_pressed = std::move(pressed);
        if (!keybinder_bind(text->c_str(), on_key, &m_pressed)) {
            m_pressed = nullptr;
            return std::unexpected("the X server refused the key grab for " + *text
                + ": another program holds it");
        }
        m_bound = *text;
        return {};
    }

    void unregister_shortcut() override
    {
        // An empty m_bound means that nothing is bound, so a second call or the destructor's call
        // does nothing.
        if (m_bound.empty())
            return;
        keybinder_unbind(m_bound.c_str(), on_key);
        m_bound.clear();
        m_pressed = nullptr;
    }

private:
    static void init_once()
    {
        static bool done = false;
        if (!done)
            keybinder_init();
        done = true;
    }

    std::string m_bound;
    std::function<void()> m_pressed;
};

} // namespace

Result<std::string> keybinder_text(Accelerator const& accelerator)
{
    guint keyval = accelerator.key.empty() ? 0 : keyval_for(accelerator.key);
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol)
        return std::unexpected("no key is named \"" + accelerator.key + "\"");
    std::string text;
    if (accelerator.control)
        text += "<Control>";
    if (accelerator.alt)
        text += "<Alt>";
    if (accelerator.shift)
        text += "<Shift>";
    if (accelerator.super)
        text += "<Super>";
    // Control and super with the key "V" give "<Control><Super>v".
    return text + gdk_keyval_name(keyval);
}

std::unique_ptr<GlobalShortcut> make_gtk_shortcut()
{
    return std::make_unique<GtkShortcut>();
}

} // namespace vorna::platform::gtk
