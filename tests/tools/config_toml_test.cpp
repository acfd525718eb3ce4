// Gemini CLI's settings file is edited, never re-serialised: the user's comments, keys, tables and
// layout survive a provider switch.
#include "tools/config/config_toml.h"
#include "tools/config/toml_check.h"

#include "support/dated_backups.h"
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

// One edit of a settings text. The new address and key are the same for all cases, so only the old
// text and the expected result vary.
struct EditCase {
    const char* name;
    const char* old_text;
    const char* new_text;  // null: the text cannot be edited
};
void PrintTo(const EditCase& value, std::ostream* out) { *out << value.name; }

class TomlEdit : public testing::TestWithParam<EditCase> {};

TEST_P(TomlEdit, ChangesOnlyTheTwoKeys)
{
    // Works on text alone and touches no file; an empty result means the caller cannot edit this
    // text in place.
    const auto edited = set_toml_general_keys(GetParam().old_text, "https://n/v1", "sk-new");
    if (!GetParam().new_text) {
        // The text is streamed only when the check fails, which is just when there is one to show.
        EXPECT_FALSE(edited) << *edited;
        return;
    }
    ASSERT_TRUE(edited);
    EXPECT_EQ(*edited, GetParam().new_text);
}

// A key that exists is replaced on its own line, even when its old value spans several; a missing
// one goes directly below the header, under the marker comment. With only api_endpoint present,
// api_key is inserted above it and the line breaks stay CRLF. An api_key in [general.sub] belongs
// to another table and stays. With no table, a last line without a break is ended first, then a
// blank line and the table follow. The three null cases define general as something other than a
// plain [general] table, so there is no header to insert below.
INSTANTIATE_TEST_SUITE_P(
    Files, TomlEdit,
    testing::Values(
        // A replaced line keeps its trailing comment.
        EditCase{"keys_replaced_in_place_with_comments_and_tables_kept",
                 "# mine\ntheme = \"dark\"\n\n[general]\n  api_key = \"old\"  # old key\nmodel = \"x\"\n"
                 "api_endpoint = \"\"\"\nhttps://old\n\"\"\"\n\n[ui]\nx = [\n  [1, 2],\n]\n",
                 "# mine\ntheme = \"dark\"\n\n[general]\n  api_key = \"sk-new\"  # old key\nmodel = \"x\"\n"
                 "api_endpoint = \"https://n/v1\"\n\n[ui]\nx = [\n  [1, 2],\n]\n"},
        EditCase{"comments_after_a_string_with_a_hash_and_a_value_over_lines",
                 "[general]\napi_key = \"a#b\" # mine\napi_endpoint = \"\"\"\nold\n\"\"\"\t# ep\r\n",
                 "[general]\napi_key = \"sk-new\" # mine\napi_endpoint = \"https://n/v1\"\t# ep\r\n"},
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

// Covers the fallback for a text the editor gives up on: the old file is copied aside and a fresh
// one with just the general table takes its place.
TEST(TomlFile, AFileThatCannotBeEditedIsBackedUpBeforeItIsReplaced)
{
    orvane::testing::TempHome home;
    const fs::path target = home.home() / ".gemini/settings.toml";
    // An inline table is valid TOML, so the copy is made because the text cannot be edited, not
    // because it cannot be parsed.
    orvane::testing::write_file(target, "general = { api_key = \"x\" }\n");
    ASSERT_TRUE(orvane::tools::update_toml_general(target, "https://n/v1", "sk-new"));
    EXPECT_EQ(read_file(target),
              "[general]\n# Orvane - 自动配置\napi_endpoint = \"https://n/v1\"\napi_key = \"sk-new\"\n");
    const auto backups = orvane::testing::dated_backups(target);
    ASSERT_EQ(backups.size(), 1u);
    // The copy is the only place where the user's old text still exists, so it must match byte for
    // byte.
    EXPECT_EQ(read_file(backups[0]), "general = { api_key = \"x\" }\n");
}

}  // namespace

namespace {

// Documents a TOML 1.0 reader takes, and ones it refuses.
struct TomlDocument {
    const char* name;
    const char* text;
    // Whether the whole document is accepted; the check gives no position or reason.
    bool valid;
};
void PrintTo(const TomlDocument& value, std::ostream* out) { *out << value.name; }

class TomlValidity : public ::testing::TestWithParam<TomlDocument> {};

TEST_P(TomlValidity, IsToldApart)
{
    EXPECT_EQ(orvane::tools::is_valid_toml(GetParam().text), GetParam().valid);
}

// Several pairs mark a narrow border. Four quotes end the valid multi-line string, the first of
// them being content, while six after x are too many. [a] may follow [a.b], but [t] may not appear
// twice. [x.y.w] may extend a table made by the dotted key y.z, but [a.c] may not extend an inline
// table. Arrays may span lines and end in a comma; inline tables may do neither here. A carriage
// return counts as a line end only together with a line feed.
INSTANTIATE_TEST_SUITE_P(
    Documents, TomlValidity,
    ::testing::Values(
        TomlDocument{"empty", "", true},
        TomlDocument{"every_kind_of_value",
                     "# top\ntitle = \"a \\\"b\\\" \\u00e9\" # c\n'quoted key' = 'C:\\path'\n\"\" = 1\n"
                     "n = [1, -2, +3, 1_000, 0xdead_beef, 0o17, 0b101]\nf = [1.5, -0.0, 6.02e23, 1e-7, inf, -nan]\n"
                     "d = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00.999-07:00, 1979-05-27, 07:32:00]\n"
                     "b = true\nml = \"\"\"\none \\\n   two\"\"\"\"\nlit = '''\nraw ''text'' '''\n"
                     "nested = [ [1, 2], # comment\n  [\"a\"], ]\npoint = { x = 1, y.z = 2 }\n",
                     true},
        TomlDocument{"tables_arrays_and_dotted_keys",
                     "[general]\napi_key = \"x\"\n\n[a.b]\nc = 1\n[a]\nd = 2\n[[servers]]\nname = \"one\"\n"
                     "[[servers]]\nname = \"two\"\n[servers.extra]\nk = 1\n[x]\ny.z = 1\n[x.y.w]\nv = 1\r\n",
                     true},
        TomlDocument{"line_without_a_value", "[general]\napi_key = \"x\"\nbroken line\n", false},
        TomlDocument{"key_without_value", "a =\n", false},
        TomlDocument{"unclosed_string", "a = \"open\n", false},
        TomlDocument{"unclosed_array", "a = [1, 2\n", false},
        TomlDocument{"unclosed_header", "[general\n", false},
        TomlDocument{"bad_escape", "a = \"\\q\"\n", false},
        TomlDocument{"leading_zero", "a = 012\n", false},
        TomlDocument{"bare_word_value", "a = yes\n", false},
        TomlDocument{"two_values_on_a_line", "a = 1 b = 2\n", false},
        TomlDocument{"key_defined_twice", "a = 1\na = 2\n", false},
        TomlDocument{"table_defined_twice", "[t]\n[t]\n", false},
        TomlDocument{"dotted_key_over_a_value", "a = 1\na.b = 2\n", false},
        TomlDocument{"header_over_an_inline_table", "a = {b = 1}\n[a.c]\n", false},
        TomlDocument{"inline_table_over_two_lines", "a = {b = 1,\n c = 2}\n", false},
        TomlDocument{"trailing_comma_in_inline_table", "a = {b = 1,}\n", false},
        TomlDocument{"carriage_return_alone", "a = 1\rb = 2\n", false},
        TomlDocument{"control_character_in_comment", "# \x01\n", false},
        TomlDocument{"not_utf8", "a = \"\xff\"\n", false},
        TomlDocument{"six_quotes_closing", "a = \"\"\"x\"\"\"\"\"\"\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The editor works line by line around the table, so it can edit a file that does not parse. Since
// such an edit may rest on a misreading, the old text is copied first.
TEST(TomlFile, AnInvalidFileEditedInPlaceIsCopiedFirst)
{
    orvane::testing::TempHome home;
    const fs::path target = home.home() / ".gemini/settings.toml";
    // The broken line stands inside [general], the very table that is edited, and must come
    // through unchanged.
    const std::string old_text = "[general]\napi_key = \"old\"\nbroken line\n";
    orvane::testing::write_file(target, old_text);
    const auto notes = orvane::tools::update_toml_general(target, "https://n/v1", "sk-new");
    ASSERT_TRUE(notes) << notes.error().text;
    // Only api_endpoint was missing, so it goes below the header with the marker comment, and
    // api_key is replaced on the line where it stood.
    EXPECT_EQ(read_file(target),
              "[general]\n# Orvane - 自动配置\napi_endpoint = \"https://n/v1\"\napi_key = \"sk-new\"\nbroken line\n");
    const auto backups = orvane::testing::dated_backups(target);
    ASSERT_EQ(backups.size(), 1u);
    // The copy holds the text from before the edit, with the old key still in it.
    EXPECT_EQ(read_file(backups[0]), old_text);
    // Exactly one note, and it gives the full path of the copy, so the user can find it.
    EXPECT_EQ(*notes, std::vector{"原文件无法解析，已备份到 " + backups[0].string()});

    // The file still holds the user's broken line, so the next switch says where its copy is; that
    // copy differs only in the switch's own keys and holds the rest, so no second one is made. A
    // valid file is edited without a copy.
    EXPECT_EQ(orvane::tools::update_toml_general(target, "https://n/v2", "sk-new").value(),
              std::vector{"原文件无法解析，已备份到 " + backups[0].string()});
    EXPECT_EQ(orvane::testing::dated_backups(target).size(), 1u);
    // Overwrites the file with valid TOML, which ends the need for a copy: the next switch has
    // nothing to report.
    orvane::testing::write_file(target, "[general]\nother = 1\n");
    EXPECT_TRUE(orvane::tools::update_toml_general(target, "https://n/v3", "sk-new").value().empty());
    // The one copy counted is still the first; a later valid file does not remove it.
    EXPECT_EQ(orvane::testing::dated_backups(target).size(), 1u);
}

}  // namespace
