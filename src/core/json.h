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

// Parses without letting an exception out. The detail names only the byte where parsing stopped:
// the text itself may be a configuration file holding a key, and details reach the log.
inline Result<json> parse_json(std::string_view text)
{
    try {
        return json::parse(text);
    } catch (const json::exception& error) {
        const auto* parse_error = dynamic_cast<const json::parse_error*>(&error);
        return fail("JSON 格式错误",
                    parse_error ? "parse error at byte " + std::to_string(parse_error->byte) : std::string("parse error"));
    }
}

}  // namespace orvane
