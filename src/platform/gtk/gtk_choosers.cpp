#include "src/platform/gtk/gtk_choosers.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace vorna::platform::gtk {

namespace {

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

class GtkChoosers final : public Choosers {
public:
    Result<std::optional<std::string>> choose_app() override
    {
        auto* chooser = gtk_file_chooser_native_new("Choose an app to open projects in", nullptr,
            GTK_FILE_CHOOSER_ACTION_OPEN, "Choose", "Cancel");
        // Apps are their desktop entries.
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "Apps");
        gtk_file_filter_add_pattern(filter, "*.desktop");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), "/usr/share/applications");
        return run_chooser(chooser);
    }

    Result<std::optional<std::string>> choose_folder(std::optional<std::string> const& at) override
    {
        auto* chooser = gtk_file_chooser_native_new("Choose an agent folder", nullptr,
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose", "Cancel");
        gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(chooser), TRUE);
        char const* home = std::getenv("HOME");
        if (at || home)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), at ? at->c_str() : home);
        return run_chooser(chooser);
    }
};

} // namespace

std::unique_ptr<Choosers> make_gtk_choosers()
{
    return std::make_unique<GtkChoosers>();
}

} // namespace vorna::platform::gtk
