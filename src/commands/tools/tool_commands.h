// Bodies of the managed-tool detection and version commands and of the detection cache commands.
// Each takes the page's argument object as the frame decoded it and answers the JSON result (null
// for none) or the error text unchanged. The synchronous ones run on the command thread; the
// version look-ups on the network (check_tool_upgrade, get_tool_npm_version, open_install_page)
// run as tasks.
#pragma once
#include "commands/frame.h"
#include "tools/npm/npm_registry.h"

namespace orvane::commands {

// The npm registries the version look-ups ask: from the settings when the database is at hand;
// environment overrides and defaults otherwise.
tools::NpmRegistries npm_registries_for(const Context& context);

// tools.cpp
Result<ordered_json> detect_tools_detail(Context&, const json& args);           // → [ToolInfo] × 16
Result<ordered_json> detect_installed_tools_cmd(Context&, const json& args);    // → [tool id]
Result<ordered_json> get_cli_tools_with_installed(Context&, const json& args);  // db → [[CliTool, bool]]
Result<ordered_json> get_tool_local_version(Context&, const json& args);        // toolId → version
Result<ordered_json> check_tool_upgrade(Context&, const json& args);            // toolId → [installed, newest, bool]
Result<ordered_json> get_tool_npm_version(Context&, const json& args);          // toolId → version
Result<ordered_json> check_install_env(Context&, const json& args);             // → InstallEnvReport
Result<ordered_json> open_install_page(Context&, const json& args);             // url → "已打开: {url}"

// detection_cache.cpp
Result<ordered_json> has_detected_before(Context&, const json& args);    // db → bool, never an error
Result<ordered_json> load_detection_cache(Context&, const json& args);   // db → [[tool id, bool]]
Result<ordered_json> save_detection_cache(Context&, const json& args);   // results, db → null
Result<ordered_json> clear_detection_cache(Context&, const json& args);  // db → null
Result<ordered_json> clear_all_cache(Context&, const json& args);        // app (its db) → null

}  // namespace orvane::commands
