/*
 * Tests how a user's message becomes model input, and how streamed tool calls become JSON and
 * names. Inline images in markdown are split out into image parts with the trimmed text around
 * them, while a message without one stays a plain string. The tool call tests go from streamed
 * calls to a JSON array, and from such an array to the list of names.
 */
#include "chat/prompt/message_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::chat {
namespace {

using nlohmann::json;

const std::string png = "data:image/png;base64,iVBORw0KGgo=";

json image(const std::string& url) { return {{"type", "image_url"}, {"image_url", {{"url", url}}}}; }
json text(const std::string& words) { return {{"type", "text"}, {"text", words}}; }

struct ContentCase {
    const char* name;
    std::string message;
    json content;
};
void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

class BuildUserContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(BuildUserContent, TurnsInlineImagesIntoParts)
{
    EXPECT_EQ(build_user_content(GetParam().message), GetParam().content);
}

// Text that is blank after trimming gives no part, and trimming covers the ideographic space
// U+3000 too. An image with an https address stays in the text, as does one whose alt text holds a
// line break.
INSTANTIATE_TEST_SUITE_P(
    Messages, BuildUserContent,
    ::testing::Values(
        ContentCase{"plain_text", "just words", json("just words")},
        ContentCase{"only_an_image", "![shot](" + png + ")", json::array({image(png)})},
        ContentCase{"word_image_then_blanks", "look ![a](" + png + ")  \n\t ", json::array({text("look"), image(png)})},
        ContentCase{"text_around_two_images",
                    "  第一张 ![x](" + png + ")\u3000中间\u3000![y](data:image/jpeg;base64,AAAA) end ",
                    json::array({text("第一张"), image(png), text("中间"), image("data:image/jpeg;base64,AAAA"),
                                 text("end")})},
        ContentCase{"ordinary_link", "see [docs](https://example.com/a.png)", json("see [docs](https://example.com/a.png)")},
        ContentCase{"image_not_inline", "![pic](https://example.com/a.png)", json("![pic](https://example.com/a.png)")},
        ContentCase{"alt_text_across_a_line_break", "![a\nb](" + png + ")", json("![a\nb](" + png + ")")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolCallsToJson, KeepsTheArgumentsTextAsStreamed)
{
    const std::vector<StreamedToolCall> calls = {{"call_1", "read_file", R"({"path":"a.txt"})", 0},
                                                 {"call_2", "grep_files", "{not json", 1}};
    const json array = tool_calls_to_json(calls);
    ASSERT_EQ(array.size(), 2u);
    // The last field of the streamed call, 0 here, does not appear in the output, and arguments is
    // a JSON string, not a nested object.
    EXPECT_EQ(array[0], json::parse(R"({"id":"call_1","type":"function",
                                        "function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}})"));
    // Broken JSON comes through untouched, so the conversion must not depend on parsing the
    // arguments.
    EXPECT_EQ(array[1]["function"]["arguments"], "{not json");
    EXPECT_EQ(tool_call_names(array), (std::vector<std::string>{"read_file", "grep_files"}));
}

TEST(ToolCallNames, SkipsCallsWithoutAName)
{
    // An absent name, a name that is a number and an entry that is no object are passed over
    // without an error.
    const json calls = json::parse(R"([{"function":{"name":"a"}}, {"function":{}}, 7, {"function":{"name":3}},
                                       {"function":{"name":"b"}}])");
    EXPECT_EQ(tool_call_names(calls), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(tool_call_names(json("x")).empty());
}

}  // namespace
}  // namespace orvane::chat
