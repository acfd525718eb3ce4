#include "tools/config/mcp_list_sync.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/mcp_sync_record.h"
#include "tools/config/toml_check.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "db/store/database.h"
#include "support/dated_backups.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tool_fixture.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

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
    // A section that is no object.
    const char* text = R"({"mcpServers": [{"name": "mine"}]})";
    write_file(codex, text);
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", std::vector{server("web", "sse")}));
    EXPECT_EQ(json::parse(read_file(codex))["mcpServers"], json::parse(R"({"web": {"type": "sse", "url": ""}})"));
    const auto copies = orvane::testing::dated_backups(home.app_data() / "config-backups", "codex_config.json");
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(read_file(copies.back()), text);
    fs::remove_all(home.app_data() / "config-backups");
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
    std::string content;
    const char* cause;
};
class McpListSyncRefusal : public McpListSync, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(McpListSyncRefusal, AFileItCannotEditSafelyIsLeftAsItIs)
{
    write_file(codex, GetParam().content);
    const auto outcome = tools::write_tool_mcp_config("codex", std::vector{server("web", "http")});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "配置文件 " + codex.string() + " " + GetParam().cause + "，未写入 MCP 服务器");
    EXPECT_EQ(read_file(codex), GetParam().content);
    EXPECT_FALSE(fs::exists(home.home() / ".codex/config.toml")) << "every file is checked before the first is written";
}
INSTANTIATE_TEST_SUITE_P(Files, McpListSyncRefusal,
                         ::testing::Values(RefusedFile{"array", "[1, 2]", "不是 JSON 对象"},
                                           RefusedFile{"text", R"("servers")", "不是 JSON 对象"},
                                           RefusedFile{"not_json", "model = \"x\"\n", "不是有效的 JSON"},
                                           RefusedFile{"number_out_of_range", R"({"limit": 1e400})", "数字超出范围"},
                                           RefusedFile{"six_hundred_levels",
                                                       "{\"a\": " + std::string(600, '[') + std::string(600, ']') + "}",
                                                       "嵌套过深（超过 512 层）"}),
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
    for (const char* tool : {"Codex", "qoder-cli", "rederi-agent"}) {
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

// The user's "github" server and a linked server of the same id, in each file a sync writes (here
// read-only): the sync leaves the user's entry, so nothing is written or copied and the id does not
// become the program's. Once the program's server is gone and the file writable again, the user's
// entry and its token are still there.
struct UsersGithub {
    const char* name;
    const char* tool;
    std::string file;  // below the test's root
    std::string text;
};
void PrintTo(const UsersGithub& file, std::ostream* out)
{
    *out << file.name;
}
class McpListSyncReadOnly : public McpListSync, public ::testing::WithParamInterface<UsersGithub> {};

TEST_P(McpListSyncReadOnly, AnIdIsTheProgramsOnlyAfterTheWriteThatMadeItSo)
{
    const fs::path file = home.root() / GetParam().file;
    const std::string& users = GetParam().text;
    write_file(file, users, 0444);
    auto github = server("github", "stdio");
    github.command = "npx";
    const auto kept = tools::write_tool_mcp_config(GetParam().tool, std::vector{github});
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(read_file(file), users);
    const auto recorded = tools::synced_entries(file);
    EXPECT_TRUE(!recorded || !recorded->contains("github"));
    EXPECT_FALSE(fs::exists(home.app_data() / "config-backups")) << "nothing was written, nothing copied";

    fs::permissions(file, fs::perms(0644));
    ASSERT_TRUE(tools::write_tool_mcp_config(GetParam().tool, {}));
    EXPECT_EQ(read_file(file), users);
}
const std::string users_github_json = R"({"mcpServers": {"github": {"command": "docker", "env": {"GITHUB_TOKEN": "ghp_users"}}}})";
INSTANTIATE_TEST_SUITE_P(
    Files, McpListSyncReadOnly,
    ::testing::Values(UsersGithub{"codex_json", "codex", "home/.codex/config.json", users_github_json},
                      UsersGithub{"codex_toml", "codex", "home/.codex/config.toml",
                                  "[mcp_servers.github]\ncommand = \"docker\"\nenv = { GITHUB_TOKEN = \"ghp_users\" }\n"},
                      UsersGithub{"claude_json", "claude-code", "home/.claude.json", users_github_json},
                      UsersGithub{"claude_settings", "claude-code", "home/.claude/settings.json", users_github_json},
                      UsersGithub{"opencode", "opencode", "config/opencode/opencode.json",
                                  R"({"mcp": {"github": {"type": "local", "command": ["docker"], "environment": {"GITHUB_TOKEN": "ghp_users"}}}})"},
                      UsersGithub{"opencode_older", "opencode", "home/.opencode/config.json", users_github_json},
                      UsersGithub{"gemini", "gemini-cli", "home/.gemini/settings.json", users_github_json},
                      UsersGithub{"openclaw", "openclaw", "home/.openclaw/config.json", users_github_json}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's own server that already holds what the sync would write is not written, so it stays
// the user's: the program's server of that id going away leaves it, in JSON as in TOML.
TEST_F(McpListSync, AUsersEntryTheSyncDidNotWriteStaysTheUsers)
{
    auto github = server("github", "stdio");
    github.command = "npx";
    const fs::path toml = home.home() / ".codex/config.toml";
    const std::string users_json = R"({"mcpServers": {"github": {"command": "npx"}}})";
    const std::string users_toml = "[mcp_servers.github]\ncommand = \"npx\"\n";
    write_file(codex, users_json);
    write_file(toml, users_toml);
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", std::vector{github}));
    EXPECT_EQ(read_file(codex), users_json);
    EXPECT_EQ(read_file(toml), users_toml);
    for (const auto& file : {codex, toml}) {
        const auto recorded = tools::synced_entries(file);
        EXPECT_TRUE(!recorded || !recorded->contains("github")) << file;
    }
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", {}));
    EXPECT_EQ(read_file(codex), users_json);
    EXPECT_EQ(read_file(toml), users_toml);
}

// A server the program wrote and the user then edited by hand: the next sync overwrites it, but
// only after a dated copy, and its answer says so. A sync that changes nothing copies nothing.
TEST_F(McpListSync, AHandEditOfTheProgramsServerIsCopiedBeforeItIsOverwritten)
{
    const fs::path claude_json = home.home() / ".claude.json";
    auto notes_server = server("notes", "stdio");
    notes_server.command = "npx";
    notes_server.args = R"(["notes-mcp"])";
    ASSERT_TRUE(tools::write_tool_mcp_config("claude-code", std::vector{notes_server}));
    const auto backups = [&] { return orvane::testing::dated_backups(home.app_data() / "config-backups", "claude.json"); };
    EXPECT_TRUE(backups().empty());
    ASSERT_TRUE(tools::write_tool_mcp_config("claude-code", std::vector{notes_server}).value().empty());

    std::string text = read_file(claude_json);
    const std::string edited = text.replace(text.find("\"notes-mcp\""), 11, "\"notes-mcp\", \"--token\", \"t-1\"");
    write_file(claude_json, edited);
    const auto notes = tools::write_tool_mcp_config("claude-code", std::vector{notes_server});
    ASSERT_TRUE(notes) << notes.error().text;
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(read_file(backups()[0]), edited);
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_NE((*notes)[0].find("notes"), std::string::npos);
    EXPECT_NE((*notes)[0].find("被手动修改过"), std::string::npos) << (*notes)[0];
    EXPECT_NE((*notes)[0].find(backups()[0].string()), std::string::npos);
    EXPECT_EQ(json::parse(read_file(claude_json))["mcpServers"]["notes"]["args"], json::array({"notes-mcp"}));
}

// The same for Codex's TOML tables, and for a hand-edited server the sync removes: each time the
// copy comes first and the answer names the server.
TEST_F(McpListSync, AHandEditIsCopiedBeforeTheSyncOverwritesOrRemovesIt)
{
    const fs::path toml = home.home() / ".codex/config.toml";
    auto files = server("files", "stdio");
    files.command = "npx";
    const auto backups = [&](const char* name) {
        return orvane::testing::dated_backups(home.app_data() / "config-backups", name);
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(tools::write_tool_mcp_config("codex", std::vector{files}));
        std::string text = read_file(toml);
        text.replace(text.find("command = \"npx\""), 15, "command = \"npx\"\nargs = [\"--token\", \"t-" +
                                                               std::to_string(round) + "\"]");
        write_file(toml, text);
        std::string json_text = read_file(codex);
        json_text.replace(json_text.find("\"npx\""), 5, "\"npx-" + std::to_string(round) + "\"");
        write_file(codex, json_text);
        // Round 0 overwrites the edited servers, round 1 removes them.
        const auto notes = tools::write_tool_mcp_config("codex", round == 0 ? std::vector{files} : std::vector<db::McpServer>{});
        ASSERT_TRUE(notes) << notes.error().text;
        ASSERT_EQ(notes->size(), 2u);
        for (const auto& [note, name, edited] : {std::tuple{(*notes)[0], "codex_config.toml", text},
                                                 std::tuple{(*notes)[1], "codex_config.json", json_text}}) {
            EXPECT_NE(note.find("MCP 服务器 files 在上次写入后被手动修改过，覆盖前已备份到"), std::string::npos) << note;
            ASSERT_EQ(backups(name).size(), static_cast<std::size_t>(round) + 1) << name;
            EXPECT_EQ(read_file(backups(name).back()), edited);
            EXPECT_NE(note.find(backups(name).back().string()), std::string::npos);
        }
    }
    EXPECT_EQ(read_file(toml).find("files"), std::string::npos);
}

TEST_F(McpListSync, AFileTheSyncLeavesAsItIsGetsNoCopy)
{
    const fs::path claude_json = home.home() / ".claude.json";
    write_file(claude_json, hand_kept);
    ASSERT_TRUE(tools::write_tool_mcp_config("claude-code", {}));
    EXPECT_EQ(read_file(claude_json), hand_kept);
    EXPECT_FALSE(fs::exists(home.app_data() / "config-backups"));
}

// Names given twice and numbers a double would round: every byte but the new entry stays.
TEST_F(McpListSync, DuplicateNamesAndBigNumbersKeepTheirText)
{
    const fs::path claude_json = home.home() / ".claude.json";
    const std::string text =
        "{\n  \"id\": 123456789012345678901234567890,\n  \"mcpServers\": {\n"
        "    \"github\": {\"command\": \"docker\", \"env\": {\"GITHUB_TOKEN\": \"ghp_first\"}},\n"
        "    \"github\": {\"command\": \"docker\"}\n  },\n  \"ratio\": 1E+2,\n  \"ratio\": 2\n}\n";
    write_file(claude_json, text);
    auto notes_server = server("notes", "stdio");
    notes_server.command = "npx";
    const auto synced = tools::write_tool_mcp_config("claude-code", std::vector{notes_server});
    ASSERT_TRUE(synced) << synced.error().text;
    EXPECT_EQ(read_file(claude_json),
              "{\n  \"id\": 123456789012345678901234567890,\n  \"mcpServers\": {\n"
              "    \"github\": {\"command\": \"docker\", \"env\": {\"GITHUB_TOKEN\": \"ghp_first\"}},\n"
              "    \"github\": {\"command\": \"docker\"},\n    \"notes\": {\n      \"command\": \"npx\"\n    }\n"
              "  },\n  \"ratio\": 1E+2,\n  \"ratio\": 2\n}\n");
    // The first sync of a file holding servers it did not write says where the copy went.
    ASSERT_EQ(synced->size(), 1u);
    EXPECT_NE((*synced)[0].find("不是本程序写入"), std::string::npos) << (*synced)[0];
    ASSERT_TRUE(tools::write_tool_mcp_config("claude-code", {}));
    EXPECT_EQ(read_file(claude_json), text);
}

// Codex reads its servers as TOML tables: the program's come and go as whole tables, the user's
// own and every comment stay, and a file that names them inline is not edited.
TEST_F(McpListSync, CodexGetsItsServersAsTomlTables)
{
    const fs::path toml = home.home() / ".codex/config.toml";
    const std::string users = "# mine\nmodel = \"o3\"\n\n[mcp_servers.github]\ncommand = \"docker\"\n\n# next\n[tui]\nx = 1\n";
    write_file(toml, users);
    auto files = server("files", "stdio");
    files.command = "npx";
    files.args = R"(["-y", "@scope/fs", 3])";
    files.env = R"({"ROOT": "/w", "DEPTH": 2, "NESTED": {"x": 1}})";
    auto web = server("web search", "http");
    web.url = "http://127.0.0.1:9/mcp";
    web.headers = R"({"X-Team": "a"})";
    const std::vector servers{files, web, server("events", "sse"), server("say \"hi\"", "stdio")};
    // What Codex's file cannot hold is left out of it, and said: a sync reports no server it dropped as written.
    // (The first note is the copy of the file that held the user's server.)
    const auto notes = tools::write_tool_mcp_config("codex", servers).value();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(std::vector(notes.begin() + 1, notes.end()),
              (std::vector<std::string>{toml.string() + " 未写入 MCP 服务器「events」：该工具不支持 sse 传输",
                                        toml.string() + " 未写入 MCP 服务器「say \"hi\"」：名称含引号、反斜杠或控制字符，不能作 TOML 表名"}));
    EXPECT_EQ(read_file(toml),
              users + "\n[mcp_servers.files]\ncommand = \"npx\"\nargs = [\"-y\", \"@scope/fs\", \"3\"]\n"
                      "env = { DEPTH = \"2\", ROOT = \"/w\" }\n\n[mcp_servers.\"web search\"]\n"
                      "url = \"http://127.0.0.1:9/mcp\"\nhttp_headers = { X-Team = \"a\" }\n");
    EXPECT_TRUE(orvane::tools::is_valid_toml(read_file(toml)));
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", servers));
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", {}));
    EXPECT_EQ(read_file(toml), users);

    write_file(toml, "mcp_servers = { github = { command = \"docker\" } }\n");
    const auto refused = tools::write_tool_mcp_config("codex", servers);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "配置文件 " + toml.string() + " 的 [mcp_servers] 写法无法安全修改，未写入 MCP 服务器");
}

// A server's table given twice (the user's first one holds a token), or split by another table,
// is no run of lines the sync can replace or remove whole: the file is refused as it stands.
TEST_F(McpListSync, CodexTablesGivenTwiceOrSplitAreRefused)
{
    const fs::path toml = home.home() / ".codex/config.toml";
    auto github = server("github", "stdio");
    github.command = "npx";
    for (const auto& [text, table] : std::vector<std::pair<std::string, std::string>>{
             {"[mcp_servers.github]\nenv = { T = \"ghp_1\" }\n\n[mcp_servers.github]\ncommand = \"docker\"\n", "github"},
             {"[mcp_servers.\"files\"]\ncommand = \"a\"\n[mcp_servers.files]\ncommand = \"b\"\n", "files"},
             {"[mcp_servers.github]\ncommand = \"docker\"\n[tui]\n[mcp_servers.github.env]\nT = \"ghp_1\"\n", "github"},
             {"[mcp_servers.github.env]\nT = \"ghp_1\"\n[mcp_servers.github]\ncommand = \"docker\"\n", "github"},
             {"[mcp_servers.a]\nx = 1\n[mcp_servers.a.env]\n[mcp_servers.a.env]\n", "a"}}) {
        write_file(toml, text);
        const auto refused = tools::write_tool_mcp_config("codex", std::vector{github});
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().text, "配置文件 " + toml.string() + " 的 [mcp_servers." + table +
                                            "] 重复或分散定义，无法安全修改，未写入 MCP 服务器");
        EXPECT_EQ(read_file(toml), text);
    }
    // Subtables right after their table are one run: the user's own stays byte for byte.
    const std::string users = "[mcp_servers.docs]\ncommand = \"d\"\n[mcp_servers.docs.env]\nT = \"1\"\n";
    write_file(toml, users);
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", std::vector{github}));
    ASSERT_TRUE(tools::write_tool_mcp_config("codex", {}));
    EXPECT_EQ(read_file(toml), users);
}

// OpenCode's "mcp" and Gemini CLI's "mcpServers" in their own forms.
TEST_F(McpListSync, OpenCodeAndGeminiGetTheirOwnForms)
{
    auto files = server("files", "stdio");
    files.command = "npx";
    files.args = R"(["-y", "@scope/fs"])";
    files.env = R"({"ROOT": "/w"})";
    auto web = server("web", "streamable-http");
    web.url = "http://127.0.0.1:9/mcp";
    web.headers = R"({"X-Team": "a"})";
    auto events = server("events", "sse");
    events.url = "http://127.0.0.1:9/sse";
    const std::vector servers{files, web, events};
    EXPECT_TRUE(tools::write_tool_mcp_config("opencode", servers).value().empty());
    EXPECT_EQ(json::parse(read_file(home.config() / "opencode/opencode.json"))["mcp"], json::parse(R"({
        "files": {"type": "local", "command": ["npx", "-y", "@scope/fs"], "environment": {"ROOT": "/w"}, "enabled": true},
        "web": {"type": "remote", "url": "http://127.0.0.1:9/mcp", "headers": {"X-Team": "a"}, "enabled": true},
        "events": {"type": "remote", "url": "http://127.0.0.1:9/sse", "enabled": true}})"));
    EXPECT_TRUE(json::parse(read_file(home.home() / ".opencode/config.json"))["mcpServers"].contains("files"));

    // Gemini CLI starts them only in a folder it trusts: without one, the answer says so.
    write_file(home.home() / ".gemini/settings.json", "{\n  // mine\n  \"ui\": {\"theme\": \"GitHub\"}\n}\n");
    const auto untrusted = tools::write_tool_mcp_config("gemini-cli", servers).value();
    ASSERT_EQ(untrusted.size(), 1u);
    EXPECT_NE(untrusted[0].find("目前没有信任的文件夹"), std::string::npos) << untrusted[0];
    write_file(home.home() / ".gemini/trustedFolders.json", R"({"/w": "TRUST_FOLDER"})");
    EXPECT_TRUE(tools::write_tool_mcp_config("gemini-cli", servers).value().empty());
    const auto gemini = orvane::tools::read_json_file_content(read_file(home.home() / ".gemini/settings.json"));
    EXPECT_EQ(gemini.object["mcpServers"], json::parse(R"({
        "files": {"command": "npx", "args": ["-y", "@scope/fs"], "env": {"ROOT": "/w"}},
        "web": {"httpUrl": "http://127.0.0.1:9/mcp", "headers": {"X-Team": "a"}},
        "events": {"url": "http://127.0.0.1:9/sse"}})"));
    EXPECT_EQ(gemini.object["ui"]["theme"], "GitHub");
    EXPECT_EQ(tools::read_mcp_config("gemini-cli").value(), gemini.object["mcpServers"]);
}

// The user's own server of a linked server's name, in each tool's own file: the sync leaves it as
// it is, says so, and an unlink leaves it there too.
TEST_F(McpListSync, AServerOfTheUsersOwnKeepsItsName)
{
    auto linked = server("user-own", "stdio");
    linked.command = "program-server";
    struct OwnCase {
        const char* tool_id;
        fs::path file;
        std::string text;
        std::string_view kept;  // a part of the user's entry that must stay
    };
    const OwnCase cases[] = {
        {"claude-code", home.home() / ".claude.json",
         R"({"mcpServers": {"user-own": {"command": "mine", "env": {"TOKEN": "t-1"}}}})", R"("TOKEN": "t-1")"},
        {"codex", home.home() / ".codex/config.toml", "[mcp_servers.user-own]\ncommand = \"mine\"\nenv = { TOKEN = \"t-1\" }\n",
         "TOKEN = \"t-1\""},
        {"opencode", home.config() / "opencode/opencode.json",
         R"({"mcp": {"user-own": {"type": "local", "command": ["mine"], "environment": {"TOKEN": "t-1"}}}})", R"("TOKEN": "t-1")"},
        {"gemini-cli", home.home() / ".gemini/settings.json",
         R"({"mcpServers": {"user-own": {"command": "mine", "env": {"TOKEN": "t-1"}}}})", R"("TOKEN": "t-1")"},
    };
    for (const auto& own : cases) {
        write_file(own.file, own.text);
        const auto notes = tools::write_tool_mcp_config(own.tool_id, std::vector{linked});
        ASSERT_TRUE(notes) << own.tool_id << ": " << notes.error().text;
        EXPECT_EQ(read_file(own.file), own.text) << own.tool_id;
        const auto named = std::ranges::count_if(*notes, [](const std::string& note) {
            return note.find("已有同名的用户自己的 MCP 服务器「user-own」") != std::string::npos;
        });
        EXPECT_GE(named, 1) << own.tool_id;
        ASSERT_TRUE(tools::write_tool_mcp_config(own.tool_id, {})) << own.tool_id;
        EXPECT_NE(read_file(own.file).find(own.kept), std::string::npos) << own.tool_id << read_file(own.file);
    }
}

// A name an earlier sync took over (its copy of the user's file kept in config-backups) is given
// back to the user's entry when the program's server goes; an entry the program wrote where there
// was none, and one the user only edited, simply go.
TEST_F(McpListSync, ANameTakenEarlierGoesBackToTheUsersEntry)
{
    const fs::path claude_json = home.home() / ".claude.json";
    const std::string users = R"({"mcpServers": {"user-own": {"command": "mine", "env": {"TOKEN": "t-1"}}}})";
    const fs::path copy = home.app_data() / "config-backups/claude.json.20250101-000000.bak";
    write_file(copy, users, 0600);
    write_file(claude_json, R"({"mcpServers": {"user-own": {"command": "program-server"}, "ours": {"command": "x"}}})");
    ASSERT_TRUE(tools::record_synced_entries(claude_json, {{"user-own", json::parse(R"({"command": "program-server"})")},
                                                           {"ours", json::parse(R"({"command": "x"})")}}));
    tools::record_takeover_copy(claude_json, copy, {"user-own"});
    const auto notes = tools::write_tool_mcp_config("claude-code", {});
    ASSERT_TRUE(notes) << notes.error().text;
    EXPECT_EQ(json::parse(read_file(claude_json)), json::parse(users));
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_NE((*notes)[0].find("「user-own」已恢复为用户自己原有的配置"), std::string::npos) << (*notes)[0];
}

// Only the copy kept at the take-over gives the user's entry back: a name that was free then (or
// taken by a build that kept no such copy) is simply removed, though an older copy holds an entry
// of that name; a taken name gets the entry of its own copy, not an older copy's older token.
TEST_F(McpListSync, OnlyTheCopyKeptAtTheTakeOverGivesTheUsersEntryBack)
{
    const fs::path claude_json = home.home() / ".claude.json";
    const fs::path backups = home.app_data() / "config-backups";
    const std::string older = R"({"mcpServers": {"srv": {"command": "mine", "env": {"TOKEN": "old-token"}}}})";
    const std::string latest = R"({"mcpServers": {"srv": {"command": "mine", "env": {"TOKEN": "new-token"}}}})";
    struct TakeOverCase {
        const char* name;
        const char* recorded_copy;  // the copy named at the take-over; null when the name was free
        json expected;              // the file's servers once the program's server goes
    };
    const TakeOverCase cases[] = {
        {"name free at take-over", nullptr, json::object()},
        {"name taken", "claude.json.20250301-000000.bak", json::parse(latest)["mcpServers"]},
    };
    for (const auto& take : cases) {
        fs::remove_all(backups);
        fs::remove(home.app_data() / "mcp_synced_servers.json");
        write_file(backups / "claude.json.20250101-000000.bak", older, 0600);
        write_file(backups / "claude.json.20250301-000000.bak", latest, 0600);
        write_file(claude_json, R"({"mcpServers": {"srv": {"command": "program-server"}}})");
        ASSERT_TRUE(tools::record_synced_entries(claude_json, {{"srv", json::parse(R"({"command": "program-server"})")}}));
        if (take.recorded_copy)
            tools::record_takeover_copy(claude_json, backups / take.recorded_copy, {"srv"});
        const auto notes = tools::write_tool_mcp_config("claude-code", {});
        ASSERT_TRUE(notes) << take.name << ": " << notes.error().text;
        EXPECT_EQ(json::parse(read_file(claude_json))["mcpServers"], take.expected) << take.name;
        const auto restored = std::ranges::count_if(*notes, [](const std::string& note) {
            return note.find("已恢复为用户自己原有的配置") != std::string::npos;
        });
        EXPECT_EQ(restored, take.recorded_copy ? 1 : 0) << take.name;
    }
}

// A record of a release that kept server ids alone: those entries are the program's as they stand,
// so changing one neither copies the file nor says it was edited by hand.
TEST_F(McpListSync, AnIdRecordedWithoutItsEntryCountsAsWrittenByTheProgram)
{
    const fs::path claude_json = home.home() / ".claude.json";
    write_file(claude_json, R"({"mcpServers": {"fixture-server": {"args": ["server.js"], "command": "node"}}})");
    write_file(home.app_data() / "mcp_synced_servers.json",
               json{{"files", {{claude_json.string(), {"fixture-server"}}}}}.dump(), 0600);
    auto changed = server("fixture-server", "stdio");
    changed.command = "node";
    changed.args = R"(["server.js", "--port", "1"])";
    const auto notes = tools::write_tool_mcp_config("claude-code", std::vector{changed});
    ASSERT_TRUE(notes) << notes.error().text;
    EXPECT_TRUE(notes->empty()) << (*notes)[0];
    EXPECT_EQ(json::parse(read_file(claude_json))["mcpServers"]["fixture-server"]["args"].size(), 3u);
    EXPECT_FALSE(fs::exists(home.app_data() / "config-backups"));
}

}  // namespace

namespace {

// A server's token goes into the tool's file only for its owner: a sync that writes env or header
// values makes the file private and says so; one without any keeps the file's mode.
TEST(McpListSyncModes, AFileASyncPutsATokenIntoIsItsOwnersAlone)
{
    struct SyncCase {
        const char* tool_id;
        fs::path (*file)(const TempHome&);
        const char* env;
        mode_t after;
    };
    const auto claude = [](const TempHome& home) { return home.home() / ".claude.json"; };
    const auto codex = [](const TempHome& home) { return home.home() / ".codex/config.toml"; };
    const SyncCase cases[] = {
        {"claude-code", claude, R"({"GITHUB_TOKEN": "ghp-secret"})", 0600},
        {"codex", codex, R"({"GITHUB_TOKEN": "ghp-secret"})", 0600},
        {"claude-code", claude, R"({"BRAVE_API_KEY": ""})", 0644},
        {"codex", codex, R"({"BRAVE_API_KEY": ""})", 0644},
    };
    for (const auto& item : cases) {
        TempHome home;
        const fs::path file = item.file(home);
        write_file(file, "", 0644);
        auto stdio = server("files", "stdio");
        stdio.command = "npx";
        stdio.env = item.env;
        const auto notes = tools::write_tool_mcp_config(item.tool_id, std::vector{stdio});
        ASSERT_TRUE(notes) << notes.error().text;
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, item.after) << item.tool_id << " " << item.env;
        EXPECT_EQ(std::ranges::count(*notes, tools::secret_file_mode_note(file, 0644, 0600)), item.after == 0600 ? 1 : 0)
            << item.tool_id << " " << item.env;
    }
}

}  // namespace
// Claude Code's two files change together: the state file failing (its sibling blocked, as a full
// disk would) leaves the settings file as it was, and the record names no server the files lack.
TEST_F(McpListSync, ASyncWhoseSecondFileFailsLeavesTheFirstAsItWas)
{
    const fs::path settings = home.home() / ".claude/settings.json";
    const std::string before = R"({"mcpServers": {"mine": {"command": "mine"}}})";
    write_file(settings, before);
    fs::create_directories(home.home() / ".claude.tmp/blocker");
    auto files = server("files", "stdio");
    files.command = "npx";
    const std::vector servers{files};
    const auto written = tools::write_tool_mcp_config("claude-code", servers);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("写入临时文件失败: ")) << written.error().text;
    EXPECT_EQ(read_file(settings), before);
    EXPECT_FALSE(fs::exists(home.home() / ".claude.json"));
    // Named as pending, so a later sync of the file removes it should it be there after all.
    fs::remove_all(home.home() / ".claude.tmp");
    ASSERT_TRUE(tools::write_tool_mcp_config("claude-code", {}));
    EXPECT_EQ(read_file(settings), before);
}
