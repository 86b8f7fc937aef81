// A click on a session's line in the real pop-down opens its conversation:
// the application set up as a test run opens the stored page over a home
// with one Claude session, a press and release of the first button are put
// on the web view's window over the session's line in the list, and the
// reader drawer shows the session's messages read through session_turns.

#include "tests/support/claude_records.h"
#include "tests/support/gtk_app_run.h"
#include "tests/support/gtk_events.h"
#include "tests/support/page_reader.h"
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
using vorna::testing::PageReader;
using vorna::testing::TempTree;

constexpr char const* kSession = "5b2e9c1d-7a3f-4e6b-9d8c-1f2a3b4c5d6e";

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

    PageReader page(run);
    std::string const key = std::string("claude:") + kSession;
    std::string const pill = "Array.from(VornaStrata.root().querySelectorAll('[data-s]')).find((n) => n.getAttribute('data-s') === '"
        + key + "' && n.getBoundingClientRect().width > 0)";
    ASSERT_TRUE(page.wait_for("!st.closed && !!(" + pill + ")", "true", 60s)) << run.every_line();
    auto const at = page.read("(() => { const r = (" + pill + ").getBoundingClientRect(); return (r.left + Math.min(r.width / 2, 12)) * ZOOM"
        " + ' ' + (r.top + r.height / 2) * ZOOM; })()");
    ASSERT_TRUE(at);
    double const x = std::strtod(at->c_str(), nullptr);
    double const y = std::strtod(at->c_str() + at->find(' '), nullptr);

    GdkWindow* view = nullptr;
    ASSERT_TRUE(vorna::testing::run_until(app, [&] { return (view = vorna::testing::web_view_window()) != nullptr; }, 5s));
    put_button(view, GDK_BUTTON_PRESS, x, y);
    put_button(view, GDK_BUTTON_RELEASE, x, y);

    // The reader opens on the session and shows its prompt, read from the
    // transcript through the application's own session_turns.
    std::string const shown = "(() => { const c = VornaHooks.get('VornaReader').conv('" + key + "'); const sc = document.querySelector('.det .dscroll');"
        " return !!(c && c.state === 'ok' && c.data.source === 'transcript' && sc && sc.dataset.k === '" + key + "'"
        " && sc.querySelector('.tn.you') && sc.querySelector('.tn.you').textContent.includes('Tidy the release notes')); })()";
    EXPECT_TRUE(page.wait_for(shown, "true", 30s))
        << page.read("(() => { const c = VornaHooks.get('VornaReader').conv(st.sel); return JSON.stringify([c && c.state, c && c.err, c && c.data && c.data.source, c && c.data && c.data.items.length, window.__errs.slice(0, 3)]).slice(0, 300); })()")
               .value_or("?")
        << run.every_line();
    EXPECT_EQ(page.read("st.sel + ' ' + window.__errs.length"), key + " 0")
        << page.read("JSON.stringify(window.__errs.slice(0, 3)).slice(0, 300)").value_or("?")
        << run.every_line();
}
