// The built-in tool plugins of the process and the table of which plugin owns which tool name.
#pragma once
#include "harness/tool_plugin.h"
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::harness {

struct ToolEntry {
    std::string plugin;                     // the owning plugin's name
    std::vector<Capability> capabilities;   // exactly one for every built-in tool
};

// The two tables a registry is built into.
class PluginTables {
public:
    // Stores the entry under the tool's name, replacing an earlier one of the same name.
    void declare_tool_capabilities(std::string_view plugin, std::string_view tool, std::vector<Capability> capabilities);
    void set_plugin_capabilities(std::string_view plugin, std::vector<Capability> capabilities);

    const std::unordered_map<std::string, ToolEntry>& tool_table() const { return m_tools; }
    const std::unordered_map<std::string, std::vector<Capability>>& plugin_table() const { return m_plugins; }

private:
    std::unordered_map<std::string, ToolEntry> m_tools;
    std::unordered_map<std::string, std::vector<Capability>> m_plugins;
};

class BuiltinPluginRegistry {
public:
    // Registers `plugins` in their order (capabilities, on_register), then lets each declare its tools.
    explicit BuiltinPluginRegistry(std::vector<std::unique_ptr<ToolPlugin>> plugins);

    const std::vector<std::unique_ptr<ToolPlugin>>& plugins() const { return m_plugins; }
    const PluginTables& tables() const { return m_tables; }
    // The first plugin whose name is `name`, or null.
    const ToolPlugin* find_plugin(std::string_view name) const;

private:
    std::vector<std::unique_ptr<ToolPlugin>> m_plugins;
    PluginTables m_tables;
};

// The six built-in plugins in registry order: core_fs, core_shell, core_net, core_memory,
// mcp_bridge, external.
std::vector<std::unique_ptr<ToolPlugin>> make_builtin_plugins();

BuiltinPluginRegistry build_builtin_plugin_registry();

// The process's registry, built on the first call; concurrent first callers wait for it, later
// ones read it without locking. Any thread.
const BuiltinPluginRegistry& builtin_plugin_registry();

// The owner of `tool_name`: the tool table's entry (exact, case-sensitive), else "mcp_bridge" or
// "external" for a name longer than 4 bytes beginning "mcp__" or "ext__", else none.
std::optional<std::string_view> plugin_for_tool(const BuiltinPluginRegistry& registry, std::string_view tool_name);

}  // namespace orvane::harness
