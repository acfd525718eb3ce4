// The one HTTP client, over libcurl: TLS with peer verification, redirects, time-outs, streamed
// bodies with the status and headers known before the first byte, and a cancel token. Blocking:
// call it from a task of the runtime or a worker, never from the UI thread.
#pragma once
#include "core/result.h"
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class CancelToken;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds connect_timeout{10'000};
    std::optional<std::chrono::milliseconds> total_timeout;   // unset: no limit for the whole exchange
    bool follow_redirects = true;
    int max_redirects = 10;
    bool accept_compressed = false;      // off when bodies are passed through untouched
    std::optional<std::string> ca_file;  // an extra trust anchor (tests' own CA)
    const CancelToken* cancel = nullptr;
    // Asked as often as `cancel` (at least once a second, also while nothing arrives): true ends
    // the transfer as a raised token does. For a stop that is not a token, such as a chat's flag.
    std::function<bool()> stop_requested;
    // Streams the request body instead of `body`: fills `buffer` up to its size and returns the
    // count, 0 at the end.
    std::function<std::size_t(char* buffer, std::size_t size)> body_reader;
    std::optional<std::size_t> body_size;  // with `body_reader`, when known
    // False: connect straight to the target whatever http_proxy, https_proxy and all_proxy say.
    bool use_proxy_environment = true;
    // Asked with the numeric address ("203.0.113.5", "2001:db8::1") of every connection before it
    // is opened, redirects included; false refuses that address, so a name that resolves to a
    // forbidden one reaches nothing. With a proxy it judges the proxy's address.
    std::function<bool(const std::string& address)> allow_address;
    // http_request only: a longer body ends the exchange as a failure. http_stream's callers
    // bound what they keep themselves.
    std::size_t max_body_bytes = 64u << 20;
};

struct HttpHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;   // in arrival order, names as sent
    std::optional<std::string> header(std::string_view name) const;  // case-insensitive, first match
};

struct HttpResponse : HttpHead {
    std::string body;
};

// Sends the request and reads the whole body, failing with "网络请求失败: 响应超过 {} MiB" past
// `max_body_bytes`. Transport failures (no connection, time-out, TLS)
// are errors "网络请求失败: {the reason in Chinese}" with the method, the address without its query
// and curl's own words in the detail, except that `total_timeout` running out once the answer's head
// has come is "回答超过 {seconds} 秒，已停止接收" (the bound is the caller's own, not the server's); a raised cancel token or `stop_requested` gives "网络请求已取消"
// (checked at least once a second).
// Every HTTP status is a response. Only http and https addresses are followed, also by redirects;
// a method or header holding a line break is refused before anything is sent. Any thread.
Result<HttpResponse> http_request(const HttpRequest& request);

// Streams the body: `on_head` once, as soon as the final head has arrived (before any byte of the
// body, so a body that never comes is a failure after the head), then `on_chunk` for each piece as
// it arrives. Returning false from either stops the transfer (the
// result is then the head, not an error). An exception from a callback or from `body_reader` ends
// the transfer and is rethrown here. Both callbacks run on the calling thread.
Result<HttpHead> http_stream(const HttpRequest& request, const std::function<bool(const HttpHead&)>& on_head,
                             const std::function<bool(std::string_view chunk)>& on_chunk);

// The user's words for a failed transfer by curl's result code, which the curl command's exit
// status also is.
std::string curl_failure_text(int code);

// Percent-encodes one query component (RFC 3986 unreserved characters stay).
std::string url_encode(std::string_view text);

}  // namespace orvane
