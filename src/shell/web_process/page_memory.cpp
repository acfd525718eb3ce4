// A web process extension (liborvane-page.so, loaded by WebKit into each web process of the
// window's context): on the message "orvane.collect-garbage" from the window it collects the page's
// script heap at once and returns the freed pages. A page that stays open after a long chat was left
// would otherwise hold that chat's garbage until the engine's next full collection, which an idle
// page never causes.
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cstring>

namespace {

constexpr const char* collect_message = "orvane.collect-garbage";

// The engine's synchronous full collection is exported, but only declared in its private headers;
// looked up so that an engine without it still gets the public hint.
using Collect = void (*)(JSContextRef);

Collect full_collection()
{
    static const Collect found = [] {
        void* symbol = ::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return symbol ? reinterpret_cast<Collect>(symbol) : &JSGarbageCollect;
    }();
    return found;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (std::strcmp(webkit_user_message_get_name(message), collect_message) != 0)
        return FALSE;
    // The page's context in the C interface, which the collection takes, is reached only through
    // calls WebKit has marked as going away.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context)
        full_collection()(context);
    ::malloc_trim(0);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
