// "plugin:app|…": the program's own name, version and identifier.
#include "shell/facilities/facility.h"

namespace orvane::shell {

// Answers at once from the settings or with a constant, so nothing here waits or reaches the front
// end.
void app_facility(Shell& shell, FacilityCall& call)
{
    const ShellSettings& settings = shell.settings();
    const std::string& command = call.command;
    if (command == "name")
        return call.responder.resolve(settings.product_name);
    if (command == "version")
        return call.responder.resolve(settings.version);
    if (command == "identifier")
        return call.responder.resolve(settings.identifier);
    if (command == "supports_multiple_windows")
        return call.responder.resolve(true);
    // Acknowledged with null and nothing more: no listener is stored or removed, but the page's
    // call completes instead of being rejected as unknown.
    if (command == "register_listener" || command == "remove_listener")
        return call.responder.resolve(nullptr);
    answer_unknown(call);
}

}  // namespace orvane::shell
