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

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::array<asio::const_buffer, 3> gather(std::string_view first, std::string_view second, std::string_view third,
                                         std::size_t& count)
{
    std::array<asio::const_buffer, 3> buffers;
    count = 0;
    for (const auto piece : {first, second, third})
        if (!piece.empty())
            buffers[count++] = asio::buffer(piece.data(), piece.size());
    return buffers;
}

}  // namespace

asio::awaitable<bool> write_all(PlainSocket& socket, std::string_view first, std::string_view second,
                                std::string_view third)
{
    std::size_t count = 0;
    auto buffers = gather(first, second, third, count);
    std::array<iovec, 3> pieces{};
    for (std::size_t index = 0; index < count; ++index)
        pieces[index] = {const_cast<void*>(buffers[index].data()), buffers[index].size()};
    // As much as the kernel takes now, without the loop; the rest waits for room.
    std::size_t next = 0;
    while (next < count) {
        msghdr message{};
        message.msg_iov = pieces.data() + next;
        message.msg_iovlen = count - next;
        const ssize_t sent = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            co_return false;
        if (sent < 0)
            break;
        for (auto left = static_cast<std::size_t>(sent); left > 0 && next < count;) {
            const std::size_t taken = std::min(left, pieces[next].iov_len);
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + taken;
            pieces[next].iov_len -= taken;
            left -= taken;
            if (pieces[next].iov_len == 0)
                ++next;
        }
    }
    if (next == count)
        co_return true;
    for (std::size_t index = next; index < count; ++index)
        buffers[index] = asio::buffer(pieces[index].iov_base, pieces[index].iov_len);
    const auto [error, written] =
        co_await asio::async_write(socket, std::span(buffers.data() + next, count - next), tuple_awaitable);
    co_return !error;
}

asio::awaitable<bool> write_all(SecureStream& stream, std::string_view first, std::string_view second,
                                std::string_view third)
{
    std::size_t count = 0;
    const auto buffers = gather(first, second, third, count);
    const auto [error, written] =
        co_await asio::async_write(stream, std::span(buffers.data(), count), tuple_awaitable);
    co_return !error;
}

asio::awaitable<ErrorCode> read_more(PlainSocket& socket, boost::beast::flat_buffer& buffer)
{
    const auto [error, got] = co_await async_read_ready(socket, room_in(buffer), tuple_awaitable);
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
