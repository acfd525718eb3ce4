// The scheduled job commands keep the table and the running schedule in step; an expression that
// does not parse changes nothing.
#include "commands/workspace/workspace_commands.h"

#include "core/json.h"
#include "db/agent/cron_jobs.h"
#include "db/store/database.h"
#include "support/temp_home.h"
#include "workspace/cron_scheduler.h"

#include <gtest/gtest.h>

namespace {

using orvane::json;
using namespace orvane::commands;

// The home is declared first, so it is in place before SetUp opens the database and goes only
// after the test's own handles to the scheduler and the database. The scheduler is not put in the
// context; the tests hold it to ask which jobs are scheduled.
class CronJobCommands : public testing::Test {
protected:
    void SetUp() override
    {
        m_context.db = std::make_shared<orvane::db::Database>(orvane::db::open_app_database().value());
        m_scheduler = orvane::workspace::new_cron_scheduler(m_context.db);
    }
    // The tool is always codex, which is why the tests find the job when they list by that tool.
    static json add(const char* id, const char* expression)
    {
        return json{{"id", id}, {"toolId", "codex"}, {"name", "日报"}, {"cronExpr", expression}, {"message", "写日报"}};
    }

    orvane::testing::TempHome m_home;
    Context m_context;
    std::shared_ptr<orvane::workspace::CronScheduler> m_scheduler;
};

TEST_F(CronJobCommands, AddToggleDeleteDriveRowsAndTimers)
{
    ASSERT_TRUE(add_cron_job(m_context, add("j", "0 9 * * 1-5")));
    EXPECT_TRUE(m_scheduler->is_scheduled("j"));
    auto listed = get_cron_jobs(m_context, json{{"toolId", "codex"}});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["cron_expr"], "0 9 * * 1-5");
    // The arguments say nothing of enabled: a new job starts switched on.
    EXPECT_TRUE((*listed)[0]["enabled"]);

    ASSERT_TRUE(toggle_cron_job(m_context, json{{"jobId", "j"}, {"enabled", false}}));
    EXPECT_FALSE(m_scheduler->is_scheduled("j"));
    // Switching off drops the timer but keeps the row. An empty toolId lists the jobs without
    // filtering by tool, so the codex job shows up here.
    EXPECT_FALSE(get_cron_jobs(m_context, json{{"toolId", ""}}).value()[0]["enabled"]);
    ASSERT_TRUE(toggle_cron_job(m_context, json{{"jobId", "j"}, {"enabled", true}}));
    EXPECT_TRUE(m_scheduler->is_scheduled("j"));

    ASSERT_TRUE(delete_cron_job(m_context, json{{"jobId", "j"}}));
    EXPECT_FALSE(m_scheduler->is_scheduled("j"));
    EXPECT_TRUE(get_cron_jobs(m_context, json{{"toolId", ""}}).value().empty());
    // Deleting a job that does not exist counts as success.
    EXPECT_TRUE(delete_cron_job(m_context, json{{"jobId", "never"}}));
}

TEST_F(CronJobCommands, AnInvalidExpressionIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(add_cron_job(m_context, add("j", "*/5 * * * *")));
    // Four fields where five are needed. The id is that of the valid job, so a row written or a
    // timer dropped before the expression is parsed would show in the checks below.
    const auto refused = add_cron_job(m_context, add("j", "* * * *"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("无效的 cron 表达式 '* * * *': ")) << refused.error().text;
    const auto rows = get_cron_jobs(m_context, json{{"toolId", "codex"}}).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["cron_expr"], "*/5 * * * *");
    EXPECT_TRUE(m_scheduler->is_scheduled("j"));
}

}  // namespace
