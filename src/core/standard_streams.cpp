#include "core/standard_streams.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

enum class Way {
    Unopened,
    Own,      // a description of the program's own, non-blocking
    Socket,   // the shared descriptor, each send non-blocking
    Plain,    // the shared descriptor as it is (a file)
    Gone,     // closed, or its reader has gone: nothing more is written
};

struct Stream {
    std::mutex lock;
    Way way = Way::Unopened;
    int fd = -1;
    bool terminal = false;
    bool stalled = false;  // the last write ran out of its wait: the next ones do not wait
};

// Never destroyed: a thread may write until the process ends.
Stream& stream_state(StandardStream which)
{
    static auto* const streams = new Stream[2];
    return streams[which == StandardStream::Output ? 0 : 1];
}

void open_stream(Stream& stream, int number)
{
    struct stat info {};
    if (::fstat(number, &info) != 0) {
        stream.way = Way::Gone;
        return;
    }
    stream.terminal = ::isatty(number) == 1;
    stream.fd = number;
    stream.way = Way::Plain;
    if (S_ISSOCK(info.st_mode)) {
        stream.way = Way::Socket;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        // The same pipe or terminal opened anew: its flags are this description's alone.
        const int own = ::open(fmt::format("/proc/self/fd/{}", number).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0) {
            stream.fd = own;
            stream.way = Way::Own;
        } else if (errno == ENXIO && S_ISFIFO(info.st_mode)) {
            stream.way = Way::Gone;  // a pipe without a reader
        }
    }
}

}  // namespace

void write_standard_stream(StandardStream which, std::string_view text)
{
    Stream& stream = stream_state(which);
    const std::lock_guard guard(stream.lock);
    if (stream.way == Way::Unopened)
        open_stream(stream, static_cast<int>(which));
    if (stream.way == Way::Gone)
        return;
    const auto deadline = Clock::now() + (stream.stalled ? std::chrono::milliseconds(0) : standard_stream_wait);
    while (!text.empty()) {
        const ssize_t written = stream.way == Way::Socket
                                    ? ::send(stream.fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : ::write(stream.fd, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                stream.stalled = true;
                return;
            }
            pollfd room{stream.fd, POLLOUT, 0};
            (void)::poll(&room, 1, static_cast<int>(left.count()));
            continue;
        }
        if (written < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
            stream.way = Way::Gone;
        return;  // any other failure loses this text only
    }
    stream.stalled = false;
}

bool standard_stream_is_terminal(StandardStream which)
{
    Stream& stream = stream_state(which);
    const std::lock_guard guard(stream.lock);
    if (stream.way == Way::Unopened)
        open_stream(stream, static_cast<int>(which));
    return stream.terminal;
}

}  // namespace orvane
