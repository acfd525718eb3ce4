// The loopback HTTP peer: blocking Beast I/O, one thread per connection. Sockets are closed only
// under the connection list's lock, so stopping can shut down every open one without touching a
// descriptor number that was already reused.
#include "peers/http_peer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <thread>

namespace orvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Names are compared without regard to case, as HTTP asks. If a header is repeated the first one
// wins, and an absent one gives nullopt, which differs from a header with an empty value.
std::optional<std::string> PeerRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    return std::nullopt;
}

// The accept thread creates the sockets and starts a serving thread for each, which alone reads
// and writes it. What the threads share with the owner is under the mutex, and it is not held
// during network I/O or while a handler runs.
struct HttpPeer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    std::thread accept_thread;

    mutable std::mutex mutex;
    std::condition_variable stopped_signal;
    bool stopping = false;                                      // guarded by mutex
    std::map<std::pair<std::string, std::string>, PeerHandler> routes;  // guarded by mutex
    std::vector<PeerRequest> log;                                // guarded by mutex
    std::list<std::shared_ptr<tcp::socket>> open_sockets;        // guarded by mutex
    // A finished thread stays in here until the destructor joins it.
    std::vector<std::thread> connection_threads;                 // guarded by mutex

    // True when the whole time went by, false as soon as the peer is stopping. The wait gives up
    // the mutex, so other connections go on meanwhile.
    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        return !stopped_signal.wait_for(lock, duration, [&] { return stopping; });
    }

    bool is_stopping() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void accept_loop()
    {
        while (true) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code error;
            acceptor.accept(*socket, error);
            // accept() blocks without the lock, and `stopping` is checked after it is taken. The
            // destructor sets the flag and shuts down the listed sockets under one hold of the
            // lock, so a new socket is either in the list by then or dropped here.
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            if (error)
                continue;
            // Without this, small chunks could be held back and joined by the system, which would
            // blur the delays between them.
            socket->set_option(tcp::no_delay(true), error);
            open_sockets.push_back(socket);
            connection_threads.emplace_back([this, socket] { serve(socket); });
        }
    }

    void close_socket(const std::shared_ptr<tcp::socket>& socket)
    {
        std::lock_guard lock(mutex);
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        open_sockets.remove(socket);
    }

    // An exact method goes before "*": with both registered for "/a", a GET takes the "GET" route.
    // The handler is returned as a copy and runs after the lock is released, so it may itself call
    // on() or requests().
    PeerHandler route_for(const std::string& method, const std::string& path) const
    {
        std::lock_guard lock(mutex);
        if (auto found = routes.find({method, path}); found != routes.end())
            return found->second;
        if (auto found = routes.find({"*", path}); found != routes.end())
            return found->second;
        return nullptr;
    }

    void serve(const std::shared_ptr<tcp::socket>& socket)
    {
        // Kept across the requests of a connection, because a read may already have taken in bytes
        // of the next one.
        beast::flat_buffer buffer;
        while (!is_stopping()) {
            http::request_parser<http::string_body> parser;
            // 256 MiB, in place of Beast's much lower default for requests.
            parser.body_limit(256u << 20);
            boost::system::error_code error;
            // The head is read apart from the body because a client that sent "Expect:
            // 100-continue" may hold its body back until it gets the interim answer.
            http::read_header(*socket, buffer, parser, error);
            if (error)
                break;
            if (parser.get()[http::field::expect] == "100-continue") {
                static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
                asio::write(*socket, asio::buffer(go_on.data(), go_on.size()), error);
            }
            if (!error)
                http::read(*socket, buffer, parser, error);
            if (error)
                break;
            const auto& message = parser.get();

            PeerRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            // "/a?x=1" gives the path "/a" and the query "x=1". Without a question mark, npos as
            // the length keeps the whole target as the path.
            const auto question = request.target.find('?');
            request.path = request.target.substr(0, question);
            if (question != std::string::npos)
                request.query = request.target.substr(question + 1);
            for (const auto& field : message)
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            request.body = message.body();
            {
                // Logged before the handler runs and the answer goes out, so a test that has its
                // response already finds the request in the log.
                std::lock_guard lock(mutex);
                log.push_back(request);
            }

            PeerResponse response;
            if (auto handler = route_for(request.method, request.path)) {
                try {
                    handler(request, response);
                } catch (const std::exception& failure) {
                    // Starts from a fresh response, so that nothing a handler filled in before it
                    // threw is sent with the 500.
                    response = PeerResponse{};
                    response.status = 500;
                    response.body = failure.what();
                }
            } else {
                response.status = 404;
                response.body = "no route for " + request.method + " " + request.path;
            }
            const bool keep_alive = message.keep_alive() && !response.close;
            if (response.delay.count() > 0 && !pause(response.delay))
                break;
            const bool head_only = message.method() == http::verb::head;
            if (!respond(*socket, response, keep_alive, message.version(), head_only) || !keep_alive)
                break;
        }
        close_socket(socket);
    }

    // Sends the response in one of three forms: a head alone, a body of known length, or a body in
    // pieces. The result says whether the connection can carry another request, so false is also
    // the normal end of a body that runs until the close.
    bool respond(tcp::socket& socket, PeerResponse& response, bool keep_alive, unsigned version, bool head_only)
    {
        boost::system::error_code error;
        if (head_only) {
            // The answer to HEAD carries the length the body would have, and no body.
            http::response<http::empty_body> head{static_cast<http::status>(response.status), version};
            for (const auto& [name, value] : response.headers)
                head.insert(name, value);
            head.keep_alive(keep_alive);
            head.content_length(response.body.size());
            http::write(socket, head, error);
            return !error;
        }
        if (response.chunks.empty() && !response.stream) {
            http::response<http::string_body> plain{static_cast<http::status>(response.status), version};
            for (const auto& [name, value] : response.headers)
                plain.insert(name, value);
            plain.body() = std::move(response.body);
            plain.keep_alive(keep_alive);
            // Sets Content-Length from the body, so it has to come after the body is in place.
            plain.prepare_payload();
            http::write(socket, plain, error);
            return !error;
        }

        http::response<http::empty_body> head{static_cast<http::status>(response.status), version};
        for (const auto& [name, value] : response.headers)
            head.insert(name, value);
        const bool until_close = response.until_close;
        head.keep_alive(keep_alive && !until_close);
        // Without chunked coding and without a length, the client can find the end of the body
        // only by the connection closing.
        if (!until_close)
            head.chunked(true);
        // The serializer is used for the head alone, and the body is then written to the socket by
        // the Writer below.
        http::response_serializer<http::empty_body> serializer{head};
        http::write_header(socket, serializer, error);
        if (error)
            return false;

        // Once a write has failed, send() keeps returning false, so a handler that goes on calling
        // it writes nothing more.
        struct Writer : ChunkWriter {
            Impl& peer;
            tcp::socket& socket;
            bool raw;  // the bytes as they are, without chunk framing
            bool broken = false;
            Writer(Impl& owner, tcp::socket& target, bool until_close) : peer(owner), socket(target), raw(until_close) {}
            bool send(std::string_view chunk) override
            {
                if (broken || peer.is_stopping())
                    return false;
                // An empty chunk would be written as "0", which ends a chunked body.
                if (chunk.empty())
                    return true;
                // With chunked coding "abc" goes out as "3", a line break, "abc" and a line break.
                boost::system::error_code failure;
                if (raw)
                    asio::write(socket, asio::const_buffer(chunk.data(), chunk.size()), failure);
                else
                    asio::write(socket, http::make_chunk(asio::const_buffer(chunk.data(), chunk.size())), failure);
                broken = bool(failure);
                return !broken;
            }
            bool pause(std::chrono::milliseconds duration) override { return peer.pause(duration); }
        } writer{*this, socket, until_close};

        for (std::size_t index = 0; index < response.chunks.size(); ++index) {
            // The delay lies between chunks, not before the first: three chunks with 100 ms take
            // two pauses, 200 ms.
            if (index > 0 && response.chunk_delay.count() > 0 && !writer.pause(response.chunk_delay))
                return false;
            if (!writer.send(response.chunks[index]))
                return false;
        }
        // Runs after the fixed chunks, so a response may have both.
        if (response.stream) {
            try {
                response.stream(writer);
            } catch (...) {
                return false;  // the head is out: all that is left is to drop the connection
            }
        }
        if (writer.broken || is_stopping() || until_close)
            return false;  // closing the connection ends a body sent until the close
        // The closing chunk tells the client that the body is complete. On the paths that return
        // earlier it is left out, and a chunked body then reads as broken off.
        asio::write(socket, http::make_chunk_last(), error);
        return !error;
    }
};

HttpPeer::HttpPeer() : m_impl(std::make_unique<Impl>())
{
    boost::system::error_code error;
    // Port 0 lets the system choose a free one, which is read back once the acceptor is bound.
    const tcp::endpoint loopback{asio::ip::make_address_v4("127.0.0.1"), 0};
    m_impl->acceptor.open(loopback.protocol(), error);
    if (!error)
        m_impl->acceptor.bind(loopback, error);
    if (!error)
        m_impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error("HttpPeer cannot listen on 127.0.0.1: " + error.message());
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    // Started last, when the port is known and nothing after it can throw: an exception with a
    // running thread would end the program. The thread holds the Impl's address, which stays the
    // same on the heap.
    m_impl->accept_thread = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

HttpPeer::~HttpPeer()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        // shutdown() wakes a thread blocked in accept() or read() on the socket; the threads then
        // see `stopping` and close what they own.
        ::shutdown(m_impl->acceptor.native_handle(), SHUT_RDWR);
        for (const auto& socket : m_impl->open_sockets)
            ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    m_impl->stopped_signal.notify_all();
    m_impl->accept_thread.join();
    {
        // Taken over only after the accept thread has ended, since until then it could still add
        // to the list. The joins run without the lock, because a serving thread needs it in
        // close_socket() and would otherwise wait for the thread that waits for it.
        std::lock_guard lock(m_impl->mutex);
        threads.swap(m_impl->connection_threads);
    }
    for (auto& thread : threads)
        thread.join();
    boost::system::error_code ignored;
    m_impl->acceptor.close(ignored);
}

unsigned short HttpPeer::port() const { return m_impl->port; }
std::string HttpPeer::url() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }
std::string HttpPeer::url(std::string_view path) const { return url() + std::string(path); }

// Replaces an existing route for the same method and path, also while the peer is serving. A
// request that has already fetched its handler finishes with the old one.
void HttpPeer::on(std::string method, std::string path, PeerHandler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

// A copy of the log as it is now, in the order in which the requests were read. Later requests
// don't show up in it.
std::vector<PeerRequest> HttpPeer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

// Compares the path without its query, whatever the method: "/a?x=1" counts for "/a".
std::size_t HttpPeer::hits(std::string_view path) const
{
    std::lock_guard lock(m_impl->mutex);
    return static_cast<std::size_t>(
        std::count_if(m_impl->log.begin(), m_impl->log.end(), [&](const PeerRequest& request) { return request.path == path; }));
}

}  // namespace orvane::testing
