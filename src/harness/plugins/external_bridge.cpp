/*
 * Turns a namespaced tool name into a request to an external plugin and hands the answer back as
 * text. A malformed name, a refusal, an unknown plugin and a failed exchange come back as text
 * too, not as an error value. The bridge object keeps no state between calls.
 */
#include "harness/plugins/external_bridge.h"

#include "core/json.h"
#include "ext_plugins/plugin_registry.h"
#include "ext_plugins/plugin_rpc.h"
#include "harness/permissions/permission_gate.h"
#include "harness/tool_stop.h"
#include "harness/tool_registry.h"

#include <fmt/format.h>

#include <vector>

namespace orvane::harness {

namespace {

// Cuts at each "__" from the left and keeps empty pieces, so even an empty name yields one piece.
// The pieces are views into `name` and must not outlive it.
std::vector<std::string_view> split_name(std::string_view name)
{
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = name.find("__");
        pieces.push_back(name.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        name.remove_prefix(at + 2);
    }
}

class ExternalPluginBridge final : public ToolPlugin {
public:
    std::string_view name() const override { return "external"; }
    std::vector<Capability> capabilities() const override { return {Capability::McpUse}; }
    void tools(PluginTables&) const override {}

    std::string call(std::string_view tool_name, commands::AppHandle* app, const db::Database& db,
                     const json& args) const override
    {
        const auto pieces = split_name(tool_name);
        if (pieces.size() < 3 || pieces[0] != "ext")
            return fmt::format("非法的外部插件工具名: {}", tool_name);
        const std::string plugin_id(pieces[1]);
        std::string tool(pieces[2]);
        // The plugin id ends at the next "__", but a tool's own name may hold more: "ext__a__b__c"
        // calls "b__c" of plugin "a".
        for (std::size_t i = 3; i < pieces.size(); ++i)
            tool += fmt::format("__{}", pieces[i]);

        const auto summary = fmt::format("调用外部插件工具 {}（plugin: {}）", tool, plugin_id);
        // Asked before the registry lookup, so an unknown plugin is reported only once the call is
        // allowed.
        if (!check_tool_permission(app, db, tool_name, summary, json()))
            return "用户拒绝了本次外部插件工具调用。";
        auto plugin = ext_plugins::ExternalPluginRegistry::shared().find_plugin(plugin_id);
        if (!plugin)
            return fmt::format("外部插件工具调用失败: 找不到外部插件 '{}'", plugin_id);
        const json params = {{"args", args}, {"name", tool}};
        // The chat's stop ends the plugin's process group at once, as its time limit would.
        auto answer = ext_plugins::call_plugin_rpc(params, plugin->first, plugin->second, "call_tool", current_tool_stop());
        if (!answer)
            return fmt::format("外部插件工具调用失败: {}", answer.error());
        if (answer->is_object())
            if (auto content = answer->find("content"); content != answer->end() && content->is_string())
                return content->get<std::string>();
        // An answer without a string "content" gives empty text, not a failure message.
        return {};
    }
};

}  // namespace

std::unique_ptr<ToolPlugin> make_external_plugin_bridge() { return std::make_unique<ExternalPluginBridge>(); }

}  // namespace orvane::harness
