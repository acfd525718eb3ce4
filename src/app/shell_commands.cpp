#include "app/shell_commands.h"

#include "context/app_config.h"
#include "core/events.h"
#include "core/json.h"
#include "platform/open_with_system.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace orvane::commands {

namespace {

// The page may only open web and mail addresses: a file path or another scheme (file:, a custom
// handler) would let page content start local programs through the desktop's opener.
bool may_open(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(url.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme == "mailto")
        return colon + 1 < url.size();
    return (scheme == "http" || scheme == "https") && url.substr(colon + 1).starts_with("//") &&
           url.size() > colon + 3;
}

}  // namespace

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
    if (!may_open(url))
        return fail("只能打开 http、https 或 mailto 地址");
    TRY(platform::open_with_system(url));
    return nullptr;
}

Result<ordered_json> open_preview_tab(Context&, const json& args)
{
    emit_json_event("open-preview-tab", args.at("url"));
    return nullptr;
}

}  // namespace orvane::commands
