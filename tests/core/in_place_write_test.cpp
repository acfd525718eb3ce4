/*
 * Checks replacing a file's content through an open descriptor when disk space is short. Each case
 * fills a fresh 64 KiB file system, runs the replacement there and compares both the returned
 * errno and the bytes left behind. The callback reports its result as a number, which the test
 * body then asserts on.
 */
#include "core/files/in_place_write.h"

#include "support/file_text.h"
#include "support/small_filesystem.h"
#include "support/temp_home.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using orvane::replace_file_content;
using orvane::testing::run_on_small_filesystem;
using orvane::testing::TempHome;

constexpr std::size_t kib = 1024;

using orvane::testing::read_file;

bool write_plain(const fs::path& path, std::size_t size, char fill)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
    // Flushing here makes a full disk show up in the result; the destructor's own flush would drop
    // the error.
    return bool(out.flush());
}

// On a 64 KiB file system, with another file taking part of it: the new content either takes the
// old one's place whole, or the disk is full and the old content stays as it was.
TEST(ReplaceFileContent, KeepsTheOldContentWhenTheDiskHasNoRoomAndReplacesItOtherwise)
{
    struct Case {
        const char* name;
        std::size_t other, old_size, new_size;
        int error;
    };
    // For example, 40 KiB beside an old 8 KiB leaves at most 16 KiB, too little for the 24 KiB
    // that growing to 32 KiB needs.
    const Case cases[] = {
        {"grows within the free room", 16 * kib, 8 * kib, 24 * kib, 0},
        {"grows past the free room", 40 * kib, 8 * kib, 32 * kib, ENOSPC},
        {"larger than the whole disk", 0, 8 * kib, 80 * kib, ENOSPC},
        {"shrinks on a full disk", 56 * kib, 8 * kib, 3 * kib, 0},
        {"becomes empty", 0, 8 * kib, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path disk = home.root() / "disk";
        fs::create_directory(disk);
        const auto outcome = run_on_small_filesystem(disk, 64 * kib, [&] {
            if ((c.other && !write_plain(disk / "other", c.other, 'o')) || !write_plain(disk / "file", c.old_size, 'a'))
                return 10;
            // Opened without O_TRUNC, so the old content is still there when the replacement
            // starts.
            const int fd = ::open((disk / "file").c_str(), O_WRONLY | O_CLOEXEC);
            const int error = replace_file_content(fd, std::string(c.new_size, 'b'));
            ::close(fd);
            if (error != c.error)
                return 11;
            // After an error the old length of 'a' must remain, otherwise the new length of 'b'.
            const std::string expected(c.error ? c.old_size : c.new_size, c.error ? 'a' : 'b');
            return read_file(disk / "file") == expected ? 0 : 12;
        });
        if (!outcome)
            GTEST_SKIP() << "no user and mount namespaces here";
        EXPECT_EQ(*outcome, 0) << "10: the setup did not fit, 11: another outcome, 12: other content";
    }
}

}  // namespace
