/*
 * Checks UTF-8 decoding from the single sequence up to whole texts. Table cases fix what
 * utf8_sequence_at reports for good, malformed and cut-off bytes, then how lossy_utf8 replaces the
 * broken ones. The remaining tests cover is_utf8, reading at an offset, and the two ways to take a
 * prefix: by a byte limit and by a character count.
 */
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvane::utf8_sequence_at;

// `text` is read from its first byte; `needed` and `valid` are what the sequence there reports.
struct SequenceCase {
    const char* name;
    std::string text;
    // Length announced by the lead byte, or 0 when the byte cannot start a sequence.
    std::size_t needed;
    // Bytes that fit before the first bad one or the end of the text; below `needed` the sequence
    // is broken.
    std::size_t valid;
};

class Utf8SequenceAt : public testing::TestWithParam<SequenceCase> {};

TEST_P(Utf8SequenceAt, ReportsTheWellFormedPrefix)
{
    const auto& param = GetParam();
    const auto sequence = utf8_sequence_at(param.text, 0);
    EXPECT_EQ(sequence.needed, param.needed);
    EXPECT_EQ(sequence.valid, param.valid);
    // A byte that cannot lead reports 0 and 0, so equal counts alone would wrongly pass it as
    // complete.
    EXPECT_EQ(sequence.complete(), param.needed > 0 && param.valid == param.needed);
}

// A bad second byte leaves only the lead valid: after E0 it must be at least A0, after ED at most
// 9F, after F4 at most 8F. C0 and F5 can never lead, hence 0 rather than a broken sequence.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8SequenceAt,
    testing::Values(SequenceCase{"ascii", "az", 1, 1},
                    SequenceCase{"two_bytes", "\xC3\xA9z", 2, 2},
                    SequenceCase{"three_bytes", "\xE4\xB8\xAD", 3, 3},
                    SequenceCase{"four_bytes", "\xF0\x9F\x98\x80", 4, 4},
                    SequenceCase{"stray_continuation", "\x80", 0, 0},
                    SequenceCase{"overlong_two_byte_lead", "\xC0\xAF", 0, 0},
                    SequenceCase{"overlong_three_bytes", "\xE0\x80\x80", 3, 1},
                    SequenceCase{"surrogate", "\xED\xA0\x80", 3, 1},
                    SequenceCase{"above_the_last_code_point", "\xF4\x90\x80\x80", 4, 1},
                    SequenceCase{"lead_past_f4", "\xF5\x80", 0, 0},
                    SequenceCase{"broken_by_ascii", "\xE4\xB8x", 3, 2},
                    SequenceCase{"cut_by_the_end", "\xF0\x9F\x98", 4, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct LossyCase {
    const char* name;
    std::string bytes;
    std::string text;
};
class LossyUtf8 : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyUtf8, ReplacesEachBrokenSequenceByOneReplacementCharacter)
{
    EXPECT_EQ(orvane::lossy_utf8(GetParam().bytes), GetParam().text);
}

// Each replacement covers the valid prefix, or one byte if there is none. E4 B8 before "x" is a
// prefix of two and gives one mark; ED A0 80 gives three, as ED stands alone and A0 and 80 are
// then stray.
INSTANTIATE_TEST_SUITE_P(
    Texts, LossyUtf8,
    testing::Values(LossyCase{"valid_stays", "a\xC3\xA9\xE4\xB8\xAD", "a\xC3\xA9\xE4\xB8\xAD"},
                    LossyCase{"broken_prefix_is_one", "\xE4\xB8x", "\uFFFDx"},
                    LossyCase{"invalid_leads_are_one_each", "\xC0\xAF", "\uFFFD\uFFFD"},
                    LossyCase{"surrogate_then_its_continuations", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
                    LossyCase{"cut_at_the_end", "ok\xF0\x9F\x98", "ok\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsUtf8, AcceptsOnlyWellFormedTextThroughout)
{
    EXPECT_TRUE(orvane::is_utf8(""));
    EXPECT_TRUE(orvane::is_utf8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"));
    for (std::string broken : {"a\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xE4\xB8"})
        EXPECT_FALSE(orvane::is_utf8(broken)) << broken;
}

TEST(Utf8SequenceAt, ReadsFromTheGivenOffset)
{
    const std::string text = "a\xE4\xB8\xAD";
    // Offset 1 is the lead byte E4, just after the "a".
    EXPECT_TRUE(utf8_sequence_at(text, 1).complete());
    EXPECT_EQ(utf8_sequence_at(text, 1).needed, 3u);
}

}  // namespace

TEST(Utf8Cut, NeverEndsInsideACharacter)
{
    // "a" then "中" (3 bytes) then "é" (2 bytes): 6 bytes in all.
    const std::string text = "a\xE4\xB8\xAD\xC3\xA9";
    // A limit inside a character falls back to that character's start: 3 bytes would split the
    // second one, so only "a" is kept, and 5 falls back to 4. A limit past the end keeps the whole
    // text.
    const struct {
        std::size_t bytes;
        std::string_view kept;
    } cases[] = {
        {0, ""}, {1, "a"}, {2, "a"}, {3, "a"}, {4, "a\xE4\xB8\xAD"}, {5, "a\xE4\xB8\xAD"}, {6, text}, {99, text},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::utf8_cut(text, c.bytes), c.kept) << c.bytes;
}

TEST(Utf8PrefixBytes, CountsCharactersNotBytes)
{
    const std::string text = "a\xE4\xB8\xAD\xC3\xA9";
    // Indexed by character count: the characters end at bytes 1, 4 and 6, and asking for a fourth
    // stays at 6.
    const std::size_t expected[] = {0, 1, 4, 6, 6};
    for (std::size_t count = 0; count < std::size(expected); ++count)
        EXPECT_EQ(orvane::utf8_prefix_bytes(text, count), expected[count]) << count;
    EXPECT_EQ(orvane::utf8_prefix_bytes("", 3), 0u);
}
