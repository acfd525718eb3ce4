// The streamable HTTP transport against a loopback server that floods an answer's event stream
// with pings and holds the program's replies, as a slow or hostile server would.
#include "mcp/http_transport.h"

#include "core/json.h"
#include "mcp/discovery.h"
#include "mcp/registry.h"
#include "mcp/tool_call.h"
#include "mcp_test_home.h"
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

// A server that wants a bearer token, as the coding tools are given it by the sync: the row's
// headers go with every request of the conversation, so its tools are listed and called; and the
// version the server chose is the one later requests name.
TEST(HttpTransport, TheRowsHeadersGoWithEveryRequest)
{
    orvane::testing::McpTestHome home;
    HttpPeer peer;
    peer.on("POST", "/mcp", [&](const PeerRequest& request, PeerResponse& response) {
        if (request.header("authorization") != "Bearer sk-mcp-0123456789" || request.header("x-workspace") != "7") {
            response.status = 401;
            return;
        }
        const json message = json::parse(request.body);
        const std::string method = message.value("method", "");
        if (!message.contains("id")) {
            response.status = 202;
            return;
        }
        json result = json::object();
        if (method == "initialize")
            result = {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", json::object()}}}};
        else if (request.header("mcp-protocol-version") != "2025-06-18")
            result = {{"content", {{{"type", "text"}, {"text", "wrong version"}}}}};
        else if (method == "tools/list")
            result = {{"tools", {{{"name", "whoami"}, {"inputSchema", {{"type", "object"}}}}}}};
        else
            result = {{"content", {{{"type", "text"}, {"text", "you"}}}}};
        response.headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s1"}};
        response.body = json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump();
    });
    home.add("secured", {.name = "", .transport = "streamable-http", .url = peer.url("/mcp"),
                         .headers = R"({"Authorization": "Bearer sk-mcp-0123456789", "X-Workspace": 7, "Bad Name": "x"})"});
    orvane::mcp::McpRegistry registry;
    ASSERT_TRUE(orvane::mcp::collect_mcp_tools(registry, home.database));
    ASSERT_TRUE(registry.has_tools("secured")) << registry.errors()["secured"];
    EXPECT_EQ(orvane::mcp::call_mcp_tool(home.database, "mcp__secured__whoami", json::object()).value_or("failed"), "you");
    for (const auto& request : peer.requests())
        EXPECT_EQ(request.header("authorization"), "Bearer sk-mcp-0123456789") << request.method << " " << request.body;
}

}  // namespace
