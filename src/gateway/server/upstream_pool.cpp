/*
 * Opens connections to upstream origins and keeps used ones for reuse, grouped by origin key. A
 * caller asks take_open first and falls back to connect, then hands the connection to release once
 * its exchange is over. Each group is ordered by release time, newest at the back: reuse takes
 * from the back, while expiry and the size cap trim the front. Ownership travels with the
 * unique_ptr, so a connection that is dropped anywhere along the way is closed by its destructor.
 */
#include "gateway/server/upstream_pool.h"

#include "core/net/close_on_exec_socket.h"
#include "gateway/server/ready_read.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace orvane::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto connect_limit = 30s;

// Whether the reactor may find something to read on a descriptor: every readiness event sets it, a
// read that drained the socket clears it. The reactor keeps it private; an explicit instantiation
// may name a private member, so this one (in this file alone) hands out its address.
using DescriptorState = asio::detail::epoll_reactor::descriptor_state;
using SpeculativeFlags = bool (DescriptorState::*)[asio::detail::epoll_reactor::max_ops];
// Declared at namespace scope so that ordinary look-up finds it; the body comes from the friend
// definition that the explicit instantiation below brings into being.
SpeculativeFlags speculative_flags();
template <SpeculativeFlags member>
struct ExposeSpeculativeFlags {
    friend SpeculativeFlags speculative_flags() { return member; }
};
// Instantiating more than once with different members would define the same function twice, so
// there is one line like this.
template struct ExposeSpeculativeFlags<&DescriptorState::try_speculative_>;

// False while nothing has arrived on `socket` (no byte, no close) since a read drained it, as far
// as its event loop has seen; true otherwise, also when unsure. Only on the socket's own loop.
bool may_have_arrived(tcp::socket& socket)
{
    // A null state means the reactor holds nothing for this socket, which counts as unsure and so
    // as true.
    DescriptorState* state = ready_read_internals::SocketAccess::implementation(socket).reactor_data_;
    return !state || (state->*speculative_flags())[asio::detail::epoll_reactor::read_op];
}

bool is_ip_literal(const std::string& host)
{
    boost::system::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

ssl::context client_tls_context()
{
    ssl::context tls(ssl::context::tls_client);
    boost::system::error_code ignored;
    // A failure to load the authorities does not stop the start; with peer verification on, it
    // shows up later as handshakes that fail.
    tls.set_default_verify_paths(ignored);
    tls.set_verify_mode(ssl::verify_peer, ignored);
    return tls;
}

UpstreamPool::UpstreamPool(ssl::context& tls) : m_tls(tls) {}

std::unique_ptr<UpstreamConnection> UpstreamPool::take_open(const std::string& key)
{
    auto found = m_idle.find(key);
    if (found == m_idle.end())
        return nullptr;
    auto& idle = found->second;
    const auto now = std::chrono::steady_clock::now();
    while (!idle.empty()) {
        // The most recently used connection is tried first, as it is the least likely to have
        // timed out. One that fails the test below is closed when it goes out of scope, and the
        // loop moves on to the next older one.
        auto connection = std::move(idle.back());
        idle.pop_back();
        if (now - connection->idle_since < idle_limit && !connection->spent())
            return connection;
    }
    return nullptr;
}

asio::awaitable<Result<std::unique_ptr<UpstreamConnection>>> UpstreamPool::connect(const UpstreamOrigin& origin,
                                                                                 asio::any_io_executor executor)
{
    // Taken by reference, like `origin` itself, so the caller must keep the origin alive until the
    // awaited connect has finished.
    const std::string& key = origin.key;
    const auto failure = [&](const boost::system::error_code& error) {
        return fail(fmt::format("Failed to connect to {} port {}: {}", origin.host, origin.port, error.message()),
                    error.message());
    };
    boost::system::error_code error;
    tcp::resolver resolver(executor);
    const auto endpoints =
        co_await resolver.async_resolve(origin.host, origin.port, asio::redirect_error(asio::use_awaitable, error));
    if (error)
        co_return fail(fmt::format("Could not resolve host: {}", origin.host), error.message());

    beast::tcp_stream stream(executor);
    // Set once, after the name look-up: the look-up is outside the limit, while the TCP connect
    // and the TLS handshake share the same 30 seconds.
    stream.expires_after(connect_limit);
    co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return failure(error);
    }
    // Compares the address and port actually reached, so it holds for any name that resolves to
    // the listener. If the peer's endpoint cannot be read, the default one returned does not match
    // and the connection goes on.
    if (m_own && stream.socket().remote_endpoint(error) == *m_own)
        co_return fail("上游地址指向本地网关自身", origin.key);
    mark_close_on_exec(stream.socket().native_handle());
    stream.socket().set_option(tcp::no_delay(true), error);
    report_what_is_left(stream.socket().native_handle());
    if (!origin.tls) {
        // Lifts the connect deadline, which would otherwise still apply to reads and writes of the
        // exchanges that follow.
        stream.expires_never();
        co_return std::make_unique<UpstreamConnection>(key, std::move(stream));
    }

    auto secure = std::make_unique<UpstreamConnection::Secure>(std::move(stream), m_tls);
    // Server name indication carries host names and not IP addresses, so literals are left out.
    if (!is_ip_literal(origin.host))
        SSL_set_tlsext_host_name(secure->native_handle(), origin.host.c_str());
    // Must precede the handshake. A valid chain alone would let a certificate issued for another
    // host pass; this callback also matches it against the requested host.
    secure->set_verify_callback(ssl::host_name_verification(origin.host), error);
    co_await secure->async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
    secure->next_layer().expires_never();
    if (error)
        co_return fail(fmt::format("SSL connect error: {}", error.message()), error.message());
    co_return std::make_unique<UpstreamConnection>(key, std::move(secure));
}

bool UpstreamConnection::spent()
{
    auto& socket = tcp().socket();
    if (m_plain && !may_have_arrived(socket))
        return false;
    char byte = 0;
    // Peeking leaves the byte in place. 0 means the peer closed, 1 means unasked data, and an
    // error other than "would block" means a broken socket; all of these count as spent. On TLS
    // the peek sees raw bytes, so a pending encrypted record counts too.
    const ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void UpstreamPool::release(std::unique_ptr<UpstreamConnection> connection)
{
    connection->reused = true;
    const auto now = std::chrono::steady_clock::now();
    connection->idle_since = now;
    auto& idle = m_idle[connection->key()];
    // Kept in the order they were released: the expired ones are at the front.
    const auto fresh = std::find_if(idle.begin(), idle.end(),
                                    [&](const auto& kept) { return now - kept->idle_since < idle_limit; });
    // With ages of 6, 5 and 1 seconds the first two go; if none has expired, `fresh` is the
    // beginning and nothing is erased.
    idle.erase(idle.begin(), fresh);
    // Makes room before the insertion: with 64 kept, the oldest is closed and the new one brings
    // the count back to 64.
    if (idle.size() >= idle_per_origin)
        idle.erase(idle.begin());
    idle.push_back(std::move(connection));
}

void UpstreamPool::clear()
{
    m_idle.clear();
}

}  // namespace orvane::gateway
