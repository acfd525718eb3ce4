#include "shell/front_ends/browser_front_end.h"

#include "core/json.h"
#include "core/memory_return.h"
#include "core/net/close_on_exec_socket.h"
#include "core/standard_streams.h"
#include "core/text/ascii.h"
#include "shell/bridge/random_token.h"
#include "shell/front_ends/window_records.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace orvane::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::size_t max_request_body = 64 * 1024 * 1024;
// A batch of queued events is closed before it grows past this.
constexpr std::size_t batch_bytes = 256u << 10;
// Pages hold a handful of connections each; more than this is a local process hoarding descriptors.
constexpr int default_connection_cap = 256;
constexpr auto accept_pause = std::chrono::milliseconds(100);

std::string percent_decode(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i] == '+' ? ' ' : text[i];
        }
    }
    return decoded;
}

// Unreserved characters stay; everything else is %XX, so a value cannot break the header it goes in.
std::string percent_encode(std::string_view text)
{
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return encoded;
}

// The query of a request target as name → value, in order.
std::vector<std::pair<std::string, std::string>> query_of(std::string_view target)
{
    std::vector<std::pair<std::string, std::string>> query;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos)
        return query;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto equals = pair.find('=');
        query.emplace_back(percent_decode(pair.substr(0, equals)),
                           equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1)));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return query;
}

std::optional<std::string> query_value(std::string_view target, std::string_view name)
{
    for (auto& [key, value] : query_of(target))
        if (key == name)
            return value;
    return std::nullopt;
}

std::string path_of(std::string_view target)
{
    return std::string(target.substr(0, target.find('?')));
}

Response plain(unsigned version, http::status status, std::string_view text)
{
    Response response(status, version);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text;
    return response;
}

Response json_response(unsigned version, std::string body)
{
    Response response(http::status::ok, version);
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(body);
    return response;
}

// Where a reply travels from whichever thread answers to the connection that waits for it. Only the
// I/O thread touches it, through posted handlers.
struct PendingReply {
    asio::steady_timer* wake = nullptr;
    bool done = false;
    bool dropped = false;
    bool ok = false;
    std::string json_text;

    void finish()
    {
        done = true;
        if (wake)
            wake->cancel();
    }
};

// Lets answers from other threads reach the loop while it exists, and go nowhere afterwards.
struct LoopGate {
    std::mutex mutex;
    asio::io_context* loop = nullptr;   // guarded by mutex

    void post(std::function<void()> task)
    {
        std::lock_guard lock(mutex);
        if (loop)
            asio::post(*loop, std::move(task));
    }
};

// Notices a reply that is destroyed without being called: the call was dropped.
struct DropNotice {
    DropNotice(std::shared_ptr<LoopGate> gate, std::shared_ptr<PendingReply> pending,
               std::shared_ptr<std::atomic<bool>> answered)
        : gate(std::move(gate)), pending(std::move(pending)), answered(std::move(answered)) {}
    DropNotice(const DropNotice&) = delete;
    DropNotice& operator=(const DropNotice&) = delete;
    std::shared_ptr<LoopGate> gate;
    std::shared_ptr<PendingReply> pending;
    std::shared_ptr<std::atomic<bool>> answered;
    ~DropNotice()
    {
        if (answered->load())
            return;
        gate->post([pending = pending] {
            if (pending->done)
                return;
            pending->dropped = true;
            pending->finish();
        });
    }
};

// One event's text, shared by every socket that queues it.
using EventMessage = std::shared_ptr<const std::string>;

struct EventSocket;

// The event sockets and what their queues hold together. Only the I/O thread touches it.
struct EventQueues {
    explicit EventQueues(EventQueueLimits limits) : limits(limits) {}
    const EventQueueLimits limits;
    std::set<std::shared_ptr<EventSocket>> sockets;
    // Each text queued or being written, with how many sockets hold it and when it was first
    // queued: a text shared by several sockets counts once.
    struct Holding {
        int sockets = 0;
        std::uint64_t order = 0;
    };
    std::unordered_map<const std::string*, Holding> held;
    std::uint64_t next_order = 0;
    std::size_t total_bytes = 0;   // of the texts in `held`

    void hold(const EventMessage& message)
    {
        auto& holding = held[message.get()];
        if (holding.sockets++ == 0) {
            holding.order = ++next_order;
            total_bytes += message->size();
        }
    }
    void release(const EventMessage& message)
    {
        const auto holding = held.find(message.get());
        if (--holding->second.sockets == 0) {
            total_bytes -= message->size();
            held.erase(holding);
        }
    }
    // Whether `message` is new to the queues, so that queueing it adds its bytes.
    bool is_new(const EventMessage& message) const { return !held.contains(message.get()); }

    // Until `bytes` more fit under the bound over all, cuts off the sockets furthest behind: those
    // that still hold the oldest text any socket holds. A socket that keeps up holds only what
    // came lately, so it stays while one behind it is left.
    void make_room(std::size_t bytes);
    // Cuts off every socket that has held more than the stall bound unread for the stall time.
    void cut_off_stalled(std::chrono::steady_clock::time_point now);
    // Whether some socket holds more than the stall bound, which the stall watcher then checks.
    bool any_large() const;

    // The stall watcher sleeps while no queue is large, so an idle program wakes for nothing; a
    // queue that grows past the stall bound wakes it.
    asio::steady_timer* watch_timer = nullptr;
    bool watching = false;
    void wake_watcher()
    {
        if (watch_timer && !watching) {
            watching = true;
            watch_timer->cancel();
        }
    }
};

// It reaches the queues without owning them: they own it (their set), and they outlive every
// use of it, which happens on the loop while the front end lives.
struct EventSocket : std::enable_shared_from_this<EventSocket> {
    EventSocket(beast::tcp_stream stream, EventQueues& queues) : socket(std::move(stream)), queues(&queues) {}
    websocket::stream<beast::tcp_stream> socket;
    EventQueues* queues;
    std::string window;
    // Oldest first: the `in_flight_count` messages being written, then those that wait.
    std::deque<EventMessage> held;
    std::size_t in_flight_count = 0;
    std::size_t queued_bytes = 0;      // of `held`
    std::size_t in_flight_bytes = 0;   // of the messages being written
    std::string in_flight;             // the batch being written, when it is more than one message
    EventMessage in_flight_message;    // else the message being written, kept until its write ends
    bool writing = false;
    bool closed = false;
    // Since when the page has read nothing of what waits: the end of the last write, or the moment
    // the queue began.
    std::chrono::steady_clock::time_point waiting_since;

    bool stalled(std::chrono::steady_clock::time_point now) const
    {
        return !closed && writing && queued_bytes > queues->limits.stall_bytes &&
               now - waiting_since >= queues->limits.stall_time;
    }

    void send(const EventMessage& message)
    {
        if (closed)
            return;
        const std::size_t size = message->size();
        if (queued_bytes + size > queues->limits.socket_bytes || size > queues->limits.total_bytes) {
            // A page that stopped reading is cut off rather than let the queue grow without bound.
            cut_off();
            return;
        }
        queues->make_room(queues->is_new(message) ? size : 0);
        if (closed)
            return;
        if (!writing)
            waiting_since = std::chrono::steady_clock::now();
        queued_bytes += size;
        queues->hold(message);
        held.push_back(message);
        if (queued_bytes > queues->limits.stall_bytes)
            queues->wake_watcher();
        if (!writing)
            write_next();
    }

    // Closes the socket and gives back what it held; its page reconnects.
    void cut_off()
    {
        if (closed)
            return;
        closed = true;
        for (const auto& message : held)
            queues->release(message);
        std::deque<EventMessage>().swap(held);
        in_flight_count = 0;
        queued_bytes = 0;
        in_flight_bytes = 0;
        beast::error_code ignored;
        beast::get_lowest_layer(socket).socket().close(ignored);   // the pending write and read end with an error
        memory_return::trim_soon();
    }

    // Messages queued meanwhile go out together as one JSON array, which the page reads as those
    // messages in order: a burst of events (a script printing many thousands of lines) then costs a
    // frame per batch instead of one each, and a page that keeps reading is never cut off.
    void write_next()
    {
        writing = true;
        in_flight_count = 0;
        in_flight_bytes = 0;
        if (held.size() == 1) {
            in_flight_count = 1;
            in_flight_bytes = held.front()->size();
            in_flight_message = held.front();
        } else {
            in_flight = "[";
            while (in_flight_count < held.size() &&
                   (in_flight_count == 0 || in_flight.size() + held[in_flight_count]->size() < batch_bytes)) {
                if (in_flight_count > 0)
                    in_flight += ',';
                in_flight += *held[in_flight_count];
                in_flight_bytes += held[in_flight_count]->size();
                ++in_flight_count;
            }
            in_flight += ']';
        }
        socket.text(true);
        const std::string& text = in_flight_message ? *in_flight_message : in_flight;
        socket.async_write(asio::buffer(text), [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->in_flight_message.reset();
            if (error || self->closed) {
                self->cut_off();
                self->writing = false;
                std::string().swap(self->in_flight);
                return;
            }
            for (; self->in_flight_count > 0; --self->in_flight_count) {
                self->queues->release(self->held.front());
                self->held.pop_front();
            }
            self->queued_bytes -= self->in_flight_bytes;
            self->in_flight_bytes = 0;
            self->waiting_since = std::chrono::steady_clock::now();
            // A batch's room is kept for the next one, unless a large event made it large.
            if (self->in_flight.capacity() > 2 * batch_bytes)
                std::string().swap(self->in_flight);
            if (self->held.empty()) {
                self->writing = false;
            } else {
                self->write_next();
            }
        });
    }
};

void EventQueues::make_room(std::size_t bytes)
{
    while (total_bytes + bytes > limits.total_bytes) {
        // A socket's oldest text is its first; the oldest of them all is held only by the sockets
        // that have not got past it.
        const std::string* oldest = nullptr;
        std::uint64_t oldest_order = 0;
        for (const auto& socket : sockets) {
            if (socket->closed || socket->held.empty())
                continue;
            const std::uint64_t order = held.at(socket->held.front().get()).order;
            if (!oldest || order < oldest_order) {
                oldest = socket->held.front().get();
                oldest_order = order;
            }
        }
        if (!oldest)
            return;
        for (const auto& socket : sockets)
            if (!socket->closed && !socket->held.empty() && socket->held.front().get() == oldest)
                socket->cut_off();
    }
}

void EventQueues::cut_off_stalled(std::chrono::steady_clock::time_point now)
{
    for (const auto& socket : sockets)
        if (socket->stalled(now))
            socket->cut_off();
}

bool EventQueues::any_large() const
{
    return std::ranges::any_of(sockets, [this](const auto& socket) { return !socket->closed && socket->queued_bytes > limits.stall_bytes; });
}

}  // namespace

struct BrowserFrontEnd::Impl {
    asio::io_context loop{1};   // first member: destroyed last, after everything that uses it
    tcp::acceptor acceptor{loop};
    int port = 0;
    std::string token = random_url_safe_token(32);
    std::string cookie_name;    // per port: browsers share cookies across the ports of one host
    FrontEndHost* host = nullptr;
    WindowRecords windows{[this](const WindowEvent& event) {
        if (host)
            host->on_window_event(event);
    }};
    std::shared_ptr<EventQueues> events;
    int open_connections = 0;
    int connection_cap = default_connection_cap;
    // Connections waiting for a request head, oldest first: at the cap the oldest one makes room.
    // Each entry is erased by its own connection; an evicted one is null until then.
    std::list<beast::tcp_stream*> idle;

    // Connections writing an answer, with when their page last took some of it: at the cap the one
    // that has taken nothing for longest makes room, once no idle one is left. Each entry is erased
    // by its own connection; an evicted one holds no stream until then.
    struct AnswerWrite {
        beast::tcp_stream* stream;
        std::chrono::steady_clock::time_point progress;
    };
    std::list<AnswerWrite> writing;

    bool evict_oldest_idle()
    {
        for (auto& entry : idle) {
            if (!entry)
                continue;
            beast::error_code ignored;
            beast::get_lowest_layer(*entry).socket().close(ignored);   // its pending read ends with an error
            entry = nullptr;
            return true;
        }
        return false;
    }

    bool evict_longest_stalled_answer()
    {
        auto stalest = writing.end();
        for (auto entry = writing.begin(); entry != writing.end(); ++entry)
            if (entry->stream && (stalest == writing.end() || entry->progress < stalest->progress))
                stalest = entry;
        if (stalest == writing.end())
            return false;
        beast::error_code ignored;
        beast::get_lowest_layer(*stalest->stream).socket().close(ignored);   // its pending write ends with an error
        stalest->stream = nullptr;
        return true;
    }

    // What may make room for one more connection: an idle one, else the longest-stalled answer.
    bool evict_one() { return evict_oldest_idle() || evict_longest_stalled_answer(); }
    // Every event carries the next number; a reply tells the page the number of the last event its
    // window was sent before the reply, so the page hands out the reply only after that event.
    std::uint64_t event_seq = 0;
    std::map<std::string, std::uint64_t> last_event_seq;   // window label → number
    std::shared_ptr<LoopGate> gate = std::make_shared<LoopGate>();
    std::atomic<int> exit_code{0};
    std::function<void(const std::string&)> announce;

    ~Impl()
    {
        std::lock_guard lock(gate->mutex);
        gate->loop = nullptr;
    }

    bool own_host(std::string_view given) const
    {
        const std::string lower = ascii_lower(given);
        return lower == fmt::format("127.0.0.1:{}", port) || lower == fmt::format("localhost:{}", port);
    }

    bool shows_token(const Request& request) const
    {
        if (const auto header = request.find("X-Orvane-Token"); header != request.end())
            return same_secret(header->value(), token);
        const auto cookies = request.find(http::field::cookie);
        if (cookies == request.end())
            return false;
        std::string_view rest = cookies->value();
        while (!rest.empty()) {
            const auto semicolon = rest.find(';');
            std::string_view pair = rest.substr(0, semicolon);
            while (pair.starts_with(' '))
                pair.remove_prefix(1);
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == cookie_name)
                return same_secret(pair.substr(equals + 1), token);
            if (semicolon == std::string_view::npos)
                break;
            rest.remove_prefix(semicolon + 1);
        }
        return false;
    }

    // The refusal of a request that breaks the Host, token or Origin rules, or the answer to the
    // token link; nothing when the request may go on.
    std::optional<Response> gatekeeper(const Request& request) const
    {
        const unsigned version = request.version();
        const auto host_field = request.find(http::field::host);
        if (request.count(http::field::host) != 1 || !own_host(host_field->value()))
            return plain(version, http::status::forbidden, "forbidden host");
        const std::string target(request.target());
        const std::string path = path_of(target);
        if (path == "/" && request.method() == http::verb::get) {
            if (const auto given = query_value(target, "token")) {
                if (!same_secret(*given, token))
                    return plain(version, http::status::forbidden, "forbidden");
                // The token leaves the address bar; the rest of the query (the window) stays.
                std::string location = "/";
                for (const auto& [name, value] : query_of(target))
                    if (name != "token")
                        location += fmt::format("{}{}={}", location.size() == 1 ? "?" : "&", percent_encode(name),
                                                percent_encode(value));
                Response redirect(http::status::see_other, version);
                redirect.set(http::field::location, location);
                redirect.set(http::field::set_cookie,
                             fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name, token));
                return redirect;
            }
        }
        if (!shows_token(request))
            return plain(version, http::status::forbidden, "forbidden");
        const auto origin = request.find(http::field::origin);
        const bool upgrade = websocket::is_upgrade(request);
        if (origin == request.end() ? upgrade
                                    : ascii_lower(origin->value()) != "http://" + ascii_lower(host_field->value()))
            return plain(version, http::status::forbidden, "forbidden origin");
        return std::nullopt;
    }

    // The call's envelope is read from the body without building it: its short members are
    // parsed one by one, and the argument object's text is cut out of the body where it lies, so
    // that a call of tens of megabytes is neither parsed here nor copied on its way to the command.
    asio::awaitable<std::optional<Response>> invoke(Request& request)
    {
        std::string text = std::move(request.body());
        const auto members = json_object_members(text);
        if (!members && members.error().text == json_too_deep_text)
            co_return json_response(request.version(), dump_json(json{{"ok", false}, {"error", members.error().text}}));
        if (!members)
            co_return plain(request.version(), http::status::bad_request, "bad request");
        // A repeated key counts by its last occurrence, as a parse of the whole body would take it.
        struct TextMember {
            bool present = false, text = false;
            std::string value;
        } cmd, window, key;
        const JsonMemberSpan* args = nullptr;
        for (const auto& member : *members) {
            const std::string_view value = std::string_view(text).substr(member.begin, member.end - member.begin);
            TextMember* field = member.key == "cmd"      ? &cmd
                                : member.key == "window" ? &window
                                : member.key == "key"    ? &key
                                                         : nullptr;
            if (field) {
                auto parsed = value.starts_with('"') ? parse_json(value) : Result<json>(json());
                field->present = true;
                field->text = parsed && parsed->is_string();
                field->value = field->text ? parsed->get<std::string>() : std::string();
            } else if (member.key == "args") {
                args = &member;
            }
        }
        // A member of another type would be the page's mistake; "window" and "key" may be absent.
        if (!cmd.text || (window.present && !window.text) || (key.present && !key.text))
            co_return plain(request.version(), http::status::bad_request, "bad request");
        auto pending = std::make_shared<PendingReply>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto notice = std::make_shared<DropNotice>(gate, pending, answered);
        PageCall call;
        call.window_label = window.present ? window.value : "main";
        const std::string call_window = call.window_label;
        call.local_origin = true;   // the gatekeeper let only the bridge's own origin through
        call.key = key.value;
        call.cmd = std::move(cmd.value);
        if (args && text[args->begin] == '{') {
            text.erase(args->end);
            text.erase(0, args->begin);
            call.args_json = std::move(text);
            mend_lone_surrogates(call.args_json);
        } else {
            call.args_json = "{}";
        }
        call.reply = [gate = gate, pending, answered, notice](bool ok, std::string json_text) {
            if (answered->exchange(true))
                return;
            gate->post([pending, ok, json_text = std::move(json_text)]() mutable {
                if (pending->done)
                    return;
                pending->ok = ok;
                pending->json_text = std::move(json_text);
                pending->finish();
            });
        };
        notice.reset();
        if (host)
            host->on_page_call(std::move(call));
        asio::steady_timer wake(loop, asio::steady_timer::time_point::max());
        pending->wake = &wake;
        while (!pending->done)
            co_await wake.async_wait(tuple_awaitable);
        pending->wake = nullptr;
        if (pending->dropped)
            co_return std::nullopt;
        // Events emitted before the reply were sent on this loop before the reply reached it.
        const auto last = last_event_seq.find(call_window);
        co_return json_response(request.version(),
                                fmt::format(R"({{"ok":{},"{}":{},"after":{}}})", pending->ok ? "true" : "false",
                                            pending->ok ? "value" : "error", pending->json_text,
                                            last == last_event_seq.end() ? 0 : last->second));
    }

    Response asset(const Request& request) const
    {
        if (!host)
            return plain(request.version(), http::status::not_found, "not found");
        AssetResponse served = host->serve_asset(path_of(request.target()));
        Response response(static_cast<http::status>(served.status), request.version());
        response.set(http::field::content_type, served.mime_type);
        if (served.content_security_policy)
            response.set("Content-Security-Policy", *served.content_security_policy);
        response.body() = std::move(served.body);
        return response;
    }

    asio::awaitable<std::optional<Response>> respond(Request& request)
    {
        const std::string path = path_of(request.target());
        if (path == "/ipc/invoke") {
            if (request.method() != http::verb::post)
                co_return plain(request.version(), http::status::method_not_allowed, "method not allowed");
            co_return co_await invoke(request);
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            co_return plain(request.version(), http::status::method_not_allowed, "method not allowed");
        if (path == "/ipc/bootstrap") {
            const std::string key = host ? host->invoke_key() : std::string();
            co_return json_response(request.version(), dump_json(json{{"key", key}}));
        }
        co_return asset(request);
    }

    asio::awaitable<void> serve_events(beast::tcp_stream stream, Request request)
    {
        auto socket = std::make_shared<EventSocket>(std::move(stream), *events);
        socket->window = query_value(request.target(), "window").value_or("main");
        beast::get_lowest_layer(socket->socket).expires_never();
        socket->socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        auto [accepted] = co_await socket->socket.async_accept(request, tuple_awaitable);
        if (accepted)
            co_return;
        events->sockets.insert(socket);
        // The page's starting point: events numbered up to here were never meant for this socket.
        socket->send(std::make_shared<const std::string>(fmt::format(R"({{"seq":{}}})", event_seq)));
        beast::flat_buffer incoming;
        for (;;) {
            // The page sends nothing on this socket; reading only notices when it goes away.
            auto [error, size] = co_await socket->socket.async_read(incoming, tuple_awaitable);
            if (error)
                break;
            incoming.consume(size);
        }
        socket->cut_off();
        events->sockets.erase(socket);
    }

    // Cuts off, every so often while some queue is large, the sockets whose pages stopped reading,
    // also when no further event comes to notice it; with no large queue it sleeps until one grows.
    asio::awaitable<void> watch_event_queues()
    {
        const auto period = std::clamp<std::chrono::milliseconds>(events->limits.stall_time / 4, std::chrono::milliseconds(50),
                                                                  std::chrono::milliseconds(1000));
        asio::steady_timer timer(loop);
        events->watch_timer = &timer;
        for (;;) {
            events->watching = events->any_large();
            if (events->watching)
                timer.expires_after(period);
            else
                timer.expires_at(asio::steady_timer::time_point::max());
            auto [error] = co_await timer.async_wait(tuple_awaitable);
            if (error && error != asio::error::operation_aborted)
                co_return;
            events->cut_off_stalled(std::chrono::steady_clock::now());
        }
    }

    asio::awaitable<void> serve_connection(tcp::socket connection)
    {
        ++open_connections;
        struct Release {
            int& count;
            ~Release() { --count; }
        } release{open_connections};
        beast::tcp_stream stream(std::move(connection));
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(max_request_body);
            stream.expires_after(std::chrono::minutes(5));
            const auto idle_entry = idle.insert(idle.end(), &stream);
            auto [read_error, read_size] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
            idle.erase(idle_entry);
            if (read_error)
                co_return;
            stream.expires_never();
            Request request = parser.release();
            std::optional<Response> response = gatekeeper(request);
            if (!response && websocket::is_upgrade(request)) {
                if (path_of(request.target()) == "/ipc/events") {
                    co_await serve_events(std::move(stream), std::move(request));
                    co_return;
                }
                response = plain(request.version(), http::status::not_found, "not found");
            }
            if (!response)
                response = co_await respond(request);
            if (!response)
                co_return;   // a dropped call: the connection closes without an answer
            const bool keep_alive = request.keep_alive() && response->result() != http::status::forbidden;
            response->set(http::field::cache_control, "no-store");
            response->set("X-Content-Type-Options", "nosniff");
            response->set("Referrer-Policy", "no-referrer");
            response->keep_alive(keep_alive);
            response->prepare_payload();
            if (request.method() == http::verb::head)
                response->body().clear();
            if (!co_await write_answer(stream, *response) || !keep_alive)
                co_return;
        }
    }

    // An answer goes out as fast as its page takes it; a page that takes nothing of it for the event
    // sockets' stall time is cut off as they are (an answer of tens of megabytes is not held for a
    // page that stopped reading), and meanwhile its connection counts among the evictable.
    asio::awaitable<bool> write_answer(beast::tcp_stream& stream, Response& response)
    {
        http::serializer<false, http::string_body> serializer(response);
        const auto entry = writing.insert(writing.end(), {&stream, std::chrono::steady_clock::now()});
        beast::error_code error;
        while (!error && !serializer.is_done()) {
            stream.expires_after(events->limits.stall_time);
            auto [failed, written] = co_await http::async_write_some(stream, serializer, tuple_awaitable);
            error = failed;
            entry->progress = std::chrono::steady_clock::now();
        }
        writing.erase(entry);
        stream.expires_never();
        if (error && response.body().size() >= batch_bytes)
            memory_return::trim_soon();
        co_return !error;
    }

    asio::awaitable<void> accept_loop()
    {
        for (;;) {
            auto [error, connection] = co_await acceptor.async_accept(tuple_awaitable);
            if (!error)
                mark_close_on_exec(connection.native_handle());
            if (error) {
                if (error == asio::error::operation_aborted || !acceptor.is_open())
                    co_return;
                // Out of descriptors (or memory) the connection stays queued. Closing an idle
                // connection frees a descriptor at once, so the accept is tried again straight
                // away; only when none is left to close does it pause, instead of spinning a core.
                if ((error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                     error == asio::error::no_memory || error.value() == ENFILE) &&
                    !evict_one()) {
                    asio::steady_timer pause(loop, accept_pause);
                    co_await pause.async_wait(tuple_awaitable);
                }
                continue;
            }
            if (open_connections >= connection_cap && !evict_one()) {
                beast::error_code ignored;
                connection.close(ignored);
                continue;
            }
            asio::co_spawn(loop, serve_connection(std::move(connection)), asio::detached);
        }
    }
};

BrowserFrontEnd::BrowserFrontEnd(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
BrowserFrontEnd::~BrowserFrontEnd() = default;

Result<std::unique_ptr<BrowserFrontEnd>> BrowserFrontEnd::create(BrowserOptions options)
{
    auto impl = std::make_unique<Impl>();
    impl->announce = std::move(options.announce);
    impl->events = std::make_shared<EventQueues>(EventQueueLimits{});
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(options.port));
    beast::error_code error;
    if (const int listener = open_tcp_socket(AF_INET); listener < 0)
        error.assign(errno, boost::system::system_category());
    else
        impl->acceptor.assign(endpoint.protocol(), listener, error);
    if (!error)
        impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        impl->acceptor.bind(endpoint, error);
    if (!error)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return fail(fmt::format("无法在 127.0.0.1:{} 上启动浏览器模式", options.port), error.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->cookie_name = fmt::format("orvane_token_{}", impl->port);
    {
        std::lock_guard lock(impl->gate->mutex);
        impl->gate->loop = &impl->loop;
    }
    return std::unique_ptr<BrowserFrontEnd>(new BrowserFrontEnd(std::move(impl)));
}

int BrowserFrontEnd::port() const { return m_impl->port; }
const std::string& BrowserFrontEnd::token() const { return m_impl->token; }

std::string BrowserFrontEnd::address() const
{
    return fmt::format("http://127.0.0.1:{}/?token={}", m_impl->port, m_impl->token);
}

std::size_t BrowserFrontEnd::event_socket_count() const { return m_impl->events->sockets.size(); }
std::size_t BrowserFrontEnd::queued_event_bytes() const { return m_impl->events->total_bytes; }
void BrowserFrontEnd::set_event_limits(EventQueueLimits limits) { m_impl->events = std::make_shared<EventQueues>(limits); }
void BrowserFrontEnd::set_connection_cap(int connections) { m_impl->connection_cap = connections; }

void BrowserFrontEnd::attach(FrontEndHost& host) { m_impl->host = &host; }

void BrowserFrontEnd::post_to_ui(std::function<void()> task)
{
    asio::post(m_impl->loop, std::move(task));
}

Result<> BrowserFrontEnd::create_window(const WindowSpec& spec) { return m_impl->windows.create(spec); }
std::vector<std::string> BrowserFrontEnd::window_labels() const { return m_impl->windows.labels(); }
Result<WindowState> BrowserFrontEnd::window_state(const std::string& label) const { return m_impl->windows.state(label); }
Result<> BrowserFrontEnd::show(const std::string& label) { return m_impl->windows.show(label); }
Result<> BrowserFrontEnd::hide(const std::string& label) { return m_impl->windows.hide(label); }
Result<> BrowserFrontEnd::set_focus(const std::string& label) { return m_impl->windows.focus(label); }
Result<> BrowserFrontEnd::set_always_on_top(const std::string& label, bool on)
{
    return m_impl->windows.set_always_on_top(label, on);
}
Result<> BrowserFrontEnd::set_position(const std::string& label, int x, int y)
{
    return m_impl->windows.set_position(label, x, y);
}
Result<> BrowserFrontEnd::set_size(const std::string& label, int width, int height)
{
    return m_impl->windows.set_size(label, width, height);
}
Result<> BrowserFrontEnd::minimize(const std::string& label) { return m_impl->windows.minimize(label); }
Result<> BrowserFrontEnd::set_maximized(const std::string& label, bool on)
{
    return m_impl->windows.set_maximized(label, on);
}
Result<> BrowserFrontEnd::set_title(const std::string& label, const std::string& title)
{
    return m_impl->windows.set_title(label, title);
}
Result<> BrowserFrontEnd::close(const std::string& label) { return m_impl->windows.close(label); }

Result<> BrowserFrontEnd::start_dragging(const std::string& label)
{
    // A browser tab is dragged by the browser; the record only has to exist.
    TRY(m_impl->windows.state(label));
    return {};
}

void BrowserFrontEnd::send_to_pages(const std::string& label, const std::string& message_json)
{
    const std::uint64_t seq = ++m_impl->event_seq;
    // The messages are the shell's own objects; the number goes in as their first member.
    std::string numbered = message_json.starts_with('{') && message_json != "{}"
                                     ? fmt::format(R"({{"seq":{},{})", seq, std::string_view(message_json).substr(1))
                                     : message_json;
    auto& events = *m_impl->events;
    events.cut_off_stalled(std::chrono::steady_clock::now());
    const auto message = std::make_shared<const std::string>(std::move(numbered));
    // Copied: a send may cut a socket off.
    const auto sockets = events.sockets;
    for (const auto& socket : sockets)
        if (label.empty() || socket->window == label) {
            socket->send(message);
            m_impl->last_event_seq[socket->window] = seq;
        }
}

Result<> BrowserFrontEnd::create_tray(TraySpec) { return {}; }

namespace {

json test_dialog_answer()
{
    const char* answer = std::getenv("ORVANE_TEST_DIALOG_ANSWER");
    return answer ? parse_json(answer).value_or(json()) : json();
}

}  // namespace

bool BrowserFrontEnd::has_file_dialogs() const { return std::getenv("ORVANE_TEST_DIALOG_ANSWER") != nullptr; }

void BrowserFrontEnd::file_dialog(const FileDialogSpec&,
                                  std::function<void(std::optional<std::vector<std::string>>)> done)
{
    const json answer = test_dialog_answer();
    std::optional<std::vector<std::string>> chosen;
    if (answer.is_string())
        chosen = std::vector<std::string>{answer.get<std::string>()};
    else if (answer.is_array()) {
        chosen.emplace();
        for (const auto& path : answer)
            if (path.is_string())
                chosen->push_back(path.get<std::string>());
    }
    post_to_ui([done = std::move(done), chosen = std::move(chosen)] { done(chosen); });
}

void BrowserFrontEnd::message_dialog(const std::string&, const std::string&, bool, std::function<void(bool)> done)
{
    const json answer = test_dialog_answer();
    const bool confirmed = answer.is_boolean() && answer.get<bool>();
    post_to_ui([done = std::move(done), confirmed] { done(confirmed); });
}

int BrowserFrontEnd::run()
{
    const std::string line = fmt::format("Orvane 浏览器模式: {}", address());
    if (m_impl->announce) {
        m_impl->announce(line);
    } else {
        write_standard_stream(StandardStream::Output, line + "\n");
    }
    asio::co_spawn(m_impl->loop, m_impl->accept_loop(), asio::detached);
    asio::co_spawn(m_impl->loop, m_impl->watch_event_queues(), asio::detached);
    // A logout, `kill` or Ctrl+C quits as the tray does, so that the caller's exit path ends the
    // running tasks and their children. Clearing the set gives the signals back their default
    // action: a second one while exiting ends the process at once.
    asio::signal_set quit_signals(m_impl->loop, SIGTERM, SIGINT, SIGHUP);
    quit_signals.async_wait([this, &quit_signals](const boost::system::error_code& error, int number) {
        if (error)
            return;
        spdlog::info("[shell] SIG{} received, quitting", sigabbrev_np(number));
        boost::system::error_code ignored;
        quit_signals.clear(ignored);
        request_exit(0);
    });
    m_impl->loop.run();
    // The pages' sockets are cut off and let go as the front end ends: what their queues hold is
    // given back now, not when the process ends, and every page learns at once that it has gone.
    auto& events = *m_impl->events;
    for (const auto& socket : decltype(events.sockets)(events.sockets))
        socket->cut_off();
    events.sockets.clear();
    return m_impl->exit_code;
}

void BrowserFrontEnd::request_exit(int code)
{
    if (m_impl->host)
        m_impl->host->on_exit_requested();
    m_impl->exit_code = code;
    m_impl->loop.stop();
}

}  // namespace orvane::shell
