#include "harness/permissions/capability.h"

#include "core/json.h"
#include "db/store/settings.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>

namespace orvane::harness {

namespace {

using enum Capability;

constexpr std::array<CapabilityInfo, 7> capabilities = {{
    {FsRead, "fs.read", "文件读取", "read"},
    {FsWrite, "fs.write", "文件写入", "write"},
    {NetSearch, "net.search", "网络搜索", "read"},
    {NetHttp, "net.http", "HTTP 请求", "read"},
    {ShellExec, "shell.exec", "Shell 命令", "command"},
    {McpUse, "mcp.use", "MCP 工具", "command"},
    {SubagentSpawn, "subagent.spawn", "子 Agent 委派", "command"},
}};

constexpr const char* deny_setting = "capability_deny";
constexpr const char* policy_setting = "harness_perm_policy";

}  // namespace

std::span<const CapabilityInfo> capability_table()
{
    return capabilities;
}

const CapabilityInfo& capability_info(Capability capability)
{
    return capabilities[static_cast<std::size_t>(capability)];
}

std::optional<Capability> capability_of_tool(std::string_view tool_name)
{
    if (tool_name.starts_with("mcp__") || tool_name.starts_with("ext__"))
        return McpUse;
    struct Entry {
        std::string_view tool;
        Capability capability;
    };
    static constexpr Entry table[] = {
        {"read_file", FsRead},      {"list_dir", FsRead},      {"grep_files", FsRead},  {"find_files", FsRead},
        {"memory_search", FsRead},  {"write_file", FsWrite},   {"edit_file", FsWrite},  {"memory_write", FsWrite},
        {"web_search", NetSearch},  {"web_fetch", NetHttp},    {"run_command", ShellExec},
        {"delegate_agent", SubagentSpawn},
    };
    for (const auto& entry : table)
        if (entry.tool == tool_name)
            return entry.capability;
    return std::nullopt;
}

std::vector<std::string> read_capability_deny(const db::Database& db)
{
    auto stored = db::read_setting(db, deny_setting);
    if (!stored || !*stored)
        return {};
    auto parsed = json::parse(**stored, nullptr, false);
    if (!parsed.is_array())
        return {};
    std::vector<std::string> deny;
    for (const auto& entry : parsed) {
        if (!entry.is_string())
            return {};
        deny.push_back(entry.get<std::string>());
    }
    return deny;
}

Result<> write_capability_deny(const db::Database& db, const std::vector<std::string>& deny)
{
    if (auto written = db::write_setting(db, deny_setting, dump_json(json(deny))); !written)
        return fail(fmt::format("保存设置失败: {}", written.error().text), written.error().detail);
    return {};
}

std::optional<std::vector<std::string>> capability_profile(std::string_view profile)
{
    if (profile == "strict")
        return std::vector<std::string>{"fs.write", "net.http", "shell.exec", "mcp.use", "subagent.spawn"};
    if (profile == "default")
        return std::vector<std::string>{"fs.write", "shell.exec", "mcp.use", "subagent.spawn"};
    if (profile == "relaxed")
        return std::vector<std::string>{};
    return std::nullopt;
}

json default_perm_policy()
{
    return {{"read", "auto"}, {"write", "ask"}, {"command", "ask"}};
}

json load_perm_policy(const db::Database& db)
{
    auto stored = db::read_setting(db, policy_setting);
    if (!stored || !*stored)
        return default_perm_policy();
    auto parsed = json::parse(**stored, nullptr, false);
    if (parsed.is_discarded())
        return default_perm_policy();
    return parsed;
}

namespace {

bool denied(Capability capability, const db::Database& db)
{
    const auto key = capability_info(capability).key;
    for (const auto& entry : read_capability_deny(db))
        if (entry == key)
            return true;
    return false;
}

}  // namespace

CapabilityDecision check_capability(std::string_view tool_name, const db::Database& db)
{
    const auto capability = capability_of_tool(tool_name);
    if (!capability)
        return CapabilityDecision::NoDecision;
    const auto& info = capability_info(*capability);
    if (denied(*capability, db)) {
        spdlog::info("[capability] 能力 {} 被用户硬拒绝", info.key);
        return CapabilityDecision::HardDeny;
    }
    const auto policy = load_perm_policy(db);
    if (policy.is_object()) {
        const auto member = policy.find(info.risk_class);
        if (member != policy.end() && member->is_string() && member->get<std::string>() == "auto")
            return CapabilityDecision::AutoAllow;
    }
    return CapabilityDecision::NoDecision;
}

bool capability_denied(std::string_view tool_name, const db::Database& db)
{
    const auto capability = capability_of_tool(tool_name);
    return capability && denied(*capability, db);
}

std::string capability_refusal_text(std::string_view tool_name)
{
    if (tool_name == "write_file")
        return "用户拒绝了本次写文件操作。";
    if (tool_name == "edit_file")
        return "用户拒绝了本次编辑操作。";
    if (tool_name == "run_command")
        return "用户拒绝了本次命令执行。";
    if (tool_name.starts_with("mcp__"))
        return "用户拒绝了本次 MCP 工具调用。";
    if (tool_name.starts_with("ext__"))
        return "用户拒绝了本次外部插件工具调用。";
    const auto capability = capability_of_tool(tool_name);
    return fmt::format("用户拒绝了本次调用：能力「{}」已在能力开关中关闭（工具 {}）。",
                       capability ? capability_info(*capability).label : std::string_view("未知"), tool_name);
}

}  // namespace orvane::harness
