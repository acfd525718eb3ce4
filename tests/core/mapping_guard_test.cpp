#include "core/files/mapping_guard.h"

#include "core/process/descriptor.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using orvane::Descriptor;
using orvane::MappingGuard;

// A file of three pages of 'x', mapped, then cut to one page by "another program" while mapped.
TEST(MappingGuard, AReadPastTheEndOfAFileCutWhileMappedGivesZerosAndIsReported)
{
    orvane::testing::TempHome home;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto path = (home.root() / "mapped").string();
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    const std::string bytes(3 * page, 'x');
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    void* map = ::mmap(nullptr, 3 * page, PROT_READ, MAP_SHARED, fd.get(), 0);
    ASSERT_NE(map, MAP_FAILED);
    const volatile char* mapped = static_cast<const char*>(map);

    MappingGuard guard;
    ASSERT_TRUE(guard.watch(map, 3 * page));
    EXPECT_EQ(mapped[2 * page + 5], 'x');
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(page)), 0);
    EXPECT_FALSE(guard.faulted());
    EXPECT_EQ(mapped[5], 'x');           // still inside the file
    EXPECT_EQ(mapped[2 * page + 5], 0);  // past its new end
    EXPECT_EQ(mapped[page + 1], 0);
    EXPECT_TRUE(guard.faulted());
    ASSERT_TRUE(guard.watch(map, 3 * page));  // a new watch starts clean
    EXPECT_FALSE(guard.faulted());
    guard.unwatch();
    ::munmap(map, 3 * page);
}

}  // namespace
