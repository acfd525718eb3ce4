// The workspace folder and the plain file commands on a temporary home.
#include "workspace/workspace_files.h"

#include "core/json.h"
#include "db/store/database.h"
#include "support/odd_files.h"
#include "support/small_filesystem.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace orvane::workspace;

// The test framework builds a new fixture for each test, so every test starts with its own home
// and sees no files of another.
class WorkspaceFiles : public testing::Test {
protected:
    orvane::testing::TempHome m_home;
};

TEST_F(WorkspaceFiles, DefaultFolderAndTheStoredChoice)
{
    const auto folder = default_workspace_dir();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, (m_home.home() / "Orvane" / "workspace").string());
    // Asking for the default folder also creates it; nothing else here has made it.
    EXPECT_TRUE(fs::is_directory(*folder));

    const auto database = orvane::db::open_app_database();
    ASSERT_TRUE(database);
    // With nothing stored yet, the configured folder falls back to the default one.
    EXPECT_EQ(configured_workspace_dir(*database).value(), *folder);
    ASSERT_TRUE(store_workspace_dir(*database, ""));
    EXPECT_EQ(configured_workspace_dir(*database).value(), "");
    // A choice is stored and returned as written, without a check that the folder exists.
    ASSERT_TRUE(store_workspace_dir(*database, "/does/not/exist"));
    EXPECT_EQ(configured_workspace_dir(*database).value(), "/does/not/exist");
}

TEST_F(WorkspaceFiles, EditorFilesStayInsideTheDefaultFolder)
{
    const auto first = save_editor_file("note.md", "one");
    ASSERT_TRUE(first) << first.error().text;
    const auto again = save_editor_file("note.md", "two");
    ASSERT_TRUE(again);
    // Saving under the same name overwrites the file and does not pick a fresh name. The returned
    // path can be handed straight to read_file_content.
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(read_file_content(*again).value(), "two");

    // Missing parent folders are not created; the save fails, and its message carries the name as
    // the caller gave it.
    const auto missing_folder = save_editor_file("a/b.txt", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_TRUE(missing_folder.error().text.starts_with("无法写入文件 a/b.txt: ")) << missing_folder.error().text;

    const fs::path outside = m_home.root() / "outside";
    fs::create_directories(outside);
    // The name "link/x.txt" has no ".." and is not absolute, so only following the link shows that
    // it leaves the workspace.
    fs::create_directory_symlink(outside, m_home.home() / "Orvane" / "workspace" / "link");
    // The last name climbs out by a detour: "sub/../../x" reduces to "../x", one level above the
    // workspace.
    for (const char* name : {"../escape.txt", "/tmp/abs.txt", "link/x.txt", "", "sub/../../x"}) {
        const auto refused = save_editor_file(name, "x");
        EXPECT_FALSE(refused) << name;
    }
    // A refusal must come before anything is written, so the places where the link and the "../"
    // name would have landed are checked as well.
    EXPECT_FALSE(fs::exists(outside / "x.txt"));
    EXPECT_FALSE(fs::exists(m_home.home() / "Orvane" / "escape.txt"));
}

TEST_F(WorkspaceFiles, ListingPutsFoldersFirstKeepsGitAndCountsLinksAsNeither)
{
    const fs::path dir = m_home.root() / "list";
    for (const char* folder : {".git", "src", "Docs", ".cache"})
        fs::create_directories(dir / folder);
    for (const char* file : {".env", "readme.md", "App.js", "b", "B2"})
        std::ofstream(dir / file) << "x";
    fs::create_directory_symlink(dir / "src", dir / "alink");
    const auto entries = read_dir_entries(dir.string());
    ASSERT_TRUE(entries) << entries.error().text;
    std::vector<std::string> names;
    for (const auto& entry : *entries)
        names.push_back(entry["name"]);
    // Folders come first, then the rest, each group sorted without regard to case: "alink" before
    // "App.js", "b" before "B2". Of the dot names only ".git" is kept; ".cache" and ".env" are
    // left out.
    EXPECT_EQ(names, (std::vector<std::string>{".git", "Docs", "src", "alink", "App.js", "b", "B2", "readme.md"}));
    EXPECT_TRUE((*entries)[1]["is_dir"]);
    // Entry 3 is the link. Although it points to a folder, it is reported as neither kind and so
    // sorts among the entries after the folders.
    EXPECT_FALSE((*entries)[3]["is_dir"]);
    EXPECT_FALSE((*entries)[3]["is_file"]);
    EXPECT_TRUE((*entries)[4]["is_file"]);
    // Listing a plain file is an error, not an empty list.
    EXPECT_FALSE(read_dir_entries((dir / "b").string()));
}

// The editor opens what the listing calls a file: a pipe, a socket or a device is none, and neither
// is a folder.
TEST_F(WorkspaceFiles, ListingCountsPipesSocketsAndDevicesAsNeitherFilesNorFolders)
{
    using orvane::testing::OddFile;
    const fs::path dir = m_home.root() / "odd";
    fs::create_directories(dir);
    std::ofstream(dir / "plain.txt") << "x";
    orvane::testing::make_odd_file(OddFile::Fifo, dir / "pipe");
    orvane::testing::make_odd_file(OddFile::Socket, dir / "socket");
    orvane::testing::make_odd_file(OddFile::ZeroDevice, dir / "zero");
    const auto entries = read_dir_entries(dir.string());
    ASSERT_TRUE(entries) << entries.error().text;
    std::vector<std::string> files;
    for (const auto& entry : *entries) {
        EXPECT_FALSE(entry["is_dir"]) << entry.dump();
        if (entry["is_file"])
            files.push_back(entry["name"]);
    }
    // The odd entries are still listed, just without either flag, so all four names come back and
    // only one counts as a file.
    EXPECT_EQ(entries->size(), 4u);
    EXPECT_EQ(files, std::vector<std::string>{"plain.txt"});
}

TEST_F(WorkspaceFiles, ReadAndWriteWholeTextFiles)
{
    const fs::path file = m_home.root() / "t.txt";
    ASSERT_TRUE(write_file_content(file.string(), "a longer text"));
    // The second text is shorter on purpose: without truncation the file would read "shortger
    // text".
    ASSERT_TRUE(write_file_content(file.string(), "short"));
    EXPECT_EQ(read_file_content(file.string()).value(), "short");
    EXPECT_FALSE(write_file_content((m_home.root() / "no" / "t.txt").string(), "x"));
    EXPECT_FALSE(fs::exists(m_home.root() / "no"));

    // The length is given because the text contains zero bytes, at which a plain C string would
    // end. The byte FF never occurs in UTF-8, so the read is refused instead of returning altered
    // text.
    std::ofstream(m_home.root() / "utf16.txt", std::ios::binary) << std::string("\xff\xfeh\0i\0", 6);
    EXPECT_EQ(read_file_content((m_home.root() / "utf16.txt").string()).error().text, "stream did not contain valid UTF-8");
    // Opening the stream is enough to create the file. An empty file reads as empty text, not as a
    // failure.
    std::ofstream(m_home.root() / "empty.txt");
    EXPECT_EQ(read_file_content((m_home.root() / "empty.txt").string()).value(), "");
    EXPECT_FALSE(read_file_content(m_home.root().string()));
}

// Saving a file that grew past the room left on its disk fails and leaves the saved text as it was,
// also through a second name of the file, which a save keeps.
TEST_F(WorkspaceFiles, ASaveThatMeetsAFullDiskKeepsTheOldText)
{
    const fs::path disk = m_home.root() / "disk";
    fs::create_directory(disk);
    // The sizes are chosen around the 64 KiB disk: the first text of 20 KiB fits, while the 70 KiB
    // one could not fit even if the disk were empty. Each failing step returns its own number, so
    // the final check can tell which one broke.
    const auto outcome = orvane::testing::run_on_small_filesystem(disk, 64 * 1024, [&] {
        const fs::path file = disk / "notes.md";
        if (!write_file_content(file.string(), std::string(20 * 1024, 'a')))
            return 10;
        // Both names share one file. A save that swapped in a new file under the first name would
        // leave the second with the old text, which the last step would notice.
        fs::create_hard_link(file, disk / "second-name.md");
        const auto refused = write_file_content(file.string(), std::string(70 * 1024, 'b'));
        if (refused || refused.error().text != "磁盘空间不足")
            return 11;
        if (read_file_content(file.string()).value_or("") != std::string(20 * 1024, 'a'))
            return 12;
        // The refused save must not block later ones, and this one is read back through the other
        // name to show that the link still holds.
        if (!write_file_content(file.string(), "short") || read_file_content((disk / "second-name.md").string()).value_or("") != "short")
            return 13;
        return 0;
    });
    // No outcome means the small disk could not be set up, so the test is skipped and not counted
    // as failed.
    if (!outcome)
        GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(*outcome, 0) << "10: setup, 11: not refused, 12: old text lost, 13: a later save or its link";
}

}  // namespace
