/*
 * Checks how text is cut into lines. A table of texts goes through split_lines once per
 * FinalReturn mode, each row carrying the list expected from either. for_each_line is run apart,
 * with a visitor that ends the walk early.
 */
#include "core/text/text_lines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using orvane::FinalReturn;
using orvane::split_lines;
using Lines = std::vector<std::string_view>;

// Readers differ only on a "\r" that ends the text: kept as written, or dropped as a line end.
struct LinesCase {
    const char* name;
    std::string_view text;
    Lines kept, dropped;
};

class SplitLines : public testing::TestWithParam<LinesCase> {};

TEST_P(SplitLines, SplitsAtLineFeedsDroppingOneReturnBeforeEach)
{
    EXPECT_EQ(split_lines(GetParam().text, FinalReturn::Kept), GetParam().kept);
    EXPECT_EQ(split_lines(GetParam().text, FinalReturn::Dropped), GetParam().dropped);
}

// In "a\r\r\nb\r\n" the line feed takes only the nearest return with it, so the first line stays
// "a\r". A text of just "\r" still gives one line when the return is dropped, an empty one.
INSTANTIATE_TEST_SUITE_P(Texts, SplitLines, testing::Values(
    LinesCase{"empty", "", {}, {}},
    LinesCase{"final_line_feed_starts_no_line", "a\nb\n", {"a", "b"}, {"a", "b"}},
    LinesCase{"blank_lines_count", "\n\na", {"", "", "a"}, {"", "", "a"}},
    LinesCase{"one_return_per_line_feed", "a\r\r\nb\r\n", {"a\r", "b"}, {"a\r", "b"}},
    LinesCase{"lone_return_inside_a_line", "a\rb\n", {"a\rb"}, {"a\rb"}},
    LinesCase{"return_ending_the_text", "a\r\nb\r", {"a", "b\r"}, {"a", "b"}},
    LinesCase{"only_a_return", "\r", {"\r"}, {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForEachLine, StopsWhenTheVisitorSaysSo)
{
    Lines seen;
    orvane::for_each_line("a\nb\nc", FinalReturn::Kept, [&](std::string_view line) {
        seen.push_back(line);
        // False at the second line ends the walk, so "c" is never visited.
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (Lines{"a", "b"}));
}

}  // namespace
