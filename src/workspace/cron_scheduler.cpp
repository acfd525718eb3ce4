/*
 * Keeps one timer chain per scheduled job and announces each due time as a "cron_trigger" event.
 * Scheduling parses the expression, stores a Run under the job's id and arms it; the timer wakes,
 * waits again if the time has not come, and otherwise fires and arms the next time. Stopping marks
 * the Run and cancels its timer, and each stage checks that mark under the Run's mutex. Where both
 * locks are needed, m_mutex is taken before the Run's mutex, and the timer path takes only the
 * latter.
 */
#include "workspace/cron_scheduler.h"

#include "core/events.h"
#include "core/json.h"
#include "core/task_runtime.h"
#include "db/agent/cron_jobs.h"
#include "workspace/cron_expression.h"

#include <array>
#include <chrono>
#include <fmt/chrono.h>
#include <spdlog/spdlog.h>

namespace orvane::workspace {

using Clock = std::chrono::system_clock;

// `job` and `expression` are filled in before the Run is shared and only read afterwards, so they
// need no lock. A default `fire_at` means the Run has not been armed yet.
struct CronScheduler::Run {
    db::CronJob job;
    CronExpression expression;
    std::mutex mutex;
    bool stopped = false;        // guarded by mutex
    CancelToken timer;           // guarded by mutex
    Clock::time_point fire_at;   // guarded by mutex: the time the armed timer stands for
};

namespace {

std::mutex process_scheduler_mutex;
std::shared_ptr<CronScheduler> process_scheduler;  // guarded by process_scheduler_mutex

// The tools whose jobs start-up loads, in this order.
constexpr std::array<std::string_view, 10> startup_tools = {"claude-code", "codex", "gemini-cli", "opencode", "openclaw",
                                                            "rederi-agent", "qoder-cli", "deepseek-cli", "claude-desktop",
                                                            "grok-build"};

std::string local_clock_text(const char* format)
{
    return fmt::format(fmt::runtime(format), fmt::localtime(Clock::to_time_t(Clock::now())));
}

std::int64_t unix_seconds(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

std::string firing_text(const db::CronJob& job)
{
    return fmt::format("[CronScheduler] Firing: job={} tool={} msg={} at {}", job.id, job.tool_id, job.message,
                       local_clock_text("{:%H:%M:%S}"));
}

}  // namespace

// Timers hold only weak pointers, so one that still wakes finds no scheduler and does nothing.
CronScheduler::~CronScheduler()
{
    std::lock_guard lock(m_mutex);
    for (auto& [id, run] : m_jobs) {
        std::lock_guard run_lock(run->mutex);
        run->stopped = true;
        run->timer.request();
    }
}

void CronScheduler::schedule_job(const db::CronJob& job)
{
    if (!job.enabled)
        return;
    // An older timer of the id never outlives a re-add, whether or not the new expression parses.
    stop_job(job.id);
    const std::string normalized = normalize_cron_expression(job.cron_expr);
    spdlog::debug("[CronScheduler] Parsing cron: '{}' (normalized: '{}')", job.cron_expr, normalized);
    auto expression = CronExpression::parse(normalized);
    if (!expression) {
        spdlog::error("[CronScheduler] Invalid cron expr '{}': {}", job.cron_expr, expression.error().text);
        return;
    }
    auto run = std::make_shared<Run>();
    run->job = job;
    run->expression = std::move(*expression);
    {
        // The map entry is what keeps the Run alive between timers. The lock ends before arm,
        // which searches for the next time and writes to the database.
        std::lock_guard lock(m_mutex);
        m_jobs[job.id] = run;
    }
    arm(run);
}

void CronScheduler::stop_job(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return;
    {
        std::lock_guard run_lock(found->second->mutex);
        // The flag is needed besides the cancel request: a callback already under way may be past
        // the timer, and it sees `stopped` at its next check.
        found->second->stopped = true;
        found->second->timer.request();
    }
    m_jobs.erase(found);
    spdlog::info("[CronScheduler] Stopped job '{}'", id);
}

std::size_t CronScheduler::job_count() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

bool CronScheduler::is_scheduled(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    return m_jobs.contains(id);
}

// Finds the next time after now and after the last one fired, records it and starts the wait. An
// expression with no time left gets no timer, though its entry stays in m_jobs.
void CronScheduler::arm(const std::shared_ptr<Run>& run)
{
    const auto now = m_now();
    // From the second after the current one; never again the time just fired, should the timer have
    // woken a little early.
    Clock::time_point from = std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(1);
    std::unique_lock lock(run->mutex);
    if (run->stopped)
        return;
    // With fire_at 12:00:00 and a clock reading 11:59:59.9, `from` would be 12:00:00 again; it
    // moves on to 12:00:01.
    if (run->fire_at != Clock::time_point() && from <= run->fire_at)
        from = run->fire_at + std::chrono::seconds(1);
    const auto next = run->expression.next_at_or_after(from);
    if (!next) {
        spdlog::error("[CronScheduler] No next time for job '{}'", run->job.id);
        return;
    }
    run->fire_at = *next;
    spdlog::info("{}", firing_text(run->job));
    // The database is optional, and a failed write is ignored so that the timer is armed
    // regardless.
    if (m_database)
        (void)db::set_cron_job_next_run(*m_database, run->job.id, unix_seconds(*next));
    wait_towards_fire_time(run);
}

// The caller must hold run->mutex, since `timer` is replaced and `fire_at` read here. A wait is at
// most m_recheck long and is measured afresh on each wake, so a wall clock changed meanwhile is
// noticed by the next recheck. Rounding up avoids waking within the last millisecond, and a time
// already past gives a wait of 0.
void CronScheduler::wait_towards_fire_time(const std::shared_ptr<Run>& run)
{
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(run->fire_at - m_now()), std::chrono::milliseconds(0));
    // weak_from_this yields a usable pointer only when a shared_ptr owns the scheduler, as
    // new_cron_scheduler arranges.
    run->timer = TaskRuntime::shared().after(std::min(left, m_recheck), [scheduler = weak_from_this(), weak = std::weak_ptr<Run>(run)] {
        const auto self = scheduler.lock();
        const auto woken = weak.lock();
        if (self && woken)
            self->wake(woken);
    });
}

void CronScheduler::wake(const std::shared_ptr<Run>& run)
{
    {
        std::lock_guard lock(run->mutex);
        if (run->stopped)
            return;
        if (m_now() < run->fire_at) {
            wait_towards_fire_time(run);
            return;
        }
    }
    // Called after the lock is released, because fire and arm lock the same non-recursive mutex.
    fire(run);
}

void CronScheduler::fire(const std::shared_ptr<Run>& run)
{
    {
        // A stop may have come between wake's unlock and this point, so the flag is read again.
        // The event goes out without the lock held, which lets a handler stop this job without a
        // deadlock.
        std::lock_guard lock(run->mutex);
        if (run->stopped)
            return;
    }
    const db::CronJob& job = run->job;
    spdlog::info("[CronScheduler] Firing job '{}' for tool '{}': {} (local time: {})", job.id, job.tool_id, job.message,
                 local_clock_text("{:%Y-%m-%d %H:%M:%S}"));
    emit_json_event("cron_trigger",
                    json{{"job_id", job.id}, {"tool_id", job.tool_id}, {"message", job.message}, {"log", firing_text(job)}});
    if (m_database)
        (void)db::set_cron_job_last_run(*m_database, job.id, unix_seconds(m_now()));
    // Arming comes last, so the chain continues only after the event and the last-run time are
    // out; arm itself gives up if the job was stopped meanwhile.
    arm(run);
}

// Only the first call creates the scheduler; later calls return that same one and leave their
// `database` unused.
std::shared_ptr<CronScheduler> new_cron_scheduler(std::shared_ptr<db::Database> database)
{
    std::lock_guard lock(process_scheduler_mutex);
    if (!process_scheduler)
        process_scheduler = std::make_shared<CronScheduler>(std::move(database));
    return process_scheduler;
}

// Null until new_cron_scheduler has been called.
std::shared_ptr<CronScheduler> cron_scheduler()
{
    std::lock_guard lock(process_scheduler_mutex);
    return process_scheduler;
}

// Runs as a background task that keeps the scheduler alive until it ends. scheduler->database()
// must not be null, as it is dereferenced for each tool.
void load_cron_jobs(std::shared_ptr<CronScheduler> scheduler)
{
    TaskRuntime::shared().spawn("load cron jobs", [scheduler = std::move(scheduler)](const CancelToken&) -> Result<> {
        std::vector<db::CronJob> enabled;
        for (const auto tool_id : startup_tools) {
            auto jobs = db::list_cron_jobs(*scheduler->database(), tool_id);
            if (!jobs) {
                spdlog::error("[CronScheduler] Failed to get jobs for tool '{}': {}", tool_id, jobs.error().text);
                // A tool whose jobs can't be read is skipped, and the others still load.
                continue;
            }
            std::size_t count = 0;
            for (auto& job : *jobs)
                if (job.enabled) {
                    enabled.push_back(std::move(job));
                    ++count;
                }
            spdlog::info("[CronScheduler] Tool '{}' has {} enabled jobs", tool_id, count);
        }
        for (const auto& job : enabled)
            scheduler->schedule_job(job);
        spdlog::info("[CronScheduler] Loaded {} jobs from DB", enabled.size());
        return {};
    });
}

}  // namespace orvane::workspace
