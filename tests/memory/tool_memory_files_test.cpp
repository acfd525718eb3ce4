#include "memory/tool_memory_files.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace orvane::memory;
using orvane::testing::TempHome;

void write(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MemoryFiles : public testing::Test {
protected:
    TempHome home;
};

TEST_F(MemoryFiles, EachToolListsItsFilesInOrderWithOneMemoryMd)
{
    const auto claude = list_tool_memory_files("claude-code").value();
    ASSERT_EQ(claude.size(), 2u);
    EXPECT_EQ(claude[0].name, "CLAUDE.md");
    EXPECT_EQ(claude[0].path, home.home() / "CLAUDE.md");
    EXPECT_EQ(claude[1].name, "MEMORY.md");
    EXPECT_EQ(claude[1].path, home.home() / ".claude" / "MEMORY.md");

    std::vector<std::string> names;
    const auto openclaw = list_tool_memory_files("openclaw").value();
    for (const auto& file : openclaw)
        names.push_back(file.name + "@" + file.path.parent_path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"AGENTS.md@.openclaw", "SOUL.md@.openclaw", "MEMORY.md@.openclaw",
                                               "USER.md@.openclaw", "TOOLS.md@.openclaw"}));
    EXPECT_EQ(list_tool_memory_files("rederi-agent").value().size(), 4u);

    const auto codex = list_tool_memory_files("codex");
    ASSERT_FALSE(codex);
    EXPECT_EQ(codex.error().text, "工具 codex 不支持记忆文件");
    EXPECT_FALSE(list_tool_memory_files("Claude-Code"));  // compared exactly
}

TEST_F(MemoryFiles, RecordsHoldWhatEachFileHasNowMissingOnesIncluded)
{
    write(home.home() / ".openclaw" / "SOUL.md", "记忆x");
    write(home.home() / ".openclaw" / "USER.md", "\xff\xfe not text");
    const auto files = get_memory_files("openclaw").value();
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0].content, "");
    EXPECT_EQ(files[0].size, 0u);
    EXPECT_EQ(files[0].modified, "-");
    EXPECT_EQ(files[1].content, "记忆x");
    EXPECT_EQ(files[1].size, 7u);  // UTF-8 bytes
    EXPECT_EQ(files[3].content, "");  // not UTF-8: no content, but its real time
    EXPECT_EQ(files[3].size, 0u);
    EXPECT_EQ(files[3].modified.size(), 16u) << files[3].modified;  // "%Y-%m-%d %H:%M"
    EXPECT_EQ(files[3].modified[4], '-');
    EXPECT_EQ(files[1].path, (home.home() / ".openclaw" / "SOUL.md").string());
}

TEST_F(MemoryFiles, SaveWritesOnlyListedFilesAndMakesTheirFolderOnFirstUse)
{
    // A fresh home: the list names ~/.claude/MEMORY.md before Claude Code has made ~/.claude.
    const auto memory = home.home() / ".claude" / "MEMORY.md";
    ASSERT_FALSE(fs::exists(memory.parent_path()));
    const auto first = save_memory_file(memory, "# 记忆\n");
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(read(memory), "# 记忆\n");
    EXPECT_EQ(fs::status(memory.parent_path()).permissions(), fs::perms::owner_all);
    ASSERT_TRUE(save_memory_file(home.home() / ".claude" / "." / "MEMORY.md", "second"));
    EXPECT_EQ(read(memory), "second");

    // Something else standing where the folder belongs is not replaced.
    write(home.home() / ".rederi", "a file");
    const auto blocked = save_memory_file(home.home() / ".rederi" / "MEMORY.md", "x");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().text.starts_with("保存失败: ")) << blocked.error().text;
    EXPECT_EQ(read(home.home() / ".rederi"), "a file");

    const auto elsewhere = home.home() / ".bashrc";
    write(elsewhere, "keep");
    const auto refused = save_memory_file(elsewhere, "rm -rf ~");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("保存失败: ")) << refused.error().text;
    EXPECT_FALSE(save_memory_file(home.home() / ".claude" / ".." / ".bashrc", "x"));
    EXPECT_EQ(read(elsewhere), "keep");
}

TEST_F(MemoryFiles, DeleteChecksExistenceThenTheEndingThenTheList)
{
    const auto missing = home.home() / ".openclaw" / "notes.txt";
    EXPECT_EQ(delete_memory_file(missing).error().text, "文件不存在: " + missing.string());

    for (const char* name : {"notes.MD", "notes.txt"}) {
        write(home.home() / name, "x");
        EXPECT_EQ(delete_memory_file(home.home() / name).error().text,
                  std::string("仅允许删除 .md 记忆文件，拒绝删除: ") + name);
        EXPECT_TRUE(fs::exists(home.home() / name));
    }
    write(home.home() / "notes.md", "x");
    EXPECT_TRUE(delete_memory_file(home.home() / "notes.md").error().text.starts_with("删除失败: "));
    EXPECT_TRUE(fs::exists(home.home() / "notes.md"));

    write(home.home() / "CLAUDE.md", "x");
    ASSERT_TRUE(delete_memory_file(home.home() / "CLAUDE.md"));
    EXPECT_FALSE(fs::exists(home.home() / "CLAUDE.md"));
}

}  // namespace
