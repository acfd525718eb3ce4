/*
 * Builds the process-wide lookup from a tool name to the plugin that runs it. The registry's
 * constructor takes ownership of the plugins and fills both tables from them. A call is then
 * resolved in two steps: plugin_for_tool turns the tool name into a plugin name, and find_plugin
 * turns that name into the object. The shared registry is handed out as const, which is what lets
 * readers do without a lock.
 */
#include "harness/tool_registry.h"

#include <mutex>

namespace orvane::harness {

std::string_view ToolPlugin::version() const
{
    return "0.2.1";
}

void PluginTables::declare_tool_capabilities(std::string_view plugin, std::string_view tool,
                                             std::vector<Capability> capabilities)
{
    m_tools.insert_or_assign(std::string(tool), ToolEntry{std::string(plugin), std::move(capabilities)});
}

void PluginTables::set_plugin_capabilities(std::string_view plugin, std::vector<Capability> capabilities)
{
    m_plugins.insert_or_assign(std::string(plugin), std::move(capabilities));
}

BuiltinPluginRegistry::BuiltinPluginRegistry(std::vector<std::unique_ptr<ToolPlugin>> plugins)
    : m_plugins(std::move(plugins))
{
    for (const auto& plugin : m_plugins) {
        m_tables.set_plugin_capabilities(plugin->name(), plugin->capabilities());
        (void)plugin->on_register(PluginRegisterContext{});
    }
    // Declared after every plugin registered, so a later declaration of the same name wins.
    for (const auto& plugin : m_plugins)
        plugin->tools(m_tables);
}

const ToolPlugin* BuiltinPluginRegistry::find_plugin(std::string_view name) const
{
    for (const auto& plugin : m_plugins)
        if (plugin->name() == name)
            return plugin.get();
    return nullptr;
}

BuiltinPluginRegistry build_builtin_plugin_registry()
{
    return BuiltinPluginRegistry(make_builtin_plugins());
}

const BuiltinPluginRegistry& builtin_plugin_registry()
{
    // A function-local static is built once; concurrent first callers wait for it. Never destroyed:
    // chats may still call tools while the process exits.
    static const auto& registry = *new BuiltinPluginRegistry(build_builtin_plugin_registry());
    return registry;
}

std::optional<std::string_view> plugin_for_tool(const BuiltinPluginRegistry& registry, std::string_view tool_name)
{
    const auto& tools = registry.tables().tool_table();
    // The returned view points into the table's own string, so it stays valid as long as the
    // registry does.
    if (auto found = tools.find(std::string(tool_name)); found != tools.end())
        return std::string_view(found->second.plugin);
    // Reached only when the table has no entry, so a declared name keeps its declarer even if it
    // begins with one of these prefixes. Whether the bridge really has such a tool is not checked
    // here.
    if (tool_name.size() > 4) {
        if (tool_name.starts_with("mcp__"))
            return "mcp_bridge";
        if (tool_name.starts_with("ext__"))
            return "external";
    }
    return std::nullopt;
}

}  // namespace orvane::harness
