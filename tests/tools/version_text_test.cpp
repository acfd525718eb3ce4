/*
 * Pins down how a version is picked out of a tool's printed output and how two versions are
 * ordered. Both functions are pure text handling, so each suite is a table of inputs and expected
 * results with a single comparison as its body.
 */
#include "tools/detection/version_text.h"

#include <gtest/gtest.h>

namespace {

using orvane::tools::compare_versions;
using orvane::tools::parse_version;

struct ParseCase {
    const char* name;
    std::string_view text;
    // nullopt when the text holds no version.
    std::optional<std::string> version;
};

class ParseVersion : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersion, FindsTheFirstVersionInWhatTheToolPrinted)
{
    EXPECT_EQ(parse_version(GetParam().text), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ParseVersion,
    ::testing::Values(ParseCase{"bare", "2.0.14\n", "2.0.14"},
                    ParseCase{"after_name_with_v", "grok v1.2.3 (abc)", "1.2.3"},
                    ParseCase{"capital_v", "Tool V10.20.30", "10.20.30"},
                    ParseCase{"leftmost_wins", "node 20.1.0 npm 11.0.0", "20.1.0"},
                    ParseCase{"four_parts_keep_three", "1.2.3.4", "1.2.3"},
                    ParseCase{"date_with_dashes", "build 2025-7-3", "2025-7-3"},
                    ParseCase{"date_with_dots_is_dotted", "2025.01.15", "2025.01.15"},
                    ParseCase{"dotted_before_date", "2025-01-15 release 0.9.1", "0.9.1"},
                    ParseCase{"unicode_digits", "版本 \xD9\xA1.\xD9\xA2.\xD9\xA3", "\xD9\xA1.\xD9\xA2.\xD9\xA3"},
                    ParseCase{"two_parts_only", "version 1.2", std::nullopt},
                    ParseCase{"nothing", "command not found", std::nullopt},
                    ParseCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompareCase {
    const char* name;
    std::string_view first;
    std::string_view second;
    std::strong_ordering order;
};

class CompareVersions : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersions, OrdersByNumericPieces)
{
    EXPECT_EQ(compare_versions(GetParam().first, GetParam().second), GetParam().order);
}

// Versions split at dots, dashes and plus signs; pieces that are not numbers, or are too large,
// are dropped, and the shorter list is filled with zeros. So "1.2.3-beta.1" becomes 1, 2, 3, 1 and
// beats 1, 2, 3, 0. "v2.0.0" loses its piece "v2" and becomes 0, 0, which is less than 1, 0, 0.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CompareVersions,
    ::testing::Values(CompareCase{"equal", "1.2.3", "1.2.3", std::strong_ordering::equal},
                    CompareCase{"missing_piece_is_zero", "1.2", "1.2.0", std::strong_ordering::equal},
                    CompareCase{"numeric_not_textual", "1.10.0", "1.9.9", std::strong_ordering::greater},
                    CompareCase{"older", "1.9.9", "1.10.0", std::strong_ordering::less},
                    CompareCase{"prerelease_number_counts", "1.2.3-beta.1", "1.2.3", std::strong_ordering::greater},
                    CompareCase{"letters_dropped", "1.2.3-beta", "1.2.3", std::strong_ordering::equal},
                    CompareCase{"leading_v_drops_first_piece", "v2.0.0", "1.0.0", std::strong_ordering::less},
                    CompareCase{"build_metadata", "1.0.0+5", "1.0.0+4", std::strong_ordering::greater},
                    CompareCase{"overflow_dropped", "1.99999999999999999999999", "1", std::strong_ordering::equal},
                    CompareCase{"empty_pieces_dropped", "1..2", "1.2", std::strong_ordering::equal},
                    CompareCase{"both_empty", "", "", std::strong_ordering::equal}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
