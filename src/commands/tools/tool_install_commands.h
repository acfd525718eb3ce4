// Bodies of the managed-tool installation commands: install, upgrade and uninstall through npm
// (plain and with progress events), the Grok Build installer, launch in a terminal, conflict
// diagnosis, a global npm package, and the install cancel. Every body that runs a child process
// runs as a task; cancel_tool_install and launch_tool answer at once.
#pragma once
#include "commands/frame.h"

namespace orvane::commands {

Result<ordered_json> install_npm_tool(Context&, const json& args);                // toolId, npmPackage → text
Result<ordered_json> upgrade_npm_tool(Context&, const json& args);                // toolId → text
Result<ordered_json> uninstall_npm_tool(Context&, const json& args);              // toolId → text
Result<ordered_json> install_npm_tool_with_progress(Context&, const json& args);  // toolId, npmPackage → text
Result<ordered_json> upgrade_npm_tool_with_progress(Context&, const json& args);  // toolId → text
Result<ordered_json> install_download_tool(Context&, const json& args);           // toolId, installUrl → text
Result<ordered_json> install_npm_package(Context&, const json& args);             // pkg → "{pkg} 安装成功"
Result<ordered_json> cancel_tool_install(Context&, const json& args);             // → null, never an error
Result<ordered_json> launch_tool(Context&, const json& args);                     // toolId → null
Result<ordered_json> diagnose_tool_conflicts(Context&, const json& args);         // toolId → ConflictReport

}  // namespace orvane::commands
