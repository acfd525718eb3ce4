// Bodies of the commands around the managed tools' configuration: switching a tool's provider (one
// tool, or every tool of a configuration template), reading the tools' files back for display, the
// template store and the usage alerts. Each takes the page's argument object as the frame decoded
// it and answers the JSON result (null for none) or the error text unchanged. Command thread.
#pragma once
#include "commands/frame.h"
#include "db/forward.h"
#include "tools/config/config_writer.h"
#include <optional>
#include <string_view>

namespace orvane::commands {

// What a switch knows beside the provider: every provider's key and addresses, and the workspace
// folder the tools run in.
tools::SwitchSurroundings switch_surroundings(const db::Database& database);

// Switches every tool that has an active provider and a writer to it again, so its files hold it as
// this build writes them (member-level, keeping what else they hold); with `provider_id`, only the
// tools using that provider (its address changed). Answers the notes, each after its tool's name, a
// failed tool's error among them; the others go on. Any thread.
tools::ConfigNotes switch_tools_again(const db::Database& database,
                                      std::optional<std::string_view> provider_id = std::nullopt);

// At start: switch_tools_again, once, for a profile whose tools a build of another file layout
// switched (or that predates the setting); its notes are logged and kept in the setting
// switch_notes_setting for the page to show. Before the page is served.
void switch_tools_again_after_upgrade(const db::Database& database);
inline constexpr std::string_view switch_notes_setting = "tool_switch_notes";

// providers.cpp
// Hands a running gateway that sends a provider's stored key that key as the database holds it now
// (none once the key or the provider is gone). After every command that may change stored keys, so
// that a key the user changed, cleared, removed or imported over is not sent on (db).
void refresh_gateway_key(Context& context);
Result<ordered_json> delete_provider(Context&, const json& args);       // id (db)
Result<ordered_json> set_provider_api_key(Context&, const json& args);  // providerId, apiKey (db)

// tool_config.cpp
Result<ordered_json> activate_provider_for_tool(Context&, const json& args);  // toolId, providerId, db → name or reset notes
Result<ordered_json> get_current_tool_config(Context&, const json& args);     // toolId → CurrentToolConfig or null
Result<ordered_json> get_all_tool_configs(Context&, const json& args);        // → [ToolConfigEntry] × 7
Result<ordered_json> get_tool_api_config(Context&, const json& args);         // toolId, db → ToolApiConfig

// templates.cpp
Result<ordered_json> save_config_template(Context&, const json& args);    // name, description, toolProviderMap
Result<ordered_json> update_config_template(Context&, const json& args);  // id, name, description, toolProviderMap
Result<ordered_json> delete_config_template(Context&, const json& args);  // id
Result<ordered_json> apply_config_template(Context&, const json& args);   // id → "已应用 {} 个工具配置"[；reset notes]

// usage.cpp
Result<ordered_json> save_usage_alert(Context&, const json& args);  // toolId, thresholdPercent, monthlyLimitTokens, enabled
Result<ordered_json> get_usage_alerts(Context&, const json& args);  // → [UsageAlert]
Result<ordered_json> delete_usage_alert(Context&, const json& args);  // toolId

}  // namespace orvane::commands
