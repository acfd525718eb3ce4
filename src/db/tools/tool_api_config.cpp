// The tool-provider link: the read of the chat's provider settings and the provider switch.
#include "db/tools/tool_api_config.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/store/debug_log.h"
#include "db/store/settings.h"
#include "db/tools/api_key_scramble.h"
#include "db/tools/model_mapping.h"
#include "db/tools/providers.h"

#include <array>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <utility>

namespace orvane::db {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> builtin_models = {{
    {"deepseek", "deepseek-chat"},
    {"zhipu", "glm-4"},
    {"minimax", "abab6.5-chat"},
    {"kimi", "moonshot-v1-8k"},
    {"siliconflow", "deepseek-ai/DeepSeek-V2"},
    {"qwen", "qwen-turbo"},
    {"wenxin", "ernie-bot"},
    {"hunyuan", "hunyuan-lite"},
    {"stepfun", "step-1-8k"},
    {"openai", "gpt-3.5-turbo"},
    {"anthropic", "claude-3-haiku"},
    {"google", "gemini-pro"},
    {"mistral", "mistral-small"},
    {"groq", "llama3-8b-8192"},
    {"cohere", "command-r"},
    {"openrouter", "openai/gpt-3.5-turbo"},
    {"ollama", "llama2"},
    {"nvidia", "meta/llama3-8b-instruct"},
    {"volcengine", "doubao-seed-2-0-pro-260215"},
}};

// A text in the debug log's quoted form: quotation marks around it, `"` and `\` escaped.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The provider the tool uses: its active one as stored, else the first enabled one whose key
// reads back (a provider without one can never answer), else the first enabled one, whose missing
// key the caller then names.
Result<std::optional<std::string>> chosen_provider(Connection& connection, std::string_view tool_id)
{
    auto active = TRY(connection.prepare("SELECT active_provider_id FROM cli_tools WHERE id = ?1"));
    active.bind(1, tool_id);
    if (TRY(active.step()))
        if (auto id = TRY(active.optional_text(0)))
            return id;
    auto enabled = TRY(connection.prepare(
        "SELECT id, api_key FROM providers WHERE enabled = 1 ORDER BY sort_order ASC, id ASC"));
    std::optional<std::string> first;
    std::optional<ScrambleKeys> keys;  // read once, and only when a stored key needs it
    while (TRY(enabled.step())) {
        std::string id = TRY(enabled.text(0));
        if (!first)
            first = id;
        const auto stored = TRY(enabled.optional_text(1));
        if (!stored || stored->empty())
            continue;
        if (!keys)
            keys = scramble_keys(connection);
        if (usable_api_key(decrypt_api_key(*stored, *keys)))
            return std::optional<std::string>(std::move(id));
    }
    return first;
}

struct KeyAndUrl {
    std::optional<std::string> api_key;  // as stored
    std::string base_url;
    std::string name;
    bool openai_chat = true;  // its forms include the OpenAI chat form
};

Result<KeyAndUrl> provider_key_and_url(Connection& connection, std::string_view provider_id)
{
    auto statement = TRY(connection.prepare("SELECT api_key, base_url, name, api_forms FROM providers WHERE id = ?1"));
    statement.bind(1, provider_id);
    TRY(statement.expect_row());
    KeyAndUrl out{TRY(statement.optional_text(0)), TRY(statement.text(1)), TRY(statement.text(2))};
    out.openai_chat = api_forms_from_text(TRY(statement.optional_text(3)), out.base_url).contains("openai-chat");
    return out;
}

// The model the provider was given for any tool (the quick configuration and the provider form
// store it for every tool at once), for a pair that has none of its own.
Result<std::string> provider_own_model(Connection& connection, std::string_view provider_id)
{
    auto statement = TRY(connection.prepare("SELECT model_mapping FROM tool_provider_configs "
                                            "WHERE provider_id = ?1 AND model_mapping IS NOT NULL ORDER BY tool_id"));
    statement.bind(1, provider_id);
    while (TRY(statement.step()))
        if (auto model = mapping_default(TRY(statement.text(0))); model && !model->empty())
            return std::move(*model);
    return std::string();
}

// The pair's mapping text: some text, none for no row, or the database's failure.
Result<std::optional<std::string>> pair_mapping(Connection& connection, std::string_view tool_id,
                                                std::string_view provider_id)
{
    auto statement = TRY(connection.prepare("SELECT COALESCE(model_mapping, '{}') FROM tool_provider_configs "
                                            "WHERE tool_id = ?1 AND provider_id = ?2 LIMIT 1"));
    statement.bind(1, tool_id).bind(2, provider_id);
    if (!TRY(statement.step()))
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(statement.text(0)));
}

Result<ToolApiConfig> read_tool_api_config(Connection& connection, std::string_view tool_id)
{
    const auto provider_id = TRY(chosen_provider(connection, tool_id));
    write_debug_log(fmt::format("[get_tool_api_config] provider_id={}",
                                provider_id ? "Some(" + debug_quoted(*provider_id) + ")" : std::string("None")));
    if (!provider_id)
        return fail(fmt::format("工具 '{}' 未配置活跃 Provider", tool_id));
    write_debug_log(fmt::format("[get_tool_api_config] pid={}", *provider_id));

    auto provider = provider_key_and_url(connection, *provider_id);
    if (!provider)
        return fail(fmt::format("Provider '{}' 不存在: {}", *provider_id, provider.error().text),
                    provider.error().detail);
    const ScrambleKeys keys = scramble_keys(connection);
    std::optional<std::string> handed_out;
    if (provider->api_key)
        handed_out = read_stored_key(*provider->api_key, keys);
    // A key that did not read back here (another install, computer or user): no key.
    const std::string api_key = usable_api_key(handed_out).value_or("");
    write_debug_log(
        fmt::format("[get_tool_api_config] api_key len={}, base_url={}", api_key.size(), provider->base_url));
    if (api_key.empty())
        return fail(fmt::format("Provider '{}' 未配置 API Key", *provider_id));

    write_debug_log(fmt::format("[get_tool_api_config] querying tool_id={}, provider_id={}", tool_id, *provider_id));
    const auto stored = pair_mapping(connection, tool_id, *provider_id);
    if (!stored)
        write_debug_log(fmt::format("[get_tool_api_config] mm_result=Err({})", stored.error().text));
    else if (*stored)
        write_debug_log(fmt::format("[get_tool_api_config] mm_result=Ok(Some({}))", debug_quoted(**stored)));
    else
        write_debug_log("[get_tool_api_config] mm_result=Ok(None)");
    if (!stored)
        return fail(stored.error());

    const std::string mapping = stored->value_or("{}");
    write_debug_log(fmt::format("[get_tool_api_config] mm_json={}", mapping));
    std::string model;
    if (const auto parsed = parse_json(mapping); !parsed) {
        write_debug_log(fmt::format("[get_tool_api_config] parse error: {}", parsed.error().detail));
    } else {
        model = mapping_default(mapping).value_or("");
        write_debug_log(fmt::format("[get_tool_api_config] parsed model='{}'", model));
    }
    if (model.empty())
        model = TRY(provider_own_model(connection, *provider_id));
    write_debug_log(fmt::format("[get_tool_api_config] returning model='{}'", model));
    return ToolApiConfig{api_key, provider->base_url, std::move(model), *provider_id, provider->name, provider->openai_chat};
}

// What the switch takes out of the database before it writes the tool's file.
struct SwitchRecord {
    std::string tool_name;
    SwitchedProvider provider;
};

Result<SwitchRecord> record_switch(Connection& connection, std::string_view tool_id, std::string_view provider_id)
{
    auto update = TRY(connection.prepare("UPDATE cli_tools SET active_provider_id = ?1 WHERE id = ?2"));
    TRY(update.bind(1, provider_id).bind(2, tool_id).run());

    auto provider = load_provider(connection, provider_id);
    if (provider && !*provider)
        provider = fail(no_rows_error);
    if (!provider)
        return fail(fmt::format("Provider {} not found: {}", provider_id, provider.error().text),
                    provider.error().detail);

    auto name = TRY(connection.prepare("SELECT name FROM cli_tools WHERE id = ?1"));
    name.bind(1, tool_id);
    TRY(name.expect_row());
    std::string tool_name = TRY(name.text(0));

    // A model stored for this pair (the quick configuration stores one before it activates) wins
    // over the built-in table.
    std::string model(builtin_default_model(provider_id));
    if (const auto stored = TRY(pair_mapping(connection, tool_id, provider_id)))
        if (auto chosen = mapping_default(*stored); chosen && !chosen->empty())
            model = std::move(*chosen);

    auto insert = TRY(connection.prepare("INSERT OR REPLACE INTO tool_provider_configs "
                                         "(tool_id, provider_id, model_mapping, active) VALUES (?1, ?2, ?3, 1)"));
    TRY(insert.bind(1, tool_id).bind(2, provider_id).bind(3, model_mapping_text(model)).run());

    const Provider& row = **provider;
    return SwitchRecord{std::move(tool_name), SwitchedProvider{row.name, row.base_url, usable_api_key(row.api_key).value_or(""),
                                                               std::move(model), row.api_forms}};
}

}  // namespace

void to_json(ordered_json& out, const ToolApiConfig& config)
{
    out = ordered_json::object();
    out["api_key"] = config.api_key;
    out["base_url"] = config.base_url;
    out["model"] = config.model;
    out["provider_id"] = config.provider_id;
    out["provider_name"] = config.provider_name;
    out["openai_chat"] = config.openai_chat;
}

Result<> require_chat_model(const ToolApiConfig& config)
{
    if (!config.openai_chat)
        return fail(fmt::format("该供应商未提供 OpenAI 兼容接口（/chat/completions），对话需要此接口（{}）", config.provider_name),
                    fmt::format("provider {} has no openai-chat form", config.provider_id));
    if (!config.model.empty())
        return {};
    return fail(fmt::format("该供应商未设置模型（{}）：请在「⚡ 一键配置」或供应商表单里选择模型", config.provider_name),
                fmt::format("provider {} has no model", config.provider_id));
}

Result<> set_chat_provider(const Database& database, std::string_view tool_id, std::string_view provider_id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        auto provider = TRY(connection.prepare("SELECT 1 FROM providers WHERE id = ?1"));
        provider.bind(1, provider_id);
        if (!TRY(provider.step()))
            return fail(fmt::format("Provider '{}' 不存在", provider_id));
        auto update = TRY(connection.prepare("UPDATE cli_tools SET active_provider_id = ?1 WHERE id = ?2"));
        TRY(update.bind(1, provider_id).bind(2, tool_id).run());
        if (connection.changes() == 0)
            return fail(fmt::format("工具 '{}' 不存在", tool_id));
        return {};
    });
}

Result<ToolApiConfig> get_tool_api_config(const Database& database, std::string_view tool_id)
{
    write_debug_log(fmt::format("[get_tool_api_config] tool_id={}", tool_id));
    return database.with_connection(
        [&](Connection& connection) { return read_tool_api_config(connection, tool_id); });
}

std::string_view builtin_default_model(std::string_view provider_id)
{
    for (const auto& [id, model] : builtin_models)
        if (id == provider_id)
            return model;
    return "gpt-3.5-turbo";
}

namespace {

bool same_switch(const SwitchedProvider& one, const SwitchedProvider& other)
{
    return one.name == other.name && one.base_url == other.base_url && one.api_key == other.api_key &&
           one.model == other.model && one.api_forms == other.api_forms;
}

}  // namespace

Result<std::string> switch_tool_provider(const Database& database, std::string_view tool_id,
                                         std::string_view provider_id, const ToolConfigWriter& write)
{
    // One switch at a time, so two never write a tool's files in one order and store in the other.
    static std::mutex switching;
    std::lock_guard one_at_a_time(switching);
    // The switch is tried once and rolled back, to learn what the file needs and meet every refusal
    // as the switch itself would; the pending mark is stored in its place, the files are written, and
    // the switch is kept, clearing the mark, in one transaction once they took the write. A kill at
    // any point leaves the mark, which the next start settles. The lock is not held while the file
    // is written, so the write never holds up the database.
    std::optional<std::string> marked_before;
    auto record = TRY(database.with_connection([&](Connection& connection) -> Result<SwitchRecord> {
        Result<SwitchRecord> tried = fail("not run");
        bool ran = false;
        auto outcome = connection.transaction([&]() -> Result<> {
            tried = record_switch(connection, tool_id, provider_id);
            ran = true;
            return fail("rolled back");
        });
        if (!ran)
            return std::unexpected(std::move(outcome).error());
        if (!tried)
            return tried;
        TRY(connection.transaction([&]() -> Result<> {
            marked_before = TRY(read_setting(connection, pending_switch_key(tool_id)));
            return store_pending_switch(connection, tool_id, provider_id);
        }));
        return tried;
    }));
    // A provider changed while the files were written (its address, by an import) is written again.
    for (int round = 0;; ++round) {
        if (auto written = write(tool_id, record.provider); !written) {
            // The files stay as they were (they are written together or not at all). The mark goes
            // back to what it was, or names the tool's provider as stored: the next start then writes
            // the files from what the database holds, whatever else changed meanwhile.
            (void)database.with_connection([&](Connection& connection) {
                return connection.transaction([&]() -> Result<> {
                    if (marked_before)
                        return store_pending_switch(connection, tool_id, *marked_before);
                    auto active = TRY(connection.prepare("SELECT active_provider_id FROM cli_tools WHERE id = ?1"));
                    active.bind(1, tool_id);
                    if (TRY(active.step()))
                        if (const auto id = TRY(active.optional_text(0)); id && !id->empty())
                            return store_pending_switch(connection, tool_id, *id);
                    return clear_pending_switch(connection, tool_id);
                });
            });
            return fail(fmt::format("写入配置失败: {}", written.error().text), written.error().detail);
        }
        bool again = false;
        TRY(database.with_connection([&](Connection& connection) {
            return connection.transaction([&]() -> Result<> {
                auto now = TRY(record_switch(connection, tool_id, provider_id));
                again = !same_switch(now.provider, record.provider) && round < 3;
                if (again) {
                    record = std::move(now);
                    return store_pending_switch(connection, tool_id, provider_id);
                }
                return clear_pending_switch(connection, tool_id);
            });
        }));
        if (!again)
            break;
    }
    spdlog::info("切换 {} 的 Provider 为: {}", record.tool_name, record.provider.name);
    return record.provider.name;
}

std::string pending_switch_key(std::string_view tool_id)
{
    return fmt::format("{}{}", pending_switch_prefix, tool_id);
}

Result<> store_pending_switch(Connection& connection, std::string_view tool_id, std::string_view provider_id)
{
    auto statement = TRY(connection.prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now'))"));
    return statement.bind(1, pending_switch_key(tool_id)).bind(2, provider_id).run();
}

Result<> clear_pending_switch(Connection& connection, std::string_view tool_id)
{
    auto statement = TRY(connection.prepare("DELETE FROM settings WHERE key = ?1"));
    return statement.bind(1, pending_switch_key(tool_id)).run();
}

Result<> clear_pending_switch(const Database& database, std::string_view tool_id)
{
    return database.with_connection([&](Connection& connection) { return clear_pending_switch(connection, tool_id); });
}

Result<> mark_tools_pending(Connection& connection, std::optional<std::string_view> provider_id)
{
    auto statement = TRY(connection.prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) "
        "SELECT ?1 || id, active_provider_id, datetime('now') FROM cli_tools "
        "WHERE active_provider_id IS NOT NULL AND active_provider_id <> '' AND (?2 IS NULL OR active_provider_id = ?2)"));
    statement.bind(1, pending_switch_prefix);
    if (provider_id)
        statement.bind(2, *provider_id);
    else
        statement.bind(2, nullptr);
    return statement.run();
}

Result<std::vector<PendingSwitch>> pending_switches(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<std::vector<PendingSwitch>> {
        auto statement = TRY(connection.prepare(
            "SELECT substr(key, length(?1) + 1), value FROM settings WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key"));
        statement.bind(1, pending_switch_prefix);
        std::vector<PendingSwitch> pending;
        while (TRY(statement.step()))
            pending.push_back({TRY(statement.text(0)), TRY(statement.optional_text(1)).value_or("")});
        return pending;
    });
}

}  // namespace orvane::db
