/*
 * Converts between a model name and the JSON text stored for it, treating unusable text as no
 * model.
 */
#include "db/tools/model_mapping.h"

#include "core/json.h"

namespace orvane::db {

std::string model_mapping_text(std::string_view model)
{
    return dump_json(json{{"default", std::string(model)}});
}

std::optional<std::string> mapping_default(std::string_view mapping)
{
    // Unparsable text becomes the discarded value, so failure and non-object share one exit.
    const json parsed = parse_json(mapping).value_or(json(json::value_t::discarded));
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    const auto member = parsed.find("default");
    if (member == parsed.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

}  // namespace orvane::db
