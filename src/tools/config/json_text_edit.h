// Reads and edits a JSON document at the level of its members, so that a member the edit does not
// change keeps its exact text: layout, key order, escapes, comments, numbers a reader would round,
// and names given twice.
// Includes the full JSON header: for the .cpp files of the writers only.
#pragma once
#include "core/json.h"
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// Why a text cannot be taken as a JSON object for a member-level edit.
enum class JsonFileFault {
    None,
    NotJson,           // not JSON at all: a reader refuses it
    NotObject,         // JSON, but its top level is no object
    NumberOutOfRange,  // valid JSON with a number no double holds (1e400)
    TooDeep,           // valid JSON nested deeper than max_json_depth
};

// What the managed tools' own readers take from a file's text: a UTF-8 byte-order mark before the
// object is skipped, comments and a comma before a closing bracket are allowed, a name given twice
// in one object means its last value; a blank text is {}. `object` is {} unless `fault` is None.
struct JsonFileContent {
    JsonFileFault fault = JsonFileFault::None;
    json object;
};
JsonFileContent read_json_file_content(std::string_view text);

// The cause as the user reads it: "不是有效的 JSON", "不是 JSON 对象", "数字超出范围", "嵌套过深（超过 512
// 层）"; empty for None.
std::string_view json_file_fault_text(JsonFileFault fault);

// One change of a member: the value at `path` (member names from the top-level object inward) is
// set, or removed when `value` is empty. `path` is never empty.
struct JsonMemberEdit {
    std::vector<std::string> path;
    std::optional<json> value;
};

// Whether the member scanner finds the top-level object of `text` (whose read found no fault), so
// that edit_json_members can keep its bytes; a blank text counts as editable.
bool json_members_editable(std::string_view text);

// `text`, whose read found no fault, with the edits applied in order. Each step of a path is the
// last member of that name (the one readers take); a step that is missing is added, one that holds
// no object is replaced by one. A member set to the value it already holds keeps its bytes; any
// other set value is written in the form of config_json_text, indented like its line. A removed
// member goes with its comma; a new member comes after the last one, laid out like it. Everything
// else, the bytes before and after the top-level object included, is copied. A text that is blank
// or not json_members_editable is written anew whole (config_json_text). Any thread.
std::string edit_json_members(std::string_view text, std::span<const JsonMemberEdit> edits);

// The edits that make `before` into `after` (both objects), member by member: objects on both sides
// are compared inside, new members come in name order.
std::vector<JsonMemberEdit> json_member_edits(const json& before, const json& after);

// edit_json_members with json_member_edits(before, after), where `before` is what `text` holds.
std::string edit_json_text(std::string_view text, const json& before, const json& after);

// The edits applied to a value in memory, as edit_json_members applies them to text.
void apply_json_member_edits(json& object, std::span<const JsonMemberEdit> edits);

}  // namespace orvane::tools
