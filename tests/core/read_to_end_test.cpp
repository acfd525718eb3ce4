#include "core/files/read_to_end.h"

#include "support/temp_home.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// A file of several reads' worth comes whole after what `out` held; a limit stops at the read that
// would pass it, keeping what came before; a path that cannot be opened or read gives its errno.
TEST(ReadToEnd, ReadsAFileWholeUpToTheLimit)
{
    orvane::testing::TempHome home;
    const auto path = home.tmp() / "big";
    std::string content(200 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 251);
    std::ofstream(path, std::ios::binary) << content;

    const auto read = [&](std::size_t limit) {
        std::string out = "ab";
        const int error = orvane::read_file(path, out, limit);
        return std::pair{error, out};
    };
    EXPECT_EQ(read(content.size() + 2), std::pair(0, "ab" + content));
    const auto [error, cut] = read(content.size() + 1);
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(("ab" + content).starts_with(cut));
    EXPECT_LT(cut.size(), content.size() + 1);

    std::string none;
    EXPECT_EQ(orvane::read_file(home.tmp(), none), EISDIR);
    EXPECT_EQ(orvane::read_file(home.tmp() / "missing", none), ENOENT);
    EXPECT_TRUE(none.empty());
}

}  // namespace
