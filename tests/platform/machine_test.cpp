/*
 * Checks that the free-space query reports more than zero bytes for an existing folder and fails
 * for a missing path.
 */
#include "platform/machine.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

TEST(FreeDiskBytes, ReadsTheFileSystemOfAFolderAndFailsForAMissingOne)
{
    orvane::testing::TempHome home;
    const auto free = orvane::platform::free_disk_bytes(home.home());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(orvane::platform::free_disk_bytes(home.root() / "missing"));
}

}  // namespace
