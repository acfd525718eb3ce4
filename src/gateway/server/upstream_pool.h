// The gateway's connections to its upstream: opened on the server's event loop (name look-up,
// connect, TLS with the system's authorities and host name verification), and kept alive between
// exchanges, a few per origin, for the next caller. Each event loop has a pool of its own, used only
// by that loop's thread, so taking and keeping a connection needs no lock. Heavy (Asio, Beast, OpenSSL): included only by
// the gateway server's own sources.
#pragma once
#include "core/result.h"
#include "gateway/server/upstream_url.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::gateway {

// A TLS client context for upstream connections: the system's authorities (SSL_CERT_FILE /
// SSL_CERT_DIR when set) and peer verification on. Shared by the pools of one server.
boost::asio::ssl::context client_tls_context();

// One open connection. Used by one exchange at a time; its streams carry no pending time-out
// while it is pooled, so it may move between the coroutines of different callers on its loop.
class UpstreamConnection {
public:
    using Plain = boost::beast::tcp_stream;
    using Secure = boost::asio::ssl::stream<boost::beast::tcp_stream>;

    UpstreamConnection(std::string key, Plain plain) : m_key(std::move(key)), m_plain(std::move(plain)) {}
    UpstreamConnection(std::string key, std::unique_ptr<Secure> secure)
        : m_key(std::move(key)), m_secure(std::move(secure))
    {
    }

    Plain* plain() { return m_plain ? &*m_plain : nullptr; }
    Secure* secure() { return m_secure.get(); }
    boost::beast::tcp_stream& tcp() { return m_plain ? *m_plain : m_secure->next_layer(); }
    const std::string& key() const { return m_key; }
    // Bytes read past the end of the last answer; a pooled connection has none.
    boost::beast::flat_buffer buffer;
    bool reused = false;  // it carried an earlier exchange
    std::chrono::steady_clock::time_point idle_since;

    // The upstream closed the kept connection or wrote to it unasked. A plain socket that its last
    // read drained is not looked at while its loop has seen nothing arrive on it since; any other
    // is peeked at.
    bool spent();

private:
    std::string m_key;
    std::optional<Plain> m_plain;
    std::unique_ptr<Secure> m_secure;
};

class UpstreamPool {
public:
    static constexpr std::size_t idle_per_origin = 64;
    // Below the idle limits servers commonly keep (5 s and more), so that a kept connection is
    // rarely one the upstream is closing just then.
    static constexpr std::chrono::seconds idle_limit{4};

    explicit UpstreamPool(boost::asio::ssl::context& tls);
    UpstreamPool(const UpstreamPool&) = delete;
    UpstreamPool& operator=(const UpstreamPool&) = delete;

    // A kept connection to the origin `key` that is still open, or none.
    std::unique_ptr<UpstreamConnection> take_open(const std::string& key);
    // The gateway's own listener: a connection that reaches it fails (whatever name led there),
    // since a request sent there would come back as a new caller, again and again. Before the loop runs.
    void set_own_address(const boost::asio::ip::tcp::endpoint& listener) { m_own = listener; }
    // A new connection to `origin` made on `executor`, this pool's loop (connect and handshake
    // limited to 30 s). The error text reads like "Failed to connect to {host} port {port}: {reason}",
    // or "上游地址指向本地网关自身".
    boost::asio::awaitable<Result<std::unique_ptr<UpstreamConnection>>> connect(const UpstreamOrigin& origin,
                                                                              boost::asio::any_io_executor executor);
    // Keeps `connection` for a later exchange (the oldest beyond idle_per_origin, and those kept
    // past idle_limit, are closed).
    void release(std::unique_ptr<UpstreamConnection> connection);
    // Closes every kept connection. Before the event loop they belong to ends.
    void clear();

private:
    boost::asio::ssl::context& m_tls;
    std::optional<boost::asio::ip::tcp::endpoint> m_own;
    std::map<std::string, std::vector<std::unique_ptr<UpstreamConnection>>> m_idle;
};

}  // namespace orvane::gateway
