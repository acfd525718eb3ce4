/*
 * Checks parse_stream_delta, the fast reader of one stream event, against a plain reading of the
 * same text through nlohmann::json. reference() builds the expected delta from a full parse and
 * expect_agrees() compares the two field by field, so a test needs only input text and no
 * written-out result. The sample events are read whole, cut short at each length, and with single
 * bytes replaced. A last test lists texts that both sides must refuse, and a depth that the reader
 * must refuse.
 */
#include "chat/stream/stream_delta.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace orvane::chat {
namespace {

using nlohmann::json;

// The reading rules applied to a parsed document: what the fast reader must agree with.
const json* member(const json& object, const char* key)
{
    // Anything but an object has no members, so a lookup on the 7 among the sample tool calls
    // gives null and no error.
    if (!object.is_object())
        return nullptr;
    // When a key occurs twice, the parse keeps the later value, so the sample with two content
    // keys expects "last wins".
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::int64_t figure(const json& usage, const char* key)
{
    const json* value = member(usage, key);
    // Holds for unsigned values too. A figure written as 1e2 is a floating-point number to the
    // parser and counts as 0, as does an integer too long for 64 bits, such as
    // 99999999999999999999.
    if (!value || !value->is_number_integer())
        return 0;
    // Parsed non-negative integers are stored as unsigned, so the bound is checked before the
    // conversion: 9223372036854775807 is kept and 18446744073709551615 becomes 0.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::int64_t(value->get<std::uint64_t>())
                   : 0;
    // Negative numbers get here and are kept as they are, so -3 stays -3.
    return value->get<std::int64_t>();
}

std::optional<StreamDelta> reference(std::string_view data)
{
    // The false turns exceptions off: broken text gives a discarded value, which becomes nullopt
    // below.
    const json value = json::parse(data, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    StreamDelta delta;
    const json* choices = member(value, "choices");
    // Only the first choice counts. When it is a bare string, as in the sample that starts with
    // "text", the second one is not tried.
    const json* first = choices && choices->is_array() && !choices->empty() ? &(*choices)[0] : nullptr;
    const json* inner = first ? member(*first, "delta") : nullptr;
    // null, 7 and an empty string all leave finished at its default.
    if (const json* finish = first ? member(*first, "finish_reason") : nullptr; finish && finish->is_string())
        delta.finished = !finish->get<std::string>().empty();
    if (inner && inner->is_object()) {
        if (const json* content = member(*inner, "content"); content && content->is_string())
            delta.content = content->get<std::string>();
        if (const json* reasoning = member(*inner, "reasoning_content"); reasoning && reasoning->is_string())
            delta.reasoning = reasoning->get<std::string>();
        if (const json* calls = member(*inner, "tool_calls"); calls && calls->is_array()) {
            // Each entry gives a piece whatever its type, so the sample with a 7 among its calls
            // yields five pieces for five entries.
            for (const auto& call : *calls) {
                ToolCallPiece piece;
                // A missing index leaves the default, while one that is present but unusable, such
                // as -1, 2.0, null or "1", is read as 0.
                if (const json* index = member(call, "index"))
                    piece.index = index->is_number_integer() &&
                                          (index->is_number_unsigned() || index->get<std::int64_t>() >= 0)
                                      ? index->get<std::uint64_t>()
                                      : 0;
                if (const json* id = member(call, "id"); id && id->is_string() && !id->get<std::string>().empty())
                    piece.id = id->get<std::string>();
                if (const json* function = member(call, "function")) {
                    if (const json* name = member(*function, "name");
                        name && name->is_string() && !name->get<std::string>().empty())
                        piece.name = name->get<std::string>();
                    // Arguments count only as a string here, and the samples give them in no other
                    // form. Unlike an id or a name, an empty string is taken over too.
                    if (const json* arguments = member(*function, "arguments"); arguments && arguments->is_string())
                        piece.arguments = arguments->get<std::string>();
                }
                delta.tool_calls.push_back(piece);
            }
        }
    }
    if (const json* usage = member(value, "usage"); usage && usage->is_object())
        delta.usage = TokenUsage{figure(*usage, "prompt_tokens"), figure(*usage, "completion_tokens"),
                                 figure(*usage, "total_tokens")};
    // Without a usable message the error is the object's text, which only a parse can compare.
    if (const json* error = member(value, "error"); error && error->is_object()) {
        // A message that is missing, empty or not a string gives way to the text of the whole
        // object. dump() throws on invalid UTF-8, but the parse has already refused such input.
        const json* message = member(*error, "message");
        delta.error = message && message->is_string() && !message->get<std::string>().empty()
                          ? message->get<std::string>()
                          : error->dump();
    }
    return delta;
}

// A failed ASSERT leaves only this helper, so the calling loop goes on to the next text. The data
// streamed into each check shows which input failed.
void expect_agrees(std::string_view data)
{
    const auto fast = parse_stream_delta(data);
    const auto expected = reference(data);
    ASSERT_EQ(fast.has_value(), expected.has_value()) << data;
    if (!fast)
        return;
    EXPECT_EQ(fast->content, expected->content) << data;
    EXPECT_EQ(fast->reasoning, expected->reasoning) << data;
    EXPECT_EQ(fast->finished, expected->finished) << data;
    EXPECT_EQ(fast->usage, expected->usage) << data;
    ASSERT_EQ(fast->error.has_value(), expected->error.has_value()) << data;
    // dump() sorts the keys and drops blanks, so the reader's text may differ from it and still
    // mean the same; the two are then compared as parsed values.
    if (fast->error && *fast->error != *expected->error) {
        EXPECT_EQ(json::parse(*fast->error, nullptr, false), json::parse(*expected->error, nullptr, false)) << data;
    }
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(fast->tool_calls.size(), expected->tool_calls.size()) << data;
    for (std::size_t i = 0; i < fast->tool_calls.size(); ++i) {
        EXPECT_EQ(fast->tool_calls[i].index, expected->tool_calls[i].index) << data;
        EXPECT_EQ(fast->tool_calls[i].id, expected->tool_calls[i].id) << data;
        EXPECT_EQ(fast->tool_calls[i].name, expected->tool_calls[i].name) << data;
        EXPECT_EQ(fast->tool_calls[i].arguments, expected->tool_calls[i].arguments) << data;
    }
}

// Each sample aims at a rule of the reading: escapes, repeated keys, wrong types, limits of
// numbers. 1e400 overflows a double and makes the parser refuse the whole document, while 1e-400
// merely shrinks to zero, so the sample after it repeats 1e-400 without the overflow.
const std::vector<std::string> events = {
    R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant","content":"你好\n\"引号\" \u4e2d \ud83d\ude00 \/"},"finish_reason":null}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"p\":1}"}},{"function":{"arguments":"x"}},7,{"index":-1},{"index":2.0,"id":""}]}}]})",
    R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":-3,"total_tokens":18446744073709551615}})",
    R"({"usage":{"prompt_tokens":1e2,"completion_tokens":9223372036854775807,"total_tokens":-9223372036854775808}})",
    R"({"usage":{"prompt_tokens":-9223372036854775809,"total_tokens":99999999999999999999}})",
    R"({"usage":{"prompt_tokens":1e-400,"completion_tokens":1e400,"total_tokens":-1e-400}})",
    R"({"usage":{"prompt_tokens":1e-400,"total_tokens":-0.0}})",
    R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"second choice"}}]})",
    R"({"choices":[{"delta":{"content":"first","content":"last wins"}}],"usage":{"total_tokens":1},"usage":null})",
    R"({"choices":[{"delta":{"content":null,"tool_calls":{}}}]})",
    R"({"choices":{"delta":{"content":"not an array"}}})",
    R"({"choices":["text",{"delta":{"content":"b"}}]})",
    R"( [1, 2, {"choices": []}] )",
    R"("just a string")",
    R"({"choices":[{"delta":"x"}],"usage":[1]})",
    R"({"a":[[[[{"b":{"c":[true,false,null,0,-0,0.5,-1.5e-3,1E+2]}}]]]]})",
    " \t\r\n{\"choices\":[{\"delta\":{\"content\":\"ws\"}}]}\n ",
    R"({"choices":[{"delta":{"content":null,"reasoning_content":"想"},"finish_reason":"stop"}]})",
    R"({"choices":[{"delta":{},"finish_reason":""}],"error":null})",
    R"({"error":{"message":"Rate limit reached","type":"requests","code":429}})",
    R"({"error":{"code":500,"message":""},"choices":[{"delta":{"content":"x"}}]})",
    R"({"error":{"message":"a","message":7}})",
    R"({"error":"a text","choices":[{"finish_reason":7}]})",
    R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"f"}},{"index":null},{"index":"1"}]}}]})",
};

TEST(ParseStreamDelta, AgreesWithAParsedDocument)
{
    for (const auto& event : events)
        expect_agrees(event);
}

// Every cut-off prefix of a real event is invalid JSON except where a conforming parser says
// otherwise; so is every event with one byte replaced by a troublesome one.
TEST(ParseStreamDelta, AgreesOnEveryTruncationAndCorruption)
{
    for (const auto& event : events) {
        // Runs from the empty text up to one byte short of the whole, which the test above covers.
        for (std::size_t length = 0; length < event.size(); ++length)
            expect_agrees(std::string_view(event).substr(0, length));
        for (std::size_t at = 0; at < event.size(); ++at)
            for (const char replacement : {'"', '\\', '}', ']', ',', ':', '\x01', '\xFF', '0', 'u', '-', '.', 'e', ' '}) {
                // A fresh copy each time, so just one byte is replaced. The result may still be
                // valid, which is why it is compared and not simply expected to fail: 12 becomes
                // 10 with a '0' in second place, but the broken 1. with a '.'.
                std::string corrupted = event;
                corrupted[at] = replacement;
                expect_agrees(corrupted);
            }
    }
}

TEST(ParseStreamDelta, RefusesWhatAConformingParserRefuses)
{
    for (const char* bad : {R"({"a":"\ud800"})", R"({"a":"\udc00"})", R"({"a":"\x"})", "{\"a\":\"tab\there\"}",
                            R"({"a":01})", R"({"a":1.})", R"({"a":.5})", R"({"a":+1})", R"({"a":1}x)", R"({"a",1})",
                            R"({"a":1,})", R"([1,])", "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\xED\xA0\x80\"}", "", "nul",
                            "{} {}"}) {
        // Checks the sample itself, so a text that the library accepts cannot sit in this list
        // unnoticed.
        EXPECT_FALSE(json::accept(bad)) << bad;
        EXPECT_EQ(parse_stream_delta(bad), std::nullopt) << bad;
    }
    // The brackets balance, so this is well-formed JSON and the refusal is a limit of the reader's
    // own. For that reason it is not compared with reference().
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_EQ(parse_stream_delta(deep), std::nullopt);  // refused, not read down to a stack overflow
}

}  // namespace
}  // namespace orvane::chat
