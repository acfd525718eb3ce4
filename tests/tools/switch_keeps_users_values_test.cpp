// The first switch of a tool whose files hold the user's own provider settings: a copy of each such
// file goes to the program's folder of copies before a value is replaced, the answer says so, and a
// later switch, which replaces only what the program wrote, copies nothing more.
#include "tools/config/config_writer.h"

#include "support/dated_backups.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tool_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using orvane::testing::dated_backups;
using orvane::testing::read_file;
using orvane::testing::TempHome;
using orvane::testing::write_file;
using orvane::tools::write_tool_config;

struct UsersFile {
    const char* relative;  // below the test's root
    std::string text;
    const char* named;     // a value name the note must carry
};

struct UsersCase {
    const char* name;
    const char* tool_id;
    std::vector<UsersFile> files;
};
void PrintTo(const UsersCase& value, std::ostream* out) { *out << value.name; }

class SwitchKeepsUsersValues : public ::testing::TestWithParam<UsersCase> {};

TEST_P(SwitchKeepsUsersValues, CopiesEachFileOnceBeforeItsOwnValuesAreReplaced)
{
    TempHome home;
    for (const auto& file : GetParam().files)
        write_file(home.root() / file.relative, file.text, 0644);
    const auto notes = write_tool_config(GetParam().tool_id, "https://relay/v1", "sk-first", "m1");
    ASSERT_TRUE(notes) << notes.error().text;
    for (const auto& file : GetParam().files) {
        const fs::path path = home.root() / file.relative;
        const auto copies = dated_backups(home.app_data() / "config-backups", orvane::tools::config_backup_name(path));
        ASSERT_EQ(copies.size(), 1u) << file.relative;
        EXPECT_EQ(read_file(copies[0]), file.text) << file.relative;
        const auto said = std::ranges::find_if(*notes, [&](const std::string& note) {
            return note.starts_with(path.string()) && note.find(file.named) != std::string::npos &&
                   note.find("不是本程序写入的，改写前已备份到 " + copies[0].string()) != std::string::npos;
        });
        EXPECT_NE(said, notes->end()) << file.relative;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file.relative << " holds the key: its owner's alone";
        EXPECT_EQ(std::ranges::count(*notes, orvane::tools::secret_file_mode_note(path, 0644, 0600)), 1) << file.relative;
        EXPECT_EQ(read_file(path).find("u-"), std::string::npos) << "the user's values are replaced: " << read_file(path);
    }
    // What the program wrote it may replace without a copy.
    const auto again = write_tool_config(GetParam().tool_id, "https://other/v1", "sk-second", "m2");
    ASSERT_TRUE(again) << again.error().text;
    for (const auto& note : *again)
        EXPECT_EQ(note.find("备份"), std::string::npos) << note;
    for (const auto& file : GetParam().files) {
        const fs::path path = home.root() / file.relative;
        EXPECT_EQ(dated_backups(home.app_data() / "config-backups", orvane::tools::config_backup_name(path)).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, SwitchKeepsUsersValues,
    ::testing::Values(
        UsersCase{"claude_code", "claude-code",
                  {{"home/.claude/settings.json",
                    R"({"env": {"ANTHROPIC_AUTH_TOKEN": "u-token", "ANTHROPIC_API_KEY": "u-key", "ANTHROPIC_BASE_URL": "https://u-relay"}})",
                    "env.ANTHROPIC_API_KEY、env.ANTHROPIC_BASE_URL、env.ANTHROPIC_AUTH_TOKEN"},
                   {"home/.claude.json", R"({"primaryApiKey": "u-key", "numStartups": 3})", "primaryApiKey"}}},
        UsersCase{"gemini_cli", "gemini-cli", {{"home/.gemini/.env", "GEMINI_API_KEY=u-key # mine\n", "GEMINI_API_KEY"}}},
        // A replaced line keeps its trailing comment.
        UsersCase{"codex", "codex",
                  {{"home/.codex/config.toml", "model = \"u-o3\"  # keep\nmodel_provider = \"u-openai\"\n",
                    "model_provider、model"}}},
        UsersCase{"opencode", "opencode", {{"config/opencode/opencode.json", R"({"model": "u-anthropic/claude"})", "model"}}},
        UsersCase{"rederi_agent", "rederi-agent",
                  {{"home/.rederi/config.yaml", "providers:\n  base_url: https://u-relay\n  extra: u-kept\n",
                    "providers.base_url"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwitchKeepsUsersValues, ACommentAfterAReplacedValueStays)
{
    TempHome home;
    write_file(home.home() / ".codex/config.toml", "model = \"o3\"  # keep\n");
    ASSERT_TRUE(write_tool_config("codex", "https://relay/v1", "sk-1", "gpt-5"));
    EXPECT_TRUE(read_file(home.home() / ".codex/config.toml").starts_with("model = \"gpt-5\"  # keep\n"));
}

// A value the program holds elsewhere (a provider's key or address in its database) is not lost
// when the switch replaces it, so it needs no copy; a value of the user's beside one does.
TEST(SwitchKeepsUsersValues, AValueTheProgramHoldsNeedsNoCopy)
{
    TempHome home;
    const fs::path settings = home.home() / ".claude/settings.json";
    const orvane::tools::SwitchSurroundings surroundings{{"sk-stored", "https://stored/v1"}, {}};
    write_file(settings, R"({"env": {"ANTHROPIC_API_KEY": "sk-stored", "ANTHROPIC_BASE_URL": "https://stored"}})");
    EXPECT_TRUE(write_tool_config("claude-code", "https://relay/v1", "sk-new", "", surroundings).value().empty());
    write_file(settings, R"({"env": {"ANTHROPIC_API_KEY": "sk-stored", "ANTHROPIC_MODEL": "x", "ANTHROPIC_BASE_URL": "https://mine"}})");
    const auto notes = write_tool_config("claude-code", "https://relay/v1", "sk-new", "", surroundings).value();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("中原有的 env.ANTHROPIC_BASE_URL 不是本程序写入的"), std::string::npos) << notes[0];
}

// When the copy cannot be made, nothing of the user's is replaced.
TEST(SwitchKeepsUsersValues, NoCopyNoWrite)
{
    TempHome home;
    const fs::path env = home.home() / ".gemini/.env";
    write_file(env, "GEMINI_API_KEY=u-key\n");
    write_file(home.app_data() / "config-backups", "a file where the folder of copies goes");
    const auto refused = write_tool_config("gemini-cli", "https://relay/v1", "sk-new", "");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("备份配置文件失败")) << refused.error().text;
    EXPECT_EQ(read_file(env), "GEMINI_API_KEY=u-key\n");
}

}  // namespace
