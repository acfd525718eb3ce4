#include "core/process/busy_names.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// A name stays held through moves (as a hold travels inside a Result) and is free again only once
// its last holder ends; other names and other sets are never affected.
TEST(BusyNames, ANameIsHeldUntilItsLastHolderEnds)
{
    BusyNames names;
    BusyNames others;
    auto first = names.take("codex");
    ASSERT_TRUE(first);
    EXPECT_FALSE(names.take("codex"));
    EXPECT_TRUE(names.take("opencode"));
    EXPECT_TRUE(others.take("codex"));
    {
        BusyNames::Hold moved = std::move(*first);
        first.reset();  // the moved-from hold ends without releasing
        EXPECT_FALSE(names.take("codex"));
    }
    EXPECT_TRUE(names.take("codex"));
}

}  // namespace
}  // namespace orvane
