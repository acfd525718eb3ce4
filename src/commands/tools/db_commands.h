// Bodies of the commands that are plain database operations: settings, providers and managed tool
// rows. Each takes the page's camelCase argument object, already checked by the command frame, and
// answers the JSON result (null for none) or the operation's error text unchanged. Command thread.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"

namespace orvane::commands {

// settings.cpp
Result<ordered_json> get_setting(db::Database& database, const json& args);  // key → string or null
Result<ordered_json> set_setting(db::Database& database, const json& args);  // key, value → null

// providers.cpp
Result<ordered_json> add_provider(db::Database& database, const json& args);  // id, name, baseUrl, icon, category, apiForms?
// id, name, baseUrl, apiForms, apiKey? → null, or the notes of the tools using it, switched to its new address
Result<ordered_json> update_provider(db::Database& database, const json& args);
Result<ordered_json> get_providers(db::Database& database, const json& args);  // → [Provider]
Result<ordered_json> get_provider(db::Database& database, const json& args);   // id → Provider or null
Result<ordered_json> set_provider_pricing(db::Database& database, const json& args);  // providerId, inputPrice?, outputPrice?
Result<ordered_json> set_provider_model(db::Database& database, const json& args);    // providerId, modelName
Result<ordered_json> get_provider_default_model(db::Database& database, const json& args);  // providerId → string or null

// cli_tools.cpp
Result<ordered_json> get_cli_tools(db::Database& database, const json& args);  // → [CliTool]
Result<ordered_json> get_active_provider_for_tool(db::Database& database, const json& args);  // toolId → string or null
Result<ordered_json> set_chat_provider(db::Database& database, const json& args);  // toolId, providerId → null

}  // namespace orvane::commands
