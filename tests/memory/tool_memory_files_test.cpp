#include "memory/tool_memory_files.h"

#include "support/dated_backups.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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
    EXPECT_EQ(files[3].content, "");  // not text: no content, but its real size and time
    EXPECT_EQ(files[3].size, 11u);
    EXPECT_EQ(files[3].unreadable, "不是 UTF-8 文本");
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

// A file that cannot be shown as it is lists its real size and why, and is never taken for an
// empty one: a GBK text (as Chinese Windows writes it) is read as GBK, a file past the bound or of
// no text encoding is named so.
struct ShownCase {
    const char* name;
    std::string bytes;          // the file's content; empty with `sparse_size` for a large file
    std::uintmax_t sparse_size;
    std::string content;
    std::string encoding;
    std::optional<std::string> unreadable;
};

class ShownMemoryFile : public MemoryFiles, public testing::WithParamInterface<ShownCase> {};

TEST_P(ShownMemoryFile, HasItsRealSizeAndTheReasonItCannotBeShown)
{
    const auto& shown = GetParam();
    const auto file = home.home() / ".claude" / "MEMORY.md";
    write(file, shown.bytes);
    if (shown.sparse_size)
        fs::resize_file(file, shown.sparse_size);
    const auto read = get_memory_files("claude-code").value().at(1);
    EXPECT_EQ(read.content, shown.content);
    EXPECT_EQ(read.size, shown.sparse_size ? shown.sparse_size : shown.bytes.size());
    EXPECT_EQ(read.encoding, shown.encoding);
    EXPECT_EQ(read.unreadable, shown.unreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ShownMemoryFile,
    testing::Values(ShownCase{"utf8", "# 记忆\n", 0, "# 记忆\n", "UTF-8", std::nullopt},
                    ShownCase{"gbk", "\xd3\xc3\xbb\xa7\xc6\xab\xba\xc3 pnpm\n", 0, "用户偏好 pnpm\n", "GBK", std::nullopt},
                    ShownCase{"past_the_bound", "", 10905190, "", "UTF-8", "文件过大（10.4 MiB，上限 8 MiB）"},
                    ShownCase{"no_text", std::string("\xff\xfe\x00\x01", 4), 0, "", "UTF-8", "不是 UTF-8 文本"}),
    [](const auto& info) { return std::string(info.param.name); });

// A save over a file the page could not show as it is keeps that file whole as a dated copy first,
// and says where; a save over a UTF-8 file keeps none. The chat adds no UTF-8 facts to a GBK file.
TEST_F(MemoryFiles, ASaveOverAFileThatCouldNotBeShownKeepsADatedCopyFirst)
{
    const auto big = home.home() / ".claude" / "MEMORY.md";
    write(big, "head");
    fs::resize_file(big, 10905190);
    const auto kept = save_memory_file(big, "- 新记忆\n").value();
    ASSERT_TRUE(kept);
    EXPECT_EQ(orvane::testing::dated_backups(big.parent_path(), "MEMORY.md"), std::vector<fs::path>{*kept});
    EXPECT_EQ(fs::file_size(*kept), 10905190u);
    EXPECT_EQ(read(*kept).substr(0, 4), "head");
    EXPECT_EQ(read(big), "- 新记忆\n");

    const auto gbk = home.home() / "CLAUDE.md";
    const std::string gbk_bytes = "\xd3\xc3\xbb\xa7\xc6\xab\xba\xc3\n";
    write(gbk, gbk_bytes);
    const auto appended = append_to_memory_file(gbk, "- 事实\n");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().text, "记忆文件不是 UTF-8 文本");
    EXPECT_EQ(read(gbk), gbk_bytes);
    const auto copy = save_memory_file(gbk, "用户偏好\n").value();
    ASSERT_TRUE(copy);
    EXPECT_EQ(read(*copy), gbk_bytes);
    EXPECT_EQ(read(gbk), "用户偏好\n");

    EXPECT_EQ(save_memory_file(gbk, "再次\n").value(), std::nullopt);
    EXPECT_EQ(orvane::testing::dated_backups(home.home(), "CLAUDE.md").size(), 1u);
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

namespace {

// A save over what the editor read: whatever another writer made of the file since (a tool
// rewriting it, its removal, a file made where there was none) stays, and the save says so.
struct OutsideCase {
    const char* name;
    std::optional<std::string> read;  // what the editor opened; none: no file then
    std::optional<std::string> now;   // what the other writer left
};
void PrintTo(const OutsideCase& value, std::ostream* out) { *out << value.name; }

class ChangedOutside : public testing::TestWithParam<OutsideCase> {
protected:
    TempHome home;
};

TEST_P(ChangedOutside, IsNotWrittenOver)
{
    const auto file = home.home() / ".openclaw" / "USER.md";
    const auto digest = GetParam().read ? memory_text_digest(*GetParam().read) : std::string();
    fs::create_directories(file.parent_path());
    if (GetParam().now)
        write(file, *GetParam().now);
    const auto saved = save_memory_file(file, "编辑器里的内容\n", digest);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "保存失败: 文件已在外部修改，请重新打开");
    EXPECT_EQ(fs::exists(file), GetParam().now.has_value());
    if (GetParam().now) {
        EXPECT_EQ(read(file), *GetParam().now);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ChangedOutside,
    testing::Values(OutsideCase{"rewritten", "- 偏好 A\n", "- 偏好 A\n- 工具自己写的 B\n"},
                    OutsideCase{"removed", "- 偏好 A\n", std::nullopt},
                    OutsideCase{"made_since", std::nullopt, "新建的\n"},
                    OutsideCase{"emptied", "- 偏好 A\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_F(MemoryFiles, ASaveOverWhatWasReadWritesAndAFileMarkedReadOnlyIsKept)
{
    const auto file = home.home() / ".rederi" / "SOUL.md";
    write(file, "旧\n");
    ASSERT_TRUE(save_memory_file(file, "新\n", memory_text_digest("旧\n")));
    EXPECT_EQ(read(file), "新\n");
    // No file yet, none read: made.
    ASSERT_TRUE(save_memory_file(home.home() / ".rederi" / "USER.md", "x\n", ""));
    EXPECT_EQ(read(home.home() / ".rederi" / "USER.md"), "x\n");

    fs::permissions(file, fs::perms::owner_read);
    const auto refused = save_memory_file(file, "改\n", memory_text_digest("新\n"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("保存失败: 重命名文件失败: ")) << refused.error().text;
    EXPECT_EQ(read(file), "新\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read);
}
