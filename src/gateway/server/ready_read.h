// A read of a plain socket that knows when the socket has nothing more to give: the kernel reports,
// with each read, how many bytes are left and whether the peer's close is still unread (TCP_INQ).
// When nothing is left, the next read waits for the loop's next readiness event instead of first
// trying the socket, a system call that would only answer EAGAIN. Asio's own socket reads try first
// every time; this is the same reactor operation with that one rule added, built on the reactor of
// Boost 1.81 (edge-triggered epoll, which reports every arrival after a read). A socket without
// TCP_INQ reads as with Asio's own operation. Heavy (Asio internals): gateway server sources only.
#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/detail/bind_handler.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <utility>

namespace orvane::gateway {

namespace ready_read_internals {

namespace asio = boost::asio;

// The socket's descriptor and its reactor record, which the socket keeps in a protected member.
struct SocketAccess : asio::ip::tcp::socket {
    static auto& implementation(asio::ip::tcp::socket& socket)
    {
        return (socket.*(&SocketAccess::impl_)).get_implementation();
    }
};

// The reactor of the socket's event loop; each loop thread looks its own up once.
inline asio::detail::reactor& reactor_of(const asio::ip::tcp::socket::executor_type& executor)
{
    thread_local asio::execution_context* context = nullptr;
    thread_local asio::detail::reactor* reactor = nullptr;
    asio::execution_context& wanted = asio::query(executor, asio::execution::context);
    if (context != &wanted) {
        reactor = &asio::use_service<asio::detail::reactor>(wanted);
        context = &wanted;
    }
    return *reactor;
}

template <class Handler, class IoExecutor>
class ReadyReadOp : public asio::detail::reactor_op {
public:
    BOOST_ASIO_DEFINE_HANDLER_PTR(ReadyReadOp);

    ReadyReadOp(int descriptor, asio::mutable_buffer buffer, Handler& handler, const IoExecutor& io_executor)
        : reactor_op(boost::system::error_code(), &ReadyReadOp::do_perform, &ReadyReadOp::do_complete),
          m_descriptor(descriptor),
          m_buffer(buffer),
          m_handler(std::move(handler)),
          m_work(m_handler, io_executor)
    {
    }

    static status do_perform(reactor_op* base)
    {
        auto* op = static_cast<ReadyReadOp*>(base);
        iovec piece{op->m_buffer.data(), op->m_buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        for (;;) {
            msghdr message{};
            message.msg_iov = &piece;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t got = ::recvmsg(op->m_descriptor, &message, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return not_done;
            if (got < 0) {
                op->ec_ = boost::system::error_code(errno, asio::error::get_system_category());
                return done;
            }
            if (got == 0) {
                op->ec_ = asio::error::eof;
                return done_and_exhausted;
            }
            op->bytes_transferred_ = static_cast<std::size_t>(got);
            return nothing_left(message) ? done_and_exhausted : done;
        }
    }

    // The kernel says no byte and no close remain unread (it counts an unread close as a byte).
    static bool nothing_left(msghdr& message)
    {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
            if (header->cmsg_level == IPPROTO_TCP && header->cmsg_type == TCP_CM_INQ) {
                int left = 0;
                std::memcpy(&left, CMSG_DATA(header), sizeof(left));
                return left == 0;
            }
        return false;
    }

    // As Asio's own operations complete: the handler leaves the operation's memory before it runs.
    static void do_complete(void* owner, asio::detail::operation* base, const boost::system::error_code&,
                            std::size_t)
    {
        auto* op = static_cast<ReadyReadOp*>(base);
        ptr p = {std::addressof(op->m_handler), op, op};
        asio::detail::handler_work<Handler, IoExecutor> work(std::move(op->m_work));
        asio::detail::binder2<Handler, boost::system::error_code, std::size_t> handler(op->m_handler, op->ec_,
                                                                                       op->bytes_transferred_);
        p.h = std::addressof(handler.handler_);
        p.reset();
        if (owner) {
            asio::detail::fenced_block block(asio::detail::fenced_block::half);
            work.complete(handler, handler.handler_);
        }
    }

private:
    int m_descriptor;
    asio::mutable_buffer m_buffer;
    Handler m_handler;
    asio::detail::handler_work<Handler, IoExecutor> m_work;
};

}  // namespace ready_read_internals

// Asks the kernel to report, with each read of the socket `descriptor`, what is left to read; without it the
// reads below try the socket first, as Asio's do.
inline void report_what_is_left(int descriptor)
{
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_INQ, &on, sizeof(on));
}

// Reads what has arrived into `buffer` (not empty), at least one byte; eof once the peer closed.
// Cancelled like any read of the socket (cancel, close). One read at a time per socket.
template <class Token>
auto async_read_ready(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer, Token&& token)
{
    using namespace ready_read_internals;
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, boost::asio::ip::tcp::socket* socket, boost::asio::mutable_buffer buffer) {
            using Handler = std::decay_t<decltype(handler)>;
            using IoExecutor = boost::asio::ip::tcp::socket::executor_type;
            using Op = ReadyReadOp<Handler, IoExecutor>;
            auto& implementation = SocketAccess::implementation(*socket);
            auto& reactor = reactor_of(socket->get_executor());
            const bool continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
            typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
            p.p = new (p.v) Op(implementation.socket_, buffer, handler, socket->get_executor());
            reactor.start_op(boost::asio::detail::reactor::read_op, implementation.socket_,
                             implementation.reactor_data_, p.p, continuation, true);
            p.v = p.p = nullptr;
        },
        token, &socket, buffer);
}

}  // namespace orvane::gateway
