// The gateway's listener on 127.0.0.1: an accept thread, and a thread per caller connection that
// parses each request and hands it to proxy_request. Stopping closes the listener and every open
// connection; exchanges in flight end within about a second.
#pragma once
#include "core/result.h"
#include "gateway/forward.h"
#include <cstdint>
#include <memory>

namespace orvane::gateway {

class GatewayServer {
public:
    // Binds 127.0.0.1:`port` (0: a port the system chooses) and starts accepting; requests are
    // forwarded with what `state` holds at the time of each. Fails with "bind error on
    // 127.0.0.1:{port}: {reason}", nothing left running. Any thread.
    static Result<std::shared_ptr<GatewayServer>> start(std::shared_ptr<GatewayState> state, std::uint16_t port);
    ~GatewayServer();  // stop()
    GatewayServer(const GatewayServer&) = delete;
    GatewayServer& operator=(const GatewayServer&) = delete;

    // The port bound, also when 0 was asked for.
    std::uint16_t port() const;
    // How many caller connections are open now.
    std::size_t connection_count() const;
    // Closes the listener and every connection; idempotent. Not from a connection's own thread.
    void stop();

private:
    struct Impl;
    explicit GatewayServer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace orvane::gateway
