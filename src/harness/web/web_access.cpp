/*
 * Carries out a web search and a page fetch, and reports refusals and failures as text for the
 * model. A search goes through the cache, then the run's limit, then the request, and its parsed
 * result is stored for the next equal query. A fetch follows redirects itself, so that each new
 * target passes the host guard and, if its host is new, the user's permit before a request goes
 * out; the address guard judges the connection itself. The cache and the search counter are shared
 * by all threads, the first under its mutex, the second as an atomic.
 */
#include "harness/web/web_access.h"

#include "core/net/http_client.h"
#include "core/net/http_status.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "harness/permissions/path_sandbox.h"
#include "harness/web/internal_address.h"
#include "harness/web/page_text.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::harness {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36";

constexpr std::uint64_t searches_per_run = 8;
constexpr std::size_t cached_searches = 20;
constexpr std::size_t results_per_search = 8;
constexpr auto search_timeout = 15s;
// A result page is parsed from at most this much; the rest is not read.
constexpr std::size_t max_search_page = 4'000'000;

constexpr auto fetch_timeout = 20s;
constexpr std::size_t max_page_bytes = 2'000'000;
constexpr std::size_t kept_characters = 4000;
constexpr int max_redirects = 10;

constexpr std::string_view internal_refusal = "已拒绝访问内网/本地地址（SSRF 防护）。";

// ---- search ----

struct SearchCache {
    std::mutex mutex;
    std::deque<std::pair<std::string, std::string>> entries;  // oldest first; guarded by mutex
};
SearchCache& search_cache()
{
    static auto& cache = *new SearchCache;  // never destroyed: chats may still search at exit
    return cache;
}
std::atomic<std::uint64_t> search_count{0};

// The body as UTF-8 by the charset its Content-Type names (UTF-8 when none or unknown).
std::string decode_by_charset(const std::string& body, const std::optional<std::string>& content_type)
{
    std::string charset;
    if (content_type) {
        // Lower-casing the whole header makes both the parameter name and its value comparable:
        // `text/html; Charset="GBK"; x=1` yields "gbk" once the tail and the quotes are cut off.
        const std::string lowered = ascii_lower(*content_type);
        if (const auto at = lowered.find("charset="); at != std::string::npos) {
            charset = lowered.substr(at + 8);
            charset = charset.substr(0, charset.find_first_of("; \t"));
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
                charset = charset.substr(1, charset.size() - 2);
        }
    }
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        return lossy_utf8(body);
    const icu::UnicodeString decoded(body.data(), static_cast<std::int32_t>(body.size()), charset.c_str());
    // ICU marks the string as bogus when it has no converter of that name; the body is then read
    // as UTF-8.
    if (decoded.isBogus())
        return lossy_utf8(body);
    std::string text;
    decoded.toUTF8String(text);
    return text;
}

// ---- fetch ----

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    // libcurl allocates the text, so it is copied and released with curl_free.
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// The host a request to `url` goes to, without brackets around an IPv6 address; none when the
// address does not parse.
std::optional<std::string> host_of(CURLU* url)
{
    auto host = url_part(url, CURLUPART_HOST);
    if (!host)
        return std::nullopt;
    // libcurl keeps the brackets of an IPv6 host, but the guards need the bare address: "[::1]"
    // becomes "::1".
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    return std::string(trim_ascii_blanks(*host));
}

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

std::string web_search(std::string_view query_text, const std::string& engine_url)
{
    const std::string query(trim_ascii_blanks(query_text));
    if (query.empty())
        return "query 不能为空。";
    const std::string key = normalize_search_query(query);
    auto& cache = search_cache();
    {
        // The lock covers the lookup alone and is released before the request, so a slow search
        // does not hold up others. Two equal queries running at the same moment can therefore both
        // be sent.
        std::lock_guard lock(cache.mutex);
        for (auto entry = cache.entries.rbegin(); entry != cache.entries.rend(); ++entry)
            if (entry->first == key)
                return fmt::format("（该查询此前已搜索过，直接复用缓存结果——请基于结果回答，不要用相似关键词重复搜索）\n{}",
                                   entry->second);
    }
    // fetch_add returns the count before this search, so values 0 to 7 pass and the ninth search
    // gets 8 and is refused. A cached answer returns earlier and is not counted, while a request
    // that fails afterwards still is.
    if (search_count.fetch_add(1) >= searches_per_run)
        return fmt::format("已达到本次会话搜索次数上限（{} 次）。请基于已有结果回答；本地代码/文件问题请改用 "
                           "find_files/grep_files/read_file；确需继续搜索请重启应用。",
                           searches_per_run);

    HttpRequest request;
    request.url = fmt::format("{}{}q={}", engine_url, engine_url.find('?') == std::string::npos ? '?' : '&', url_encode(query));
    request.headers = {{"User-Agent", std::string(user_agent)}};
    request.total_timeout = search_timeout;
    request.accept_compressed = true;
    std::string body;
    auto head = http_stream(
        request, [](const HttpHead&) { return true; },
        [&](std::string_view chunk) {
            // Keeps just what still fits: with 3,999,000 bytes held, a chunk of 5,000 adds 1,000
            // and ends the transfer. The min keeps the unsigned subtraction from wrapping.
            body.append(chunk.substr(0, max_search_page - std::min(max_search_page, body.size())));
            return body.size() < max_search_page;
        });
    if (!head)
        return fmt::format("搜索请求失败: {}", head.error().text);
    if (head->status < 200 || head->status > 299)
        return fmt::format("搜索请求返回 HTTP {}", status_with_reason(head->status));
    // Failed requests have returned by now, so they are not cached and may be tried again; a page
    // without results is cached like any other.
    std::string result = format_search_results(decode_by_charset(body, head->header("content-type")), results_per_search);
    {
        std::lock_guard lock(cache.mutex);
        // Makes room by dropping the oldest entry, so the cache holds at most 20.
        if (cache.entries.size() >= cached_searches)
            cache.entries.pop_front();
        cache.entries.emplace_back(key, result);
    }
    return result;
}

// Empties the cache and gives the run its full number of searches again. A search already under
// way still stores its result afterwards.
void reset_web_search_run()
{
    auto& cache = search_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
    search_count = 0;
}

WebFetchGuards default_web_fetch_guards()
{
    // Two tests are needed because a host name that looks public can still resolve to an internal
    // address, which shows only when the connection is made.
    return {[](std::string_view host) { return is_internal_host(host); },
            [](std::string_view address) { return is_internal_address(address); }};
}

std::string web_fetch(std::string_view url_text, const WebFetchPermit& permit,
                      const WebFetchGuards& guards)
{
    const std::string url(trim_ascii_blanks(url_text));
    if (url.empty())
        return "url 不能为空。";
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return "仅支持 http/https 链接。";
    UrlHandle current(curl_url());
    if (!current)
        return "请求失败: 内存不足";
    if (curl_url_set(current.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return "请求失败: 链接格式无效";
    auto host = host_of(current.get());
    // Comes before the permit, so the user is not asked about a host that would be refused anyway.
    if (!host || host->empty() || guards.forbidden_host(*host))
        return std::string(internal_refusal);
    if (!permit(url, *host))
        return "用户拒绝了本次网页抓取。";
    // A redirect to a host the user has not been asked about is asked again, so an approval of one
    // host never carries a request on to another.
    std::vector<std::string> permitted_hosts = {ascii_lower(*host)};

    // One time limit for all hops together. It starts after the first permit, so the user's
    // thinking time there is free, but a permit asked for a redirect counts against it.
    const auto deadline = std::chrono::steady_clock::now() + fetch_timeout;
    // Hop 0 is the original request, so up to 11 requests are made for 10 followed redirects.
    for (int hop = 0; hop <= max_redirects; ++hop) {
        const auto hop_url = url_part(current.get(), CURLUPART_URL).value_or(url);
        std::string refused_address;
        HttpRequest request;
        request.url = hop_url;
        request.headers = {{"User-Agent", std::string(user_agent)}};
        // Redirects must come back to this loop; followed inside the client, they would skip the
        // host guard and the permit.
        request.follow_redirects = false;
        // Through a proxy the connection would go to the proxy's address, and the address guard
        // would judge that instead of the target's.
        request.use_proxy_environment = false;
        request.accept_compressed = true;
        // Rounded up and held to at least 1 ms, so a deadline already passed does not give a zero
        // or negative timeout.
        request.total_timeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                                         std::chrono::milliseconds(1));
        request.allow_address = [&](const std::string& address) {
            if (!guards.forbidden_address(address))
                return true;
            // Remembered so that the refusal can be told apart from an ordinary connection failure
            // below.
            refused_address = address;
            return false;
        };
        std::string body;
        std::optional<std::uint64_t> too_large;
        bool redirected = false;
        auto head = http_stream(
            request,
            [&](const HttpHead& response) {
                // The body of a redirect is not wanted, so the transfer ends here. A redirect
                // status without a Location is treated as a normal page.
                if (is_redirect(response.status) && response.header("location")) {
                    redirected = true;
                    return false;
                }
                // An early way out for pages that declare their size. The header may be absent or
                // unreadable, so the chunk handler also counts what really arrives.
                if (auto length = response.header("content-length")) {
                    std::uint64_t declared = 0;
                    const auto parsed = std::from_chars(length->data(), length->data() + length->size(), declared);
                    if (parsed.ec == std::errc() && declared > max_page_bytes) {
                        too_large = declared;
                        return false;
                    }
                }
                return true;
            },
            [&](std::string_view chunk) {
                if (body.size() + chunk.size() > max_page_bytes) {
                    too_large = body.size() + chunk.size();
                    return false;
                }
                body.append(chunk);
                return true;
            });
        // Tested before `head`, because a refused connection may also show up there as a plain
        // error and the reason would be lost.
        if (!refused_address.empty()) {
            spdlog::warn("[harness] SSRF blocked: {} resolves to internal IP {}", *host, refused_address);
            return fmt::format("已拒绝访问 {}（SSRF DNS 防护：解析到内网地址 {}）。", *host, refused_address);
        }
        if (!head)
            return fmt::format("请求失败: {}", head.error().text);
        if (too_large)
            return fmt::format("页面过大（{} 字节，上限 {}），已拒绝抓取。", *too_large, max_page_bytes);
        if (redirected) {
            const auto location = *head->header("location");
            // Setting a URL on a handle that already holds one resolves a relative Location
            // against it: "/b" keeps the scheme and host. The flag lets unknown schemes parse, so
            // that the check below answers them with its own message.
            if (curl_url_set(current.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
                return "请求失败: 重定向地址无效";
            const auto scheme = url_part(current.get(), CURLUPART_SCHEME).value_or("");
            if (scheme != "http" && scheme != "https")
                return "仅支持 http/https 链接。";
            host = host_of(current.get());
            if (!host || host->empty() || guards.forbidden_host(*host))
                return std::string(internal_refusal);
            // Compared in lower case, so a host spelled differently is not asked about twice.
            if (std::find(permitted_hosts.begin(), permitted_hosts.end(), ascii_lower(*host)) == permitted_hosts.end()) {
                if (!permit(url_part(current.get(), CURLUPART_URL).value_or(location), *host))
                    return "用户拒绝了本次网页抓取。";
                permitted_hosts.push_back(ascii_lower(*host));
            }
            continue;
        }
        std::string text = html_to_text(lossy_utf8(body));
        // The limit applies to the extracted text, not the HTML, and the note gives the full
        // length so the model knows how much is left out.
        if (const auto length = character_count(text); length > kept_characters)
            text = fmt::format("{}...\n\n[内容过长，已截断，原文 {} 字符]", first_characters(text, kept_characters), length);
        // Error statuses are not failures here: the page's text is returned with its status. The
        // address shown is the one asked for, not the one the redirects led to.
        return fmt::format("[HTTP {}] {}\n{}", status_with_reason(head->status), url, text);
    }
    return fmt::format("请求失败: 重定向次数超过 {} 次", max_redirects);
}

}  // namespace orvane::harness
