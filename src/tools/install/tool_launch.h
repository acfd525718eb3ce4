// Opening a managed tool in a terminal window for the user to work in: the tool's program found as
// tools/detection/tool_programs.h finds it, run by a fixed /bin/sh script that shows a banner, runs
// the tool and waits for Enter. The Qoder token reaches the tool through its environment, never a
// command line.
#pragma once
#include "core/result.h"
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

struct LaunchEntry {
    std::string_view tool_id;
    std::string_view executable;
    std::string_view display_name;
};

// The tools that can be launched; none for "claude-desktop", "deepseek-cli" and "grok-build".
const LaunchEntry* find_launch_entry(std::string_view tool_id);

// The script the terminal runs; "$1" is the tool's path, "$2" its display name.
extern const std::string_view launch_script;

// What launch_tool starts: the terminal's argument vector and the environment it adds.
struct LaunchPlan {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> environment;
};

// The plan for `tool_id`: "未知工具: {id}" without an entry; "{executable} 未安装或不在 PATH 中，
// 请先安装" when find_tool_program finds no program; the terminal's own failure. PATH is
// path_for_program's (the program's own folder, then the tool folders); Qoder CLI gets
// QODER_PERSONAL_ACCESS_TOKEN when a token is stored.
Result<LaunchPlan> plan_launch(std::string_view tool_id, const std::filesystem::path& tools_folder);

// How long launch_tool watches the terminal for an early failure before it counts as open.
inline constexpr std::chrono::milliseconds launch_settle_time{1000};

// Starts the plan's terminal and returns without waiting for it to close ("启动 {executable} 失败:
// {}"): fails without a desktop session (no DISPLAY or WAYLAND_DISPLAY), and when the terminal
// ends unsuccessfully within launch_settle_time ("终端窗口未能打开 (退出码 {})").
Result<> launch_tool(std::string_view tool_id, const std::filesystem::path& tools_folder);

// The "personal_access_token" string of ~/.qoder/credentials.json, or none.
std::optional<std::string> read_qoder_token();

}  // namespace orvane::tools
