/*
 * Builds scripted event-stream text and serves it from a loopback HTTP server. The sse functions
 * return plain strings, which a test can re-cut or give other line endings before wrapping them in
 * a ProviderReply. A chat request takes one reply through next_reply() and copies it into the
 * server's response, as a plain body or as chunks. Handlers run on connection threads while the
 * test may be queueing replies, so m_mutex guards the queue and the default.
 */
#include "peers/provider_peer.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <strings.h>

namespace orvane::testing {

namespace sse {

namespace {
// dump() without an indent writes a single line and escapes newlines inside strings, so the value
// cannot end the event early. It keeps non-ASCII text as raw UTF-8 and throws on invalid UTF-8:
// cut a character with split_at() on the finished event, not before.
std::string event(const nlohmann::json& value) { return "data: " + value.dump() + "\n\n"; }
}  // namespace

std::string content(std::string_view text)
{
    return event({{"choices", {{{"index", 0}, {"delta", {{"content", std::string(text)}}}}}}});
}

std::string tool_call(int index, std::string_view id, std::string_view name, std::string_view arguments)
{
    // A call can be spread over pieces: tool_call(0, "a", "f", "") opens it, and tool_call(0, "",
    // "", "{}") then carries just the index and more arguments.
    nlohmann::json piece = {{"function", {{"arguments", std::string(arguments)}}}};
    if (index >= 0)
        piece["index"] = index;
    if (!id.empty()) {
        piece["id"] = std::string(id);
        piece["type"] = "function";
    }
    if (!name.empty())
        piece["function"]["name"] = std::string(name);
    return event({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {piece}}}}}}}});
}

std::string usage(std::int64_t prompt_tokens, std::int64_t completion_tokens, std::int64_t total_tokens)
{
    // The total is sent as given, not summed, so a test can script counts that disagree.
    return event({{"choices", nlohmann::json::array()},
                  {"usage",
                   {{"prompt_tokens", prompt_tokens},
                    {"completion_tokens", completion_tokens},
                    {"total_tokens", total_tokens}}}});
}

std::string finish(std::string_view reason)
{
    // object() is spelled out because empty braces would become null.
    return event({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", std::string(reason)}}}}});
}

std::string error(std::string_view message)
{
    return event({{"error", {{"message", std::string(message)}, {"type", "requests"}, {"code", "rate_limit_exceeded"}}}});
}

std::string done() { return "data: [DONE]\n\n"; }

std::string delta(const nlohmann::json& delta_object, std::string_view finish_reason)
{
    nlohmann::json choice = {{"index", 0}, {"delta", delta_object}};
    if (!finish_reason.empty())
        choice["finish_reason"] = std::string(finish_reason);
    return event({{"choices", {choice}}});
}

std::string with_cr(std::string_view text)
{
    // Replacing byte for byte keeps the length, so offsets worked out on the original text still
    // fit.
    std::string converted(text);
    for (char& c : converted)
        if (c == '\n')
            c = '\r';
    return converted;
}

std::vector<std::string> split_at(std::string_view text, const std::vector<std::size_t>& offsets)
{
    std::vector<std::string> chunks;
    std::size_t start = 0;
    // "abcdef" with offsets {2, 4} gives "ab", "cd" and "ef", one chunk more than there are
    // offsets. A repeated offset gives an empty chunk; one past the end makes the next substr
    // throw std::out_of_range.
    for (const std::size_t offset : offsets) {
        chunks.emplace_back(text.substr(start, offset - start));
        start = offset;
    }
    chunks.emplace_back(text.substr(start));
    return chunks;
}

std::string with_crlf(std::string_view text)
{
    std::string converted;
    for (const char c : text) {
        // A "\r\n" already in the text would become "\r\r\n", so pass text with bare "\n".
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
}

}  // namespace sse

ProviderReply ProviderReply::events(std::vector<std::string> chunks)
{
    ProviderReply reply;
    reply.chunks = std::move(chunks);
    return reply;
}

ProviderReply ProviderReply::status_only(int status, std::string body)
{
    ProviderReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ProviderPeer::ProviderPeer()
{
    m_default = ProviderReply::events({sse::content("ok"), sse::done()});
    m_http.on("POST", "/v1/chat/completions", [this](const PeerRequest&, PeerResponse& response) {
        ProviderReply reply = next_reply();
        response.status = reply.status;
        response.headers = reply.headers;
        response.delay = reply.delay;
        // A reply that names its own type (a page, NDJSON, an event stream sent compressed) keeps it.
        bool typed = false;
        for (const auto& [name, value] : reply.headers)
            typed = typed || strcasecmp(name.c_str(), "Content-Type") == 0;
        // Having no chunks selects the plain answer, where chunk_delay, until_close and break_off
        // have no effect.
        if (reply.chunks.empty()) {
            if (!typed)
                response.headers.emplace_back("Content-Type", "application/json");
            response.body = std::move(reply.body);
            return;
        }
        if (!typed)
            response.headers.emplace_back("Content-Type", "text/event-stream");
        response.chunks = std::move(reply.chunks);
        response.chunk_delay = reply.chunk_delay;
        response.until_close = reply.until_close;
        if (reply.break_off)  // after the chunks: a stream that throws makes the peer drop the connection
            response.stream = [](ChunkWriter&) { throw std::runtime_error("stream broken off"); };
    });
    m_http.on("GET", "/v1/models", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "application/json"}};
        response.body = R"({"object":"list","data":[{"id":"test-model","object":"model","owned_by":"loopback"}]})";
    });
    m_http.on("POST", "/v1/embeddings", [](const PeerRequest& request, PeerResponse& response) {
        // One fixed three-dimensional vector per input text.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // A body that does not parse comes back as a discarded value instead of an exception and,
        // like a single string input, gets one vector.
        std::size_t inputs = 1;
        if (body.is_object() && body.contains("input") && body["input"].is_array())
            inputs = body["input"].size();
        // Starting from an array makes an empty input list answer [] and not null.
        nlohmann::json data = nlohmann::json::array();
        for (std::size_t index = 0; index < inputs; ++index)
            data.push_back({{"object", "embedding"}, {"index", index}, {"embedding", {0.6, 0.8, 0.0}}});
        response.headers = {{"Content-Type", "application/json"}};
        response.body = nlohmann::json{{"object", "list"}, {"data", data}, {"model", "test-embedding"}}.dump();
    });
}

std::string ProviderPeer::base_url() const { return m_http.url("/v1"); }

std::string ProviderPeer::chat_url() const { return base_url() + "/chat/completions"; }

void ProviderPeer::queue(ProviderReply reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

void ProviderPeer::set_default(ProviderReply reply)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

std::vector<PeerRequest> ProviderPeer::chat_requests() const
{
    std::vector<PeerRequest> chat;
    // requests() returns a copy, so moving entries out leaves the server's log intact.
    for (auto& request : m_http.requests()) {
        if (request.path == "/v1/chat/completions")
            chat.push_back(std::move(request));
    }
    return chat;
}

ProviderReply ProviderPeer::next_reply()
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return m_default;
    // A queued reply is moved out and used once, while the default above is copied and can repeat.
    ProviderReply reply = std::move(m_queue.front());
    m_queue.erase(m_queue.begin());
    return reply;
}

}  // namespace orvane::testing
