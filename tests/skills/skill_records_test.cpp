/*
 * Pins down how the skills index, the skills file and a single skill record are read from JSON and
 * written back. A table of documents covers what the index reader accepts and how its error texts
 * begin. The later tests check the defaults, the field order of the output, and the differences
 * between the index, the file and an already parsed value.
 */
#include "skills/library/skill_records.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace {

using namespace orvane;
using namespace orvane::skills;

// `error` empty: the document reads; otherwise the error text begins with it.
struct IndexCase {
    const char* name;
    std::string_view text;
    std::string_view error;
};
class ReadSkillsIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ReadSkillsIndex, RefusesWhatTheRulesRefuse)
{
    const auto read = read_skills_index(GetParam().text);
    // The expected error is a prefix, so a case can leave out what follows it; the full text is
    // printed on a mismatch.
    if (GetParam().error.empty()) {
        EXPECT_TRUE(read) << read.error().text;
    } else {
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().text.starts_with(GetParam().error)) << read.error().text;
    }
}

// Only known fields are checked for duplicates: "x" may come twice, "slug" may not. Records may
// also be arrays in field order. There ["a","A"] suffices because the other six fields have
// defaults, ["a"] fails because name has none, and nine elements exceed the eight fields.
INSTANTIATE_TEST_SUITE_P(
    Documents, ReadSkillsIndex,
    ::testing::Values(
        IndexCase{"empty_object", "{}", ""},
        IndexCase{"extra_keys_skipped", R"({"skills":[{"slug":"a","name":"A","npm_package":"x","link":null}]})", ""},
        IndexCase{"unknown_key_twice_is_fine", R"({"x":1,"x":2,"skills":[]})", ""},
        IndexCase{"duplicate_field", R"({"skills":[{"slug":"a","name":"A","slug":"b"}]})", "duplicate field `slug`"},
        IndexCase{"null_description", R"({"skills":[{"slug":"a","name":"A","description":null}]})",
                  "invalid type: null, expected a string"},
        IndexCase{"missing_slug_first", R"({"skills":[{}]})", "missing field `slug`"},
        IndexCase{"missing_name", R"({"skills":[{"slug":"a"}]})", "missing field `name`"},
        IndexCase{"downloadable_as_string", R"({"skills":[{"slug":"a","name":"A","downloadable":"true"}]})",
                  "invalid type: string \"true\""},
        IndexCase{"negative_total", R"({"total":-1})", "invalid value: integer `-1`"},
        IndexCase{"fractional_total", R"({"total":2.5})", "invalid type: floating point"},
        IndexCase{"positional_entry", R"({"skills":[["a","A"]]})", ""},
        IndexCase{"positional_too_short", R"({"skills":[["a"]]})",
                  "invalid length 1, expected struct SkillInfo with 8 elements"},
        IndexCase{"positional_too_long", R"({"skills":[["a","A","","","","","",false,"x"]]})", "invalid length 9"},
        IndexCase{"positional_index", R"([3])", ""},
        IndexCase{"not_a_record", R"("text")", "invalid type: string \"text\", expected struct SkillsIndex"},
        IndexCase{"trailing_text", "{} x", "syntax error"},
        IndexCase{"trailing_whitespace", "{}\r\n\t ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkillRecords, DefaultsAreFilledAndEveryFieldIsWrittenInOrder)
{
    // Only slug and name are given, so the six other fields in the expected output are defaults.
    const auto index = read_skills_index(R"({"total":3,"skills":[{"slug":"a","name":"技能"}]})").value();
    EXPECT_EQ(index.total, 3u);
    ASSERT_EQ(index.skills.size(), 1u);
    EXPECT_EQ(dump_json(ordered_json(index.skills)),
              R"([{"slug":"a","name":"技能","description":"","category":"","author":"","version":"","download_url":"","downloadable":false}])");
    EXPECT_EQ(write_skills_index_pretty({}), "{\n  \"total\": 0,\n  \"skills\": []\n}");
}

TEST(SkillRecords, SkillsFileNeedsItsListAndIgnoresDownloadKeys)
{
    // The compared prefix is 22 characters long, exactly "missing field `skills`", so anything
    // after it is left open. The index reader accepts the same "{}".
    EXPECT_EQ(read_skills_file("{}").error().text.substr(0, 22), "missing field `skills`");
    const auto file =
        read_skills_file(R"({"total":9,"skills":[{"slug":"a","name":"A","download_url":"u","source":"x"}]})").value();
    ASSERT_EQ(file.skills.size(), 1u);
    // The file's own "source" of "x" does not come through: the entry says "bundled".
    const auto entry = bundled_entry(file.skills[0]);
    EXPECT_EQ(entry.source, "bundled");
    EXPECT_EQ(entry.name, "A");
}

TEST(SkillRecords, ParsedArgumentReadsWithoutPosition)
{
    // The value is already parsed, so the message is compared whole and must carry no line or
    // column.
    EXPECT_EQ(read_skill_info(json{{"slug", "a"}}).error().text, "missing field `name`");
    EXPECT_EQ(read_skill_info(json::array({"a", "A"})).value().name, "A");
}

}  // namespace
