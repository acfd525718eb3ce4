// "plugin:shell|open" {path}: an http, https or mailto address handed to the user's default program.
// Anything else (files, other schemes) is refused, so a page cannot start programs through it.
#include "shell/facility.h"

#include "platform/open_with_system.h"

#include <algorithm>
#include <cctype>

namespace orvane::shell {

bool openable_address(std::string_view url)
{
    std::string head(url.substr(0, 8));
    std::ranges::transform(head, head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t scheme = 0;
    for (std::string_view prefix : {"http://", "https://", "mailto:"})
        if (head.starts_with(prefix))
            scheme = prefix.size();
    const bool clean = std::ranges::none_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    return scheme > 0 && url.size() > scheme && clean;
}

void shell_open_facility(Shell& shell, FacilityCall& call)
{
    if (call.command != "open")
        return answer_unknown(call);
    const auto url = text_arg(call.args, "path");
    if (!url || !openable_address(*url))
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
