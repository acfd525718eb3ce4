// The managed-tool detection, version and install environment commands.
#include "commands/tools/tool_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "db/store/settings.h"
#include "db/tools/cli_tools.h"
#include "platform/open_with_system.h"
#include "tools/detection/detection.h"
#include "tools/detection/install_env.h"
#include "tools/detection/local_version.h"
#include "tools/detection/lossy_utf8.h"
#include "tools/detection/upgrade_check.h"
#include "tools/npm/npm_registry.h"

#include <algorithm>
#include <fmt/format.h>

namespace orvane::commands {

// Resolves the npm mirror and registry from the settings table. A context without a database, a
// failed read and a key never stored all become nullopt, so upgrade and version checks go on with
// whatever npm_registries picks for absent settings.
tools::NpmRegistries npm_registries_for(const Context& context)
{
    const auto setting = [&](const char* key) -> std::optional<std::string> {
        if (!context.db)
            return std::nullopt;
        auto value = db::read_setting(*context.db, key);
        // Two layers are unwrapped here: the outer result says whether the read worked, the inner
        // optional whether the key has a value.
        return value ? *value : std::nullopt;
    };
    return tools::npm_registries(setting(tools::npm_mirror_setting), setting(tools::npm_registry_setting));
}

Result<ordered_json> detect_tools_detail(Context&, const json&)
{
    // Starts as an explicit array, so finding no tools answers [] and not null.
    ordered_json list = ordered_json::array();
    for (const auto& detail : tools::detect_tools_detail())
        list.push_back(tools::to_json(detail));
    return list;
}

Result<ordered_json> detect_installed_tools_cmd(Context&, const json&)
{
    return ordered_json(tools::detect_installed_tools());
}

Result<ordered_json> get_cli_tools_with_installed(Context& context, const json&)
{
    // The table is read first, so a database failure ends the command before the detection runs.
    const auto rows = TRY(db::list_cli_tools(*context.db));
    const auto installed = tools::detect_installed_tools();
    ordered_json pairs = ordered_json::array();
    for (const auto& row : rows) {
        // Row ids are matched against the detected ids by exact comparison; the answer is a list
        // of [row, installed] pairs in the order of the table rows.
        const bool found = std::find(installed.begin(), installed.end(), row.id) != installed.end();
        pairs.push_back(ordered_json::array({ordered_json(row), found}));
    }
    return pairs;
}

Result<ordered_json> get_tool_local_version(Context&, const json& args)
{
    return ordered_json(TRY(tools::get_tool_local_version(text_argument(args, "toolId"))));
}

Result<ordered_json> check_tool_upgrade(Context& context, const json& args)
{
    return tools::to_json(tools::check_tool_upgrade(text_argument(args, "toolId"), npm_registries_for(context)));
}

Result<ordered_json> get_tool_npm_version(Context& context, const json& args)
{
    return ordered_json(TRY(tools::npm_latest_version(text_argument(args, "toolId"), npm_registries_for(context))));
}

Result<ordered_json> check_install_env(Context&, const json&)
{
    return tools::to_json(tools::check_install_env());
}

Result<ordered_json> open_install_page(Context&, const json& args)
{
    const std::string& url = text_argument(args, "url");
    // Checked before the opener is looked up, so a refused address starts no process.
    if (!platform::openable_address(url))
        return fail("打开失败: 只能打开 http、https 或 mailto 地址", url);
    const auto opener = platform::opener_program();
    if (!opener)
        return fail(fmt::format("打开失败: {}", opener.error().text), opener.error().detail);
    // Waited for, so that an opener that finds no handler reports it instead of a false success.
    SpawnOptions options;
    options.argv = {opener->string(), url};
    const auto run = run_captured(std::move(options));
    // No result means the opener could not be run to its end; a result with a failing status is
    // handled separately below.
    if (!run)
        return fail(fmt::format("打开失败: {}", run.error().text), run.error().detail);
    // The opener's stderr may hold bytes that are not UTF-8, which JSON text cannot carry, hence
    // the lossy conversion. An opener that fails silently leaves nothing after the colon, so the
    // exit code goes into the detail.
    if (!run->status.success())
        return fail(fmt::format("打开失败: {}", tools::lossy_utf8(run->stderr_text)),
                    fmt::format("{} exited with {}", opener->string(), run->status.code));
    return ordered_json(fmt::format("已打开: {}", url));
}

}  // namespace orvane::commands
