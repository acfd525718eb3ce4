// Blocking sockets on threads of their own: a forwarded exchange blocks in libcurl anyway, and a
// thread per connection keeps a streamed answer's latency to one write. Boost.Beast parses the
// caller's requests; the answers are written by proxy_request.
#include "gateway/gateway_server.h"

#include "gateway/gateway_state.h"
#include "gateway/proxy.h"
#include "gateway/upstream_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <sys/socket.h>
#include <thread>

namespace orvane::gateway {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t header_limit = 64 * 1024;

// Borrows the socket, which must outlive the writer; serve keeps both on its own stack.
class SocketWriter final : public CallerWriter {
public:
    explicit SocketWriter(tcp::socket& socket) : m_socket(socket) {}
    bool write(std::initializer_list<std::string_view> pieces) override
    {
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(pieces.size());
        for (const auto piece : pieces)
            if (!piece.empty())
                buffers.emplace_back(piece.data(), piece.size());
        boost::system::error_code error;
        // Sends the pieces in order as one gathered write without joining them first, and returns
        // only when everything is written or the connection fails.
        asio::write(m_socket, buffers, error);
        return !error;
    }

private:
    tcp::socket& m_socket;
};

}  // namespace

// Shared by the server object, the accept thread and every connection thread. Each holds a
// shared_ptr, so `io`, `mutex` and `state` outlive a connection still winding down after the
// server object is gone.
struct GatewayServer::Impl {
    std::shared_ptr<GatewayState> state;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread accept_thread;
    std::atomic<bool> stopping{false};
    std::shared_ptr<UpstreamClient> client;

    mutable std::mutex mutex;
    std::set<tcp::socket*> connections;  // guarded by mutex; each removed before its socket closes

    void accept_loop(const std::shared_ptr<Impl>& self);
    void serve(tcp::socket socket);
    // Only shuts the sockets down, which wakes threads blocked on them; closing stays with the
    // serving thread. Holding the mutex keeps each listed socket open meanwhile, because serve
    // must take it to remove its entry before closing.
    void shut_down_connections()
    {
        std::lock_guard lock(mutex);
        for (auto* socket : connections)
            ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
};

void GatewayServer::Impl::accept_loop(const std::shared_ptr<Impl>& self)
{
    spdlog::info("[gateway] started, proxying to upstream");
    for (;;) {
        tcp::socket socket(io);
        boost::system::error_code error;
        acceptor.accept(socket, error);
        // Tested before `error`, because stop() makes the accept fail on purpose and that is not
        // to be logged as a serving error.
        if (stopping.load())
            return;
        if (error) {
            // Running out of descriptors or memory passes; anything else ends serving.
            if (error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
                error == asio::error::no_buffer_space || error == asio::error::no_memory) {
                // The pause keeps the loop from spinning while descriptors or memory stay short.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            spdlog::error("[gateway] serve error: {}", error.message());
            state->running.set(false);
            spdlog::info("[gateway] stopped");
            return;
        }
        socket.set_option(tcp::no_delay(true), error);
        try {
            // The thread is detached, so its copy of `self` is what keeps the Impl alive. If it
            // cannot start, the captured socket is destroyed with the lambda, which closes the
            // connection.
            std::thread([self, socket = std::move(socket)]() mutable { self->serve(std::move(socket)); }).detach();
        } catch (const std::system_error& failure) {
            // No thread to serve it: this caller is turned away, the next may find one.
            spdlog::error("[gateway] connection refused: {}", failure.what());
        }
    }
}

// Runs one connection on its own thread: register the socket, answer requests in turn until one
// ends the connection, then unregister and close.
void GatewayServer::Impl::serve(tcp::socket socket)
{
    {
        // The flag is read under the mutex that shut_down_connections takes after stop() has set
        // it. A connection therefore either sees the flag here or is already listed when the
        // sockets are shut down.
        std::lock_guard lock(mutex);
        if (stopping.load())
            return;
        connections.insert(&socket);
    }
    try {
        auto session = client->open_session();
        SocketWriter writer(socket);
        // Lives across requests: bytes read past the end of one request are the start of the next
        // and must stay for the next parser.
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::buffer_body> parser;
            // Beast would otherwise refuse request bodies over its default limit. The body is
            // passed on in pieces, so its size does not bound memory here.
            parser.body_limit(boost::none);
            parser.header_limit(header_limit);
            boost::system::error_code error;
            http::read_header(socket, buffer, parser, error);
            if (error) {
                // A caller that simply closes or resets gets no answer; the 400 is for input that
                // arrived but could not be read as a request header.
                if (error != http::error::end_of_stream && error != asio::error::eof &&
                    error != asio::error::connection_reset && error != asio::error::operation_aborted &&
                    buffer.size() > 0)
                    writer.write({"HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"});
                break;
            }
            auto& message = parser.get();
            CallerRequest request;
            request.method = std::string(message.method_string());
            request.target = message.method() == http::verb::connect ? std::string() : std::string(message.target());
            request.version = message.version() >= 11 ? 11 : 10;
            request.keep_alive = message.keep_alive();
            for (const auto& field : message)
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            request.has_body = !parser.is_done();
            // A chunked body declares no length, so `body_size` then keeps its default.
            if (const auto length = parser.content_length())
                request.body_size = *length;
            // Yields the number of bytes placed in `out`, 0 at the end of the body, or nullopt
            // when reading fails. It refers to this pass's parser and message, so it must not be
            // called after the pass ends.
            request.read_body = [&](char* out, std::size_t size) -> std::optional<std::size_t> {
                for (;;) {
                    if (parser.is_done())
                        return 0;
                    message.body().data = out;
                    message.body().size = size;
                    boost::system::error_code read_error;
                    http::read(socket, buffer, parser, read_error);
                    // need_buffer only says that `out` is full, which is the normal end of a
                    // piece.
                    if (read_error == http::error::need_buffer)
                        read_error = {};
                    if (read_error)
                        return std::nullopt;
                    // Beast lowers `size` to the room left: 8192 offered with 2048 left means 6144
                    // bytes read. A read that gave nothing before the end is repeated, since 0
                    // would mean the body is over.
                    const std::size_t count = size - message.body().size;
                    if (count > 0 || parser.is_done())
                        return count;
                }
            };
            request.body_complete = [&] { return parser.is_done(); };
            const auto outcome = proxy_request(*state, *session, port, request, writer, stopping);
            if (!outcome.keep_alive || stopping.load())
                break;
        }
    } catch (const std::exception& error) {
        spdlog::error("[gateway] connection failed: {}", error.what());
    }
    {
        std::lock_guard lock(mutex);
        // Must come before the close: a closed descriptor's number can be reused, and
        // shut_down_connections would then hit an unrelated one.
        connections.erase(&socket);
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

GatewayServer::GatewayServer(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

GatewayServer::~GatewayServer() { stop(); }

// Listens on the loopback address only. Each setup step runs only if the ones before it succeeded,
// so the failure reported is the first.
Result<std::shared_ptr<GatewayServer>> GatewayServer::start(std::shared_ptr<GatewayState> state, std::uint16_t port)
{
    auto impl = std::make_shared<Impl>();
    impl->state = std::move(state);
    impl->client = impl->state->client ? impl->state->client : UpstreamClient::create();
    const std::string address = fmt::format("127.0.0.1:{}", port);
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    impl->acceptor.open(endpoint.protocol(), error);
    if (!error)
        impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        impl->acceptor.bind(endpoint, error);
    if (!error)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return fail(fmt::format("bind error on {}: {}", address, error.message()), address);
    // With port 0 the system picks one, so the real number is read back, before the accept thread
    // starts because serving threads read it without a lock.
    impl->port = impl->acceptor.local_endpoint(error).port();
    impl->accept_thread = std::thread([impl] { impl->accept_loop(impl); });
    return std::shared_ptr<GatewayServer>(new GatewayServer(std::move(impl)));
}

std::uint16_t GatewayServer::port() const { return m_impl->port; }

std::size_t GatewayServer::connection_count() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections.size();
}

// Later calls return at once. The accept thread is joined before the connections are shut down, so
// no new one can start afterwards; the detached connection threads are woken but not waited for.
void GatewayServer::stop()
{
    if (m_impl->stopping.exchange(true))
        return;
    // A listening socket shut down wakes the blocked accept at once.
    ::shutdown(m_impl->acceptor.native_handle(), SHUT_RDWR);
    if (m_impl->accept_thread.joinable())
        m_impl->accept_thread.join();
    boost::system::error_code ignored;
    m_impl->acceptor.close(ignored);
    m_impl->shut_down_connections();
}

}  // namespace orvane::gateway
