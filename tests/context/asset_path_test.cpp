/*
 * Checks the two steps that turn a requested path into an asset key: percent-decoding with repair
 * of bytes that are not UTF-8, and normalisation into a key with one leading slash. Each case is a
 * row of input and expected output, and one parameterised test per function compares them.
 */
#include "context/asset_path.h"

#include <gtest/gtest.h>

namespace orvane::context {
namespace {

// GoogleTest builds the test name from name, so it must be unique in its suite and hold only
// letters, digits and underscores.
struct DecodeCase { const char* name; std::string_view input; std::string_view decoded; };
// Names the case in test output instead of its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }
class PercentDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecode, DecodesEscapesAndReplacesWhatIsNotUtf8)
{
    EXPECT_EQ(percent_decode_lossy(GetParam().input), GetParam().decoded);
}

// A malformed escape stays as written, while a badly encoded byte becomes U+FFFD (EF BF BD). E4 BD
// begins a valid three-byte character, so both bytes share one replacement; C0 can never begin
// one, so C0 and AF get one each.
INSTANTIATE_TEST_SUITE_P(Texts, PercentDecode, ::testing::Values(
    DecodeCase{"plain", "assets/a.js", "assets/a.js"},
    DecodeCase{"space", "a%20b.svg", "a b.svg"},
    DecodeCase{"upper_and_lower_hex", "%e4%BD%A0", "你"},
    DecodeCase{"utf8_left_alone", "你好", "你好"},
    DecodeCase{"lone_percent_kept", "100%", "100%"},
    DecodeCase{"bad_hex_kept", "%zz%2", "%zz%2"},
    DecodeCase{"invalid_byte", "a%FFb", "a\xEF\xBF\xBD" "b"},
    DecodeCase{"truncated_sequence_is_one_replacement", "%E4%BDx", "\xEF\xBF\xBDx"},
    DecodeCase{"overlong_slash", "%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    DecodeCase{"surrogate", "%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    DecodeCase{"four_byte", "%F0%9F%98%80", "\xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeyCase { const char* name; std::string_view path; std::string_view key; };
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }
class AssetKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(AssetKey, NamesTheTableKey)
{
    EXPECT_EQ(asset_key_for_path(GetParam().path), GetParam().key);
}

// The query is cut before decoding: a literal ? ends the path, but %3F decodes to a ? that stays
// in the key.
INSTANTIATE_TEST_SUITE_P(Paths, AssetKey, ::testing::Values(
    KeyCase{"root", "/", "/index.html"},
    KeyCase{"empty", "", "/index.html"},
    KeyCase{"file", "/assets/index-x.js", "/assets/index-x.js"},
    KeyCase{"no_leading_slash", "logos/openai.svg", "/logos/openai.svg"},
    KeyCase{"one_trailing_slash_removed", "/settings/", "/settings"},
    KeyCase{"encoded_space", "/logos/a%20b.svg", "/logos/a b.svg"},
    KeyCase{"doubled_slashes_collapse", "//assets//a.js", "/assets/a.js"},
    KeyCase{"dot_components_dropped", "/./assets/./a.js", "/assets/a.js"},
    KeyCase{"query_and_fragment_dropped", "/index.html?token=abc#top", "/index.html"},
    KeyCase{"encoded_question_mark_kept", "/a%3Fb", "/a?b"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::context
