// The full JSON header plus the few helpers every user of it needs. Include only from .cpp files.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Outside JSON nested deeper than this is refused: the serialiser recurses once per level, so a
// document of 100,000 levels would end the process when it is written out again.
constexpr int max_json_depth = 512;
constexpr std::string_view json_too_deep_text = "JSON 嵌套超过 512 层";

// Whether `value` nests arrays and objects more than `limit` levels deep. Iterative.
bool nested_deeper_than(const json& value, int limit);
bool nested_deeper_than(const ordered_json& value, int limit);

// Serialises compactly; invalid UTF-8 from outside (process output, file names) becomes U+FFFD
// instead of throwing. A value nested deeper than max_json_depth is written as null (and logged)
// rather than recursed into: parse_json never yields one, so only a value built in code can be.
std::string dump_json(const json& value, int indent = -1);
std::string dump_json(const ordered_json& value, int indent = -1);

enum class JsonComments { Refused, Ignored };

// Parses outside JSON without letting an exception out. Text nested deeper than max_json_depth is
// refused before it is parsed ("JSON 嵌套超过 512 层"); an escaped lone UTF-16 surrogate (text cut inside
// an emoji) reads as U+FFFD instead of failing the whole document. The detail names only the byte
// where parsing stopped: the text itself may be a configuration file holding a key, and details
// reach the log.
Result<json> parse_json(std::string_view text, JsonComments comments = JsonComments::Refused);

// Replaces every escaped lone UTF-16 surrogate in the JSON `text` by "\uFFFD" where it stands (the
// escape keeps its length), as parse_json reads one, so that any parser takes the text alike.
void mend_lone_surrogates(std::string& text);

// One member of a JSON object: its key, and where its value's text lies in the object's text.
struct JsonMemberSpan {
    std::string key;
    std::size_t begin = 0, end = 0;
};
// The members of the JSON object `text`, in order (a repeated key: each occurrence), the whole text
// checked as parse_json checks it (nesting, strings with their escapes and UTF-8, numbers,
// literals, nothing after the object) but without building any value, so that a large member can
// be taken out of the text as it stands. Fails with "JSON 嵌套超过 512 层" or "JSON 格式错误", also
// for a text that is valid JSON but no object.
Result<std::vector<JsonMemberSpan>> json_object_members(std::string_view text);
Result<ordered_json> parse_ordered_json(std::string_view text, JsonComments comments = JsonComments::Refused);

}  // namespace orvane
