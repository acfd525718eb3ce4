// The bounded log's rotation, with small bounds: the file never passes its size, the older copies
// move up one at a time and the one past the kept number is dropped.
#include "core/files/bounded_log.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;

TEST(BoundedLog, MovesAFullFileToItsOlderCopiesAndKeepsOnlyTheirNumber)
{
    testing::TempHome home;
    const fs::path file = home.root() / "x.log";
    const LogBounds bounds{10, 2};
    // Each line fills the file, so the next one moves it aside.
    for (const char* line : {"aaaaaaaa\n", "bbbbbbbb\n", "cccccccc\n", "dddddddd\n"})
        append_to_bounded_log(file, line, bounds);
    EXPECT_EQ(read_file(file), "dddddddd\n");
    EXPECT_EQ(read_file(home.root() / "x.1.log"), "cccccccc\n");
    EXPECT_EQ(read_file(home.root() / "x.2.log"), "bbbbbbbb\n");
    EXPECT_FALSE(fs::exists(home.root() / "x.3.log"));
    EXPECT_EQ(older_log_path(file, 2), home.root() / "x.2.log");

    append_to_bounded_log(file, "e\n", bounds);  // still fits: 9 + 2 > 10 moves, 2 + 2 does not
    append_to_bounded_log(file, "f\n", bounds);
    EXPECT_EQ(read_file(file), "e\nf\n");
    EXPECT_EQ(read_file(home.root() / "x.1.log"), "dddddddd\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A line longer than the bound still goes into an empty file whole.
    append_to_bounded_log(file, std::string(30, 'g') + "\n", bounds);
    EXPECT_EQ(read_file(file), std::string(30, 'g') + "\n");
}

}  // namespace
}  // namespace orvane
