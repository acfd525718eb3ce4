// The gateway's client for the upstream, over libcurl: bodies pass through in both directions as
// they come (the request body pulled from the caller, the answer pushed to it piece by piece),
// the content encoding untouched, no redirect followed, no time-out. DNS answers and TLS sessions
// are shared by every session of one client.
#pragma once
#include "core/result.h"
#include "gateway/forwarded_headers.h"
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::gateway {

struct UpstreamRequest {
    std::string method;
    std::string url;
    HeaderList headers;  // sent as they are; the client adds only host and the body's framing
    // Pulls the next piece of the request body into `buffer`: the count, 0 at its end, or none
    // when the caller's body could not be read. Null: no body.
    std::function<std::optional<std::size_t>(char* buffer, std::size_t size)> body_reader;
    std::optional<std::uint64_t> body_size;  // with `body_reader`, when known; else sent chunked
    const std::atomic<bool>* cancel = nullptr;  // raised: the exchange ends (checked about once a second)
};

struct UpstreamHead {
    int status = 0;
    std::string reason;   // as the upstream sent it; may be empty
    HeaderList headers;   // in arrival order, names as sent
};

// One caller connection's way to the upstream: its connection is kept between requests, so a
// caller's keep-alive stays keep-alive upstream. One thread at a time.
class UpstreamSession {
public:
    ~UpstreamSession();
    UpstreamSession(const UpstreamSession&) = delete;
    UpstreamSession& operator=(const UpstreamSession&) = delete;

    // Sends `request`. `on_head` runs once, as soon as the final status and headers have arrived
    // and before any body byte; `on_chunk` for every piece of the body. Returning false from
    // either ends the exchange (the result is then success). A transport failure, before or
    // after the head, is an error whose text is curl's description; so is a body reader failure.
    Result<> forward(const UpstreamRequest& request, const std::function<bool(const UpstreamHead&)>& on_head,
                     const std::function<bool(std::string_view chunk)>& on_chunk);

private:
    friend class UpstreamClient;
    struct Impl;
    explicit UpstreamSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class UpstreamClient {
public:
    // Never fails: without a share handle every session simply resolves and handshakes alone.
    static std::shared_ptr<UpstreamClient> create();
    ~UpstreamClient();
    UpstreamClient(const UpstreamClient&) = delete;
    UpstreamClient& operator=(const UpstreamClient&) = delete;

    // Any thread. The session keeps the client alive.
    std::unique_ptr<UpstreamSession> open_session();

private:
    friend class UpstreamSession;
    struct Impl;
    explicit UpstreamClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace orvane::gateway
