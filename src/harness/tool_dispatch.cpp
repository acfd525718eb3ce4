#include "harness/tool_dispatch.h"

#include "core/json.h"
#include "harness/permissions/capability.h"
#include "harness/tool_registry.h"

#include <fmt/format.h>

namespace orvane::harness {

std::string dispatch_plugin_tool(std::string_view tool_name, commands::AppHandle* app, const db::Database& db,
                                 const json& args)
{
    const auto& registry = builtin_plugin_registry();
    auto owner = plugin_for_tool(registry, tool_name);
    const ToolPlugin* plugin = owner ? registry.find_plugin(*owner) : nullptr;
    if (!plugin)
        return fmt::format("未知工具: {}", tool_name);
    // The user's capability switches hold for every tool, also those that never ask the gate
    // (reads, web, memory); the gate checks them again for the tools that do.
    if (capability_denied(tool_name, db))
        return capability_refusal_text(tool_name);
    return plugin->call(tool_name, app, db, args);
}

ToolOutcome classify_tool_result(std::string_view result, bool count_policy_blocks)
{
    if (result.starts_with("用户拒绝了"))
        return ToolOutcome::Denied;
    for (std::string_view word : {"失败", "错误", "被拒绝"})
        if (result.find(word) != std::string_view::npos)
            return ToolOutcome::Error;
    if (count_policy_blocks && result.find("被安全策略拦截") != std::string_view::npos)
        return ToolOutcome::Error;
    return ToolOutcome::Ok;
}

std::string_view outcome_name(ToolOutcome outcome)
{
    switch (outcome) {
    case ToolOutcome::Ok: return "ok";
    case ToolOutcome::Error: return "error";
    case ToolOutcome::Denied: return "denied";
    }
    return "ok";
}

}  // namespace orvane::harness
