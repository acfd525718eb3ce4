/*
 * Answers the update, announcement and account commands by handing the work to the online
 * services. Each body asks online::site_address with the database, so `context.db` must be set for
 * all of them. Service errors pass to the page through TRY, except that a missing announcement
 * becomes null.
 */
#include "commands/services/online_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "online/account_service.h"
#include "online/announcement.h"
#include "online/installer_download.h"
#include "online/online_endpoints.h"
#include "online/update_check.h"

namespace orvane::commands {

Result<ordered_json> check_latest_version(Context& context, const json&)
{
    const auto latest = TRY(online::check_latest_version(online::site_address(*context.db).base));
    // Going through `json` first sorts the object's keys alphabetically; ordered_json then keeps
    // that order.
    return ordered_json(json(latest));
}

Result<ordered_json> download_and_install(Context& context, const json& args)
{
    online::InstallerDownload download;
    download.url = text_argument(args, "url");
    // The version is taken from the URL itself, not from a separate argument.
    download.offered_version = online::offered_version(download.url).value_or("");
    download.site = online::site_address(*context.db);
    download.public_key = online::update_public_key(*context.db);
    // Set by the frame for async calls, which lets the download see that its task was cancelled.
    download.cancel = context.cancel;
    return ordered_json(TRY(online::download_and_install(download)));
}

Result<ordered_json> get_announcement(Context& context, const json&)
{
    const auto announcement = online::fetch_announcement(online::site_address(*context.db).base);
    return announcement ? ordered_json(*announcement) : ordered_json(nullptr);
}

Result<ordered_json> get_site_base_url(Context& context, const json&)
{
    return ordered_json(online::site_address(*context.db).base);
}

Result<ordered_json> orvane_login(Context& context, const json& args)
{
    return ordered_json(TRY(online::orvane_login(online::site_address(*context.db).base,
                                                 text_argument(args, "username"), text_argument(args, "password"))));
}

Result<ordered_json> orvane_report_usage(Context& context, const json& args)
{
    // The database is passed twice over: once to find the site, once for the service itself.
    return ordered_json(TRY(online::orvane_report_usage(online::site_address(*context.db).base, *context.db,
                                                        text_argument(args, "reportToken"))));
}

}  // namespace orvane::commands
