// The listing of /proc names every process once, by its id, and nothing else that lies there.
#include "core/process/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace orvane {
namespace {

TEST(ProcessList, HoldsThisProcessAndItsParentOnce)
{
    const auto ids = list_process_ids();
    ASSERT_TRUE(ids);
    EXPECT_EQ(std::ranges::count(*ids, ::getpid()), 1);
    EXPECT_EQ(std::ranges::count(*ids, ::getppid()), 1);
    EXPECT_TRUE(std::ranges::all_of(*ids, [](pid_t id) { return id > 0; }));
}

}  // namespace
}  // namespace orvane
