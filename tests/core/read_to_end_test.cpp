#include "core/files/read_to_end.h"

#include "support/temp_home.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using orvane::read_to_end;

// A file of several reads' worth comes whole after what `out` held; a limit stops at the read that
// would pass it, keeping what came before; a descriptor that cannot be read gives its errno.
TEST(ReadToEnd, ReadsWholeUpToTheLimit)
{
    orvane::testing::TempHome home;
    const auto path = home.tmp() / "big";
    std::string content(200 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 251);
    std::ofstream(path, std::ios::binary) << content;

    const auto read = [&](std::size_t limit) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string out = "ab";
        const int error = read_to_end(fd, out, limit);
        ::close(fd);
        return std::pair{error, out};
    };
    EXPECT_EQ(read(content.size() + 2), std::pair(0, "ab" + content));
    const auto [error, cut] = read(content.size() + 1);
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(("ab" + content).starts_with(cut));
    EXPECT_LT(cut.size(), content.size() + 1);

    const int folder = ::open(home.tmp().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string none;
    EXPECT_EQ(read_to_end(folder, none), EISDIR);
    EXPECT_TRUE(none.empty());
    ::close(folder);
}

}  // namespace
