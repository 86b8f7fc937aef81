#include "src/platform/gtk/gtk_windows.h"

#include "src/platform/gtk/gtk_app.h"

#include "engine/foundations/text.h"

#include "src/platform/gtk/gio_session_desktop.h"
#include "src/platform/gtk/gtk_input.h"
#include "src/platform/gtk/gtk_x11.h"
#include "src/platform/gtk/page_extension.h"
#include "src/platform/guard.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vorna::platform::gtk {

namespace {

// One reply the page waits for. It is answered once: a later answer is
// dropped, and a reply nobody answered rejects when the last copy goes.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;
    ~PendingReply()
    {
        if (!m_answered)
            webkit_script_message_reply_return_error_message(m_reply, "the application gave no answer");
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }

    void answer(Result<PageReply> const& outcome)
    {
        if (m_answered)
            return;
        m_answered = true;
        if (!outcome) {
            webkit_script_message_reply_return_error_message(m_reply, outcome.error().c_str());
            return;
        }
        JSCValue* value = text_value(envelope(*outcome));
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    // Answers cross to the page's process as one string the bridge script
    // opens by its first letter: "j" and a JSON text, "b" and bytes that are
    // UTF-8 text (the page encodes them back), "x" and base64 of any others.
    // A string is the cheapest value to carry: nothing parses it on this
    // side.
    static std::string envelope(PageReply const& reply)
    {
        if (!reply.bytes)
            return "j" + reply.body;
        if (scanner::text::is_valid_utf8(reply.body))
            return "b" + reply.body;
        gchar* encoded = g_base64_encode(reinterpret_cast<guchar const*>(reply.body.data()), reply.body.size());
        std::string out = std::string("x") + encoded;
        g_free(encoded);
        return out;
    }

    JSCValue* text_value(std::string const& text) const
    {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(m_context, bytes);
        g_bytes_unref(bytes);
        return value;
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    bool m_answered = false;
};

// The page's one door to the application, put on every page before its own
// scripts: core.invoke(name, args) answers a promise of the command's answer;
// event.listen(name, handler) asks leave to listen and then hands every
// event of that name to the handler as {event, payload}. The application
// delivers events by calling __VORNA_EVENT__.
constexpr char kBridgeScript[] = R"js((function () {
  if (window.__VORNA__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.vorna;
  if (!port) return;
  const listeners = new Map();
  const encoder = new TextEncoder();
  const open = (reply) => {
    const kind = reply.charAt(0);
    if (kind === 'j') return JSON.parse(reply.slice(1));
    if (kind === 'b') return encoder.encode(reply.slice(1));
    const text = atob(reply.slice(1));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };
  const post = (message) => port.postMessage(message).then(open);
  // Events that come while their listen is still on its way wait for it.
  const waiting = new Map();
  const deliver = (name, payload) => {
    for (const handler of Array.from(listeners.get(name) || [])) {
      try { handler({ event: name, payload: payload }); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  Object.defineProperty(window, '__VORNA_EVENT__', {
    value: function (name, payload) {
      if (waiting.has(name) && !listeners.has(name)) waiting.get(name).push(payload);
      else deliver(name, payload);
    },
  });
  const bridge = {
    core: {
      invoke: (name, args) => post({ kind: 'invoke', cmd: String(name), args: args == null ? {} : args }),
    },
    event: {
      listen: (name, handler) => {
        const key = String(name);
        if (!waiting.has(key)) waiting.set(key, []);
        return post({ kind: 'listen', event: key }).then(() => {
          const first = !listeners.has(key);
          if (first) listeners.set(key, new Set());
          listeners.get(key).add(handler);
          const held = waiting.get(key) || [];
          waiting.delete(key);
          if (first) for (const payload of held) deliver(key, payload);
          return () => listeners.get(key).delete(handler);
        }, (error) => {
          waiting.delete(key);
          throw error;
        });
      },
    },
  };
  Object.defineProperty(window, '__VORNA__', { value: Object.freeze(bridge) });
})();)js";

// Strings arrive as they are; any other value as its JSON text, its
// objects' members in whatever order WebKit hands them over in (it follows
// its own maps, not the page's): the bridge reads them in any order.
std::string message_text(JSCValue* value)
{
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        std::string copy = text ? text : "";
        g_free(text);
        return copy;
    }
    char* json = jsc_value_to_json(value, 0);
    std::string copy = json ? json : "null";
    g_free(json);
    return copy;
}

// Addresses that a person's link click hands to the system's own opener.
bool opens_outside(std::string const& uri)
{
    auto const origin = origin_of(uri);
    return origin.starts_with("http://") || origin.starts_with("https://") || origin == "mailto:";
}

// Only in a Real run: a test run opens nothing a person would see.
void hand_to_system_opener(std::string const& uri)
{
    if (!guard_allows_side_effects())
        return;
    if (auto opened = open_in_default_app(uri); !opened)
        g_warning("cannot open %s: %s", uri.c_str(), opened.error().c_str());
}

bool is_link_click(WebKitNavigationAction* action)
{
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
        && webkit_navigation_action_is_user_gesture(action);
}

std::string request_uri(WebKitNavigationAction* action)
{
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
}

// The pages are small and mostly still, so the web process paints them
// into one shared bitmap instead of compositing them on the GPU: composited,
// the pop-down's page took twice the memory of a plain web view (most of it
// in the web process, never given back after hiding) and seconds to show
// the first time, while painted it costs no more than the plain view does
// composited, and opens in a fraction of that.
void paint_without_compositing(WebKitWebView* view)
{
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Nothing paints under the page where the screen can show it.
void make_transparent(GtkWidget* window, WebKitWebView* view)
{
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    GdkRGBA const clear {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
}

class GtkWebWindow final : public Window {
public:
    GtkWebWindow(WindowOptions const& options, WebKitWebContext* context)
        : m_label(options.label)
        , m_origin(origin_of(options.url))
        , m_frame {options.position ? options.position->x : 0, options.position ? options.position->y : 0,
              options.width, options.height}
    {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(m_window);
        gtk_window_set_title(window, options.title.c_str());
        gtk_window_set_default_size(window, static_cast<int>(options.width), static_cast<int>(options.height));
        gtk_window_set_resizable(window, options.resizable);
        gtk_window_set_decorated(window, options.decorations);
        gtk_window_set_focus_on_map(window, options.focused);
        m_base_limits.min_width = options.min_width;
        m_base_limits.min_height = options.min_height;
        apply_size_limits(m_base_limits);
        if (options.position)
            gtk_window_move(window, static_cast<int>(options.position->x), static_cast<int>(options.position->y));
        if (accessory_mode()) {
            gtk_window_set_skip_taskbar_hint(window, TRUE);
            gtk_window_set_skip_pager_hint(window, TRUE);
        }
        g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(m_window, "realize", G_CALLBACK(on_realize), this);

        m_content = webkit_user_content_manager_new();
        std::vector<std::string> scripts {kBridgeScript};
        scripts.insert(scripts.end(), options.init_scripts.begin(), options.init_scripts.end());
        for (auto const& script : scripts) {
            WebKitUserScript* user_script = webkit_user_script_new(script.c_str(),
                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                nullptr);
            webkit_user_content_manager_add_script(m_content, user_script);
            webkit_user_script_unref(user_script);
        }
        g_signal_connect(m_content, (std::string("script-message-with-reply-received::") + kPageMessageHandler).c_str(),
            G_CALLBACK(on_script_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(m_content, kPageMessageHandler,
            nullptr);

        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
            m_content, nullptr));
        paint_without_compositing(m_view);
        // The input watch comes before every other handler of the web view,
        // so that it sees each event as the web view is handed it.
        g_signal_connect(m_view, "event", G_CALLBACK(on_watched_input), this);
        // Then the first of the web view's own handlers: it sees pinches and scrolls
        // before the web view's own class handler does.
        g_signal_connect(m_view, "event", G_CALLBACK(on_view_event), this);
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
        if (options.transparent)
            make_transparent(m_window, m_view);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show(GTK_WIDGET(m_view));
        if (!options.url.empty())
            webkit_web_view_load_uri(m_view, options.url.c_str());
    }

    ~GtkWebWindow() override
    {
        if (GdkWindow* native = gtk_widget_get_window(m_window))
            gdk_window_remove_filter(native, on_x_event, this);
        g_signal_handlers_disconnect_by_data(m_content, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_object_unref(m_content);
        gtk_widget_destroy(m_window);
    }

    std::string const& label() const override { return m_label; }

    WindowFacts facts() const override
    {
        WindowFacts facts;
        facts.label = m_label;
        facts.class_name = "GtkWindow";
        facts.frame = m_frame;
        facts.visible = gtk_widget_get_visible(m_window);
        // The traits that keep a test window out of sight are read back from
        // the X server where it holds them, so a report shows what really is.
        facts.alpha = x11::window_opacity(m_window).value_or(m_alpha);
        facts.ignores_mouse = x11::input_shape_empty(m_window).value_or(m_ignores_mouse);
        facts.level = server_level();
        facts.focused = m_focused;
        facts.scale = gtk_widget_get_scale_factor(m_window);
        return facts;
    }

    void order_in(Order order) override
    {
        gtk_widget_show(m_window);
        GdkWindow* native = gtk_widget_get_window(m_window);
        if (!native)
            return;
        // An alpha asked for before the window had its X window.
        gdk_window_set_opacity(native, m_alpha);
        if (order == Order::Above)
            gdk_window_raise(native);
        else
            gdk_window_lower(native);
    }

    void order_out() override
    {
        gtk_widget_hide(m_window);
    }

    void make_key() override
    {
        gtk_window_present_with_time(GTK_WINDOW(m_window), x11::server_time(m_window));
    }

    void set_origin(Point origin) override
    {
        m_frame.x = origin.x;
        m_frame.y = origin.y;
        gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(std::lround(origin.x)),
            static_cast<int>(std::lround(origin.y)));
    }

    void set_size(double width, double height) override
    {
        m_frame.width = width;
        m_frame.height = height;
        gtk_window_resize(GTK_WINDOW(m_window), std::max(1, static_cast<int>(std::lround(width))),
            std::max(1, static_cast<int>(std::lround(height))));
    }

    void set_alpha(double alpha) override
    {
        m_alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
        gtk_widget_set_opacity(m_window, m_alpha);
        // GTK leaves a window with an RGBA visual to paint its own alpha and
        // never tells the X server; the window's opacity property is what a
        // compositor follows, so it is set here for every toplevel.
        if (GdkWindow* native = gtk_widget_get_window(m_window))
            gdk_window_set_opacity(native, m_alpha);
    }

    // An empty input shape lets every click through to what lies below.
    void set_ignores_mouse(bool ignores) override
    {
        m_ignores_mouse = ignores;
        if (!ignores) {
            gtk_widget_input_shape_combine_region(m_window, nullptr);
            return;
        }
        cairo_region_t* nothing = cairo_region_create();
        gtk_widget_input_shape_combine_region(m_window, nothing);
        cairo_region_destroy(nothing);
    }

    // X11 knows three layers: above, normal and below; every level under the
    // normal one, the desktop's included, is "below".
    void set_level(int level) override
    {
        m_level = level;
        GtkWindow* window = GTK_WINDOW(m_window);
        gtk_window_set_keep_above(window, level > kNormalLevel);
        gtk_window_set_keep_below(window, level < kNormalLevel);
    }

    // The layer the X server's _NET_WM_STATE puts the window in: "below"
    // keeps the level asked for when that was below too, else stands for
    // the lowest level; "above" likewise. An unrealized window reports the
    // level asked for.
    int server_level() const
    {
        if (!gtk_widget_get_realized(m_window) || !x11::display_is_x11())
            return m_level;
        auto const states = x11::atom_names(m_window, "_NET_WM_STATE");
        auto const has = [&](std::string_view name) { return std::ranges::find(states, name) != states.end(); };
        if (has("_NET_WM_STATE_BELOW"))
            return m_level < kNormalLevel ? m_level : kBelowDesktopLevel;
        if (has("_NET_WM_STATE_ABOVE"))
            return m_level > kNormalLevel ? m_level : kFloatingLevel;
        return kNormalLevel;
    }

    std::string make_panel() override
    {
        set_panel_mode(PanelMode::Docked);
        return "panel";
    }

    // Docked: an undecorated utility window on every workspace, above the
    // others, in no taskbar or pager. Torn off: a normal window the window
    // manager handles like any other, still above. GDK writes the type
    // hint into _NET_WM_WINDOW_TYPE at once, also on a mapped window, and
    // EWMH window managers follow a change of it.
    void set_panel_mode(PanelMode mode) override
    {
        GtkWindow* window = GTK_WINDOW(m_window);
        bool const docked = mode == PanelMode::Docked;
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_skip_taskbar_hint(window, docked || accessory_mode());
        gtk_window_set_skip_pager_hint(window, docked || accessory_mode());
        gtk_window_set_type_hint(window, docked ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL);
        if (docked)
            gtk_window_stick(window);
        else
            gtk_window_unstick(window);
        m_level = std::max(m_level, kFloatingLevel);
    }

    void set_size_limits(std::optional<SizeLimits> limits) override
    {
        apply_size_limits(limits ? *limits : m_base_limits);
    }

    void keep_from_window_manager() override { x11::keep_from_window_manager(m_window); }

    void on_event(WindowEventHandler handler) override { m_on_event = std::move(handler); }

    [[nodiscard]] Result<void> begin_move_drag(Point pointer) override
    {
        if (!gtk_widget_get_mapped(m_window))
            return std::unexpected(std::string("the window is not on screen"));
        gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, static_cast<int>(std::lround(pointer.x)),
            static_cast<int>(std::lround(pointer.y)), x11::server_time(m_window));
        return {};
    }

    [[nodiscard]] Result<void> begin_resize_drag(std::string const& edges, Point pointer) override
    {
        auto edge = window_edge(edges);
        if (!edge)
            return std::unexpected("no window edge is called \"" + edges + "\"");
        if (!gtk_widget_get_mapped(m_window))
            return std::unexpected(std::string("the window is not on screen"));
        gtk_window_begin_resize_drag(GTK_WINDOW(m_window), *edge, 1, static_cast<int>(std::lround(pointer.x)),
            static_cast<int>(std::lround(pointer.y)), x11::server_time(m_window));
        return {};
    }

    void on_gesture(GestureHandler handler) override { m_on_gesture = std::move(handler); }

    std::string watch_input(InputWatcher watcher) override
    {
        bool const again = static_cast<bool>(m_input_watcher);
        m_input_watcher = std::move(watcher);
        std::string const how = again ? " already" : " recorded";
        return "scroll" + how + ", first press" + how + " on " + G_OBJECT_TYPE_NAME(m_view);
    }

    [[nodiscard]] Result<void> deliver_input(SyntheticInput const& input) override
    {
        return input::deliver(GTK_WIDGET(m_view), input, m_synthetic_pinch_scale);
    }

    std::optional<bool> topmost_at(std::vector<Point> const& points) const override
    {
        return x11::topmost_at(m_window, points);
    }

    std::vector<std::string> report_lines() const override
    {
        return input::report_lines({m_window, GTK_WIDGET(m_view), m_level, m_alpha, m_ignores_mouse,
            static_cast<bool>(m_on_gesture)});
    }

    [[nodiscard]] Result<void> set_zoom(double zoom) override
    {
        if (!std::isfinite(zoom) || zoom <= 0)
            return std::unexpected("zoom must be a positive number");
        webkit_web_view_set_zoom_level(m_view, zoom);
        return {};
    }

    void evaluate_script(std::string const& script) override
    {
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr, nullptr, nullptr);
    }

    void on_page_message(PageMessage handler) override { m_on_message = std::move(handler); }

    void collect_garbage(std::function<void(bool)> done) override
    {
        auto* ask = new GarbageAsk {std::move(done), g_cancellable_new(), 0};
        ask->timeout = g_timeout_add(kGarbageAnswerWaitMs, on_garbage_answer_late, ask);
        WebKitUserMessage* message = webkit_user_message_new(kCollectGarbageMessage, nullptr);
        webkit_web_view_send_message_to_page(m_view, message, ask->cancellable, on_garbage_answer, ask);
    }

    GtkWidget* widget() const { return m_window; }

private:
    // A full collection of a page takes well under a second; a page that
    // has not answered by then is taken as one that cannot.
    static constexpr guint kGarbageAnswerWaitMs = 2000;

    // One request for a collection, owned by its answer, which always comes
    // (a late one as a cancellation): the window may be gone by then.
    struct GarbageAsk {
        std::function<void(bool)> done;
        GCancellable* cancellable;
        guint timeout;
    };

    static gboolean on_garbage_answer_late(gpointer data)
    {
        auto* ask = static_cast<GarbageAsk*>(data);
        ask->timeout = 0;
        g_cancellable_cancel(ask->cancellable);
        return G_SOURCE_REMOVE;
    }

    static void on_garbage_answer(GObject* view, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<GarbageAsk> ask(static_cast<GarbageAsk*>(data));
        if (ask->timeout)
            g_source_remove(ask->timeout);
        g_object_unref(ask->cancellable);
        GError* error = nullptr;
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        bool collected = false;
        if (reply) {
            GVariant* parameters = webkit_user_message_get_parameters(reply);
            collected = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN)
                && g_variant_get_boolean(parameters);
            g_object_unref(reply);
        }
        g_clear_error(&error);
        ask->done(collected);
    }

    static std::optional<GdkWindowEdge> window_edge(std::string const& edges)
    {
        static constexpr std::pair<char const*, GdkWindowEdge> kEdges[] = {
            {"n", GDK_WINDOW_EDGE_NORTH}, {"s", GDK_WINDOW_EDGE_SOUTH}, {"e", GDK_WINDOW_EDGE_EAST},
            {"w", GDK_WINDOW_EDGE_WEST}, {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
            {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}, {"en", GDK_WINDOW_EDGE_NORTH_EAST},
            {"wn", GDK_WINDOW_EDGE_NORTH_WEST}, {"es", GDK_WINDOW_EDGE_SOUTH_EAST}, {"ws", GDK_WINDOW_EDGE_SOUTH_WEST}};
        for (auto const& [name, edge] : kEdges) {
            if (edges == name)
                return edge;
        }
        return std::nullopt;
    }

    // The web view gives a scroll its page did not take back to GTK, which
    // delivers it once more: the same time, place, keys and travel.
    static constexpr std::size_t kScrollsRemembered = 16;
    using ScrollKey = std::tuple<guint32, double, double, guint, GdkScrollDirection, double, double>;
    static ScrollKey scroll_key(GdkEventScroll const& scroll)
    {
        return {scroll.time, scroll.x, scroll.y, scroll.state, scroll.direction, scroll.delta_x, scroll.delta_y};
    }

    bool seen_before(GdkEventScroll const& scroll)
    {
        auto const key = scroll_key(scroll);
        bool const again = m_last_scroll == key;
        m_last_scroll = key;
        return again;
    }

    // A limit of 0 is no limit.
    void apply_size_limits(SizeLimits const& limits)
    {
        GdkGeometry hints {};
        int mask = 0;
        if (limits.min_width > 0 || limits.min_height > 0) {
            hints.min_width = static_cast<int>(std::lround(limits.min_width));
            hints.min_height = static_cast<int>(std::lround(limits.min_height));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (limits.max_width > 0 || limits.max_height > 0) {
            hints.max_width = limits.max_width > 0 ? static_cast<int>(std::lround(limits.max_width)) : G_MAXINT;
            hints.max_height = limits.max_height > 0 ? static_cast<int>(std::lround(limits.max_height)) : G_MAXINT;
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, mask ? &hints : nullptr,
            static_cast<GdkWindowHints>(mask));
    }

    void tell(WindowEvent const& event) const
    {
        if (m_on_event)
            m_on_event(event);
    }

    // The frame as the window manager placed it; until it does, the one
    // asked for. A configure-event at a new place is a move.
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data)
    {
        auto* self = static_cast<GtkWebWindow*>(data);
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        Point const place {static_cast<double>(x), static_cast<double>(y)};
        bool const moved = self->m_placed && *self->m_placed != place;
        self->m_placed = place;
        self->m_frame = {place.x, place.y, static_cast<double>(event->width), static_cast<double>(event->height)};
        if (moved)
            self->tell(WindowEvent {WindowEvent::Kind::Moved});
        return FALSE;
    }

    // A window manager's close button leaves the window to the handler;
    // without one it hides the window. Only close() ends it.
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<GtkWebWindow*>(data);
        if (self->m_on_event)
            self->tell(WindowEvent {WindowEvent::Kind::CloseRequested});
        else
            gtk_widget_hide(widget);
        return TRUE;
    }

    // The focus is read from the X server's own focus events: GDK's
    // focus-out also comes when a grab takes the keyboard for a moment (the
    // window manager's resize, a global shortcut, Alt+F4), which must not
    // count as the window losing the focus.
    static void on_realize(GtkWidget* widget, gpointer data)
    {
        gdk_window_add_filter(gtk_widget_get_window(widget), on_x_event, data);
    }

    static GdkFilterReturn on_x_event(GdkXEvent* event, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<GtkWebWindow*>(data);
        auto const move = x11::focus_move(event, self->m_window);
        if (move == x11::FocusMove::Kept || (move == x11::FocusMove::In) == self->m_focused)
            return GDK_FILTER_CONTINUE;
        self->m_focused = move == x11::FocusMove::In;
        self->tell(WindowEvent {WindowEvent::Kind::FocusChanged, self->m_focused});
        return GDK_FILTER_CONTINUE;
    }

    // Every scroll the web view is handed (once: a scroll its page did not
    // take comes again) and every press into a window that is not active,
    // which GTK lets act at once. Only looked at: the event goes on.
    static gboolean on_watched_input(GtkWidget*, GdkEvent* event, gpointer data)
    {
        auto* self = static_cast<GtkWebWindow*>(data);
        if (!self->m_input_watcher)
            return FALSE;
        if (event->type == GDK_SCROLL) {
            // The page answers a scroll later than the next ones may come,
            // so a scroll handed back is looked for among the last few.
            auto const key = scroll_key(event->scroll);
            auto& seen = self->m_watched_scrolls;
            if (std::ranges::find(seen, key) != seen.end())
                return FALSE;
            seen.push_back(key);
            if (seen.size() > kScrollsRemembered)
                seen.pop_front();
            self->m_input_watcher(input::scroll_sighting(event->scroll));
            return FALSE;
        }
        if (event->type == GDK_BUTTON_PRESS && !gtk_window_is_active(GTK_WINDOW(self->m_window))) {
            InputSighting sighting;
            sighting.kind = InputSighting::Kind::FirstMouse;
            sighting.x = event->button.x;
            sighting.y = event->button.y;
            self->m_input_watcher(sighting);
        }
        return FALSE;
    }

    // Pinches go to the handler and no further, so the web view's own pinch
    // zoom never runs; scrolls are only looked at. The pinch's scale is
    // cumulative: each step hands on its change.
    static gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data)
    {
        auto* self = static_cast<GtkWebWindow*>(data);
        if (!self->m_on_gesture)
            return FALSE;
        bool const focused = gtk_window_is_active(GTK_WINDOW(self->m_window));
        if (event->type == GDK_SCROLL) {
            if (self->seen_before(event->scroll))
                return FALSE;
            bool const zoom = (event->scroll.state & GDK_CONTROL_MASK) != 0;
            self->m_on_gesture({zoom ? GestureEvent::Kind::ZoomScroll : GestureEvent::Kind::Scroll, 0,
                event->scroll.x, event->scroll.y, focused});
            return FALSE;
        }
        if (event->type != GDK_TOUCHPAD_PINCH)
            return FALSE;
        auto const& pinch = event->touchpad_pinch;
        GestureEvent gesture {GestureEvent::Kind::PinchUpdate, 0, pinch.x, pinch.y, focused};
        switch (pinch.phase) {
        case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN:
            gesture.kind = GestureEvent::Kind::PinchBegin;
            self->m_pinch_scale = 1;
            break;
        case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE:
            gesture.magnification = self->m_pinch_scale > 0 ? pinch.scale / self->m_pinch_scale - 1 : 0;
            self->m_pinch_scale = pinch.scale;
            break;
        case GDK_TOUCHPAD_GESTURE_PHASE_END:
            gesture.kind = GestureEvent::Kind::PinchEnd;
            break;
        default:
            gesture.kind = GestureEvent::Kind::PinchCancel;
            break;
        }
        self->m_on_gesture(gesture);
        return TRUE;
    }

    bool from_our_page() const
    {
        char const* uri = webkit_web_view_get_uri(m_view);
        return uri && !m_origin.empty() && origin_of(uri) == m_origin;
    }

    // The web view stays on its own origin: a navigation anywhere else is
    // refused, and a person's click on a web or mail link opens it in the
    // system's own application instead.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
        WebKitPolicyDecisionType type, gpointer data)
    {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        auto* self = static_cast<GtkWebWindow*>(data);
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto const uri = request_uri(action);
        if (origin_of(uri) == self->m_origin && !self->m_origin.empty())
            return FALSE;
        webkit_policy_decision_ignore(decision);
        if (is_link_click(action) && opens_outside(uri))
            hand_to_system_opener(uri);
        return TRUE;
    }

    // No page opens a window of its own.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer)
    {
        auto const uri = request_uri(action);
        if (is_link_click(action) && opens_outside(uri))
            hand_to_system_opener(uri);
        return nullptr;
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
        gpointer data)
    {
        auto* self = static_cast<GtkWebWindow*>(data);
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        if (!self->from_our_page()) {
            pending->answer(std::unexpected(std::string("messages are taken only from the application's page")));
            return TRUE;
        }
        if (!self->m_on_message) {
            pending->answer(std::unexpected(std::string("the application takes no messages yet")));
            return TRUE;
        }
        self->m_on_message(message_text(value),
            [pending](Result<PageReply> outcome) { pending->answer(outcome); });
        return TRUE;
    }

    std::string m_label;
    std::string m_origin;
    Rect m_frame;
    double m_alpha = 1;
    bool m_ignores_mouse = false;
    int m_level = kNormalLevel;
    SizeLimits m_base_limits;
    std::optional<Point> m_placed;
    bool m_focused = false;
    double m_pinch_scale = 1;
    std::optional<ScrollKey> m_last_scroll;
    std::deque<ScrollKey> m_watched_scrolls;
    InputWatcher m_input_watcher;
    double m_synthetic_pinch_scale = 1;
    WindowEventHandler m_on_event;
    GestureHandler m_on_gesture;
    GtkWidget* m_window = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebView* m_view = nullptr;
    PageMessage m_on_message;
};

class GtkWindows final : public Windows {
public:
    ~GtkWindows() override
    {
        m_windows.clear();
        if (m_shared_context)
            g_object_unref(m_shared_context);
        if (m_private_context)
            g_object_unref(m_private_context);
    }

    [[nodiscard]] Result<Window*> create(WindowOptions const& options) override
    {
        if (!gdk_display_get_default())
            return std::unexpected("cannot open the window \"" + options.label + "\": no display");
        if (options.label.empty())
            return std::unexpected(std::string("a window needs a label"));
        if (find(options.label))
            return std::unexpected("a window labelled \"" + options.label + "\" is open already");
        WebKitWebContext* context = options.private_storage ? private_context() : shared_context();
        m_windows.push_back(std::make_unique<GtkWebWindow>(options, context));
        m_made_window = true;
        return m_windows.back().get();
    }

    Window* find(std::string const& label) override
    {
        for (auto const& window : m_windows) {
            if (window->label() == label)
                return window.get();
        }
        return nullptr;
    }

    std::vector<Window*> all() override
    {
        std::vector<Window*> windows;
        for (auto const& window : m_windows)
            windows.push_back(window.get());
        return windows;
    }

    void close(std::string const& label) override
    {
        std::erase_if(m_windows, [&](auto const& window) { return window->label() == label; });
    }

    void serve_scheme(std::string const& scheme, SchemeServer server) override
    {
        auto& kept = m_servers[scheme];
        if (kept) {
            *kept = std::move(server);
            return;
        }
        kept = std::make_shared<SchemeServer>(std::move(server));
        register_scheme(shared_context(), scheme, kept);
        if (m_private_context)
            register_scheme(m_private_context, scheme, kept);
    }

    Result<void> keep_web_storage_in(WebStorageFolders const& folders) override
    {
        if (m_shared_context && m_storage != folders)
            return std::unexpected("the web views keep their storage where it was made already ("
                + (m_storage ? m_storage->cache : std::string("the toolkit's own folders")) + ")");
        m_storage = folders;
        return {};
    }

    Result<void> load_page_extension(std::string const& folder) override
    {
        auto const file = folder + "/" + VORNA_PAGE_EXTENSION_FILE;
        if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR))
            return std::unexpected("there is no page extension at " + file);
        if (m_made_window)
            return std::unexpected(std::string("the page extension comes too late: a web view is made already"));
        m_page_extension_folder = folder;
        webkit_web_context_set_web_extensions_directory(shared_context(), folder.c_str());
        if (m_private_context)
            webkit_web_context_set_web_extensions_directory(m_private_context, folder.c_str());
        return {};
    }

private:
    // The scheme's pages are a secure context, and their own fetches of it
    // pass the cross-origin checks.
    static void register_scheme(WebKitWebContext* context, std::string const& scheme,
        std::shared_ptr<SchemeServer> const& server)
    {
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
            new std::shared_ptr<SchemeServer>(server), [](gpointer data) {
                delete static_cast<std::shared_ptr<SchemeServer>*>(data);
            });
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
    {
        auto const& server = **static_cast<std::shared_ptr<SchemeServer>*>(data);
        char const* path = webkit_uri_scheme_request_get_path(request);
        auto answer = server ? server(path ? path : "/") : std::nullopt;
        if (!answer) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found",
                webkit_uri_scheme_request_get_uri(request));
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        finish_with(request, std::move(*answer));
    }

    static void finish_with(WebKitURISchemeRequest* request, SchemeAnswer answer)
    {
        auto const size = static_cast<gint64>(answer.body.size());
        auto* body = new std::string(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
            [](gpointer kept) { delete static_cast<std::string*>(kept); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (auto const& [name, value] : answer.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // One web context for every window without private storage, made when
    // first needed and kept as long as the windows. With folders given, its
    // caches and data go there, inside the application's own folders, and
    // not into folders the toolkit names after the program.
    WebKitWebContext* shared_context()
    {
        if (m_shared_context)
            return m_shared_context;
        if (!m_storage) {
            m_shared_context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
            return m_shared_context;
        }
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-cache-directory",
            m_storage->cache.c_str(), "base-data-directory", m_storage->data.c_str(), nullptr);
        m_shared_context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        return m_shared_context;
    }

    // One web context for every window with private storage: its website
    // data manager is ephemeral, so nothing of it reaches the disk.
    WebKitWebContext* private_context()
    {
        if (!m_private_context) {
            WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
            m_private_context = webkit_web_context_new_with_website_data_manager(manager);
            g_object_unref(manager);
            if (m_page_extension_folder)
                webkit_web_context_set_web_extensions_directory(m_private_context, m_page_extension_folder->c_str());
            for (auto const& [scheme, server] : m_servers)
                register_scheme(m_private_context, scheme, server);
        }
        return m_private_context;
    }

    std::vector<std::unique_ptr<GtkWebWindow>> m_windows;
    std::optional<WebStorageFolders> m_storage;
    WebKitWebContext* m_shared_context = nullptr;
    bool m_made_window = false;
    std::optional<std::string> m_page_extension_folder;
    WebKitWebContext* m_private_context = nullptr;
    // Shared with the web contexts, which may outlive these windows.
    std::map<std::string, std::shared_ptr<SchemeServer>> m_servers;
};

} // namespace

std::unique_ptr<Windows> make_gtk_windows()
{
    return std::make_unique<GtkWindows>();
}

std::string origin_of(std::string const& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (url.compare(colon + 1, 2, "//") != 0)
        return scheme + ":";
    auto authority_start = colon + 3;
    auto authority_end = url.find_first_of("/?#", authority_start);
    std::string authority = url.substr(authority_start, authority_end == std::string::npos
            ? std::string::npos
            : authority_end - authority_start);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    for (char& c : authority)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme + "://" + authority;
}

std::vector<std::string> window_atoms(Window& window, std::string const& property)
{
    auto* web_window = dynamic_cast<GtkWebWindow*>(&unguarded_window(window));
    return web_window ? x11::atom_names(web_window->widget(), property.c_str()) : std::vector<std::string> {};
}

GtkWindow* toplevel_of(Window& window)
{
    auto* web_window = dynamic_cast<GtkWebWindow*>(&unguarded_window(window));
    return web_window ? GTK_WINDOW(web_window->widget()) : nullptr;
}

} // namespace vorna::platform::gtk
