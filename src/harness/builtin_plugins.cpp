// The six built-in plugins with their names, capabilities and tool declarations. Until a plugin's
// tools are built, its calls answer as for a tool that no plugin runs, so the model is told the
// truth and the chat goes on.
#include "harness/tool_registry.h"

#include "harness/mcp_bridge_plugin.h"
#include "harness/plugins/external_bridge.h"
#include "harness/plugins/file_tools.h"
#include "harness/plugins/shell_tool.h"
#include "harness/plugins/web_tools.h"

#include <fmt/format.h>

namespace orvane::harness {

namespace {

struct Declaration {
    const char* tool;
    Capability capability;
};

class DeclaredPlugin final : public ToolPlugin {
public:
    DeclaredPlugin(std::string_view name, std::vector<Capability> capabilities, std::vector<Declaration> tools)
        : m_name(name), m_capabilities(std::move(capabilities)), m_tools(std::move(tools))
    {
    }
    std::string_view name() const override { return m_name; }
    std::vector<Capability> capabilities() const override { return m_capabilities; }
    void tools(PluginTables& tables) const override
    {
        for (const auto& declaration : m_tools)
            tables.declare_tool_capabilities(m_name, declaration.tool, {declaration.capability});
    }
    // FIXME: the memory tools still answer as unknown tools.
    std::string call(std::string_view tool_name, commands::AppHandle*, const db::Database&, const json&) const override
    {
        return fmt::format("未知工具: {}", tool_name);
    }

private:
    std::string_view m_name;
    std::vector<Capability> m_capabilities;
    std::vector<Declaration> m_tools;
};

}  // namespace

std::vector<std::unique_ptr<ToolPlugin>> make_builtin_plugins()
{
    using enum Capability;
    std::vector<std::unique_ptr<ToolPlugin>> plugins;
    plugins.push_back(make_core_fs_plugin());
    plugins.push_back(make_core_shell_plugin());
    plugins.push_back(make_core_net_plugin());
    plugins.push_back(std::make_unique<DeclaredPlugin>(
        "core_memory", std::vector{FsRead, FsWrite},
        std::vector<Declaration>{{"memory_search", FsRead}, {"memory_write", FsWrite}}));
    plugins.push_back(make_mcp_bridge_plugin());
    plugins.push_back(make_external_plugin_bridge());
    return plugins;
}

}  // namespace orvane::harness
