// The managed tool rows of `cli_tools`: seeded, never added or removed by a command; the active
// provider is set by the provider switch.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

// One row of `cli_tools`; the fields in the order of the record's JSON members.
struct CliTool {
    std::string id;
    std::string name;
    std::string config_type;  // "json", "toml" or "yaml"
    std::string config_path;
    std::optional<std::string> active_provider_id;
    bool enabled = true;  // true only for a stored 1
    std::string description;
};

void to_json(ordered_json& out, const CliTool& tool);

// Every tool by ascending id; fails as a whole when any row cannot be read.
Result<std::vector<CliTool>> list_cli_tools(const Database& database);

// The tool's active provider id; none when the tool has no row or no active provider.
Result<std::optional<std::string>> active_provider_of_tool(const Database& database, std::string_view tool_id);

}  // namespace orvane::db
