// The one web context that every GTK window shares: its data folders inside the program's data
// folder (so the start-up's cache wipe reaches them) and the scheme "orvane" that serves the pages
// of the app's origin "orvane://app" out of the front end host.
#pragma once
#include "core/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace orvane::shell {

class FrontEndHost;

// Creates the context with data in app_data_dir()/"WebKit" and its cache in app_data_dir()/"Cache",
// and registers "orvane" as a secure, CORS-enabled scheme whose host "app" is served by
// `host.serve_asset` with the MIME type and the Content-Security-Policy header it gives. The caller
// owns the returned reference (g_object_unref). UI thread; `host` outlives the context.
Result<WebKitWebContext*> create_app_web_context(FrontEndHost& host);

}  // namespace orvane::shell
