// A plain HTTP and WebSocket client for the browser bridge's tests (Boost.Beast, blocking, with
// socket time-outs so a refused or dropped call cannot hang a test).
#pragma once
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <sys/socket.h>

#include "core/json.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct BridgeReply {
    int status = 0;            // 0: the connection closed without an answer
    std::string body;
    Headers headers;
    std::optional<std::string> header(std::string_view name) const
    {
        for (const auto& [key, value] : headers)
            if (boost::beast::iequals(key, name))
                return value;
        return std::nullopt;
    }
};

inline void set_socket_timeout(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout)
{
    timeval value{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// One request on a fresh connection. `host` is the Host header ("127.0.0.1:PORT" unless a test
// says otherwise).
inline BridgeReply bridge_request(int port, boost::beast::http::verb method, const std::string& target,
                                  const Headers& headers = {}, const std::string& body = {},
                                  std::optional<std::string> host = std::nullopt,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    set_socket_timeout(socket, timeout);
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(port)));
    for (const auto& [name, value] : headers)
        request.set(name, value);
    request.body() = body;
    request.prepare_payload();
    BridgeReply reply;
    boost::beast::error_code error;
    http::write(socket, request, error);
    if (error)
        return reply;
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, error);
    if (error)
        return reply;
    reply.status = static_cast<int>(response.result_int());
    reply.body = response.body();
    for (const auto& field : response)
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return reply;
}

// A WebSocket on /ipc/events; `connect` reports whether the upgrade was accepted.
class EventsClient {
public:
    // `receive_buffer`, when given, is the socket's receive buffer in bytes: a small one makes a
    // page that stops reading hold the bridge's messages back sooner.
    bool connect(int port, const std::string& target, const Headers& headers, int receive_buffer = 0)
    {
        namespace websocket = boost::beast::websocket;
        boost::beast::error_code error;
        if (receive_buffer > 0) {
            m_socket.next_layer().open(boost::asio::ip::tcp::v4(), error);
            if (error)
                return false;
            m_socket.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer), error);
        }
        m_socket.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                                      error);
        if (error)
            return false;
        set_socket_timeout(m_socket.next_layer(), std::chrono::seconds(5));
        m_socket.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers)
                request.set(name, value);
        }));
        m_socket.handshake("127.0.0.1:" + std::to_string(port), target, error);
        return !error;
    }
    // The next event message, or nothing after the time-out. A batch (several messages the bridge
    // sent as one JSON array) is handed out one message at a time.
    std::optional<std::string> next()
    {
        if (m_batch.empty()) {
            boost::beast::flat_buffer buffer;
            boost::beast::error_code error;
            m_socket.read(buffer, error);
            if (error)
                return std::nullopt;
            auto text = boost::beast::buffers_to_string(buffer.data());
            if (!text.starts_with('['))
                return text;
            for (const auto& message : orvane::ordered_json::parse(text))
                m_batch.push_back(message.dump());
            if (m_batch.empty())
                return std::nullopt;
        }
        auto message = std::move(m_batch.front());
        m_batch.pop_front();
        return message;
    }

private:
    std::deque<std::string> m_batch;
    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_socket{m_io};
};

}  // namespace orvane::testing
