/*
 * Tests the check that notices a model repeating the same tool call. Calls are turned into
 * signatures and pushed into a window that keeps the newest 8, and the window is then judged: the
 * last three alike, or four alike among the last six, make a loop. The signature tests fix which
 * calls count as the same.
 */
#include "chat/loop/loop_detector.h"

#include <gtest/gtest.h>

namespace orvane::chat {
namespace {

struct LoopCase {
    const char* name;
    std::string calls;  // one letter per call signature, oldest first
    bool loop;
};
void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

class DetectToolLoop : public ::testing::TestWithParam<LoopCase> {};

// The window is filled the way the chat fills it, so the trimming to 8 is part of what is tested.
TEST_P(DetectToolLoop, JudgesTheWindowOfRecentCalls)
{
    SignatureWindow window;
    for (const char call : GetParam().calls)
        window.push(call_signature("read_file", std::string(1, call)));
    EXPECT_LE(window.signatures().size(), signature_window_size);
    EXPECT_EQ(detect_tool_loop(window.signatures()), GetParam().loop);
}

// ABACAA does not end in a triple but has four A in six, while ABACAD has three. ABABABAB holds
// four of each letter, yet only three of each in its last six. ZZZZBACAAXAA is trimmed to
// BACAAXAA, whose last six, CAAXAA, hold four A.
INSTANTIATE_TEST_SUITE_P(
    Windows, DetectToolLoop,
    ::testing::Values(LoopCase{"empty", "", false},
                      LoopCase{"two_alike", "AA", false},
                      LoopCase{"three_alike_at_once", "AAA", true},
                      LoopCase{"last_three_alike", "ABAAA", true},
                      LoopCase{"four_of_last_six", "ABACAA", true},
                      LoopCase{"three_of_last_six", "ABACAD", false},
                      LoopCase{"older_repeats_fall_outside_six", "AABACDE", false},
                      LoopCase{"alternating_pair", "ABABAB", false},
                      LoopCase{"alternating_four_of_six", "ABABABAB", false},
                      LoopCase{"four_of_six_in_trimmed_window", "ZZZZBACAAXAA", true},
                      LoopCase{"trimmed_away_repeats", "AAAABCDEFGH", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallSignature, KeepsTheFirst120CharactersOfTheArguments)
{
    // With these 119 in front, the é is character 120 but takes bytes 120 and 121, so a cut by
    // bytes would split it.
    const std::string head(119, 'x');
    // Multi-byte characters count once each: the 120th is "é", whatever follows differs.
    EXPECT_EQ(call_signature("read_file", head + "é" + "tail one"), call_signature("read_file", head + "é" + "other"));
    EXPECT_EQ(call_signature("read_file", head + "é" + "tail"), "read_file|" + head + "é");
    // Here the differing letter is itself the 120th character, the last one that counts.
    EXPECT_NE(call_signature("read_file", head + "a"), call_signature("read_file", head + "b"));
    EXPECT_NE(call_signature("read_file", "{}"), call_signature("write_file", "{}"));
    EXPECT_EQ(call_signature("grep", "{\"q\":1}"), "grep|{\"q\":1}");
}

}  // namespace
}  // namespace orvane::chat
