// "plugin:shell|open" {path}: an http, https or mailto address handed to the user's default program.
// Anything else (files, other schemes) is refused, so a page cannot start programs through it.
#include "shell/facilities/facility.h"

#include "platform/open_with_system.h"

namespace orvane::shell {

void shell_open_facility(Shell& shell, FacilityCall& call)
{
    if (call.command != "open")
        return answer_unknown(call);
    const auto url = text_arg(call.args, "path");
    if (!url || !platform::openable_address(*url))
        return call.responder.reject("只能打开 http、https 或 mailto 地址");
    shell.run_on_command_thread([responder = call.responder, target = *url] {
        auto opened = platform::open_with_system(target);
        if (opened)
            responder.resolve(nullptr);
        else
            responder.reject(opened.error().text);
    });
}

}  // namespace orvane::shell
