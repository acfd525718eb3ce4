// The HTTP client over libcurl's easy interface, one handle per request. Callbacks never let an
// exception into libcurl: a caller's exception is held and rethrown once curl_easy_perform returns.
#include "core/net/http_client.h"

#include "core/net/curl_global.h"
#include "core/net/response_head_line.h"
#include "core/task_runtime.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <strings.h>

namespace orvane {

namespace {

// curl_global_init is not thread-safe itself; once per process is what it needs.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Scheme, host and path of `url`: what a log may show (the query can hold a key).
std::string url_for_log(std::string_view url)
{
    return std::string(url.substr(0, url.find_first_of("?#")));
}

struct Transfer {
    Transfer(const HttpRequest& what, const std::function<bool(const HttpHead&)>& head_callback,
             const std::function<bool(std::string_view)>& chunk_callback)
        : request(what), on_head(head_callback), on_chunk(chunk_callback)
    {
    }
    const HttpRequest& request;
    const std::function<bool(const HttpHead&)>& on_head;
    const std::function<bool(std::string_view)>& on_chunk;
    HttpHead head;
    bool head_delivered = false;
    bool stopped_by_caller = false;
    std::exception_ptr caller_exception;

    // False when the caller asked to stop (or threw).
    bool deliver_head()
    {
        if (head_delivered)
            return true;
        head_delivered = true;
        try {
            if (on_head && !on_head(head)) {
                stopped_by_caller = true;
                return false;
            }
        } catch (...) {
            caller_exception = std::current_exception();
            return false;
        }
        return true;
    }
};

// Each header line of each response: a status line starts a new head, so the heads of redirects
// and of "100 Continue" are replaced by the final one.
// The blank line that ends the final head hands the head to the caller at once, before any body
// byte: a caller that retries must know the server has answered even when the body never comes.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (read_head_line(std::string_view(data, length), transfer.head.status, transfer.head.headers) != HeadLine::End)
        return length;
    const int status = transfer.head.status;
    const bool followed = transfer.request.follow_redirects && status >= 300 && status < 400 &&
                          transfer.head.header("Location").has_value();
    if (status >= 200 && !followed && !transfer.deliver_head())
        return 0;
    return length;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer.deliver_head())
        return CURL_WRITEFUNC_ERROR;
    if (length == 0)
        return 0;
    try {
        if (transfer.on_chunk && !transfer.on_chunk(std::string_view(data, length))) {
            transfer.stopped_by_caller = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        transfer.caller_exception = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

std::size_t on_upload_bytes(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        return transfer.request.body_reader(buffer, size * count);
    } catch (...) {
        transfer.caller_exception = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// Opens the socket of each connection close-on-exec (curl's own socket is not, and a kept
// connection lives long), after `allow_address`, when set, has accepted its address.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.request.allow_address)
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    else if (address->family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    if (!raw || !::inet_ntop(address->family, raw, text, sizeof text))
        return CURL_SOCKET_BAD;
    try {
        if (!transfer.request.allow_address(text))
            return CURL_SOCKET_BAD;
    } catch (...) {
        transfer.caller_exception = std::current_exception();
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool stop_asked(const HttpRequest& request)
{
    return (request.cancel && request.cancel->requested()) || (request.stop_requested && request.stop_requested());
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        return stop_asked(transfer.request) ? 1 : 0;
    } catch (...) {
        transfer.caller_exception = std::current_exception();
        return 1;
    }
}

// The user's words for a transfer that failed; curl's own (English) words go to the detail.
std::string transport_failure(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return "不支持该地址的协议";
    case CURLE_URL_MALFORMAT: return "地址格式不正确";
    case CURLE_COULDNT_RESOLVE_PROXY: return "无法解析代理服务器的地址";
    case CURLE_COULDNT_RESOLVE_HOST: return "无法解析服务器地址，请检查网络或地址是否正确";
    case CURLE_COULDNT_CONNECT: return "无法连接到服务器";
    case CURLE_PROXY: return "代理服务器连接失败";
    case CURLE_WEIRD_SERVER_REPLY: return "服务器的回答无法识别";
    case CURLE_REMOTE_ACCESS_DENIED: return "服务器拒绝访问";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "HTTP/2 传输出错";
    case CURLE_PARTIAL_FILE: return "数据未完整传输";
    case CURLE_WRITE_ERROR: return "保存接收的数据失败";
    case CURLE_READ_ERROR: return "读取要发送的数据失败";
    case CURLE_OUT_OF_MEMORY: return "内存不足";
    case CURLE_OPERATION_TIMEDOUT: return "请求超时，服务器长时间没有回应";
    case CURLE_RANGE_ERROR: return "服务器不支持断点续传";
    case CURLE_SSL_CONNECT_ERROR: return "安全连接（TLS）建立失败";
    case CURLE_TOO_MANY_REDIRECTS: return "重定向次数过多";
    case CURLE_GOT_NOTHING: return "服务器没有返回任何数据";
    case CURLE_SEND_ERROR: return "发送数据失败，连接已中断";
    case CURLE_RECV_ERROR: return "接收数据失败，连接已中断";
    case CURLE_SSL_CERTPROBLEM: return "本地客户端证书有误";
    case CURLE_SSL_CIPHER: return "无法与服务器协商加密方式";
    case CURLE_PEER_FAILED_VERIFICATION: return "服务器证书验证失败";
    case CURLE_BAD_CONTENT_ENCODING: return "无法解码服务器返回的内容";
    case CURLE_FILESIZE_EXCEEDED: return "数据超过大小上限";
    case CURLE_SSL_CACERT_BADFILE: return "无法读取系统的证书";
    case CURLE_SSL_SHUTDOWN_FAILED: return "安全连接未能正常关闭";
    case CURLE_AGAIN: return "连接暂时不可用，请稍后重试";
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return "服务器证书验证失败";
    case CURLE_SSL_CLIENTCERT: return "服务器要求客户端证书";
    default: return fmt::format("网络错误（代码 {}）", static_cast<int>(code));
    }
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string curl_failure_text(int code) { return transport_failure(static_cast<CURLcode>(code)); }

std::optional<std::string> HttpHead::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    return std::nullopt;
}

Result<HttpHead> http_stream(const HttpRequest& request, const std::function<bool(const HttpHead&)>& on_head,
                             const std::function<bool(std::string_view chunk)>& on_chunk)
{
    if (CURLcode init = static_cast<CURLcode>(curl_global_init_code()); init != CURLE_OK)
        return fail(fmt::format("网络请求失败: {}", transport_failure(init)),
                    fmt::format("curl_global_init: {}", curl_easy_strerror(init)));
    if (stop_asked(request))
        return fail("网络请求已取消", url_for_log(request.url));
    // A line break in a method or header would let text from outside add its own headers.
    if (has_line_break(request.method) || request.method.empty())
        return fail("网络请求失败: 请求方法无效", request.method);
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
            return fail("网络请求失败: 请求头无效", name);
        has_expect = has_expect || ::strcasecmp(name.c_str(), "Expect") == 0;
        // "Name;" is curl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (!grown)
            return fail("网络请求失败: 内存不足");
        header_list.release();
        header_list.reset(grown);
    }
    // Without this, curl waits for a "100 Continue" on larger uploads that most servers never send.
    if (!has_expect) {
        curl_slist* grown = curl_slist_append(header_list.get(), "Expect:");
        if (!grown)
            return fail("网络请求失败: 内存不足");
        header_list.release();
        header_list.reset(grown);
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        return fail("网络请求失败: 无法创建连接");
    CURL* handle = easy.get();
    Transfer transfer(request, on_head, on_chunk);
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Only HTTP(S), also after a redirect: an address from outside must not read local files or
    // reach other protocols.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    if (request.accept_compressed)
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");  // every coding curl can decode
    if (request.ca_file)
        curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);

    const bool has_body = request.body_reader || !request.body.empty();
    if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (has_body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (request.body_reader) {
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_upload_bytes);
            curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
            // An unknown size goes out chunked.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             request.body_size ? static_cast<curl_off_t>(*request.body_size) : curl_off_t(-1));
        } else {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        }
    } else if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // curl keeps a custom method across redirects; set it only where the default one differs.
    const bool default_method = request.method == "HEAD" || (request.method == "GET" && !has_body) ||
                                (request.method == "POST");
    if (!default_method)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
    // A proxy's answer to CONNECT is not the server's head.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    if (!request.use_proxy_environment)
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    if (transfer.caller_exception)
        std::rethrow_exception(transfer.caller_exception);
    if (transfer.stopped_by_caller)
        return transfer.head;
    if (code != CURLE_OK) {
        const std::string detail = fmt::format("{} {}: {}", request.method, url_for_log(request.url),
                                               error_buffer[0] ? error_buffer : curl_easy_strerror(code));
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return fail("网络请求已取消", detail);
        // The whole exchange's bound ran out while the answer was still arriving: the limit is the
        // program's own, not a server that stopped answering.
        if (code == CURLE_OPERATION_TIMEDOUT && transfer.head_delivered && request.total_timeout)
            return fail(fmt::format("回答超过 {:g} 秒，已停止接收",
                                    std::chrono::duration<double>(*request.total_timeout).count()),
                        detail);
        return fail(fmt::format("网络请求失败: {}", transport_failure(code)), detail);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0)
        transfer.head.status = static_cast<int>(status);
    // An empty body never reached the write callback: the head goes out now.
    if (!transfer.deliver_head()) {
        if (transfer.caller_exception)
            std::rethrow_exception(transfer.caller_exception);
    }
    return transfer.head;
}

Result<HttpResponse> http_request(const HttpRequest& request)
{
    HttpResponse response;
    bool too_large = false;
    auto head = TRY(http_stream(
        request, [](const HttpHead&) { return true; },
        [&](std::string_view chunk) {
            too_large = chunk.size() > request.max_body_bytes - response.body.size();
            if (!too_large)
                response.body.append(chunk);
            return !too_large;
        }));
    if (too_large)
        return fail(fmt::format("网络请求失败: 响应超过 {} MiB", request.max_body_bytes >> 20),
                    fmt::format("{} {}: body passes {} bytes", request.method, url_for_log(request.url),
                                request.max_body_bytes));
    static_cast<HttpHead&>(response) = std::move(head);
    return response;
}

std::string url_encode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const unsigned char byte : text) {
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += static_cast<char>(byte);
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace orvane
