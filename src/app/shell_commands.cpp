/*
 * Answers a page's command with one JSON value: the version text, or null once the command's
 * effect has been requested.
 */
#include "app/shell_commands.h"

#include "context/app_config.h"
#include "core/events.h"
#include "core/json.h"
#include "platform/open_with_system.h"

#include <spdlog/spdlog.h>

#include <string>

namespace orvane::commands {

Result<ordered_json> get_app_version(Context&, const json&)
{
    const auto config = TRY(context::build_app_config());
    return ordered_json(config.version);
}

Result<ordered_json> exit_app(Context& context, const json&)
{
    spdlog::info("[exit_app] invoked, calling app.exit(0)");
    context.app->request_exit(0);
    return nullptr;
}

Result<ordered_json> open_url(Context&, const json& args)
{
    const auto& url = args.at("url").get_ref<const std::string&>();
    // Checked before the opener runs, so a refused address never reaches the system.
    if (!platform::openable_address(url))
        return fail("只能打开 http、https 或 mailto 地址");
    TRY(platform::open_with_system(url));
    return nullptr;
}

Result<ordered_json> open_preview_tab(Context&, const json& args)
{
    // The value is passed on unconverted, so null goes through too; a missing `url` throws in
    // at().
    emit_json_event("open-preview-tab", args.at("url"));
    return nullptr;
}

}  // namespace orvane::commands
