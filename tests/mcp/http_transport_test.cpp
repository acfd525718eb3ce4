// The streamable HTTP transport against a loopback server that floods an answer's event stream
// with pings and holds the program's replies, as a slow or hostile server would.
#include "mcp/http_transport.h"

#include "core/json.h"
#include "peers/http_peer.h"
#include "support/eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvane::json;
using orvane::testing::HttpPeer;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;

TEST(HttpTransport, AnswersAServersPingsOneAtATime)
{
    HttpPeer peer;
    std::atomic<int> replies = 0;
    std::atomic<bool> release = false;
    peer.on("POST", "/mcp", [&](const PeerRequest& request, PeerResponse& response) {
        const json message = json::parse(request.body);
        if (!message.contains("method")) {  // a reply to a ping: held until the test lets it go
            ++replies;
            for (int waited = 0; !release && waited < 1000; ++waited)
                std::this_thread::sleep_for(10ms);
            response.status = 202;
            return;
        }
        std::string events;
        for (int i = 0; i < 50; ++i)
            events += "data: " + json{{"jsonrpc", "2.0"}, {"id", "ping-" + std::to_string(i)}, {"method", "ping"}}.dump() + "\n\n";
        events += "data: " + json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", {{"tools", json::array()}}}}.dump() + "\n\n";
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.chunks = {events};
    });
    auto transport = orvane::mcp::HttpTransport::create(peer.url("/mcp"));
    auto list = [&](int id) {
        orvane::mcp::Delivery delivery;
        return transport->request({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}},
                                  {.deadline = orvane::mcp::Clock::now() + 10s, .cancel = nullptr}, delivery);
    };

    ASSERT_EQ(list(1).value(), (json{{"tools", json::array()}}));
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] { return replies >= 1; }));
    // The other 49 pings came while that reply was held: none of them is queued behind it.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(replies, 1);

    // Once the reply is through, a later ping is answered again.
    release = true;
    int next = 2;
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return list(next++) && replies >= 2; }));
}

// A server that answers one request twice in its stream: the first answer counts. A request the
// server refuses for an unknown session never ran there, so it may be sent again on a new one.
TEST(HttpTransport, TheFirstOfTwoAnswersCountsAndAnUnknownSessionIsNotSent)
{
    HttpPeer peer;
    peer.on("POST", "/mcp", [&](const PeerRequest& request, PeerResponse& response) {
        const json message = json::parse(request.body);
        if (message.value("method", "") == "initialize") {
            response.headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s1"}};
            response.chunks = {json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", {{"protocolVersion", "2025-03-26"}}}}.dump()};
            return;
        }
        if (message.value("method", "") == "gone") {
            response.status = 404;
            return;
        }
        std::string events;
        for (const char* which : {"first", "second"})
            events += "data: " + json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", {{"which", which}}}}.dump() + "\n\n";
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.chunks = {events};
    });
    auto transport = orvane::mcp::HttpTransport::create(peer.url("/mcp"));
    const orvane::mcp::WaitLimit limit{.deadline = orvane::mcp::Clock::now() + 10s, .cancel = nullptr};
    orvane::mcp::Delivery delivery;
    ASSERT_TRUE(transport->request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}, limit, delivery));
    EXPECT_EQ(transport->request({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "twice"}}, limit, delivery).value(),
              (json{{"which", "first"}}));
    EXPECT_EQ(delivery, orvane::mcp::Delivery::MaybeSent);
    EXPECT_FALSE(transport->request({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "gone"}}, limit, delivery));
    EXPECT_EQ(delivery, orvane::mcp::Delivery::NotSent);
    EXPECT_TRUE(transport->ended());
}

}  // namespace
