/*
 * Runs libcurl's global set-up behind a once-flag and keeps its result.
 */
#include "core/net/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace orvane {

int curl_global_init_code()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    // Concurrent first callers block here until result is set; a failure is kept, never retried.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return static_cast<int>(result);
}

}
