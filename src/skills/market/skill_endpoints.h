// The outside services of the skills: the skills hub and the maker's web site (its skills index and
// its web API). The hub's base address is compiled in and can be replaced through the environment,
// so tests point it at a loopback stand-in. The site's address is the one the online services use
// (online::site_address), which the commands hand in.
#pragma once
#include "core/result.h"
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::skills {

inline constexpr const char* skillhub_url_variable = "ORVANE_SKILLHUB_URL";
inline constexpr const char* user_agent = "Orvane/1.0";
inline constexpr std::size_t max_package_bytes = 64u << 20;  // one downloaded skill package
inline constexpr std::size_t max_document_bytes = 8u << 20;  // one JSON answer

// The hub's base address without a trailing "/".
std::string skillhub_base_url();
std::string skillhub_search_url();    // …/api/v1/search
std::string skillhub_download_url();  // …/api/v1/download
// `site` (the maker's site, without a trailing "/") + "/wp-content/downloads/skills.json".
std::string skills_index_url(std::string_view site);

// "404 Not Found"; a code without a standard phrase is followed by "<unknown status code>".
std::string status_line(int status);

// Every byte percent-encoded except ASCII letters, digits and "-._~" (a space as "%20").
std::string percent_encode(std::string_view text);

struct Download {
    int status = 0;
    std::string content_type;  // lowercased; empty when missing or not plain visible ASCII
    std::string body;
    bool cut = false;  // the body passed `max_bytes` and was not read further
};

// GET with the user agent (when `with_user_agent`) and a time-out for the whole exchange, the body
// read up to `max_bytes` (beyond, `cut` is set and the transfer stops; 0 reads the head only).
// Transport failures give the HTTP client's text.
// Blocking: call from a task.
Result<Download> http_get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_bytes,
                          bool with_user_agent = true);

}  // namespace orvane::skills
