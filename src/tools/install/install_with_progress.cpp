/*
 * Runs one installation or upgrade from start to finish and reports each stage to the page. Both
 * entry points clear the shared cancel flag, settle the package name, take the tool's lock and
 * then choose a route. Only `bundled_tool` tries the bundle first; an empty answer from that
 * attempt means "go on with npm", not "failed". The npm run ends the chain, so its result, success
 * or error, is returned unchanged.
 */
#include "tools/install/install_with_progress.h"

#include "tools/install/bundle_install.h"
#include "tools/install/bundle_manifest.h"
#include "tools/install/install_progress.h"
#include "tools/install/npm_install.h"
#include "tools/install/tool_lock.h"
#include "tools/tool_table.h"

#include <fmt/format.h>
#include <thread>

namespace orvane::tools {

namespace {

// Selects only the wording of the "start" event; the bundle steps are the same for both.
enum class Goal { Install, Upgrade };

NpmJob npm_job(std::string_view tool_id, std::string_view package, const InstallRoute& route)
{
    // The values are matched to NpmJob's fields by position, so a change of field order there must
    // be repeated here.
    return {std::string(tool_id), std::string(package), route.tools_folder, route.npm_registry, Progress::Events, true,
            npm_install_timeout};
}

void fall_back(std::string_view tool_id, const std::string& message, const InstallRoute& route)
{
    emit_tool_install_progress(Progress::Events, new_tool_install_progress(tool_id, "fallback", message));
    // Blocks the calling thread while the caller still holds the tool's lock.
    std::this_thread::sleep_for(route.fallback_pause);
}

// The bundle route: the version, then the bundle. Answers the version installed, or none after a
// "fallback" event and the pause (the caller then runs npm).
std::optional<std::string> try_bundle(std::string_view tool_id, const std::string& package, Goal goal,
                                      const InstallRoute& route)
{
    const auto version = latest_version_for_install(tool_id, route);
    // This exit comes before the "start" event, so the page sees "fallback" first and then the
    // "start" that the npm run sends itself.
    if (!version) {
        fall_back(tool_id, "无法从清单或 npm 获取版本号（可能无网络连接）。改走 npm 安装（需联网）...", route);
        return std::nullopt;
    }
    install_cancel_flag().store(false);
    emit_tool_install_progress(Progress::Events,
                               new_tool_install_progress(tool_id, "start",
                                                         goal == Goal::Install
                                                             ? fmt::format("准备安装 {} v{}...", package, *version)
                                                             : fmt::format("准备升级 {} 到 v{}...", package, *version)));
    const auto installed = install_tool_bundle({std::string(tool_id), *version, route.tools_folder, package,
                                                route.manifest_url, route.platform, Progress::Events});
    // The version reported is the one looked up above.
    if (installed)
        return version;
    fall_back(tool_id, fmt::format("预构建包不可用（{}）。改走 npm 安装（需联网）...", installed.error().text), route);
    // What cancelled the bundle must not also cancel the npm run that replaces it.
    install_cancel_flag().store(false);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> latest_version_for_install(std::string_view tool_id, const InstallRoute& route)
{
    // A manifest that cannot be fetched and one without an entry for this tool and platform both
    // fall through to npm.
    if (const auto manifest = fetch_bundle_manifest(route.manifest_url))
        if (auto version = bundle_version_for_tool(*manifest, tool_id, route.platform))
            return version;
    auto version = npm_latest_version(tool_id, route.version_registries);
    return version ? std::optional(*version) : std::nullopt;
}

Result<std::string> install_tool_with_progress(std::string_view tool_id, std::string_view npm_package,
                                               const InstallRoute& route)
{
    install_cancel_flag().store(false);
    // run_npm_install checks this again, but a successful bundle never gets there.
    TRY(check_npm_install_allowed(tool_id, npm_package));
    // Held until the function returns, so one lock covers the bundle attempt, the pause and the
    // npm run.
    const auto lock = TRY(ToolLock::take(tool_id));
    const std::string package(npm_package);
    if (tool_id == bundled_tool)
        if (const auto version = try_bundle(tool_id, package, Goal::Install, route))
            return fmt::format("已安装 {} {}", package, *version);
    // A version written in the package text is kept here, while a bare name is installed as
    // "latest".
    return run_npm_install(npm_job(tool_id, package, route));
}

Result<std::string> upgrade_tool_with_progress(std::string_view tool_id, const InstallRoute& route)
{
    install_cancel_flag().store(false);
    const auto package = npm_package_for_tool(tool_id);
    if (!package)
        return fail("unknown tool");
    const auto lock = TRY(ToolLock::take(tool_id));
    if (tool_id == bundled_tool)
        if (const auto version = try_bundle(tool_id, *package, Goal::Upgrade, route))
            return fmt::format("已升级到 {}", *version);
    // The npm upgrade requests "latest" itself; the version found for the bundle is not passed on.
    return run_npm_upgrade(npm_job(tool_id, *package, route));
}

}  // namespace orvane::tools
