#include "mcp/http_transport.h"

#include "core/json.h"
#include "core/net/http_client.h"
#include "core/task_runtime.h"
#include "mcp/client.h"
#include "mcp/rpc_message.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <optional>

namespace orvane::mcp {

namespace {

constexpr auto session_header = "Mcp-Session-Id";
constexpr auto protocol_header = "MCP-Protocol-Version";
constexpr std::size_t max_error_body = 512;
// A reply or a notification that its server does not take within this long is given up.
constexpr std::chrono::milliseconds post_timeout = std::chrono::seconds(30);

// Reads an event stream piece by piece and hands out each event's data.
class EventStreamReader {
public:
    // False when the stream outgrew the message limit.
    template <class OnData>
    bool feed(std::string_view chunk, OnData&& on_data)
    {
        m_pending.append(chunk);
        std::size_t start = 0;
        for (std::size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(m_pending.data() + start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.empty()) {
                if (!m_data.empty())
                    on_data(std::string_view(m_data));
                m_data.clear();
            } else if (line.starts_with("data:")) {
                line.remove_prefix(5);
                if (line.starts_with(' '))
                    line.remove_prefix(1);
                if (!m_data.empty())
                    m_data += '\n';
                m_data.append(line);
            }
        }
        m_pending.erase(0, start);
        return m_pending.size() + m_data.size() <= max_message_bytes;
    }

private:
    std::string m_pending;
    std::string m_data;
};

}  // namespace

struct HttpTransport::Impl {
    std::string url;
    HttpHeaders extra_headers;  // the row's; never logged
    std::mutex mutex;
    std::string protocol_version{mcp_protocol_version};  // the one the server answered; guarded by mutex
    std::optional<std::string> session_id;  // guarded by mutex
    bool initialized = false;               // guarded by mutex
    bool closed = false;                    // guarded by mutex
    bool broken = false;                    // guarded by mutex
    NotificationHandler on_notification;    // guarded by mutex
    // A reply to a server's request is being posted; while it is, further requests of the server
    // go unanswered, so a server cannot make the program queue replies without end.
    std::atomic<bool> replying = false;

    std::vector<std::pair<std::string, std::string>> headers()
    {
        HttpHeaders list = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
        list.insert(list.end(), extra_headers.begin(), extra_headers.end());
        std::lock_guard lock(mutex);
        if (session_id)
            list.emplace_back(session_header, *session_id);
        if (initialized)
            list.emplace_back(protocol_header, protocol_version);
        return list;
    }

    // A POST of one message; `total_timeout` unset: no limit for the whole exchange.
    HttpRequest post_of(const json& message, std::optional<std::chrono::milliseconds> total_timeout)
    {
        HttpRequest post;
        post.method = "POST";
        post.url = url;
        post.headers = headers();
        post.body = dump_json(message);
        post.total_timeout = total_timeout;
        post.follow_redirects = extra_headers.empty();
        return post;
    }

    void set_broken()
    {
        std::lock_guard lock(mutex);
        broken = true;
    }

    void keep_session(const HttpHead& head)
    {
        if (auto id = head.header(session_header); id && !id->empty()) {
            std::lock_guard lock(mutex);
            session_id = *id;
        }
    }
};

namespace {

// Posts a reply to a server's request (a ping inside a stream) on the runtime, so the stream that
// carried it goes on being read. One reply at a time: a request that arrives while one is being
// posted is dropped (a server pings again; the rest are refused anyway).
void answer_later(const std::shared_ptr<HttpTransport::Impl>& impl, json reply)
{
    if (impl->replying.exchange(true))
        return;
    auto posted = TaskRuntime::shared().try_spawn("mcp reply", [impl, reply = std::move(reply)](const CancelToken&) -> Result<> {
        (void)http_request(impl->post_of(reply, post_timeout));
        impl->replying = false;
        return {};
    });
    if (!posted)
        impl->replying = false;
}

}  // namespace

HttpHeaders row_headers(const std::optional<std::string>& text)
{
    constexpr std::size_t max_headers = 64;
    constexpr std::size_t max_value_bytes = 8 << 10;
    HttpHeaders headers;
    if (!text)
        return headers;
    const auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object())
        return headers;
    const auto is_token = [](std::string_view name) {
        constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
        return !name.empty() && std::ranges::all_of(name, [&](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || marks.find(c) != std::string_view::npos;
        });
    };
    for (const auto& [name, value] : parsed->items()) {
        if (headers.size() >= max_headers)
            break;
        std::string shown;
        if (value.is_string())
            shown = value.get<std::string>();
        else if (value.is_number() || value.is_boolean())
            shown = dump_json(value);
        else
            continue;
        const bool own = ::strcasecmp(name.c_str(), "Content-Type") == 0 || ::strcasecmp(name.c_str(), "Accept") == 0 ||
                         ::strcasecmp(name.c_str(), session_header) == 0 || ::strcasecmp(name.c_str(), protocol_header) == 0;
        if (own || !is_token(name) || shown.size() > max_value_bytes || shown.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            continue;
        headers.emplace_back(name, std::move(shown));
    }
    return headers;
}

std::unique_ptr<HttpTransport> HttpTransport::create(std::string url, HttpHeaders headers)
{
    auto impl = std::make_shared<Impl>();
    impl->url = std::move(url);
    impl->extra_headers = std::move(headers);
    return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(impl)));
}

HttpTransport::HttpTransport(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

HttpTransport::~HttpTransport()
{
    close();
}

Result<json> HttpTransport::request(const json& request, const WaitLimit& limit, Delivery& delivery)
{
    delivery = Delivery::NotSent;
    const json wanted_id = request["id"];
    const bool is_initialize = request.value("method", "") == "initialize";
    bool had_session = false;
    {
        std::lock_guard lock(m_impl->mutex);
        had_session = m_impl->session_id.has_value();
    }

    HttpRequest post = m_impl->post_of(request, std::nullopt);
    post.cancel = limit.cancel;
    if (limit.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit.deadline - Clock::now());
        if (left.count() <= 0)
            return fail(wait_timed_out_text);
        post.total_timeout = left;
        post.connect_timeout = std::min(post.connect_timeout, left);
    }

    std::optional<json> answer;
    std::optional<std::string> broken;
    bool event_stream = false;
    int status = 0;
    std::string body;  // a JSON answer, or the start of an error body
    EventStreamReader events;

    auto take = [&](std::string_view text) {
        auto message = parse_rpc_message(text);
        if (!message)
            return;
        auto consider = [&](json& one) {
            switch (rpc_kind(one)) {
            case RpcKind::Response:
                if (!answer && one["id"] == wanted_id)  // of two answers the first counts
                    answer = std::move(one);
                break;
            case RpcKind::Request: answer_later(m_impl, reply_to_server_request(one)); break;
            case RpcKind::Notification: {
                NotificationHandler handler;
                {
                    std::lock_guard lock(m_impl->mutex);
                    handler = m_impl->on_notification;
                }
                if (handler)
                    handler(one);
                break;
            }
            default: break;
            }
        };
        if (message->is_array())
            for (auto& one : *message)
                consider(one);
        else
            consider(*message);
    };

    delivery = Delivery::MaybeSent;
    auto head = http_stream(
        post,
        [&](const HttpHead& got) {
            status = got.status;
            auto type = got.header("Content-Type").value_or("");
            event_stream = type.find("text/event-stream") != std::string::npos;
            if (status >= 200 && status < 300)
                m_impl->keep_session(got);
            return true;
        },
        [&](std::string_view chunk) {
            if (status < 200 || status >= 300) {
                body.append(chunk.substr(0, max_error_body - std::min(body.size(), max_error_body)));
                return body.size() < max_error_body;
            }
            if (!event_stream) {
                body.append(chunk);
                if (body.size() > max_message_bytes) {
                    broken = "MCP 服务器的消息过大";
                    return false;
                }
                return true;
            }
            if (!events.feed(chunk, take)) {
                broken = "MCP 服务器的消息过大";
                return false;
            }
            return !answer;  // the stream may stay open after the answer: stop reading there
        });
    if (!head) {
        if (limit.deadline && Clock::now() >= *limit.deadline)
            return fail(wait_timed_out_text, head.error().detail);
        if (limit.cancel && limit.cancel->requested())
            return fail(wait_cancelled_text);
        m_impl->set_broken();
        return fail(head.error().text, head.error().detail);
    }
    if (broken)
        return fail(*broken);
    if (status < 200 || status >= 300) {
        if (status == 404 && had_session)
            delivery = Delivery::NotSent;  // the server no longer knows the session: it ran nothing
        m_impl->set_broken();
        return fail(fmt::format("HTTP {}: {}", status, body));
    }
    if (!event_stream && !body.empty())
        take(body);
    if (!answer)
        return fail("MCP 服务器没有给出响应");
    if (is_initialize) {
        std::lock_guard lock(m_impl->mutex);
        m_impl->initialized = true;
        // Later requests carry the version the server chose (the client refuses one it does not know).
        if (const auto result = answer->find("result"); result != answer->end() && result->is_object())
            if (const auto version = result->find("protocolVersion"); version != result->end() && version->is_string() &&
                                                                      is_known_protocol_version(version->get<std::string>()))
                m_impl->protocol_version = version->get<std::string>();
    }
    return rpc_response_result(*answer);
}

Result<> HttpTransport::notify(const json& notification)
{
    auto response = TRY(http_request(m_impl->post_of(notification, post_timeout)));
    if (response.status < 200 || response.status >= 300)
        return fail(fmt::format("HTTP {}", response.status));
    return {};
}

bool HttpTransport::ended() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->closed || m_impl->broken;
}

void HttpTransport::set_notification_handler(NotificationHandler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->on_notification = std::move(handler);
}

void HttpTransport::close()
{
    std::optional<std::string> session;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->closed)
            return;
        m_impl->closed = true;
        session = m_impl->session_id;
    }
    if (!session)
        return;
    HttpRequest end;
    end.method = "DELETE";
    end.url = m_impl->url;
    end.headers = m_impl->extra_headers;
    end.follow_redirects = m_impl->extra_headers.empty();
    {
        std::lock_guard lock(m_impl->mutex);
        end.headers.emplace_back(session_header, *session);
        end.headers.emplace_back(protocol_header, m_impl->protocol_version);
    }
    end.total_timeout = std::chrono::seconds(5);
    (void)http_request(end);  // a server that does not end sessions this way answers 405
}

}  // namespace orvane::mcp
