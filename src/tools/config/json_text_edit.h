// Edits a JSON document at the level of its members, so that a member the edit does not change
// keeps its exact text: layout, key order, escapes and comments.
#pragma once
#include "core/json_fwd.h"
#include <string>
#include <string_view>

namespace orvane::tools {

// The text of `after`, made from `text`, which holds the object `before` (as parse_json reads it,
// comments allowed). A member of an object that keeps its value keeps its bytes; one whose value
// changed from an object to an object is edited the same way inside; any other changed value is
// written anew in the form of config_json_text, indented like its line. A removed member goes with
// its comma; a new member comes after the last one, laid out like it (sorted by name among the new
// ones). Bytes before and after the top-level object stay. An object that names a key twice, and
// a text that does not start with an object, are written anew whole, since their text would not
// read back as `after`. `after` must be an object. Any thread.
std::string edit_json_text(std::string_view text, const json& before, const json& after);

}  // namespace orvane::tools
