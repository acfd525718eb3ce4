// The gateway's server on 127.0.0.1: a fixed pool of I/O threads (the number of cores, at most
// four) runs every caller connection and every upstream connection on one event loop. A request's
// head must arrive within the head limit, a kept-alive caller may sit idle up to the idle limit,
// and a caller must take a byte of its answer within the send limit. At the connection cap (or an
// address's share of it) the oldest caller without a whole request head, else the oldest idle one,
// else the one whose answer has waited longest for it to read on, is closed to make room; only
// when every place is in an exchange that reads on is a new caller refused at once with 503. Each request is checked (the caller's socket
// belongs to this user, Host, no Origin or Sec-Fetch-Site of a web page, TRACE/TRACK, a path that
// stays under the base path, an upstream that is not the gateway itself), forwarded
// with the stored key in place of the caller's, both bodies streamed as they come, and logged with
// one request-log line. Upstream connections are kept alive for the next exchange. Stopping
// closes the listener and every open connection at once.
#pragma once
#include "core/result.h"
#include "gateway/forward.h"
#include <cstdint>
#include <memory>

namespace orvane::gateway {

class GatewayServer {
public:
    // Binds 127.0.0.1:`port` (0: a port the system chooses) and starts accepting; requests are
    // forwarded with what `state` holds at the time of each, under the limits it holds at start. Fails with "bind error on
    // 127.0.0.1:{port}: {reason}", nothing left running. Any thread.
    static Result<std::shared_ptr<GatewayServer>> start(std::shared_ptr<GatewayState> state, std::uint16_t port);
    ~GatewayServer();  // stop()
    GatewayServer(const GatewayServer&) = delete;
    GatewayServer& operator=(const GatewayServer&) = delete;

    // The port bound, also when 0 was asked for.
    std::uint16_t port() const;
    // How many caller connections are open now.
    std::size_t connection_count() const;
    // How many event loops (I/O threads) serve.
    std::size_t loop_count() const;
    // Closes the listener and every connection; idempotent. Not from a connection's own thread.
    void stop();

private:
    struct Impl;
    explicit GatewayServer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace orvane::gateway
