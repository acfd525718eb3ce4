// The client, discovery and tool calls against real MCP servers from npm and a scripted server
// for the faults the real ones do not show.
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/task_runtime.h"
#include "mcp/connection_pool.h"
#include "mcp/discovery.h"
#include "mcp/launch.h"
#include "mcp/registry.h"
#include "mcp/stdio_transport.h"
#include "mcp/tool_call.h"
#include "mcp/tool_names.h"
#include "mcp_test_home.h"
#include "peers/broken_registry.h"
#include "support/eventually.h"
#include "support/process_state.h"

#include <arpa/inet.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::mcp;
using orvane::json;
using orvane::testing::eventually;
using orvane::testing::McpTestHome;
using orvane::testing::scripted;

std::vector<std::string> tool_names(const json& definitions)
{
    std::vector<std::string> names;
    for (const auto& definition : definitions)
        names.push_back(definition["function"]["name"]);
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::ranges::find(names, name) != names.end();
}

class McpServers : public testing::Test {
protected:
    McpTestHome home;
    McpRegistry registry;

    void discover(std::chrono::seconds limit = per_server_limit)
    {
        ASSERT_TRUE(collect_mcp_tools(registry, home.database, {.per_server = limit}));
    }
};

TEST_F(McpServers, EverythingOverStandardStreamsListsAndCallsTools)
{
    home.add("every", orvane::testing::everything_stdio());
    discover();
    ASSERT_EQ(registry.errors(), (std::map<std::string, std::string>{}));
    const auto names = tool_names(registry.tools().at("every"));
    EXPECT_TRUE(contains(names, "mcp__every__echo"));
    EXPECT_TRUE(contains(names, "mcp__every__get-sum"));

    EXPECT_EQ(call_mcp_tool(home.database, "mcp__every__echo", {{"message", "你好"}}).value(), "Echo: 你好");
    EXPECT_EQ(call_mcp_tool(home.database, "mcp__every__get-sum", {{"a", 2}, {"b", 3}}).value().find("5") != std::string::npos,
              true);
}

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

TEST_F(McpServers, EverythingOverStreamableHttpListsAndCallsTools)
{
    const int port = free_port();
    orvane::SpawnOptions options;
    options.argv = {"node", (orvane::testing::source_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string(),
                    "streamableHttp"};
    options.set_environment["PORT"] = std::to_string(port);
    auto server = orvane::ChildProcess::spawn(options).value();
    ASSERT_TRUE(eventually(20s, [&] { return accepts(port); }));

    home.add("web", {.name = "", .transport = "streamable-http", .url = "http://127.0.0.1:" + std::to_string(port) + "/mcp",
                     .headers = R"({"Authorization": "Bearer never-sent"})"});
    discover();
    ASSERT_EQ(registry.errors(), (std::map<std::string, std::string>{}));
    EXPECT_TRUE(contains(tool_names(registry.tools().at("web")), "mcp__web__echo"));
    EXPECT_EQ(call_mcp_tool(home.database, "mcp__web__echo", {{"message", "over http"}}).value(), "Echo: over http");
    // An embedded text resource is the result's text, between the items around it.
    const auto reference = call_mcp_tool(home.database, "mcp__web__get-resource-reference", {{"resourceId", 2}}).value();
    EXPECT_TRUE(reference.starts_with("Returning resource reference for Resource 2:\nResource 2: This is a plaintext resource"))
        << reference;
    EXPECT_EQ(reference.find("非文本内容"), std::string::npos) << reference;
}

TEST_F(McpServers, FilesystemServerWorksInItsFolder)
{
    const fs::path folder = home.home.root() / "shared";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "note.txt") << "hello";
    home.add("fs", {.name = "", .transport = "stdio",
                    .command = "npx -y @modelcontextprotocol/server-filesystem",
                    .args = json::array({folder.string()}).dump()});
    discover();
    ASSERT_EQ(registry.errors(), (std::map<std::string, std::string>{}));
    EXPECT_TRUE(contains(tool_names(registry.tools().at("fs")), "mcp__fs__list_directory"));

    const auto listing = call_mcp_tool(home.database, "mcp__fs__list_directory", {{"path", folder.string()}}).value();
    EXPECT_NE(listing.find("[FILE] note.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[DIR] sub"), std::string::npos) << listing;
    // The server's refusal outside its folder comes back as the tool's error.
    auto outside = call_mcp_tool(home.database, "mcp__fs__read_text_file", {{"path", "/etc/hostname"}});
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().text.starts_with("MCP 工具 'read_text_file' 返回错误:\n")) << outside.error().text;
}

TEST_F(McpServers, PagedNoisyServerIsDrainedPingedAndListedInOrder)
{
    home.add("paged", scripted("paged"));
    discover(10s);
    ASSERT_EQ(registry.errors(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(tool_names(registry.tools().at("paged")),
              (std::vector<std::string>{"mcp__paged__alpha", "mcp__paged__beta", "mcp__paged__gamma", "mcp__paged__delta"}));
    // The noise is drained by its own reader, which may still be writing the log after the listing.
    const fs::path noise = home.home.app_data() / "mcp_stderr.paged.log";
    EXPECT_TRUE(eventually(10s, [&] { return fs::exists(noise) && fs::file_size(noise) > 256u * 1024; }))
        << (fs::exists(noise) ? fs::file_size(noise) : 0);
    EXPECT_EQ(call_mcp_tool(home.database, "mcp__paged__echo", {{"x", 1}}).value(), R"(echo {"x":1})");
    EXPECT_EQ(call_mcp_tool(home.database, "mcp__paged__echo", json::array({1})).value(), "echo null");  // not an object
}

TEST_F(McpServers, AnswersNobodyAskedForAreDropped)
{
    home.add("stale", scripted("stale"));
    discover(10s);
    ASSERT_EQ(registry.errors(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(tool_names(registry.tools().at("stale")),
              (std::vector<std::string>{"mcp__stale__alpha", "mcp__stale__beta", "mcp__stale__gamma", "mcp__stale__delta"}));
}

TEST_F(McpServers, AChattyServersErrorLogStopsAtItsLimit)
{
    home.add("chatty", scripted("chatty"));
    discover(10s);
    ASSERT_EQ(registry.errors(), (std::map<std::string, std::string>{}));
    const fs::path log = home.home.app_data() / "mcp_stderr.chatty.log";
    // The server wrote 9 MiB before it answered; what passed the limit was drained, not kept.
    EXPECT_TRUE(eventually(10s, [&] { return fs::exists(log) && fs::file_size(log) > max_stderr_log_bytes; }))
        << (fs::exists(log) ? fs::file_size(log) : 0);
    std::ifstream in(log, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_LT(text.size(), max_stderr_log_bytes + 100);
    EXPECT_TRUE(text.ends_with("日志超过 8 MiB，其余输出不再记录\n"));
}

TEST_F(McpServers, HangingAndExitingServersRecordTheirFailureAndKeepOldTools)
{
    home.add("hang", scripted("hang"));
    home.add("gone", scripted("exit"));
    home.add("off", scripted("paged"));
    ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "off", scripted("paged"), orvane::db::Enabled::No));
    registry.store_tools("gone", json::array({json{{"cached", true}}}));
    registry.store_tools("old", json::array({json{{"cached", true}}}));

    const auto started = std::chrono::steady_clock::now();
    discover(2s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    // "gone" was cached, so it is not contacted again; the disabled server never.
    EXPECT_EQ(registry.errors(), (std::map<std::string, std::string>{{"hang", "连接超时（2s 内未响应）"}}));

    registry = McpRegistry();
    discover(3s);
    EXPECT_EQ(registry.errors().at("gone"), "初始化失败: MCP 服务器进程已退出");
    // The abandoned attempt of the hanging server writes nothing after its time-out.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(registry.errors().at("hang"), "连接超时（3s 内未响应）");
    EXPECT_FALSE(registry.has_tools("hang"));
}

// The chat's discovery waits for a server only until it has failed once in this run; after that the
// server is retried without holding the caller, after a pause and once at a time, and its tools
// arrive when it answers.
TEST_F(McpServers, AFailedServerIsRetriedAsideWithoutHoldingTheChat)
{
    const auto marker = home.home.root() / "hung-once";
    home.add("late", {.name = "", .transport = "stdio", .command = "node",
                      .args = json::array({orvane::testing::scripted_server().string(), "hang-once", marker.string()}).dump()});
    const auto timed = [&] {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(collect_mcp_tools(registry, home.database, {.per_server = 3s, .slow = SlowServers::ContactedAside}));
        return std::chrono::steady_clock::now() - started;
    };

    EXPECT_GE(timed(), 3s);  // never tried: waited for
    EXPECT_EQ(registry.errors().at("late"), "连接超时（3s 内未响应）");
    // Not waited for again: each later discovery ends well before the 3 s it would wait.
    bool quick = true;
    ASSERT_TRUE(eventually(15s, [&] {
        quick = quick && timed() < 1500ms;
        return registry.has_tools("late");
    }));
    EXPECT_TRUE(quick);
    EXPECT_EQ(tool_names(registry.tools().at("late")).front(), "mcp__late__alpha");
    EXPECT_FALSE(registry.errors().contains("late"));
}

// A server whose npm package is not installed yet is installed into the program's own npm folder,
// from the program's registry, and contacted without holding the chat, only once at a time, and
// shows as installing meanwhile. The registry never sends the tarball, so npm waits until the
// registry goes away with the test.
TEST_F(McpServers, AServerThatMustBeInstalledFirstIsContactedAside)
{
    const auto installs = [] { return orvane::testing::npm_installs_of("@orvane-test/not-installed"); };
    {
        orvane::testing::BrokenRegistry npm_registry(orvane::testing::BrokenRegistry::Tarball::Stalled, "@orvane-test/not-installed");
        ::setenv("ORVANE_NPM_REGISTRY_URL", npm_registry.url().c_str(), 1);
        home.add("later", {.name = "", .transport = "stdio", .command = "npx",
                           .args = R"(["-y", "@orvane-test/not-installed"])"});
        for (int round = 0; round < 2; ++round) {
            const auto started = std::chrono::steady_clock::now();
            EXPECT_TRUE(collect_mcp_tools(registry, home.database, {.per_server = 3s, .wait = 30s, .slow = SlowServers::ContactedAside}));
            EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "round " << round << " waited for the installation";
        }
        ASSERT_TRUE(eventually(30s, [&] { return !installs().empty(); }));
        EXPECT_EQ(McpConnectionPool::shared().makings(), (std::map<std::string, ContactPhase>{{"later", ContactPhase::Installing}}));
        // One npm run, however many contacts (its command line is rewritten once it is up, so it
        // is looked for until it reads whole).
        EXPECT_TRUE(eventually(10s, [&] { return installs().size() == 1u; })) << installs().size();
        // Into a staging folder of the program's own npm folder, from the program's registry.
        EXPECT_EQ(mcp_npm_prefix(), home.home.app_data() / "npm");
        EXPECT_TRUE(fs::exists(mcp_npm_prefix() / ".staging/@orvane-test+not-installed"));
        std::stringstream log;
        log << std::ifstream(home.home.app_data() / "mcp_startup.log").rdbuf();
        EXPECT_NE(log.str().find("[npm] install @orvane-test/not-installed registry=" + npm_registry.url()), std::string::npos)
            << "the program's npm registry is not passed: " << log.str();
        EXPECT_FALSE(registry.errors().contains("later")) << "an installation under way is no failure";
    }
    ::unsetenv("ORVANE_NPM_REGISTRY_URL");
    EXPECT_TRUE(eventually(30s, [&] { return installs().empty() && McpConnectionPool::shared().makings().empty(); }));
}

TEST_F(McpServers, TheUsersRefreshWaitsForAFailedServer)
{
    home.add("hang", scripted("hang"));
    registry.store_error("hang", "连接超时（2s 内未响应）");
    const auto started = std::chrono::steady_clock::now();
    discover(1s);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(McpServers, OnlyEnabledStoredServersAreOfferedFromTheCache)
{
    home.add("on", scripted("paged"));
    home.add("off", scripted("paged"));
    registry.store_tools("on", json::array({json{{"n", 1}}}));
    registry.store_tools("off", json::array({json{{"n", 2}}}));
    registry.store_tools("deleted", json::array({json{{"n", 3}}}));
    ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "off", scripted("paged"), orvane::db::Enabled::No));
    EXPECT_EQ(collect_offered_mcp_tool_defs(registry, home.database), json::array({json{{"n", 1}}}));
    EXPECT_EQ(collect_mcp_tool_defs(registry).size(), 3u);
}

// Server ids and tool names that providers refuse, or that read as one name when joined: each
// tool is offered under a name of its own that fits, and a call of it reaches its own server.
TEST_F(McpServers, EveryOfferedNameFitsAndReachesItsOwnServerAndTool)
{
    const struct {
        const char* id;
        const char* tag;
        json tools;
    } servers[] = {{"x__y", "xy", {"a"}}, {"x", "x", {"y__a", "get.file", "get_file"}}, {"我的 服务", "cn", {"读取文件"}}};
    for (const auto& server : servers) {
        auto row = orvane::testing::counter();
        row.env = json{{"MCP_TOOLS", server.tools.dump()}, {"MCP_TAG", server.tag}}.dump();
        home.add(server.id, row);
    }
    discover();
    std::set<std::string> names;
    int called = 0;
    for (const auto& name : tool_names(collect_offered_mcp_tool_defs(registry, home.database))) {
        EXPECT_TRUE(name.size() <= 64 && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                                             std::string::npos) << name;
        EXPECT_TRUE(names.insert(name).second) << "offered twice: " << name;
        const auto pair = offered_mcp_tool(name);
        ASSERT_TRUE(pair) << name;
        for (const auto& server : servers)
            if (pair->server_id == server.id && std::ranges::find(server.tools, json(pair->tool)) != server.tools.end()) {
                auto answer = call_mcp_tool(home.database, name, json::object());
                EXPECT_EQ(answer ? *answer : answer.error().text, std::string(server.tag) + ":" + pair->tool) << name;
                ++called;
            }
    }
    EXPECT_EQ(called, 5);
}

TEST_F(McpServers, ToolCallFailuresAreTexts)
{
    home.add("off", scripted("paged"));
    ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "off", scripted("paged"), orvane::db::Enabled::No));
    home.add("old", {.name = "", .transport = "sse", .url = "http://127.0.0.1:1/sse"});
    home.add("odd", {.name = "", .transport = "SSE", .url = "http://127.0.0.1:1/sse"});
    home.add("nourl", {.name = "", .transport = "http"});
    home.add("hang", scripted("hang"));
    home.add("slow", scripted("slow-call"));
    home.add("gone", scripted("exit"));
    home.add("deaf", scripted("deaf"));

    const McpCallLimits quick{.initialize = 2s, .call = 2s};
    const std::pair<const char*, std::string> cases[] = {
        {"mcp__missing__t", "找不到 MCP server 'missing'"},
        {"mcp____t", "找不到 MCP server ''"},
        {"mcp__off__t", "MCP server 'off' 未启用"},
        {"mcp__old__t", tool_call_sse_refusal_text()},
        {"mcp__odd__t", "不支持的 MCP transport 类型: SSE"},
        {"mcp__nourl__t", "MCP server 'nourl' 缺少 url"},
        {"mcp__hang__t", "MCP 连接失败: 等待响应超时"},
        {"mcp__slow__t", "MCP 工具 't' 调用超时(2s)"},
        {"mcp__gone__t", "MCP 连接失败: MCP 服务器进程已退出"},
        {"mcp__deaf__t", "MCP 工具 't' 调用超时(2s)"},
    };
    // Larger than a pipe holds, so a server that stops reading cannot take the call in.
    const json arguments = {{"text", std::string(1u << 20, 'x')}};
    for (const auto& [name, text] : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto result = call_mcp_tool(home.database, name, arguments, quick);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << name;
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().text, text) << name;
    }
}

TEST(ParseMcpToolName, SplitsAtEveryDoubleUnderscore)
{
    EXPECT_EQ(parse_mcp_tool_name("mcp__fs__read_file")->tool, "read_file");
    const auto nested = parse_mcp_tool_name("mcp__srv__ns__tool");
    EXPECT_EQ(nested->server_id, "srv");
    EXPECT_EQ(nested->tool, "ns__tool");
    EXPECT_FALSE(parse_mcp_tool_name("mcp__srv"));
    EXPECT_FALSE(parse_mcp_tool_name("mcp___x"));
    EXPECT_FALSE(parse_mcp_tool_name("ext__a__b"));
}

}  // namespace
