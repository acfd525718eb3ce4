// The six built-in plugins: the file, shell, web and memory tools, and the bridges to MCP servers
// and external plugins.
#include "harness/tool_registry.h"

#include "harness/mcp_bridge_plugin.h"
#include "harness/plugins/external_bridge.h"
#include "harness/plugins/file_tools.h"
#include "harness/plugins/memory_tools.h"
#include "harness/plugins/shell_tool.h"
#include "harness/plugins/web_tools.h"

namespace orvane::harness {

std::vector<std::unique_ptr<ToolPlugin>> make_builtin_plugins()
{
    std::vector<std::unique_ptr<ToolPlugin>> plugins;
    plugins.push_back(make_core_fs_plugin());
    plugins.push_back(make_core_shell_plugin());
    plugins.push_back(make_core_net_plugin());
    plugins.push_back(make_core_memory_plugin());
    plugins.push_back(make_mcp_bridge_plugin());
    plugins.push_back(make_external_plugin_bridge());
    return plugins;
}

}  // namespace orvane::harness
