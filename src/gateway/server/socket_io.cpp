/*
 * Moves bytes between the gateway's connections and memory, with Outgoing as the shared record of
 * what is still to be written. On a plain socket, send_now advances that record as far as the
 * kernel allows, and a coroutine waits for the remainder; on TLS the whole write is awaited.
 * Errors come back as values, and the outcome of a write is read from sent(). The record holds
 * views, so the caller's bytes must stay alive and unchanged until the write has ended.
 */
#include "gateway/server/socket_io.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <sys/socket.h>
#include <sys/uio.h>

namespace orvane::gateway {

namespace asio = boost::asio;

namespace {

// Completion gives a tuple that starts with the error code instead of throwing, so a closed peer
// is handled by an ordinary branch.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

}  // namespace

Outgoing::Outgoing(std::string_view first, std::string_view second, std::string_view third)
{
    // Dropping empty pieces here means that m_next < m_count implies at least one byte is left,
    // which sent() and the loop in send_now rely on.
    for (const auto piece : {first, second, third})
        if (!piece.empty())
            m_pieces[m_count++] = piece;
}

bool send_now(PlainSocket& socket, Outgoing& outgoing)
{
    std::array<iovec, 3> pieces{};
    while (!outgoing.sent()) {
        // The vector is rebuilt on each pass because a partial write shortens the current piece
        // and may move m_next on.
        const std::size_t count = outgoing.m_count - outgoing.m_next;
        for (std::size_t index = 0; index < count; ++index) {
            const auto piece = outgoing.m_pieces[outgoing.m_next + index];
            pieces[index] = {const_cast<char*>(piece.data()), piece.size()};
        }
        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = count;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that could end the process; MSG_DONTWAIT keeps this call from blocking the event loop
        // whatever mode the socket is in.
        const ssize_t sent = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (sent < 0) {
            // True here means there is no point in waiting, not success: m_next still lies below
            // m_count, so sent() answers false.
            outgoing.m_failed = true;
            return true;
        }
        // Takes the accepted bytes off the front. With pieces of 10 and 20 bytes and 15 accepted,
        // the first is emptied and m_next becomes 1, then the second loses 5 and keeps 15 for the
        // next pass.
        for (auto left = static_cast<std::size_t>(sent); left > 0 && !outgoing.sent();) {
            auto& piece = outgoing.m_pieces[outgoing.m_next];
            const std::size_t taken = std::min(left, piece.size());
            piece.remove_prefix(taken);
            left -= taken;
            if (piece.empty())
                ++outgoing.m_next;
        }
    }
    return true;
}

namespace {

template <class Stream>
asio::awaitable<bool> write_pieces(Stream& stream, std::span<const std::string_view> pieces)
{
    // Lives in the coroutine frame, so the descriptors that the span below points at stay valid
    // while the write is suspended.
    std::array<asio::const_buffer, 3> buffers;
    for (std::size_t index = 0; index < pieces.size(); ++index)
        buffers[index] = asio::buffer(pieces[index].data(), pieces[index].size());
    const auto [error, written] =
        co_await asio::async_write(stream, std::span(buffers.data(), pieces.size()), tuple_awaitable);
    co_return !error;
}

}  // namespace

asio::awaitable<void> send_rest(PlainSocket& socket, Outgoing& outgoing)
{
    outgoing.settle(co_await write_pieces(socket, outgoing.unsent()));
}

asio::awaitable<void> send_rest(SecureStream& stream, Outgoing& outgoing)
{
    outgoing.settle(co_await write_pieces(stream, outgoing.unsent()));
}

asio::awaitable<void> send_as_taken(PlainSocket& socket, Outgoing& outgoing, const std::function<void(std::size_t)>& taken)
{
    const auto left = [&outgoing] {
        std::size_t bytes = 0;
        for (const auto piece : outgoing.unsent())
            bytes += piece.size();
        return bytes;
    };
    for (;;) {
        // Waits for writability without transferring anything; send_now then does the write and
        // keeps the record exact after a partial one.
        const auto [error] = co_await socket.async_wait(PlainSocket::wait_write, tuple_awaitable);
        if (error) {
            outgoing.m_failed = true;
            co_return;
        }
        const std::size_t before = left();
        const bool done = send_now(socket, outgoing);
        if (done)
            co_return;
        if (const std::size_t after = left(); after < before)
            taken(before - after);
    }
}

asio::awaitable<bool> write_all(PlainSocket& socket, std::string_view first, std::string_view second,
                                std::string_view third)
{
    Outgoing outgoing(first, second, third);
    // A true result also covers a lost peer, hence the answer is taken from sent() and not from
    // this call.
    if (!send_now(socket, outgoing))
        co_await send_rest(socket, outgoing);
    co_return outgoing.sent();
}

asio::awaitable<bool> write_all(SecureStream& stream, std::string_view first, std::string_view second,
                                std::string_view third)
{
    Outgoing outgoing(first, second, third);
    co_await send_rest(stream, outgoing);
    co_return outgoing.sent();
}

asio::awaitable<ErrorCode> read_more(PlainSocket& socket, boost::beast::flat_buffer& buffer)
{
    const auto [error, got] = co_await async_read_ready(socket, room_in(buffer), tuple_awaitable);
    // Committed before the error is looked at by anyone: bytes become part of the buffer's content
    // only here, and a failed read commits zero.
    buffer.commit(got);
    co_return error;
}

asio::awaitable<ErrorCode> read_more(SecureStream& stream, boost::beast::flat_buffer& buffer)
{
    const auto [error, got] = co_await stream.async_read_some(room_in(buffer), tuple_awaitable);
    buffer.commit(got);
    co_return error;
}

}  // namespace orvane::gateway
