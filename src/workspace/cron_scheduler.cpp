#include "workspace/cron_scheduler.h"

#include "core/task_runtime.h"

#include <spdlog/spdlog.h>

namespace orvane::workspace {

namespace {

std::mutex process_scheduler_mutex;
std::shared_ptr<CronScheduler> process_scheduler;  // guarded by process_scheduler_mutex

}  // namespace

std::size_t CronScheduler::job_count() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

std::shared_ptr<CronScheduler> new_cron_scheduler(std::shared_ptr<db::Database> database)
{
    auto scheduler = std::make_shared<CronScheduler>(std::move(database));
    std::lock_guard lock(process_scheduler_mutex);
    process_scheduler = scheduler;
    return scheduler;
}

std::shared_ptr<CronScheduler> cron_scheduler()
{
    std::lock_guard lock(process_scheduler_mutex);
    return process_scheduler;
}

void load_cron_jobs(std::shared_ptr<CronScheduler> scheduler)
{
    TaskRuntime::shared().spawn("load cron jobs", [scheduler = std::move(scheduler)](const CancelToken&) -> Result<> {
        // FIXME: reads each tool's jobs once the database keeps them; until then there is nothing to schedule.
        spdlog::info("[CronScheduler] Loaded {} jobs from DB", scheduler->job_count());
        return {};
    });
}

}  // namespace orvane::workspace
