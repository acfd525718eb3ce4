// libcurl's easy interface, one handle per caller connection, with a share handle for DNS and TLS
// sessions. Callbacks never let an exception into libcurl.
#include "gateway/upstream_client.h"

#include "core/curl_global.h"
#include "core/response_head_line.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace orvane::gateway {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Exchange {
    const UpstreamRequest& request;
    const std::function<bool(const UpstreamHead&)>& on_head;
    const std::function<bool(std::string_view)>& on_chunk;
    UpstreamHead head;
    bool head_delivered = false;
    bool stopped_by_caller = false;
    bool body_failed = false;

    bool deliver_head()
    {
        if (head_delivered)
            return true;
        head_delivered = true;
        if (!on_head(head)) {
            stopped_by_caller = true;
            return false;
        }
        return true;
    }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    try {
        const auto line = read_head_line(std::string_view(data, length), exchange.head.status, exchange.head.headers,
                                         &exchange.head.reason);
        // The end of a head: the final one goes to the caller at once, before its body.
        if (line == HeadLine::End && exchange.head.status >= 200 && !exchange.deliver_head())
            return 0;
    } catch (...) {
        exchange.stopped_by_caller = true;
        return 0;
    }
    return length;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    try {
        if (!exchange.deliver_head())
            return CURL_WRITEFUNC_ERROR;
        if (length > 0 && !exchange.on_chunk(std::string_view(data, length))) {
            exchange.stopped_by_caller = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        exchange.stopped_by_caller = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

std::size_t on_upload_bytes(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    try {
        const auto read = exchange.request.body_reader(buffer, size * count);
        if (read)
            return *read;
    } catch (...) {
    }
    exchange.body_failed = true;
    return CURL_READFUNC_ABORT;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& exchange = *static_cast<Exchange*>(user);
    const auto* cancel = exchange.request.cancel;
    return cancel && cancel->load(std::memory_order_acquire) ? 1 : 0;
}

}  // namespace

struct UpstreamClient::Impl {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    ~Impl()
    {
        if (share)
            curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Impl*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }
};

struct UpstreamSession::Impl {
    std::shared_ptr<UpstreamClient::Impl> client;
    CURL* easy = nullptr;
    ~Impl()
    {
        if (easy)
            curl_easy_cleanup(easy);
    }
};

UpstreamClient::UpstreamClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
UpstreamClient::~UpstreamClient() = default;

std::shared_ptr<UpstreamClient> UpstreamClient::create()
{
    auto impl = std::make_shared<Impl>();
    if (static_cast<CURLcode>(curl_global_init_code()) == CURLE_OK) {
        impl->share = curl_share_init();
        if (impl->share) {
            curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
            curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
            curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }
    return std::shared_ptr<UpstreamClient>(new UpstreamClient(std::move(impl)));
}

std::unique_ptr<UpstreamSession> UpstreamClient::open_session()
{
    auto impl = std::make_unique<UpstreamSession::Impl>();
    impl->client = m_impl;
    return std::unique_ptr<UpstreamSession>(new UpstreamSession(std::move(impl)));
}

UpstreamSession::UpstreamSession(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
UpstreamSession::~UpstreamSession() = default;

Result<> UpstreamSession::forward(const UpstreamRequest& request,
                                  const std::function<bool(const UpstreamHead&)>& on_head,
                                  const std::function<bool(std::string_view chunk)>& on_chunk)
{
    if (CURLcode init = static_cast<CURLcode>(curl_global_init_code()); init != CURLE_OK)
        return fail(curl_easy_strerror(init), "curl_global_init");
    if (!m_impl->easy)
        m_impl->easy = curl_easy_init();
    else
        curl_easy_reset(m_impl->easy);  // keeps the open connection for the next request
    CURL* handle = m_impl->easy;
    if (!handle)
        return fail("Out of memory", "curl_easy_init");

    std::unique_ptr<curl_slist, ListDeleter> list;
    auto append = [&list](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
            list.release();
            list.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headers)
        append(value.empty() ? name + ";" : name + ": " + value);
    // curl would add these of its own; the caller's request goes as the caller made it.
    append("Expect:");
    if (!header_value(request.headers, "accept"))
        append("Accept:");
    if (!header_value(request.headers, "content-type"))
        append("Content-Type:");

    Exchange exchange{request, on_head, on_chunk, {}, false, false, false};
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The path goes exactly as the caller sent it: no dot segments removed after it was checked.
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (m_impl->client->share)
        curl_easy_setopt(handle, CURLOPT_SHARE, m_impl->client->share);

    if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.body_reader) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_upload_bytes);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         request.body_size ? static_cast<curl_off_t>(*request.body_size) : curl_off_t(-1));
    } else if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    const bool default_method = request.method == "HEAD" || request.method == "POST" ||
                                (request.method == "GET" && !request.body_reader);
    if (!default_method)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    if (request.cancel) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    }

    const CURLcode code = curl_easy_perform(handle);
    // The header list dies with this call: the handle must not point at it afterwards.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    if (exchange.stopped_by_caller)
        return {};
    if (exchange.body_failed)
        return fail("failed to read body", "caller's request body");
    if (code != CURLE_OK) {
        std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        return fail(std::string(trim(text)), curl_easy_strerror(code));
    }
    if (!exchange.head_delivered) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status > 0)
            exchange.head.status = static_cast<int>(status);
        exchange.deliver_head();
    }
    return {};
}

}  // namespace orvane::gateway
