/*
 * Tests the guess, made from the model's name alone, whether a model can use tools. Names marked
 * mini, nano or lite are refused in either letter case, and the other names here, even an empty
 * one, are accepted.
 */
#include "chat/prompt/model_capability.h"

#include <gtest/gtest.h>

namespace orvane::chat {
namespace {

struct ModelCase {
    const char* name;
    const char* model;
    bool supports_tools;
};
void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

class ModelSupportsTools : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelSupportsTools, JudgesByTheModelName)
{
    EXPECT_EQ(model_supports_tools(GetParam().model), GetParam().supports_tools);
}

// The mini inside gemini does not count while the one in gpt-5mini does, so a plain substring
// search would fail here. The lite in gemini-2.0-flash-lite still decides. The last letter of MINİ
// is U+0130, which lowercasing of ASCII letters alone would leave as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, ModelSupportsTools,
    ::testing::Values(ModelCase{"mini_suffix", "gpt-4o-mini", false},
                      ModelCase{"nano_upper_case", "GPT-4.1-NANO", false},
                      ModelCase{"lite_inside", "doubao-lite-32k", false},
                      ModelCase{"mini_in_the_middle", "o3-mini-high", false},
                      ModelCase{"mini_at_the_start", "Mini-Model", false},
                      ModelCase{"mini_after_a_digit", "gpt-5mini", false},
                      ModelCase{"gemini_pro", "gemini-2.5-pro", true},
                      ModelCase{"gemini_upper_case", "GEMINI-1.5-FLASH", true},
                      ModelCase{"gemini_lite_is_still_lite", "gemini-2.0-flash-lite", false},
                      ModelCase{"dotted_capital_i_lowercases", "gpt-4o-MINİ", false},
                      ModelCase{"deepseek", "deepseek-chat", true},
                      ModelCase{"qwen", "qwen-max", true},
                      ModelCase{"claude", "claude-sonnet-4", true},
                      ModelCase{"empty", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::chat
