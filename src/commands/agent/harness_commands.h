// Bodies of the agent permission commands: the harness settings, the answer to a permission
// request, and the capability switches with their profiles. Command thread; each answers null,
// the JSON result or the operation's error text unchanged.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

Result<ordered_json> get_harness_settings(Context& context, const json& args);      // → {cmd_deny, perm_policy, permission_mode, workdir}
Result<ordered_json> set_harness_settings(Context& context, const json& args);      // permissionMode?, workdir?, permPolicy?, cmdDeny?
Result<ordered_json> resolve_permission(Context& context, const json& args);        // requestId, approved
Result<ordered_json> get_capabilities(Context& context, const json& args);          // → [{category, key, label}]
Result<ordered_json> get_capability_deny(Context& context, const json& args);       // → [string]
Result<ordered_json> set_capability_deny(Context& context, const json& args);       // deny
Result<ordered_json> apply_capability_profile(Context& context, const json& args);  // profile → [string]

}  // namespace orvane::commands
