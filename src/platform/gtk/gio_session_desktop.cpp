#include "src/platform/gtk/gio_session_desktop.h"

#include "engine/foundations/detached_worker.h"
#include "engine/foundations/fsx.h"
#include "engine/service/open_in/open_in_prefs.h"
#include "src/config/config.h"
#include "src/platform/guard.h"
#include "src/platform/gtk/gtk_x11.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace vorna::platform::gtk {

namespace {

struct ProductEntry {
    std::string_view bundle_id;
    std::string_view desktop_id;
};

// The agents' apps as their Linux packages name their desktop entries.
constexpr std::array<ProductEntry, 3> kProductEntries = {{
    {"com.anthropic.claudefordesktop", "claude-desktop.desktop"},
    {"com.openai.codex", "codex.desktop"},
    {"com.google.antigravity", "antigravity.desktop"},
}};

// The terminal a script runs in opens its own window in front.
constexpr std::string_view kTerminalBundleId = "com.apple.Terminal";

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

std::string error_text(GError* error)
{
    std::unique_ptr<GError, ErrorFree> owned(error);
    return owned ? owned->message : "unknown error";
}

bool is_plain_scheme(std::string const& scheme)
{
    return !scheme.empty() && std::ranges::all_of(scheme, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

constexpr int kIconSize = 64;
constexpr int kShowItemsTimeoutMs = 5000;
constexpr std::size_t kBundleIdMaxBytes = 255;

bool is_bundle_id(std::string_view text)
{
    return !text.empty() && text.size() <= kBundleIdMaxBytes && std::ranges::all_of(text, [](char c) {
        return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

bool is_regular_file(char const* path)
{
    std::error_code error;
    return path && std::filesystem::is_regular_file(path, error);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The entry's file when GIO finds an entry of the id that is a file.
std::optional<std::string> entry_file(std::string const& desktop_id)
{
    GPtr<GDesktopAppInfo> app(g_desktop_app_info_new(desktop_id.c_str()));
    if (!app)
        return std::nullopt;
    char const* file = g_desktop_app_info_get_filename(app.get());
    return is_regular_file(file) ? std::optional<std::string>(file) : std::nullopt;
}

// The app the desktop opens folders with, when it is a file manager (its
// entry says so, or it is one of the table's): a person who set Thunar as
// the default beside an installed Nautilus expects Thunar.
std::optional<std::string> default_file_manager()
{
    GPtr<GAppInfo> app(g_app_info_get_default_for_type("inode/directory", FALSE));
    if (!app || !G_IS_DESKTOP_APP_INFO(app.get()))
        return std::nullopt;
    auto* desktop_app = G_DESKTOP_APP_INFO(app.get());
    char const* categories = g_desktop_app_info_get_categories(desktop_app);
    bool is_file_manager = categories && std::string_view(categories).find("FileManager") != std::string_view::npos;
    char const* id = g_app_info_get_id(app.get());
    for (auto const& row : open_in_prefs::builtin_table()) {
        if (row.id == "finder" && id)
            is_file_manager = is_file_manager || std::ranges::find(row.desktop_entries, std::string_view(id)) != row.desktop_entries.end();
    }
    char const* file = g_desktop_app_info_get_filename(desktop_app);
    return is_file_manager && is_regular_file(file) ? std::optional<std::string>(file) : std::nullopt;
}

bool is_file_manager_bundle(std::string_view bundle_id)
{
    auto const table = open_in_prefs::builtin_table();
    return std::ranges::any_of(table, [&](auto const& row) { return row.id == "finder" && row.bundle == bundle_id; });
}

// The entries a bundle identifier is known by: the products', then the
// editors' and the desktop's own apps of the Open-in table, then the
// identifier as an entry id of its own (the way Flatpak names entries).
std::vector<std::string> known_entries(std::string_view bundle_id)
{
    std::vector<std::string> entries;
    for (auto const& entry : kProductEntries) {
        if (entry.bundle_id == bundle_id)
            entries.emplace_back(entry.desktop_id);
    }
    for (auto const& row : open_in_prefs::builtin_table()) {
        if (row.bundle != bundle_id)
            continue;
        for (auto entry : row.desktop_entries)
            entries.emplace_back(entry);
    }
    entries.push_back(std::string(bundle_id) + ".desktop");
    return entries;
}

// An installed entry that names itself after the identifier: its window
// class is the identifier or its last part ("Cursor" for
// "com.todesktop.cursor"), whatever the letter case.
std::optional<std::string> entry_by_window_class(std::string_view bundle_id)
{
    auto const whole = lower(bundle_id);
    auto const last = lower(bundle_id.substr(bundle_id.rfind('.') + 1));
    std::optional<std::string> found;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item && !found; item = item->next) {
        if (!G_IS_DESKTOP_APP_INFO(item->data))
            continue;
        auto* app = G_DESKTOP_APP_INFO(item->data);
        char const* window_class = g_desktop_app_info_get_startup_wm_class(app);
        if (!window_class)
            continue;
        auto const name = lower(window_class);
        char const* file = g_desktop_app_info_get_filename(app);
        if ((name == whole || name == last) && is_regular_file(file))
            found = file;
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The desktop's theme once a display is open; before that (and in the
// suites without one) a theme of the default search path, made once.
GtkIconTheme* icon_theme()
{
    if (gdk_screen_get_default())
        return gtk_icon_theme_get_default();
    static GtkIconTheme* const own = gtk_icon_theme_new();
    return own;
}

// Centred on a clear square of 64 x 64, however the theme sized it.
PixbufPtr on_square(GdkPixbuf* icon)
{
    int const width = gdk_pixbuf_get_width(icon);
    int const height = gdk_pixbuf_get_height(icon);
    if (width <= 0 || height <= 0)
        return nullptr;
    PixbufPtr square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize));
    if (!square)
        return nullptr;
    gdk_pixbuf_fill(square.get(), 0);
    double const scale = std::min(double(kIconSize) / width, double(kIconSize) / height);
    int const drawn_width = std::max(1, int(width * scale));
    int const drawn_height = std::max(1, int(height * scale));
    int const x = (kIconSize - drawn_width) / 2;
    int const y = (kIconSize - drawn_height) / 2;
    gdk_pixbuf_composite(icon, square.get(), x, y, drawn_width, drawn_height, x, y, scale, scale,
        GDK_INTERP_BILINEAR, 255);
    return square;
}

std::optional<std::string> png_bytes(GdkPixbuf* pixbuf)
{
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Icons are drawn on a thread of their own (see the icon cache), from files
// of any kind a desktop entry may name: only a regular file under the cap
// is read, opened so that a named pipe cannot hold the open, and the
// desktop's icon theme, which is the main loop's, is only asked there.
constexpr std::size_t kEntryMaxBytes = 1u << 20;
constexpr std::size_t kIconFileMaxBytes = 8u << 20;
constexpr auto kThemeLookupWait = std::chrono::seconds(2);

std::optional<std::string> small_regular_file(std::string const& path, std::size_t cap)
{
    auto file = scanner::open_for_reading(path);
    if (!file)
        return std::nullopt;
    auto const size = scanner::open_file_size(file->get());
    if (!size || *size > cap)
        return std::nullopt;
    auto bytes = scanner::read_to_end(file->get(), path, cap + 1);
    if (!bytes || bytes->size() > cap)
        return std::nullopt;
    return std::move(*bytes);
}

GPtr<GIcon> entry_icon(std::string const& app_path)
{
    auto const text = small_regular_file(app_path, kEntryMaxBytes);
    if (!text)
        return nullptr;
    GKeyFile* keys = g_key_file_new();
    GPtr<GDesktopAppInfo> app;
    if (g_key_file_load_from_data(keys, text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
        app.reset(g_desktop_app_info_new_from_keyfile(keys));
    g_key_file_unref(keys);
    GIcon* icon = app ? g_app_info_get_icon(G_APP_INFO(app.get())) : nullptr;
    return GPtr<GIcon>(icon ? G_ICON(g_object_ref(icon)) : nullptr);
}

// Scaled as the theme sizes an icon: to fit 64 x 64, its shape kept.
void fit_icon_size(GdkPixbufLoader* loader, int width, int height, gpointer)
{
    if (width <= 0 || height <= 0)
        return;
    double const scale = std::min(double(kIconSize) / width, double(kIconSize) / height);
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(width * scale)), std::max(1, int(height * scale)));
}

PixbufPtr image_of(std::string const& bytes)
{
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(fit_icon_size), nullptr);
    // A write that fails closes the loader itself.
    bool const read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(bytes.data()),
                          bytes.size(), nullptr)
        && gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return PixbufPtr(image ? GDK_PIXBUF(g_object_ref(image)) : nullptr);
}

PixbufPtr image_file(char const* path)
{
    if (!path)
        return nullptr;
    auto const bytes = small_regular_file(path, kIconFileMaxBytes);
    return bytes ? image_of(*bytes) : nullptr;
}

PixbufPtr file_icon(GFileIcon* icon)
{
    char* path = g_file_get_path(g_file_icon_get_file(icon));
    auto image = image_file(path);
    g_free(path);
    return image;
}

// What the theme has for an icon: the file it names, or (for an icon built
// into the toolkit, which has none) the image itself.
struct ThemeIcon {
    std::optional<std::string> file;
    PixbufPtr image;
};

struct ThemeAsk {
    GPtr<GIcon> icon;
    scanner::OneShotSender<ThemeIcon> answer;
};

gboolean look_up_on_main_loop(gpointer data)
{
    std::unique_ptr<ThemeAsk> ask(static_cast<ThemeAsk*>(data));
    ThemeIcon found;
    if (GtkIconInfo* info
        = gtk_icon_theme_lookup_by_gicon(icon_theme(), ask->icon.get(), kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE)) {
        if (char const* file = gtk_icon_info_get_filename(info))
            found.file = file;
        else
            found.image.reset(gtk_icon_info_load_icon(info, nullptr));
        g_object_unref(info);
    }
    ask->answer.send(std::move(found));
    return G_SOURCE_REMOVE;
}

PixbufPtr themed_icon(GIcon* icon)
{
    auto [sender, receiver] = scanner::one_shot<ThemeIcon>();
    auto* ask = new ThemeAsk {GPtr<GIcon>(G_ICON(g_object_ref(icon))), std::move(sender)};
    // Run here when the main loop is this thread's (or none runs), else
    // there; a busy main loop is waited for a while, then given up.
    g_main_context_invoke(nullptr, look_up_on_main_loop, ask);
    auto found = receiver.receive_for(kThemeLookupWait);
    if (!found)
        return nullptr;
    if (found->image)
        return std::move(found->image);
    return found->file ? image_file(found->file->c_str()) : nullptr;
}

std::string file_uri(std::string const& path)
{
    GPtr<GFile> file(g_file_new_for_path(path.c_str()));
    char* uri = g_file_get_uri(file.get());
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// A launch context for a program the person starts from here: the
// environment it passes on leaves out what this program set for its own
// helpers.
GAppLaunchContext* launch_context_for_person()
{
    GAppLaunchContext* context = g_app_launch_context_new();
    for (auto const& name : config::own_helper_variables())
        g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

Result<void> open_parent_folder(std::string const& path)
{
    auto const parent = std::filesystem::path(path).parent_path().string();
    return open_in_default_app(file_uri(parent.empty() ? "/" : parent));
}

void after_show_items(GObject* bus, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::string> path(static_cast<std::string*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_clear_error(&error);
    (void)open_parent_folder(*path);
}

Result<bool> launch(GAppInfo* app)
{
    GError* error = nullptr;
    GPtr<GAppLaunchContext> context(launch_context_for_person());
    if (g_app_info_launch(app, nullptr, context.get(), &error))
        return true;
    return std::unexpected(error_text(error));
}

// What tells a running app's windows from the others: the window class
// its entry names (StartupWMClass, else the entry's own name, as window
// classes mostly are), and the program its Exec line runs.
struct AppWindows {
    std::string window_class;        // in lower case
    std::set<std::string> programs;  // file names, also of the program a link leads to
};

AppWindows app_windows_of(GDesktopAppInfo* app)
{
    AppWindows traits;
    if (char const* window_class = g_desktop_app_info_get_startup_wm_class(app))
        traits.window_class = lower(window_class);
    else if (char const* file = g_desktop_app_info_get_filename(app))
        traits.window_class = lower(std::filesystem::path(file).stem().string());
    char const* executable = g_app_info_get_executable(G_APP_INFO(app));
    if (!executable || !*executable)
        return traits;
    traits.programs.insert(std::filesystem::path(executable).filename().string());
    if (char* found = g_find_program_in_path(executable)) {
        std::error_code error;
        auto const real = std::filesystem::canonical(found, error);
        if (!error)
            traits.programs.insert(real.filename().string());
        g_free(found);
    }
    return traits;
}

// The file name of the program a process runs; empty when it cannot be read.
std::string program_of(int pid)
{
    if (pid <= 0)
        return {};
    std::error_code error;
    auto const program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : program.filename().string();
}

bool shows(AppWindows const& app, x11::ClientWindow const& window)
{
    if (!app.window_class.empty()
        && (lower(window.class_name) == app.window_class || lower(window.instance) == app.window_class))
        return true;
    auto const program = program_of(window.pid);
    return !program.empty() && app.programs.contains(program);
}

// The topmost window of the app among the window manager's clients; the
// activation asks for it. False when the app shows none.
bool activate_window_of(AppWindows const& app)
{
    auto const clients = x11::client_windows();
    auto const found = std::ranges::find_if(clients.rbegin(), clients.rend(),
        [&](x11::ClientWindow const& window) { return shows(app, window); });
    if (found == clients.rend())
        return false;
    x11::activate_window(found->id);
    return true;
}

// GDK's connection to the X server is the main loop's: work on it runs
// there (here, when this thread runs the main loop or none runs). A main
// loop busy for longer than the wait answers false, though the work still
// runs once it is free.
constexpr auto kMainLoopWait = std::chrono::seconds(2);

struct MainLoopWork {
    std::function<bool()> work;
    scanner::OneShotSender<bool> answer;
};

gboolean work_on_main_loop(gpointer data)
{
    std::unique_ptr<MainLoopWork> job(static_cast<MainLoopWork*>(data));
    job->answer.send(job->work());
    return G_SOURCE_REMOVE;
}

bool on_main_loop(std::function<bool()> work)
{
    auto [sender, receiver] = scanner::one_shot<bool>();
    g_main_context_invoke(nullptr, work_on_main_loop, new MainLoopWork {std::move(work), std::move(sender)});
    return receiver.receive_for(kMainLoopWait).value_or(false);
}

class GioSessionDesktop final : public SessionDesktop {
public:
    Result<bool> open_link(std::string const& url) override
    {
        // No handler for the scheme is a link not taken, like any refusal.
        return open_in_default_app(url).has_value();
    }

    std::optional<SchemeApp> app_for_url_scheme(std::string const& scheme) override
    {
        if (!is_plain_scheme(scheme))
            return std::nullopt;
        GPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
        if (!app || !G_IS_DESKTOP_APP_INFO(app.get()))
            return std::nullopt;
        char const* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app.get()));
        if (!file)
            return std::nullopt;
        // A product's own entry answers as the product, so that the plans
        // can tell the product's app from another that took its scheme.
        char const* id = g_app_info_get_id(app.get());
        if (!id)
            return SchemeApp {file, std::nullopt};
        for (auto const& entry : kProductEntries) {
            if (entry.desktop_id == id)
                return SchemeApp {file, std::string(entry.bundle_id)};
        }
        return SchemeApp {file, std::string(id)};
    }

    Result<bool> open_app(std::optional<std::string> const& path, std::string const& bundle_id) override
    {
        if (bundle_id == kTerminalBundleId && !path)
            return true;
        GPtr<GDesktopAppInfo> app;
        if (path)
            app.reset(g_desktop_app_info_new_from_filename(path->c_str()));
        else if (auto entry = desktop_entry_for_bundle_id(bundle_id))
            app.reset(g_desktop_app_info_new(entry->c_str()));
        if (!app)
            return false;
        return launch(G_APP_INFO(app.get()));
    }

    // The window manager raises and focuses an app's window when asked as
    // a pager asks. Only a real run brings another program forward.
    bool activate_app(std::string const& bundle_id) override
    {
        if (!guard_allows_side_effects()) {
            guard_refuse_activate_other();
            return false;
        }
        if (bundle_id.empty() || guard_installed())
            return false;
        auto app = entry_for(bundle_id);
        if (!app)
            return false;
        auto const windows = app_windows_of(app.get());
        return on_main_loop([windows] { return activate_window_of(windows); });
    }

    std::optional<std::string> app_path_for_bundle_id(std::string const& bundle_id) override
    {
        if (!is_bundle_id(bundle_id))
            return std::nullopt;
        if (is_file_manager_bundle(bundle_id)) {
            if (auto file = default_file_manager())
                return file;
        }
        for (auto const& entry : known_entries(bundle_id)) {
            if (auto file = entry_file(entry))
                return file;
        }
        return entry_by_window_class(bundle_id);
    }

    std::optional<std::string> app_icon_png(std::string const& app_path) override
    {
        auto icon = entry_icon(app_path);
        if (!icon)
            return std::nullopt;
        auto drawn = G_IS_FILE_ICON(icon.get()) ? file_icon(G_FILE_ICON(icon.get())) : themed_icon(icon.get());
        if (!drawn)
            return std::nullopt;
        auto square = on_square(drawn.get());
        return square ? png_bytes(square.get()) : std::nullopt;
    }

    Result<void> reveal(std::string const& path) override
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return open_parent_folder(path);
        }
        // The file manager is not waited for: when none answers the call,
        // the folder the item lies in is opened instead.
        char const* uris[] = {nullptr, nullptr};
        auto const uri = file_uri(path);
        uris[0] = uri.c_str();
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, after_show_items, new std::string(path));
        g_object_unref(bus);
        return {};
    }

    Result<void> open_folder_with(std::string const& app_path, std::string const& folder) override
    {
        return launch_with(app_path, file_uri(folder));
    }

    Result<void> open_link_with(std::string const& app_path, std::string const& link) override
    {
        return launch_with(app_path, link);
    }

private:
    // The entry of a bundle identifier: a product's or one named by its id,
    // else the one its installed path is.
    GPtr<GDesktopAppInfo> entry_for(std::string const& bundle_id)
    {
        if (auto const id = desktop_entry_for_bundle_id(bundle_id)) {
            if (GPtr<GDesktopAppInfo> app(g_desktop_app_info_new(id->c_str())); app)
                return app;
        }
        auto const path = app_path_for_bundle_id(bundle_id);
        return GPtr<GDesktopAppInfo>(path ? g_desktop_app_info_new_from_filename(path->c_str()) : nullptr);
    }

    static Result<void> launch_with(std::string const& app_path, std::string const& uri)
    {
        GPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(app_path.c_str()));
        if (!app)
            return std::unexpected("no app at " + app_path);
        GList uris = {const_cast<char*>(uri.c_str()), nullptr, nullptr};
        GError* error = nullptr;
        GPtr<GAppLaunchContext> context(launch_context_for_person());
        if (!g_app_info_launch_uris(G_APP_INFO(app.get()), &uris, context.get(), &error))
            return std::unexpected(error_text(error));
        return {};
    }

    Result<bool> run_in_terminal(std::string const& script) override
    {
        // The path goes in quoted: GIO splits the line as a shell would.
        char* quoted = g_shell_quote(script.c_str());
        std::string const command_line = quoted;
        g_free(quoted);
        GError* error = nullptr;
        GPtr<GAppInfo> app(g_app_info_create_from_commandline(command_line.c_str(), "Resume a session",
            G_APP_INFO_CREATE_NEEDS_TERMINAL, &error));
        if (!app)
            return std::unexpected(error_text(error));
        return launch(app.get());
    }
};

} // namespace

std::optional<std::string> desktop_entry_for_bundle_id(std::string_view bundle_id)
{
    for (auto const& entry : kProductEntries) {
        if (entry.bundle_id == bundle_id)
            return std::string(entry.desktop_id);
    }
    if (bundle_id.size() > 8 && bundle_id.ends_with(".desktop"))
        return std::string(bundle_id);
    return std::nullopt;
}

Result<void> open_in_default_app(std::string const& uri)
{
    GPtr<GAppLaunchContext> context(launch_context_for_person());
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error))
        return {};
    return std::unexpected(error ? error_text(error) : std::string("no application"));
}

std::unique_ptr<SessionDesktop> make_gio_session_desktop()
{
    return std::make_unique<GioSessionDesktop>();
}

} // namespace vorna::platform::gtk
