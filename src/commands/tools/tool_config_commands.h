// Bodies of the commands around the managed tools' configuration: switching a tool's provider (one
// tool, or every tool of a configuration template), reading the tools' files back for display, the
// template store and the usage alerts. Each takes the page's argument object as the frame decoded
// it and answers the JSON result (null for none) or the error text unchanged. Command thread.
#pragma once
#include "commands/frame.h"
#include "db/forward.h"

namespace orvane::commands {

// providers.cpp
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
