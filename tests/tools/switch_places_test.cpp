// Where the switch writes, from the environment the tools run with, and what it says when a file
// of the user's will still win over it: a work folder's own settings, an OpenCode agent's model,
// Gemini CLI's model variable, a link that takes the key into another folder.
#include "tools/config/config_writer.h"
#include "tools/config/mcp_list_sync.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tool_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace {

namespace fs = std::filesystem;
using orvane::json;
using orvane::testing::read_file;
using orvane::testing::ScopedVariable;
using orvane::testing::TempHome;
using orvane::testing::write_file;
using orvane::tools::write_tool_config;

bool holds(const fs::path& file, std::string_view text)
{
    std::error_code error;
    return fs::exists(file, error) && read_file(file).find(text) != std::string::npos;
}

// The files the tool reads where the environment moves them, and the default ones left alone.
TEST(SwitchPlaces, TheFilesFollowTheToolsEnvironment)
{
    TempHome home;
    const fs::path elsewhere = home.root() / "elsewhere";
    {
        ScopedVariable claude("CLAUDE_CONFIG_DIR", (elsewhere / "claude").string());
        ASSERT_TRUE(write_tool_config("claude-code", "https://relay/v1", "sk-claude", ""));
    }
    EXPECT_TRUE(holds(elsewhere / "claude/settings.json", "sk-claude"));
    EXPECT_TRUE(holds(elsewhere / "claude/.claude.json", "sk-claude"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude/settings.json"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude.json"));
    {
        ScopedVariable codex("CODEX_HOME", (elsewhere / "codex").string());
        ASSERT_TRUE(write_tool_config("codex", "https://relay/v1", "sk-codex", "m"));
    }
    EXPECT_TRUE(holds(elsewhere / "codex/config.toml", "sk-codex"));
    EXPECT_FALSE(fs::exists(home.home() / ".codex/config.toml"));

    // OpenCode reads its global folder, then OPENCODE_CONFIG, then ~/.opencode, then
    // OPENCODE_CONFIG_DIR: the switch writes the last of them that is there.
    struct OpenCodeCase {
        const char* name;
        std::optional<std::string> config, config_dir;
        bool home_file;
        fs::path written;
    };
    const OpenCodeCase cases[] = {
        {"global", {}, {}, false, home.config() / "opencode/opencode.json"},
        {"config_file", (elsewhere / "custom.json").string(), {}, false, elsewhere / "custom.json"},
        {"home_folder_over_config_file", (elsewhere / "custom.json").string(), {}, true,
         home.home() / ".opencode/opencode.json"},
        {"config_dir_over_all", (elsewhere / "custom.json").string(), (elsewhere / "dir").string(), true,
         elsewhere / "dir/opencode.json"},
    };
    for (const auto& place : cases) {
        fs::remove_all(home.home() / ".opencode");
        if (place.home_file)
            write_file(home.home() / ".opencode/opencode.json", R"({"theme": "mine"})");
        std::optional<ScopedVariable> config, config_dir;
        if (place.config)
            config.emplace("OPENCODE_CONFIG", *place.config);
        if (place.config_dir)
            config_dir.emplace("OPENCODE_CONFIG_DIR", *place.config_dir);
        const std::string key = std::string("sk-") + place.name;
        ASSERT_TRUE(write_tool_config("opencode", "https://relay/v1", key, "m")) << place.name;
        EXPECT_TRUE(holds(place.written, key)) << place.name;
    }
}

// A work folder's own files that the tool reads over the ones the switch writes are named.
TEST(SwitchPlaces, AWorkFoldersOwnSettingsAreNamed)
{
    TempHome home;
    const fs::path work = home.home() / "projects/app";
    const orvane::tools::SwitchSurroundings surroundings{{}, work};
    const auto notes_of = [&](const char* tool_id) {
        return write_tool_config(tool_id, "https://relay/v1", "sk-1", "m", surroundings).value();
    };
    const auto names = [](const orvane::tools::ConfigNotes& notes, std::string_view part) {
        return std::ranges::any_of(notes, [&](const std::string& note) { return note.find(part) != std::string::npos; });
    };
    fs::create_directories(work);
    EXPECT_FALSE(names(notes_of("claude-code"), "工作文件夹"));

    write_file(work / ".claude/settings.local.json", R"({"env": {"ANTHROPIC_BASE_URL": "https://mine"}})");
    EXPECT_TRUE(names(notes_of("claude-code"), "~/projects/app/.claude/settings.local.json 设有 env.ANTHROPIC_BASE_URL"));
    // Gemini CLI takes the first .env from the folder up, and then never ~/.gemini/.env.
    write_file(home.home() / "projects/.env", "OTHER=1\n");
    EXPECT_TRUE(names(notes_of("gemini-cli"), "~/projects/.env 会代替 ~/.gemini/.env"));
    write_file(work / "opencode.json", R"({"model": "mine/x"})");
    EXPECT_TRUE(names(notes_of("opencode"), "~/projects/app/opencode.json 设有 model"));
    // Codex takes a folder's model only where its settings trust the folder.
    write_file(work / ".codex/config.toml", "model = \"mine\"\n");
    EXPECT_FALSE(names(notes_of("codex"), "工作文件夹"));
    write_file(home.home() / ".codex/config.toml", "[projects.\"" + work.string() + "\"]\ntrust_level = \"trusted\"\n");
    EXPECT_TRUE(names(notes_of("codex"), "~/projects/app/.codex/config.toml 设有 model"));
}

// Settings of the tool's own that keep it off the switched provider: OpenCode's agents with a model
// of their own are named; Gemini CLI's GEMINI_MODEL, which wins over its settings, carries the model.
TEST(SwitchPlaces, TheToolsOwnOverridesAreNamedOrCarryTheSwitch)
{
    TempHome home;
    const fs::path opencode = home.config() / "opencode/opencode.json";
    write_file(opencode, R"({"agent": {"build": {"model": "mine/big"}, "plan": {"model": "orvane/x"}}})");
    const auto notes = write_tool_config("opencode", "https://relay/v1", "sk-1", "m").value();
    EXPECT_EQ(notes, std::vector<std::string>{opencode.string() + " 中的 agent.build.model 指定了「mine/big」："
                                              "OpenCode 的 build agent 仍使用它，而不是切换的供应商"});

    write_file(home.home() / ".gemini/.env", "GEMINI_MODEL=u-pro\n");
    ASSERT_TRUE(write_tool_config("gemini-cli", "https://relay/v1", "sk-1", "relay-model"));
    EXPECT_NE(read_file(home.home() / ".gemini/.env").find("GEMINI_MODEL=\"relay-model\""), std::string::npos);
    write_file(home.home() / ".gemini/.env", "");
    ASSERT_TRUE(write_tool_config("gemini-cli", "https://relay/v1", "sk-1", "relay-model"));
    EXPECT_EQ(read_file(home.home() / ".gemini/.env").find("GEMINI_MODEL"), std::string::npos) << "none is added";
}

// A settings file linked into a dotfiles folder gets the key in clear there, which the answer says.
TEST(SwitchPlaces, AKeyWrittenThroughALinkIntoAnotherFolderIsNamed)
{
    TempHome home;
    write_file(home.root() / "dotfiles/claude/settings.json", "{}");
    fs::create_directories(home.home() / ".claude");
    fs::create_symlink(home.root() / "dotfiles/claude/settings.json", home.home() / ".claude/settings.json");
    const auto notes = write_tool_config("claude-code", "https://relay/v1", "sk-1", "").value();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "~/.claude/settings.json 经链接写入了 " + (home.root() / "dotfiles/claude/settings.json").string() +
                            "：Key 以明文保存在那里（不在 ~/.claude 中），若它属于会同步或推送的仓库，请注意保密");
    // A link within the tool's own folder says nothing.
    fs::remove(home.home() / ".claude/settings.json");
    write_file(home.home() / ".claude/real.json", "{}");
    fs::create_symlink("real.json", home.home() / ".claude/settings.json");
    EXPECT_TRUE(write_tool_config("claude-code", "https://relay/v1", "sk-1", "").value().empty());
}

}  // namespace
