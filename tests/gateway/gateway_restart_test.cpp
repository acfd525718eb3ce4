// Stopping and starting the gateway while exchanges are in flight: a caller that leaves in the
// middle of a streamed answer on a long-used connection, then a stop and a start to another
// upstream while the first one still streams. Everything the loops' coroutines held must end
// before what they point at.
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"
#include "gateway/server/gateway_server.h"
#include "peers/http_peer.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>

namespace orvane::gateway {
namespace {

using namespace std::chrono_literals;
using testing::ChunkWriter;
using testing::eventually;
using testing::HttpPeer;
using testing::PeerRequest;
using testing::PeerResponse;
using Socket = boost::asio::ip::tcp::socket;

// An upstream that streams server-sent events: a short answer for /v1/chat/completions, and for
// /v1/long one event every 50 ms for up to 10 s, or until the gateway's connection is gone.
struct StreamingUpstream {
    StreamingUpstream()
    {
        peer.on("POST", "/v1/chat/completions", [](const PeerRequest&, PeerResponse& response) {
            response.headers = {{"Content-Type", "text/event-stream"}};
            response.chunks = {"data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n", "data: [DONE]\n\n"};
            response.chunk_delay = 2ms;
        });
        peer.on("POST", "/v1/long", [this](const PeerRequest&, PeerResponse& response) {
            response.headers = {{"Content-Type", "text/event-stream"}};
            response.stream = [this](ChunkWriter& writer) {
                ++long_streams;
                for (int event = 0; event < 200; ++event)
                    if (!writer.send(fmt::format("data: {{\"event\":{}}}\n\n", event)) || !writer.pause(50ms))
                        break;
                ++ended_streams;
            };
        });
    }
    HttpPeer peer;
    std::atomic<int> long_streams{0};
    std::atomic<int> ended_streams{0};
};

std::string streamed_post(std::string_view path, std::uint16_t port)
{
    const std::string body = R"({"model":"m","stream":true})";
    return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                       "Content-Length: {}\r\n\r\n{}",
                       path, port, body.size(), body);
}

// Reads one chunked answer whole from `caller`; what follows it stays in `rest`.
std::string read_chunked_answer(Socket& caller, std::string& rest)
{
    boost::system::error_code error;
    while (rest.find("0\r\n\r\n") == std::string::npos && !error)
        boost::asio::read(caller, boost::asio::dynamic_buffer(rest), boost::asio::transfer_at_least(1), error);
    const auto end = rest.find("0\r\n\r\n");
    if (end == std::string::npos)
        return std::exchange(rest, {});
    std::string answer = rest.substr(0, end + 5);
    rest.erase(0, end + 5);
    return answer;
}

// `count` streamed exchanges on the one connection `caller`, each answered whole.
void stream_on(Socket& caller, std::uint16_t port, int count)
{
    std::string rest;
    for (int exchange = 0; exchange < count; ++exchange) {
        boost::asio::write(caller, boost::asio::buffer(streamed_post("/chat/completions", port)));
        const std::string answer = read_chunked_answer(caller, rest);
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << "exchange " << exchange << ": " << answer;
        ASSERT_NE(answer.find("data: [DONE]"), std::string::npos) << "exchange " << exchange << ": " << answer;
    }
}

enum class Leaving { Reset, Close };

TEST(GatewayRestart, ACallerLeavingMidStreamThenARestartToAnotherUpstreamLeavesEverythingWhole)
{
    testing::TempHome home;
    StreamingUpstream first, second;
    auto state = new_gateway_state();
    set_gateway_app_data_dir(*state, home.app_data().string());
    auto port = start_gateway(state, first.peer.url("/v1"), "stored-key", 0).value();
    boost::asio::io_context io;
    for (int round = 0; round < 3; ++round) {
        StreamingUpstream& current = round % 2 == 0 ? first : second;
        StreamingUpstream& next = round % 2 == 0 ? second : first;
        const Leaving leaving = round % 2 == 0 ? Leaving::Reset : Leaving::Close;
        const int streams_before = current.long_streams.load();

        Socket caller(io);
        caller.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        stream_on(caller, port, 25);
        if (::testing::Test::HasFatalFailure())
            return;
        // The 26th: the upstream is streaming when the caller leaves, 0.3 s in.
        boost::asio::write(caller, boost::asio::buffer(streamed_post("/long", port)));
        ASSERT_TRUE(eventually(5s, [&] { return current.long_streams.load() == streams_before + 1; }));
        std::this_thread::sleep_for(300ms);
        if (leaving == Leaving::Reset) {
            const linger reset{1, 0};
            ::setsockopt(caller.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        }
        caller.close();

        stop_gateway(*state);
        // The stop closed the upstream connection too: the stream ends well before its 10 s.
        EXPECT_TRUE(eventually(5s, [&] { return current.ended_streams.load() == streams_before + 1; }));
        const auto restarted = start_gateway(state, next.peer.url("/v1"), "stored-key", 0);
        ASSERT_TRUE(restarted) << restarted.error().text;
        port = *restarted;

        Socket again(io);
        again.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        stream_on(again, port, 20);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    stop_gateway(*state);
    EXPECT_GE(first.peer.hits("/v1/chat/completions") + second.peer.hits("/v1/chat/completions"), 3u * 45u);
}

}  // namespace
}  // namespace orvane::gateway
