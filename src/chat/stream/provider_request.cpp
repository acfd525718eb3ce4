/*
 * Builds the address and JSON body of a chat request from the arguments alone, with no state kept
 * between calls.
 */
#include "chat/stream/provider_request.h"

#include "core/json.h"

namespace orvane::chat {

std::string chat_completions_url(std::string_view base_url)
{
    // A base of "x//" gives "x/chat/completions"; a base of slashes alone shrinks to nothing,
    // leaving just the path.
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    return std::string(base_url) + "/chat/completions";
}

json build_chat_request_body(std::string_view model, const json& messages, const json& tools, bool supports_tools)
{
    json body = {{"model", std::string(model)},
                 {"messages", messages},
                 {"stream", true},
                 {"stream_options", {{"include_usage", true}}}};
    if (supports_tools && tools.is_array() && !tools.empty()) {
        body["tools"] = tools;
        body["tool_choice"] = "auto";
    }
    return body;
}

}  // namespace orvane::chat
