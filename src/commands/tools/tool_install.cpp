// The managed-tool installation commands: each reads the settings it needs and hands over to the
// tools subsystem's installers.
#include "commands/tools/tool_install_commands.h"

#include "commands/tools/tool_commands.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "db/store/settings.h"
#include "platform/paths.h"
#include "tools/detection/lossy_utf8.h"
#include "tools/install/bundle_manifest.h"
#include "tools/install/conflict_diagnosis.h"
#include "tools/install/grok_installer.h"
#include "tools/install/install_with_progress.h"
#include "tools/install/npm_install.h"
#include "tools/install/tool_launch.h"
#include "tools/install/tool_lock.h"
#include "tools/install/tool_uninstall.h"
#include "tools/npm/npm_location.h"
#include "tools/npm/npm_package_name.h"
#include "tools/npm/npm_paths.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/tools_folder.h"
#include "tools/tool_table.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvane::commands {

namespace {

// None stands for three cases: no database, a failed read and a setting that is not stored. A read
// error therefore never stops an install; the callers hand the none on to the tools helpers.
std::optional<std::string> stored_setting(const Context& context, const char* key)
{
    if (!context.db)
        return std::nullopt;
    // Two layers: the Result tells whether the read worked, and the optional inside it whether the
    // setting exists.
    auto value = db::read_setting(*context.db, key);
    return value ? *value : std::nullopt;
}

std::optional<std::string> install_registry(const Context& context)
{
    return tools::npm_install_registry(stored_setting(context, tools::npm_registry_setting));
}

// The common base of the npm jobs here: into the tools folder, with the registry read from the
// settings at each call and no progress reported. install_npm_package makes its copy cancellable
// afterwards.
tools::NpmJob plain_job(const Context& context, std::string_view tool_id, std::string package)
{
    return {std::string(tool_id), std::move(package), tools::tools_folder(), install_registry(context),
            tools::Progress::Silent, false, tools::npm_install_timeout};
}

// Built anew for each install or upgrade with progress, so a changed registry or manifest setting
// counts from the next one on.
tools::InstallRoute install_route(const Context& context)
{
    return {tools::tools_folder(),
            install_registry(context),
            npm_registries_for(context),
            tools::bundle_manifest_url(stored_setting(context, tools::bundle_manifest_setting)),
            platform::platform_id(),
            std::chrono::seconds(5)};
}

}  // namespace

Result<ordered_json> install_npm_tool(Context& context, const json& args)
{
    const auto& tool_id = text_argument(args, "toolId");
    const auto& package = text_argument(args, "npmPackage");
    // Checked before the lock is taken, so a refused pair of tool and package never holds up
    // another install.
    TRY(tools::check_npm_install_allowed(tool_id, package));
    // Kept in a named local so that it lives until the npm run below has returned; when it cannot
    // be taken, the command ends before npm starts.
    const auto lock = TRY(tools::ToolLock::take(tool_id));
    return ordered_json(TRY(tools::run_npm_install(plain_job(context, tool_id, package))));
}

Result<ordered_json> upgrade_npm_tool(Context& context, const json& args)
{
    const auto& tool_id = text_argument(args, "toolId");
    // The package is looked up from the tool id and not taken from the page, so an id without a
    // package ends here, before the lock.
    const auto package = tools::npm_package_for_tool(tool_id);
    if (!package)
        return fail("unknown tool");
    const auto lock = TRY(tools::ToolLock::take(tool_id));
    return ordered_json(TRY(tools::run_npm_upgrade(plain_job(context, tool_id, *package))));
}

Result<ordered_json> uninstall_npm_tool(Context& context, const json& args)
{
    return ordered_json(TRY(tools::uninstall_tool(text_argument(args, "toolId"), tools::tools_folder(),
                                                  install_registry(context))));
}

Result<ordered_json> install_npm_tool_with_progress(Context& context, const json& args)
{
    return ordered_json(TRY(tools::install_tool_with_progress(text_argument(args, "toolId"),
                                                              text_argument(args, "npmPackage"), install_route(context))));
}

Result<ordered_json> upgrade_npm_tool_with_progress(Context& context, const json& args)
{
    return ordered_json(TRY(tools::upgrade_tool_with_progress(text_argument(args, "toolId"), install_route(context))));
}

Result<ordered_json> install_download_tool(Context& context, const json& args)
{
    // installUrl is the vendor's page the page shows; the installer has its own store address.
    const auto& tool_id = text_argument(args, "toolId");
    // The lock has a fixed name and does not depend on the id the page sent, so all runs of this
    // command compete for the same one.
    const auto lock = TRY(tools::ToolLock::take("grok-build"));
    return ordered_json(TRY(tools::install_grok_build(
        tool_id, tools::grok_store_url(stored_setting(context, tools::grok_store_setting)), tools::Progress::Events)));
}

Result<ordered_json> install_npm_package(Context& context, const json& args)
{
    const auto& package = text_argument(args, "pkg");
    const auto spec = TRY(tools::parse_npm_package_spec(package));
    // A managed tool's package is installed as the tool's own installation is, into the tools folder
    // where detection, launch and the terminals look for it, and checked as that one is. Either
    // install ends at 取消 (cancel_tool_install).
    const auto& managed = tools::managed_tools();
    // Both conditions count: a tool that names this package but is installed another way does not
    // match, and the package then goes the global way.
    const auto tool = std::find_if(managed.begin(), managed.end(), [&](const auto& tool) {
        return tool.npm_package == spec.name && tool.installation == tools::Installation::NpmPackage;
    });
    // The flag is shared and stays set after a cancel, so it is cleared before the job starts;
    // otherwise an old cancel would end this install too.
    tools::install_cancel_flag().store(false);
    if (tool != managed.end()) {
        // The same lock, by tool id, as install_npm_tool and upgrade_npm_tool take, so these
        // commands cannot work on one tool at the same time.
        const auto lock = TRY(tools::ToolLock::take(tool->id));
        auto job = plain_job(context, tool->id, package);
        job.cancellable = true;
        // Only success matters here; the run's own answer is replaced by a text naming the package
        // as the page sent it.
        TRY(tools::run_npm_install(job));
        return ordered_json(fmt::format("{} 安装成功", package));
    }
    // Watched as the tools' installs are: a registry that cannot be reached says so at once.
    tools::NpmJob job = plain_job(context, "npm-global", package);
    job.cancellable = true;
    return ordered_json(TRY(tools::run_npm_global_install(std::move(job))));
}

Result<ordered_json> cancel_tool_install(Context&, const json&)
{
    // Only raises the flag and returns without waiting; a running install has to notice it itself.
    // The answer is null whether or not one is running.
    tools::install_cancel_flag().exchange(true);
    return ordered_json(nullptr);
}

Result<ordered_json> launch_tool(Context&, const json& args)
{
    TRY(tools::launch_tool(text_argument(args, "toolId"), tools::tools_folder()));
    return ordered_json(nullptr);
}

Result<ordered_json> diagnose_tool_conflicts(Context&, const json& args)
{
    const auto folder = tools::tools_folder();
    // For a global root of /usr/local/lib/node_modules, two steps up give /usr/local, and
    // /usr/local/bin is added. When no root is found, the tools folder's own command directory is
    // the only extra place.
    std::vector<std::filesystem::path> extra = {tools::npm_bin_dir(folder)};
    // npm's own global folder ({prefix}/lib/node_modules): its commands are in {prefix}/bin.
    if (const auto root = tools::find_npm_global_root())
        extra.push_back(root->parent_path().parent_path() / "bin");
    return tools::to_json(TRY(tools::diagnose_tool_conflicts(text_argument(args, "toolId"), extra, folder)));
}

}  // namespace orvane::commands
