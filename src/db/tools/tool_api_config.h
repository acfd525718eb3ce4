// The provider a managed tool uses: reading its key, base URL and model for the chat and its
// helpers, and switching it to another provider, which also rewrites the tool's own configuration
// file through the writer the caller hands in (the database layer knows no tool files).
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include "db/tools/providers.h"
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::db {

// JSON members "api_key", "base_url", "model", "provider_id", "provider_name" (strings) and
// "openai_chat", in this order.
struct ToolApiConfig {
    std::string api_key;  // plain, never empty
    std::string base_url;
    std::string model;    // the pair's "default", else the provider's own, or empty
    std::string provider_id;
    std::string provider_name;
    bool openai_chat = true;  // the provider serves the OpenAI chat form the chat speaks
};
void to_json(ordered_json& out, const ToolApiConfig& config);

// The tool's active provider (its cli_tools.active_provider_id, used as stored), else of the enabled
// providers in sort order, then id order, the first whose key reads back (the first of them all
// when none does); that provider's key and base URL; and
// the "default" of the (tool, provider) model mapping, else of the provider's mapping for any tool
// (the model the user gave the provider itself). Fails with "工具 '{}' 未配置活跃 Provider",
// "Provider '{}' 不存在: {}", "Provider '{}' 未配置 API Key" (also for a stored key that does not
// unscramble), the lock's or SQLite's text. Traces each step to the debug log, the key only by its
// length. Holds the lock for all of it; any thread.
Result<ToolApiConfig> get_tool_api_config(const Database& database, std::string_view tool_id);

// What a chat round needs of the configuration before it is sent: a provider that serves the
// OpenAI chat form ("该供应商未提供 OpenAI 兼容接口（/chat/completions），对话需要此接口") and a
// model ("该供应商未设置模型"), each naming the provider, rather than a round bound to fail.
Result<> require_chat_model(const ToolApiConfig& config);

// Makes the provider the one the tool's chat answers with, and nothing else: sets
// cli_tools.active_provider_id and writes no tool file. For a tool that is not installed, whose
// file the switch has nowhere to write. Fails with "Provider '{}' 不存在", "工具 '{}' 不存在" or
// SQLite's text. Any thread.
Result<> set_chat_provider(const Database& database, std::string_view tool_id, std::string_view provider_id);

// The model a switch stores when the pair has none yet: the built-in table by provider id, else
// "gpt-3.5-turbo".
std::string_view builtin_default_model(std::string_view provider_id);

// What a switch hands the tool's writer.
struct SwitchedProvider {
    std::string name;
    std::string base_url;
    std::string api_key;  // plain; empty when the provider has none
    std::string model;
    ApiForms api_forms;
};

// Writes the chosen provider into the tool's own configuration file. Answers success or the
// writer's error text.
using ToolConfigWriter = std::function<Result<>(std::string_view tool_id, const SwitchedProvider& provider)>;

// Makes the provider the tool's active one: sets cli_tools.active_provider_id, reads the provider
// and the tool's name, writes the pair's row of tool_provider_configs with active 1 and the model
// (the pair's stored non-empty "default" when there is one, so a model the user chose survives,
// else builtin_default_model), then releases the lock and calls `write`, and keeps those changes
// only when the write succeeded. Answers the provider's
// name. Fails with SQLite's text (the foreign-key refusal of an unknown provider included, and
// "Query returned no rows" for an unknown tool), "Provider {} not found: {}", or "写入配置失败: {}"
// with the writer's text. A failure, the writer's included, leaves the database as it was. Any thread.
// Before the files are written, the switch stores its pending mark (pending_switches); a kill
// before the switch is kept leaves it for the next start. A failed write puts the mark back as it
// was before the switch.
Result<std::string> switch_tool_provider(const Database& database, std::string_view tool_id,
                                         std::string_view provider_id, const ToolConfigWriter& write);

// A change of a tool's provider, or of its provider's address or key, that its files may not hold
// yet: a row of the settings table "tool_switch_pending:{tool id}" naming the provider the files
// are to hold, stored in the transaction that makes the change and cleared by the switch that
// writes the files (switch_tool_provider). What a kill left is settled at start: the switch done
// again, or, when that cannot be, the files written from the tool's active provider.
inline constexpr std::string_view pending_switch_prefix = "tool_switch_pending:";
struct PendingSwitch {
    std::string tool_id;
    std::string provider_id;
};
std::string pending_switch_key(std::string_view tool_id);
// Every pending mark, by tool id. Fails with SQLite's text.
Result<std::vector<PendingSwitch>> pending_switches(const Database& database);
// For operations that hold the lock, inside their transaction.
Result<> store_pending_switch(Connection& connection, std::string_view tool_id, std::string_view provider_id);
Result<> clear_pending_switch(Connection& connection, std::string_view tool_id);
Result<> clear_pending_switch(const Database& database, std::string_view tool_id);
// Marks every tool whose active provider is `provider_id` (every tool with an active provider,
// when none is given) as pending on that provider.
Result<> mark_tools_pending(Connection& connection, std::optional<std::string_view> provider_id);

}  // namespace orvane::db
