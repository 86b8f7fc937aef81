#include "src/platform/gtk/gtk_windows.h"

#include "src/platform/gtk/gtk_app.h"

#include "engine/foundations/text.h"

#include "src/platform/gtk/gtk_x11.h"
#include "src/platform/guard.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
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
        JSCValue* value = json_value(envelope(*outcome));
        if (!value) {
            webkit_script_message_reply_return_error_message(m_reply, "the application's answer is not JSON");
            return;
        }
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    // Answers cross to the page's process as JSON, so every answer travels in
    // an envelope the bridge script opens: {"v": value}, or bytes as
    // {"b": text} when they are UTF-8 (the page encodes them back) and as
    // {"b64": base64} otherwise.
    static std::string envelope(PageReply const& reply)
    {
        if (!reply.bytes)
            return "{\"v\":" + reply.body + "}";
        std::string out;
        if (scanner::text::is_valid_utf8(reply.body)) {
            out = "{\"b\":";
            scanner::text::append_json_string(out, reply.body);
        } else {
            gchar* encoded = g_base64_encode(reinterpret_cast<guchar const*>(reply.body.data()), reply.body.size());
            out = std::string("{\"b64\":\"") + encoded + "\"";
            g_free(encoded);
        }
        return out + "}";
    }

    JSCValue* json_value(std::string const& text) const
    {
        JSCValue* value = jsc_value_new_from_json(m_context, text.c_str());
        if (value && jsc_context_get_exception(m_context)) {
            jsc_context_clear_exception(m_context);
            g_object_unref(value);
            return nullptr;
        }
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
    if (reply && 'v' in reply) return reply.v;
    if (reply && 'b' in reply) return encoder.encode(reply.b);
    const text = atob(reply.b64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };
  const post = (message) => port.postMessage(message).then(open);
  Object.defineProperty(window, '__VORNA_EVENT__', {
    value: function (name, payload) {
      const list = listeners.get(name);
      if (!list) return;
      for (const handler of Array.from(list)) {
        try { handler({ event: name, payload: payload }); } catch (error) { setTimeout(() => { throw error; }); }
      }
    },
  });
  const bridge = {
    core: {
      invoke: (name, args) => post({ kind: 'invoke', cmd: String(name), args: args == null ? {} : args }),
    },
    event: {
      listen: (name, handler) => post({ kind: 'listen', event: String(name) }).then(() => {
        const key = String(name);
        if (!listeners.has(key)) listeners.set(key, new Set());
        listeners.get(key).add(handler);
        return () => listeners.get(key).delete(handler);
      }),
    },
  };
  Object.defineProperty(window, '__VORNA__', { value: Object.freeze(bridge) });
})();)js";

// Strings arrive as they are; any other value as its JSON text.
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
        if (options.min_width > 0 || options.min_height > 0) {
            GdkGeometry hints {};
            hints.min_width = static_cast<int>(options.min_width);
            hints.min_height = static_cast<int>(options.min_height);
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (options.position)
            gtk_window_move(window, static_cast<int>(options.position->x), static_cast<int>(options.position->y));
        if (accessory_mode()) {
            gtk_window_set_skip_taskbar_hint(window, TRUE);
            gtk_window_set_skip_pager_hint(window, TRUE);
        }
        // A window manager's close button hides the window; only close() ends it.
        g_signal_connect(m_window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);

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
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show(GTK_WIDGET(m_view));
        if (!options.url.empty())
            webkit_web_view_load_uri(m_view, options.url.c_str());
    }

    ~GtkWebWindow() override
    {
        g_signal_handlers_disconnect_by_data(m_content, this);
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
        facts.alpha = m_alpha;
        facts.ignores_mouse = m_ignores_mouse;
        facts.level = m_level;
        facts.focused = gtk_window_is_active(GTK_WINDOW(m_window));
        return facts;
    }

    void order_in(Order order) override
    {
        gtk_widget_show(m_window);
        GdkWindow* native = gtk_widget_get_window(m_window);
        if (!native)
            return;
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

    std::string make_panel() override
    {
        GtkWindow* window = GTK_WINDOW(m_window);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_stick(window);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
        m_level = std::max(m_level, kFloatingLevel);
        return "panel";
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

    GtkWidget* widget() const { return m_window; }

private:
    // The frame as the window manager placed it; until it does, the one
    // asked for.
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data)
    {
        auto* self = static_cast<GtkWebWindow*>(data);
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        self->m_frame = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(event->width),
            static_cast<double>(event->height)};
        return FALSE;
    }

    bool from_our_page() const
    {
        char const* uri = webkit_web_view_get_uri(m_view);
        return uri && !m_origin.empty() && origin_of(uri) == m_origin;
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
        WebKitWebContext* context = options.private_storage ? private_context() : webkit_web_context_get_default();
        m_windows.push_back(std::make_unique<GtkWebWindow>(options, context));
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

private:
    // One web context for every window with private storage: its website
    // data manager is ephemeral, so nothing of it reaches the disk.
    WebKitWebContext* private_context()
    {
        if (!m_private_context) {
            WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
            m_private_context = webkit_web_context_new_with_website_data_manager(manager);
            g_object_unref(manager);
        }
        return m_private_context;
    }

    std::vector<std::unique_ptr<GtkWebWindow>> m_windows;
    WebKitWebContext* m_private_context = nullptr;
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

} // namespace vorna::platform::gtk
