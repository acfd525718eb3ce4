#include "tools/config/config_writer.h"

#include "core/files/atomic_write.h"
#include "support/dated_backups.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tool_fixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using orvane::testing::TempHome;
using orvane::testing::dated_backups;
using orvane::testing::write_file;
using orvane::tools::write_tool_config;

constexpr const char* base_url = "https://中转.example.com/v1";
constexpr const char* api_key = "sk-abc\"def";

using orvane::testing::read_file;

mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// One tool's file written into an empty home: the whole text, members sorted at every level.
struct FreshCase {
    const char* name;
    const char* tool_id;
    const char* file;
    const char* text;
};
void PrintTo(const FreshCase& value, std::ostream* out) { *out << value.name; }

class FreshJsonFile : public testing::TestWithParam<FreshCase> {};

TEST_P(FreshJsonFile, HoldsExactlyTheToolsMembersInByteOrder)
{
    TempHome home;
    ASSERT_TRUE(write_tool_config(GetParam().tool_id, base_url, api_key, "ignored-model"));
    const fs::path target = home.home() / GetParam().file;
    EXPECT_EQ(read_file(target), GetParam().text);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(orvane::atomic_temp_path(target)));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, FreshJsonFile,
    testing::Values(
        FreshCase{"codex", "codex", ".codex/config.json",
                  "{\n  \"api_key\": \"sk-abc\\\"def\",\n  \"base_url\": \"https://中转.example.com/v1\"\n}"},
        FreshCase{"opencode", "opencode", ".opencode/config.json",
                  "{\n  \"provider\": {\n    \"api_key\": \"sk-abc\\\"def\",\n"
                  "    \"base_url\": \"https://中转.example.com/v1\",\n    \"name\": \"custom\"\n  }\n}"},
        FreshCase{"openclaw", "openclaw", ".openclaw/config.json",
                  "{\n  \"providers\": {\n    \"default\": {\n      \"apiKey\": \"sk-abc\\\"def\",\n"
                  "      \"baseURL\": \"https://中转.example.com/v1\"\n    }\n  }\n}"},
        FreshCase{"qoder", "qoder-cli", ".qoder/credentials.json",
                  "{\n  \"personal_access_token\": \"sk-abc\\\"def\"\n}"},
        FreshCase{"claude_settings", "claude-code", ".claude/settings.json",
                  "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"sk-abc\\\"def\",\n"
                  "    \"ANTHROPIC_BASE_URL\": \"https://中转.example.com\"\n  },\n"
                  "  \"permissions\": {\n    \"allow\": [],\n    \"deny\": []\n  }\n}"},
        FreshCase{"claude_json", "claude-code", ".claude.json",
                  "{\n  \"apiBaseUrl\": \"https://中转.example.com\",\n  \"primaryApiKey\": \"sk-abc\\\"def\"\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

// An existing file: the tool's members are set, everything else the user or the MCP list sync put
// there stays; a file that holds no JSON object is copied aside first, and one whose own value the
// switch replaces is copied to the program's folder of copies.
struct KeptCase {
    const char* name;
    const char* tool_id;
    const char* file;
    const char* old_text;
    const char* new_text;
    bool backed_up;
    const char* replaced = nullptr;  // the user's values the answer names
};
void PrintTo(const KeptCase& value, std::ostream* out) { *out << value.name; }

class ExistingJsonFile : public testing::TestWithParam<KeptCase> {};

TEST_P(ExistingJsonFile, KeepsWhatIsNotTheToolsOwn)
{
    TempHome home;
    const fs::path target = home.home() / GetParam().file;
    write_file(target, GetParam().old_text, 0644);
    auto notes = write_tool_config(GetParam().tool_id, "https://b", "sk-new", "");
    ASSERT_TRUE(notes) << notes.error().text;
    EXPECT_EQ(read_file(target), GetParam().new_text);
    // The key went in: the file is its owner's alone from now on, which the answer says.
    EXPECT_EQ(mode_of(target), 0600u);
    const std::string mode_note = orvane::tools::secret_file_mode_note(target, 0644, 0600);
    EXPECT_EQ(std::ranges::count(*notes, mode_note), 1) << mode_note;
    std::erase(*notes, mode_note);
    const auto backups = dated_backups(target);
    ASSERT_EQ(backups.size(), GetParam().backed_up ? 1u : 0u);
    if (GetParam().backed_up) {
        EXPECT_EQ(read_file(backups[0]), GetParam().old_text);
        EXPECT_EQ(mode_of(backups[0]), 0600u);
        EXPECT_EQ(*notes, std::vector{"原文件无法解析，已备份到 " + backups[0].string()});
    } else if (GetParam().replaced) {
        ASSERT_EQ(notes->size(), 1u);
        EXPECT_NE((*notes)[0].find(std::string(GetParam().replaced) + " 不是本程序写入的，改写前已备份到"), std::string::npos)
            << (*notes)[0];
        const auto copies = dated_backups(home.app_data() / "config-backups", orvane::tools::config_backup_name(target));
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_file(copies[0]), GetParam().old_text);
    } else {
        EXPECT_TRUE(notes->empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExistingJsonFile,
    testing::Values(
        KeptCase{"codex_mcp_servers_and_old_key", "codex", ".codex/config.json",
                 R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y"]}}, "api_key": "old", "z": 1.5})",
                 R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y"]}}, "api_key": "sk-new", "z": 1.5, "base_url": "https://b"})",
                 false, "api_key"},
        KeptCase{"claude_user_env_and_rules_stay", "claude-code", ".claude/settings.json",
                 R"j({"env": {"HTTP_PROXY": "p"}, "permissions": {"allow": ["Bash(ls)"]}, "model": "opus"})j",
                 R"j({"env": {"HTTP_PROXY": "p", "ANTHROPIC_API_KEY": "sk-new", "ANTHROPIC_BASE_URL": "https://b"}, "permissions": {"allow": ["Bash(ls)"]}, "model": "opus"})j",
                 false},
        KeptCase{"claude_json_state_stays", "claude-code", ".claude.json",
                 R"({"numStartups": 7, "projects": {}, "primaryApiKey": "old"})",
                 R"({"numStartups": 7, "projects": {}, "primaryApiKey": "sk-new", "apiBaseUrl": "https://b"})", false,
                 "primaryApiKey"},
        KeptCase{"claude_json_duplicates_and_numbers_keep_their_text", "claude-code", ".claude.json",
                 R"({"projects": {"/a": {"n": 123456789012345678901234567890}}, "projects": {"/b": {}}, "e": 1E+2, "primaryApiKey": "old"})",
                 R"({"projects": {"/a": {"n": 123456789012345678901234567890}}, "projects": {"/b": {}}, "e": 1E+2, "primaryApiKey": "sk-new", "apiBaseUrl": "https://b"})",
                 false, "primaryApiKey"},
        KeptCase{"byte_order_mark_and_crlf_stay", "claude-code", ".claude/settings.json",
                 "\xEF\xBB\xBF{\r\n  \"theme\": \"dark\"\r\n}\r\n",
                 "\xEF\xBB\xBF{\r\n  \"theme\": \"dark\",\r\n  \"env\": {\r\n    \"ANTHROPIC_API_KEY\": \"sk-new\",\r\n"
                 "    \"ANTHROPIC_BASE_URL\": \"https://b\"\r\n  },\r\n  \"permissions\": {\r\n    \"allow\": [],\r\n"
                 "    \"deny\": []\r\n  }\r\n}\r\n",
                 false},
        KeptCase{"opencode_provider_member_kept", "opencode", ".opencode/config.json",
                 R"({"provider": {"models": ["m"]}, "theme": "dark"})",
                 R"({"provider": {"models": ["m"], "api_key": "sk-new", "base_url": "https://b", "name": "custom"}, "theme": "dark"})",
                 false},
        KeptCase{"openclaw_other_provider_kept_text_replaced", "openclaw", ".openclaw/config.json",
                 R"({"providers": {"default": "text", "other": {"apiKey": "o"}}})",
                 R"({"providers": {"default": {"apiKey":"sk-new","baseURL":"https://b"}, "other": {"apiKey": "o"}}})",
                 false},
        KeptCase{"comments_are_read_over", "qoder-cli", ".qoder/credentials.json",
                 "// token\n{\"personal_access_token\": \"old\", /* who */ \"user\": \"me\"}",
                 "// token\n{\"personal_access_token\": \"sk-new\", /* who */ \"user\": \"me\"}", false,
                 "personal_access_token"},
        KeptCase{"blank_file_needs_no_copy", "qoder-cli", ".qoder/credentials.json", " \n",
                 "{\n  \"personal_access_token\": \"sk-new\"\n}", false},
        KeptCase{"array_is_copied_aside", "qoder-cli", ".qoder/credentials.json", R"(["a"])",
                 "{\n  \"personal_access_token\": \"sk-new\"\n}", true},
        KeptCase{"broken_json_is_copied_aside", "codex", ".codex/config.json", R"({"api_key": )",
                 "{\n  \"api_key\": \"sk-new\",\n  \"base_url\": \"https://b\"\n}", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The Rederi Agent file: "providers" replaced in place, other keys kept with their order and types.
struct YamlCase {
    const char* name;
    const char* old_text;  // null: no file
    const char* model;
    const char* new_text;
    bool backed_up;
};
void PrintTo(const YamlCase& value, std::ostream* out) { *out << value.name; }

class RederiYaml : public testing::TestWithParam<YamlCase> {};

TEST_P(RederiYaml, SetsProvidersAndKeepsTheRest)
{
    TempHome home;
    const fs::path target = home.home() / ".rederi/config.yaml";
    if (GetParam().old_text)
        write_file(target, GetParam().old_text);
    ASSERT_TRUE(write_tool_config("rederi-agent", "https://b/v1", "123", GetParam().model));
    EXPECT_EQ(read_file(target), GetParam().new_text);
    EXPECT_EQ(mode_of(target), 0600u) << "a file with the key is its owner's alone";
    EXPECT_EQ(dated_backups(target).size(), GetParam().backed_up ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RederiYaml,
    testing::Values(
        YamlCase{"no_file", nullptr, "m",
                 "providers:\n  base_url: \"https://b/v1\"\n  api_key: \"123\"\n  model: \"m\"\n", false},
        YamlCase{"key_order_and_quoted_scalars_kept",
                 "a: '123'\nproviders:\n  old: 1\nz: {x: 1, y: [true, \"no\"]}\n", "m",
                 "a: '123'\nproviders:\n  base_url: \"https://b/v1\"\n  api_key: \"123\"\n  model: \"m\"\n"
                 "z:\n  x: 1\n  y:\n  - true\n  - \"no\"\n",
                 false},
        YamlCase{"appended_after_other_keys", "# mine\nname: x\n", "",
                 "name: x\nproviders:\n  base_url: \"https://b/v1\"\n  api_key: \"123\"\n  model: \"\"\n", false},
        YamlCase{"invalid_yaml", "a: [\n", "m",
                 "providers:\n  base_url: \"https://b/v1\"\n  api_key: \"123\"\n  model: \"m\"\n", true},
        YamlCase{"top_level_list", "- a\n- b\n", "m",
                 "providers:\n  base_url: \"https://b/v1\"\n  api_key: \"123\"\n  model: \"m\"\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RederiYaml, ValuesThatNeedQuotingReadBackAsWritten)
{
    TempHome home;
    ASSERT_TRUE(write_tool_config("rederi-agent", "a: b # c", "k\"\\\n\tend", "null"));
    EXPECT_EQ(read_file(home.home() / ".rederi/config.yaml"),
              "providers:\n  base_url: \"a: b # c\"\n  api_key: \"k\\\"\\\\\\n\\tend\"\n  model: \"null\"\n");
}

// The Gemini CLI file: the switch's four lines, the values TOML basic strings, and what the table held.
struct TomlCase {
    const char* name;
    const char* base_url;
    const char* api_key;
    const char* text;
};
void PrintTo(const TomlCase& value, std::ostream* out) { *out << value.name; }

class GeminiToml : public testing::TestWithParam<TomlCase> {};

TEST_P(GeminiToml, WritesFourLinesWithEscapedValues)
{
    TempHome home;
    const fs::path target = home.home() / ".gemini/settings.toml";
    write_file(target, "[general]\nother = 1\n");
    ASSERT_TRUE(write_tool_config("gemini-cli", GetParam().base_url, GetParam().api_key, "m"));
    EXPECT_EQ(read_file(target), std::string(GetParam().text) + "other = 1\n");
    EXPECT_TRUE(dated_backups(target).empty());
    EXPECT_EQ(mode_of(target), 0600u) << "a file with the key is its owner's alone";
}

INSTANTIATE_TEST_SUITE_P(
    Values, GeminiToml,
    testing::Values(
        TomlCase{"plain", "https://g/v1", "sk-1",
                 "[general]\n# Orvane - 自动配置\napi_endpoint = \"https://g/v1\"\napi_key = \"sk-1\"\n"},
        TomlCase{"empty_url", "", "sk-1", "[general]\n# Orvane - 自动配置\napi_endpoint = \"\"\napi_key = \"sk-1\"\n"},
        TomlCase{"quote_cannot_inject_a_key", "u", "x\"\nadmin = \"yes",
                 "[general]\n# Orvane - 自动配置\napi_endpoint = \"u\"\napi_key = \"x\\\"\\nadmin = \\\"yes\"\n"},
        TomlCase{"backslash_and_controls", "C:\\a\tb", "k\x01\x7f\r",
                 "[general]\n# Orvane - 自动配置\napi_endpoint = \"C:\\\\a\\tb\"\napi_key = \"k\\u0001\\u007F\\r\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusals, in their order of precedence: the empty key before the tool id.
struct RefusalCase {
    const char* name;
    const char* tool_id;
    const char* api_key;
    const char* text;
};
void PrintTo(const RefusalCase& value, std::ostream* out) { *out << value.name; }

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, AnswersItsTextAndWritesNothing)
{
    TempHome home;
    const auto written = write_tool_config(GetParam().tool_id, "https://b", GetParam().api_key, "");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, GetParam().text);
    EXPECT_TRUE(fs::is_empty(home.home()));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Refusal,
    testing::Values(RefusalCase{"empty_key_wins_over_unknown_tool", "grok-build", "", "API Key 为空，无法写入配置"},
                    RefusalCase{"empty_key_known_tool", "codex", "", "API Key 为空，无法写入配置"},
                    RefusalCase{"claude_desktop", "claude-desktop", "k", "未知工具: claude-desktop"},
                    RefusalCase{"deepseek_cli", "deepseek-cli", "k", "未知工具: deepseek-cli"},
                    RefusalCase{"grok_build", "grok-build", "k", "未知工具: grok-build"},
                    RefusalCase{"case_differs", "Codex", "k", "未知工具: Codex"},
                    RefusalCase{"empty_id", "", "k", "未知工具: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Each file goes through its own temporary sibling: a folder standing at that name makes the write
// fail before the target is touched.
struct SiblingCase {
    const char* name;
    const char* tool_id;
    const char* target;
    const char* sibling;
};
void PrintTo(const SiblingCase& value, std::ostream* out) { *out << value.name; }

class TemporarySibling : public testing::TestWithParam<SiblingCase> {};

TEST_P(TemporarySibling, IsTheTargetWithItsExtensionReplacedByTmp)
{
    TempHome home;
    const fs::path target = home.home() / GetParam().target;
    write_file(target, "old");
    fs::create_directories(home.home() / GetParam().sibling / "blocker");
    const auto written = write_tool_config(GetParam().tool_id, "https://b", "sk-1", "");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("写入临时文件失败: ")) << written.error().text;
    EXPECT_EQ(read_file(target), "old");
    // "old" reads as none of the forms, so a copy was made before the write failed: the error names it.
    const auto copies = dated_backups(target);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(written.error().text.ends_with("；原文件无法解析，已备份到 " + copies[0].string()))
        << written.error().text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, TemporarySibling,
    testing::Values(SiblingCase{"codex", "codex", ".codex/config.toml", ".codex/config.tmp"},
                    SiblingCase{"qoder", "qoder-cli", ".qoder/credentials.json", ".qoder/credentials.tmp"},
                    SiblingCase{"claude_settings", "claude-code", ".claude/settings.json", ".claude/settings.tmp"},
                    SiblingCase{"claude_json", "claude-code", ".claude.json", ".claude.tmp"},
                    SiblingCase{"rederi", "rederi-agent", ".rederi/config.yaml", ".rederi/config.tmp"},
                    SiblingCase{"gemini", "gemini-cli", ".gemini/settings.json", ".gemini/settings.tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool's files change together: a failure on the second leaves the first as it was, a file
// that was not there included, and no temporary file behind.
TEST(WriteToolConfig, ClaudeCodeLeavesItsSettingsAsTheyWereWhenItsStateFileFails)
{
    TempHome home;
    fs::create_directories(home.home() / ".claude.tmp/blocker");
    const auto written = write_tool_config("claude-code", "https://b", "sk-1", "");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("写入临时文件失败: "));
    EXPECT_FALSE(fs::exists(home.home() / ".claude/settings.json"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude/settings.tmp"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude.json"));
}

// The settings file was unreadable, copied and written afresh; then the state file failed: the
// failure still says where the settings file's copy went.
TEST(WriteToolConfig, ClaudeCodeNamesTheSettingsCopyWhenItsStateFileFails)
{
    TempHome home;
    const fs::path settings = home.home() / ".claude/settings.json";
    write_file(settings, "{\"env\": ");
    fs::create_directories(home.home() / ".claude.tmp/blocker");
    const auto written = write_tool_config("claude-code", "https://b", "sk-1", "");
    ASSERT_FALSE(written);
    const auto copies = dated_backups(settings);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), "{\"env\": ");
    EXPECT_TRUE(written.error().text.starts_with("写入临时文件失败: ")) << written.error().text;
    EXPECT_TRUE(written.error().text.ends_with("；原文件无法解析，已备份到 " + copies[0].string()))
        << written.error().text;
}

TEST(WriteToolConfig, ClaudeCodeLeavesItsStateFileAloneWhenTheSettingsFail)
{
    TempHome home;
    write_file(home.home() / ".claude.json", R"({"primaryApiKey": "old"})");
    fs::create_directories(home.home() / ".claude/settings.tmp/blocker");
    ASSERT_FALSE(write_tool_config("claude-code", "https://b", "sk-1", ""));
    EXPECT_EQ(read_file(home.home() / ".claude.json"), R"({"primaryApiKey": "old"})");
}

// The user's read-only mark protects the file: nothing replaces it, whatever the writer.
TEST(WriteToolConfig, ReadOnlyTargetKeepsItsOldContent)
{
    TempHome home;
    for (const auto& [tool_id, file] : {std::pair{"codex", ".codex/config.json"},
                                        std::pair{"rederi-agent", ".rederi/config.yaml"},
                                        std::pair{"gemini-cli", ".gemini/settings.toml"}}) {
        const fs::path target = home.home() / file;
        write_file(target, "{}", 0444);
        const auto written = write_tool_config(tool_id, "https://b", "sk-1", "");
        ASSERT_FALSE(written) << tool_id;
        EXPECT_TRUE(written.error().text.starts_with("重命名文件失败: ")) << written.error().text;
        EXPECT_EQ(read_file(target), "{}");
        EXPECT_EQ(mode_of(target), 0444u);
    }
}

TEST(WriteToolConfig, FileThatCannotBeReadIsNotReplaced)
{
    TempHome home;
    fs::create_directories(home.home() / ".codex/config.json/inside");
    const auto written = write_tool_config("codex", "https://b", "sk-1", "");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("读取配置文件失败 ")) << written.error().text;
    EXPECT_TRUE(fs::is_directory(home.home() / ".codex/config.json/inside"));
}

}  // namespace

namespace {

TEST(RederiYaml, AFileOfSeveralDocumentsIsRefusedAndLeftAsItIs)
{
    TempHome home;
    const fs::path target = home.home() / ".rederi/config.yaml";
    write_file(target, "theme: dark\n---\nprofile: work\n");
    const auto written = write_tool_config("rederi-agent", "https://b/v1", "sk-1", "m");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("配置文件含有多个 YAML 文档")) << written.error().text;
    EXPECT_EQ(read_file(target), "theme: dark\n---\nprofile: work\n");
    EXPECT_TRUE(dated_backups(target).empty());
}

// A dotfile manager's link stays a link; the file it names takes the write, through a sibling in
// its own folder.
TEST(WriteToolConfig, WritesThroughASymlinkToItsTarget)
{
    TempHome home;
    const fs::path dotfiles = home.home() / "dotfiles";
    write_file(dotfiles / "codex.json", R"({"theme": "dark"})", 0644);
    fs::create_directories(home.home() / ".codex");
    struct LinkCase {
        const char* name;
        fs::path points_to;
        fs::path written;
    };
    const LinkCase cases[] = {
        {"absolute", dotfiles / "codex.json", dotfiles / "codex.json"},
        {"relative", "../dotfiles/codex.json", dotfiles / "codex.json"},
        {"dangling", "../dotfiles/new/codex.json", dotfiles / "new/codex.json"},
    };
    for (const auto& link : cases) {
        const fs::path target = home.home() / ".codex/config.json";
        fs::remove(target);
        fs::create_symlink(link.points_to, target);
        ASSERT_TRUE(write_tool_config("codex", "https://b/v1", "sk-1", "")) << link.name;
        EXPECT_TRUE(fs::is_symlink(target)) << link.name;
        const std::string text = read_file(link.written);
        EXPECT_NE(text.find("\"api_key\": \"sk-1\""), std::string::npos) << link.name << text;
        EXPECT_EQ(mode_of(link.written), 0600u) << link.name << ": the file the link names takes the key, its owner's alone";
        EXPECT_FALSE(fs::exists(orvane::atomic_temp_path(link.written))) << link.name;
    }
    EXPECT_NE(read_file(dotfiles / "codex.json").find("\"theme\": \"dark\""), std::string::npos);
    // Beside the link, only the TOML file Codex reads.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.home() / ".codex"), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home.home() / ".codex/config.toml")));
}

TEST(WriteToolConfig, FoldersMadeForKeyFilesAreTheOwnersOnly)
{
    TempHome home;
    fs::create_directories(home.home() / ".claude");
    fs::permissions(home.home() / ".claude", fs::perms(0755));
    ASSERT_TRUE(write_tool_config("claude-code", "https://b/v1", "sk-1", ""));
    ASSERT_TRUE(write_tool_config("rederi-agent", "https://b/v1", "sk-1", ""));
    EXPECT_EQ(mode_of(home.home() / ".claude"), 0755u) << "an existing folder keeps its mode";
    EXPECT_EQ(mode_of(home.home() / ".rederi"), 0700u);
}

TEST(WriteToolConfig, LeftoversOfKilledWritesAreSweptAtStart)
{
    TempHome home;
    write_file(home.home() / ".codex/config.tmp", "{\"api_key\": \"sk-half-written", 0600);
    write_file(home.home() / ".claude.tmp", "{", 0600);
    write_file(home.home() / ".gemini/settings.json", "{}");
    fs::create_directories(home.home() / ".rederi/config.tmp");  // not a file of ours
    // A file kept behind a link is written beside the file the link names.
    write_file(home.root() / "dotfiles/opencode.json", "{}");
    fs::create_directories(home.config() / "opencode");
    fs::create_symlink(home.root() / "dotfiles/opencode.json", home.config() / "opencode/opencode.json");
    write_file(home.root() / "dotfiles/opencode.tmp", "{\"apiKey\": \"sk-", 0600);
    // The drafts of dated copies, beside the file and in the MCP sync's copies.
    write_file(home.home() / ".codex/config.toml.bak.tmp", "model = ", 0600);
    write_file(home.app_data() / "config-backups/claude.json.bak.tmp", "{", 0600);
    write_file(home.app_data() / "config-backups/claude.json.20250101-000000.bak", "{}", 0600);
    orvane::tools::sweep_config_temp_files();
    EXPECT_FALSE(fs::exists(home.home() / ".codex/config.tmp"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude.tmp"));
    EXPECT_FALSE(fs::exists(home.root() / "dotfiles/opencode.tmp"));
    EXPECT_FALSE(fs::exists(home.home() / ".codex/config.toml.bak.tmp"));
    EXPECT_FALSE(fs::exists(home.app_data() / "config-backups/claude.json.bak.tmp"));
    EXPECT_TRUE(fs::exists(home.app_data() / "config-backups/claude.json.20250101-000000.bak"));
    EXPECT_TRUE(fs::exists(home.root() / "dotfiles/opencode.json"));
    EXPECT_TRUE(fs::exists(home.home() / ".gemini/settings.json"));
    EXPECT_TRUE(fs::is_directory(home.home() / ".rederi/config.tmp"));
}

// A copy is written whole under its draft name before it takes its dated name: a draft a killed
// copy left is replaced, and no draft stays once the copy is there.
TEST(WriteToolConfig, ACopyTakesItsDatedNameOnlyWhenWhole)
{
    TempHome home;
    const fs::path target = home.home() / ".gemini/settings.toml";
    write_file(target, "[general]\nbroken line\n");
    write_file(home.home() / ".gemini/settings.toml.bak.tmp", "[gen", 0600);
    const auto notes = write_tool_config("gemini-cli", "https://b", "sk-1", "");
    ASSERT_TRUE(notes) << notes.error().text;
    const auto copies = dated_backups(target);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), "[general]\nbroken line\n");
    EXPECT_EQ(mode_of(copies[0]), 0600u);
    EXPECT_FALSE(fs::exists(home.home() / ".gemini/settings.toml.bak.tmp"));
}

}  // namespace

namespace {

// The files each tool reads today, written beside the program's own: what a switch leaves in an
// empty home, byte for byte.
TEST(WriteToolConfig, EachToolsOwnFileCarriesTheProvider)
{
    TempHome home;
    for (const char* tool : {"codex", "opencode", "gemini-cli", "claude-code"})
        ASSERT_TRUE(write_tool_config(tool, "http://127.0.0.1:9/v1", "sk-abc\"def", "relay-chat-1")) << tool;
    EXPECT_EQ(read_file(home.home() / ".codex/config.toml"),
              "model_provider = \"orvane\"\nmodel = \"relay-chat-1\"\n\n[model_providers.orvane]\nname = \"Orvane\"\n"
              "base_url = \"http://127.0.0.1:9/v1\"\nexperimental_bearer_token = \"sk-abc\\\"def\"\nwire_api = \"responses\"\n");
    EXPECT_EQ(read_file(home.config() / "opencode/opencode.json"),
              "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"model\": \"orvane/relay-chat-1\",\n"
              "  \"provider\": {\n    \"orvane\": {\n      \"models\": {\n        \"relay-chat-1\": {\n"
              "          \"name\": \"relay-chat-1\"\n        }\n      },\n      \"name\": \"Orvane\",\n"
              "      \"npm\": \"@ai-sdk/openai-compatible\",\n      \"options\": {\n        \"apiKey\": \"sk-abc\\\"def\",\n"
              "        \"baseURL\": \"http://127.0.0.1:9/v1\"\n      }\n    }\n  }\n}");
    EXPECT_EQ(read_file(home.home() / ".gemini/settings.json"),
              "{\n  \"model\": {\n    \"name\": \"relay-chat-1\"\n  },\n  \"security\": {\n    \"auth\": {\n"
              "      \"selectedType\": \"gemini-api-key\"\n    }\n  }\n}");
    // Gemini CLI and Claude Code add their own API path to the base URL.
    EXPECT_EQ(read_file(home.home() / ".gemini/.env"),
              "GEMINI_API_KEY='sk-abc\"def'\nGOOGLE_GEMINI_BASE_URL=\"http://127.0.0.1:9\"\n");
    EXPECT_EQ(orvane::json::parse(read_file(home.home() / ".claude/settings.json"))["env"]["ANTHROPIC_BASE_URL"],
              "http://127.0.0.1:9");
    for (const auto& file : {home.home() / ".codex/config.toml", home.config() / "opencode/opencode.json",
                             home.home() / ".gemini/settings.json", home.home() / ".gemini/.env"})
        EXPECT_EQ(mode_of(file), 0600u) << file;
    // The program's own files are written as they always were.
    EXPECT_TRUE(fs::exists(home.home() / ".codex/config.json"));
    EXPECT_TRUE(fs::exists(home.home() / ".opencode/config.json"));
    EXPECT_TRUE(fs::exists(home.home() / ".gemini/settings.toml"));
}

// The user's own settings, profiles, comments and servers stay as they are; the switch sets only
// what it owns, and a second switch to another provider edits the same lines.
TEST(WriteToolConfig, TheToolsOwnFilesKeepEverythingElse)
{
    TempHome home;
    const std::string codex_text =
        "# my settings\nmodel = \"gpt-5\"\nprofile = \"work\"\n\n[profiles.work]\nmodel = \"o3\"\n\n"
        "[mcp_servers.github]\ncommand = \"docker\"\nenv = { GITHUB_TOKEN = \"ghp_1\" }\n";
    write_file(home.home() / ".codex/config.toml", codex_text);
    const std::string opencode_text =
        "{\n  // theme first\n  \"theme\": \"tokyonight\",\n  \"provider\": {\n    \"mine\": { \"npm\": \"x\" },\n  },\n"
        "  \"mcp\": { \"fs\": { \"type\": \"local\", \"command\": [\"npx\"] } },\n}\n";
    write_file(home.config() / "opencode/opencode.jsonc", opencode_text);
    write_file(home.home() / ".gemini/.env", "# mine\nexport GEMINI_API_KEY=old # key\nOTHER=1\n");

    for (const char* provider : {"http://a/v1", "http://b/v1"}) {
        ASSERT_TRUE(write_tool_config("codex", provider, "sk-1", "m1"));
        ASSERT_TRUE(write_tool_config("opencode", provider, "sk-1", "m1"));
        ASSERT_TRUE(write_tool_config("gemini-cli", provider, "sk-1", "m1"));
    }
    EXPECT_EQ(read_file(home.home() / ".codex/config.toml"),
              "# my settings\nmodel = \"m1\"\nprofile = \"work\"\nmodel_provider = \"orvane\"\n\n[profiles.work]\n"
              "model = \"o3\"\n\n[mcp_servers.github]\ncommand = \"docker\"\nenv = { GITHUB_TOKEN = \"ghp_1\" }\n\n"
              "[model_providers.orvane]\nname = \"Orvane\"\nbase_url = \"http://b/v1\"\n"
              "experimental_bearer_token = \"sk-1\"\nwire_api = \"responses\"\n");
    // opencode.jsonc is read last by OpenCode, so it is the file written; opencode.json is not made.
    EXPECT_FALSE(fs::exists(home.config() / "opencode/opencode.json"));
    EXPECT_EQ(read_file(home.config() / "opencode/opencode.jsonc"),
              "{\n  // theme first\n  \"theme\": \"tokyonight\",\n  \"provider\": {\n    \"mine\": { \"npm\": \"x\" },\n"
              "    \"orvane\": {\n      \"npm\": \"@ai-sdk/openai-compatible\",\n      \"name\": \"Orvane\",\n"
              "      \"options\": {\n        \"baseURL\": \"http://b/v1\",\n        \"apiKey\": \"sk-1\"\n      },\n"
              "      \"models\": {\n        \"m1\": {\n          \"name\": \"m1\"\n        }\n      }\n    },\n  },\n"
              "  \"mcp\": { \"fs\": { \"type\": \"local\", \"command\": [\"npx\"] } },\n"
              "  \"$schema\": \"https://opencode.ai/config.json\",\n  \"model\": \"orvane/m1\",\n}\n");
    EXPECT_EQ(read_file(home.home() / ".gemini/.env"),
              "# mine\nexport GEMINI_API_KEY=\"sk-1\" # key\nOTHER=1\nGOOGLE_GEMINI_BASE_URL=\"http://b\"\n");
    EXPECT_TRUE(dated_backups(home.home() / ".codex/config.toml").empty());
}

// A valid file the value model cannot carry whole is refused, never reset: Claude Code's state
// file holds the user's projects and account.
TEST(WriteToolConfig, AValidFileItCannotCarryIsRefusedAndLeftAsItIs)
{
    TempHome home;
    const fs::path state = home.home() / ".claude.json";
    std::string deep = "{\"projects\": {\"/w\": {}}, \"deep\": " + std::string(600, '[') + std::string(600, ']') + "}";
    for (const auto& [text, cause] : {std::pair<std::string, std::string>{R"({"projects": {"/w": {}}, "n": 1e400})", "数字超出范围"},
                                      std::pair<std::string, std::string>{deep, "嵌套过深（超过 512 层）"}}) {
        write_file(state, text);
        const auto written = write_tool_config("claude-code", "https://b", "sk-1", "");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text, "配置文件 " + state.string() + " " + cause + "，未作修改");
        EXPECT_EQ(read_file(state), text);
        EXPECT_TRUE(dated_backups(state).empty());
        // Checked before the first file is written: Claude Code is not left half switched.
        EXPECT_FALSE(fs::exists(home.home() / ".claude/settings.json"));
    }
    // The same for Codex, whose TOML comes first.
    write_file(home.home() / ".codex/config.json", R"({"n": 1e400})");
    const auto codex = write_tool_config("codex", "https://b", "sk-1", "m");
    ASSERT_FALSE(codex);
    EXPECT_EQ(codex.error().text, "配置文件 " + (home.home() / ".codex/config.json").string() + " 数字超出范围，未作修改");
    EXPECT_FALSE(fs::exists(home.home() / ".codex/config.toml"));
}

// A read-only file the switch cannot read is neither copied nor written: nothing changed.
TEST(WriteToolConfig, AReadOnlyFileGetsNoCopy)
{
    TempHome home;
    for (const auto& [tool_id, file] : {std::pair{"codex", ".codex/config.json"}, std::pair{"gemini-cli", ".gemini/settings.toml"},
                                        std::pair{"rederi-agent", ".rederi/config.yaml"}}) {
        const fs::path target = home.home() / file;
        write_file(target, "{broken: [", 0444);
        const auto written = write_tool_config(tool_id, "https://b", "sk-1", "");
        ASSERT_FALSE(written) << tool_id;
        EXPECT_TRUE(written.error().text.starts_with("重命名文件失败: 权限不足")) << written.error().text;
        EXPECT_EQ(written.error().text.find("备份"), std::string::npos) << written.error().text;
        EXPECT_TRUE(dated_backups(target).empty()) << tool_id;
    }
}

// A file kept invalid through many switches gets one copy per content of the user's it had, not
// one per switch: a copy that differs from the file only in what the switch writes holds the rest.
TEST(WriteToolConfig, CopiesOfAFileThatStaysInvalidDoNotPileUp)
{
    TempHome home;
    for (const auto& [tool, file] : {std::pair{"gemini-cli", ".gemini/settings.toml"}, std::pair{"codex", ".codex/config.toml"}}) {
        const fs::path target = home.home() / file;
        write_file(target, "[general]\nbroken line\n");
        for (int round = 0; round < 10; ++round) {
            const auto notes = write_tool_config(tool, "https://p" + std::to_string(round), "sk-1", "");
            ASSERT_TRUE(notes) << notes.error().text;
            ASSERT_EQ(dated_backups(target).size(), 1u) << tool;
            // Every switch still says where the one copy is.
            EXPECT_NE(std::find(notes->begin(), notes->end(), "原文件无法解析，已备份到 " + dated_backups(target)[0].string()),
                      notes->end());
        }
        EXPECT_EQ(read_file(dated_backups(target)[0]), "[general]\nbroken line\n");
        for (int round = 0; round < 5; ++round)
            ASSERT_TRUE(write_tool_config(tool, "https://p9", "sk-1", ""));
        EXPECT_EQ(dated_backups(target).size(), 1u) << "a switch that changes nothing copies nothing";
        // An edit of the user's own is new content: it gets a copy of its own.
        write_file(target, read_file(target) + "another broken line\n");
        ASSERT_TRUE(write_tool_config(tool, "https://p1", "sk-1", ""));
        ASSERT_EQ(dated_backups(target).size(), 2u) << tool;
        EXPECT_NE(read_file(dated_backups(target)[1]).find("another broken line"), std::string::npos);
    }
}

}  // namespace

namespace {

// A named pipe where a configuration file should be is refused at once: opening it for a read
// would wait for a writer that never comes, and hold the command thread with it.
TEST(WriteToolConfig, APipeInPlaceOfTheFileIsRefusedWithoutAWait)
{
    TempHome home;
    const fs::path settings = home.home() / ".claude/settings.json";
    fs::create_directories(settings.parent_path());
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    const auto written = write_tool_config("claude-code", "https://b", "sk-1", "");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "读取配置文件失败 " + settings.string() + ": 不是普通文件");
    EXPECT_FALSE(fs::exists(home.home() / ".claude.json"));
}

}  // namespace

namespace {

// A profile chosen in Codex's file ("profile = …") makes today's Codex refuse to start, and an older
// one used that profile's own provider: the switch keeps the user's profiles and says both. Profile
// tables that nothing chooses are no selector.
TEST(WriteToolConfig, CodexSaysWhatTheProfileSelectorInItsFileDoes)
{
    TempHome home;
    const std::string refused =
        "~/.codex/config.toml 中的 profile = \"work\" 是旧写法，当前版本的 Codex 会因此拒绝启动："
        "请改用 codex --profile work 与 ~/.codex/work.config.toml";
    const std::string profile = "profile = \"work\"\n\n[profiles.work]\nmodel_provider = \"openai\"\n";
    write_file(home.home() / ".codex/config.toml", profile);
    const auto notes = write_tool_config("codex", "https://b/v1", "sk-1", "m");
    ASSERT_TRUE(notes);
    EXPECT_EQ(*notes, std::vector<std::string>{refused + "；旧版 Codex 则使用该 profile 自己的 model_provider「openai」，切换在其中不生效"});
    EXPECT_NE(read_file(home.home() / ".codex/config.toml").find("[profiles.work]\nmodel_provider = \"openai\"\n"), std::string::npos);
    write_file(home.home() / ".codex/config.toml", "profile = \"work\"\n[profiles.work]\nmodel = \"o3\"\n");
    EXPECT_EQ(write_tool_config("codex", "https://b/v1", "sk-1", "m").value(), std::vector<std::string>{refused});
    write_file(home.home() / ".codex/config.toml", "[profiles.work]\nmodel_provider = \"openai\"\n");
    EXPECT_TRUE(write_tool_config("codex", "https://b/v1", "sk-1", "m").value().empty());
}

}  // namespace

namespace {

// The base URL each tool is given for each shape a provider's URL takes: Claude Code appends
// "/v1/messages" and Gemini CLI "/v1beta/models/…" themselves, Codex "/responses" and OpenCode
// "/chat/completions" to the URL as it stands.
struct ShapeCase {
    const char* name;
    const char* provider;
    const char* claude;
    const char* gemini;
};
void PrintTo(const ShapeCase& value, std::ostream* out) { *out << value.name; }

class BaseUrlShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(BaseUrlShape, EachToolGetsTheBaseItAddsItsOwnPathTo)
{
    TempHome home;
    for (const char* tool : {"claude-code", "gemini-cli", "codex", "opencode"})
        ASSERT_TRUE(write_tool_config(tool, GetParam().provider, "sk-1", "m")) << tool;
    const auto json_file = [&](const fs::path& file) { return orvane::json::parse(read_file(file)); };
    EXPECT_EQ(json_file(home.home() / ".claude/settings.json")["env"]["ANTHROPIC_BASE_URL"], GetParam().claude);
    EXPECT_EQ(json_file(home.home() / ".claude.json")["apiBaseUrl"], GetParam().claude);
    EXPECT_NE(read_file(home.home() / ".gemini/.env").find("GOOGLE_GEMINI_BASE_URL=\"" + std::string(GetParam().gemini) + "\"\n"),
              std::string::npos)
        << read_file(home.home() / ".gemini/.env");
    EXPECT_NE(read_file(home.home() / ".codex/config.toml").find("base_url = \"" + std::string(GetParam().provider) + "\"\n"),
              std::string::npos);
    EXPECT_EQ(json_file(home.config() / "opencode/opencode.json")["provider"]["orvane"]["options"]["baseURL"],
              GetParam().provider);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BaseUrlShape,
    testing::Values(ShapeCase{"v1", "https://h/v1", "https://h", "https://h"},
                    ShapeCase{"v1_slash", "https://h/v1/", "https://h", "https://h"},
                    ShapeCase{"no_version", "https://h", "https://h", "https://h"},
                    ShapeCase{"path_prefix", "https://h/api/anthropic/v1", "https://h/api/anthropic", "https://h/api/anthropic"},
                    ShapeCase{"prefix_without_version", "https://h/api/anthropic", "https://h/api/anthropic",
                              "https://h/api/anthropic"},
                    ShapeCase{"google_v1beta", "https://generativelanguage.googleapis.com/v1beta",
                              "https://generativelanguage.googleapis.com/v1beta", "https://generativelanguage.googleapis.com"},
                    ShapeCase{"v1alpha_slash", "https://h/v1alpha/", "https://h/v1alpha/", "https://h"},
                    ShapeCase{"other_version", "https://h/api/paas/v4", "https://h/api/paas/v4", "https://h/api/paas/v4"}),
    [](const auto& info) { return std::string(info.param.name); });

// Claude Code sends a token of its settings as "Authorization: Bearer" beside the key: one the user
// had carries the new key (an old provider's token never reaches the new one), none is added, and a
// key helper, whose answer the switch cannot change, is named.
TEST(WriteToolConfig, ClaudeCodeSendsNoOtherCredentialOfTheOldProvider)
{
    TempHome home;
    const fs::path settings = home.home() / ".claude/settings.json";
    write_file(settings, R"({"env": {"ANTHROPIC_AUTH_TOKEN": "sk-old-relay", "HTTP_PROXY": "p"}})");
    // The user's own token is copied before it is replaced.
    const auto notes = write_tool_config("claude-code", "https://b/v1", "sk-new", "").value();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("env.ANTHROPIC_AUTH_TOKEN 不是本程序写入的"), std::string::npos) << notes[0];
    EXPECT_EQ(read_file(settings),
              R"({"env": {"ANTHROPIC_AUTH_TOKEN": "sk-new", "HTTP_PROXY": "p", "ANTHROPIC_API_KEY": "sk-new", "ANTHROPIC_BASE_URL": "https://b"}, "permissions": {"allow":[],"deny":[]}})");

    write_file(settings, R"({"apiKeyHelper": "~/bin/key.sh"})");
    EXPECT_EQ(write_tool_config("claude-code", "https://b/v1", "sk-new", "").value(),
              std::vector<std::string>{"~/.claude/settings.json 中的 apiKeyHelper 仍会让 Claude Code 另外发送它给出的 Key"
                                       "（Authorization），供应商可能以它为准：只用切换的 Key 请移除 apiKeyHelper"});
    const auto written = orvane::json::parse(read_file(settings));
    EXPECT_EQ(written["apiKeyHelper"], "~/bin/key.sh");
    EXPECT_FALSE(written["env"].contains("ANTHROPIC_AUTH_TOKEN"));
}

// Gemini CLI loads ~/.gemini/.env only in a folder it trusts: with its folder trust on and no folder
// trusted yet, the switch says so; a trusted folder, or folder trust turned off, needs no word.
struct TrustCase {
    const char* name;
    const char* settings;  // null: no file before the switch
    const char* trusted_folders;
    bool noted;
};
void PrintTo(const TrustCase& value, std::ostream* out) { *out << value.name; }

class GeminiTrust : public testing::TestWithParam<TrustCase> {};

TEST_P(GeminiTrust, TheSwitchSaysWhenNoFolderReadsItsEnvFile)
{
    TempHome home;
    if (GetParam().settings)
        write_file(home.home() / ".gemini/settings.json", GetParam().settings);
    if (GetParam().trusted_folders)
        write_file(home.home() / ".gemini/trustedFolders.json", GetParam().trusted_folders);
    const auto notes = write_tool_config("gemini-cli", "https://g/v1beta", "sk-1", "gemini-pro");
    ASSERT_TRUE(notes) << notes.error().text;
    if (GetParam().noted)
        EXPECT_EQ(*notes, std::vector<std::string>{"Gemini CLI 只在它信任的文件夹中读取 ~/.gemini/.env 里的 Key 与地址、"
                                                   "启动 MCP 服务器，目前没有信任的文件夹：请在 Gemini CLI 中信任工作文件夹后使用"});
    else
        EXPECT_TRUE(notes->empty()) << notes->front();
    EXPECT_NE(read_file(home.home() / ".gemini/.env").find("GEMINI_API_KEY=\"sk-1\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, GeminiTrust,
    testing::Values(TrustCase{"fresh_home", nullptr, nullptr, true},
                    TrustCase{"no_rule", nullptr, "{}", true},
                    TrustCase{"only_distrusted", nullptr, R"({"/w": "DO_NOT_TRUST"})", true},
                    TrustCase{"a_trusted_folder", nullptr, "// mine\n{\"/w\": \"TRUST_FOLDER\"}", false},
                    TrustCase{"a_trusted_parent", nullptr, R"({"/w/a": "TRUST_PARENT"})", false},
                    TrustCase{"trust_turned_off", R"({"security": {"folderTrust": {"enabled": false}}})", nullptr, false},
                    TrustCase{"trust_turned_on", R"({"security": {"folderTrust": {"enabled": true}}})", nullptr, true},
                    TrustCase{"unreadable_rules", nullptr, "{", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A file the switch puts the key into loses its group and other bits, its owner's staying, and the
// answer names it; also when the file already held that key and nothing else changes. A file the
// switch writes without the key keeps its mode.
TEST(WriteToolConfig, AFileTheKeyGoesIntoIsItsOwnersAlone)
{
    struct ModeCase {
        const char* tool_id;
        const char* file;  // below the home folder
        mode_t before;
        mode_t after;
    };
    const ModeCase cases[] = {
        {"claude-code", ".claude/settings.json", 0644, 0600},
        {"claude-code", ".claude.json", 0664, 0600},
        {"codex", ".codex/config.toml", 0755, 0700},
        {"gemini-cli", ".gemini/.env", 0640, 0600},
        {"gemini-cli", ".gemini/settings.json", 0644, 0644},  // its auth type and model, no key
        {"rederi-agent", ".rederi/config.yaml", 0604, 0600},
        {"claude-code", ".claude/settings.json", 0600, 0600},
    };
    for (const auto& item : cases) {
        TempHome home;
        const fs::path target = home.home() / item.file;
        write_file(target, "", item.before);
        for (const char* round : {"first switch", "the same switch again, which changes no byte"}) {
            ::chmod(target.c_str(), item.before);
            const auto notes = write_tool_config(item.tool_id, "https://b/v1", "sk-private-0123", "m");
            ASSERT_TRUE(notes) << item.file << ": " << notes.error().text;
            EXPECT_EQ(mode_of(target), item.after) << item.file << ", " << round;
            const auto said = std::ranges::count(*notes, orvane::tools::secret_file_mode_note(target, item.before, item.after));
            EXPECT_EQ(said, item.after != item.before ? 1 : 0) << item.file << ", " << round;
        }
    }
}

}  // namespace

// A tool whose files change together: when a later file cannot be written (its sibling blocked, as
// a full disk would fail it), every earlier one stays as it was, and no temporary file is left.
struct LaterFileCase {
    const char* name;
    const char* tool_id;
    const char* earlier;  // below the home folder
    const char* before;   // its content
    const char* blocked;  // the later file's sibling, made a folder
};
void PrintTo(const LaterFileCase& value, std::ostream* out) { *out << value.name; }

constexpr const char* json_before = "{\n  // the user's\n  \"theme\": \"dark\"\n}\n";

class LaterFileFails : public testing::TestWithParam<LaterFileCase> {};

TEST_P(LaterFileFails, LeavesTheEarlierFilesAsTheyWere)
{
    TempHome home;
    const fs::path earlier = home.home() / GetParam().earlier;
    const std::string before = GetParam().before;
    write_file(earlier, before);
    fs::create_directories(home.home() / GetParam().blocked / "blocker");
    const auto written = write_tool_config(GetParam().tool_id, "https://b/v1", "sk-later-0123", "m1");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("写入临时文件失败: ")) << written.error().text;
    EXPECT_EQ(read_file(earlier), before);
    for (const auto& entry : fs::recursive_directory_iterator(home.home()))
        EXPECT_FALSE(entry.is_regular_file() && entry.path().string().ends_with(".tmp")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Tools, LaterFileFails,
    testing::Values(LaterFileCase{"gemini", "gemini-cli", ".gemini/settings.json", json_before, ".gemini/.env.tmp"},
                    LaterFileCase{"gemini_third", "gemini-cli", ".gemini/.env", "# mine\nGEMINI_API_KEY=old\n",
                                  ".gemini/settings.toml.staged.tmp"},
                    LaterFileCase{"claude", "claude-code", ".claude/settings.json", json_before, ".claude.tmp"},
                    LaterFileCase{"codex", "codex", ".codex/config.toml", "# mine\nmodel = \"old\"\n",
                                  ".codex/config.json.staged.tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program rewriting the tool's state file while the switch edits it never loses its write:
// the switch reads the file again, or, while it keeps changing, says so and changes nothing.
TEST(WriteToolConfig, AWriteAnotherProgramMadeMeanwhileIsKept)
{
    TempHome home;
    const fs::path state = home.home() / ".claude.json";
    write_file(state, R"({"numStartups": 0})");
    std::atomic<bool> stop = false;
    std::atomic<int> lost = 0;
    const auto counter = [&] {
        const auto held = orvane::json::parse(read_file(state), nullptr, false);
        return held.is_object() ? held.value("numStartups", -1) : -1;
    };
    std::thread tool([&] {
        // The tool's own read, change and rename, every 5 ms. A count it does not find, and still
        // does not find once a switch caught in the middle is through (its undoing of an exchange
        // may wait on a loaded machine), was written over.
        int last = 0;
        while (!stop) {
            if (counter() < last) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                if (counter() < last)
                    ++lost;
            }
            auto next = orvane::json::parse(read_file(state), nullptr, false);
            if (!next.is_object())
                next = orvane::json::object();
            next["numStartups"] = last = std::max(last, next.value("numStartups", 0)) + 1;
            const fs::path temp = home.home() / ".claude.json.tool";
            write_file(temp, next.dump());
            fs::rename(temp, state);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Addresses the program knows, so no copy is kept when the tool's own write drops one.
    const orvane::tools::SwitchSurroundings known{{"sk-kept-0123", "https://b/0", "https://b/1"}, {}};
    for (int round = 0; round < 80; ++round) {
        const auto written =
            write_tool_config("claude-code", "https://b/" + std::to_string(round % 2), "sk-kept-0123", "", known);
        EXPECT_TRUE(written || written.error().text.ends_with("正被其他程序改写，未作修改")) << written.error().text;
    }
    stop = true;
    tool.join();
    // A tool that takes no lock leaves one window no check closes: its write landing between the
    // exchange and its undoing. On a loaded machine that catches a write now and then; writing
    // over what was not read lost one in every few switches.
    EXPECT_LE(lost, 3);
}
