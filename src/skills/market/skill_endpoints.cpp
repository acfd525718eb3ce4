/*
 * Builds the addresses of the hub and of the skills index, and performs the size-capped GET that
 * fetches from them. The hub's addresses derive from a base that is read from the environment on
 * each call. http_get gathers status, type and body through two callbacks; an HTTP error status
 * and a body over the cap both come back as a successful result, so callers have to test `status`
 * and `cut` themselves.
 */
#include "skills/market/skill_endpoints.h"

#include "core/net/http_client.h"
#include "core/text/ascii.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

namespace orvane::skills {

namespace {

std::string base_from(const char* variable, std::string_view fallback)
{
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset.
    std::string base = value && *value ? value : std::string(fallback);
    // The paths appended later start with "/", so a base ending in "//" loses both slashes here to
    // avoid doubled ones.
    while (base.ends_with('/'))
        base.pop_back();
    return base;
}

const char* reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
    }
}

}  // namespace

std::string skillhub_base_url()
{
    return base_from(skillhub_url_variable, "https://skillhub.tarnwell.com");
}
std::string skillhub_search_url()
{
    return skillhub_base_url() + "/api/v1/search";
}
std::string skillhub_download_url()
{
    return skillhub_base_url() + "/api/v1/download";
}
std::string skills_index_url(std::string_view site)
{
    return fmt::format("{}/wp-content/downloads/skills.json", site);
}

std::string status_line(int status)
{
    const char* phrase = reason_phrase(status);
    // The code is padded to three digits: 404 gives "404 Not Found", 299 gives "299 <unknown
    // status code>".
    return fmt::format("{:03} {}", status, phrase ? phrase : "<unknown status code>");
}

std::string percent_encode(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as C3 would be formatted as a negative number; through
        // the cast "é" becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

Result<Download> http_get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_bytes,
                          bool with_user_agent)
{
    HttpRequest request;
    request.url = url;
    request.total_timeout = timeout;
    // Connecting may not take longer than the whole exchange is allowed to.
    request.connect_timeout = std::min(timeout, request.connect_timeout);
    if (with_user_agent)
        request.headers.emplace_back("User-Agent", user_agent);
    Download download;
    auto head = http_stream(
        request,
        [&](const HttpHead& got) {
            download.status = got.status;
            auto type = got.header("content-type").value_or("");
            // One control or non-ASCII character empties the whole type, which callers then see as
            // a missing header.
            const bool plain = std::ranges::all_of(type, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
            download.content_type = plain ? ascii_lower(type) : std::string();
            return true;
        },
        [&](std::string_view chunk) {
            // A chunk that would pass the cap is dropped whole: with a cap of 10 and 8 bytes held,
            // a chunk of 4 leaves the body at 8 and sets `cut`. A body of exactly the cap is
            // complete.
            if (download.body.size() + chunk.size() > max_bytes) {
                download.cut = true;
                return false;
            }
            download.body.append(chunk);
            return true;
        });
    if (!head)
        return fail(head.error());
    return download;
}

}  // namespace orvane::skills
