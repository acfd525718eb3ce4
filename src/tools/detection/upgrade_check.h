// Whether a managed tool has a newer version: the installed one against the newest on npm.
#pragma once
#include "core/json_fwd.h"
#include "tools/npm/npm_registry.h"
#include <string>
#include <string_view>

namespace orvane::tools {

struct UpgradeCheck {
    std::string installed;  // empty when unknown
    std::string newest;     // empty when unknown
    bool upgrade = false;   // both known and installed < newest
};

// get_tool_local_version and npm_latest_version (the bundle manifest is not consulted); any
// failure of either only leaves its version unknown. Never fails. Blocking: call it from a task.
UpgradeCheck check_tool_upgrade(std::string_view tool_id, const NpmRegistries& registries);

// [installed, newest, upgrade]
ordered_json to_json(const UpgradeCheck& check);

}  // namespace orvane::tools
