#include "shell/gtk/gtk_web_context.h"

#include "platform/paths.h"
#include "shell/bridge/front_end.h"
#include "shell/front_ends/window_module.h"
#include "shell/gtk/gtk_page_script.h"

#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace orvane::shell {

namespace {

constexpr const char* scheme = "orvane";

void finish_with_error(WebKitURISchemeRequest* request, const char* message)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// UI thread: WebKit calls the scheme handler on the thread that created the context.
void serve_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& host = *static_cast<FrontEndHost*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_app_origin_uri(uri)) {
        // Only the host "app" is the program's own origin.
        finish_with_error(request, "not found");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse asset;
    try {
        asset = host.serve_asset(path ? path : "/");
    } catch (const std::exception& error) {
        // Nothing may be thrown back into WebKit.
        spdlog::error("[gtk] serving {}: {}", uri, error.what());
        finish_with_error(request, "not found");
        return;
    }

    const gsize length = asset.body.size();
    GBytes* bytes = g_bytes_new(asset.body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
    if (!asset.mime_type.empty())
        webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
    if (asset.content_security_policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", asset.content_security_policy->c_str());
        // The response takes over the headers.
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// How the web process gives memory back. Left alone, what a long conversation used stays with it
// after the user moves to another chat: the removed messages are garbage that the script engine
// frees only at its next full collection, which an idle page never causes. The chat page asks for
// that collection when it lets a conversation go (GtkWebWindow::collect_page_garbage); this handler
// bounds what is left. WebKit's defaults (a limit of the machine's memory up to 3 GB, checked every
// 30 s) never act at the program's size, so its pressure handler gets a limit near it, measured on
// the process's private dirty anonymous memory (about 21 to 30 MB for an idle window): from 38 MB
// it drops caches, from 42 MB it also collects the script heap, drops compiled code and returns
// free pages (a check or two each). 50 short messages and a switch to an empty chat leave about
// 37 MB, as much as the chat on screen held: a threshold low enough to collect after the switch fires
// at every check all through such a chat, and the compiled code it throws away every 5 s is
// compiled again, which on an idle machine grew the process by tens of MB. While a long
// conversation on screen keeps it above 42 MB this repeats at each check: compiled code thrown away
// (and a full collection when none ran lately), the price of the bound. Never killed for its size.
WebKitMemoryPressureSettings* page_memory_pressure_settings()
{
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, 84);                // MB
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.45);  // 38 MB: caches
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);          // 42 MB: collection too
    webkit_memory_pressure_settings_set_poll_interval(settings, 5);               // seconds
    return settings;
}

// The folder of the program's web process extension (liborvane-page.so): ORVANE_WEB_EXTENSIONS_DIR
// when set, else beside the executable as the window module is; none when it is missing, and the
// page then goes without the collections it asks for.
std::optional<std::filesystem::path> web_extensions_dir()
{
    for (const auto& folder : shipped_file_candidates("ORVANE_WEB_EXTENSIONS_DIR", "web-extensions")) {
        std::error_code missing;
        if (std::filesystem::exists(folder / "liborvane-page.so", missing))
            return folder;
    }
    return std::nullopt;
}

}  // namespace

Result<WebKitWebContext*> create_app_web_context(FrontEndHost& host)
{
    const std::filesystem::path data = platform::app_data_dir();
    const std::filesystem::path web_data = data / "WebKit";
    const std::filesystem::path cache = data / "Cache";
    for (const auto& folder : {web_data, cache}) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return fail("无法创建网页数据目录", folder.string() + ": " + error.message());
    }

    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitMemoryPressureSettings* pressure = page_memory_pressure_settings();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    if (!context)
        return fail("无法创建网页视图", "g_object_new(WEBKIT_TYPE_WEB_CONTEXT) returned null");

    if (const auto extensions = web_extensions_dir())
        webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
    else
        spdlog::warn("[gtk] no web process extension (liborvane-page.so) beside the program: a left chat's "
                     "memory is given back only under the pressure handler");
    webkit_web_context_register_uri_scheme(context, scheme, serve_request, &host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    spdlog::debug("[gtk] web context with data in {}", web_data.string());
    return context;
}

}  // namespace orvane::shell
