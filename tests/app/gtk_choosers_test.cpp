// The choosers on a real desktop, over a window that stands as the docked
// pop-down does (kept above the others): each chooser is a dialog of the
// window that asked, above it as the window manager stacks them, and the
// app chooser is the toolkit's list of the home's apps for folders,
// answering the chosen app's desktop entry and leaving the person's own
// choices of apps for folders as they were.

#include "src/platform/gtk/gtk_windows.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// After the test headers: Xlib's macros (None, Bool) would rename theirs;
// its stacking words are the windows' ordering here.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Above
#undef Below

namespace vorna::platform::gtk {
namespace {

using testing::desktop;
using testing::TempTree;

// The person's own choice of app for folders, which adding an app here must
// leave alone.
constexpr char kMimeApps[] = "[Default Applications]\ninode/directory=org.example.Files.desktop\n";

// A home with apps of its own: a file manager and an editor that say they
// open folders (the file manager the default for them), and an editor
// that takes files without saying it opens folders. The folder of entries
// has the index of types a desktop makes when an app is installed, which
// is where GLib reads them; the programs are stand-ins on the PATH, since
// GLib leaves out an entry whose program is not there. The system's data
// stays where the toolkit finds it (the types of files, the icons), its
// apps with it.
struct AppsHome {
    TempTree tree;
    std::string files_entry;
    std::string code_entry;
    std::string editor_entry;

    AppsHome()
    {
        auto const apps = std::string("home/.local/share/applications/");
        files_entry = tree.write(apps + "org.example.Files.desktop",
            "[Desktop Entry]\nType=Application\nName=Files\nExec=example-files %U\nMimeType=inode/directory;\n");
        code_entry = tree.write(apps + "org.example.Code.desktop",
            "[Desktop Entry]\nType=Application\nName=Code\nExec=example-code %F\nMimeType=text/plain;inode/directory;\n");
        editor_entry = tree.write(apps + "org.example.Editor.desktop",
            "[Desktop Entry]\nType=Application\nName=Editor\nExec=example-editor %F\nMimeType=text/plain;\n");
        tree.write(apps + "mimeinfo.cache",
            "[MIME Cache]\ninode/directory=org.example.Files.desktop;org.example.Code.desktop;\n"
            "text/plain=org.example.Code.desktop;org.example.Editor.desktop;\n");
        tree.write("home/.config/mimeapps.list", kMimeApps);
        for (auto const* program : {"bin/example-files", "bin/example-code", "bin/example-editor"}) {
            auto const path = tree.write(program, "#!/bin/sh\nexit 0\n");
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        // Set before the toolkit starts: GLib reads these folders once.
        setenv("PATH", (tree.path("bin") + ":" + std::getenv("PATH")).c_str(), 1);
        setenv("HOME", tree.path("home").c_str(), 1);
        setenv("XDG_DATA_HOME", tree.path("home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", tree.path("home/.config").c_str(), 1);
        // No default app of the system's for folders.
        setenv("XDG_CONFIG_DIRS", tree.path("system/config").c_str(), 1);
    }
};

AppsHome const& apps_home()
{
    static AppsHome const home;
    return home;
}

// Made at start-up, before any test opens the desktop.
[[maybe_unused]] AppsHome const& kAppsHome = apps_home();

::Display* x_display()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

unsigned long xid_of(GtkWidget* widget)
{
    GdkWindow* native = gtk_widget_get_window(widget);
    return native ? GDK_WINDOW_XID(native) : 0;
}

// The windows the window manager manages, bottom first, as it publishes
// them (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> stacking()
{
    ::Display* x = x_display();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> windows;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST_STACKING", False), 0, 4096,
            False, XA_WINDOW, &type, &format, &count, &left, &data)
            == Success
        && data && format == 32) {
        auto const* listed = reinterpret_cast<unsigned long const*>(data);
        windows.assign(listed, listed + count);
    }
    if (data)
        XFree(data);
    return windows;
}

// The window the window's WM_TRANSIENT_FOR names; 0 for none.
unsigned long transient_for(unsigned long window)
{
    ::Window parent = 0;
    return XGetTransientForHint(x_display(), window, &parent) ? parent : 0;
}

// A window standing as the docked pop-down does: a panel kept above the
// others, shown and managed. Closed at the end of the test.
struct DockedWindow {
    Window* window = nullptr;
    unsigned long xid = 0;

    DockedWindow()
    {
        auto options = testing::blank_window("main");
        options.width = 420;
        options.height = 560;
        auto created = desktop().windows().create(options);
        if (!created) {
            ADD_FAILURE() << created.error();
            return;
        }
        window = *created;
        window->make_panel();
        window->order_in(Window::Order::Above);
        xid = xid_of(GTK_WIDGET(toplevel_of(*window)));
        bool const managed = testing::run_until(desktop().app(), [&] {
            auto const states = window_atoms(*window, "_NET_WM_STATE");
            return std::ranges::count(stacking(), xid) == 1
                && std::ranges::count(states, std::string("_NET_WM_STATE_ABOVE")) == 1;
        });
        EXPECT_TRUE(managed) << "the window manager keeps the stand-in above the others";
    }
    ~DockedWindow()
    {
        if (window)
            desktop().windows().close("main");
    }
    DockedWindow(DockedWindow const&) = delete;
    DockedWindow& operator=(DockedWindow const&) = delete;
};

// How a chooser's dialog stood once the window manager had it.
struct Standing {
    bool seen = false;
    bool above = false;          // higher in the stacking than the asking window
    unsigned long transient = 0; // the window its WM_TRANSIENT_FOR names
};

// Waits, while the chooser runs its own loop, for a shown dialog of the
// type; once the window manager stacks it, notes how it stands and answers
// it. When none comes within the limit, whatever dialog holds the chooser's
// loop is cancelled, and the test fails on what it did not see.
class DialogWatch {
public:
    DialogWatch(GType type, unsigned long asker, std::function<void(GtkDialog*)> answer)
        : m_type(type)
        , m_asker(asker)
        , m_answer(std::move(answer))
        , m_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(20))
    {
        m_source = g_timeout_add(10, on_tick, this);
    }
    ~DialogWatch()
    {
        if (m_source)
            g_source_remove(m_source);
    }
    DialogWatch(DialogWatch const&) = delete;
    DialogWatch& operator=(DialogWatch const&) = delete;

    Standing const& standing() const { return m_standing; }

private:
    static gboolean on_tick(gpointer data)
    {
        auto* watch = static_cast<DialogWatch*>(data);
        if (watch->look())
            return G_SOURCE_CONTINUE;
        watch->m_source = 0;
        return G_SOURCE_REMOVE;
    }

    // False once the dialog was answered.
    bool look()
    {
        GtkWidget* dialog = shown_dialog(m_type);
        bool const late = std::chrono::steady_clock::now() >= m_deadline;
        if (!dialog && late) {
            // Some other dialog may hold the chooser's loop.
            if (GtkWidget* other = shown_dialog(GTK_TYPE_DIALOG))
                gtk_dialog_response(GTK_DIALOG(other), GTK_RESPONSE_CANCEL);
            return false;
        }
        if (!dialog)
            return true;
        auto const xid = xid_of(dialog);
        auto const stack = stacking();
        auto const mine = std::ranges::find(stack, xid);
        if (mine == stack.end() && !late)
            return true;
        m_standing.seen = mine != stack.end();
        m_standing.above = m_standing.seen && std::find(mine, stack.end(), m_asker) == stack.end()
            && std::ranges::count(stack, m_asker) == 1;
        m_standing.transient = transient_for(xid);
        if (late)
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        else
            m_answer(GTK_DIALOG(dialog));
        return false;
    }

    static GtkWidget* shown_dialog(GType type)
    {
        GtkWidget* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_mapped(widget))
                found = widget;
        }
        g_list_free(toplevels);
        return found;
    }

    GType m_type;
    unsigned long m_asker;
    std::function<void(GtkDialog*)> m_answer;
    std::chrono::steady_clock::time_point m_deadline;
    guint m_source = 0;
    Standing m_standing;
};

// The widgets of the type inside widget, itself included, outermost first.
std::vector<GtkWidget*> widgets_of_type(GtkWidget* widget, GType type)
{
    struct Search {
        GType type;
        std::vector<GtkWidget*> found;
        void visit(GtkWidget* at)
        {
            if (G_TYPE_CHECK_INSTANCE_TYPE(at, type))
                found.push_back(at);
            if (GTK_IS_CONTAINER(at)) {
                gtk_container_forall(GTK_CONTAINER(at),
                    [](GtkWidget* child, gpointer data) { static_cast<Search*>(data)->visit(child); }, this);
            }
        }
    } search {type, {}};
    search.visit(widget);
    return search.found;
}

// The content type of the app chooser the dialog holds; empty when it holds
// none.
std::string chooser_type_in(GtkDialog* dialog)
{
    auto const choosers = widgets_of_type(GTK_WIDGET(dialog), GTK_TYPE_APP_CHOOSER_WIDGET);
    if (choosers.empty())
        return "";
    char* type = gtk_app_chooser_get_content_type(GTK_APP_CHOOSER(choosers.front()));
    std::string const named = type ? type : "";
    g_free(type);
    return named;
}

bool select_is_sensitive(GtkDialog* dialog)
{
    GtkWidget* select = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
    return select && gtk_widget_is_sensitive(select);
}

// The app chooser's list, top first, as its rows' app ids; and a way to
// select the row of one of them.
struct AppList {
    GtkTreeView* view = nullptr;
    int column = -1; // the model's column that holds each row's app

    explicit AppList(GtkDialog* dialog)
    {
        for (auto* widget : widgets_of_type(GTK_WIDGET(dialog), GTK_TYPE_TREE_VIEW)) {
            auto* candidate = GTK_TREE_VIEW(widget);
            GtkTreeModel* model = gtk_tree_view_get_model(candidate);
            for (int i = 0; model && i < gtk_tree_model_get_n_columns(model); ++i) {
                if (gtk_tree_model_get_column_type(model, i) == G_TYPE_APP_INFO) {
                    view = candidate;
                    column = i;
                }
            }
        }
    }

    // Calls visit with each row's app id until it answers true.
    void each_row(std::function<bool(std::string const&, GtkTreeIter*)> const& visit) const
    {
        if (!view)
            return;
        GtkTreeModel* model = gtk_tree_view_get_model(view);
        GtkTreeIter row;
        for (bool more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
            GAppInfo* app = nullptr;
            gtk_tree_model_get(model, &row, column, &app, -1);
            if (!app)
                continue; // a heading
            std::string const id = g_app_info_get_id(app) ? g_app_info_get_id(app) : "";
            g_object_unref(app);
            if (visit(id, &row))
                return;
        }
    }

    std::vector<std::string> ids() const
    {
        std::vector<std::string> listed;
        each_row([&](std::string const& id, GtkTreeIter*) {
            listed.push_back(id);
            return false;
        });
        return listed;
    }

    void select(std::string const& wanted) const
    {
        each_row([&](std::string const& id, GtkTreeIter* row) {
            if (id != wanted)
                return false;
            gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view), row);
            return true;
        });
    }

    // As a double click on the app's row does: its first click selects it.
    void activate(std::string const& wanted) const
    {
        each_row([&](std::string const& id, GtkTreeIter* row) {
            if (id != wanted)
                return false;
            gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view), row);
            GtkTreePath* path = gtk_tree_model_get_path(gtk_tree_view_get_model(view), row);
            gtk_tree_view_row_activated(view, path, gtk_tree_view_get_column(view, 0));
            gtk_tree_path_free(path);
            return true;
        });
    }
};

TEST(GtkChoosers, TheAppChooserListsTheAppsForFoldersAboveTheWindowThatAsked)
{
    DockedWindow popdown;
    ASSERT_NE(popdown.xid, 0u);
    std::vector<std::string> listed;
    std::string chooser_type;
    bool select_sensitive = false;
    DialogWatch watch(GTK_TYPE_DIALOG, popdown.xid, [&](GtkDialog* dialog) {
        chooser_type = chooser_type_in(dialog);
        AppList const apps(dialog);
        listed = apps.ids();
        // An editor says nothing of folders, and a person may still want a
        // project opened in it.
        apps.select("org.example.Editor.desktop");
        select_sensitive = select_is_sensitive(dialog);
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    });
    auto const chosen = desktop().choosers().choose_app(std::string("main"));

    ASSERT_TRUE(watch.standing().seen) << "no app chooser came up";
    EXPECT_EQ(chooser_type, "inode/directory");
    EXPECT_TRUE(watch.standing().above) << "the chooser stands under the window that asked";
    EXPECT_EQ(watch.standing().transient, popdown.xid);
    EXPECT_TRUE(select_sensitive) << "Select stays greyed with an app selected";
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->value_or("none"), apps_home().editor_entry);
    // The default for folders first, then the other app for folders, then
    // the rest.
    auto const place = [&](std::string const& id) { return std::ranges::find(listed, id) - listed.begin(); };
    ASSERT_LT(place("org.example.Editor.desktop"), std::ssize(listed)) << ::testing::PrintToString(listed);
    EXPECT_EQ(place("org.example.Files.desktop"), 0) << ::testing::PrintToString(listed);
    EXPECT_EQ(place("org.example.Code.desktop"), 1) << ::testing::PrintToString(listed);
}

// A person who adds an app here has not made it an app of theirs for
// folders: what their file manager offers stays as it was.
TEST(GtkChoosers, AnAppChosenWithADoubleClickLeavesThePersonsAppsForFoldersAlone)
{
    auto const mimeapps = apps_home().tree.path("home/.config/mimeapps.list");
    apps_home().tree.write("home/.config/mimeapps.list", kMimeApps);
    DockedWindow popdown;
    DialogWatch watch(GTK_TYPE_DIALOG, popdown.xid,
        [](GtkDialog* dialog) { AppList(dialog).activate("org.example.Code.desktop"); });
    auto const chosen = desktop().choosers().choose_app(std::string("main"));

    ASSERT_TRUE(watch.standing().seen) << "no app chooser came up";
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->value_or("none"), apps_home().code_entry);
    EXPECT_EQ(testing::read_all(mimeapps), kMimeApps);
}

TEST(GtkChoosers, TheAppChooserCancelledAnswersNone)
{
    DockedWindow popdown;
    DialogWatch watch(GTK_TYPE_DIALOG, popdown.xid,
        [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    auto const chosen = desktop().choosers().choose_app(std::string("main"));
    EXPECT_TRUE(watch.standing().seen);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, std::nullopt);
}

TEST(GtkChoosers, TheFileChoosersStandAboveTheWindowThatAsked)
{
    struct Case {
        char const* name;
        std::function<std::optional<std::string>()> choose;
    };
    std::vector<Case> const cases {
        {"Add folder", [] {
             auto chosen = desktop().choosers().choose_folder(std::string("main"), apps_home().tree.path("home"));
             return chosen ? *chosen : std::optional<std::string>("failed: " + chosen.error());
         }},
        {"Save image", [] { return desktop().card_export().choose_png_target(std::string("main"), "card.png"); }},
    };
    for (auto const& chooser : cases) {
        DockedWindow popdown;
        DialogWatch watch(GTK_TYPE_FILE_CHOOSER_DIALOG, popdown.xid,
            [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
        auto const chosen = chooser.choose();
        ASSERT_TRUE(watch.standing().seen) << chooser.name << ": no chooser came up";
        EXPECT_TRUE(watch.standing().above) << chooser.name << ": the chooser stands under the window that asked";
        EXPECT_EQ(watch.standing().transient, popdown.xid) << chooser.name;
        EXPECT_EQ(chosen, std::nullopt) << chooser.name;
    }
}

} // namespace
} // namespace vorna::platform::gtk
