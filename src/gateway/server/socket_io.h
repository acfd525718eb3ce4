// Reading and writing the gateway's connections on their event loop. A write goes to the kernel at
// once and waits on the loop only for what the kernel cannot take yet, so an answer whose bytes fit
// costs one system call and no round through the loop; a read of a socket the kernel said was
// drained waits for the loop's readiness event before it tries the socket (ready_read). The
// parsing reads hand a Beast parser what the buffer holds before reading more. TLS streams use
// their own operations. Heavy (Asio, Beast): gateway server sources only.
#pragma once
#include "gateway/server/ready_read.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace orvane::gateway {

using ErrorCode = boost::system::error_code;
using PlainSocket = boost::asio::ip::tcp::socket;
using SecureStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

// Up to three pieces on their way to a connection, in order (empty ones are skipped).
class Outgoing {
public:
    Outgoing(std::string_view first, std::string_view second = {}, std::string_view third = {});
    bool sent() const { return m_next == m_count; }  // every byte went; false once the peer is gone

private:
    friend bool send_now(PlainSocket& socket, Outgoing& outgoing);
    friend boost::asio::awaitable<void> send_rest(PlainSocket& socket, Outgoing& outgoing);
    friend boost::asio::awaitable<void> send_rest(SecureStream& stream, Outgoing& outgoing);
    friend boost::asio::awaitable<void> send_as_taken(PlainSocket& socket, Outgoing& outgoing,
                                                      const std::function<void(std::size_t)>& taken);
    std::span<const std::string_view> unsent() const
    {
        return std::span(m_pieces).subspan(m_next, m_count - m_next);
    }
    void settle(bool written)  // after waiting for the rest: all of it went, or the peer is gone
    {
        m_failed = !written;
        if (written)
            m_next = m_count;
    }
    std::array<std::string_view, 3> m_pieces;
    std::size_t m_count = 0;
    std::size_t m_next = 0;
    bool m_failed = false;
};

// Gives the kernel what it takes now, without the loop or a coroutine: true when nothing is left
// to wait for (all of it went, or the peer is gone). A TLS stream always waits.
bool send_now(PlainSocket& socket, Outgoing& outgoing);
inline bool send_now(SecureStream&, Outgoing&) { return false; }
// Waits on the loop for room for the rest.
boost::asio::awaitable<void> send_rest(PlainSocket& socket, Outgoing& outgoing);
boost::asio::awaitable<void> send_rest(SecureStream& stream, Outgoing& outgoing);

// Waits on the loop for room for the rest and hands the kernel what it takes each time, calling
// `taken` with the bytes of every write that took some, where send_rest sees only the end. Ends
// once all went, the peer is gone or the wait was cancelled.
boost::asio::awaitable<void> send_as_taken(PlainSocket& socket, Outgoing& outgoing,
                                           const std::function<void(std::size_t)>& taken);

// Writes the pieces in order (empty ones are skipped); false once the peer is gone. On a hot path
// send_now, then send_rest only when it must wait, spares this coroutine.
boost::asio::awaitable<bool> write_all(PlainSocket& socket, std::string_view first, std::string_view second = {},
                                       std::string_view third = {});
boost::asio::awaitable<bool> write_all(SecureStream& stream, std::string_view first, std::string_view second = {},
                                       std::string_view third = {});

// Room for the next read at the end of `buffer`: what it has free, at least 4 KiB, at most 64 KiB.
inline boost::asio::mutable_buffer room_in(boost::beast::flat_buffer& buffer)
{
    const std::size_t free = buffer.capacity() - buffer.size();
    return buffer.prepare(std::clamp<std::size_t>(free, 4096, 64 * 1024));
}

// Appends what has arrived (at least one byte) to `buffer`; eof once the peer has closed.
boost::asio::awaitable<ErrorCode> read_more(PlainSocket& socket, boost::beast::flat_buffer& buffer);
boost::asio::awaitable<ErrorCode> read_more(SecureStream& stream, boost::beast::flat_buffer& buffer);

// Parses until the parser has taken a step (its head, a piece of a buffer body, the end), reading
// more only when what `buffer` holds is not enough. Errors as Beast's own read_some gives them:
// end_of_stream when the peer closed before a byte, need_buffer when the body buffer is full.
template <class Stream, bool isRequest>
boost::asio::awaitable<ErrorCode> parse_some(Stream& stream, boost::beast::flat_buffer& buffer,
                                             boost::beast::http::basic_parser<isRequest>& parser)
{
    namespace http = boost::beast::http;
    ErrorCode error;
    if (buffer.size() > 0) {
        buffer.consume(parser.put(buffer.data(), error));
        if (error != http::error::need_more)
            co_return error;
    }
    for (;;) {
        // The stream's own read, awaited here rather than through read_more: one coroutine
        // frame fewer on every read of every exchange.
        std::size_t got = 0;
        if constexpr (std::is_same_v<Stream, PlainSocket>)
            std::tie(error, got) =
                co_await async_read_ready(stream, room_in(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
        else
            std::tie(error, got) =
                co_await stream.async_read_some(room_in(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
        buffer.commit(got);
        if (error == boost::asio::error::eof) {
            if (!parser.got_some())
                co_return http::error::end_of_stream;
            error = {};
            parser.put_eof(error);
            co_return error;
        }
        if (error)
            co_return error;
        buffer.consume(parser.put(buffer.data(), error));
        if (error != http::error::need_more)
            co_return error;
    }
}

// Parses until the whole head is in: a parser that has not finished its head takes its first step
// only once the head is whole.
template <class Stream, bool isRequest>
boost::asio::awaitable<ErrorCode> parse_header(Stream& stream, boost::beast::flat_buffer& buffer,
                                               boost::beast::http::basic_parser<isRequest>& parser)
{
    return parse_some(stream, buffer, parser);
}

}  // namespace orvane::gateway
