// Why a managed tool runs the wrong copy or none: every copy of its program on PATH, in the npm
// global folder and in the tools folder, which one runs by default, whether each runs and what
// version it reports. Blocks while the copies run `--version` (each with a time-out).
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

inline constexpr std::chrono::seconds conflict_probe_timeout{10};

struct ToolInstallation {
    std::string source;   // "npm", "pip" or "system"
    std::string path;
    std::string version;  // what --version printed, "未知" for nothing, "无法运行" when it did not run
    bool is_default = false;
    bool runnable = false;
};

struct ConflictReport {
    bool has_conflict = false;  // two or more copies, or one that does not run
    std::vector<ToolInstallation> items;
    std::optional<std::string> default_path;
};

// The copies of `tool_id`'s executable: PATH order first (the first is the default), then those
// in `extra_bin_dirs` not already listed. "unknown tool" without an executable.
Result<ConflictReport> diagnose_tool_conflicts(std::string_view tool_id,
                                               const std::vector<std::filesystem::path>& extra_bin_dirs,
                                               const std::filesystem::path& tools_folder);

// {has_conflict, items: [{source, path, version, is_default, runnable}], default_path}
ordered_json to_json(const ConflictReport& report);

}  // namespace orvane::tools
