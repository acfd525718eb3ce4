/*
 * Exercises the HTTP client against HttpPeer, a server the test starts itself, and once against
 * openssl's s_server for TLS. A test registers handlers by method and path, sends a request with
 * http_request for a whole body or http_stream for callbacks, and compares the result with what
 * the peer sent or recorded. Handlers run while the test's thread is inside the client, so flags
 * that both sides use are atomic. Errors carry a Chinese text for the user, mostly compared
 * exactly, and a detail for the log.
 */
#include "core/net/http_client.h"

#include "core/process/child_process.h"
#include "core/task_runtime.h"
#include "peers/http_peer.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using orvane::testing::ChunkWriter;
using orvane::testing::eventually;
using orvane::testing::HttpPeer;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;
using orvane::testing::TempHome;

namespace orvane {
namespace {

// The ten seconds keep a hung exchange from stalling the test run. Tests about time limits and
// cancelling replace or remove this bound.
HttpRequest request_to(std::string url, std::string method = "GET")
{
    HttpRequest request;
    request.url = std::move(url);
    request.method = std::move(method);
    request.total_timeout = 10s;
    return request;
}

struct MethodCase {
    const char* name;
    std::string method;
    std::string body;
    std::string answer;  // what the client reads back
};
void PrintTo(const MethodCase& value, std::ostream* out) { *out << value.name; }
class HttpMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(HttpMethods, ReachThePeerWithTheirBodies)
{
    HttpPeer peer;
    // The handler is registered for "*", whatever the method, and without the query, which the
    // peer reports apart from the path. Status 201 instead of the usual 200 shows that the
    // handler's own value comes through.
    peer.on("*", "/echo", [](const PeerRequest& request, PeerResponse& response) {
        response.status = 201;
        response.body = request.method + ":" + request.body;
    });
    auto request = request_to(peer.url("/echo?x=1"), GetParam().method);
    request.body = GetParam().body;
    auto response = http_request(request);
    ASSERT_TRUE(response) << response.error().text << " / " << response.error().detail;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, GetParam().answer);
    const auto seen = peer.requests();
    // Exactly one request: the client neither probes first nor sends again.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, GetParam().method);
    EXPECT_EQ(seen[0].body, GetParam().body);
    EXPECT_EQ(seen[0].query, "x=1");
}

// The handler sets "HEAD:" as the body for HEAD too, but such an answer carries no body, so the
// client must read "" and not wait for more. The empty POST must still arrive as a POST.
INSTANTIATE_TEST_SUITE_P(Methods, HttpMethods,
                         ::testing::Values(MethodCase{"get", "GET", "", "GET:"},
                                           MethodCase{"post", "POST", R"({"a":1})", R"(POST:{"a":1})"},
                                           MethodCase{"empty_post", "POST", "", "POST:"},
                                           MethodCase{"put", "PUT", "data", "PUT:data"},
                                           MethodCase{"patch", "PATCH", "p", "PATCH:p"},
                                           MethodCase{"delete", "DELETE", "", "DELETE:"},
                                           MethodCase{"head", "HEAD", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, SendsAndReadsHeaders)
{
    HttpPeer peer;
    peer.on("GET", "/h", [](const PeerRequest&, PeerResponse& response) {
        // Set-Cookie appears twice: header() gives the first value, while the headers list keeps
        // both in order.
        response.headers = {{"X-Answer", "42"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
    });
    auto request = request_to(peer.url("/h"));
    // curl takes a header written as a name and a colon with no value as an order to leave it out,
    // so an empty header needs its own form to reach the peer.
    request.headers = {{"Authorization", "Bearer test"}, {"X-Empty", ""}};
    auto response = http_request(request);
    ASSERT_TRUE(response) << response.error().detail;
    // Lookup ignores case, here for a name the peer sent as "X-Answer".
    EXPECT_EQ(response->header("x-answer"), "42");
    EXPECT_EQ(response->header("SET-COOKIE"), "a=1");
    EXPECT_EQ(response->header("missing"), std::nullopt);
    std::vector<std::string> cookies;
    for (const auto& [name, value] : response->headers)
        if (name == "Set-Cookie")
            cookies.push_back(value);
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));

    const auto sent = peer.requests().at(0);
    EXPECT_EQ(sent.header("authorization"), "Bearer test");
    EXPECT_EQ(sent.header("X-Empty"), "");
    EXPECT_EQ(sent.header("Accept-Encoding"), std::nullopt);  // bodies pass through untouched

    // The same request is sent again, so the peer's record at index 1 belongs to this second
    // exchange.
    request.accept_compressed = true;
    ASSERT_TRUE(http_request(request));
    EXPECT_TRUE(peer.requests().at(1).header("Accept-Encoding"));
}

TEST(HttpClient, RefusesHeadersThatWouldAddHeaders)
{
    HttpPeer peer;
    auto request = request_to(peer.url("/h"));
    // A CR LF ends a header line, so this value would become two headers. The next case puts the
    // break into the name instead.
    request.headers = {{"X-Name", "value\r\nX-Injected: 1"}};
    EXPECT_FALSE(http_request(request));
    request.headers = {{"X-Name\r\nX-Injected", "1"}};
    EXPECT_FALSE(http_request(request));
    // The refusal comes before anything is sent: the peer has recorded no request.
    EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpClient, StreamsTheBodyChunkByChunkAfterTheHead)
{
    HttpPeer peer;
    std::atomic<bool> client_saw_first{false};
    std::atomic<bool> peer_waited_for_client{false};
    peer.on("POST", "/stream", [&](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.stream = [&](ChunkWriter& writer) {
            writer.send("data: first\n\n");
            // The handler holds back the last piece until the client has seen the first. A client
            // that gathered the body before calling back would leave this false after 5 s. The
            // result is stored and checked at the end of the test.
            peer_waited_for_client = eventually(5s, [&] { return client_saw_first.load(); });
            writer.send("data: last\n\n");
        };
    });
    std::vector<std::string> seen;
    auto request = request_to(peer.url("/stream"), "POST");
    request.body = "{}";
    auto head = http_stream(
        request,
        [&](const HttpHead& received) {
            // Head and chunks go into one list, so the comparison also shows that the head came
            // before the first chunk.
            seen.push_back("head " + std::to_string(received.status) + " " +
                           received.header("content-type").value_or("?"));
            return true;
        },
        [&](std::string_view chunk) {
            seen.emplace_back(chunk);
            client_saw_first = true;
            return true;
        });
    ASSERT_TRUE(head) << head.error().detail;
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(peer_waited_for_client);
    EXPECT_EQ(seen, (std::vector<std::string>{"head 200 text/event-stream", "data: first\n\n", "data: last\n\n"}));
}

TEST(HttpClient, ServerSentEventsArriveOneByOne)
{
    HttpPeer peer;
    peer.on("GET", "/events", [](const PeerRequest&, PeerResponse& response) {
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.chunks = {"data: 1\n\n", "data: 2\n\n", "data: [DONE]\n\n"};
        // The pause keeps the pieces apart on the connection. Sent back to back, they could reach
        // the client joined in one chunk, and the comparison expects one event in each.
        response.chunk_delay = 30ms;
    });
    std::vector<std::string> chunks;
    auto head = http_stream(
        request_to(peer.url("/events")), [](const HttpHead&) { return true; },
        [&](std::string_view chunk) {
            chunks.emplace_back(chunk);
            return true;
        });
    ASSERT_TRUE(head) << head.error().detail;
    EXPECT_EQ(chunks, (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n", "data: [DONE]\n\n"}));
}

TEST(HttpClient, StreamsAnEmptyBodyAsTheHeadAlone)
{
    HttpPeer peer;
    peer.on("DELETE", "/item", [](const PeerRequest&, PeerResponse& response) { response.status = 204; });
    int heads = 0, chunks = 0;
    // The comma operator counts the call and then returns the value that decides whether the
    // transfer goes on. Status 204 has no body, so the chunk callback must not be called even with
    // an empty chunk.
    auto head = http_stream(
        request_to(peer.url("/item"), "DELETE"), [&](const HttpHead& received) { return ++heads, received.status == 204; },
        [&](std::string_view) { return ++chunks, true; });
    ASSERT_TRUE(head) << head.error().detail;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(chunks, 0);
}

TEST(HttpClient, ReturningFalseStopsTheTransferWithoutAnError)
{
    HttpPeer peer;
    std::atomic<bool> client_gone{false};
    peer.on("GET", "/endless", [&](const PeerRequest&, PeerResponse& response) {
        response.stream = [&](ChunkWriter& writer) {
            // Bounded despite the path's name: 500 rounds of 10 ms take about 5 s, so the handler
            // ends even if the client stays connected.
            for (int round = 0; round < 500; ++round)
                if (!writer.send(std::string(1024, 'x')) || !writer.pause(10ms)) {
                    // A false from send or pause tells the handler that the client has gone. The
                    // test waits for this flag to see that the connection was closed and not left
                    // open.
                    client_gone = true;
                    return;
                }
        };
    });
    int chunks = 0;
    const auto started = std::chrono::steady_clock::now();
    // The callback returns true at the first chunk (1 < 2) and false at the second (2 < 2), so
    // exactly two calls are expected.
    auto head = http_stream(
        request_to(peer.url("/endless")), [](const HttpHead&) { return true; },
        [&](std::string_view) { return ++chunks < 2; });
    ASSERT_TRUE(head) << head.error().detail;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(chunks, 2);
    // Shorter than the 5 s or so that the peer would need to send everything, so the transfer was
    // really cut off.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(eventually(5s, [&] { return client_gone.load(); }));
}

TEST(HttpClient, AWholeBodyIsReadUpToItsLimit)
{
    HttpPeer peer;
    peer.on("GET", "/big", [](const PeerRequest&, PeerResponse& response) {
        response.stream = [](ChunkWriter& writer) {
            // 3 * 1024 pieces of 1 KiB make 3 MiB, the same number as 3u << 20 below.
            for (int round = 0; round < 3 * 1024; ++round)
                if (!writer.send(std::string(1024, 'x')))
                    return;
        };
    });
    auto request = request_to(peer.url("/big"));
    // The limit is inclusive: a body of exactly this size is still accepted.
    request.max_body_bytes = 3u << 20;
    const auto whole = http_request(request);
    ASSERT_TRUE(whole) << whole.error().detail;
    EXPECT_EQ(whole->body.size(), 3u << 20);
    // One MiB below the body's size. The request then fails as a whole and does not return the
    // first 2 MiB as if they were the answer.
    request.max_body_bytes = 2u << 20;
    const auto cut = http_request(request);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text, "网络请求失败: 响应超过 2 MiB");
}

TEST(HttpClient, CallbackExceptionsComeBackToTheCaller)
{
    HttpPeer peer;
    peer.on("GET", "/x", [](const PeerRequest&, PeerResponse& response) { response.body = "body"; });
    // The callback throws in the middle of a transfer. curl is C code, which an exception must not
    // unwind through, so it has to be held back and thrown again once curl has returned. The type
    // must survive that.
    EXPECT_THROW((void)http_stream(
                     request_to(peer.url("/x")), [](const HttpHead&) { return true; },
                     [](std::string_view) -> bool { throw std::runtime_error("caller"); }),
                 std::runtime_error);
}

// The bound on the whole exchange ends it wherever it waits. Before the answer's head the server
// has not answered; after it the answer was still arriving, and the bound is the caller's own.
TEST(HttpClient, TotalTimeOutEndsASlowExchange)
{
    HttpPeer peer;
    // Nothing is sent for 30 s, so the bound of 300 ms strikes before the head arrives.
    peer.on("GET", "/slow", [](const PeerRequest&, PeerResponse& response) { response.delay = 30s; });
    // Sends a piece every 50 ms until the client leaves. The exchange is not idle for long at any
    // point, so a limit on silence would not end it, but the bound on the whole does.
    peer.on("GET", "/trickle", [](const PeerRequest&, PeerResponse& response) {
        response.stream = [](ChunkWriter& writer) {
            while (writer.send("piece ") && writer.pause(50ms))
                ;
        };
    });
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"/slow", "网络请求失败: 请求超时，服务器长时间没有回应"},
        {"/trickle", "回答超过 0.3 秒，已停止接收"},
    };
    for (const auto& [path, text] : cases) {
        auto request = request_to(peer.url(path));
        // This value returns in the second expected text, given there in seconds as 0.3.
        request.total_timeout = 300ms;
        const auto started = std::chrono::steady_clock::now();
        auto response = http_request(request);
        ASSERT_FALSE(response) << path;
        EXPECT_EQ(response.error().text, text);
        EXPECT_NE(response.error().detail.find("timed out"), std::string::npos) << response.error().detail;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

TEST(HttpClient, CancelEndsTheExchange)
{
    HttpPeer peer;
    peer.on("GET", "/wait", [](const PeerRequest&, PeerResponse& response) {
        // The peer stays silent, so the client has to notice the cancel while no data arrives to
        // wake it.
        response.stream = [](ChunkWriter& writer) { writer.pause(30s); };
    });
    CancelToken cancel;
    auto request = request_to(peer.url("/wait"));
    // Without a time limit, the token is what must end the exchange.
    request.total_timeout.reset();
    request.cancel = &cancel;
    std::thread canceller([&] {
        // Waits until the peer has counted the request, so that the cancel meets a running
        // exchange and not one that has yet to begin. After 5 s it cancels anyway, so the test
        // cannot hang here.
        eventually(5s, [&] { return peer.hits("/wait") == 1; });
        cancel.request();
    });
    const auto started = std::chrono::steady_clock::now();
    auto response = http_request(request);
    canceller.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text, "网络请求已取消");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpClient, FollowsRedirectsUnlessToldNotTo)
{
    HttpPeer peer;
    peer.on("GET", "/old", [](const PeerRequest&, PeerResponse& response) {
        response.status = 302;
        // A relative address, which the client has to resolve against the URL it asked for.
        response.headers = {{"Location", "/new"}};
        response.body = "moved";
    });
    peer.on("GET", "/new", [](const PeerRequest&, PeerResponse& response) { response.body = "here"; });
    auto request = request_to(peer.url("/old"));
    auto response = http_request(request);
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "here");
    EXPECT_EQ(response->header("Location"), std::nullopt);  // the redirect's own head is gone

    // With redirects off, the 302 is an ordinary response with its own headers and not an error.
    request.follow_redirects = false;
    response = http_request(request);
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("location"), "/new");
}

TEST(HttpClient, StreamsAnUploadOfUnknownSize)
{
    HttpPeer peer;
    peer.on("POST", "/upload", [](const PeerRequest& request, PeerResponse& response) {
        // Reports how the body arrived: its size and the transfer encoding, or "-" if that header
        // is missing.
        response.body = std::to_string(request.body.size()) + " " + request.header("Transfer-Encoding").value_or("-");
    });
    int parts = 0;
    auto request = request_to(peer.url("/upload"), "POST");
    // Returns how many bytes it put into the buffer, and 0 at the end of the body. Three calls
    // give 1000 bytes each and the fourth gives 0, so the peer counts 3000. As the length is not
    // known beforehand, HTTP/1.1 sends the body chunked. Taking the smaller of size and 1000 keeps
    // the copy inside the buffer.
    request.body_reader = [&](char* buffer, std::size_t size) -> std::size_t {
        if (parts == 3)
            return 0;
        ++parts;
        const std::string piece(std::min<std::size_t>(size, 1000), 'u');
        std::copy(piece.begin(), piece.end(), buffer);
        return piece.size();
    };
    auto response = http_request(request);
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->body, "3000 chunked");
}

TEST(HttpClient, ARefusedConnectionIsAnError)
{
    std::string url;
    {
        // Started just to obtain a port and gone at the end of the block, so that the URL names a
        // port where nothing listens any more.
        HttpPeer closed;
        url = closed.url("/x");
    }
    auto response = http_request(request_to(url));
    ASSERT_FALSE(response);
    // The user reads Chinese; curl's English words stay in the detail for the log.
    EXPECT_EQ(response.error().text, "网络请求失败: 无法连接到服务器");
    EXPECT_NE(response.error().detail.find("127.0.0.1"), std::string::npos);
    // Without its first letter the word matches both "Connect" and "connect".
    EXPECT_NE(response.error().detail.find("onnect"), std::string::npos) << response.error().detail;
}

TEST(HttpClient, OnlySpeaksHttp)
{
    // curl itself can read file addresses, so the client has to limit the protocols. The file
    // exists, which means that the failure comes from the scheme and not from a missing file.
    auto response = http_request(request_to("file:///etc/passwd"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text, "网络请求失败: 不支持该地址的协议");
}

// What `fd` says up to and including the first line holding `marker`, or "" after `deadline`.
std::string read_until(int fd, std::string_view marker, std::chrono::milliseconds deadline)
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (auto at = text.find(marker); at != std::string::npos && text.find('\n', at) != std::string::npos)
            return text;
        pollfd readable{fd, POLLIN, 0};
        // Waits in steps of 100 ms, so the deadline is looked at again even when nothing arrives.
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // Zero means that the writer has closed the pipe, a negative count that the read failed;
        // both give "".
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return {};
}

// A real TLS server (openssl s_server) with a certificate of its own for 127.0.0.1.
TEST(HttpClient, VerifiesTheServerCertificate)
{
    TempHome home;
    const std::string cert = (home.tmp() / "cert.pem").string(), key = (home.tmp() / "key.pem").string();
    SpawnOptions make;
    // The certificate is self-signed, so it can also serve as its own authority below. The address
    // stands in subjectAltName because that is what a client compares with an IP address in a URL.
    // With -nodes the key has no passphrase, so openssl does not ask for one.
    make.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1"};
    auto made = run_captured(make);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error().detail);

    SpawnOptions serve;
    // Port 0 lets the system choose a free port, which the server prints in its ACCEPT line. With
    // -www it answers a request with a status page over HTTP, which gives the client a 200 to
    // read.
    serve.argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"};
    serve.stderr_mode = Stdio::Null;
    // The destructor of the child ends the server, also when an ASSERT leaves the test early.
    auto server = ChildProcess::spawn(serve);
    ASSERT_TRUE(server) << server.error().detail;
    const std::string said = read_until(server->stdout_fd(), "ACCEPT 127.0.0.1:", 10s);
    ASSERT_FALSE(said.empty());
    const int port = std::stoi(said.substr(said.find("ACCEPT 127.0.0.1:") + 17));
    auto request = request_to("https://127.0.0.1:" + std::to_string(port) + "/");

    // No authority known to the client has signed this certificate, so the request must fail. Just
    // the start of the text is compared, which the other network errors share.
    auto untrusted = http_request(request);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().text.starts_with("网络请求失败: ")) << untrusted.error().text;

    // The same server and the same request, with ca_file as the one change, so the success comes
    // from that setting.
    request.ca_file = cert;
    auto trusted = http_request(request);
    ASSERT_TRUE(trusted) << trusted.error().text << " / " << trusted.error().detail;
    EXPECT_EQ(trusted->status, 200);
}

TEST(UrlEncode, KeepsOnlyUnreservedCharacters)
{
    // A space becomes %20 and not '+', and a '%' that is already there is encoded as %25. The four
    // marks ~ . _ - stay as they are.
    EXPECT_EQ(url_encode("a b&c=d/?#+%~._-"), "a%20b%26c%3Dd%2F%3F%23%2B%25~._-");
    // Encoding works on bytes, not characters: U+4E2D is E4 B8 AD in UTF-8 and gives three
    // escapes, with capital hex digits.
    EXPECT_EQ(url_encode("\u4e2d"), "%E4%B8%AD");
    EXPECT_EQ(url_encode(""), "");
}

}  // namespace
}  // namespace orvane
