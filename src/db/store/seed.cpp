// The seed tables. Provider addresses and sign-up pages are values of the build.
#include "db/store/seed.h"

#include "db/store/connection.h"
#include "db/store/database.h"

#include <string_view>

namespace orvane::db {

namespace {

// Rows of the tables below are filled by position and nearly all fields have the same type, so
// swapping two fields here would compile and put values into the wrong columns.
struct SeedTool {
    std::string_view id, name, config_type, description;
};

struct SeedProvider {
    std::string_view id, name, base_url, icon, category;
    // Values need be neither unique nor without gaps: 5 is free, and the provider of version 14
    // shares 1 with a row below.
    int sort_order;
    std::string_view signup_url;  // empty: stored as NULL
};

// args and env are stored as the text they are. Nothing here parses them, so a JSON mistake would
// pass the seeding unnoticed.
struct SeedMcpServer {
    std::string_view id, name, args;  // args: the text of a JSON array
    std::string_view env;             // the text of a JSON object; empty: stored as NULL
    // Only the starting value: a row already in the file keeps the one it has.
    int enabled;
};

// The id is the primary key and is referenced by other tables. A changed id here adds a second row
// to existing files instead of renaming the first, and a changed name or description reaches only
// files that lack the row.
constexpr SeedTool seed_tools[] = {
    {"claude-code", "Claude Code", "json", "AI 编程助手 - Anthropic"},
    {"claude-desktop", "Claude Desktop", "json", "Claude 桌面客户端"},
    {"codex", "Codex", "json", "AI 编程助手 - OpenAI"},
    {"gemini-cli", "Gemini CLI", "toml", "AI 编程助手 - Google"},
    {"opencode", "OpenCode", "json", "开源 AI 编程助手"},
    {"deepseek-cli", "DeepSeek CLI", "json", "AI 编程助手 - DeepSeek"},
    {"openclaw", "OpenClaw", "json", "开源 AI 编程助手"},
    {"rederi-agent", "Rederi Agent", "yaml", "自主 AI 编程助手"},
    {"grok-build", "Grok Build", "json", "AI 编程助手 - xAI"},
    {"qoder-cli", "Qoder CLI", "json", "AI 编程助手 - 阿里云"},
};

// A new address here does not reach files that already have the row. For a provider that also
// stands in seed_forms, the address must be changed there as well.
constexpr SeedProvider seed_providers[] = {
    {"olvu-api", "olVu API (统一中转)", "https://api.olvu.net/v1", "🔑", "relay", 0, "https://olvu.net"},
    {"deepseek", "DeepSeek", "https://api.deepseek.com/v1", "🟢", "domestic", 1, "https://platform.deepseek.com/api_keys"},
    {"zhipu", "智谱 GLM", "https://open.bigmodel.cn/api/paas/v4", "🔵", "domestic", 2,
     "https://open.bigmodel.cn/usercenter/apikeys"},
    {"minimax", "MiniMax", "https://api.minimax.chat/v1", "🟡", "domestic", 3,
     "https://platform.minimaxi.com/user-center/basic-information/interface-key"},
    {"kimi", "Kimi (月之暗面)", "https://api.moonshot.cn/v1", "🌙", "domestic", 4,
     "https://platform.moonshot.cn/console/api-keys"},
    {"siliconflow", "硅基流动", "https://api.siliconflow.cn/v1", "\u26A1", "domestic", 6,
     "https://cloud.siliconflow.cn/account/ak"},
    {"qwen", "通义千问", "https://dashscope.aliyuncs.com/compatible-mode/v1", "\u2601\uFE0F", "domestic", 7,
     "https://bailian.console.aliyun.com/?apiKey=1"},
    {"wenxin", "文心一言", "https://qianfan.baidubce.com/v2", "💬", "domestic", 8,
     "https://console.bce.baidu.com/iam/#/iam/apikey/list"},
    {"hunyuan", "混元(Tencent)", "https://api.hunyuan.cloud.tencent.com/v1", "🐉", "domestic", 9,
     "https://console.cloud.tencent.com/hunyuan/api-key"},
    {"stepfun", "阶跃星辰", "https://api.stepfun.com/v1", "🪜", "domestic", 10, "https://platform.stepfun.com/interface-key"},
    {"baidu", "百度千帆", "https://aip.baidubce.com/rpc/2.0/ai_custom/v1", "🐻", "domestic", 11,
     "https://console.bce.baidu.com/qianfan/overview"},
    {"openai", "OpenAI", "https://api.openai.com/v1", "🤖", "official", 20, "https://platform.openai.com/api-keys"},
    {"anthropic", "Anthropic(Claude)", "https://api.anthropic.com/v1", "🧠", "official", 21,
     "https://console.anthropic.com/settings/keys"},
    {"google", "Google(Gemini)", "https://generativelanguage.googleapis.com/v1beta", "✨", "official", 22,
     "https://aistudio.google.com/app/apikey"},
    {"mistral", "Mistral AI", "https://api.mistral.ai/v1", "🌊", "overseas", 23, "https://console.mistral.ai/api-keys"},
    {"groq", "Groq", "https://api.groq.com/openai/v1", "\u26A1", "overseas", 24, "https://console.groq.com/keys"},
    {"cohere", "Cohere", "https://api.cohere.ai/v1", "🔷", "overseas", 25, "https://dashboard.cohere.com/api-keys"},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "🔀", "relay", 26, "https://openrouter.ai/keys"},
    {"ollama", "Ollama(本地)", "http://localhost:11434/v1", "🦙", "official", 27, ""},
    {"nvidia", "NVIDIA NIM", "https://integrate.api.nvidia.com/v1", "🟩", "overseas", 28, "https://build.nvidia.com/"},
};

// The wire forms the vendors publish beside the OpenAI chat form of a seed row (db/tools/providers.h
// names them), with the base each is reached at. A row whose address the user changed keeps what it
// has; every other provider serves the OpenAI chat form at its base_url alone.
struct SeedForms {
    // Both must equal the seeded row exactly, since the UPDATE compares them as text.
    std::string_view id, base_url;  // the seed row, as seeded
    // Each object lists openai-chat too, and not always at base_url: for google the seeded base
    // ends in /v1beta, while its chat form is at /v1beta/openai.
    std::string_view forms;         // the text of the api_forms object
};

// An entry whose address differs from its row in seed_providers matches nothing, and the provider
// then keeps NULL without any error. Neighbouring raw strings join into one text, so the comma
// between two members has to be inside one of them.
constexpr SeedForms seed_forms[] = {
    {"openai", "https://api.openai.com/v1",
     R"({"openai-chat":"https://api.openai.com/v1","openai-responses":"https://api.openai.com/v1"})"},
    {"anthropic", "https://api.anthropic.com/v1",
     R"({"anthropic":"https://api.anthropic.com","openai-chat":"https://api.anthropic.com/v1"})"},
    {"google", "https://generativelanguage.googleapis.com/v1beta",
     R"({"gemini":"https://generativelanguage.googleapis.com",)"
     R"("openai-chat":"https://generativelanguage.googleapis.com/v1beta/openai"})"},
    {"deepseek", "https://api.deepseek.com/v1",
     R"({"anthropic":"https://api.deepseek.com/anthropic","openai-chat":"https://api.deepseek.com/v1"})"},
    {"zhipu", "https://open.bigmodel.cn/api/paas/v4",
     R"({"anthropic":"https://open.bigmodel.cn/api/anthropic","openai-chat":"https://open.bigmodel.cn/api/paas/v4"})"},
    {"kimi", "https://api.moonshot.cn/v1",
     R"({"anthropic":"https://api.moonshot.cn/anthropic","openai-chat":"https://api.moonshot.cn/v1"})"},
    {"minimax", "https://api.minimax.chat/v1",
     R"({"anthropic":"https://api.minimaxi.com/anthropic","openai-chat":"https://api.minimax.chat/v1"})"},
    {"qwen", "https://dashscope.aliyuncs.com/compatible-mode/v1",
     R"({"anthropic":"https://dashscope.aliyuncs.com/apps/anthropic",)"
     R"("openai-chat":"https://dashscope.aliyuncs.com/compatible-mode/v1"})"},
    {"openrouter", "https://openrouter.ai/api/v1",
     R"({"anthropic":"https://openrouter.ai/api","openai-chat":"https://openrouter.ai/api/v1",)"
     R"("openai-responses":"https://openrouter.ai/api/v1"})"},
    {"groq", "https://api.groq.com/openai/v1",
     R"({"openai-chat":"https://api.groq.com/openai/v1","openai-responses":"https://api.groq.com/openai/v1"})"},
    {"ollama", "http://localhost:11434/v1",
     R"({"anthropic":"http://localhost:11434","openai-chat":"http://localhost:11434/v1",)"
     R"("openai-responses":"http://localhost:11434/v1"})"},
};

// %USERPROFILE% stays as it stands: whoever starts the server expands it.
constexpr SeedMcpServer seed_mcp_servers[] = {
    {"filesystem", "文件系统访问", R"(["-y", "@modelcontextprotocol/server-filesystem", "%USERPROFILE%"])", "", 1},
    {"git", "Git 操作", R"(["-y", "@modelcontextprotocol/server-git"])", "", 0},
    {"sqlite", "SQLite 数据库", R"(["-y", "@modelcontextprotocol/server-sqlite", ":memory:"])", "", 0},
    {"postgres", "PostgreSQL 数据库", R"(["-y", "@modelcontextprotocol/server-postgres"])",
     R"({"DATABASE_URL": "postgresql://localhost:5432/test"})", 0},
    {"brave-search", "Brave 搜索", R"(["-y", "@modelcontextprotocol/server-brave-search"])",
     R"({"BRAVE_API_KEY": ""})", 0},
    {"google-maps", "Google 地图", R"(["-y", "@modelcontextprotocol/server-google-maps"])",
     R"({"GOOGLE_MAPS_API_KEY": ""})", 0},
    {"everart", "EverArt 图像生成", R"(["-y", "everart"])", R"({"EVERART_API_KEY": ""})", 0},
    {"fetch", "网页抓取", R"(["-y", "@modelcontextprotocol/server-fetch"])", "", 0},
    {"memory", "内存/知识图谱", R"(["-y", "@modelcontextprotocol/server-memory"])", "", 1},
    {"puppeteer", "浏览器自动化", R"(["-y", "@modelcontextprotocol/server-puppeteer"])", "", 1},
    {"slack", "Slack 通知", R"(["-y", "@modelcontextprotocol/server-slack"])",
     R"({"SLACK_BOT_TOKEN": "", "SLACK_TEAM_ID": ""})", 0},
};

// Runs one statement for one table row, an UPDATE as well as an INSERT. Success means that the
// statement ran, not that a row changed.
template <class Bind>
Result<> insert_row(Connection& connection, std::string_view sql, Bind&& bind)
{
    // The SQL text is the same for each row of a table, so after the first row the statement can
    // come from the connection's cache. It is handed back when this function returns, in time for
    // the next row.
    auto statement = TRY(connection.prepare(sql));
    // The callback returns nothing; a failed bind stays in the statement and comes out when it is
    // stepped.
    bind(statement);
    return statement.run();
}

// Gives back the statement so that further binds can be chained. The sign-up page of ollama is
// empty and becomes NULL; the env of brave-search is not and is bound as text.
Statement& bind_or_null(Statement& statement, int index, std::string_view text)
{
    return text.empty() ? statement.bind(index, nullptr) : statement.bind(index, text);
}

}  // namespace

// Runs at every open, after the last migration, because it writes api_key_signup_url (version 6)
// and api_forms (version 25). Rows are matched by id: those present stay as they are, those
// missing are added, also when they had been deleted. There is no transaction, so rows written
// before a failure remain, and the next start passes over them and adds the rest.
Result<> seed_defaults(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<> {
        for (const auto& tool : seed_tools) {
            // config_path is NOT NULL without a default, so the empty text has to be given: OR
            // IGNORE also skips a row that breaks NOT NULL, and the tool would be missing without
            // an error.
            TRY(insert_row(connection,
                           "INSERT OR IGNORE INTO cli_tools (id, name, config_type, config_path, enabled, description) "
                           "VALUES (?1,?2,?3,'',1,?4)",
                           [&](Statement& row) {
                               row.bind(1, tool.id).bind(2, tool.name).bind(3, tool.config_type).bind(4, tool.description);
                           }));
        }
        for (const auto& provider : seed_providers) {
            // The key, the prices and api_forms are not named and start as NULL; enabled takes its
            // default of 1.
            TRY(insert_row(connection,
                           "INSERT OR IGNORE INTO providers (id, name, base_url, icon, category, sort_order, "
                           "api_key_signup_url) VALUES (?1,?2,?3,?4,?5,?6,?7)",
                           [&](Statement& row) {
                               row.bind(1, provider.id).bind(2, provider.name).bind(3, provider.base_url);
                               row.bind(4, provider.icon).bind(5, provider.category).bind(6, provider.sort_order);
                               bind_or_null(row, 7, provider.signup_url);
                           }));
        }
        // A row still without forms, as the earlier releases left every row, gets them.
        for (const auto& forms : seed_forms) {
            // This has to follow the provider loop, or a new file would have no rows to update.
            // With deepseek at its seeded address and no forms, the first start fills them in; at
            // the next, IS NULL no longer holds and the row is left alone. An address changed by
            // the user matches no row, which is no failure.
            TRY(insert_row(connection,
                           "UPDATE providers SET api_forms = ?2 WHERE id = ?1 AND base_url = ?3 AND api_forms IS NULL",
                           [&](Statement& row) { row.bind(1, forms.id).bind(2, forms.forms).bind(3, forms.base_url); }));
        }
        for (const auto& server : seed_mcp_servers) {
            // The transport is fixed to stdio, so the row has a command and arguments and its url
            // is NULL.
            TRY(insert_row(connection,
                           "INSERT OR IGNORE INTO mcp_servers (id, name, transport, command, args, env, url, enabled) "
                           "VALUES (?1, ?2, 'stdio', ?3, ?4, ?5, NULL, ?6)",
                           [&](Statement& row) {
                               // Each of these servers is started through npx, and each args array
                               // begins with -y, which lets npx install a package without asking.
                               row.bind(1, server.id).bind(2, server.name).bind(3, "npx").bind(4, server.args);
                               bind_or_null(row, 5, server.env).bind(6, server.enabled);
                           }));
        }
        // Reached only when every statement ran; the first failure has already left through TRY
        // and makes open_path fail.
        return {};
    });
}

}  // namespace orvane::db
