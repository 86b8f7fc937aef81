#include "src/platform/gtk/gtk_choosers.h"

#include "src/platform/gtk/gtk_windows.h"

#include <gio/gdesktopappinfo.h>

#include <cstdlib>

namespace vorna::platform::gtk {

namespace {

// The content type of a folder: the apps a person adds are for opening
// project folders.
constexpr char kFolderType[] = "inode/directory";

// Runs the chooser to its answer; the chosen file's path, or none.
std::optional<std::string> run_chooser(GtkFileChooserNative* chooser)
{
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            chosen = path;
            g_free(path);
        }
    }
    g_object_unref(chooser);
    return chosen;
}

// The desktop entry's file of the app chosen (the reference is taken);
// none when there is no app.
Result<std::optional<std::string>> entry_file_of(GAppInfo* app)
{
    if (!app)
        return std::nullopt;
    char const* file = G_IS_DESKTOP_APP_INFO(app) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app)) : nullptr;
    std::optional<std::string> entry = file ? std::optional<std::string>(file) : std::nullopt;
    g_object_unref(app);
    if (!entry)
        return std::unexpected(std::string("That app has no desktop entry to add."));
    return entry;
}

// The dialog that asks for an app, and its list of apps.
struct AppDialog {
    GtkWidget* dialog = nullptr;
    GtkAppChooser* apps = nullptr;
};

void on_app_selected(GtkAppChooserWidget*, GAppInfo*, gpointer dialog)
{
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_OK, TRUE);
}

void on_app_activated(GtkAppChooserWidget*, GAppInfo*, gpointer dialog)
{
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

// The dialog that asks for an app to open folders in, as a modal dialog of
// the window that asked. It is built here around the toolkit's list of apps
// rather than taken whole from the toolkit, since the toolkit's dialog
// records the app chosen as one of the person's own apps for folders (in
// their mimeapps.list), and adding an app to this program's list is no such
// choice.
AppDialog new_app_dialog(GtkWindow* parent)
{
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Add an app", parent,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 400, 460);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 6);
    gtk_box_set_spacing(GTK_BOX(content), 6);

    GtkWidget* heading = gtk_label_new("Choose an app to open project folders in");
    gtk_label_set_line_wrap(GTK_LABEL(heading), TRUE);
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_box_pack_start(GTK_BOX(content), heading, FALSE, FALSE, 0);

    // The apps that say they open folders (file managers, most editors)
    // come first; below them every other app that takes files, since many
    // editors open a folder without saying so. An app that takes no file
    // (most terminals) could not be handed the folder, and the toolkit
    // leaves it out.
    GtkWidget* apps = gtk_app_chooser_widget_new(kFolderType);
    auto* list = GTK_APP_CHOOSER_WIDGET(apps);
    gtk_app_chooser_widget_set_show_default(list, TRUE);
    gtk_app_chooser_widget_set_show_recommended(list, TRUE);
    gtk_app_chooser_widget_set_show_other(list, TRUE);
    gtk_box_pack_start(GTK_BOX(content), apps, TRUE, TRUE, 0);

    GAppInfo* selected = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(apps));
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_OK, selected != nullptr);
    if (selected)
        g_object_unref(selected);
    g_signal_connect(apps, "application-selected", G_CALLBACK(on_app_selected), dialog);
    g_signal_connect(apps, "application-activated", G_CALLBACK(on_app_activated), dialog);
    gtk_widget_show_all(content);
    return {dialog, GTK_APP_CHOOSER(apps)};
}

class GtkChoosers final : public Choosers {
public:
    explicit GtkChoosers(Windows& windows)
        : m_windows(windows)
    {
    }

    Result<std::optional<std::string>> choose_app(AskingWindow const& asking) override
    {
        auto const [dialog, apps] = new_app_dialog(asking_toplevel(m_windows, asking));
        // GTK's list of toplevels owns the dialog; this reference keeps it
        // to the end of the run, even when its window closes meanwhile.
        g_object_ref(dialog);
        Result<std::optional<std::string>> chosen = std::nullopt;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK)
            chosen = entry_file_of(gtk_app_chooser_get_app_info(apps));
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
        return chosen;
    }

    Result<std::optional<std::string>> choose_folder(AskingWindow const& asking,
        std::optional<std::string> const& at) override
    {
        auto* chooser = new_native_chooser(m_windows, asking, "Choose an agent folder",
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose", "Cancel");
        gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(chooser), TRUE);
        char const* home = std::getenv("HOME");
        if (at || home)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), at ? at->c_str() : home);
        return run_chooser(chooser);
    }

private:
    Windows& m_windows;
};

} // namespace

std::unique_ptr<Choosers> make_gtk_choosers(Windows& windows)
{
    return std::make_unique<GtkChoosers>(windows);
}

GtkWindow* asking_toplevel(Windows& windows, AskingWindow const& asking)
{
    Window* window = asking ? windows.find(*asking) : nullptr;
    GtkWindow* toplevel = window ? toplevel_of(*window) : nullptr;
    return toplevel && gtk_widget_get_visible(GTK_WIDGET(toplevel)) ? toplevel : nullptr;
}

GtkFileChooserNative* new_native_chooser(Windows& windows, AskingWindow const& asking, char const* title,
    GtkFileChooserAction action, char const* accept, char const* cancel)
{
    auto* chooser = gtk_file_chooser_native_new(title, asking_toplevel(windows, asking), action, accept, cancel);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    return chooser;
}

} // namespace vorna::platform::gtk
