// The page extension: WebKitGTK loads it into the web process of the
// application's web views when the application names its folder (a memory
// soak that asks for collections). There the page's scripts run, so there
// alone can their garbage be collected; the application asks for it with
// one message and the answer says whether a collection ran.

#include "src/platform/gtk/page_extension.h"

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <dlfcn.h>

namespace {

using Collection = void (*)(JSContextRef);

// JavaScriptCore's public JSGarbageCollect only makes the next collection
// come sooner. The library also carries the call its own tests use, which
// collects the whole heap before it returns: that is what a reading of the
// memory right after needs. It has no public header, so it is looked up.
Collection full_collection()
{
    static Collection const found =
        reinterpret_cast<Collection>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
    return found;
}

// The main frame's script context: every page of the process shares its
// heap, so collecting through it collects them all. The toolkit marks both
// calls as old, but gives no other way to reach a page's context that
// JavaScriptCore's C calls take.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
JSGlobalContextRef page_context(WebKitWebPage* page)
{
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    return frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
}
G_GNUC_END_IGNORE_DEPRECATIONS

bool collect(WebKitWebPage* page)
{
    JSGlobalContextRef context = page_context(page);
    if (!context)
        return false;
    if (auto const collection = full_collection()) {
        collection(context);
        return true;
    }
    JSGarbageCollect(context);
    return false;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), vorna::platform::gtk::kCollectGarbageMessage) != 0)
        return FALSE;
    bool const collected = collect(page);
    webkit_user_message_send_reply(message,
        webkit_user_message_new(vorna::platform::gtk::kCollectGarbageMessage, g_variant_new_boolean(collected)));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
