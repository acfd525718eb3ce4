/*
 * Resolves a tool id to a program and a terminal command, then starts that terminal and watches it
 * briefly. launch_tool gets its arguments and environment from plan_launch, which looks the id up
 * in a fixed table, finds the program and wraps it in the shell script; the terminal is not
 * started until the plan has succeeded. The child is then polled until it ends or the settle time
 * is over, and one still running is handed to a detached thread that waits for it.
 */
#include "tools/install/tool_launch.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "tools/config/config_file.h"
#include "tools/detection/tool_programs.h"

#include <array>
#include <chrono>
#include <fmt/format.h>
#include <thread>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// The id and the program's name can differ, as in "claude-code" and "claude". The size must match
// the rows: a spare slot would be an empty entry that an empty id finds.
constexpr std::array<LaunchEntry, 7> launch_table = {{
    {"codex", "codex", "OpenAI Codex CLI"},
    {"opencode", "opencode", "OpenCode"},
    {"openclaw", "openclaw", "OpenClaw"},
    {"qoder-cli", "qodercli", "Qoder CLI"},
    {"gemini-cli", "gemini", "Gemini CLI"},
    {"claude-code", "claude", "Claude Code"},
    {"rederi-agent", "rederi", "Rederi Agent"},
}};

}  // namespace

// The path and the name come in as quoted parameters rather than pasted text, so a path with
// spaces stays one word. A doubled backslash is left for the shell's printf; a plain \n ends a
// script line.
const std::string_view launch_script =
    "printf '\\033]0;Orvane - %s\\007' \"$2\"\n"
    "printf '\\n  ╔══════════════════════════════════════╗\\n'\n"
    "printf '  ║  Orvane 正在为您启动 %s\\n' \"$2\"\n"
    "printf '  ║  请稍后...\\n'\n"
    "printf '  ╚══════════════════════════════════════╝\\n\\n'\n"
    "printf '  提示: 按 Ctrl+C 可随时终止程序\\n\\n'\n"
    "\"$1\"\n"
    "printf '\\n按 Enter 关闭'\n"
    "read -r _\n";

const LaunchEntry* find_launch_entry(std::string_view tool_id)
{
    for (const auto& entry : launch_table)
        if (entry.tool_id == tool_id)
            return &entry;
    return nullptr;
}

std::optional<std::string> read_qoder_token()
{
    const auto text = read_regular_file(platform::home_dir() / ".qoder" / "credentials.json", max_config_file_bytes);
    if (!text)
        return std::nullopt;
    // With exceptions off, broken JSON comes back as a discarded value, which is not an object and
    // so ends in none.
    const auto document = json::parse(*text, nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    const auto token = document.find("personal_access_token");
    if (token == document.end() || !token->is_string())
        return std::nullopt;
    return token->get<std::string>();
}

Result<LaunchPlan> plan_launch(std::string_view tool_id, const fs::path& tools_folder)
{
    const auto* entry = find_launch_entry(tool_id);
    if (!entry)
        return fail(fmt::format("未知工具: {}", tool_id));
    const auto program = find_tool_program(tools_folder, entry->executable);
    if (!program)
        return fail(fmt::format("{} 未安装或不在 PATH 中，请先安装", entry->executable));

    LaunchPlan plan;
    // "sh" fills $0, so the program's path lands in $1 and the display name in $2.
    plan.argv = TRY(platform::terminal_command(
        {"/bin/sh", "-c", std::string(launch_script), "sh", program->string(), std::string(entry->display_name)}));
    plan.environment.emplace_back("PATH", path_for_program(*program, tools_folder));
    // A missing token is no error: the variable is just not set.
    if (tool_id == "qoder-cli")
        if (auto token = read_qoder_token())
            plan.environment.emplace_back("QODER_PERSONAL_ACCESS_TOKEN", std::move(*token));
    return plan;
}

Result<> launch_tool(std::string_view tool_id, const fs::path& tools_folder)
{
    const auto plan = TRY(plan_launch(tool_id, tools_folder));
    // Not null here: plan_launch has already failed for an id without an entry.
    const auto executable = find_launch_entry(tool_id)->executable;
    // Without a desktop session (browser mode on a server) no terminal window can appear.
    if (!platform::has_desktop_session())
        return fail(fmt::format("启动 {} 失败: 没有可用的图形桌面，无法打开终端窗口", executable),
                    "neither DISPLAY nor WAYLAND_DISPLAY is set");
    SpawnOptions options;
    options.argv = plan.argv;
    for (const auto& [name, value] : plan.environment)
        options.set_environment[name] = value;
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    // The user's terminal window stays open when the program exits.
    options.lifetime = ChildLifetime::OutlivesProgram;
    auto child = ChildProcess::spawn(options);
    if (!child)
        return fail(fmt::format("启动 {} 失败: {}", executable, child.error().text), child.error().detail);
    // A terminal that cannot open its window gives up at once; one that hands the window to a
    // server of its own ends at once too, but successfully. Either way the answer tells the truth.
    const auto deadline = std::chrono::steady_clock::now() + launch_settle_time;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto status = child->try_wait()) {
            if (status->success())
                return {};
            return fail(fmt::format("启动 {} 失败: 终端窗口未能打开 (退出码 {})", executable, status->code),
                        fmt::format("{} ended with code {} signal {}", plan.argv.front(), status->code, status->signal));
        }
        // At 50 ms a step this makes about 20 checks within the 1000 ms of launch_settle_time.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The window lives on its own; a thread of ours only reaps it when it closes.
    std::thread([child = std::move(*child)]() mutable { child.wait(); }).detach();
    return {};
}

}  // namespace orvane::tools
