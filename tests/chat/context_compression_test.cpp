/*
 * Tests how compress_context shrinks a chat's message list by replacing old tool rounds with short
 * placeholders, and how estimate_context_size measures such a list. Each compression test builds
 * its list with conversation() and add_round(), then calls the fixture's compress(), which also
 * collects the reported rows. The positions checked follow from the layout: system and user fill 0
 * and 1, so round one's assistant turn is at 2 and its results start at 3.
 */
#include "chat/loop/context_compression.h"

#include "captured_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::chat {
namespace {

using nlohmann::json;

// Ids restart at c0 in each round, so an id ties a result to its call only within one round.
std::string call_id(std::size_t i)
{
    std::string id = "c";
    id += std::to_string(i);
    return id;
}

// Appends one tool round: an assistant turn calling `names`, then one tool result per text.
void add_round(json& messages, const std::vector<std::string>& names, json assistant_content,
               const std::vector<std::string>& results)
{
    json calls = json::array();
    for (std::size_t i = 0; i < names.size(); ++i)
        calls.push_back({{"id", call_id(i)}, {"type", "function"},
                         {"function", {{"name", names[i]}, {"arguments", "{}"}}}});
    // The content is passed as json, not as a string, so that a test can give nullptr for a turn
    // that only calls tools.
    messages.push_back({{"role", "assistant"}, {"content", std::move(assistant_content)}, {"tool_calls", calls}});
    for (std::size_t i = 0; i < results.size(); ++i)
        messages.push_back({{"role", "tool"}, {"tool_call_id", call_id(i)}, {"content", results[i]}});
}

json conversation()
{
    return json::array({{{"role", "system"}, {"content", "prompt"}}, {{"role", "user"}, {"content", "go"}}});
}

class CompressContext : public ::testing::Test {
protected:
    std::size_t compress(json& messages, std::size_t size_limit = default_size_limit)
    {
        // The 4 and "s1" come back unchanged in the event and the row; they have no link to the
        // round numbers inside the placeholders.
        return compress_context(messages, default_round_limit, size_limit, 4, "s1",
                                [this](const ToolActivity& row) { rows.push_back(row); });
    }
    // Not handed to compress_context, unlike the row callback, so the two reports are checked
    // separately.
    testing::CapturedEvents events;
    std::vector<ToolActivity> rows;
};

TEST_F(CompressContext, NineRoundsCompressOnlyTheOldest)
{
    json messages = conversation();
    for (int round = 0; round < 9; ++round)
        add_round(messages, {"read_file"}, "reading", {std::string(1000, 'r')});
    // Nine small rounds, one over the limit: a single round goes and the 8 left are within it.
    EXPECT_EQ(compress(messages), 1u);

    EXPECT_EQ(messages[2]["content"], "[第 1 轮工具调用已压缩：read_file]");
    EXPECT_EQ(messages[3]["content"], "[第 1 轮工具结果已压缩，原 1000 字符]");
    // The id must survive, or the result would no longer answer its call.
    EXPECT_EQ(messages[3]["tool_call_id"], "c0");
    EXPECT_EQ(messages[5]["content"], std::string(1000, 'r'));
    // Measured after the call, since the summary gives the size of the list once it is compressed.
    const auto size = estimate_context_size(messages);
    const std::string summary =
        "上下文压缩：已将 1 个较早轮次的工具结果摘要化，当前上下文约 " + std::to_string(size) + " 字符";
    const auto sent = events.named("tool_exec");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (json{{"arguments", ""}, {"name", "context_compress"}, {"result_preview", summary}, {"round", 4}, {"session_id", "s1"}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session_id, "s1");
    EXPECT_EQ(rows[0].round, 4u);
    EXPECT_EQ(rows[0].tool_name, "context_compress");
    EXPECT_EQ(rows[0].result_preview, summary);

    // Compressed once, never again: a second call finds 8 uncompressed rounds and stops.
    EXPECT_EQ(compress(messages), 0u);
}

TEST_F(CompressContext, OversizedListKeepsTheNewestRound)
{
    json messages = conversation();
    add_round(messages, {"read_file", "grep_files"}, "", {std::string(150'000, 'a'), "x"});
    add_round(messages, {"read_file"}, "", {std::string(150'000, 'b')});
    add_round(messages, {"read_file"}, "", {std::string(30'000, 'c')});
    EXPECT_EQ(compress(messages, 1000), 2u);  // T − 1 of three rounds, though still above the limit

    EXPECT_EQ(messages[2]["content"], "[第 1 轮工具调用已压缩：read_file, grep_files]");
    // Round one has two results, at 3 and 4, so round two starts at 5 and round three at 7.
    EXPECT_EQ(messages[5]["content"], "[第 2 轮工具调用已压缩：read_file]");
    EXPECT_EQ(messages[8]["content"], std::string(30'000, 'c'));
    EXPECT_GT(estimate_context_size(messages), 1000u);
}

TEST_F(CompressContext, PlaceholderGivesTheRoundNumberAndOriginalSize)
{
    json messages = conversation();
    add_round(messages, {"a"}, "[第 1 轮工具调用已压缩：a]", {"[第 1 轮工具结果已压缩，原 5 字符]"});  // written by someone else
    // The skipped round 1 still counts in the numbering, so this is round 2. Its 108 bytes of text
    // shrink to 85, and a saving is what lets the call go on to the next round.
    add_round(messages, {"b"}, "thinking", {std::string(100, 'x')});
    add_round(messages, {"c"}, "thinking", {std::string(30'000, 'y')});
    add_round(messages, {"d"}, "thinking", {std::string(10, 'z')});
    EXPECT_EQ(compress(messages, 1000), 2u);  // rounds 2 and 3: the already compressed round 1 is skipped
    EXPECT_EQ(messages[4]["content"], "[第 2 轮工具调用已压缩：b]");
    EXPECT_EQ(messages[7]["content"], "[第 3 轮工具结果已压缩，原 30000 字符]");
    EXPECT_EQ(messages[8]["content"], "thinking");
}

TEST_F(CompressContext, NothingSavedMeansNothingReported)
{
    json messages = conversation();
    // A null content and a two-byte result are shorter than the placeholders, so replacing them
    // makes the list grow.
    add_round(messages, {"read_file"}, nullptr, {"ok"});
    add_round(messages, {"read_file"}, nullptr, {std::string(300'000, 'q')});
    EXPECT_EQ(compress(messages), 0u);
    // The first round is replaced, yet it saved nothing, so the call stops there unreported.
    EXPECT_EQ(messages[2]["content"], "[第 1 轮工具调用已压缩：read_file]");
    EXPECT_EQ(messages[5]["content"], std::string(300'000, 'q'));
    EXPECT_TRUE(events.named("tool_exec").empty());
    EXPECT_TRUE(rows.empty());
}

TEST_F(CompressContext, OneRoundIsNeverCompressed)
{
    json messages = conversation();
    add_round(messages, {"read_file"}, "x", {std::string(300'000, 'q')});
    // The only round is also the newest, which is kept however large it is.
    EXPECT_EQ(compress(messages), 0u);
    EXPECT_EQ(messages[2]["content"], "x");
}

TEST(EstimateContextSize, CountsTextBytesAndCallArguments)
{
    json messages = json::array({{{"role", "user"}, {"content", "héllo"}},  // 6 bytes
                                 {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "ignored"}}})}},
                                 {{"role", "assistant"}, {"content", nullptr},
                                  {"tool_calls", {{{"function", {{"name", "a"}, {"arguments", "{\"k\":1}"}}}}}}},
                                 "not an object"});
    // The 7 is the length of {"k":1}. The parts array, the null content, the function name and the
    // entry that is no object add nothing.
    EXPECT_EQ(estimate_context_size(messages), 6u + 7u);
}

}  // namespace
}  // namespace orvane::chat
