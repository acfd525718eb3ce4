/*
 * Looks up the function behind a facility's name and gives the facilities shared helpers for
 * reading arguments and answering. A wrongly typed argument makes the readers here report nothing
 * found rather than throw.
 */
#include "shell/facilities/facility.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace orvane::shell {

Facility find_facility(std::string_view name)
{
    // Built once, on the first call. The empty name `on_page_call` passes for a malformed command
    // is not a key, so it gives null.
    static const std::map<std::string_view, Facility> facilities = {
        {"app", &app_facility},       {"dialog", &dialog_facility}, {"event", &event_facility},
        {"fs", &fs_facility},         {"path", &path_facility},     {"process", &process_facility},
        {"shell", &shell_open_facility}, {"updater", &updater_facility}, {"window", &window_facility},
    };
    const auto found = facilities.find(name);
    return found == facilities.end() ? nullptr : found->second;
}

void answer_unknown(FacilityCall& call)
{
    call.responder.reject(fmt::format("Command {} not found", call.command));
}

void answer(FacilityCall& call, const Result<>& result)
{
    if (result)
        call.responder.resolve(nullptr);
    else
        call.responder.reject(result.error().text);
}

std::optional<std::string> text_arg(const json& args, const char* key)
{
    if (!args.is_object())
        return std::nullopt;
    const auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

bool path_argument_holds_nul(const json& args)
{
    if (!args.is_object())
        return false;
    const auto holds_nul = [](const json& value) {
        return value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos;
    };
    // Each key may hold one text or a list, so {"paths": ["/a", "/b\0c"]} is caught at its second
    // element. `std::string::find` looks at the whole length and does not stop at a NUL.
    for (const char* key : {"path", "paths", "defaultPath", "directory"}) {
        const auto found = args.find(key);
        if (found == args.end())
            continue;
        if (holds_nul(*found))
            return true;
        if (found->is_array() && std::ranges::any_of(*found, holds_nul))
            return true;
    }
    return false;
}

}  // namespace orvane::shell
