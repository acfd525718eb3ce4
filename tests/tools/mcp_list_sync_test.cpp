#include "tools/config/mcp_list_sync.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "db/store/database.h"
#include "support/dated_backups.h"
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

// A ~/.claude.json kept by hand: four-space indentation, keys in the user's order, a token in the
// user's own server. Every sync leaves that server's text as it is.
constexpr const char* hand_kept = R"({
    "numStartups": 3,
    "mcpServers": {
        "github": {
            "command": "docker",
            "env": { "GITHUB_TOKEN": "ghp_0123456789abcdef" },
            "args": ["run", "-i", "--rm", "ghcr.io/github/github-mcp-server"]
        }
    },
    "projects": {"/work": {"allowedTools": []}}
}
)";

TEST_F(McpListSync, TheUsersOwnServerSurvivesEverySyncByteForByte)
{
    const fs::path claude_json = home.home() / ".claude.json";
    const std::string_view kept(hand_kept);
    const auto entry_begin = kept.find("\"github\"");
    const std::string github_entry(kept.substr(entry_begin, kept.find("\n    },") - entry_begin));
    write_file(claude_json, hand_kept);
    auto database = db::open_app_database().value();
    for (const char* id : {"notes", "search"}) {
        ASSERT_TRUE(db::insert_mcp_server(database, id, {.name = id, .transport = "stdio", .command = "npx"}));
        ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, id, "claude-code", db::Enabled::Yes));
    }
    const auto sync = [&] {
        return tools::write_tool_mcp_config("claude-code", db::list_tool_mcp_servers(database, "claude-code").value());
    };

    ASSERT_TRUE(sync());
    std::string text = read_file(claude_json);
    EXPECT_NE(text.find(github_entry), std::string::npos) << text;
    EXPECT_EQ(json::parse(text)["mcpServers"],
              json::parse(R"({"github": {"command": "docker", "env": {"GITHUB_TOKEN": "ghp_0123456789abcdef"},
                                         "args": ["run", "-i", "--rm", "ghcr.io/github/github-mcp-server"]},
                              "notes": {"command": "npx"}, "search": {"command": "npx"}})"));
    EXPECT_TRUE(text.starts_with("{\n    \"numStartups\": 3,\n    \"mcpServers\": {\n")) << text;
    // The first sync of a file holding servers it did not write keeps a dated copy first.
    const auto copies = orvane::testing::dated_backups(home.app_data() / "config-backups", "claude.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), hand_kept);
    EXPECT_EQ(fs::status(copies[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Deleted in the dialog: it leaves the file at the next sync, the user's server stays.
    ASSERT_TRUE(db::remove_mcp_server(database, "notes"));
    ASSERT_TRUE(sync());
    text = read_file(claude_json);
    EXPECT_NE(text.find(github_entry), std::string::npos) << text;
    EXPECT_EQ(json::parse(text)["mcpServers"].size(), 2u);
    EXPECT_FALSE(json::parse(text)["mcpServers"].contains("notes"));

    // An empty list takes out what the program wrote, and gives back the user's file as it was.
    ASSERT_TRUE(tools::write_tool_mcp_config("claude-code", {}));
    EXPECT_EQ(read_file(claude_json), hand_kept);
    EXPECT_EQ(orvane::testing::dated_backups(home.app_data() / "config-backups", "claude.json").size(), 1u)
        << "later syncs touch only their own entries and need no copy";
}

TEST_F(McpListSync, ACopyIsKeptBeforeASyncReplacesWhatItDidNotWrite)
{
    // An entry of the user's with the name of a linked server, and a section that is no object.
    struct Case {
        const char* name;
        const char* text;
    };
    for (const auto& [name, text] : {Case{"same_name", R"({"mcpServers": {"web": {"url": "mine"}}})"},
                                     Case{"list", R"({"mcpServers": [{"name": "mine"}]})"}}) {
        write_file(codex, text);
        ASSERT_TRUE(tools::write_tool_mcp_config("codex", std::vector{server("web", "sse")})) << name;
        EXPECT_EQ(json::parse(read_file(codex))["mcpServers"], json::parse(R"({"web": {"type": "sse", "url": ""}})"))
            << name;
        const auto copies = orvane::testing::dated_backups(home.app_data() / "config-backups", "codex_config.json");
        ASSERT_FALSE(copies.empty()) << name;
        EXPECT_EQ(read_file(copies.back()), text) << name;
        fs::remove_all(home.app_data() / "config-backups");
    }
    // Entries it wrote itself are replaced without one.
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", std::vector{server("web", "http")}));
    EXPECT_FALSE(fs::exists(home.app_data() / "config-backups"));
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
    // "fetch" is seeded disabled, so only "memory" reaches the file, beside the user's own entry.
    write_file(codex, R"({"model": "m", "mcpServers": {"mine": {}}})");
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", db::list_tool_mcp_servers(database, "codex").value()));
    const json file = json::parse(read_file(codex));
    EXPECT_EQ(file["model"], "m");
    EXPECT_EQ(file["mcpServers"],
              json::parse(R"({"mine": {}, "memory": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-memory"]}})"));
}

}  // namespace
