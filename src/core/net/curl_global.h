// libcurl's process-wide initialisation, done once for every client in the program.
#pragma once

namespace orvane {

// Initialises libcurl on the first call (thread-safe) and returns its result as a CURLcode value:
// 0 (CURLE_OK) when curl is usable. Every later call returns the same value.
int curl_global_init_code();

}
