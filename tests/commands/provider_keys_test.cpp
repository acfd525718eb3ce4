// A running gateway sends the stored key of the provider it was started for: a key the user
// changes, clears, imports or removes with the provider is the key of its next request, while
// another provider's key changes nothing. Against a loopback upstream that reports the key it received.
#include "commands/extensions/mcp_record_commands.h"
#include "commands/tools/tool_config_commands.h"

#include "core/json.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"
#include "peers/http_peer.h"
#include "support/temp_home.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvane::commands {
namespace {

using testing::HttpPeer;
using testing::PeerRequest;
using testing::PeerResponse;

// The Authorization the upstream received for one request through the gateway.
std::string key_sent(std::uint16_t port)
{
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string body = R"({"model":"m"})";
    asio::write(socket, asio::buffer(fmt::format("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                 "Content-Type: application/json\r\nContent-Length: {}\r\n"
                                                 "Connection: close\r\n\r\n{}",
                                                 port, body.size(), body)));
    std::string answer;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(answer), error);
    const auto start = answer.find("\r\n\r\n");
    return start == std::string::npos ? answer : answer.substr(start + 4);
}

TEST(ProviderKeys, ARunningGatewaySendsTheKeyItsProviderHasNow)
{
    orvane::testing::TempHome home;
    std::filesystem::create_directories(home.app_data());
    Context context;
    context.db = std::make_shared<db::Database>(db::Database::open_path(home.app_data() / "tarnwell.db").value());
    HttpPeer upstream;
    upstream.on("POST", "/v1/chat/completions", [](const PeerRequest& request, PeerResponse& response) {
        response.body = request.header("authorization").value_or("(none)");
    });
    for (const char* id : {"relay", "other"}) {
        ASSERT_TRUE(db::insert_provider(*context.db, id, id, upstream.url() + "/v1", "", "relay"));
        ASSERT_TRUE(set_provider_api_key(context, json{{"providerId", id}, {"apiKey", fmt::format("sk-{}-1", id)}}));
    }
    context.gateway = std::make_shared<gateway::GatewayState>();
    const auto port = gateway::start_gateway(context.gateway, upstream.url() + "/v1", "sk-relay-1", 0, "relay");
    ASSERT_TRUE(port) << port.error().text;
    EXPECT_EQ(key_sent(*port), "Bearer sk-relay-1");

    struct Step {
        const char* what;
        const char* command;
        json args;
        const char* sent;
    };
    const Step steps[] = {
        {"another provider's key", "set", {{"providerId", "other"}, {"apiKey", "sk-other-2"}}, "Bearer sk-relay-1"},
        {"a changed key", "set", {{"providerId", "relay"}, {"apiKey", "sk-relay-2"}}, "Bearer sk-relay-2"},
        {"a cleared key", "set", {{"providerId", "relay"}, {"apiKey", ""}}, "Bearer"},
        {"a key set again", "set", {{"providerId", "relay"}, {"apiKey", "sk-relay-3"}}, "Bearer sk-relay-3"},
        {"a key a backup brings", "import",
         {{"merge", true},
          {"data", {{"providers", {{{"id", "relay"}, {"name", "relay"}, {"base_url", upstream.url() + "/v1"},
                                     {"api_key", "sk-relay-imported"}}}}}}},
         "Bearer sk-relay-imported"},
        {"the provider removed", "delete", {{"id", "relay"}}, "Bearer"},
    };
    for (const auto& step : steps) {
        const std::string command = step.command;
        const auto done = command == "set"      ? set_provider_api_key(context, step.args)
                          : command == "import" ? import_all_configs(context, step.args)
                                                : delete_provider(context, step.args);
        ASSERT_TRUE(done) << step.what << ": " << done.error().text;
        EXPECT_EQ(key_sent(*port), step.sent) << step.what;
    }
    gateway::stop_gateway(*context.gateway);
}

}  // namespace
}  // namespace orvane::commands
