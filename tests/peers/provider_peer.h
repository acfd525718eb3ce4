// A loopback stand-in for an OpenAI-compatible model provider, on HttpPeer. POST /v1/chat/completions
// answers from a queue of scripted replies: server-sent events as recorded chunks (the boundaries
// exactly as given, so a test can split an event, a "\r\n" pair or a UTF-8 character), an error
// status, or a stream that breaks off. GET /v1/models and POST /v1/embeddings answer simply.
//
//   ProviderPeer provider;
//   provider.queue(ProviderReply::status_only(429, "slow down"));
//   provider.queue(ProviderReply::events({sse::content("你好"), sse::usage(3, 2, 5), sse::done()}));
//   client.base_url = provider.base_url();                 // "http://127.0.0.1:PORT/v1"
//   ... run a round ...
//   EXPECT_EQ(provider.chat_requests().size(), 2u);
#pragma once
#include "peers/http_peer.h"
#include <nlohmann/json_fwd.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

// Builders of recorded server-sent events, each ending in "\n\n".
namespace sse {
std::string content(std::string_view text);
// One tool-call piece; an empty id or name is left out of the piece, and so is a negative index.
std::string tool_call(int index, std::string_view id, std::string_view name, std::string_view arguments);
std::string usage(std::int64_t prompt_tokens, std::int64_t completion_tokens, std::int64_t total_tokens);
// The last piece of a choice: an empty delta and its finish reason ("stop", "tool_calls").
std::string finish(std::string_view reason);
// A failure reported inside a stream that began with 200, as relays and aggregators send it.
std::string error(std::string_view message);
std::string done();
// A piece with this delta object, with a finish reason when not empty.
std::string delta(const nlohmann::json& delta_object, std::string_view finish_reason = "");
// `text` cut at the given byte offsets (ascending) into chunks.
std::vector<std::string> split_at(std::string_view text, const std::vector<std::size_t>& offsets);
// Every "\n" of `text` as "\r\n".
std::string with_crlf(std::string_view text);
// Every "\n" of `text` as a lone "\r".
std::string with_cr(std::string_view text);
}  // namespace sse

struct ProviderReply {
    int status = 200;
    std::string body;                 // for a plain answer (no chunks)
    std::vector<std::string> chunks;  // a streamed answer, sent as they are
    std::chrono::milliseconds chunk_delay{0};
    std::chrono::milliseconds delay{0};  // before the head: a provider that is slow to answer at all
    bool break_off = false;           // drop the connection after the chunks instead of ending the body
    bool until_close = false;         // no chunked coding or length: the close ends the body
    PeerHeaders headers;

    static ProviderReply events(std::vector<std::string> chunks);
    static ProviderReply status_only(int status, std::string body);
};

class ProviderPeer {
public:
    ProviderPeer();

    std::string base_url() const;  // "http://127.0.0.1:PORT/v1"
    std::string chat_url() const;  // base_url() + "/chat/completions"

    // The next chat request gets the oldest queued reply; with none queued, the default reply.
    void queue(ProviderReply reply);
    void set_default(ProviderReply reply);

    std::vector<PeerRequest> chat_requests() const;
    HttpPeer& http() { return m_http; }

private:
    ProviderReply next_reply();

    HttpPeer m_http;
    mutable std::mutex m_mutex;
    std::vector<ProviderReply> m_queue;  // guarded by m_mutex
    ProviderReply m_default;             // guarded by m_mutex
};

}  // namespace orvane::testing
