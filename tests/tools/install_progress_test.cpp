/*
 * Checks the progress records of tool installs: how they are built and serialised, how percent and
 * speed are worked out, and when they are sent as events.
 */
#include "tools/install/install_progress.h"

#include "chat/captured_events.h"
#include "core/json.h"

#include <gtest/gtest.h>

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;

TEST(ToolInstallProgress, SerialisesTheTextsFirstAndOnlyThePresentNumbers)
{
    EXPECT_EQ(dump_json(serialize_tool_install_progress(new_tool_install_progress("codex", "start", "准备"))),
              R"({"tool_id":"codex","step":"start","message":"准备"})");
    const auto transfer = new_download_progress("rederi-agent", "downloading", "m", 5'000'000, 10'000'000, 4.0);
    EXPECT_EQ(dump_json(serialize_tool_install_progress(transfer)),
              R"({"tool_id":"rederi-agent","step":"downloading","message":"m","progress":50.0,"bytes":5000000,)"
              R"("total_bytes":10000000,"speed_mbps":4.0})");
}

TEST(ToolInstallProgress, PercentStaysBelowAHundredAndIsZeroWithoutATotal)
{
    EXPECT_EQ(new_download_progress("t", "downloading", "m", 5, 0, 0).progress, 0.0);
    // 11 of 10 bytes would be 110%, and 10 of 10 a full 100%; both are held at 99.9.
    EXPECT_EQ(new_download_progress("t", "downloading", "m", 11, 10, 0).progress, 99.9);
    EXPECT_EQ(new_download_progress("t", "downloading", "m", 10, 10, 0).progress, 99.9);
    // The unit is a million bytes a second, not bits: 2,000,000 bytes in half a second are
    // 4,000,000 a second, so 4.0.
    EXPECT_DOUBLE_EQ(transfer_speed_mbps(2'000'000, 500ms), 4.0);
    // Before a millisecond has passed the elapsed time counts as one.
    EXPECT_DOUBLE_EQ(transfer_speed_mbps(1'000, 0ms), 1.0);
}

TEST(ToolInstallProgress, SilentRunsSendNothing)
{
    testing::CapturedEvents events;
    emit_install_step(Progress::Silent, "codex", "start", "x");
    emit_tool_install_progress(Progress::Silent, new_tool_install_progress("codex", "start", "x"));
    EXPECT_TRUE(events.all().empty());
    // Sending through the same capture shows that the empty list above came from Silent and not
    // from a capture that hears nothing.
    emit_extraction_progress(Progress::Events, "codex", 100.0);
    const auto sent = events.named(install_progress_event);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["message"], "正在解压... 99.9%");
    EXPECT_EQ(sent[0]["progress"], 99.9);
}

}  // namespace
}  // namespace orvane::tools
