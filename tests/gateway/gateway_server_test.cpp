// The gateway between a real client (libcurl, as every command-line client) and a loopback
// stand-in upstream.
#include "gateway/server/gateway_server.h"

#include "core/json.h"
#include "core/process/child_process.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "core/net/http_client.h"
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"
#include "peers/http_peer.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvane::gateway {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::HttpPeer;
using testing::PeerRequest;
using testing::PeerResponse;

std::vector<json> log_lines(const std::filesystem::path& file)
{
    std::ifstream input(file);
    std::vector<json> lines;
    for (std::string line; std::getline(input, line);)
        lines.push_back(json::parse(line));
    return lines;
}

HttpRequest request_to(std::string url, std::string method = "GET", std::string body = {})
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = std::move(body);
    return request;
}

// Sends `request` as raw bytes and reads until the gateway closes: for targets no client sends.
std::string raw_exchange(unsigned port, const std::string& request)
{
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(answer), error);
    return answer;
}

class Gateway : public ::testing::Test {
protected:
    void start(const std::string& base_url)
    {
        set_gateway_app_data_dir(*state, home.app_data().string());
        port = start_gateway(state, base_url, "stored-key", 0).value();
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
    std::filesystem::path log_file() const { return home.app_data() / "logs" / "api_log.jsonl"; }
    void TearDown() override { stop_gateway(*state); }

    testing::TempHome home;
    HttpPeer upstream;
    std::shared_ptr<GatewayState> state = new_gateway_state();
    std::uint16_t port = 0;
};

TEST_F(Gateway, ForwardsWithTheStoredKeyUnderThePrefix)
{
    upstream.on("POST", "/v1/chat/completions", [](const PeerRequest&, PeerResponse& response) { response.body = "ok"; });
    start(upstream.url("/v1/"));
    for (const char* path : {"/chat/completions?stream=false", "/v1/chat/completions?stream=false"}) {
        HttpRequest request;
        request.method = "POST";
        request.url = url(path);
        request.headers = {{"Authorization", "Bearer caller-key"}, {"Content-Type", "application/json"},
                           {"X-Twice", "first"}, {"X-Twice", "second"}, {"X-Utf8", "caf\xc3\xa9"}};
        request.body = R"({"model":"m"})";
        const auto response = http_request(request);
        ASSERT_TRUE(response) << response.error().text;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, "ok");
    }
    const auto received = upstream.requests();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& request : received) {
        EXPECT_EQ(request.target, "/v1/chat/completions?stream=false");
        EXPECT_EQ(request.header("authorization"), "Bearer stored-key");
        EXPECT_EQ(request.header("x-twice"), "second");
        EXPECT_EQ(request.header("x-utf8"), std::nullopt);
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_EQ(request.body, R"({"model":"m"})");
    }
}

// A messages-API client sends its key as x-api-key: the provider sees the stored key there, not the
// caller's, which would otherwise authenticate beside it.
TEST_F(Gateway, ACallersOwnKeyHeaderCarriesTheStoredKey)
{
    upstream.on("POST", "/v1/messages", [](const PeerRequest&, PeerResponse& response) { response.body = "ok"; });
    start(upstream.url("/v1"));
    HttpRequest request = request_to(url("/v1/messages"), "POST", R"({"model":"m","max_tokens":1})");
    request.headers = {{"x-api-key", "caller-key"}, {"anthropic-version", "2023-06-01"}, {"X-Goog-Api-Key", "caller-key"},
                       {"Content-Type", "application/json"}};
    const auto response = http_request(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    const auto received = upstream.requests().at(0);
    EXPECT_EQ(received.header("x-api-key"), "stored-key");
    EXPECT_EQ(received.header("x-goog-api-key"), "stored-key");
    EXPECT_EQ(received.header("authorization"), "Bearer stored-key");
    EXPECT_EQ(received.header("anthropic-version"), "2023-06-01");
    for (const auto& [name, value] : received.headers)
        EXPECT_EQ(value.find("caller-key"), std::string::npos) << name << ": " << value;
}

// A Gemini-API client may send its key in the query: the provider sees the stored key there too.
TEST_F(Gateway, ACallersOwnQueryKeyCarriesTheStoredKey)
{
    upstream.on("POST", "/v1beta/models/m:generateContent", [](const PeerRequest&, PeerResponse& response) { response.body = "ok"; });
    start(upstream.url("/v1beta"));
    const auto response = http_request(request_to(url("/v1beta/models/m:generateContent?alt=json&key=caller-key"), "POST", "{}"));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(upstream.requests().at(0).query, "alt=json&key=stored-key");
}

TEST_F(Gateway, AChunkedUploadArrivesWhole)
{
    upstream.on("PUT", "/v1/files", [](const PeerRequest& request, PeerResponse& response) { response.body = request.body; });
    start(upstream.url("/v1"));
    const std::vector<std::string> pieces = {"first piece,", std::string(100'000, 'x'), ",last"};
    std::size_t next = 0, offset = 0;
    HttpRequest request;
    request.method = "PUT";
    request.url = url("/files");
    request.body_reader = [&](char* buffer, std::size_t size) -> std::size_t {
        if (next == pieces.size())
            return 0;
        const auto count = std::min(size, pieces[next].size() - offset);
        std::memcpy(buffer, pieces[next].data() + offset, count);
        offset += count;
        if (offset == pieces[next].size())
            ++next, offset = 0;
        return count;
    };
    const auto response = http_request(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body.size(), 12u + 100'000u + 5u);
    EXPECT_EQ(upstream.requests().at(0).header("transfer-encoding"), "chunked");
}

TEST_F(Gateway, PassesStatusRepeatedHeadersAndBodyAndLogsTheRequest)
{
    upstream.on("GET", "/v1/missing", [](const PeerRequest&, PeerResponse& response) {
        response.status = 404;
        response.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Content-Type", "application/json"}};
        response.body = R"({"error":"no such model"})";
    });
    upstream.on("GET", "/v1/fine", [](const PeerRequest&, PeerResponse& response) {
        response.status = 399;
        response.body = "fine";
    });
    start(upstream.url("/v1"));
    const auto missing = http_request(request_to(url("/missing")));
    ASSERT_TRUE(missing) << missing.error().text;
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"no such model"})");
    int cookies = 0;
    for (const auto& [name, value] : missing->headers)
        cookies += name == "Set-Cookie" || name == "set-cookie";
    EXPECT_EQ(cookies, 2);
    ASSERT_TRUE(http_request(request_to(url("/fine"))));

    std::vector<json> lines;
    ASSERT_TRUE(eventually(5s, [&] { return (lines = log_lines(log_file())).size() == 2; }));
    const std::vector<std::string> keys = {"timestamp", "tool_id", "model", "request_length", "response_status",
                                           "response_length", "duration_ms", "success", "error"};
    std::string first_line;
    std::ifstream log(log_file());
    std::getline(log, first_line);
    const auto first = ordered_json::parse(first_line);
    std::vector<std::string> order;
    for (const auto& [key, value] : first.items())
        order.push_back(key);
    EXPECT_EQ(order, keys);
    EXPECT_EQ(lines[0]["tool_id"], "local-gateway");
    EXPECT_EQ(lines[0]["model"], "proxy");
    EXPECT_EQ(lines[0]["request_length"], 0);
    EXPECT_EQ(lines[0]["response_status"], 404);
    EXPECT_EQ(lines[0]["response_length"], missing->body.size());
    EXPECT_EQ(lines[0]["success"], false);
    EXPECT_TRUE(lines[0]["error"].is_null());
    EXPECT_EQ(lines[1]["response_status"], 399);
    EXPECT_EQ(lines[1]["success"], true);
}

TEST_F(Gateway, AStreamedAnswerReachesTheCallerPieceByPiece)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool caller_saw_first = false;
    std::atomic<bool> upstream_finished = false;
    upstream.on("POST", "/v1/chat/completions", [&](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.stream = [&](testing::ChunkWriter& writer) {
            writer.send("data: {\"n\":1}\n\n");
            std::unique_lock lock(mutex);
            // Holds the rest back until the caller has the first event: a gateway that buffers
            // the answer would deliver nothing before this wait ends.
            changed.wait_for(lock, 5s, [&] { return caller_saw_first; });
            lock.unlock();
            writer.send("data: [DONE]\n\n");
            upstream_finished = true;
        };
    });
    start(upstream.url("/v1"));
    std::vector<std::string> chunks;
    bool finished_at_first_chunk = true;
    std::optional<std::string> content_type;
    const auto head = http_stream(
        request_to(url("/chat/completions"), "POST", "{}"),
        [&](const HttpHead& received) {
            content_type = received.header("content-type");
            return true;
        },
        [&](std::string_view chunk) {
            if (chunks.empty()) {
                finished_at_first_chunk = upstream_finished;
                std::lock_guard lock(mutex);
                caller_saw_first = true;
                changed.notify_all();
            }
            chunks.emplace_back(chunk);
            return true;
        });
    ASSERT_TRUE(head) << head.error().text;
    EXPECT_FALSE(finished_at_first_chunk);
    EXPECT_EQ(content_type, "text/event-stream");
    std::string joined;
    for (const auto& chunk : chunks)
        joined += chunk;
    EXPECT_EQ(joined, "data: {\"n\":1}\n\ndata: [DONE]\n\n");
}

TEST_F(Gateway, AnUpstreamBodyThatBreaksOffEndsTheAnswerAsBroken)
{
    upstream.on("GET", "/v1/stream", [](const PeerRequest&, PeerResponse& response) {
        response.stream = [](testing::ChunkWriter& writer) {
            writer.send("data: partial\n\n");
            throw std::runtime_error("stream broken off");
        };
    });
    start(upstream.url("/v1"));
    std::string received;
    const auto head = http_stream(request_to(url("/stream")), nullptr, [&](std::string_view chunk) {
        received += chunk;
        return true;
    });
    EXPECT_FALSE(head);  // never a complete-looking answer
    EXPECT_EQ(received, "data: partial\n\n");
    std::vector<json> lines;
    ASSERT_TRUE(eventually(5s, [&] { return (lines = log_lines(log_file())).size() == 1; }));
    EXPECT_EQ(lines[0]["success"], false);
    EXPECT_TRUE(lines[0]["error"].is_string());
    EXPECT_EQ(lines[0]["response_length"], received.size());
}

// A port that was free a moment ago and has no listener now.
unsigned closed_port()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

TEST_F(Gateway, AnUnreachableUpstreamGives502AndNoLogLine)
{
    start(fmt::format("http://127.0.0.1:{}/v1", closed_port()));
    const auto response = http_request(request_to(url("/models")));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 502);
    EXPECT_TRUE(response->body.starts_with("gateway error: ")) << response->body;
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(Gateway, WithoutAnAppDataFolderNoLogIsWritten)
{
    upstream.on("GET", "/v1/models", [](const PeerRequest&, PeerResponse& response) { response.body = "[]"; });
    port = start_gateway(state, upstream.url("/v1"), "stored-key", 0).value();
    const auto response = http_request(request_to(url("/models")));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(std::filesystem::exists(home.app_data() / "logs"));
}

struct RefusalCase {
    const char* name;
    const char* request;  // {port} stands for the gateway's port
    const char* status_line;
};
class GatewayRefusal : public Gateway, public ::testing::WithParamInterface<RefusalCase> {};
TEST_P(GatewayRefusal, NothingReachesTheUpstream)
{
    upstream.on("*", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    start(upstream.url());  // no prefix: the target alone follows the origin
    const auto answer = raw_exchange(port, fmt::format(fmt::runtime(GetParam().request), fmt::arg("port", port)));
    EXPECT_TRUE(answer.starts_with(GetParam().status_line)) << answer;
    EXPECT_TRUE(upstream.requests().empty());
}
INSTANTIATE_TEST_SUITE_P(
    Requests, GatewayRefusal,
    ::testing::Values(
        RefusalCase{"foreign_host", "GET /x HTTP/1.1\r\nHost: evil.example:{port}\r\nConnection: close\r\n\r\n",
                    "HTTP/1.1 403"},
        RefusalCase{"no_host", "GET /x HTTP/1.0\r\n\r\n", "HTTP/1.0 403"},
        RefusalCase{"second_host_after_ours",
                    "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
                    "HTTP/1.1 403"},
        RefusalCase{"web_page_origin",
                    "POST /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: https://evil.example\r\n"
                    "Content-Length: 2\r\nConnection: close\r\n\r\n{{}}",
                    "HTTP/1.1 403"},
        RefusalCase{"no_cors_post_from_a_page_on_another_loopback_port",
                    "POST /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:5173\r\n"
                    "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\nContent-Type: text/plain\r\n"
                    "Content-Length: 2\r\nConnection: close\r\n\r\nhi",
                    "HTTP/1.1 403"},
        RefusalCase{"same_site_fetch_without_origin",
                    "GET /x HTTP/1.1\r\nHost: localhost:{port}\r\nSec-Fetch-Site: same-site\r\n"
                    "Connection: close\r\n\r\n",
                    "HTTP/1.1 403"},
        RefusalCase{"web_page_image_without_origin",
                    "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nSec-Fetch-Site: cross-site\r\n"
                    "Sec-Fetch-Mode: no-cors\r\nConnection: close\r\n\r\n",
                    "HTTP/1.1 403"},
        RefusalCase{"trace_echoing_the_key", "TRACE /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n",
                    "HTTP/1.1 405"},
        RefusalCase{"track_echoing_the_key", "TRACK /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n",
                    "HTTP/1.1 405"},
        RefusalCase{"target_moving_the_host",
                    "GET @evil.example/x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n",
                    "HTTP/1.1 400"}),
    [](const auto& info) { return std::string(info.param.name); });

// Dot segments reach the upstream exactly as sent while they stay under the base path; one that
// climbs out of it is refused before anything is sent.
TEST_F(Gateway, APathIsSentAsReceivedAndNeverLeavesTheBasePath)
{
    upstream.on("*", "/v1/chat/../models", [](const PeerRequest&, PeerResponse& response) { response.body = "kept"; });
    upstream.on("*", "/admin", [](const PeerRequest&, PeerResponse& response) { response.body = "escaped"; });
    upstream.on("*", "/etc/passwd", [](const PeerRequest&, PeerResponse& response) { response.body = "escaped"; });
    start(upstream.url("/v1"));
    const auto get = [&](const char* target) {
        return raw_exchange(port, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                                              target, port));
    };
    const auto kept = get("/chat/../models");
    EXPECT_TRUE(kept.ends_with("kept")) << kept;
    upstream.on("*", "/v1/models/openai%2Fgpt-4o", [](const PeerRequest&, PeerResponse& response) { response.body = "named"; });
    const auto named = get("/models/openai%2Fgpt-4o");
    EXPECT_TRUE(named.ends_with("named")) << named;
    for (const char* climbing : {"/v1/../admin", "/../admin", "/../../etc/passwd", "/%2e%2e/admin", "/v1/..%2fadmin",
                                 "/v1/%2e%2e%2fadmin", "/v1/..%5Cadmin", "/v1/..;/admin", "/v1/%252e%252e%252fadmin",
                                 "/v1/%c0%ae%c0%ae/admin", "/v1/..%00/admin", "/v1/...%2fadmin", "/v1/models%00",
                                 "/v1/..%09/admin", "/v1/..%3f/admin", "/v1/%ef%bc%8e%ef%bc%8e/admin",
                                 "/v1/models%0d%0aX-Injected:%201"}) {
        const auto answer = get(climbing);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << climbing << ": " << answer;
    }
    ASSERT_EQ(upstream.requests().size(), 2u);
    EXPECT_EQ(upstream.requests()[0].target, "/v1/chat/../models");
}

TEST_F(Gateway, LocalhostAndAnAddressTypedInABrowserAreServed)
{
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    start(upstream.url());
    const auto answer = raw_exchange(port, fmt::format("GET /x HTTP/1.1\r\nHost: localhost:{}\r\nSec-Fetch-Site: "
                                                       "none\r\nConnection: close\r\n\r\n",
                                                       port));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("reached")) << answer;
}

// The bounds of the event-driven server: a slow head, the connection cap, idle connections.
int thread_count()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        count += entry.is_directory();
    return count;
}

// A connection to the gateway from `from`, any address of the loopback network.
boost::asio::ip::tcp::socket connect_to(boost::asio::io_context& io, unsigned port, const char* from = "127.0.0.1")
{
    namespace asio = boost::asio;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    return socket;
}

// Whether the gateway has closed `socket` (it reads as ended, or reset) within `deadline`.
bool closed_within(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds deadline)
{
    pollfd ready{socket.native_handle(), POLLIN | POLLRDHUP, 0};
    if (::poll(&ready, 1, static_cast<int>(deadline.count())) != 1)
        return false;
    char byte = 0;
    return ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Everything the gateway sends until it closes the connection.
std::string read_to_close(boost::asio::ip::tcp::socket& socket)
{
    std::string answer;
    boost::system::error_code error;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), error);
    return answer;
}

TEST_F(Gateway, AHeadSentTooSlowlyIsClosed)
{
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    state->head_timeout.set(300ms);
    start(upstream.url());
    boost::asio::io_context io;
    auto socket = connect_to(io, port);
    const auto begun = std::chrono::steady_clock::now();
    boost::asio::write(socket, boost::asio::buffer(fmt::format("GET /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port)));
    std::thread trickle([&] {
        // One more header line well inside the limit: the limit is on the whole head, not per read.
        std::this_thread::sleep_for(150ms);
        boost::system::error_code ignored;
        boost::asio::write(socket, boost::asio::buffer("X-Slow: 1\r\n"), ignored);
    });
    const auto answer = read_to_close(socket);
    trickle.join();
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(answer, "");
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(upstream.requests().empty());
    // A connection that sends nothing at all is closed by the same limit.
    auto silent = connect_to(io, port);
    EXPECT_EQ(read_to_close(silent), "");
}

std::string get_request(unsigned port, std::string_view path, std::string_view connection = "keep-alive")
{
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: {}\r\n\r\n", path, port, connection);
}

// At the cap the callers give way in an order: first the oldest that has not sent a whole request
// head (whether it sent nothing or a part), then the oldest kept-alive one that sits idle; a caller
// whose request is in an exchange never does, so when all of them are, the next is refused.
TEST_F(Gateway, AtTheCapCallersWithoutARequestGiveWayOldestFirst)
{
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    upstream.on("GET", "/slow", [](const PeerRequest&, PeerResponse& response) { response.delay = 600s; });
    state->head_timeout.set(20s);
    state->max_connections.set(3);
    start(upstream.url());
    const auto server = state->server_task.get();
    boost::asio::io_context io;
    auto kept_alive = connect_to(io, port);
    boost::asio::write(kept_alive, boost::asio::buffer(get_request(port, "/x")));
    std::string answer;
    boost::asio::read_until(kept_alive, boost::asio::dynamic_buffer(answer), "reached");
    auto silent = connect_to(io, port);
    auto half_head = connect_to(io, port);
    boost::asio::write(half_head, boost::asio::buffer(fmt::format("GET /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port)));
    ASSERT_TRUE(eventually(5s, [&] { return server->connection_count() == 3; }));

    std::vector<boost::asio::ip::tcp::socket> busy;
    const auto one_more_with_a_request = [&] {
        busy.push_back(connect_to(io, port));
        boost::asio::write(busy.back(), boost::asio::buffer(get_request(port, "/slow")));
        return eventually(5s, [&] { return upstream.hits("/slow") == busy.size(); });
    };
    ASSERT_TRUE(one_more_with_a_request());
    EXPECT_TRUE(closed_within(silent, 5s));
    EXPECT_FALSE(closed_within(half_head, 0ms));
    ASSERT_TRUE(one_more_with_a_request());
    EXPECT_TRUE(closed_within(half_head, 5s));
    EXPECT_FALSE(closed_within(kept_alive, 0ms));
    ASSERT_TRUE(one_more_with_a_request());
    EXPECT_TRUE(closed_within(kept_alive, 5s));

    auto refused = connect_to(io, port);
    EXPECT_TRUE(read_to_close(refused).starts_with("HTTP/1.1 503")) << "refused at once, not left waiting";
}

// Callers that send nothing, or a header line now and then, and come back as soon as they are
// closed: they never keep out a caller with a request, however often they return.
TEST_F(Gateway, CallersThatHoldEveryPlaceWithoutARequestDoNotKeepOthersOut)
{
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    state->head_timeout.set(20s);
    state->max_connections.set(48);
    start(upstream.url());
    const auto server = state->server_task.get();

    std::atomic<bool> done{false};
    std::atomic<int> returns{0};
    std::thread crowd([&] {
        boost::asio::io_context io;
        const auto join = [&](std::size_t index) {
            auto socket = connect_to(io, port, index % 3 == 0 ? "127.0.0.7" : "127.0.0.1");
            if (index % 2 == 0) {
                boost::system::error_code ignored;
                boost::asio::write(socket, boost::asio::buffer(fmt::format("GET /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-", port)),
                                   ignored);
            }
            return socket;
        };
        std::vector<boost::asio::ip::tcp::socket> sockets;
        for (std::size_t index = 0; index < 64; ++index)
            sockets.push_back(join(index));
        while (!done.load()) {
            for (std::size_t index = 0; index < sockets.size(); ++index) {
                if (!closed_within(sockets[index], 0ms))
                    continue;
                sockets[index] = join(index);
                ++returns;
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    ASSERT_TRUE(eventually(5s, [&] { return server->connection_count() >= 48; }));
    for (int request = 0; request < 20; ++request) {
        const auto response = http_request(request_to(url("/x")));
        ASSERT_TRUE(response) << request << ": " << response.error().text;
        EXPECT_EQ(response->status, 200) << request;
        EXPECT_EQ(response->body, "reached") << request;
    }
    done = true;
    crowd.join();
    EXPECT_GT(returns.load(), 0) << "the crowd was closed to make room and came back";
}

// One address holds at most a share of the places (here 6 of 8): once its callers with requests
// fill it, it is refused its next, while callers from another address still find room.
TEST_F(Gateway, OneAddressHoldsOnlyItsShareOfThePlaces)
{
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    upstream.on("GET", "/slow", [](const PeerRequest&, PeerResponse& response) { response.delay = 600s; });
    state->head_timeout.set(20s);
    state->max_connections.set(8);
    start(upstream.url());
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> busy;
    for (int index = 0; index < 6; ++index) {
        busy.push_back(connect_to(io, port));
        boost::asio::write(busy.back(), boost::asio::buffer(get_request(port, "/slow")));
    }
    ASSERT_TRUE(eventually(5s, [&] { return upstream.hits("/slow") == 6; }));
    auto same_address = connect_to(io, port);
    boost::asio::write(same_address, boost::asio::buffer(get_request(port, "/x", "close")));
    const auto refused = read_to_close(same_address);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
    auto other_address = connect_to(io, port, "127.0.0.2");
    boost::asio::write(other_address, boost::asio::buffer(get_request(port, "/x", "close")));
    const auto served = read_to_close(other_address);
    EXPECT_TRUE(served.ends_with("reached")) << served;
}

// An upstream that goes quiet, before its head or in the middle of a streamed body: a caller who
// stays gets the answer however late it comes, and a caller who leaves gives its place under the
// connection cap back (looked at once per head time-out), instead of holding it for ever.
TEST_F(Gateway, ACallerWhoLeavesAQuietUpstreamGivesItsPlaceBack)
{
    upstream.on("GET", "/late", [](const PeerRequest&, PeerResponse& response) {
        response.delay = 1500ms;
        response.body = "late";
    });
    upstream.on("GET", "/quiet", [](const PeerRequest&, PeerResponse& response) { response.delay = 600s; });
    upstream.on("GET", "/stalls", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.stream = [](testing::ChunkWriter& writer) {
            if (writer.send("data: one\n\n"))
                (void)writer.pause(600s);
        };
    });
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    state->head_timeout.set(300ms);
    state->max_connections.set(1);
    start(upstream.url());
    const auto server = state->server_task.get();
    const auto get = [&](std::string_view path, std::string_view connection = "keep-alive") {
        return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: {}\r\n\r\n", path, port, connection);
    };

    const auto late = raw_exchange(port, get("/late", "close"));
    EXPECT_TRUE(late.starts_with("HTTP/1.1 200")) << late;
    EXPECT_TRUE(late.ends_with("late")) << late;

    boost::asio::io_context io;
    for (const std::string path : {"/quiet", "/stalls"}) {
        // The last exchange's connection may still be closing, and the cap is one.
        ASSERT_TRUE(eventually(5s, [&] { return server->connection_count() == 0; })) << path;
        auto caller = connect_to(io, port);
        boost::asio::write(caller, boost::asio::buffer(get(path)));
        if (path == "/stalls") {
            std::string first;
            boost::asio::read_until(caller, boost::asio::dynamic_buffer(first), "data: one");
        }
        ASSERT_TRUE(eventually(5s, [&] { return upstream.hits(path) == 1; })) << path;
        caller.close();
        EXPECT_TRUE(eventually(5s, [&] { return server->connection_count() == 0; })) << path;
        const auto served = raw_exchange(port, get("/x", "close"));
        EXPECT_TRUE(served.ends_with("reached")) << path << ": " << served;
    }
}

// An upstream that streams events without end, one every millisecond, until its caller has gone;
// the count answered counts the streams that found it gone (held with the peer, whose streams may
// end after the test).
std::shared_ptr<std::atomic<int>> stream_without_end(HttpPeer& upstream)
{
    auto ended = std::make_shared<std::atomic<int>>(0);
    upstream.on("POST", "/v1/chat/completions", [ended](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.stream = [ended](testing::ChunkWriter& writer) {
            const std::string event = "data: " + std::string(16 * 1024, 'e') + "\n\n";
            while (writer.send(event) && writer.pause(1ms))
                ;
            ++*ended;
        };
    });
    return ended;
}

// A caller from `from` that asks for a streamed answer on a small receive buffer, reads its head
// and first event, and then only what the test reads.
boost::asio::ip::tcp::socket streaming_caller(boost::asio::io_context& io, unsigned port, const char* from = "127.0.0.1")
{
    namespace asio = boost::asio;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::write(socket, asio::buffer(fmt::format("POST /chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                 "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
                                                 port)));
    std::string head;
    asio::read_until(socket, asio::dynamic_buffer(head), "data: ");
    return socket;
}

// Whether the gateway ends `socket` within `deadline`: what it sent until then is read and dropped.
bool ended_within(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{socket.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) != 1)
            return false;
        const ssize_t got = ::recv(socket.native_handle(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

// A caller that stops reading a streamed answer (here after its first event) is closed, and its
// upstream with it, once it has taken nothing for the send limit; one that reads slowly, a little
// in every limit but far less than fills the gateway's socket, stays.
TEST_F(Gateway, ACallerThatStopsReadingAStreamIsClosedWithItsUpstream)
{
    const auto ended = stream_without_end(upstream);
    state->send_timeout.set(500ms);
    start(upstream.url("/v1"));
    const auto server = state->server_task.get();
    boost::asio::io_context io;
    auto stalled = streaming_caller(io, port);
    auto slow = streaming_caller(io, port);
    const auto begun = std::chrono::steady_clock::now();
    std::vector<char> bit(8192);
    bool slow_ended = false;
    while (std::chrono::steady_clock::now() - begun < 2500ms && !slow_ended) {
        std::this_thread::sleep_for(150ms);
        slow_ended = ::recv(slow.native_handle(), bit.data(), bit.size(), MSG_DONTWAIT) == 0;
    }
    EXPECT_FALSE(slow_ended);
    EXPECT_TRUE(ended_within(stalled, 5s)) << "the caller that stopped reading is still served";
    EXPECT_TRUE(eventually(5s, [&] { return ended->load() == 1; })) << "its upstream streams on";
    EXPECT_EQ(server->connection_count(), 1u);
    EXPECT_FALSE(ended_within(slow, 300ms));
}

// The gateway's own answers are under the same send limit: a caller that sends refused requests
// one after another and reads none of the answers is closed, instead of the gateway waiting on it.
TEST_F(Gateway, ACallerThatReadsNoneOfTheGatewaysOwnAnswersIsClosed)
{
    state->send_timeout.set(300ms);
    start(upstream.url());
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.open(boost::asio::ip::tcp::v4());
    socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    std::string requests;
    for (int i = 0; i < 1000; ++i)
        requests += fmt::format("TRACE /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
    const auto begun = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - begun < 10s) {
        const ssize_t sent = ::send(socket.native_handle(), requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            closed = true;
        else if (sent < 0)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed) << "the gateway still waits for a caller that reads nothing";
    EXPECT_TRUE(upstream.requests().empty());
}

// At an address's share (6 of 8 places) every place held by a caller that stopped reading its
// streamed answer: a new caller from the same address takes the place of one stalled longer than
// the oldest one, which read last, and is served instead of refused.
TEST_F(Gateway, AtTheShareTheLongestStalledCallerGivesWay)
{
    stream_without_end(upstream);
    upstream.on("GET", "/v1/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    state->max_connections.set(8);
    start(upstream.url("/v1"));
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> stalled;
    for (int index = 0; index < 6; ++index)
        stalled.push_back(streaming_caller(io, port));
    // The oldest takes a burst and stops again: each of the others has taken nothing for longer.
    std::this_thread::sleep_for(1500ms);
    std::vector<char> burst(8u << 20);
    (void)boost::asio::read(stalled.front(), boost::asio::buffer(burst));
    std::this_thread::sleep_for(1200ms);
    const auto served = raw_exchange(port, get_request(port, "/x", "close"));
    EXPECT_TRUE(served.ends_with("reached")) << served;
    std::vector<std::size_t> cut;
    for (std::size_t index = 0; index < stalled.size(); ++index)
        if (ended_within(stalled[index], index == 0 ? 1s : 300ms))
            cut.push_back(index);
    ASSERT_EQ(cut.size(), 1u) << "one caller gave way";
    EXPECT_NE(cut.front(), 0u) << "the oldest, which read last, gave way";
}

// A cap the descriptor limit cannot hold is lowered below it: past it the oldest callers without a
// request give way, instead of new ones waiting unaccepted once the descriptors run out.
TEST_F(Gateway, TheConnectionCapStaysBelowTheDescriptorLimit)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 700)
        GTEST_SKIP() << "too few descriptors allowed";
    const rlimit lowered{700, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    state->max_connections.set(2000);
    start(upstream.url());
    const auto server = state->server_task.get();
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> callers;
    for (std::size_t held = 0; held < 300; ++held)
        callers.push_back(connect_to(io, port));
    const bool gave_way = closed_within(callers.front(), 5s);
    const bool within = eventually(5s, [&] { return server->connection_count() < 200; });
    const auto served = raw_exchange(port, get_request(port, "/x", "close"));
    const auto open = server->connection_count();
    callers.clear();
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_TRUE(gave_way) << "the oldest caller without a request made room";
    EXPECT_TRUE(within) << "two descriptors a caller, and a reserve: " << open << " open";
    EXPECT_TRUE(served.ends_with("reached")) << served;
}

TEST_F(Gateway, AThousandIdleConnectionsAddNoThread)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 2400)
        GTEST_SKIP() << "the descriptor limit is below what 1,000 connections at both ends take";
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    state->max_connections.set(2000);
    start(upstream.url());
    const auto server = state->server_task.get();
    const int threads_before = thread_count();
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int index = 0; index < 1000; ++index)
        idle.push_back(connect_to(io, port));
    ASSERT_TRUE(eventually(10s, [&] { return server->connection_count() == 1000; }));
    EXPECT_EQ(thread_count(), threads_before);
    // And they do not stand in the way of a caller with a request.
    const auto served = raw_exchange(port, fmt::format("GET /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
    EXPECT_TRUE(served.ends_with("reached")) << served;
}

// The processor time the gateway's event loops have had so far.
std::chrono::nanoseconds gateway_loop_time()
{
    std::chrono::nanoseconds total{};
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        long long ran = 0;
        if (name == "gateway-io" && std::ifstream(task.path() / "schedstat") >> ran)
            total += std::chrono::nanoseconds(ran);
    }
    return total;
}

TEST_F(Gateway, AKeptConnectionThatFallsSilentCostsNoProcessorTime)
{
    // A lone caller's loop looks for its next event for a moment before it sleeps; once the
    // caller falls silent it must sleep, not keep looking.
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    start(upstream.url());
    boost::asio::io_context io;
    auto caller = connect_to(io, port);
    std::string answer;
    for (int exchange = 0; exchange < 3; ++exchange) {
        boost::asio::write(caller, boost::asio::buffer(fmt::format("GET /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port)));
        boost::asio::read_until(caller, boost::asio::dynamic_buffer(answer), "reached");
        answer.clear();
    }
    std::this_thread::sleep_for(20ms);
    const auto before = gateway_loop_time();
    std::this_thread::sleep_for(400ms);
    EXPECT_LT(gateway_loop_time() - before, 40ms) << "the loops kept running with nothing to do";
}

// A listening socket on a free loopback port, which it names in `port`.
int listen_on_loopback(unsigned& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no listener");
    port = ntohs(address.sin_port);
    return listener;
}

// An upstream that answers one request per connection and then closes it without saying so
// (no "connection: close"): with its answer, in the same segment, or just after it; or, the worst
// moment, once the next request's first bytes have arrived, answering nothing or a part of a head.
enum class UpstreamClose { WithTheAnswer, AfterTheAnswer, AtTheNextRequest, InTheNextHead };

class ClosingUpstream {
public:
    explicit ClosingUpstream(UpstreamClose how) : m_how(how)
    {
        m_listener = listen_on_loopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClosingUpstream()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    unsigned port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    int closed() const { return m_closed.load(); }
    std::string last_request() const
    {
        std::lock_guard lock(m_mutex);
        return m_last_request;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            ++m_connections;
            answer_once(connection);
            ::close(connection);
        }
    }
    // Appends what arrives, waiting at most until the upstream stops; false once nothing more can.
    bool receive(int connection, std::string& request)
    {
        while (!m_stop) {
            pollfd ready{connection, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            char piece[4096];
            const ssize_t got = ::recv(connection, piece, sizeof(piece), 0);
            if (got <= 0)
                return false;
            request.append(piece, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    }
    void answer_once(int connection)
    {
        std::string request;
        std::size_t head_end = std::string::npos;
        while ((head_end = request.find("\r\n\r\n")) == std::string::npos)
            if (!receive(connection, request))
                return;
        const auto length_at = request.find("content-length: ");
        const std::size_t body_length =
            length_at < head_end ? std::stoul(request.substr(length_at + 16)) : 0;
        const bool chunked = request.find("transfer-encoding: chunked") < head_end;
        while (chunked ? !request.ends_with("0\r\n\r\n") : request.size() < head_end + 4 + body_length)
            if (!receive(connection, request))
                return;
        {
            std::lock_guard lock(m_mutex);
            m_last_request = request;
        }
        const std::string answer = "HTTP/1.1 200 OK\r\ncontent-length: 6\r\n\r\nserved";
        const int cork = 1;
        if (m_how == UpstreamClose::WithTheAnswer)  // held back until the close, then sent with it
            ::setsockopt(connection, IPPROTO_TCP, TCP_CORK, &cork, sizeof(cork));
        if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
            return;
        if (m_how == UpstreamClose::WithTheAnswer || m_how == UpstreamClose::AfterTheAnswer) {
            ::shutdown(connection, SHUT_WR);
            ++m_closed;
            return;
        }
        std::string next;
        if (!receive(connection, next))
            return;
        if (m_how == UpstreamClose::InTheNextHead)
            ::send(connection, "HTTP/1.1 200 OK\r\ncontent-", 26, MSG_NOSIGNAL);
        ++m_closed;  // closed with the request unread, which resets the connection
    }

    UpstreamClose m_how;
    int m_listener = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0}, m_closed{0};
    mutable std::mutex m_mutex;
    std::string m_last_request;
    std::thread m_thread;
};

struct ClosedKeptCase {
    const char* name;
    UpstreamClose how;
    const char* method;
    const char* body;
};
class KeptUpstreamConnection : public Gateway, public ::testing::WithParamInterface<ClosedKeptCase> {};
TEST_P(KeptUpstreamConnection, OneTheUpstreamClosedIsNotUsedAgain)
{
    ClosingUpstream closing(GetParam().how);
    start(fmt::format("http://127.0.0.1:{}/v1", closing.port()));
    // Two requests on one caller connection, so both go through the same kept connections.
    boost::asio::io_context io;
    auto caller = connect_to(io, port);
    const std::string body = GetParam().body;
    std::string request = fmt::format("{} /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", GetParam().method, port);
    if (!body.empty())
        request += fmt::format("content-type: application/json\r\ncontent-length: {}\r\n", body.size());
    request += "\r\n" + body;
    const std::string expected = "content-length: 6\r\n\r\nserved";
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_TRUE(eventually(5s, [&] { return closing.closed() == 1; }));
        }
        boost::asio::write(caller, boost::asio::buffer(request));
        std::string answer;
        boost::system::error_code error;
        while (!error && answer.find(expected) == std::string::npos && !answer.starts_with("HTTP/1.1 5"))
            boost::asio::read(caller, boost::asio::dynamic_buffer(answer), boost::asio::transfer_at_least(1), error);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "round " << round << ": " << answer;
        EXPECT_NE(answer.find(expected), std::string::npos) << answer;
    }
    EXPECT_EQ(closing.connections(), 2);
}
INSTANTIATE_TEST_SUITE_P(
    Closes, KeptUpstreamConnection,
    ::testing::Values(ClosedKeptCase{"with_the_answer_post", UpstreamClose::WithTheAnswer, "POST", R"({"model":"m"})"},
                      ClosedKeptCase{"with_the_answer_get", UpstreamClose::WithTheAnswer, "GET", ""},
                      ClosedKeptCase{"after_the_answer_post", UpstreamClose::AfterTheAnswer, "POST", R"({"model":"m"})"},
                      ClosedKeptCase{"after_the_answer_get", UpstreamClose::AfterTheAnswer, "GET", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The upstream closes a kept connection just as the next request reaches it. A request held whole
// is sent again on a new connection; one with a body streamed past what is held, or one that has
// had a byte of an answer, is not (the upstream may have acted on it), and the caller gets a 502.
struct ClosedAtRequestCase {
    const char* name;
    UpstreamClose how;
    const char* method;
    std::size_t body_size;
    bool chunked;
    bool sent_again;
};
class KeptConnectionClosedAtTheRequest : public Gateway, public ::testing::WithParamInterface<ClosedAtRequestCase> {};
TEST_P(KeptConnectionClosedAtTheRequest, IsSentAgainOnlyWhenThatIsSafe)
{
    const auto& param = GetParam();
    ClosingUpstream closing(param.how);
    start(fmt::format("http://127.0.0.1:{}/v1", closing.port()));
    boost::asio::io_context io;
    auto caller = connect_to(io, port);
    for (int round = 0; round < 2; ++round) {
        const std::string body(param.body_size, static_cast<char>('a' + round));
        std::string request = fmt::format("{} /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", param.method, port);
        if (param.chunked)
            request += fmt::format("transfer-encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body);
        else if (!body.empty())
            request += fmt::format("content-length: {}\r\n\r\n{}", body.size(), body);
        else
            request += "\r\n";
        // The gateway may answer before it has read the whole body: the write's outcome is not
        // the point, the answer is.
        boost::system::error_code error;
        boost::asio::write(caller, boost::asio::buffer(request), error);
        EXPECT_FALSE(error) << "round " << round << ": " << error.message();
        error = {};
        std::string answer;
        while (!error && !answer.ends_with("served") &&
               !(answer.starts_with("HTTP/1.1 5") && answer.find("\r\n\r\n") != std::string::npos))
            boost::asio::read(caller, boost::asio::dynamic_buffer(answer), boost::asio::transfer_at_least(1), error);
        if (round == 1 && !param.sent_again) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 502")) << answer;
            break;
        }
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << "round " << round << ": " << answer;
        EXPECT_NE(closing.last_request().find(body), std::string::npos) << "the upstream got the body whole";
    }
    ASSERT_TRUE(eventually(5s, [&] { return closing.closed() == 1; }));
    EXPECT_EQ(closing.connections(), param.sent_again ? 2 : 1);
}
INSTANTIATE_TEST_SUITE_P(
    Closes, KeptConnectionClosedAtTheRequest,
    ::testing::Values(
        ClosedAtRequestCase{"get", UpstreamClose::AtTheNextRequest, "GET", 0, false, true},
        ClosedAtRequestCase{"post", UpstreamClose::AtTheNextRequest, "POST", 2000, false, true},
        ClosedAtRequestCase{"chunked_post", UpstreamClose::AtTheNextRequest, "POST", 2000, true, true},
        ClosedAtRequestCase{"post_longer_than_is_held", UpstreamClose::AtTheNextRequest, "POST", 100 * 1024, false,
                            false},
        ClosedAtRequestCase{"get_with_part_of_a_head", UpstreamClose::InTheNextHead, "GET", 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A request refused from its head alone, whose long body the caller is still writing: the caller
// gets the answer and the end of the stream, not a reset that takes the answer with it.
TEST_F(Gateway, ARefusedLongPostIsAnsweredNotReset)
{
    start(upstream.url("/v1"));
    const std::string body(16 << 20, 'x');
    for (const auto& [target, status] : {std::pair{"/../admin", "400"}, std::pair{"/v1/x", "403"}}) {
        boost::asio::io_context io;
        auto caller = connect_to(io, port);
        const std::string host = std::string(target) == "/v1/x" ? "evil.example" : fmt::format("127.0.0.1:{}", port);
        const std::string request =
            fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\ncontent-length: {}\r\n\r\n", target, host, body.size()) + body;
        boost::system::error_code error;
        boost::asio::write(caller, boost::asio::buffer(request), error);
        EXPECT_FALSE(error) << target << ": the write ended with " << error.message();
        std::string answer;
        error = {};
        while (!error)
            boost::asio::read(caller, boost::asio::dynamic_buffer(answer), boost::asio::transfer_at_least(1), error);
        EXPECT_EQ(error, boost::asio::error::eof) << target << ": " << error.message();
        EXPECT_TRUE(answer.starts_with(fmt::format("HTTP/1.1 {}", status))) << target << ": " << answer;
    }
    EXPECT_TRUE(upstream.requests().empty());
}

// An upstream that answers as soon as it has a request's head (with `answer`, or nothing at all)
// and closes the connection with the body unread, which resets it under the upload.
class EarlyAnsweringUpstream {
public:
    explicit EarlyAnsweringUpstream(std::string answer) : m_answer(std::move(answer))
    {
        m_listener = listen_on_loopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~EarlyAnsweringUpstream()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    unsigned port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos && !m_stop) {
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 50) <= 0)
                    continue;
                char piece[4096];
                const ssize_t got = ::recv(connection, piece, sizeof(piece), 0);
                if (got <= 0)
                    break;
                request.append(piece, static_cast<std::size_t>(got));
            }
            if (!m_answer.empty())
                (void)::send(connection, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    std::string m_answer;
    int m_listener = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A long upload that the upstream refuses early: the caller gets the upstream's answer (not a 502
// of the gateway's), and the end of the stream rather than a reset.
struct EarlyAnswerCase {
    const char* name;
    bool chunked;
    bool answered;  // the upstream answers before it closes
};
class EarlyUpstreamAnswer : public Gateway, public ::testing::WithParamInterface<EarlyAnswerCase> {};
TEST_P(EarlyUpstreamAnswer, ReachesTheCallerWhenItCameBeforeTheUploadFailed)
{
    const std::string refusal = R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    EarlyAnsweringUpstream early(
        GetParam().answered ? fmt::format("HTTP/1.1 401 Unauthorized\r\ncontent-type: application/json\r\n"
                                          "content-length: {}\r\nconnection: close\r\n\r\n{}",
                                          refusal.size(), refusal)
                            : std::string());
    start(fmt::format("http://127.0.0.1:{}/v1", early.port()));
    const std::string body(10 << 20, 'x');
    std::string request = fmt::format("POST /messages HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port);
    request += GetParam().chunked ? fmt::format("transfer-encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body)
                                  : fmt::format("content-length: {}\r\n\r\n{}", body.size(), body);
    for (int attempt = 0; attempt < 3; ++attempt) {
        boost::asio::io_context io;
        auto caller = connect_to(io, port);
        boost::system::error_code error;
        boost::asio::write(caller, boost::asio::buffer(request), error);
        std::string answer;
        error = {};
        while (!error)
            boost::asio::read(caller, boost::asio::dynamic_buffer(answer), boost::asio::transfer_at_least(1), error);
        if (!GetParam().answered) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 502")) << answer;
            EXPECT_NE(answer.find("Send failure"), std::string::npos) << answer;
            continue;
        }
        EXPECT_EQ(error, boost::asio::error::eof) << "attempt " << attempt << ": " << error.message();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << "attempt " << attempt << ": " << answer;
        EXPECT_TRUE(answer.ends_with(refusal)) << "attempt " << attempt << ": " << answer;
    }
}
INSTANTIATE_TEST_SUITE_P(Uploads, EarlyUpstreamAnswer,
                         ::testing::Values(EarlyAnswerCase{"with_a_length", false, true},
                                           EarlyAnswerCase{"chunked", true, true},
                                           EarlyAnswerCase{"no_answer_with_a_length", false, false},
                                           EarlyAnswerCase{"no_answer_chunked", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller whose socket belongs to another user of the machine (a plain curl run as "nobody") is
// refused: the stored key is this user's. This user's own callers are every other test here.
TEST_F(Gateway, ACallerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    const auto setpriv = platform::find_on_path("setpriv");
    const auto curl = platform::find_on_path("curl");
    if (!setpriv || !curl)
        GTEST_SKIP() << "setpriv (util-linux) or curl is not installed";
    upstream.on("*", "/v1/models", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    start(upstream.url("/v1"));
    SpawnOptions options;
    options.argv = {setpriv->string(), "--reuid=65534", "--regid=65534", "--clear-groups", curl->string(), "-q", "-sS",
                    "--noproxy", "*", "--max-time", "10", "-w", "\n%{http_code}", url("/v1/models")};
    options.set_environment = {{"HOME", "/"}};
    RunOptions limits;
    limits.timeout = 20s;
    const auto run = run_captured(options, limits);
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_TRUE(run->stdout_text.ends_with("\n403")) << run->stdout_text << run->stderr_text;
    EXPECT_TRUE(upstream.requests().empty());
}

// An upstream that is the gateway's own address would send every request back in as a new caller.
TEST_F(Gateway, AnUpstreamThatIsTheGatewayItselfIsRefused)
{
    upstream.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "reached"; });
    start(upstream.url());
    // Started at a port of its own choosing, then pointed at itself by a name only the connection tells.
    auto upstream_now = state->upstream.get();
    upstream_now.origin = fmt::format("http://localhost:{}", port);
    state->upstream.set(std::move(upstream_now));
    const auto answer = raw_exchange(port, get_request(port, "/x", "close"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 502")) << answer;
    EXPECT_TRUE(answer.ends_with("gateway error: 上游地址指向本地网关自身")) << answer;
    EXPECT_TRUE(eventually(5s, [&] { return state->server_task.get()->connection_count() == 0; }));
    stop_gateway(*state);

    // Named so at the start, it is refused there and nothing changes.
    boost::asio::io_context io;
    std::uint16_t free_port = 0;
    {
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        free_port = probe.local_endpoint().port();
    }
    const auto refused = start_gateway(state, fmt::format("http://127.0.0.1:{}/v1", free_port), "k", free_port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "上游地址指向本地网关自身");
    EXPECT_FALSE(state->running.get());
    EXPECT_EQ(state->port.get(), port);
}

// The bounds' settings, as a user or a test sets them: a value out of range or not a positive
// whole number leaves the default.
TEST(GatewayLifecycle, TheBoundsComeFromTheirSettingsOrTheDefaults)
{
    testing::TempHome home;
    const auto database = db::Database::open_path(home.root() / "bounds.db").value();
    const auto state = new_gateway_state();
    const struct {
        const char* head;
        const char* send;
        const char* connections;
        std::chrono::milliseconds head_timeout, send_timeout;
        std::size_t max_connections;
    } cases[] = {
        {"5", "2", "40", 5s, 2s, 40},
        {"0", "-3", "many", default_head_timeout, default_send_timeout, default_max_connections},
        {"90000", "86400", "1000000", default_head_timeout, default_send_timeout, default_max_connections},
    };
    for (const auto& values : cases) {
        ASSERT_TRUE(db::write_setting(database, head_timeout_setting, values.head));
        ASSERT_TRUE(db::write_setting(database, send_timeout_setting, values.send));
        ASSERT_TRUE(db::write_setting(database, max_connections_setting, values.connections));
        load_gateway_bounds(*state, database);
        EXPECT_EQ(state->head_timeout.get(), values.head_timeout) << values.head;
        EXPECT_EQ(state->send_timeout.get(), values.send_timeout) << values.send;
        EXPECT_EQ(state->max_connections.get(), values.max_connections) << values.connections;
    }
}

TEST(GatewayLifecycle, TheAutoStartPassesOverAProviderThatIsTheGatewayItself)
{
    const auto provider = [](std::string id, std::string base_url, bool enabled = true) {
        db::Provider row;
        row.id = std::move(id);
        row.base_url = std::move(base_url);
        row.api_key = "k";
        row.enabled = enabled;
        return row;
    };
    const std::vector<db::Provider> providers{provider("disabled", "https://a.example/v1", false),
                                              provider("itself", "http://127.0.0.1:7899/v1"),
                                              provider("itself_by_name", "http://localhost:7899"),
                                              provider("relay", "https://relay.example/openai/v1")};
    const db::Provider* chosen = auto_start_provider(providers);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, "relay");
    EXPECT_EQ(auto_start_provider({providers.begin(), providers.begin() + 3}), nullptr);
}

TEST(GatewayLifecycle, APortInUseIsAnErrorAndLeavesItStopped)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto held = static_cast<std::uint16_t>(holder.local_endpoint().port());
    auto state = new_gateway_state();
    const auto started = start_gateway(state, "https://api.example.com/v1", "k", held);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().text.starts_with(fmt::format("bind error on 127.0.0.1:{}: ", held)))
        << started.error().text;
    EXPECT_FALSE(state->running.get());
    EXPECT_EQ(state->port.get(), held);
    EXPECT_EQ(state->upstream.get().path_prefix, "/v1");
}

TEST(GatewayLifecycle, ASecondStartChangesNothingAndStopEndsServing)
{
    HttpPeer upstream;
    upstream.on("GET", "/a/models", [](const PeerRequest&, PeerResponse& response) { response.body = "upstream a"; });
    upstream.on("GET", "/b/models", [](const PeerRequest&, PeerResponse& response) { response.body = "upstream b"; });
    auto state = new_gateway_state();
    // Two starts at once: exactly one runs a server.
    std::vector<Result<std::uint16_t>> results(2, fail("not run"));
    std::thread other([&] { results[1] = start_gateway(state, upstream.url("/b"), "second", 0); });
    results[0] = start_gateway(state, upstream.url("/a"), "first", 0);
    other.join();
    ASSERT_NE(results[0].has_value(), results[1].has_value());
    const auto& failed = results[0] ? results[1] : results[0];
    EXPECT_EQ(failed.error().text, "already running");
    const auto port = state->port.get();
    EXPECT_TRUE(state->running.get());
    const std::string winner = results[0] ? "upstream a" : "upstream b";
    EXPECT_EQ(http_request(request_to(fmt::format("http://127.0.0.1:{}/models", port)))->body, winner);

    stop_gateway(*state);
    stop_gateway(*state);
    EXPECT_FALSE(state->running.get());
    EXPECT_FALSE(http_request(request_to(fmt::format("http://127.0.0.1:{}/models", port))));
    // Stopped, it starts again.
    const auto again = start_gateway(state, upstream.url("/a"), "first", 0);
    ASSERT_TRUE(again) << again.error().text;
    const auto response = http_request(request_to(fmt::format("http://127.0.0.1:{}/models", *again)));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "upstream a");
    stop_gateway(*state);
}

}  // namespace
}  // namespace orvane::gateway
