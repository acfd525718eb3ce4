// The model mapping a tool-provider pair stores: a JSON object whose "default" member names the
// model the tool uses with that provider.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane::db {

// {"default": model} as stored.
std::string model_mapping_text(std::string_view model);

// The "default" member of a stored mapping when the text is a JSON object and the member a string;
// none otherwise. Any thread.
std::optional<std::string> mapping_default(std::string_view mapping);

}  // namespace orvane::db
