/*
 * Puts text and images on the clipboard, switches GTK between light and dark, and tracks and moves
 * window focus. A copied image is held for GTK, given out on paste and deleted when ownership
 * ends. The look keeps the theme read at startup and works out each change from it and the
 * portal's answer. Focus matches GTK's toplevels with X11 window ids, so that another program's
 * window can be remembered and activated again later. All of it belongs on the main thread.
 */
#include "src/platform/gtk/gtk_desktop.h"

#include "src/platform/gtk/gtk_choosers.h"
#include "src/platform/gtk/gtk_portal.h"
#include "src/platform/gtk/gtk_x11.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cctype>
#include <unistd.h>
#include <optional>

namespace vorna::platform::gtk {

namespace {

char const kPreferDark[] = "gtk-application-prefer-dark-theme";

class GtkClipboardText final : public Clipboard {
public:
    [[nodiscard]] Result<void> write_text(std::string const& text) override
    {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return std::unexpected(std::string("cannot copy: no display"));
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        // Hand the text to a clipboard manager, where one runs, so that it
        // outlives the application.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return {};
    }
};

constexpr char kPngType[] = "image/png";

// The card's bytes live with the clipboard's ownership: GTK asks for them
// when a paste wants them, and lets go when another owner takes over.
class GtkCardExport final : public CardExport {
public:
    explicit GtkCardExport(Windows& windows)
        : m_windows(windows)
    {
    }

    [[nodiscard]] Result<void> copy_png(std::string const& png) override
    {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return std::unexpected(std::string("cannot copy: no display"));
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        GtkTargetEntry target {const_cast<gchar*>(kPngType), 0, 0};
        // Owned here until the clipboard accepts it; from then on let_go deletes it. On refusal
        // GTK does not call let_go, so the branch below must delete it.
        auto* held = new std::string(png);
        if (!gtk_clipboard_set_with_data(clipboard, &target, 1, hand_over, let_go, held)) {
            delete held;
            return std::unexpected(std::string("cannot copy: the clipboard refused the image"));
        }
        gtk_clipboard_set_can_store(clipboard, &target, 1);
        return {};
    }

    // Runs a nested main loop until the person answers, so other events and posted work run
    // meanwhile. Gives none on cancel or when the choice has no local path, and adds no extension
    // to the name.
    std::optional<std::string> choose_png_target(AskingWindow const& asking, std::string const& name) override
    {
        GtkFileChooserNative* native
            = new_native_chooser(m_windows, asking, "Save image", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        auto* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_create_folders(chooser, TRUE);
        // Pictures is where a person looks for a saved picture; the
        // working folder of a program started from a menu means nothing.
        if (char const* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
            pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, pictures);
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "PNG image");
        gtk_file_filter_add_mime_type(filter, kPngType);
        gtk_file_filter_add_pattern(filter, "*.png");
        gtk_file_chooser_add_filter(chooser, filter);
        std::optional<std::string> chosen;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
            if (char* path = gtk_file_chooser_get_filename(chooser)) {
                chosen = path;
                g_free(path);
            }
        }
        g_object_unref(native);
        return chosen;
    }

private:
    static void hand_over(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
    {
        auto const* png = static_cast<std::string const*>(data);
        // The 8 is the bits per unit, plain bytes. GTK copies them, so the held image stays ready
        // for another paste.
        gtk_selection_data_set(selection, gdk_atom_intern_static_string(kPngType), 8,
            reinterpret_cast<guchar const*>(png->data()), static_cast<gint>(png->size()));
    }

    static void let_go(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

    Windows& m_windows;
};

class GtkLook final : public Look {
public:
    GtkLook()
    {
        // Read before anything here changes the settings: after set_dark these properties hold its
        // values, not the desktop's.
        if (GtkSettings* settings = gtk_settings_get_default()) {
            gboolean prefer = FALSE;
            char* theme = nullptr;
            g_object_get(settings, kPreferDark, &prefer, "gtk-theme-name", &theme, nullptr);
            m_desktop_prefers_dark = prefer;
            m_theme = theme ? theme : "";
            g_free(theme);
        }
        // GTK 3 leaves the portal's preference to each program: matching
        // the system means asking the theme for what the portal says.
        m_portal.emplace([this](std::optional<bool>) {
            // An explicit Light or Dark stands whatever the portal reports. The value passed is
            // not needed, since apply reads the portal itself.
            if (m_appearance == Appearance::System)
                apply(Appearance::System);
        });
    }

    // Dark asks the theme for its dark variant. Light also leaves a theme
    // that is dark by name for its light sibling ("Adwaita-dark" for
    // "Adwaita"), since asking for no dark variant does not lighten it.
    void apply(Appearance appearance) override
    {
        m_appearance = appearance;
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings)
            return;
        if (appearance == Appearance::System) {
            // The reset drops what set_dark wrote, so going from Dark to System returns to the
            // desktop's theme. It must precede the portal's answer, which it would otherwise wipe;
            // with no answer the desktop's settings stand.
            gtk_settings_reset_property(settings, kPreferDark);
            gtk_settings_reset_property(settings, "gtk-theme-name");
            if (auto dark = portal_prefers_dark())
                set_dark(settings, *dark);
            return;
        }
        set_dark(settings, appearance == Appearance::Dark);
    }

    bool system_prefers_dark() const override
    {
        // Tests whether the portal has an answer, not what it is: an answer of light gives false
        // even when the theme is dark by name.
        if (auto dark = portal_prefers_dark())
            return *dark;
        return m_desktop_prefers_dark || theme_name_is_dark(m_theme);
    }

private:
    std::optional<bool> portal_prefers_dark() const { return m_portal ? m_portal->prefers_dark() : std::nullopt; }

    void set_dark(GtkSettings* settings, bool dark)
    {
        // Starts from the startup theme each time, so nothing is lost: with "Breeze-Dark", Light
        // sets "Breeze" and a later Dark sets "Breeze-Dark" again.
        std::string theme = dark || !theme_name_is_dark(m_theme) ? m_theme : light_sibling(m_theme);
        g_object_set(settings, kPreferDark, dark, "gtk-theme-name", theme.c_str(), nullptr);
    }

    bool m_desktop_prefers_dark = false;
    std::string m_theme;
    Appearance m_appearance = Appearance::System;
    // Declared last so that it is destroyed first, since its callback uses the members above.
    std::optional<ColorSchemeWatch> m_portal;
};

class GtkFocus final : public Focus {
public:
    ActivationSignals signals() const override
    {
        // Three views of one question: GTK's active flag, the front window's id among our
        // toplevels, and its process id. They can differ briefly, since GTK learns of focus
        // through events.
        auto const front_window = front();
        return {any_of_ours_active(), front_window.present && is_ours(front_window.id),
            front_window.present && front_window.pid == static_cast<int>(getpid())};
    }

    FrontWindow front() const override
    {
        unsigned long const active = x11::active_window();
        if (!active)
            return {};
        return {true, active, x11::window_pid(active)};
    }

    bool give_to(FrontWindow const& window) override
    {
        // The window may have closed since it was noted. True says the request was made, not that
        // the window manager granted it.
        if (!window.present || !x11::window_exists(window.id))
            return false;
        x11::activate_window(window.id);
        return true;
    }

    void activate_app() override
    {
        GtkWidget* latest = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            // Presenting a hidden window would show it, and popups such as menus are not for
            // activating, so both are passed over. The last match in GTK's list wins.
            if (gtk_widget_get_visible(widget) && gtk_widget_is_toplevel(widget)
                && gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL)
                latest = widget;
        }
        g_list_free(windows);
        // Window managers that guard against focus stealing can refuse a request with a missing or
        // old time, hence the server's time.
        if (latest)
            gtk_window_present_with_time(GTK_WINDOW(latest), x11::server_time(latest));
    }

    void remember_active_window() override
    {
        unsigned long active = x11::active_window();
        // One of our own windows in front leaves the earlier id alone, so a second call made after
        // our window opened does not lose the program to return to.
        if (active && !is_ours(active))
            m_remembered = active;
    }

    void give_focus_back() override
    {
        if (m_remembered)
            x11::activate_window(m_remembered);
        m_remembered = 0;
    }

private:
    static bool any_of_ours_active()
    {
        bool active = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
            active = active || gtk_window_is_active(GTK_WINDOW(item->data));
        g_list_free(windows);
        return active;
    }

    static bool is_ours(unsigned long window)
    {
        // Callers rule out id 0 first, as it stands for no window.
        bool ours = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
            ours = ours || x11::window_id(GTK_WIDGET(item->data)) == window;
        g_list_free(windows);
        return ours;
    }

    unsigned long m_remembered = 0;
};

} // namespace

std::string light_sibling(std::string const& theme)
{
    // Each ending is five characters long: "Yaru:Dark" has nine, so the first four, "Yaru", stay
    // in their own case. Other names come back unchanged.
    constexpr std::size_t kSuffix = 5; // "-dark", ":dark" or "_dark"
    return theme_name_is_dark(theme) ? theme.substr(0, theme.size() - kSuffix) : theme;
}

bool theme_name_is_dark(std::string const& name)
{
    // The separator is required: "Nord-Dark" matches, plain "dark" does not. The unsigned cast
    // matters for non-ASCII bytes, since tolower is undefined for most negative values.
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.ends_with("-dark") || lower.ends_with(":dark") || lower.ends_with("_dark");
}

std::unique_ptr<Clipboard> make_gtk_clipboard()
{
    return std::make_unique<GtkClipboardText>();
}

std::unique_ptr<CardExport> make_gtk_card_export(Windows& windows)
{
    return std::make_unique<GtkCardExport>(windows);
}

std::unique_ptr<Look> make_gtk_look()
{
    return std::make_unique<GtkLook>();
}

std::unique_ptr<Focus> make_gtk_focus()
{
    return std::make_unique<GtkFocus>();
}

} // namespace vorna::platform::gtk
