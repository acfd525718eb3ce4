#include "harness/mcp_bridge_plugin.h"

#include "core/json.h"
#include "harness/permissions/permission_gate.h"
#include "harness/tool_stop.h"
#include "mcp/tool_call.h"

#include <fmt/format.h>

namespace orvane::harness {

namespace {

class McpBridgePlugin final : public ToolPlugin {
public:
    std::string_view name() const override { return "mcp_bridge"; }
    std::vector<Capability> capabilities() const override { return {Capability::McpUse}; }
    void tools(PluginTables&) const override {}

    std::string call(std::string_view tool_name, commands::AppHandle* app, const db::Database& db,
                     const json& args) const override
    {
        auto name = mcp::resolve_mcp_tool_name(tool_name);
        if (!name)
            return fmt::format("非法的 MCP 工具名: {}", tool_name);
        const auto summary = fmt::format("调用 MCP 工具 {}（server: {}）", name->tool, name->server_id);
        if (!check_tool_permission(app, db, tool_name, summary, json()))
            return "用户拒绝了本次 MCP 工具调用。";
        auto result = mcp::call_mcp_tool(db, tool_name, args, {}, current_tool_stop());
        if (!result)
            return fmt::format("MCP 工具调用失败: {}", result.error().text);
        return std::move(*result);
    }
};

}  // namespace

std::unique_ptr<ToolPlugin> make_mcp_bridge_plugin()
{
    return std::make_unique<McpBridgePlugin>();
}

}  // namespace orvane::harness
