/*
 * Removes one tool by its id and answers a message for the user. Grok Build is a plain folder
 * delete, Claude Desktop is refused, and the rest map to an npm package whose uninstall runs as a
 * child process. Both removing paths take the tool's lock before they look at the disk and hold it
 * until they return, so the check and the removal belong to one operation.
 */
#include "tools/install/tool_uninstall.h"

#include "core/process/child_process.h"
#include "core/text/system_error_text.h"
#include "platform/paths.h"
#include "tools/detection/lossy_utf8.h"
#include "tools/detection/tool_programs.h"
#include "tools/install/npm_install.h"
#include "tools/install/tool_lock.h"
#include "tools/npm/npm_paths.h"
#include "tools/tool_table.h"

#include <fmt/format.h>

namespace orvane::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Result<std::string> uninstall_tool(std::string_view tool_id, const fs::path& tools_folder,
                                   const std::optional<std::string>& registry)
{
    if (tool_id == "grok-build") {
        const auto lock = TRY(ToolLock::take(tool_id));
        const auto folder = platform::home_dir() / ".grok";
        std::error_code error;
        if (!fs::exists(fs::symlink_status(folder, error)))
            return fail("Grok Build 未安装");
        // If ~/.grok is a link, remove_all deletes the link and not the folder it points to.
        fs::remove_all(folder, error);
        if (error)
            return fail(fmt::format("删除 ~/.grok 失败: {}", system_error_text(error)));
        return std::string("Grok Build 已卸载");
    }
    if (tool_id == "claude-desktop")
        return fail("Claude Desktop 需通过系统的软件管理器卸载");
    const auto package = npm_package_for_tool(tool_id);
    if (!package)
        return fail("unknown tool");
    const auto lock = TRY(ToolLock::take(tool_id));
    // npm answers success for a package it does not have: only the program's own copy is removed,
    // and a copy of the user's stays theirs.
    std::error_code error;
    if (!fs::exists(fs::symlink_status(npm_package_dir(tools_folder, *package), error))) {
        // Without a table entry the id stands in for the name, and no copy of the user's is looked
        // for.
        const auto* tool = find_managed_tool(tool_id);
        std::string text = fmt::format("未找到由本程序安装的 {}", tool ? tool->display_name : tool_id);
        if (const auto own = tool ? find_user_program(tools_folder, tool->executable) : std::nullopt)
            text += fmt::format("（{} 是你自己安装的，请用安装它的方式卸载）", own->string());
        return fail(std::move(text));
    }

    SpawnOptions options;
    options.argv = {"npm", "uninstall", "-g", "--prefix", tools_folder.string(), "--no-audit", "--no-fund",
                    "--update-notifier=false"};
    if (registry) {
        options.argv.push_back("--registry");
        options.argv.push_back(*registry);
    }
    // Ends npm's options, so the package name is not read as one.
    options.argv.push_back("--");
    options.argv.push_back(*package);
    use_node_program(options, tools_folder);
    RunOptions limits;
    limits.timeout = npm_install_timeout;
    const auto run = run_captured(std::move(options), limits);
    if (!run)
        return fail(fmt::format("无法执行 npm uninstall: {}", run.error().text), run.error().detail);
    if (!run->status.success())
        return fail(fmt::format("卸载失败: {}", npm_failure_line(lossy_utf8(run->stderr_text))), run->stderr_text);
    // npm leaves the scope's folder ("@openai") behind once its last package has gone.
    if (package->starts_with('@')) {
        std::error_code ignored;
        // For "@scope/name" the parent is the scope's folder; for a plain name it would be the
        // folder of all packages, hence the check for '@'.
        const auto scope = npm_package_dir(tools_folder, *package).parent_path();
        // remove, unlike remove_all, refuses a folder that has contents, so a package added since
        // the check stays.
        if (fs::is_empty(scope, ignored))
            fs::remove(scope, ignored);
    }
    return std::string("卸载完成");
}

}  // namespace orvane::tools
