// The scheduler of the tools' timed jobs: one per process, over the program's database. It holds
// the jobs it has scheduled, keyed by job id. Any thread.
#pragma once
#include "db/forward.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::workspace {

struct ScheduledJob {
    std::string id;
    std::string tool_id;
    std::string cron_expression;  // five fields
    std::string message;
};

class CronScheduler {
public:
    explicit CronScheduler(std::shared_ptr<db::Database> database) : m_database(std::move(database)) {}

    const std::shared_ptr<db::Database>& database() const { return m_database; }
    std::size_t job_count() const;

private:
    std::shared_ptr<db::Database> m_database;
    mutable std::mutex m_mutex;
    std::map<std::string, ScheduledJob> m_jobs;  // guarded by m_mutex
};

// Makes the process-wide scheduler over `database` with no jobs and keeps it for the job commands;
// a later call replaces it. Cannot fail.
std::shared_ptr<CronScheduler> new_cron_scheduler(std::shared_ptr<db::Database> database);

// The scheduler new_cron_scheduler made, or null before start-up made one.
std::shared_ptr<CronScheduler> cron_scheduler();

// Starts a background task that schedules the enabled jobs stored for each managed tool, and
// returns at once. Its outcome is only logged.
void load_cron_jobs(std::shared_ptr<CronScheduler> scheduler);

}  // namespace orvane::workspace
