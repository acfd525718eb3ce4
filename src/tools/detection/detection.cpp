// Tool detection from the home folder, the XDG folders, PATH and the tools folder.
#include "tools/detection/detection.h"

#include "core/json.h"
#include "platform/paths.h"
#include "tools/detection/local_version.h"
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

// The first of `commands` found on PATH, or empty.
std::string_view first_on_path(std::span<const std::string_view> commands)
{
    const auto found = std::find_if(commands.begin(), commands.end(), is_on_path);
    return found == commands.end() ? std::string_view() : *found;
}

std::string found_or_first(std::span<const std::string_view> commands)
{
    const auto found = first_on_path(commands);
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
    std::vector<std::string> installed;
    for (const auto& tool : managed_tools()) {
        // Claude Desktop, DeepSeek CLI and Qoder CLI are not part of this list.
        if (tool.id == "claude-desktop" || tool.id == "deepseek-cli" || tool.id == "qoder-cli")
            continue;
        fs::path folder = home / fs::path(tool.config_folder);
        if (tool.id == "grok-build") {
            if (!path_exists(grok_executable()))
                continue;
            folder = home / ".grok";
        }
        // The folder first: commands are looked for only when it exists.
        if (path_exists(folder) && !first_on_path(tool.commands).empty())
            installed.emplace_back(tool.id);
    }
    return installed;
}

std::vector<ToolDetail> detect_tools_detail()
{
    std::vector<ToolDetail> details;
    for (const auto& item : environment_items()) {
        const auto found = first_on_path(item.commands);
        details.push_back({std::string(item.id), std::string(item.display_name), std::string(item.icon),
                           !found.empty(), "", found_or_first(item.commands)});
    }
    const fs::path home = platform::home_dir();
    for (const auto& tool : managed_tools()) {
        if (tool.id == "deepseek-cli")
            continue;
        ToolDetail detail{std::string(tool.id), std::string(tool.display_name), std::string(tool.icon), false, "", ""};
        if (tool.id == "claude-desktop") {
            detail.installed = claude_desktop_installed();
            detail.config_dir = claude_desktop_folder().string();
            detail.command = "Claude";
        } else {
            const fs::path folder = home / fs::path(tool.config_folder);
            detail.config_dir = folder.string();
            detail.command = found_or_first(tool.commands);
            if (!tool.npm_package.empty()) {
                detail.installed = tools_folder_package_version(tool.npm_package).has_value();
            } else {
                // Grok Build: its folder, and its program on PATH or inside that folder.
                detail.installed = path_exists(folder) && (!first_on_path(tool.commands).empty() ||
                                                           path_exists(folder / fs::path(tool.executable)));
            }
        }
        details.push_back(std::move(detail));
    }
    return details;
}

ordered_json to_json(const ToolDetail& detail)
{
    return ordered_json{{"tool_id", detail.tool_id},     {"tool_name", detail.tool_name},
                        {"icon", detail.icon},           {"installed", detail.installed},
                        {"config_dir", detail.config_dir}, {"command", detail.command}};
}

}  // namespace orvane::tools
