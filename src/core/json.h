// The full JSON header plus the few helpers every user of it needs. Include only from .cpp files.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane {

// Serialises compactly; invalid UTF-8 from outside (process output, file names) becomes U+FFFD
// instead of throwing.
inline std::string dump_json(const json& value, int indent = -1)
{
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}
inline std::string dump_json(const ordered_json& value, int indent = -1)
{
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// Parses without throwing; a text that is not JSON yields nullopt-like discarded value check.
inline Result<json> parse_json(std::string_view text)
{
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded())
        return fail("JSON 格式错误", std::string(text.substr(0, 200)));
    return value;
}

}  // namespace orvane
