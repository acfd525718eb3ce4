// The bodies of the local gateway, model list, window and usage report commands. Each takes the
// page's argument object, already checked by the command frame, and answers JSON or an error text.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

// gateway.cpp: state = the GatewayState.
// upstreamBaseUrl, apiKey, port → "gateway started on 127.0.0.1:{port bound}"; "already running";
// "bind error on 127.0.0.1:{}: {}". Binds before it answers.
Result<ordered_json> start_local_gateway(Context& context, const json& args);
// → null; closes the listener and every open connection.
Result<ordered_json> stop_local_gateway(Context& context, const json& args);
// → {port, running, upstream_origin, upstream_path_prefix}; never the key.
Result<ordered_json> local_gateway_status(Context& context, const json& args);
// upstreamBaseUrl, port → [gateway URL, upstream origin]; reads no state.
Result<ordered_json> build_gateway_url(Context& context, const json& args);
// port → "http://127.0.0.1:{port}".
Result<ordered_json> get_gateway_local_url(Context& context, const json& args);

// models.cpp: db = the Database. Asynchronous: they wait on the provider's /models.
// providerId, apiKey → [ModelInfo] with the capabilities the answer or the model id tells.
Result<ordered_json> fetch_provider_models_detailed(Context& context, const json& args);
// baseUrl, apiKey → the same, from an address as typed; needs no context and touches no row.
Result<ordered_json> fetch_models_at(Context& context, const json& args);
// providerId → [ModelInfo] (id and name), with the provider's stored key.
Result<ordered_json> fetch_provider_models(Context& context, const json& args);
// providerId, apiKey → [model id].
Result<ordered_json> fetch_provider_models_with_key(Context& context, const json& args);
// → [{provider_id, provider_name, success, error, models}] for every provider with a key, in the
// order the answers arrived.
Result<ordered_json> fetch_all_provider_models(Context& context, const json& args);

// windows.cpp: app = the application handle. Each waits for the UI thread's answer.
Result<ordered_json> hide_to_tray(Context& context, const json& args);
Result<ordered_json> maximize_window(Context& context, const json& args);
Result<ordered_json> unmaximize_window(Context& context, const json& args);
Result<ordered_json> is_window_maximized(Context& context, const json& args);
Result<ordered_json> bring_window_to_front(Context& context, const json& args);
Result<ordered_json> get_main_window_rect(Context& context, const json& args);
Result<ordered_json> toggle_skill_overlay(Context& context, const json& args);

// usage_reports.cpp: db = the Database; managed tools walked in a fixed order.
// toolId, days (null: 7) → [[UTC day, input, output]], oldest first; the query's error text.
Result<ordered_json> get_daily_usage(Context& context, const json& args);
// → {total_input_tokens, total_output_tokens, tool_count} over the tools with usage; never fails.
Result<ordered_json> get_total_usage(Context& context, const json& args);
// → ten ToolUsageStats, one per managed tool; a failed query gives zeros. Never fails.
Result<ordered_json> get_usage_stats(Context& context, const json& args);
// → [{tool_id, model, input_tokens, output_tokens}], by tool, then largest model first.
Result<ordered_json> get_cost_breakdown(Context& context, const json& args);

}  // namespace orvane::commands
