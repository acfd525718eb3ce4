// Bodies of the online-service commands: the update check, the package download, the
// announcement, the login and the usage report. The maker's address and the update key come from
// the settings (src/online/online_endpoints.h).
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

Result<ordered_json> check_latest_version(Context& context, const json& args);
Result<ordered_json> download_and_install(Context& context, const json& args);
Result<ordered_json> get_announcement(Context& context, const json& args);
// The maker's site address in effect (ORVANE_SITE_URL, the setting or the built-in one), for the
// page's own requests to the site.
Result<ordered_json> get_site_base_url(Context& context, const json& args);
Result<ordered_json> orvane_login(Context& context, const json& args);
Result<ordered_json> orvane_report_usage(Context& context, const json& args);

}  // namespace orvane::commands
