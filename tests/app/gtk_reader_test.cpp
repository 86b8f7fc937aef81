// A click on a session's line in the real pop-down opens its conversation:
// the application set up as a test run opens the stored page over a home
// with one Claude session, a press and release of the first button are put
// on the web view's window over the session's line in the list, and the
// reader drawer shows the session's messages read through session_turns.

#include "tests/support/claude_records.h"
#include "tests/support/gtk_app_run.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using vorna::testing::GtkAppRun;
using vorna::testing::TempTree;

constexpr char const* kSession = "5b2e9c1d-7a3f-4e6b-9d8c-1f2a3b4c5d6e";

GdkWindow* web_view_window()
{
    GdkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        if (child && std::string(G_OBJECT_TYPE_NAME(child)) == "WebKitWebView")
            found = gtk_widget_get_window(child);
    }
    g_list_free(windows);
    return found;
}

// One press or release of the first button at (x, y) of the window.
void put_button(GdkWindow* window, GdkEventType type, double x, double y)
{
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gint ox = 0;
    gint oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    event->button.x_root = ox + x;
    event->button.y_root = oy + y;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_event_put(event);
    gdk_event_free(event);
}

// The text of a page expression, through the timing line the page's bridge
// writes to the program's log.
std::optional<std::string> read_page(GtkAppRun& run, std::string const& expression, int& asked)
{
    auto const tag = "reader" + std::to_string(++asked) + " ";
    run.main_window()->evaluate_script("Promise.resolve().then(() => String(" + expression
        + ")).catch((e) => 'threw ' + e)"
          ".then((v) => window.__VORNA__.core.invoke('timing', {label: '" + tag + "' + v}))");
    std::optional<std::string> seen;
    vorna::testing::run_until(run.platform().app(), [&] { return (seen = run.line_after("page: " + tag)).has_value(); }, 30s);
    return seen;
}

bool wait_for(GtkAppRun& run, std::string const& expression, std::string const& wanted, std::chrono::seconds limit,
    int& asked)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_page(run, expression, asked) == wanted)
            return true;
        vorna::testing::run_until(run.platform().app(), [] { return false; }, 100ms);
    }
    return false;
}

} // namespace

TEST(GtkReader, AClickOnASessionLineOpensItsConversation)
{
    TempTree tree;
    vorna::testing::FinishedClaudeProject const project(tree.path("home"), kSession,
        static_cast<double>(std::time(nullptr)) - 2 * 3600, "Tidy the release notes");
    ASSERT_TRUE(project.made());

    GtkAppRun run;
    auto started = run.start({{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
        {"agent-vorna", "--open"});
    ASSERT_TRUE(started) << started.error();
    auto& app = run.platform().app();
    ASSERT_TRUE(vorna::testing::run_until(app, [&] { return run.line_after("page: page ready").has_value(); }, 60s))
        << "the page never booted";

    int asked = 0;
    std::string const key = std::string("claude:") + kSession;
    std::string const pill = "Array.from(VornaStrata.root().querySelectorAll('[data-s]')).find((n) => n.getAttribute('data-s') === '"
        + key + "' && n.getBoundingClientRect().width > 0)";
    ASSERT_TRUE(wait_for(run, "!st.closed && !!(" + pill + ")", "true", 60s, asked)) << run.every_line();
    auto const at = read_page(run,
        "(() => { const r = (" + pill + ").getBoundingClientRect(); return (r.left + Math.min(r.width / 2, 12)) * ZOOM"
        " + ' ' + (r.top + r.height / 2) * ZOOM; })()",
        asked);
    ASSERT_TRUE(at);
    double const x = std::strtod(at->c_str(), nullptr);
    double const y = std::strtod(at->c_str() + at->find(' '), nullptr);

    GdkWindow* view = nullptr;
    ASSERT_TRUE(vorna::testing::run_until(app, [&] { return (view = web_view_window()) != nullptr; }, 5s));
    put_button(view, GDK_BUTTON_PRESS, x, y);
    put_button(view, GDK_BUTTON_RELEASE, x, y);

    // The reader opens on the session and shows its prompt, read from the
    // transcript through the application's own session_turns.
    std::string const shown = "(() => { const c = VornaHooks.get('VornaReader').conv('" + key + "'); const sc = document.querySelector('.det .dscroll');"
        " return !!(c && c.state === 'ok' && c.data.source === 'transcript' && sc && sc.dataset.k === '" + key + "'"
        " && sc.querySelector('.tn.you') && sc.querySelector('.tn.you').textContent.includes('Tidy the release notes')); })()";
    EXPECT_TRUE(wait_for(run, shown, "true", 30s, asked))
        << read_page(run, "(() => { const c = VornaHooks.get('VornaReader').conv(st.sel); return JSON.stringify([c && c.state, c && c.err, c && c.data && c.data.source, c && c.data && c.data.items.length, window.__errs.slice(0, 3)]).slice(0, 300); })()", asked)
               .value_or("?")
        << run.every_line();
    EXPECT_EQ(read_page(run, "st.sel + ' ' + window.__errs.length", asked), key + " 0")
        << read_page(run, "JSON.stringify(window.__errs.slice(0, 3)).slice(0, 300)", asked).value_or("?")
        << run.every_line();
}
