/*
 * Checks the JSON helpers at their limits: nesting depth on parsing and dumping, brackets that are
 * only text, lone surrogates, and member spans found without a parse. Depth inputs come from one
 * generator of nested arrays, and the parser serves as the reference that the span scanner must
 * agree with.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvane::JsonComments;
using orvane::json;
using orvane::max_json_depth;

// Closes every level it opens, so 3 gives "[[[]]]" and depth is the only reason left to refuse the
// result.
std::string nested_arrays(int levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimitBeforeParsing)
{
    // The limit itself is still accepted.
    EXPECT_TRUE(orvane::parse_json(nested_arrays(max_json_depth)));
    for (const int levels : {max_json_depth + 1, 100'000}) {
        // The two enclosing objects add two levels to the arrays, so both inputs are past the
        // limit.
        const auto parsed = orvane::parse_json(R"({"cmd":"x","args":{"a":)" + nested_arrays(levels) + "}}");
        ASSERT_FALSE(parsed) << levels;
        EXPECT_EQ(parsed.error().text, "JSON 嵌套超过 512 层");
    }
    EXPECT_FALSE(orvane::parse_ordered_json(nested_arrays(100'000)));
}

TEST(ParseJson, CountsOnlyBracketsOutsideStringsAndComments)
{
    const std::string brackets(2 * max_json_depth, '[');
    // The escaped quote does not end the string, so the two brackets after it must count as text
    // too.
    EXPECT_TRUE(orvane::parse_json(R"({"text":")" + brackets + R"(\"[["})"));
    // The apostrophe in the line comment must not be taken for the start of a string.
    const auto commented = orvane::parse_json("// don't " + brackets + "\n{\"a\": /* " + brackets + " */ 1}",
                                              JsonComments::Ignored);
    ASSERT_TRUE(commented);
    EXPECT_EQ((*commented)["a"], 1);
    // Without JsonComments::Ignored a comment is a parse error.
    EXPECT_FALSE(orvane::parse_json("// x\n{}"));
}

TEST(ParseJson, ReadsALoneSurrogateAsTheReplacementCharacter)
{
    struct Case {
        const char* escaped;
        const char* text;
    };
    const Case cases[] = {
        {R"("a\ud83d")", "a\xEF\xBF\xBD"},                  // text cut after the first half of an emoji
        {R"("\ude00b")", "\xEF\xBF\xBD" "b"},               // the second half alone
        {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},          // a first half followed by something else
        {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},          // a whole pair stays
        {R"("\\ud83d")", "\\ud83d"},                        // an escaped backslash, not an escape
    };
    for (const auto& [escaped, text] : cases) {
        const auto parsed = orvane::parse_json(escaped);
        ASSERT_TRUE(parsed) << escaped;
        EXPECT_EQ(parsed->get<std::string>(), text) << escaped;
    }
}

TEST(DumpJson, WritesAValueNestedTooDeepAsNullInsteadOfRecursing)
{
    // Built from the inside out, moving the value into each new outer array, so no step copies the
    // levels below it.
    json deep = json::array();
    for (int level = 0; level < 100'000; ++level) {
        json outer = json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    // Confirms that the value really is past the limit before the dump is judged.
    EXPECT_TRUE(orvane::nested_deeper_than(deep, max_json_depth));
    EXPECT_EQ(orvane::dump_json(deep), "null");
    EXPECT_EQ(orvane::dump_json(json{{"a", json::array({1})}}), R"({"a":[1]})");
}

// The members' spans without a parse: accepted exactly where the parser accepts an object, each
// span the text of the value the parser reads for that key.
TEST(JsonObjectMembers, AcceptWhatTheParserAcceptsAsAnObject)
{
    for (const std::string& text : std::initializer_list<std::string>{
             R"({})", R"( { "a" : 1 , "b":[true,false,null,{"c":"d"}] } )", R"({"s":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
             R"({"n":-0.5e+10,"m":0,"k":12E3})", R"({"lone":"\ud800"})", "\xEF\xBB\xBF{\"bom\":1}", "{\"zh\":\"中文\"}",
             // refused
             R"([])", R"("x")", R"({)", R"({"a"})", R"({"a":})", R"({"a":1,})", R"({"a":1}x)", R"({"a":01})",
             R"({"a":1.})", R"({"a":-})", R"({"a":"\x"})", R"({"a":"\u12"})", "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}",
             R"({"a":tru})", R"({1:2})", R"({"a":[1 2]})", R"({"a":"open)", ""}) {
        SCOPED_TRACE(text);
        const auto parsed = orvane::parse_json(text);
        const auto members = orvane::json_object_members(text);
        // Both must agree on refusal as well; valid JSON that is not an object, such as [], counts
        // as refused.
        ASSERT_EQ(members.has_value(), parsed && parsed->is_object());
        if (!members)
            continue;
        ASSERT_EQ(members->size(), parsed->size());
        // A span's end is exclusive, and its text must parse by itself to the value stored under
        // the key.
        for (const auto& member : *members)
            EXPECT_EQ(orvane::parse_json(std::string_view(text).substr(member.begin, member.end - member.begin)).value(),
                      (*parsed)[member.key]);
    }
    // The object takes one level itself: with a limit of 512, 512 arrays inside make 513 and are
    // refused, while 511 just fit.
    EXPECT_EQ(orvane::json_object_members("{\"a\":" + nested_arrays(max_json_depth) + "}").error().text,
              orvane::json_too_deep_text);
    EXPECT_TRUE(orvane::json_object_members("{\"a\":" + nested_arrays(max_json_depth - 1) + "}"));
}

}  // namespace
