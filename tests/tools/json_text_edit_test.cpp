// Member-level edits of a user's JSON file: what did not change keeps its bytes, whatever the
// file's layout.
#include "tools/config/json_text_edit.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace {

using orvane::json;

struct JsonEditCase {
    const char* name;
    const char* text;   // the file as the user keeps it
    const char* after;  // the object the edit must give
    const char* expected;
};
void PrintTo(const JsonEditCase& value, std::ostream* out) { *out << value.name; }

class EditJsonText : public ::testing::TestWithParam<JsonEditCase> {};

TEST_P(EditJsonText, ChangesOnlyWhatChanged)
{
    const auto& param = GetParam();
    const json before = orvane::parse_json(param.text, orvane::JsonComments::Ignored).value();
    const json after = json::parse(param.after);
    const std::string edited = orvane::tools::edit_json_text(param.text, before, after);
    EXPECT_EQ(edited, param.expected);
    EXPECT_EQ(orvane::parse_json(edited, orvane::JsonComments::Ignored).value(), after) << "reads back as the new value";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EditJsonText,
    ::testing::Values(
        JsonEditCase{"unchanged_file_is_returned_as_it_is", "{ \"b\":1,\"a\" : [1,2] }\n", R"({"a": [1, 2], "b": 1})",
                 "{ \"b\":1,\"a\" : [1,2] }\n"},
        JsonEditCase{"four_spaces_unsorted_keys_escapes",
                 "{\n    \"z\": \"\\u00e9\",\n    \"mcpServers\": {\n        \"mine\": {\"command\": \"x\", \"args\": []}\n    }\n}\n",
                 R"({"z": "é", "mcpServers": {"mine": {"command": "x", "args": []}, "ours": {"command": "o", "env": {"K": "v"}}}})",
                 "{\n    \"z\": \"\\u00e9\",\n    \"mcpServers\": {\n        \"mine\": {\"command\": \"x\", \"args\": []},\n"
                 "        \"ours\": {\n            \"command\": \"o\",\n            \"env\": {\n                \"K\": \"v\"\n"
                 "            }\n        }\n    }\n}\n"},
        JsonEditCase{"value_changed_in_place", "{\n  \"a\": 1,\n  \"b\": {\"x\": true},\n  \"c\": 3\n}",
                 R"({"a": 1, "b": {"x": false}, "c": 3})", "{\n  \"a\": 1,\n  \"b\": {\"x\": false},\n  \"c\": 3\n}"},
        JsonEditCase{"first_removed", "{\n  \"a\": 1,\n  \"b\": 2\n}", R"({"b": 2})", "{\n  \"b\": 2\n}"},
        JsonEditCase{"middle_removed", "{\"a\": 1, \"b\": 2, \"c\": 3}", R"({"a": 1, "c": 3})", "{\"a\": 1, \"c\": 3}"},
        JsonEditCase{"last_removed_with_its_comma", "{\n  \"a\": 1,\n  \"b\": 2\n}", R"({"a": 1})", "{\n  \"a\": 1\n}"},
        JsonEditCase{"only_one_removed", "{\"s\": {\"a\": 1}, \"t\": 0}", R"({"s": {}, "t": 0})", "{\"s\": {}, \"t\": 0}"},
        JsonEditCase{"added_into_an_empty_object", "{\n  \"s\": {},\n  \"t\": 0\n}", R"({"s": {"n": [1]}, "t": 0})",
                 "{\n  \"s\": {\n    \"n\": [\n      1\n    ]\n  },\n  \"t\": 0\n}"},
        JsonEditCase{"added_on_a_compact_line", "{\"a\":1}", R"({"a": 1, "b": {"c": 2}})", "{\"a\":1,\"b\":{\"c\":2}}"},
        JsonEditCase{"tabs_and_line_breaks_of_the_file", "{\r\n\t\"a\": {\r\n\t\t\"x\": 1\r\n\t}\r\n}\r\n",
                 R"({"a": {"x": 1, "y": {"z": 2}}})",
                 "{\r\n\t\"a\": {\r\n\t\t\"x\": 1,\r\n\t\t\"y\": {\r\n\t\t\t\"z\": 2\r\n\t\t}\r\n\t}\r\n}\r\n"},
        // A comment between two members goes with the member after it.
        JsonEditCase{"comments_go_with_the_member_after_them", "// mine\n{\n  \"a\": 1, /* a */\n  /* b */ \"b\": 2 // end\n}",
                 R"({"a": 1, "c": 3})", "// mine\n{\n  \"a\": 1,\n  \"c\": 3 // end\n}"},
        JsonEditCase{"text_around_the_object_stays", "\xEF\xBB\xBF  {\"a\": 1}  \n\n", R"({"a": 2})",
                 "\xEF\xBB\xBF  {\"a\": 2}  \n\n"},
        JsonEditCase{"a_key_named_twice_is_written_anew", "{\"a\": {\"k\": 1, \"k\": 2}, \"b\": \"kept\"}",
                 R"({"a": {"k": 3}, "b": "kept"})", "{\"a\": {\"k\":3}, \"b\": \"kept\"}"},
        JsonEditCase{"a_member_that_changes_kind_is_written_anew", "{\n  \"s\": [1, 2]\n}", R"({"s": {"a": 1}})",
                 "{\n  \"s\": {\n    \"a\": 1\n  }\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
