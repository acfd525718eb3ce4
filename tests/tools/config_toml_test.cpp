// Gemini CLI's settings file is edited, never re-serialised: the user's comments, keys, tables and
// layout survive a provider switch.
#include "tools/config/config_toml.h"

#include "support/file_text.h"
#include "support/temp_home.h"
#include "tool_fixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using orvane::tools::set_toml_general_keys;

struct EditCase {
    const char* name;
    const char* old_text;
    const char* new_text;  // null: the text cannot be edited
};
void PrintTo(const EditCase& value, std::ostream* out) { *out << value.name; }

class TomlEdit : public testing::TestWithParam<EditCase> {};

TEST_P(TomlEdit, ChangesOnlyTheTwoKeys)
{
    const auto edited = set_toml_general_keys(GetParam().old_text, "https://n/v1", "sk-new");
    if (!GetParam().new_text) {
        EXPECT_FALSE(edited) << *edited;
        return;
    }
    ASSERT_TRUE(edited);
    EXPECT_EQ(*edited, GetParam().new_text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TomlEdit,
    testing::Values(
        EditCase{"keys_replaced_in_place_with_comments_and_tables_kept",
                 "# mine\ntheme = \"dark\"\n\n[general]\n  api_key = \"old\"  # old key\nmodel = \"x\"\n"
                 "api_endpoint = \"\"\"\nhttps://old\n\"\"\"\n\n[ui]\nx = [\n  [1, 2],\n]\n",
                 "# mine\ntheme = \"dark\"\n\n[general]\n  api_key = \"sk-new\"\nmodel = \"x\"\n"
                 "api_endpoint = \"https://n/v1\"\n\n[ui]\nx = [\n  [1, 2],\n]\n"},
        EditCase{"missing_keys_go_below_the_header",
                 "[general] # main\nmodel = \"x\"\n[general.sub]\napi_key = \"not this one\"\n",
                 "[general] # main\n# Orvane - 自动配置\napi_endpoint = \"https://n/v1\"\napi_key = \"sk-new\"\n"
                 "model = \"x\"\n[general.sub]\napi_key = \"not this one\"\n"},
        EditCase{"quoted_key_and_crlf", "[\"general\"]\r\n\"api_endpoint\" = 'old'\r\nother = 1\r\n",
                 "[\"general\"]\r\n# Orvane - 自动配置\r\napi_key = \"sk-new\"\r\napi_endpoint = \"https://n/v1\"\r\n"
                 "other = 1\r\n"},
        EditCase{"no_table_appended_after_a_last_line_without_break", "[ui]\nx = 1",
                 "[ui]\nx = 1\n\n[general]\n# Orvane - 自动配置\napi_endpoint = \"https://n/v1\"\napi_key = \"sk-new\"\n"},
        EditCase{"a_header_inside_a_string_is_text",
                 "note = \"\"\"\n[general]\napi_key = \"x\"\n\"\"\"\n",
                 "note = \"\"\"\n[general]\napi_key = \"x\"\n\"\"\"\n\n[general]\n# Orvane - 自动配置\n"
                 "api_endpoint = \"https://n/v1\"\napi_key = \"sk-new\"\n"},
        EditCase{"dotted_key_at_the_top", "general.api_key = \"x\"\n", nullptr},
        EditCase{"inline_table_at_the_top", "general = { api_key = \"x\" }\n", nullptr},
        EditCase{"array_of_tables", "[[general]]\napi_key = \"x\"\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

using orvane::testing::read_file;

TEST(TomlFile, AFileThatCannotBeEditedIsBackedUpBeforeItIsReplaced)
{
    orvane::testing::TempHome home;
    const fs::path target = home.home() / ".gemini/settings.toml";
    orvane::testing::write_file(target, "general = { api_key = \"x\" }\n");
    ASSERT_TRUE(orvane::tools::update_toml_general(target, "https://n/v1", "sk-new"));
    EXPECT_EQ(read_file(target),
              "[general]\n# Orvane - 自动配置\napi_endpoint = \"https://n/v1\"\napi_key = \"sk-new\"\n");
    EXPECT_EQ(read_file(target.string() + ".bak"), "general = { api_key = \"x\" }\n");
}

}  // namespace
