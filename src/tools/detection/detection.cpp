// Tool detection from the home folder, the XDG folders, the program's tool folders, PATH and the
// packages in the tools folder.
#include "tools/detection/detection.h"

#include "core/json.h"
#include "core/process/program_search.h"
#include "platform/paths.h"
#include "tools/config/config_writer.h"
#include "tools/detection/local_version.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/tools_folder.h"
#include "tools/tool_table.h"

#include <algorithm>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// A file-system error counts as "does not exist".
bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// The first of `commands` that the program's tool folders or PATH hold, or empty.
std::string_view first_found(std::span<const std::string_view> commands, const fs::path& tools)
{
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](std::string_view command) { return bool(find_tool_program(tools, command)); });
    return found == commands.end() ? std::string_view() : *found;
}

// The first of `commands` that the user has, and where: on PATH or in the folders of their own
// Node.js managers (a desktop start's PATH lacks an nvm or asdf Node); none when none is.
std::optional<std::pair<std::string_view, fs::path>> first_user_program(std::span<const std::string_view> commands,
                                                                        const fs::path& tools)
{
    for (const auto command : commands)
        if (auto program = find_user_program(tools, command))
            return std::pair{command, std::move(*program)};
    return std::nullopt;
}

std::string found_or_first(std::string_view found, std::span<const std::string_view> commands)
{
    if (!found.empty())
        return std::string(found);
    return commands.empty() ? std::string() : std::string(commands.front());
}

fs::path claude_desktop_folder()
{
    return platform::config_home() / "Anthropic" / "Claude";
}

fs::path grok_executable()
{
    return platform::home_dir() / ".grok" / "bin" / "grok";
}

// Whether the program's own installation put the tool here: an npm-based tool's package in the
// tools folder with a version, Grok Build's program where its installer writes it.
bool installed_by_program(const ManagedTool& tool)
{
    if (!tool.npm_package.empty())
        return tools_folder_package_version(tool.npm_package).has_value();
    return tool.id == "grok-build" && !programs_on_search_path(grok_executable().string(), {}).empty();
}

}  // namespace

bool is_on_path(std::string_view name)
{
    // A name with a "/" would be taken as a path of its own: only plain command names are looked up.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return false;
    return !platform::find_all_on_path(std::string(name)).empty();
}

bool claude_desktop_installed()
{
    return path_exists(claude_desktop_folder() / "claude_desktop_config.json") ||
           path_exists(platform::data_home() / "Anthropic" / "Claude" / "Claude");
}

std::vector<std::string> detect_installed_tools()
{
    const fs::path home = platform::home_dir();
    const fs::path tools = tools_folder();
    std::vector<std::string> installed;
    for (const auto& tool : managed_tools()) {
        // Claude Desktop, DeepSeek CLI and Qoder CLI are not part of this list.
        if (tool.id == "claude-desktop" || tool.id == "deepseek-cli" || tool.id == "qoder-cli")
            continue;
        if (installed_by_program(tool)) {
            installed.emplace_back(tool.id);
            continue;
        }
        fs::path folder = home / fs::path(tool.config_folder);
        if (tool.id == "grok-build") {
            if (!path_exists(grok_executable()))
                continue;
            folder = home / ".grok";
        }
        // The folder first: commands are looked for only when it exists.
        if (path_exists(folder) && !first_found(tool.commands, tools).empty())
            installed.emplace_back(tool.id);
    }
    return installed;
}

std::vector<ToolDetail> detect_tools_detail()
{
    std::vector<ToolDetail> details;
    const fs::path tools = tools_folder();
    for (const auto& item : environment_items()) {
        const auto found = first_user_program(item.commands, tools);
        ToolDetail detail{std::string(item.id), std::string(item.display_name), std::string(item.icon),
                          found.has_value(), "", found_or_first(found ? found->first : std::string_view(), item.commands),
                          found.has_value(), false, {}};
        if (found)
            detail.path = found->second.string();
        details.push_back(std::move(detail));
    }
    const fs::path home = platform::home_dir();
    for (const auto& tool : managed_tools()) {
        if (tool.id == "deepseek-cli")
            continue;
        ToolDetail detail{std::string(tool.id), std::string(tool.display_name), std::string(tool.icon), false, "", "",
                          false, has_config_writer(tool.id), {}};
        if (tool.id == "claude-desktop") {
            detail.installed = claude_desktop_installed();
            detail.config_dir = claude_desktop_folder().string();
            detail.command = "Claude";
            detail.found = detail.installed;
        } else {
            const fs::path folder = home / fs::path(tool.config_folder);
            const auto found = first_found(tool.commands, tools);
            detail.config_dir = folder.string();
            detail.command = found_or_first(found, tool.commands);
            if (!found.empty())
                if (const auto program = find_tool_program(tools, found))
                    detail.path = program->string();
            if (!tool.npm_package.empty()) {
                detail.installed = installed_by_program(tool);
            } else {
                // Grok Build: its folder, and its program found or inside that folder.
                detail.installed = path_exists(folder) &&
                                   (!found.empty() || path_exists(folder / fs::path(tool.executable)));
            }
            // A folder alone is no tool: a user's configuration outlives the program it was for.
            detail.found = detail.installed || !found.empty();
        }
        details.push_back(std::move(detail));
    }
    return details;
}

ordered_json to_json(const ToolDetail& detail)
{
    return ordered_json{{"tool_id", detail.tool_id},     {"tool_name", detail.tool_name},
                        {"icon", detail.icon},           {"installed", detail.installed},
                        {"config_dir", detail.config_dir}, {"command", detail.command},
                        {"found", detail.found},         {"configurable", detail.configurable},
                        {"path", detail.path}};
}

}  // namespace orvane::tools
