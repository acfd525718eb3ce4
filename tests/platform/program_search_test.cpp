/*
 * Checks the search for programs on PATH, with small files and folders laid out under a temporary
 * home. The fixture saves PATH and the working directory, each test sets its own PATH, and both
 * are put back afterwards. The tests cover order and filtering, a missing program, and names that
 * already hold a slash.
 */
#include "platform/paths.h"

#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The stream creates the file without execute bits, so the wanted mode is set afterwards by chmod.
void make_file(const fs::path& path, mode_t mode)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

// Puts a colon between entries but none at the front, since an empty PATH entry conventionally
// means the current folder.
std::string join_folders(std::initializer_list<fs::path> folders)
{
    std::string joined;
    for (const auto& folder : folders)
    {
        if (!joined.empty())
            joined += ':';
        joined.append(folder.string());
    }
    return joined;
}

class ProgramSearch : public testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        m_saved_path = path ? path : "";
        m_saved_cwd = fs::current_path();
    }
    // Runs before m_home is destroyed, so the process has left the temporary folder by then.
    void TearDown() override
    {
        setenv("PATH", m_saved_path.c_str(), 1);
        fs::current_path(m_saved_cwd);
    }
    orvane::testing::TempHome m_home;
    std::string m_saved_path;
    fs::path m_saved_cwd;
};

TEST_F(ProgramSearch, ListsEveryExecutableHitInPathOrder)
{
    const fs::path root = m_home.root();
    make_file(root / "first" / "tool", 0755);
    make_file(root / "plain" / "tool", 0644);          // not executable
    fs::create_directories(root / "folder" / "tool");  // a folder, not a program
    make_file(root / "second" / "tool", 0700);
    fs::create_directories(root / "link");
    fs::create_symlink(root / "first" / "tool", root / "link" / "tool");
    make_file(root / "cwd" / "tool", 0755);
    // Empty and relative entries would find this one: they must not count.
    fs::current_path(root / "cwd");

    // The first folder appears twice but its tool is expected once. The link leads to that same
    // file yet is listed too, so duplicates are judged by path and not by target.
    std::string path = join_folders({root / "first", root / "plain", root / "folder", root / "second", root / "first",
                                       root / "link"});
    // Adds an empty entry, "." and "cwd" after the link folder.
    path.append("::.:cwd");
    setenv("PATH", path.c_str(), 1);

    const std::vector<fs::path> expected = {root / "first" / "tool", root / "second" / "tool", root / "link" / "tool"};
    EXPECT_EQ(orvane::platform::find_all_on_path("tool"), expected);
    EXPECT_EQ(orvane::platform::find_on_path("tool").value(), root / "first" / "tool");
}

TEST_F(ProgramSearch, MissingProgramIsAnError)
{
    setenv("PATH", m_home.root().c_str(), 1);
    EXPECT_TRUE(orvane::platform::find_all_on_path("no-such-tool").empty());
    const auto found = orvane::platform::find_on_path("no-such-tool");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text, "未找到程序: no-such-tool");
}

TEST_F(ProgramSearch, ANameWithASlashIsTakenAsAPath)
{
    make_file(m_home.root() / "bin" / "tool", 0755);
    // The tool's folder is left out of PATH, so a hit can come only from the given path.
    setenv("PATH", "/usr/bin", 1);
    const std::string given = (m_home.root() / "bin" / "tool").string();
    EXPECT_EQ(orvane::platform::find_all_on_path(given), std::vector<fs::path>{given});
    EXPECT_TRUE(orvane::platform::find_all_on_path("bin/../bin/none").empty());
}

}  // namespace
