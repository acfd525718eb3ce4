#include "tools/config/mcp_list_sync.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "db/store/database.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tool_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace db = orvane::db;
namespace fs = std::filesystem;
namespace tools = orvane::tools;
using orvane::json;
using orvane::testing::TempHome;
using orvane::testing::write_file;

using orvane::testing::read_file;

db::McpServer server(std::string id, std::string transport)
{
    db::McpServer record;
    record.id = std::move(id);
    record.name = record.id;
    record.transport = std::move(transport);
    return record;
}

class McpListSync : public ::testing::Test {
protected:
    TempHome home;
    fs::path codex = home.home() / ".codex" / "config.json";
};

TEST_F(McpListSync, EntriesFollowTheTransportAndOnlyValidJsonTextsAreCarried)
{
    auto stdio = server("files", "stdio");
    stdio.command = "npx";
    stdio.args = R"(["-y", "pkg"])";
    stdio.env = R"({"KEY": ""})";
    auto plain_words = server("words", "stdio");
    plain_words.args = "npx pkg";
    auto http = server("web", "http");
    http.url = "http://127.0.0.1:9/mcp";
    http.headers = R"({"X-Team": "a"})";
    auto no_url = server("nourl", "streamable-http");
    auto sse = server("events", "sse");
    sse.url = "http://127.0.0.1:9/sse";
    sse.headers = R"({"X-Team": "a"})";
    auto later = server("files", "sse");  // the same id again: the later record wins
    later.url = "http://127.0.0.1:9/late";
    const std::vector servers{stdio, plain_words, http, no_url, sse, server("socket", "websocket"),
                              server("upper", "HTTP"), later};

    EXPECT_EQ(tools::mcp_servers_section(servers), json::parse(R"({
        "words": {"command": ""},
        "web": {"type": "streamable-http", "url": "http://127.0.0.1:9/mcp", "headers": {"X-Team": "a"}},
        "nourl": {"type": "streamable-http", "url": ""},
        "events": {"type": "sse", "url": "http://127.0.0.1:9/sse"},
        "files": {"type": "sse", "url": "http://127.0.0.1:9/late"}
    })"));
    EXPECT_EQ(tools::mcp_servers_section(std::vector{stdio}),
              json::parse(R"({"files": {"command": "npx", "args": ["-y", "pkg"], "env": {"KEY": ""}}})"));
}

TEST_F(McpListSync, WritingReplacesTheListAndKeepsEveryOtherMemberSorted)
{
    write_file(codex, R"({"zeta": 1, "alpha": {"b": "中文", "a": [1]}, "mcpServers": {"old": {"command": "x"}}})");
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", std::vector{server("web", "sse")}));
    EXPECT_EQ(read_file(codex), "{\n"
                                "  \"alpha\": {\n"
                                "    \"a\": [\n"
                                "      1\n"
                                "    ],\n"
                                "    \"b\": \"中文\"\n"
                                "  },\n"
                                "  \"mcpServers\": {\n"
                                "    \"web\": {\n"
                                "      \"type\": \"sse\",\n"
                                "      \"url\": \"\"\n"
                                "    }\n"
                                "  },\n"
                                "  \"zeta\": 1\n"
                                "}");

    ASSERT_TRUE(tools::write_tool_mcp_config("codex", {}));
    EXPECT_EQ(json::parse(read_file(codex))["mcpServers"], json::object());
    EXPECT_EQ(json::parse(read_file(codex))["zeta"], 1);
}

TEST_F(McpListSync, AMissingFileIsCreatedForTheOwnerOnly)
{
    const fs::path opencode = home.home() / ".opencode" / "config.json";
    ASSERT_TRUE(tools::write_tool_mcp_config("opencode", std::vector{server("web", "sse")}));
    EXPECT_EQ(json::parse(read_file(opencode)), json::parse(R"({"mcpServers": {"web": {"type": "sse", "url": ""}}})"));
    EXPECT_EQ(fs::status(opencode).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

struct RefusedFile {
    const char* name;
    const char* content;
};
class McpListSyncRefusal : public McpListSync, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(McpListSyncRefusal, AFileThatHoldsNoObjectIsLeftAsItIs)
{
    write_file(codex, GetParam().content);
    const auto outcome = tools::write_tool_mcp_config("codex", std::vector{server("web", "sse")});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "配置文件 " + codex.string() + " 不是 JSON 对象，未写入 MCP 服务器");
    EXPECT_EQ(read_file(codex), GetParam().content);
}
INSTANTIATE_TEST_SUITE_P(Files, McpListSyncRefusal,
                         ::testing::Values(RefusedFile{"array", "[1, 2]"}, RefusedFile{"text", R"("servers")"},
                                         RefusedFile{"not_json", "model = \"x\"\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(McpListSync, ClaudeCodeAlsoUpdatesAnExistingSettingsFileButNeverCreatesOne)
{
    const fs::path claude_json = home.home() / ".claude.json";
    const fs::path settings = home.home() / ".claude" / "settings.json";
    ASSERT_TRUE(tools::write_tool_mcp_config("claude-code", std::vector{server("web", "sse")}));
    EXPECT_TRUE(fs::exists(claude_json));
    EXPECT_FALSE(fs::exists(settings));

    write_file(settings, R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:1"}})");
    ASSERT_TRUE(tools::write_tool_mcp_config("claude-code", std::vector{server("docs", "sse")}));
    const json written = json::parse(read_file(settings));
    EXPECT_EQ(written["env"]["ANTHROPIC_BASE_URL"], "http://127.0.0.1:1");
    EXPECT_EQ(written["mcpServers"], json::parse(R"({"docs": {"type": "sse", "url": ""}})"));
    EXPECT_EQ(json::parse(read_file(claude_json))["mcpServers"], written["mcpServers"]);

    // A broken ~/.claude.json stops the write before the settings file changes.
    write_file(claude_json, "{broken");
    ASSERT_FALSE(tools::write_tool_mcp_config("claude-code", {}));
    EXPECT_EQ(json::parse(read_file(settings))["mcpServers"], written["mcpServers"]);
}

TEST_F(McpListSync, ToolsWithoutAnMcpFileAreRefused)
{
    for (const char* tool : {"gemini-cli", "Codex", "qoder-cli"}) {
        const std::string text = std::string("工具 ") + tool + " 不支持 MCP 配置";
        EXPECT_EQ(tools::write_tool_mcp_config(tool, {}).error().text, text);
        EXPECT_EQ(tools::read_mcp_config(tool).error().text, text);
    }
}

TEST_F(McpListSync, ReadingAnswersTheSectionAsItStands)
{
    EXPECT_TRUE(tools::read_mcp_config("codex").error().text.starts_with("读取配置失败: ")) << "missing file";
    write_file(codex, "{}");
    EXPECT_EQ(tools::read_mcp_config("codex").value(), json::object());
    write_file(codex, R"({"mcpServers": []})");
    EXPECT_EQ(tools::read_mcp_config("codex").value(), json::array());
    write_file(codex, "[1]");
    EXPECT_EQ(tools::read_mcp_config("codex").value(), json::object());
    write_file(codex, R"({"apiKey": "sk-secret)");
    const auto broken = tools::read_mcp_config("codex");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text.starts_with("解析配置失败: ")) << broken.error().text;
    EXPECT_EQ(broken.error().text.find("sk-secret"), std::string::npos);
}

TEST_F(McpListSync, TheToolGetsItsEnabledLinkedServersFromTheDatabase)
{
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "memory", "codex", db::Enabled::Yes));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "fetch", "codex", db::Enabled::Yes));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "git", "codex", db::Enabled::No));
    // "fetch" is seeded disabled, so only "memory" reaches the file.
    write_file(codex, R"({"model": "m", "mcpServers": {"gone": {}}})");
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", db::list_tool_mcp_servers(database, "codex").value()));
    const json file = json::parse(read_file(codex));
    EXPECT_EQ(file["model"], "m");
    EXPECT_EQ(file["mcpServers"],
              json::parse(R"({"memory": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-memory"]}})"));
}

}  // namespace
