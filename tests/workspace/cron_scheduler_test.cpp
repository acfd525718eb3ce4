// The scheduler on a real database: a per-second job fires "cron_trigger" on time and records its
// run times; stopping, re-scheduling and start-up loading keep one timer per job.
#include "workspace/cron_scheduler.h"

#include "chat/captured_events.h"
#include "core/json.h"
#include "core/task_runtime.h"
#include "db/agent/cron_jobs.h"
#include "db/store/database.h"
#include "support/eventually.h"
#include "support/local_zone.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvane::db::CronJob;
using orvane::testing::eventually;

// Each test gets a new fixture, so home folder, database and scheduler start empty. The members
// are destroyed in reverse order: the scheduler reference goes first, then the database, and the
// temporary home last.
class CronSchedulerTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto database = orvane::db::open_app_database();
        ASSERT_TRUE(database) << database.error().text;
        m_database = std::make_shared<orvane::db::Database>(std::move(*database));
        // Tests that need their own clock build a second scheduler on the same m_database; its
        // events still arrive in m_events.
        m_scheduler = std::make_shared<orvane::workspace::CronScheduler>(m_database);
    }

    static CronJob job(std::string id, std::string expression, std::string tool = "codex")
    {
        // enabled is not named here and keeps its default, true; tests that want a disabled job
        // clear it afterwards.
        return CronJob{.id = std::move(id),
                       .tool_id = std::move(tool),
                       .name = std::string(1, 'n'),
                       .cron_expr = std::move(expression),
                       .message = std::string("ping"),
                       .created_at = 1,
                       .last_run = std::nullopt,
                       .next_run = std::nullopt};
    }

    orvane::testing::TempHome m_home;
    orvane::testing::CapturedEvents m_events;
    std::shared_ptr<orvane::db::Database> m_database;
    std::shared_ptr<orvane::workspace::CronScheduler> m_scheduler;
};

TEST_F(CronSchedulerTest, APerSecondJobFiresWithinASecondAndRecordsItsRuns)
{
    const CronJob every_second = job("j1", "* * * * * *");
    // The run times checked below are read back from this row, so it has to exist before the job
    // fires.
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, every_second));
    const auto started = std::chrono::steady_clock::now();
    m_scheduler->schedule_job(every_second);
    // 2500ms is just the limit for waiting. The real bound is the 1200ms below: at most one second
    // to the next whole second, plus 200ms of slack.
    ASSERT_TRUE(eventually(2500ms, [&] { return !m_events.named("cron_trigger").empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
    const auto trigger = m_events.named("cron_trigger").front();
    EXPECT_EQ(trigger["job_id"], "j1");
    EXPECT_EQ(trigger["tool_id"], "codex");
    EXPECT_EQ(trigger["message"], "ping");
    EXPECT_TRUE(trigger["log"].get<std::string>().starts_with("[CronScheduler] Firing: job=j1 tool=codex msg=ping at "));
    // Polled, because the row may be updated a little after the event is seen.
    ASSERT_TRUE(eventually(2000ms, [&] {
        const auto rows = orvane::db::list_cron_jobs(*m_database, "codex").value();
        return rows.size() == 1 && rows[0].last_run && rows[0].next_run && *rows[0].next_run > *rows[0].last_run;
    }));

    m_scheduler->stop_job("j1");
    EXPECT_FALSE(m_scheduler->is_scheduled("j1"));
    // Lets a firing that was under way during stop_job finish before the count is taken. The
    // 1200ms after it spans at least one whole second, in which a surviving timer would fire.
    std::this_thread::sleep_for(100ms);
    const auto fired = m_events.named("cron_trigger").size();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(m_events.named("cron_trigger").size(), fired);
}

// The wall clock moves on without the timers while the computer sleeps: here it jumps past an
// hourly job's time, which fires at the next look instead of up to an hour later, once.
TEST_F(CronSchedulerTest, AJobWhoseTimePassedWhileTheTimersStoodFiresAtTheNextLook)
{
    // Shared and atomic because the clock function reads it while the test changes it; the lambda
    // holds its own reference.
    auto ahead = std::make_shared<std::atomic<std::int64_t>>(0);   // milliseconds
    const auto scheduler = std::make_shared<orvane::workspace::CronScheduler>(
        m_database, [ahead] { return std::chrono::system_clock::now() + std::chrono::milliseconds(ahead->load()); }, 50ms);
    const CronJob hourly = job("h", "0 0 * * * *");
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, hourly));
    scheduler->schedule_job(hourly);
    // Read without waiting: schedule_job has stored next_run by the time it returns.
    const auto rows = orvane::db::list_cron_jobs(*m_database, "codex").value();
    ASSERT_TRUE(rows.at(0).next_run);
    const auto due = std::chrono::system_clock::time_point(std::chrono::seconds(*rows[0].next_run));

    // Sets the scheduler's clock to two seconds before the due time. With a real time of 10:20:00
    // and a job due at 11:00:00 the offset is 2398000 ms, and the clock shows 10:59:58. The 300ms
    // sleep covers several 50ms looks and still ends before the hour.
    ahead->store(std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::system_clock::now() - 2s).count());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(m_events.named("cron_trigger").empty()) << "fired before its time";

    // The same sum with five minutes added: the clock now shows 11:05:00, past the due time.
    ahead->store(std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::system_clock::now() + 5min).count());
    ASSERT_TRUE(eventually(1000ms, [&] { return !m_events.named("cron_trigger").empty(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_events.named("cron_trigger").size(), 1u);
    const auto after = orvane::db::list_cron_jobs(*m_database, "codex").value();
    // The next run is the following full hour, 12:00:00 in the example, neither the missed one
    // again nor an hour counted from 11:05:00.
    EXPECT_EQ(*after.at(0).next_run, *rows[0].next_run + 3600);
}

using orvane::testing::LocalZone;

// The night summer time ends in Berlin, on a clock that runs 4000 times as fast from 02:20 CEST: a
// daily job at 02:30 fires at 02:30 CEST and not again when the clock, set back at 03:00, shows
// 02:30 a second time.
TEST_F(CronSchedulerTest, ADailyJobInTheHourThatRepeatsWhenSummerTimeEndsFiresOnce)
{
    // Set before the job is scheduled, since its next run is worked out in local time, and
    // declared before the scheduler so that it outlives this reference to it.
    LocalZone zone("Europe/Berlin");
    using std::chrono::system_clock;
    const auto night = system_clock::from_time_t(1792887600);  // 2026-10-25 00:20:00 UTC, 02:20 CEST
    const auto started = std::chrono::steady_clock::now();
    const auto scheduler = std::make_shared<orvane::workspace::CronScheduler>(
        m_database,
        [night, started] {
            // At this speed 02:30 CEST comes after 0.15 s of real time and 02:30 CET after 1.05 s.
            // One 10ms look covers 40 s of the fast clock.
            return night + std::chrono::duration_cast<system_clock::duration>((std::chrono::steady_clock::now() - started) * 4000);
        },
        10ms);
    const CronJob daily = job("daily", "0 30 2 * * *");
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, daily));
    scheduler->schedule_job(daily);
    // Until 03:40 CET (02:40 UTC): both passes of 02:30 lie behind.
    const auto until = night + std::chrono::minutes(140);
    // 140 minutes are 8400 s, so this loop takes about 2.1 s.
    while (night + (std::chrono::steady_clock::now() - started) * 4000 < until)
        std::this_thread::sleep_for(20ms);
    scheduler->stop_job("daily");
    EXPECT_EQ(m_events.named("cron_trigger").size(), 1u);
    const auto rows = orvane::db::list_cron_jobs(*m_database, "codex").value();
    ASSERT_TRUE(rows.at(0).next_run);
    // 1792888200 is 00:30 UTC, the 02:30 CEST run. The next day's 02:30 CET is 01:30 UTC, hence 25
    // hours and not 24; a repeat in the second pass would have been one hour later. Stopping the
    // job leaves this value in the row.
    EXPECT_EQ(*rows[0].next_run, 1792888200 + 25 * 3600) << "the next run is 02:30 CET the next day";
}

TEST_F(CronSchedulerTest, OneTimerPerJobAndNoneForABadOrDisabledJob)
{
    // Yearly dates keep the timers from firing during the test. The jobs are not saved: counting
    // timers needs no row.
    m_scheduler->schedule_job(job("j", "0 0 0 1 1 *"));
    m_scheduler->schedule_job(job("j", "0 0 0 1 2 *"));
    EXPECT_EQ(m_scheduler->job_count(), 1u);
    // A re-add whose expression does not parse leaves no timer of the old one.
    m_scheduler->schedule_job(job("j", "not cron"));
    EXPECT_FALSE(m_scheduler->is_scheduled("j"));
    CronJob disabled = job("off", "* * * * * *");
    disabled.enabled = false;
    m_scheduler->schedule_job(disabled);
    EXPECT_EQ(m_scheduler->job_count(), 0u);
    // Stopping an unknown id must be harmless; an exception here would fail the test.
    m_scheduler->stop_job("never-there");
}

TEST_F(CronSchedulerTest, StartUpLoadsTheEnabledJobsOfTheManagedToolsOnly)
{
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, job("a", "0 0 0 1 1 *", "claude-code")));
    // Differs from "a" in the enabled flag, as "c" below differs in its tool, so each refusal has
    // a single cause.
    CronJob off = job("b", "0 0 0 1 1 *", "claude-code");
    off.enabled = false;
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, off));
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, job("c", "0 0 0 1 1 *", "some-other-tool")));
    orvane::workspace::load_cron_jobs(m_scheduler);
    ASSERT_TRUE(eventually(2000ms, [&] { return m_scheduler->is_scheduled("a"); }));
    // The loading task logs its total after the last job; it ends before the test does.
    ASSERT_TRUE(eventually(2000ms, [] { return orvane::TaskRuntime::shared().running_tasks() == 0; }));
    // The absence of "b" and "c" proves something only now: before the loading task ended, they
    // might merely not have been reached yet.
    EXPECT_FALSE(m_scheduler->is_scheduled("b"));
    EXPECT_FALSE(m_scheduler->is_scheduled("c"));
}

TEST_F(CronSchedulerTest, RowsReplaceWholeAndListNewestFirst)
{
    CronJob first = job("x", "* * * * *");
    first.created_at = 10;
    first.last_run = 5;
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, first));
    CronJob second = job("y", "* * * * *", "codex");
    second.created_at = 20;
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, second));
    // Same id as the first row, but without last_run and with the newest created_at. The old
    // last_run of 5 must therefore vanish, and "x" must move ahead of "y".
    CronJob replaced = job("x", "0 * * * *");
    replaced.created_at = 30;
    ASSERT_TRUE(orvane::db::save_cron_job(*m_database, replaced));
    // An empty tool id lists without a tool filter, while "unknown" below matches nothing.
    const auto rows = orvane::db::list_cron_jobs(*m_database, "").value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "x");
    EXPECT_FALSE(rows[0].last_run);
    // Compared as text, so the order of the keys counts too, and unset times must appear as null
    // instead of being left out.
    EXPECT_EQ(orvane::ordered_json(rows[1]).dump(),
              R"({"id":"y","tool_id":"codex","name":"n","cron_expr":"* * * * *","message":"ping","enabled":true,"created_at":20,"last_run":null,"next_run":null})");
    EXPECT_TRUE(orvane::db::list_cron_jobs(*m_database, "unknown").value().empty());
    // Removing or switching an id that has no row counts as success.
    EXPECT_TRUE(orvane::db::remove_cron_job(*m_database, "nope"));
    EXPECT_TRUE(orvane::db::set_cron_job_enabled(*m_database, "nope", false));
}

}  // namespace
