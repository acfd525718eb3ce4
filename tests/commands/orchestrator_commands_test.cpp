// The discussion command as the page calls it: the page's stop names the discussion by its id.
#include "commands/agent/orchestrator_commands.h"

#include "chat/loop/stop_flags.h"
#include "core/json.h"
#include "db/store/database.h"
#include "orchestrator/discussion.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using orvane::json;

// The page shows its stop as soon as it has sent the discussion, so the stop may reach the program
// before the discussion's task has begun: it still holds, and no agent asks its provider.
TEST(RunSubagents, AStopThatCameBeforeTheDiscussionBeganHolds)
{
    orvane::testing::TempHome home;
    orvane::commands::Context context;
    context.db = std::make_shared<orvane::db::Database>(orvane::db::open_app_database().value());
    orvane::chat::request_chat_stop("discussion_early");

    const auto answer = orvane::commands::run_subagents(
        context, {{"task", "任务"}, {"toolIds", {"codex", "claude-code"}}, {"discussionId", "discussion_early"}});
    ASSERT_TRUE(answer) << answer.error().text;
    ASSERT_EQ(answer->size(), 2u);
    for (const auto& result : *answer)
        EXPECT_EQ(result.value("error", json()), std::string(orvane::orchestrator::discussion_stopped_text)) << result.dump();
    EXPECT_FALSE(orvane::chat::is_chat_stopped("discussion_early")) << "the flag goes with the discussion";
}

}  // namespace
