// Member-level edits of a user's JSON file: what did not change keeps its bytes, whatever the
// file's layout.
#include "tools/config/json_text_edit.h"

#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orvane::json;

// One row for edit_json_text. The value before the edit is not stored, since the test parses it
// from text.
struct JsonEditCase {
    const char* name;
    const char* text;   // the file as the user keeps it
    const char* after;  // the object the edit must give
    const char* expected;
};
// GoogleTest finds this overload by the argument's namespace and prints the row's name in
// failures; without it the struct would appear as raw bytes.
void PrintTo(const JsonEditCase& value, std::ostream* out) { *out << value.name; }

class EditJsonText : public ::testing::TestWithParam<JsonEditCase> {};

TEST_P(EditJsonText, ChangesOnlyWhatChanged)
{
    const auto& param = GetParam();
    // Some rows hold comments, so the file is read with comments ignored; after is written in the
    // table as strict JSON and takes the plain parser. before has to be the parse of this same
    // text, because the edit is the difference between before and after.
    const json before = orvane::parse_json(param.text, orvane::JsonComments::Ignored).value();
    const json after = json::parse(param.after);
    const std::string edited = orvane::tools::edit_json_text(param.text, before, after);
    EXPECT_EQ(edited, param.expected);
    // The byte comparison alone would accept a row whose expected text is wrong in the same way as
    // the edit; reading the result back ties it to after.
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
        // The last of two members of one name is the one readers take, and the only one edited.
        JsonEditCase{"a_key_named_twice_edits_its_last", "{\"a\": {\"k\": 1, \"k\": 2}, \"b\": \"kept\"}",
                 R"({"a": {"k": 3}, "b": "kept"})", "{\"a\": {\"k\": 1, \"k\": 3}, \"b\": \"kept\"}"},
        JsonEditCase{"a_member_that_changes_kind_is_written_anew", "{\n  \"s\": [1, 2]\n}", R"({"s": {"a": 1}})",
                 "{\n  \"s\": {\n    \"a\": 1\n  }\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Edits by path, as the provider switch makes them, on files as users and tools keep them.
struct MemberEditCase {
    const char* name;
    std::string text;
    // Each edit is a path of member names from the root and the value to put there; std::nullopt
    // removes the member.
    std::vector<orvane::tools::JsonMemberEdit> edits;
    std::string expected;
};
void PrintTo(const MemberEditCase& value, std::ostream* out) { *out << value.name; }

class EditJsonMembers : public ::testing::TestWithParam<MemberEditCase> {};

// Checks each row twice: the bytes against the table, and the parsed result against
// apply_json_member_edits run on the parsed input. The two ways of editing must therefore agree on
// every row.
TEST_P(EditJsonMembers, TouchesOnlyThePathsItNames)
{
    const auto& param = GetParam();
    const auto before = orvane::tools::read_json_file_content(param.text);
    // The expected value is built from before.object, and the ReadJsonFileContent rows show that a
    // fault leaves {} there, so going on would compare against the wrong base.
    ASSERT_EQ(before.fault, orvane::tools::JsonFileFault::None);
    const std::string edited = orvane::tools::edit_json_members(param.text, param.edits);
    EXPECT_EQ(edited, param.expected);
    // A copy, because apply_json_member_edits changes its argument in place.
    json expected = before.object;
    orvane::tools::apply_json_member_edits(expected, param.edits);
    const auto after = orvane::tools::read_json_file_content(edited);
    ASSERT_EQ(after.fault, orvane::tools::JsonFileFault::None) << edited;
    EXPECT_EQ(after.object, expected) << "reads back as the edited value";
}

using Edits = std::vector<orvane::tools::JsonMemberEdit>;

// Missing steps of a path are created, as provider.orvane.name shows, and a step holding something
// else is replaced: "env": "x" becomes {"K":"v"}. Removing a path that is not there changes
// nothing and creates no step. In the last row b.c goes first and leaves {"d": 3}, missing.x has
// no effect, then a goes with its comma, which gives {"b": {"d": 3}}. A value equal to the present
// one is not rewritten, so 1.0 and [ 1 ] keep their spelling.
INSTANTIATE_TEST_SUITE_P(
    Files, EditJsonMembers,
    ::testing::Values(
        MemberEditCase{"big_numbers_and_exponents_keep_their_text",
                       R"({"n": 123456789012345678901234567890, "e": 1E+2, "f": -0.10, "k": "old"})",
                       Edits{{{"k"}, json("new")}},
                       R"({"n": 123456789012345678901234567890, "e": 1E+2, "f": -0.10, "k": "new"})"},
        MemberEditCase{"duplicate_names_keep_the_first_and_edit_the_last",
                       R"({"mcpServers": {"github": {"env": {"T": "ghp_1"}}}, "x": 1, "mcpServers": {"a": 1}})",
                       Edits{{{"mcpServers", "web"}, json{{"url", "u"}}}},
                       R"({"mcpServers": {"github": {"env": {"T": "ghp_1"}}}, "x": 1, "mcpServers": {"a": 1, "web": {"url":"u"}}})"},
        MemberEditCase{"jsonc_comments_and_trailing_comma_stay",
                       "{\n  // the model\n  \"model\": \"a/b\", /* keep */\n  \"provider\": {},\n}\n",
                       Edits{{{"model"}, json("orvane/m")}, {{"provider", "orvane", "name"}, json("Orvane")}},
                       "{\n  // the model\n  \"model\": \"orvane/m\", /* keep */\n  \"provider\": {\n    \"orvane\": {\n"
                       "      \"name\": \"Orvane\"\n    }\n  },\n}\n"},
        MemberEditCase{"byte_order_mark_and_crlf_stay", "\xEF\xBB\xBF{\r\n  \"a\": 1\r\n}\r\n",
                       Edits{{{"b", "c"}, json(2)}},
                       "\xEF\xBB\xBF{\r\n  \"a\": 1,\r\n  \"b\": {\r\n    \"c\": 2\r\n  }\r\n}\r\n"},
        MemberEditCase{"the_same_value_keeps_its_bytes", "{\"a\": 1.0, \"b\": [ 1 ]}",
                       Edits{{{"a"}, json(1.0)}, {{"b"}, json::array({1})}}, "{\"a\": 1.0, \"b\": [ 1 ]}"},
        MemberEditCase{"a_step_that_holds_no_object_becomes_one", R"({"env": "x", "z": 0})",
                       Edits{{{"env", "K"}, json("v")}}, R"({"env": {"K":"v"}, "z": 0})"},
        MemberEditCase{"added_before_a_trailing_comma", "{\"a\": 1,}", Edits{{{"b"}, json(2)}}, "{\"a\": 1, \"b\": 2,}"},
        // An object of comments alone keeps them; a new member copies no comment of the user's.
        MemberEditCase{"an_object_of_comments_keeps_them", "{\"p\": { /* mine */ }, \"q\": {// line\n}}",
                       Edits{{{"p", "k"}, json("v")}, {{"q", "k"}, json(1)}},
                       "{\"p\": {\n  \"k\": \"v\" /* mine */ }, \"q\": {\n    \"k\": 1// line\n}}"},
        MemberEditCase{"an_empty_object_keeps_its_blanks", "{\n\t\"env\": {\n\t}\n}", Edits{{{"env", "K"}, json(1)}},
                       "{\n\t\"env\": {\n\t\t\"K\": 1\n\t}\n}"},
        MemberEditCase{"a_new_member_copies_no_comment_beside_a_colon", "{\"a\" /* c */ : // d\n 1}",
                       Edits{{{"b"}, json(2)}}, "{\"a\" /* c */ : // d\n 1, \"b\": 2}"},
        // The only member goes with its comma; a comment after it stays.
        MemberEditCase{"the_only_member_removed", "{\"a\": {\"k\": 1,}, \"b\": {\"k\": 1 /* c */}, \"c\": {\n  \"k\": 1\n}}",
                       Edits{{{"a", "k"}, std::nullopt}, {{"b", "k"}, std::nullopt}, {{"c", "k"}, std::nullopt}},
                       "{\"a\": {}, \"b\": { /* c */}, \"c\": {}}"},
        MemberEditCase{"removals", R"({"a": 1, "b": {"c": 2, "d": 3}})",
                       Edits{{{"b", "c"}, std::nullopt}, {{"missing", "x"}, std::nullopt}, {{"a"}, std::nullopt}},
                       R"({"b": {"d": 3}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a text holds for an edit, and why a valid text is refused rather than reset.
struct ContentCase {
    const char* name;
    std::string text;
    orvane::tools::JsonFileFault fault;
    // Strict JSON for the object that must come back; rows with a fault expect {}.
    const char* object;
};
void PrintTo(const ContentCase& value, std::ostream* out) { *out << value.name; }

class ReadJsonFileContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ReadJsonFileContent, TellsWhatTheTextHolds)
{
    const auto content = orvane::tools::read_json_file_content(GetParam().text);
    EXPECT_EQ(content.fault, GetParam().fault);
    // Compared for faults too, so a text that fails late, after some members were read, must not
    // hand back a partial object.
    EXPECT_EQ(content.object, json::parse(GetParam().object));
}

// The object around the arrays adds one level: depth 2 gives {"deep": [[]]}, three levels in all.
// With 600 the text is well over the 512 levels named in the fault's message.
std::string nested_arrays(int depth)
{
    return "{\"deep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

using orvane::tools::JsonFileFault;

// A blank text counts as an empty object, not as a fault. The thirty-digit integer is valid but
// comes back rounded to a double, which is why edits work on the text and not on a dump of the
// object. 1e400 is correct JSON yet beyond the largest double, about 1.8e308, so it has a fault of
// its own instead of NotJson. Likewise [1] parses but has no members to edit.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadJsonFileContent,
    ::testing::Values(
        ContentCase{"blank", " \r\n", JsonFileFault::None, "{}"},
        ContentCase{"bom_crlf_comments_trailing_commas", "\xEF\xBB\xBF{\r\n // c\r\n \"a\": [1, 2,],\r\n}\r\n",
                    JsonFileFault::None, R"({"a": [1, 2]})"},
        ContentCase{"a_name_given_twice_means_its_last", R"({"a": 1, "a": 2})", JsonFileFault::None, R"({"a": 2})"},
        ContentCase{"a_big_integer_is_valid", R"({"n": 123456789012345678901234567890})", JsonFileFault::None,
                    R"({"n": 1.2345678901234568e+29})"},
        ContentCase{"number_out_of_range", R"({"projects": {}, "n": 1e400})", JsonFileFault::NumberOutOfRange, "{}"},
        ContentCase{"negative_number_out_of_range", R"({"n": -1E+400})", JsonFileFault::NumberOutOfRange, "{}"},
        ContentCase{"six_hundred_levels", nested_arrays(600), JsonFileFault::TooDeep, "{}"},
        ContentCase{"broken", R"({"a": })", JsonFileFault::NotJson, "{}"},
        ContentCase{"array", "[1]", JsonFileFault::NotObject, "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST that shares the fixture's name without using the fixture. The parameterised tests
// are registered under Texts/ReadJsonFileContent, so the two suites do not clash.
TEST(ReadJsonFileContent, NamesTheCauseAsTheUserReadsIt)
{
    EXPECT_EQ(orvane::tools::json_file_fault_text(JsonFileFault::NumberOutOfRange), "数字超出范围");
    EXPECT_EQ(orvane::tools::json_file_fault_text(JsonFileFault::TooDeep), "嵌套过深（超过 512 层）");
}

}  // namespace
