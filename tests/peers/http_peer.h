// A loopback HTTP/1.1 server for tests that need a stand-in for a model provider, a web service or
// an update server: it listens on 127.0.0.1 on a free port from construction to destruction, serves
// each connection on a thread of its own (so a handler may block, pause or wait for the test), routes
// by method and path, and logs every request it received.
//
//   HttpPeer peer;
//   peer.on("GET", "/manifest.json", [](const PeerRequest&, PeerResponse& response) {
//       response.headers = {{"Content-Type", "application/json"}};
//       response.body = R"({"version": "9.9.9"})";
//   });
//   peer.on("POST", "/v1/chat/completions", [](const PeerRequest& request, PeerResponse& response) {
//       response.headers = {{"Content-Type", "text/event-stream"}};
//       response.chunks = {"data: {\"n\": 1}\n\n", "data: [DONE]\n\n"};   // server-sent events
//       response.chunk_delay = std::chrono::milliseconds(20);
//   });
//   settings.base_url = peer.url();                          // "http://127.0.0.1:PORT"
//   ... run the code under test ...
//   EXPECT_EQ(peer.hits("/v1/chat/completions"), 1u);
//   EXPECT_EQ(peer.requests().back().header("authorization"), "Bearer test-key");
//
// A request with no route gets 404 with the text "no route for METHOD PATH"; a handler that throws
// gets 500 with the exception's text. Keep-alive follows the request.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

using PeerHeaders = std::vector<std::pair<std::string, std::string>>;

struct PeerRequest {
    std::string method;   // "GET", "POST", …
    std::string target;   // as sent: the path and the query
    std::string path;     // the target up to "?"
    std::string query;    // after "?", without it; empty when none
    PeerHeaders headers;  // in arrival order, names as sent
    std::string body;     // whole, chunked uploads joined
    std::optional<std::string> header(std::string_view name) const;  // case-insensitive, first match
};

// Handed to a `stream` handler to send the body of an open chunked response bit by bit.
class ChunkWriter {
public:
    virtual ~ChunkWriter() = default;
    // Sends `chunk` at once (an empty one is skipped). False once the client has gone or the peer
    // is stopping: the handler should then return.
    virtual bool send(std::string_view chunk) = 0;
    // Waits `duration`, or less when the peer is stopping (then false).
    virtual bool pause(std::chrono::milliseconds duration) = 0;
};

// What a handler fills in. Plain: status, headers and body, with Content-Length. Streamed (when
// `chunks` or `stream` is set): status and headers first, then each of `chunks` with
// `chunk_delay` before every one after the first, then `stream`, then the end of the body.
struct PeerResponse {
    int status = 200;
    PeerHeaders headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // before anything is sent (a slow server); cut short at stop
    std::vector<std::string> chunks;
    std::chrono::milliseconds chunk_delay{0};
    std::function<void(ChunkWriter&)> stream;
    bool close = false;  // close the connection after this response
    // A streamed body without chunked coding or a length, ended by closing the connection (HTTP/1.0
    // style, as some proxies send it): the client cannot tell a cut answer from a whole one.
    bool until_close = false;
};

// Runs on the connection's thread; may block.
using PeerHandler = std::function<void(const PeerRequest&, PeerResponse&)>;

class HttpPeer {
public:
    HttpPeer();   // listening when it returns; throws std::runtime_error when it cannot listen
    ~HttpPeer();  // closes the listener and every connection, ends pauses, joins its threads
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    unsigned short port() const;
    std::string url() const;                       // "http://127.0.0.1:PORT"
    std::string url(std::string_view path) const;  // url() + path

    // Routes `method` ("*" for any) and exact `path` (without the query) to `handler`; a later
    // route for the same pair replaces the earlier one. Any thread, also while serving.
    void on(std::string method, std::string path, PeerHandler handler);

    // Every request received so far, in arrival order; logged before its handler runs.
    std::vector<PeerRequest> requests() const;
    // How many requests for `path` arrived.
    std::size_t hits(std::string_view path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::testing
