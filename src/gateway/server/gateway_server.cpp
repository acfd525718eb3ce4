// A few event loops, one thread each, serve every caller and every upstream connection as a
// coroutine: an idle caller costs its socket, a buffer and a coroutine frame, never a thread. The
// listener hands each new caller to the next loop in turn; the caller's exchanges, the upstream
// connections they use and that loop's pool of kept upstream connections then stay on that one
// thread, so no strand or lock sits on the path of a request and no completion waits for another
// thread to wake.
#include "gateway/server/gateway_server.h"

#include "core/net/close_on_exec_socket.h"
#include "gateway/gateway_state.h"
#include "gateway/server/caller_deadlines.h"
#include "gateway/server/caller_registry.h"
#include "gateway/server/forwarded_headers.h"
#include "gateway/server/header_arena.h"
#include "gateway/server/loopback_guard.h"
#include "gateway/server/request_log.h"
#include "gateway/server/socket_io.h"
#include "gateway/server/upstream_pool.h"
#include "gateway/server/upstream_url.h"
#include "platform/socket_queue.h"
#include "platform/peer_owner.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t header_limit = 64 * 1024;
// How long a caller answered before its body was read may go on sending it (read and dropped).
constexpr auto lingering_limit = 2s;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// How long a new caller may wait for callers that are closing to make room, and how often it asks.
constexpr auto retry_limit = 500ms;
constexpr auto retry_pause = 2ms;

constexpr std::string_view refused_answer =
    "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 26\r\nconnection: close\r\n\r\ntoo many open connections\n";

unsigned io_thread_count()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Descriptors the gateway leaves to the rest of the process: the browser bridge's connections (at
// most 256) and the program's own files (the database, logs, child processes' pipes).
constexpr rlim_t descriptor_reserve = 384;

// `wanted` callers, fewer when the descriptor limit could not hold them: each caller may take two
// (its own connection and an upstream one) on top of the reserve. At the cap a caller makes room
// or is refused with 503 at once, where past the limit it would wait unaccepted.
std::size_t callers_within_descriptors(std::size_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const auto usable = limit.rlim_cur > descriptor_reserve + 2 ? (limit.rlim_cur - descriptor_reserve) / 2 : 1;
    if (usable >= wanted)
        return wanted;
    spdlog::info("[gateway] max connections {} lowered to {}: the descriptor limit is {}", wanted, usable, limit.rlim_cur);
    return static_cast<std::size_t>(usable);
}

std::string_view reason_of(int status)
{
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return {reason.data(), reason.size()};
}

bool has_no_body(std::string_view method, int status)
{
    return method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::uint64_t milliseconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    return elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// The caller's request as its head was parsed; the views point into the parser's message.
struct CallerRequest {
    std::string_view method;
    std::string_view target;  // as received; empty for the authority form of CONNECT
    unsigned version = 11;
    bool keep_alive = true;
    HeaderViews headers;
    bool has_body = false;
    std::optional<std::uint64_t> body_size;
};

// What one caller connection reuses from exchange to exchange, so that a request allocates
// nothing once the first has sized these.
struct Scratch {
    std::vector<HeaderView> request_headers;
    std::vector<HeaderView> answer_headers;
    std::string upstream_head;
    std::string answer_head;
};

// A body piece as it passes, and the header arena of an exchange: taken from the loop's spares
// for one exchange and given back, so only the exchanges in flight hold one.
constexpr std::size_t piece_size = 16 * 1024;
using Piece = std::array<char, piece_size>;

template <class T, std::size_t kept>
class Spares {
public:
    std::unique_ptr<T> take()
    {
        if (m_spares.empty())
            return std::make_unique_for_overwrite<T>();  // each use writes before it reads
        auto spare = std::move(m_spares.back());
        m_spares.pop_back();
        return spare;
    }
    void give_back(std::unique_ptr<T> spare)
    {
        if (m_spares.size() < kept)  // what a burst needed stays for the next one, up to `kept`
            m_spares.push_back(std::move(spare));
    }

private:
    std::vector<std::unique_ptr<T>> m_spares;
};

// A spare lent to one exchange and given back when it ends, on every path.
template <class T, std::size_t kept>
struct Lease {
    explicit Lease(Spares<T, kept>& from) : spares(from), item(from.take()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { spares.give_back(std::move(item)); }
    Spares<T, kept>& spares;
    std::unique_ptr<T> item;
};

// A request body small enough to be held whole, so that it can be sent again.
constexpr std::size_t held_body_limit = 64 * 1024;
using HeldBody = std::array<char, held_body_limit>;

using PieceSpares = Spares<Piece, 16>;         // 256 KiB a loop at most
using ArenaSpares = Spares<HeaderArena, 64>;  // 256 KiB a loop at most
using HeldSpares = Spares<HeldBody, 4>;       // 256 KiB a loop at most

// Appends `number` in decimal (or hexadecimal) without a formatting pass.
void append_number(std::string& text, unsigned long long number, int base = 10)
{
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number, base).ptr;
    text.append(digits.data(), end);
}

// How a forwarded exchange ended, when its transport held.
struct Forwarded {
    bool caller_open = false;        // the caller's connection may carry its next request
    bool upstream_reusable = false;  // the upstream's answer was read whole on a kept-alive connection
};

// How far a forwarded exchange got, also when it failed.
struct Progress {
    bool body_failed = false;  // the caller's body could not be read
    bool heard = false;        // a byte of an answer arrived
    bool answered = false;     // the upstream's final head arrived
};

// What goes to the upstream first, in one write: the head, the part of the body held so far and,
// for a chunked body, the framing after that part. The rest of the body, if any, streams after it.
// The held part is kept until the upstream's answer begins, in case the request must go again.
struct Outbound {
    std::string_view head;
    std::optional<Lease<HeldBody, 4>> held;
    std::size_t held_size = 0;
    std::string_view tail;

    std::string_view body() const { return held ? std::string_view(held->item->data(), held_size) : std::string_view(); }
};

using HeaderAllocator = ArenaAllocator<char>;
using RequestParser = http::request_parser<http::buffer_body, HeaderAllocator>;
using ResponseParser = http::response_parser<http::buffer_body, HeaderAllocator>;

// Reads the caller's body into `held` (from `size` on) as far as it fits: all of it when `whole`
// (a length known to fit), otherwise only what the buffer already has, so that nothing waits and a
// stream still goes on as it comes. The parser is done when the whole body is held.
asio::awaitable<ErrorCode> hold_body(PlainSocket& caller, beast::flat_buffer& buffer, RequestParser& parser,
                                     HeldBody& held, std::size_t& size, bool whole)
{
    auto& body = parser.get().body();
    while (!parser.is_done() && size < held.size() && (whole || buffer.size() > 0)) {
        body.data = held.data() + size;
        body.size = held.size() - size;
        ErrorCode error;
        if (whole)
            error = co_await parse_some(caller, buffer, parser);
        else
            buffer.consume(parser.put(buffer.data(), error));
        size = held.size() - body.size;
        if (error == http::error::need_more && !whole)
            break;  // the rest has not arrived yet
        if (error && error != http::error::need_buffer)
            co_return error;
    }
    co_return ErrorCode{};
}

// Sends to the caller, which must take a byte within `limit` of the last it took: one that stops
// reading is closed (with the upstream the watch looks after), and while it takes nothing its
// place is among those that give way at the cap.
asio::awaitable<void> send_to_caller(PlainSocket& caller, Outgoing& outgoing, CallerWatch& watch, CallerEntry& entry,
                                     std::chrono::milliseconds limit)
{
    // Most pieces go to the kernel at once: only a full socket waits on the loop.
    if (send_now(caller, outgoing))
        co_return;
    entry.send_stalled();
    watch.sending(limit);
    // A write that goes is the caller's progress only when it has acknowledged more (what the
    // kernel holds for it grew by less than the write): the kernel also makes room by growing
    // its buffer. Named: g++ 12 loses a temporary held across a co_await.
    std::size_t unacknowledged = platform::unacknowledged_bytes(caller.native_handle()).value_or(0);
    const std::function<void(std::size_t)> taken = [&](std::size_t written) {
        const auto now = platform::unacknowledged_bytes(caller.native_handle());
        if (!now || *now < unacknowledged + written) {
            entry.send_stalled();
            watch.sending(limit);
        }
        unacknowledged = now.value_or(0);
    };
    co_await send_as_taken(caller, outgoing, taken);
    watch.sent();
    entry.send_flowing();
}

asio::awaitable<bool> send_to_caller(PlainSocket& caller, CallerWatch& watch, CallerEntry& entry,
                                     std::chrono::milliseconds limit, std::string_view first, std::string_view second = {})
{
    Outgoing outgoing(first, second);
    co_await send_to_caller(caller, outgoing, watch, entry, limit);
    co_return outgoing.sent();
}

enum class Framing { None, Length, Chunked, Close };

// The answer on its way back to the caller: its head rebuilt from the upstream's, then each piece.
// The caller must take a byte of it within the send limit of the last it took: one that stops
// reading is closed, with its upstream, instead of holding both for ever, and while it takes
// nothing its place is among those that give way at the cap.
struct Relay {
    Relay(const CallerRequest& what, std::string& head_space, CallerWatch& caller_watch, CallerEntry& caller_entry,
          std::chrono::milliseconds limit)
        : request(what), head(head_space), watch(caller_watch), entry(caller_entry), send_limit(limit)
    {
    }
    const CallerRequest& request;
    Framing framing = Framing::None;
    std::optional<unsigned long long> declared_length;
    std::uint64_t sent = 0;
    int status = 0;
    std::string& head;  // written with the first piece of a whole answer, at once for a stream
    bool head_written = false;
    bool over_length = false;
    CallerWatch& watch;
    CallerEntry& entry;
    const std::chrono::milliseconds send_limit;

    asio::awaitable<void> send(PlainSocket& caller, Outgoing& outgoing)
    {
        co_await send_to_caller(caller, outgoing, watch, entry, send_limit);
    }
    asio::awaitable<bool> send(PlainSocket& caller, std::string_view first, std::string_view second = {})
    {
        return send_to_caller(caller, watch, entry, send_limit, first, second);
    }

    void build_head(int upstream_status, std::string_view upstream_reason, HeaderViews upstream_headers)
    {
        status = upstream_status;
        head.clear();
        head.append(request.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
        append_number(head, static_cast<unsigned>(status));
        head.append(" ").append(upstream_reason.empty() ? reason_of(status) : upstream_reason).append("\r\n");
        append_caller_response_headers(head, upstream_headers);
        declared_length = declared_content_length(upstream_headers);
        bool keep_alive = request.keep_alive;
        const auto append_length = [this] {
            head.append("content-length: ");
            append_number(head, *declared_length);
            head.append("\r\n");
        };
        if (has_no_body(request.method, status)) {
            framing = Framing::None;
            // A HEAD or 304 answer may tell the length of what a GET would have got.
            if (declared_length && status != 204 && status >= 200)
                append_length();
        } else if (declared_length) {
            framing = Framing::Length;
            append_length();
        } else if (request.version >= 11) {
            framing = Framing::Chunked;
            head += "transfer-encoding: chunked\r\n";
        } else {
            framing = Framing::Close;
            keep_alive = false;
        }
        if (!keep_alive)
            head += "connection: close\r\n";
        head += "\r\n";
    }

    // A whole answer's head waits for its first bytes (one write instead of two); a stream's head
    // goes at once, so the caller knows the status before the first event.
    bool head_waits() const { return framing == Framing::Length && declared_length.value_or(0) > 0; }

    asio::awaitable<bool> send_head(PlainSocket& caller)
    {
        if (head_waits())
            co_return true;
        head_written = true;
        co_return co_await send(caller, head);
    }

    asio::awaitable<bool> send_piece(PlainSocket& caller, std::string_view piece)
    {
        if (framing == Framing::None || piece.empty())
            co_return true;
        if (framing == Framing::Length && sent + piece.size() > declared_length.value_or(0)) {
            over_length = true;
            co_return false;
        }
        std::string size_line;
        Outgoing outgoing(piece);
        if (framing == Framing::Chunked) {
            // The head, when it waited for this first piece, goes in the same write.
            if (!head_written)
                size_line = head;
            head_written = true;
            append_number(size_line, piece.size(), 16);
            size_line.append("\r\n");
            outgoing = Outgoing(size_line, piece, "\r\n");
        } else if (!head_written) {
            head_written = true;
            outgoing = Outgoing(head, piece);
        }
        co_await send(caller, outgoing);
        if (outgoing.sent())
            sent += piece.size();
        co_return outgoing.sent();
    }

    // After the whole upstream body: the end of a chunked body; whether the connection may go on.
    asio::awaitable<bool> finish(PlainSocket& caller)
    {
        // co_await stays out of conditions: g++ 12 miscompiles it there.
        if (!head_written) {
            const bool written = co_await send(caller, head);
            if (!written)
                co_return false;
        }
        head_written = true;
        if (framing == Framing::Chunked) {
            const bool written = co_await send(caller, "0\r\n\r\n");
            if (!written)
                co_return false;
        }
        if (framing == Framing::Close)
            co_return false;
        if (framing == Framing::Length && sent != declared_length.value_or(0))
            co_return false;
        co_return request.keep_alive;
    }
};

}  // namespace

// An event loop's context, whose pending handlers (and with them the coroutine frames waiting in
// it) can be destroyed before the context itself: shutting it down is the first step of its own
// destruction, taken early.
struct LoopContext : asio::io_context {
    using asio::io_context::io_context;
    using asio::execution_context::shutdown;
};

// One event loop and its thread, with the kept upstream connections and the callers' time limits
// only its coroutines use. Destroyed only once its thread has ended.
struct Loop {
    explicit Loop(asio::ssl::context& tls) : pool(tls) {}
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    // A coroutine still waiting in the loop points into it: its caller count, the deadline list its
    // watch is in, the spares its leases go back to. So the coroutines end first, while all of that
    // is still here: shutting the context down destroys every pending handler and with it every
    // waiting frame, which closes the sockets it held and gives back what it had taken. Only then
    // do the members go (the timer and the sockets of a shut-down context may still be destroyed),
    // the context last.
    ~Loop()
    {
        pool.clear();
        io.shutdown();
    }
    void run();
    std::size_t callers = 0;  // open caller connections on this loop
    LoopContext io{1};        // run by one thread
    // Keeps the loop running while it has no caller; stop() ends it regardless.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    UpstreamPool pool;  // declared after io: its connections close before the context goes
    CallerDeadlines deadlines{io};
    PieceSpares pieces;
    ArenaSpares arenas;
    HeldSpares held_bodies;
    RequestLog request_log;
    // The loop's copies of the state's texts, refreshed when they change (see Locked::refresh),
    // and the upstream origin as parsed from the copy.
    struct Copy {
        std::string text;
        std::uint64_t seen = 0;
    };
    Copy app_data_dir;
    Upstream upstream;
    std::uint64_t upstream_seen = 0;
    std::shared_ptr<const UpstreamOrigin> origin;
    std::thread thread;
};

// How long a loop with a lone caller keeps looking for its next event before it sleeps.
constexpr auto spin_window = std::chrono::microseconds(100);
// Spinning stops for `spin_pause` when it does not pay: a yield that takes longer than
// `contended_yield` ran a thread that wanted the processor for a while (a caller's or the
// upstream's thread, woken here, gives it back sooner), and when `wasted_windows` of the last
// `judged_windows` ended without an event, the peers answer too slowly for the window.
constexpr auto contended_yield = std::chrono::microseconds(200);
constexpr int judged_windows = 32;
constexpr int wasted_windows = 8;
constexpr auto spin_pause = std::chrono::milliseconds(100);

// Runs the loop until it is stopped. With a single caller an exchange is a chain of waits on the
// caller, the upstream and the caller again, and each sleep in between costs a wake-up on another
// processor that is longer than the wait itself; so for a short while after each event the loop
// looks for the next one without sleeping (a non-blocking epoll wait, giving way to any other
// thread that wants the processor). An idle loop sleeps at once; with more callers the waits
// overlap, and spinning would only take processor time from them; on a processor that other work
// wants, a thread that sleeps is run sooner when woken than one that has used its share spinning.
void Loop::run()
{
    using Clock = std::chrono::steady_clock;
    auto last_event = Clock::now();
    auto spin_again = Clock::time_point();
    bool spinning = false;  // within a window, looking for the next event
    int windows = 0;
    int wasted = 0;
    const auto judge = [&](bool caught, Clock::time_point now) {
        spinning = false;
        ++windows;
        wasted += !caught;
        if (windows < judged_windows)
            return;
        if (wasted >= wasted_windows)
            spin_again = now + spin_pause;
        windows = wasted = 0;
    };
    while (!io.stopped()) {
        if (callers != 1 && !spinning) {
            // Nothing to spin for: Asio's own run, which goes on to a sleeping wait as soon as no
            // handler is left, without first looking once more for events.
            io.run_one();
            last_event = Clock::now();
            continue;
        }
        if (io.poll() > 0) {
            last_event = Clock::now();
            if (spinning)
                judge(true, last_event);
            continue;
        }
        const auto now = Clock::now();
        if (callers == 1 && now >= spin_again && now - last_event < spin_window) {
            spinning = true;
            ::sched_yield();
            const auto yielded = Clock::now();
            if (yielded - now < contended_yield)
                continue;
            spinning = false;
            spin_again = yielded + spin_pause;
        } else if (spinning) {
            judge(false, now);
        }
        io.run_one();
        last_event = Clock::now();
    }
}

struct GatewayServer::Impl {
    std::shared_ptr<GatewayState> state;
    asio::ssl::context tls = client_tls_context();  // outlives the loops, whose streams use it
    // Touched by the callers' coroutines as they end, so declared before the loops.
    std::atomic<std::size_t> open{0};
    std::atomic<bool> stopping{false};
    std::optional<CallerRegistry> callers;  // made at start, with the cap
    std::vector<std::unique_ptr<Loop>> loops;  // never empty once started
    std::optional<tcp::acceptor> acceptor;     // on the first loop; closed before the loops end
    std::size_t next_loop = 0;                 // only the accepting coroutine touches it
    std::uint16_t port = 0;
    std::chrono::milliseconds head_timeout{30'000};
    std::chrono::milliseconds idle_timeout{60'000};
    std::chrono::milliseconds send_timeout{60'000};

    asio::awaitable<void> accept_loop();
    void make_room(CallerRegistry::Admission& admission);
    asio::awaitable<void> serve(PlainSocket caller, Loop& loop, std::shared_ptr<CallerEntry> entry);
    asio::awaitable<bool> exchange(PlainSocket& caller, CallerEntry& place, CallerWatch& watch, beast::flat_buffer& buffer,
                                   RequestParser& parser, Loop& loop, Scratch& scratch, bool other_user);
    template <class Stream>
    asio::awaitable<Result<Forwarded>> forward(Stream& upstream, UpstreamConnection& connection, PlainSocket& caller,
                                          CallerWatch& watch, beast::flat_buffer& buffer, RequestParser& parser,
                                          const CallerRequest& request, Outbound& outbound,
                                          Scratch& scratch, Piece& piece, Relay& relay, Progress& progress);
};

asio::awaitable<void> GatewayServer::Impl::accept_loop()
{
    spdlog::info("[gateway] started, proxying to upstream");
    asio::steady_timer pause(acceptor->get_executor());
    for (;;) {
        const std::size_t loop_index = next_loop;
        Loop& loop = *loops[loop_index];
        auto [error, socket] = co_await acceptor->async_accept(loop.io, tuple_awaitable);
        if (stopping.load())
            co_return;
        if (!error)
            mark_close_on_exec(socket.native_handle());
        if (error) {
            // Running out of descriptors or memory passes; anything else ends serving.
            if (error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
                error == asio::error::no_buffer_space || error == asio::error::no_memory ||
                error.value() == ENFILE) {
                pause.expires_after(10ms);
                co_await pause.async_wait(tuple_awaitable);
                continue;
            }
            spdlog::error("[gateway] serve error: {}", error.message());
            state->running.set(false);
            spdlog::info("[gateway] stopped");
            co_return;
        }
        const auto remote = socket.remote_endpoint(error);
        CallerRegistry::Admission admission;
        // In a burst the callers chosen to give way may not have gone yet: the next callers wait
        // for them a little, unaccepted, rather than be refused.
        for (auto waited = 0ms; !error; waited += retry_pause) {
            admission = callers->admit(remote.address().to_v4().to_uint(), loop_index);
            if (admission.entry || !admission.retry || waited >= retry_limit)
                break;
            pause.expires_after(retry_pause);
            co_await pause.async_wait(tuple_awaitable);
            if (stopping.load())
                co_return;
        }
        if (!admission.entry) {
            // Refused at once, without waiting on the caller: a kernel buffer takes these bytes.
            socket.non_blocking(true, error);
            socket.write_some(asio::buffer(refused_answer), error);
            socket.close(error);
            continue;
        }
        make_room(admission);
        ++open;
        next_loop = (next_loop + 1) % loops.size();
        socket.set_option(tcp::no_delay(true), error);
        report_what_is_left(socket.native_handle());
        asio::co_spawn(loop.io, serve(std::move(socket), loop, std::move(admission.entry)), asio::detached);
    }
}

// Closes the caller whose place the new one took, on that caller's own loop. By then it may have
// sent a whole head: it then stays, since it has a request.
void GatewayServer::Impl::make_room(CallerRegistry::Admission& admission)
{
    if (admission.to_close.expired())
        return;
    asio::post(loops[admission.to_close_loop]->io, [this, to_close = std::move(admission.to_close)] {
        const auto caller = to_close.lock();
        if (!caller)
            return;
        if (!caller->watch)
            caller->close_at_start = true;  // its coroutine has not begun yet
        else if (caller->phase() == CallerPhase::Busy && !caller->is_send_stalled())
            callers->spare(*caller);
        else
            caller->watch->expire_now();
    });
}

asio::awaitable<void> GatewayServer::Impl::serve(PlainSocket caller, Loop& loop, std::shared_ptr<CallerEntry> entry)
{
    struct Count {
        std::atomic<std::size_t>& open;
        std::size_t& callers;
        CallerRegistry& registry;
        CallerEntry& entry;
        ~Count()
        {
            entry.watch = nullptr;  // the watch has gone before this
            registry.leave(entry);
            --open;
            --callers;
        }
    } count{open, loop.callers, *callers, *entry};
    ++loop.callers;
    if (entry->close_at_start) {
        boost::system::error_code ignored;
        caller.close(ignored);
        co_return;
    }
    CallerWatch watch(loop.deadlines, caller);
    entry->watch = &watch;
    // The key is spent only for this user's own programs: both ends of a loopback connection are
    // sockets of this machine, and the kernel knows who owns the caller's.
    const bool other_user = platform::loopback_peer_owner(caller.native_handle()) != ::geteuid();
    beast::flat_buffer buffer;
    Scratch scratch;
    bool unread = false;  // the caller may still be sending what was answered before it was read
    for (bool first = true;; first = false) {
        // Between requests the connection may wait for the idle limit; a head, once begun (or
        // from the start on a new connection), must be whole within the head limit. A caller
        // holds a header arena only once its request has begun.
        if (first)
            watch.limit(head_timeout);
        if (buffer.size() == 0) {
            if (!first) {
                watch.limit(idle_timeout);
                entry->enter(CallerPhase::Idle);
            }
            const ErrorCode error = co_await read_more(caller, buffer);
            if (error || watch.expired())
                break;
        }
        if (!first) {
            watch.limit(head_timeout);
            entry->enter(CallerPhase::Head);
        }
        Lease arena(loop.arenas);  // outlives the parser below
        arena.item->reset();
        RequestParser parser(std::piecewise_construct, std::make_tuple(), std::make_tuple(HeaderAllocator(*arena.item)));
        parser.body_limit(boost::none);
        parser.header_limit(header_limit);
        const ErrorCode error = co_await parse_header(caller, buffer, parser);
        if (watch.expired())
            break;
        if (error) {
            if (error != http::error::end_of_stream && error != asio::error::eof &&
                error != asio::error::connection_reset && buffer.size() > 0) {
                watch.limit(1s);
                unread = co_await write_all(caller, "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
            }
            break;
        }
        watch.clear();
        entry->enter(CallerPhase::Busy);
        const bool keep_alive = co_await exchange(caller, *entry, watch, buffer, parser, loop, scratch, other_user);
        if (!keep_alive || stopping.load()) {
            unread = !parser.is_done() && !watch.expired();
            break;
        }
    }
    boost::system::error_code ignored;
    if (unread && !stopping.load()) {
        // Answered before its body was read: closing now, with the body's bytes unread, would
        // reset the connection, and the caller, still writing, would lose the answer with it. So
        // the answer is followed by the end of the stream, and what the caller still sends is
        // read and dropped until it closes, for a bounded time.
        caller.shutdown(tcp::socket::shutdown_send, ignored);
        watch.limit(lingering_limit);
        for (;;) {
            buffer.clear();
            if (const ErrorCode error = co_await read_more(caller, buffer); error || watch.expired())
                break;
        }
    }
    caller.shutdown(tcp::socket::shutdown_both, ignored);
    caller.close(ignored);
}

asio::awaitable<bool> GatewayServer::Impl::exchange(PlainSocket& caller, CallerEntry& place, CallerWatch& watch,
                                                    beast::flat_buffer& buffer,
                                                    RequestParser& parser, Loop& loop, Scratch& scratch,
                                                    bool other_user)
{
    const auto start = std::chrono::steady_clock::now();
    auto& message = parser.get();
    CallerRequest request;
    request.method = std::string_view(message.method_string().data(), message.method_string().size());
    if (message.method() != http::verb::connect)
        request.target = std::string_view(message.target().data(), message.target().size());
    request.version = message.version() >= 11 ? 11 : 10;
    request.keep_alive = message.keep_alive();
    scratch.request_headers.clear();
    for (const auto& field : message)
        scratch.request_headers.emplace_back(std::string_view(field.name_string().data(), field.name_string().size()),
                                             std::string_view(field.value().data(), field.value().size()));
    request.headers = scratch.request_headers;
    request.has_body = !parser.is_done();
    if (const auto length = parser.content_length())
        request.body_size = *length;

    // The gateway's own answer: plain text. Keep-alive only when the caller's body has been read
    // (or there was none), so the next request starts where it should.
    const auto own_answer = [&](int status, std::string text) -> asio::awaitable<bool> {
        const bool keep_alive = request.keep_alive && (!request.has_body || parser.is_done());
        const std::string head =
            fmt::format("HTTP/1.{} {} {}\r\ncontent-length: {}\r\n{}\r\n", request.version == 10 ? 0 : 1, status,
                        reason_of(status), text.size(), keep_alive ? "" : "connection: close\r\n");
        const bool written = co_await send_to_caller(caller, watch, place, send_timeout, head, text);
        co_return keep_alive && written;
    };

    if (other_user) {
        request.keep_alive = false;
        co_return co_await own_answer(403, "forbidden: the connection belongs to another user");
    }
    if (!is_loopback_host(only_header(request.headers, "host"), port))
        co_return co_await own_answer(403, "forbidden: the gateway answers only to 127.0.0.1");
    if (sent_by_a_web_page(request.headers))
        co_return co_await own_answer(403, "forbidden: the gateway does not answer web pages");
    // The upstream would echo the request, and with it the stored key, back to the caller, who
    // may use the key through the gateway but never read it.
    if (request.method == "TRACE" || request.method == "TRACK")
        co_return co_await own_answer(405, "method not allowed: it would echo the stored key");

    // The loop's copies change only between this exchange's waits; what it needs after a wait
    // it holds itself. Address, prefix and key come from one copy of the upstream: one provider's.
    const std::uint64_t upstream_seen = loop.upstream_seen;
    state->upstream.refresh(loop.upstream, loop.upstream_seen);
    const std::string& prefix = loop.upstream.path_prefix;
    spdlog::debug("[gateway] raw_path={}", request.target);
    const std::string joined = join_upstream_path(prefix, request.target);
    if (!is_safe_upstream_path(joined) || !stays_under_prefix(prefix, joined))
        co_return co_await own_answer(400, "invalid request target");
    if (!loop.origin || loop.upstream_seen != upstream_seen) {
        auto parsed = parse_upstream_origin(loop.upstream.origin);
        loop.origin = parsed ? std::make_shared<const UpstreamOrigin>(std::move(*parsed)) : nullptr;
        if (!parsed)
            co_return co_await own_answer(502, fmt::format("gateway error: {}", parsed.error().text));
    }
    const std::shared_ptr<const UpstreamOrigin> held_origin = loop.origin;
    const UpstreamOrigin& origin = *held_origin;

    // The request head for the upstream: the path exactly as received under the prefix (a "key" of
    // its query carrying the stored key), the caller's end-to-end headers with the stored key, and
    // the gateway's own framing.
    std::string& upstream_head = scratch.upstream_head;
    upstream_head.clear();
    upstream_head.append(request.method).append(" ");
    append_with_stored_query_key(upstream_head, joined.empty() ? std::string_view("/") : std::string_view(joined),
                                 loop.upstream.api_key);
    upstream_head.append(" HTTP/1.1\r\nhost: ").append(origin.authority).append("\r\n");
    append_upstream_request_headers(upstream_head, request.headers, loop.upstream.api_key);
    if (request.has_body) {
        if (request.body_size) {
            upstream_head.append("content-length: ");
            append_number(upstream_head, *request.body_size);
            upstream_head.append("\r\n");
        } else {
            upstream_head.append("transfer-encoding: chunked\r\n");
        }
        // A caller waiting for "100 Continue" gets it here: the upstream never sees the expectation.
        const auto expect = first_header(request.headers, "expect");
        if (expect && ::strncasecmp(expect->data(), "100-continue", 12) == 0 && request.version >= 11) {
            const bool written = co_await send_to_caller(caller, watch, place, send_timeout, "HTTP/1.1 100 Continue\r\n\r\n");
            if (!written)
                co_return false;
        }
    } else if (request.method == "POST") {
        upstream_head += "content-length: 0\r\n";
    }
    upstream_head += "\r\n";

    // A body with a length that fits is read whole before anything is sent, so that it goes with
    // the head in one write and can be sent again; of a longer or chunked one, what has already
    // arrived goes with the head and the rest streams as it comes.
    Outbound outbound;
    if (request.has_body) {
        outbound.held.emplace(loop.held_bodies);
        const bool whole = request.body_size && *request.body_size <= held_body_limit;
        const ErrorCode error =
            co_await hold_body(caller, buffer, parser, *outbound.held->item, outbound.held_size, whole);
        if (error)
            co_return co_await own_answer(400, "failed to read body");
        if (!request.body_size) {
            if (outbound.held_size > 0) {
                append_number(upstream_head, outbound.held_size, 16);
                upstream_head.append("\r\n");
                outbound.tail = parser.is_done() ? "\r\n0\r\n\r\n" : "\r\n";
            } else if (parser.is_done()) {
                outbound.tail = "0\r\n\r\n";
            }
        }
    }
    outbound.head = upstream_head;
    const bool replayable = !request.has_body || parser.is_done();

    Relay relay(request, scratch.answer_head, watch, place, send_timeout);
    std::unique_ptr<Piece> piece = loop.pieces.take();
    Progress progress;
    Result<Forwarded> forwarded = fail("no answer");
    // A kept connection that the upstream closed just as the request went out fails before any
    // byte of an answer: a request held whole is then sent once more, on a new connection. Never
    // after a byte of an answer, nor when part of the body has streamed past what is held.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A kept connection is taken without a coroutine of its own; only a new one waits.
        std::unique_ptr<UpstreamConnection> connection = loop.pool.take_open(origin.key);
        if (!connection) {
            auto made = co_await loop.pool.connect(origin, caller.get_executor());
            if (!made) {
                forwarded = fail(made.error());
                break;
            }
            connection = std::move(*made);
        }
        auto& upstream = *connection;
        const bool reused = upstream.reused;
        if (auto* secure = upstream.secure())
            forwarded = co_await forward(*secure, upstream, caller, watch, buffer, parser, request, outbound, scratch,
                                         *piece, relay, progress);
        else
            forwarded = co_await forward(upstream.plain()->socket(), upstream, caller, watch, buffer, parser, request,
                                         outbound, scratch, *piece, relay, progress);
        if (forwarded && forwarded->upstream_reusable)
            loop.pool.release(std::move(connection));
        if (forwarded || progress.heard || progress.body_failed || !reused || !replayable || watch.caller_left())
            break;
        spdlog::debug("[gateway] a kept upstream connection failed before answering ({}); sending again",
                      forwarded.error().text);
    }

    loop.pieces.give_back(std::move(piece));
    if (progress.body_failed)
        co_return co_await own_answer(400, "failed to read body");
    if (!progress.answered && watch.caller_left()) {
        spdlog::info("[gateway] the caller left before the upstream answered");
        co_return false;
    }
    if (!progress.answered) {
        const std::string text = forwarded.error().text;
        spdlog::error("[gateway] upstream error: {}", text);
        co_return co_await own_answer(502, fmt::format("gateway error: {}", text));
    }
    const auto head_time = std::chrono::steady_clock::now();
    state->app_data_dir.refresh(loop.app_data_dir.text, loop.app_data_dir.seen);
    const std::string& folder = loop.app_data_dir.text;  // used before this exchange's next wait
    if (!forwarded && !relay.head_written) {
        // The upstream's head came, then its body failed before a byte of it: nothing has reached
        // the caller yet, so the caller gets the gateway's own answer.
        spdlog::error("[gateway] upstream error: {}", forwarded.error().text);
        if (!folder.empty())
            loop.request_log.append(folder, {"local-gateway", "proxy", 0, static_cast<std::uint16_t>(relay.status), 0,
                                    milliseconds_between(start, head_time), false, forwarded.error().text});
        co_return co_await own_answer(502, fmt::format("gateway error: {}", forwarded.error().text));
    }
    ApiLogEntry entry{"local-gateway", "proxy", 0, static_cast<std::uint16_t>(relay.status), 0,
                      milliseconds_between(start, head_time), relay.status < 400, std::nullopt};
    bool keep_alive = false;
    if (!forwarded || relay.over_length) {
        // The answer broke off: the caller sees a cut body (no final chunk, a short length or a
        // closed connection), never a complete-looking one.
        const std::string text = forwarded            ? std::string("upstream body longer than its content-length")
                                 : watch.caller_left() ? std::string("the caller left before the answer ended")
                                                       : forwarded.error().text;
        spdlog::error("[gateway] upstream error: {}", text);
        entry.success = false;
        entry.error = text;
    } else {
        keep_alive = forwarded->caller_open && (!request.has_body || parser.is_done());
    }
    entry.response_length = relay.sent;
    if (!folder.empty())
        loop.request_log.append(folder, entry);
    co_return keep_alive;
}

// Sends the request and relays the answer. Answers how the two connections stand, or the
// transport's error; `progress` tells how far it got.
template <class Stream>
asio::awaitable<Result<Forwarded>> GatewayServer::Impl::forward(Stream& upstream, UpstreamConnection& connection,
                                                           PlainSocket& caller, CallerWatch& watch,
                                                           beast::flat_buffer& buffer,
                                                           RequestParser& parser, const CallerRequest& request,
                                                           Outbound& outbound, Scratch& scratch, Piece& piece,
                                                           Relay& relay, Progress& progress)
{
    const auto broken = [](const boost::system::error_code& error) {
        return fail(fmt::format("Recv failure: {}", error.message()), error.message());
    };
    // An upstream may answer before it has the whole body (a refusal such as 401 or 413) and
    // close the connection, so that the next write fails. What it sent before that is still there
    // to read: the upload stops and that answer is relayed. Only without one is it a send failure.
    Outgoing head_out(outbound.head, outbound.body(), outbound.tail);
    if (!send_now(upstream, head_out))
        co_await send_rest(upstream, head_out);
    bool upload_failed = !head_out.sent();

    // The rest of a body that was not held whole, as it comes.
    if (!upload_failed && request.has_body && !parser.is_done()) {
        const bool chunked = !request.body_size;
        while (!parser.is_done()) {
            parser.get().body().data = piece.data();
            parser.get().body().size = piece.size();
            ErrorCode error = co_await parse_some(caller, buffer, parser);
            if (error == http::error::need_buffer)
                error = {};
            if (error) {
                progress.body_failed = true;
                co_return fail("failed to read body", error.message());
            }
            const std::size_t count = piece.size() - parser.get().body().size;
            if (count == 0)
                continue;
            std::string size_line;
            if (chunked) {
                append_number(size_line, count, 16);
                size_line.append("\r\n");
            }
            const bool written =
                co_await write_all(upstream, size_line, std::string_view(piece.data(), count), chunked ? "\r\n" : "");
            if (!written) {
                upload_failed = true;
                break;
            }
        }
        if (!upload_failed && chunked) {
            const bool ended = co_await write_all(upstream, "0\r\n\r\n");
            upload_failed = !ended;
        }
    }

    // From here on the exchange waits for the upstream, which may go quiet for as long as it likes:
    // a caller that leaves meanwhile ends the exchange, and its place under the connection cap.
    watch.watch_for_leaving(connection.tcp().socket(), head_timeout);
    struct StopWatching {
        CallerWatch& watch;
        ~StopWatching() { watch.stop_watching(); }
    } stop_watching{watch};

    // Interim answers (100 Continue and the like) are read over; the final head goes to the caller.
    std::optional<ResponseParser> answer;
    for (;;) {
        answer.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(parser.get().get_allocator()));
        answer->body_limit(boost::none);
        answer->header_limit(header_limit);
        if (request.method == "HEAD")
            answer->skip(true);
        // After a failed upload this read finds what had arrived, then the end: it never waits.
        const ErrorCode error = co_await parse_header(upstream, connection.buffer, *answer);
        progress.heard = progress.heard || answer->got_some() || connection.buffer.size() > 0;
        if (error && upload_failed && !progress.heard)
            co_return fail("Send failure: the upstream closed the connection", error.message());
        if (error)
            co_return broken(error);
        const int status = static_cast<int>(answer->get().result_int());
        if (status >= 200 || status == 101)
            break;
    }
    progress.answered = true;
    outbound.held.reset();  // never sent again from here on
    auto& head = answer->get();
    scratch.answer_headers.clear();
    for (const auto& field : head)
        scratch.answer_headers.emplace_back(std::string_view(field.name_string().data(), field.name_string().size()),
                                            std::string_view(field.value().data(), field.value().size()));
    relay.build_head(static_cast<int>(head.result_int()), std::string_view(head.reason().data(), head.reason().size()),
                     scratch.answer_headers);
    // A first piece that came with the head goes out in the head's write; without one the head
    // goes at once. Only what is already here is looked at: nothing waits for more.
    std::size_t at_hand = 0;
    if (relay.framing != Framing::None && connection.buffer.size() > 0 && !answer->is_done()) {
        head.body().data = piece.data();
        head.body().size = piece.size();
        ErrorCode error;
        connection.buffer.consume(answer->put(connection.buffer.data(), error));
        if (error && error != http::error::need_more && error != http::error::need_buffer)
            co_return broken(error);
        at_hand = piece.size() - head.body().size;
    }
    bool head_relayed = false;
    if (at_hand > 0)
        head_relayed = co_await relay.send_piece(caller, std::string_view(piece.data(), at_hand));
    else
        head_relayed = co_await relay.send_head(caller);
    if (!head_relayed)
        co_return Forwarded{};

    // Each read hands on what has arrived, so a streamed event reaches the caller as it comes.
    while (!answer->is_done()) {
        head.body().data = piece.data();
        head.body().size = piece.size();
        ErrorCode error = co_await parse_some(upstream, connection.buffer, *answer);
        if (error == http::error::need_buffer)
            error = {};
        if (error)
            co_return broken(error);
        const std::size_t count = piece.size() - head.body().size;
        // The caller has gone, or the answer outgrew its length: either way this answer ends here.
        const bool relayed = co_await relay.send_piece(caller, std::string_view(piece.data(), count));
        if (!relayed)
            co_return Forwarded{};
    }
    const bool caller_open = co_await relay.finish(caller);
    // A connection whose request went out only in part cannot carry another.
    co_return Forwarded{caller_open, !upload_failed && answer->keep_alive() && connection.buffer.size() == 0};
}

GatewayServer::GatewayServer(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

GatewayServer::~GatewayServer() { stop(); }

Result<std::shared_ptr<GatewayServer>> GatewayServer::start(std::shared_ptr<GatewayState> state, std::uint16_t port)
{
    auto impl = std::make_shared<Impl>();
    impl->state = std::move(state);
    impl->head_timeout = impl->state->head_timeout.get();
    impl->idle_timeout = impl->state->idle_timeout.get();
    impl->send_timeout = impl->state->send_timeout.get();
    impl->callers.emplace(callers_within_descriptors(impl->state->max_connections.get()));
    for (unsigned i = 0; i < io_thread_count(); ++i)
        impl->loops.push_back(std::make_unique<Loop>(impl->tls));
    impl->acceptor.emplace(impl->loops.front()->io);
    const std::string address = fmt::format("127.0.0.1:{}", port);
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    if (const int listener = open_tcp_socket(AF_INET); listener < 0)
        error.assign(errno, boost::system::system_category());
    else
        impl->acceptor->assign(endpoint.protocol(), listener, error);
    if (!error)
        impl->acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        impl->acceptor->bind(endpoint, error);
    if (!error)
        impl->acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return fail(fmt::format("bind error on {}: {}", address, error.message()), address);
    const auto listener = impl->acceptor->local_endpoint(error);
    impl->port = listener.port();
    for (auto& loop : impl->loops)
        loop->pool.set_own_address(listener);
    std::size_t running = 0;
    try {
        for (auto& loop : impl->loops) {
            loop->thread = std::thread([loop = loop.get()] {
                pthread_setname_np(pthread_self(), "gateway-io");  // as top -H and perf show it
                loop->run();
            });
            ++running;
        }
    } catch (const std::system_error& failure) {
        // Fewer loops serve as well, only more slowly; none at all cannot serve.
        if (running == 0)
            return fail(fmt::format("bind error on {}: {}", address, failure.what()), address);
        impl->loops.resize(running);
    }
    asio::co_spawn(impl->loops.front()->io, impl->accept_loop(), asio::detached);
    return std::shared_ptr<GatewayServer>(new GatewayServer(std::move(impl)));
}

std::uint16_t GatewayServer::port() const { return m_impl->port; }

std::size_t GatewayServer::connection_count() const { return m_impl->open.load(); }

std::size_t GatewayServer::loop_count() const { return m_impl->loops.size(); }

void GatewayServer::stop()
{
    if (m_impl->stopping.exchange(true))
        return;
    // Ending the loops abandons every exchange in flight; destroying them then closes every caller
    // and upstream socket their coroutines held.
    for (auto& loop : m_impl->loops)
        loop->io.stop();
    for (auto& loop : m_impl->loops)
        if (loop->thread.joinable())
            loop->thread.join();
    m_impl->acceptor.reset();
    // Each loop ends its coroutines before anything they point at (see ~Loop); their callers'
    // places under the cap go with them.
    m_impl->loops.clear();
}

}  // namespace orvane::gateway
