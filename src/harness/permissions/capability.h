// The capability switches of the agent's tools: which kind of action each tool is, the user's deny
// list of whole capabilities (setting `capability_deny`), the profiles that fill it, and the
// per-risk-class permission policy (setting `harness_perm_policy`). Every check reads the settings
// afresh, so a change applies to the next tool call, also in a chat that is running.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "harness/tool_plugin.h"
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::harness {

struct CapabilityInfo {
    Capability capability;
    std::string_view key;         // "fs.read" …, as stored in the deny list
    std::string_view label;       // "文件读取" …, as the panel shows it
    std::string_view risk_class;  // "read", "write" or "command": the policy member that governs it
};

// The seven capabilities in their fixed order (fs.read first, subagent.spawn last).
std::span<const CapabilityInfo> capability_table();
const CapabilityInfo& capability_info(Capability capability);

// The capability of a tool by name: "mcp__…" and "ext__…" are mcp.use, the eleven fixed tools
// and "delegate_agent" their own; skills and unknown names none. Exact and case-sensitive.
std::optional<Capability> capability_of_tool(std::string_view tool_name);

// The stored deny list: empty when missing, unreadable or not a JSON array of strings. Never fails.
std::vector<std::string> read_capability_deny(const db::Database& db);
// Stores `deny` as a compact JSON array, order and duplicates kept, strings not tested. Fails with
// "保存设置失败: {}".
Result<> write_capability_deny(const db::Database& db, const std::vector<std::string>& deny);
// The deny list of "strict", "default" or "relaxed" (exact case), or none for any other name.
std::optional<std::vector<std::string>> capability_profile(std::string_view profile);

// {"command": "ask", "read": "auto", "write": "ask"}.
json default_perm_policy();
// The stored policy parsed as JSON (of whatever type), or the default when missing, unreadable or
// not JSON. Never fails.
json load_perm_policy(const db::Database& db);

enum class CapabilityDecision { AutoAllow = 0, NoDecision = 1, HardDeny = 2 };

// HardDeny when the tool's capability is in the deny list, else AutoAllow when the policy member of
// its risk class is the string "auto", else NoDecision. A tool without a capability is NoDecision
// at once. Reads the settings each call. Any thread but the UI thread.
CapabilityDecision check_capability(std::string_view tool_name, const db::Database& db);

// Whether the deny list holds the tool's capability: the hard refusal that every tool honours,
// also those that never ask the user (reads, web, memory, delegation).
bool capability_denied(std::string_view tool_name, const db::Database& db);

// What a tool refused by the deny list answers the model: the tool's own refusal text where it has
// one (the same as when the user refuses), else a refusal naming the switched-off capability.
// Begins with "用户拒绝了", so callers count it as denied.
std::string capability_refusal_text(std::string_view tool_name);

}  // namespace orvane::harness
