/*
 * Tests write_file_atomically, which puts new content into a sibling file and renames that over
 * the target, and atomic_temp_path, which names the sibling. The tests use that name both to place
 * obstacles before a write and to check that nothing is left there after it. Each write happens in
 * a TempHome of its own, and failures are judged by the error text and by an unchanged target.
 */
#include "core/files/atomic_write.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using orvane::atomic_temp_path;
using orvane::write_file_atomically;

using orvane::testing::read_file;

mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type bits and keeps the permission and special bits, so a regular
    // file's 0100600 becomes 0600. As info starts zeroed, a failed stat shows up as mode 0.
    return info.st_mode & 07777;
}

struct TempNameCase {
    const char* name;
    const char* target;
    const char* temp;
};
void PrintTo(const TempNameCase& value, std::ostream* out) { *out << value.name; }

class AtomicTempPath : public testing::TestWithParam<TempNameCase> {};

TEST_P(AtomicTempPath, ReplacesTheLastExtensionWithTmp)
{
    // Only the last extension goes: backup.tar.gz becomes backup.tar.tmp. A leading dot does not
    // start an extension, so .bashrc gains .tmp while .claude.json becomes .claude.tmp.
    EXPECT_EQ(atomic_temp_path(GetParam().target), fs::path(GetParam().temp));
}

INSTANTIATE_TEST_SUITE_P(
    Names, AtomicTempPath,
    testing::Values(TempNameCase{"json", "/h/.codex/config.json", "/h/.codex/config.tmp"},
                    TempNameCase{"toml", "settings.toml", "settings.tmp"},
                    TempNameCase{"yaml", "/h/.rederi/config.yaml", "/h/.rederi/config.tmp"},
                    TempNameCase{"no_extension", "/h/config", "/h/config.tmp"},
                    TempNameCase{"dot_name_with_extension", "/h/.claude.json", "/h/.claude.tmp"},
                    TempNameCase{"dot_name_alone", "/h/.bashrc", "/h/.bashrc.tmp"},
                    TempNameCase{"two_extensions", "/h/backup.tar.gz", "/h/backup.tar.tmp"},
                    TempNameCase{"dot_in_folder_only", "/h/.config/tool", "/h/.config/tool.tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFileAtomically, CreatesFoldersAndReplacesContentLeavingNoSibling)
{
    orvane::testing::TempHome home;
    const fs::path target = home.home() / ".opencode" / "nested" / "config.json";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    ASSERT_TRUE(write_file_atomically(target, "second, longer than the first"));
    EXPECT_EQ(read_file(target), "second, longer than the first");
    EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
}

TEST(WriteFileAtomically, NewFileTakesTheModeAndAReplacedFileKeepsItsOwn)
{
    orvane::testing::TempHome home;
    const fs::path secret = home.home() / "credentials.json";
    ASSERT_TRUE(write_file_atomically(secret, "{}", fs::perms::owner_read | fs::perms::owner_write));
    EXPECT_EQ(mode_of(secret), 0600u);

    const fs::path script = home.home() / "run.sh";
    ASSERT_TRUE(write_file_atomically(script, "#!/bin/sh\n"));
    ::chmod(script.c_str(), 0750);
    // The mode set by chmod has to survive although this call names none: a rename brings in a new
    // file, so the old mode must be carried over to it.
    ASSERT_TRUE(write_file_atomically(script, "#!/bin/sh\nexit 0\n"));
    EXPECT_EQ(mode_of(script), 0750u);
}

// A stale sibling that is a symlink is replaced, never written through.
TEST(WriteFileAtomically, DoesNotWriteThroughALinkAtTheSiblingName)
{
    orvane::testing::TempHome home;
    const fs::path victim = home.root() / "victim";
    std::ofstream(victim) << "keep";
    const fs::path target = home.home() / "settings.json";
    // Opening this name for writing in the ordinary way would follow the link and overwrite
    // victim.
    fs::create_symlink(victim, atomic_temp_path(target));
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(target), "new");
    // symlink_status looks at the name itself, so a leftover link counts even if its target is
    // gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(atomic_temp_path(target))));
}

// `prepare` builds the failing situation under `root` and returns the target.
struct FailureCase {
    const char* name;
    std::function<fs::path(const fs::path& root)> prepare;
    const char* text_prefix;
};
void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.name; }

class WriteFileAtomicallyFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(WriteFileAtomicallyFailure, LeavesTheTargetUntouchedAndNoSibling)
{
    orvane::testing::TempHome home;
    const fs::path target = GetParam().prepare(home.home());
    // The target may be missing, so its type is recorded as not_found then; a parent that is a
    // plain file also makes exists() return false without throwing.
    const auto before = fs::exists(target) ? fs::status(target).type() : fs::file_type::not_found;

    const auto result = write_file_atomically(target, "new content");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.starts_with(GetParam().text_prefix)) << result.error().text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(atomic_temp_path(target))));
    EXPECT_EQ(fs::exists(target) ? fs::status(target).type() : fs::file_type::not_found, before);
    if (fs::is_directory(target)) {
        EXPECT_EQ(read_file(target / "inside"), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Situations, WriteFileAtomicallyFailure,
    testing::Values(
        FailureCase{"target_is_a_folder_with_content",
                    [](const fs::path& root) {
                        // A file cannot be renamed over a folder, so this fails at the last step,
                        // when the sibling config.tmp has already been written and has to be
                        // removed again.
                        fs::create_directories(root / "config.json");
                        std::ofstream(root / "config.json" / "inside") << "old";
                        return root / "config.json";
                    },
                    "重命名文件失败: "},
        FailureCase{"parent_is_a_file",
                    [](const fs::path& root) {
                        // A plain file takes the place of the parent folder, so the write already
                        // fails at creating folders, before any sibling can exist.
                        std::ofstream(root / ".codex") << "not a folder";
                        return root / ".codex" / "config.json";
                    },
                    "创建目录失败 "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
