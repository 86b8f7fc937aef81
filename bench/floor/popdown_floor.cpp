// The floor of any program built on this stack, for popdown_memory_bench to
// measure beside the pop-down: a GTK 3 window (with the screen's RGBA
// visual, like the pop-down's) holding one WebKitWebView that loads a small
// page through a custom scheme. A measuring tool, not part of the program.
//
//   popdown_floor [--size WIDTHxHEIGHT] [--composited]
//
// By default its web view paints as the program's do, into a shared bitmap
// with hardware acceleration turned off, so that the bench measures the
// program against what the same painting costs on its own. --composited
// keeps WebKit's default, composited painting instead: a floor that holds
// some 50 MiB more once shown, kept for comparison.
//
// It prints its pid and then "ready" once the page has loaded; on standard
// input "show" maps the window, "hide" unmaps it and "quit" ends it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Enough colours for the bench's "page drawn" test (more than 40 distinct).
char const kPage[] = "<!doctype html><html><head><style>"
                     "html,body{margin:0;height:100%;font:13px sans-serif}"
                     "body{background:linear-gradient(135deg,#f4f1ea,#2a4b8d);color:#222}"
                     "p{margin:16px}</style></head><body><p>floor</p></body></html>";

GtkWidget* window = nullptr;

void on_scheme(WebKitURISchemeRequest* request, gpointer)
{
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer)
{
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    if (std::strncmp(line, "show", 4) == 0)
        gtk_window_present(GTK_WINDOW(window));
    else if (std::strncmp(line, "hide", 4) == 0)
        gtk_widget_hide(window);
    else if (std::strncmp(line, "quit", 4) == 0)
        gtk_main_quit();
    g_free(line);
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    int width = 900;
    int height = 600;
    bool composited = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (std::strcmp(argv[i], "--composited") == 0)
            composited = true;
    }
    gtk_init(&argc, &argv);
    std::printf("%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", on_scheme, nullptr, nullptr);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 100, 40);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    GtkWidget* view = webkit_web_view_new_with_context(context);
    if (!composited) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GdkRGBA const clear {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/");

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    gtk_main();
    return 0;
}
