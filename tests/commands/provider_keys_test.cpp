// A running gateway sends the stored key of the provider it was started for: a key the user
// changes, clears, imports or removes with the provider is the key of its next request, while
// another provider's key changes nothing; and a provider that moves takes the gateway's requests,
// with its key, to its new address and path. Against loopback upstreams that report the key they received.
#include "commands/extensions/mcp_record_commands.h"
#include "commands/tools/db_commands.h"
#include "commands/tools/tool_config_commands.h"

#include "core/json.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"
#include "peers/http_peer.h"
#include "support/temp_home.h"
#include "tools/config/switch_again.h"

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
    // Only blocking calls are made, so the io_context is never run.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string body = R"({"model":"m"})";
    // Connection: close matters for the read below, which goes on until the other side closes. The
    // length is that of the body, 13 bytes for {"model":"m"}.
    asio::write(socket, asio::buffer(fmt::format("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                 "Content-Type: application/json\r\nContent-Length: {}\r\n"
                                                 "Connection: close\r\n\r\n{}",
                                                 port, body.size(), body)));
    std::string answer;
    boost::system::error_code error;
    // This read ends with an error in the normal case too, end of file; the overload with an
    // error_code keeps that from being thrown, and what has arrived stays in answer.
    asio::read(socket, asio::dynamic_buffer(answer), error);
    // The body starts after the blank line, four characters past the match. Without one the whole
    // answer is returned, so a failed comparison shows what came instead.
    const auto start = answer.find("\r\n\r\n");
    return start == std::string::npos ? answer : answer.substr(start + 4);
}

// One gateway stays up through the whole test, on one port, while commands change the stored
// providers; after each command a request shows which key goes out.
TEST(ProviderKeys, ARunningGatewaySendsTheKeyItsProviderHasNow)
{
    orvane::testing::TempHome home;
    // The database is opened by its path, so its folder has to exist first.
    std::filesystem::create_directories(home.app_data());
    Context context;
    context.db = std::make_shared<db::Database>(db::Database::open_path(home.app_data() / "tarnwell.db").value());
    context.gateway = std::make_shared<gateway::GatewayState>();
    // Set up before the first provider is written, so that no change is made unobserved.
    gateway::follow_provider_changes(context.gateway, *context.db);
    HttpPeer upstream;
    upstream.on("POST", "/v1/chat/completions", [](const PeerRequest& request, PeerResponse& response) {
        // The answer is the header itself; "(none)" tells a request without the header from one
        // with an empty key.
        response.body = request.header("authorization").value_or("(none)");
    });
    // Both providers point at the same upstream, so the key alone shows whose settings the gateway
    // uses. They start with sk-relay-1 and sk-other-1.
    for (const char* id : {"relay", "other"}) {
        ASSERT_TRUE(db::insert_provider(*context.db, id, id, upstream.url() + "/v1", "", "relay"));
        ASSERT_TRUE(set_provider_api_key(context, json{{"providerId", id}, {"apiKey", fmt::format("sk-{}-1", id)}}));
    }
    const auto port = gateway::start_gateway(context.gateway, upstream.url() + "/v1", "sk-relay-1", 0, "relay");
    ASSERT_TRUE(port) << port.error().text;
    // The state before any change, against which the first step must show no difference.
    EXPECT_EQ(key_sent(*port), "Bearer sk-relay-1");

    struct Step {
        const char* what;
        const char* command;
        json args;
        const char* sent;
    };
    // The steps build on each other and their order counts: each runs on what the one before left
    // behind. An empty key still sends the header with the bare scheme, so clearing the key and
    // removing the provider both give "Bearer" and not "(none)".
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
        // Made a std::string because == on two const char* compares addresses.
        const std::string command = step.command;
        const auto done = command == "set"      ? set_provider_api_key(context, step.args)
                          : command == "import" ? import_all_configs(context, step.args)
                                                : delete_provider(context, step.args);
        // Stops at the first command that fails, as the later steps would start from the wrong
        // state.
        ASSERT_TRUE(done) << step.what << ": " << done.error().text;
        // Still the port from the start: the new key has to reach the running gateway without a
        // restart.
        EXPECT_EQ(key_sent(*port), step.sent) << step.what;
    }
    gateway::stop_gateway(*context.gateway);
}

// One request through the gateway to /chat/completions: the upstream's answer body, or the
// gateway's own.
std::string answer_through(std::uint16_t port)
{
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // The path carries no /v1, while the relays listen only under /a/v1 and /b/v1, so an answer
    // from one of them proves that the gateway put the provider's own prefix in front. In the
    // format string {{}} stands for {}, the two bytes that Content-Length announces.
    asio::write(socket, asio::buffer(fmt::format("POST /chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                 "Content-Length: 2\r\nConnection: close\r\n\r\n{{}}",
                                                 port)));
    std::string answer;
    boost::system::error_code error;
    // As in key_sent(), the read ends with the close, and its error is the expected end of file.
    asio::read(socket, asio::dynamic_buffer(answer), error);
    const auto start = answer.find("\r\n\r\n");
    return start == std::string::npos ? answer : answer.substr(start + 4);
}

// Every command that moves a provider or changes its key takes the gateway that follows it along:
// address, path prefix and key together, so that neither address ever sees the other's key.
TEST(ProviderKeys, AGatewayFollowsItsProviderToANewAddressWithTheKeyOfThatAddress)
{
    orvane::testing::TempHome home;
    std::filesystem::create_directories(home.app_data());
    Context context;
    context.db = std::make_shared<db::Database>(db::Database::open_path(home.app_data() / "tarnwell.db").value());
    context.gateway = std::make_shared<gateway::GatewayState>();
    // update_provider() and add_provider() below are given the database alone, so the gateway can
    // learn of their changes only through what is connected here.
    gateway::follow_provider_changes(context.gateway, *context.db);
    tools::follow_provider_changes(*context.db);
    // Two relays, each under its own path, each answering with its name and the key it received.
    HttpPeer relay_a, relay_b;
    // The leading letter names the relay that answered, and a request under any other path does
    // not reach this handler.
    relay_a.on("POST", "/a/v1/chat/completions", [](const PeerRequest& request, PeerResponse& response) {
        response.body = "A " + request.header("authorization").value_or("(none)");
    });
    relay_b.on("POST", "/b/v1/chat/completions", [](const PeerRequest& request, PeerResponse& response) {
        response.body = "B " + request.header("authorization").value_or("(none)");
    });
    const std::string address_a = relay_a.url("/a/v1"), address_b = relay_b.url("/b/v1");
    ASSERT_TRUE(add_provider(*context.db, {{"id", "relay"}, {"name", "relay"}, {"baseUrl", address_a},
                                           {"icon", ""}, {"category", "custom"}}));
    ASSERT_TRUE(set_provider_api_key(context, {{"providerId", "relay"}, {"apiKey", "key-A"}}));
    // Starts at the same address as relay, so that the first step, which moves it to B, shows that
    // the gateway goes by the provider's id and not by its address.
    ASSERT_TRUE(add_provider(*context.db, {{"id", "other"}, {"name", "other"}, {"baseUrl", address_a},
                                           {"icon", ""}, {"category", "custom"}}));
    // The last argument ties the gateway to the provider relay; address and key match the stored
    // row at this point.
    const auto port = gateway::start_gateway(context.gateway, address_a, "key-A", 0, "relay");
    ASSERT_TRUE(port) << port.error().text;
    ASSERT_EQ(answer_through(*port), "A Bearer key-A");

    // A merging backup with the single provider relay, its address and its key.
    const auto moved = [&](const std::string& address, const char* key) {
        return json{{"merge", true},
                    {"data", {{"providers", {{{"id", "relay"}, {"name", "relay"}, {"base_url", address}, {"api_key", key}}}}}}};
    };
    struct Step {
        const char* what;
        const char* command;
        json args;
        const char* answer;  // what the next request through the gateway gets back
    };
    // Each step starts from the address and key the last one left. An edit or an import that names
    // no key keeps the stored one: after key-A2 came with address A, the import without a key
    // gives "B Bearer key-A2". Adding over the row replaces it whole, so there a missing key
    // clears it. After the removal the gateway goes on sending to the last address, with an empty
    // key.
    const Step steps[] = {
        {"another provider moved", "update", {{"id", "other"}, {"name", "other"}, {"baseUrl", address_b}},
         "A Bearer key-A"},
        {"moved with the edit dialog", "update", {{"id", "relay"}, {"name", "relay"}, {"baseUrl", address_b}},
         "B Bearer key-A"},
        {"B's key stored", "set", {{"providerId", "relay"}, {"apiKey", "key-B"}}, "B Bearer key-B"},
        {"moved back by a merging import", "import", moved(address_a, "key-A2"), "A Bearer key-A2"},
        {"moved by an import that brings no key", "import",
         {{"merge", true}, {"data", {{"providers", {{{"id", "relay"}, {"name", "relay"}, {"base_url", address_b}}}}}}},
         "B Bearer key-A2"},
        {"moved with its key in one edit", "update",
         {{"id", "relay"}, {"name", "relay"}, {"baseUrl", address_a}, {"apiKey", "key-A3"}}, "A Bearer key-A3"},
        {"added again over the row, without a key", "add",
         {{"id", "relay"}, {"name", "relay"}, {"baseUrl", address_a}, {"icon", ""}, {"category", "custom"}}, "A Bearer"},
        {"the provider removed", "delete", {{"id", "relay"}}, "A Bearer"},
    };
    for (const auto& step : steps) {
        const std::string command = step.command;
        // Taken before the command and not just before the request, so a request that the command
        // itself caused would be counted too.
        const std::size_t a_before = relay_a.requests().size(), b_before = relay_b.requests().size();
        const auto done = command == "update"   ? update_provider(*context.db, step.args)
                          : command == "set"    ? set_provider_api_key(context, step.args)
                          : command == "import" ? import_all_configs(context, step.args)
                          : command == "add"    ? add_provider(*context.db, step.args)
                                                : delete_provider(context, step.args);
        ASSERT_TRUE(done) << step.what << ": " << done.error().text;
        EXPECT_EQ(answer_through(*port), step.answer) << step.what;
        // The first letter of the expected answer also says which relay must have been asked.
        const bool to_a = step.answer[0] == 'A';
        // The answer alone would not show a request sent to both relays or sent twice; the counts
        // must grow by exactly one here and by none at the other.
        EXPECT_EQ(relay_a.requests().size() - a_before, to_a ? 1u : 0u) << step.what;
        EXPECT_EQ(relay_b.requests().size() - b_before, to_a ? 0u : 1u) << step.what;
    }

    // An address that is the gateway's own would bring each request back as a new caller: it stops.
    ASSERT_TRUE(add_provider(*context.db, {{"id", "relay"}, {"name", "relay"}, {"baseUrl", address_a},
                                           {"icon", ""}, {"category", "custom"}}));
    // The row was added again under the id the gateway follows, and now gets the gateway's own
    // port as its address.
    ASSERT_TRUE(update_provider(*context.db, {{"id", "relay"}, {"name", "relay"},
                                              {"baseUrl", fmt::format("http://127.0.0.1:{}/v1", *port)}}));
    // The update itself succeeds, and by the time it returns the gateway is no longer running.
    EXPECT_FALSE(context.gateway->running.get());
    // The key is dropped along with the stop and does not stay in the gateway's state.
    EXPECT_EQ(context.gateway->upstream.get().api_key, "");
    gateway::stop_gateway(*context.gateway);
}

}  // namespace
}  // namespace orvane::commands
