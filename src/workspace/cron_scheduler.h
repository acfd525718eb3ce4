// The scheduler of the tools' timed jobs: one per process, over the program's database. Each
// enabled job whose expression parses has one timer, armed for its next fire time; at that time
// the job's message goes to the page as "cron_trigger" and the timer is armed again. A waiting job
// holds no thread. Any thread.
#pragma once
#include "db/forward.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::db {
struct CronJob;
}

namespace orvane::workspace {

// Always held by a shared_ptr: armed timers keep only a weak reference to it.
class CronScheduler : public std::enable_shared_from_this<CronScheduler> {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // A timer counts time that passes while the computer is awake; the wall clock also moves on
    // while it sleeps, and may be set. So a long wait looks at the wall clock every `recheck`, and
    // a job whose time passed meanwhile fires once, at the first look after it.
    explicit CronScheduler(std::shared_ptr<db::Database> database, WallClock now = std::chrono::system_clock::now,
                           std::chrono::milliseconds recheck = std::chrono::seconds(30))
        : m_database(std::move(database)), m_now(std::move(now)), m_recheck(recheck)
    {
    }
    ~CronScheduler();  // stops every timer
    CronScheduler(const CronScheduler&) = delete;
    CronScheduler& operator=(const CronScheduler&) = delete;

    const std::shared_ptr<db::Database>& database() const { return m_database; }

    // Stops the timer registered under the job's id, then, when the job is enabled and its
    // expression parses, arms a new one. A parse failure is logged and leaves the job without one.
    void schedule_job(const db::CronJob& job);
    // Stops the job's timer, if it has one.
    void stop_job(std::string_view id);

    std::size_t job_count() const;
    bool is_scheduled(std::string_view id) const;

    struct Run;

private:
    void arm(const std::shared_ptr<Run>& run);
    // Sets the timer towards the run's fire time; the caller holds the run's mutex.
    void wait_towards_fire_time(const std::shared_ptr<Run>& run);
    void wake(const std::shared_ptr<Run>& run);
    void fire(const std::shared_ptr<Run>& run);

    std::shared_ptr<db::Database> m_database;
    WallClock m_now;
    std::chrono::milliseconds m_recheck;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Run>, std::less<>> m_jobs;  // guarded by m_mutex
};

// Makes the process-wide scheduler over `database` and keeps it for the job commands; when one is
// already kept, that one stays and is returned. Cannot fail.
std::shared_ptr<CronScheduler> new_cron_scheduler(std::shared_ptr<db::Database> database);

// The scheduler new_cron_scheduler made, or null before start-up made one.
std::shared_ptr<CronScheduler> cron_scheduler();

// Starts a background task that schedules the enabled jobs stored for each managed tool, and
// returns at once. Its outcome is only logged.
void load_cron_jobs(std::shared_ptr<CronScheduler> scheduler);

}  // namespace orvane::workspace
