// "plugin:updater|check": answers null when nothing newer is offered, else
// {version, currentVersion, body, date}. The request runs on the task runtime.
#include "shell/facilities/facility.h"

#include "core/task_runtime.h"
#include "shell/facilities/updater_check.h"

namespace orvane::shell {

void updater_facility(Shell& shell, FacilityCall& call)
{
    // FIXME: download and install (verify the signature with the configured key, then install).
    if (call.command != "check")
        return answer_unknown(call);
    const ShellSettings& settings = shell.settings();
    TaskRuntime::shared().spawn(
        "updater check",
        [responder = call.responder, endpoint = settings.updater_endpoint,
         overridden = settings.updater_endpoint_overridden, version = settings.version](const CancelToken&) -> Result<> {
            auto update = check_for_update(endpoint, overridden, version);
            if (!update) {
                responder.reject(update.error().text);
                return fail(update.error());
            }
            if (!*update)
                responder.resolve(nullptr);
            else
                responder.resolve(json{{"version", (*update)->version},
                                       {"currentVersion", (*update)->current_version},
                                       {"body", (*update)->notes},
                                       {"date", (*update)->date}});
            return {};
        });
}

}  // namespace orvane::shell
