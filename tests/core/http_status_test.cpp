/*
 * Checks that a status code is rendered with its standard phrase or a placeholder.
 */
#include "core/net/http_status.h"

#include <gtest/gtest.h>

TEST(StatusWithReason, StandardPhraseOrUnknown)
{
    EXPECT_EQ(orvane::status_with_reason(401), "401 Unauthorized");
    EXPECT_EQ(orvane::status_with_reason(599), "599 <unknown status code>");
}
