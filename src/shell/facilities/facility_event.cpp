// "plugin:event|…": a page's events to every page (emit) or to one window's (emit_to). Listening is
// kept in the page, so listen and unlisten only acknowledge.
#include "shell/facilities/facility.h"

namespace orvane::shell {

void event_facility(Shell& shell, FacilityCall& call)
{
    const std::string& command = call.command;
    if (command == "listen" || command == "unlisten")
        return call.responder.resolve(nullptr);
    if (command != "emit" && command != "emit_to")
        return answer_unknown(call);
    const auto event = text_arg(call.args, "event");
    if (!event || event->empty())
        return call.responder.reject("缺少事件名");
    std::string target;
    if (command == "emit_to") {
        // `target` is a window label, or {"label": …}.
        const json& given = call.args.contains("target") ? call.args["target"] : json();
        if (given.is_string())
            target = given.get<std::string>();
        else if (given.is_object())
            target = given.value("label", "");
        if (target.empty())
            return call.responder.reject("缺少目标窗口");
    }
    const json payload = call.args.contains("payload") ? call.args["payload"] : json();
    shell.send_event(*event, dump_json(payload), target);
    call.responder.resolve(nullptr);
}

}  // namespace orvane::shell
