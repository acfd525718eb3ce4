// The scheduled job commands: the table first, the running schedule second, so a job the
// scheduler cannot run is never reported as scheduled. An expression that does not parse is
// refused before anything changes.
#include "commands/workspace/workspace_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "db/agent/cron_jobs.h"
#include "workspace/cron_expression.h"
#include "workspace/cron_scheduler.h"

#include <chrono>
#include <fmt/format.h>

namespace orvane::commands {

Result<ordered_json> get_cron_jobs(Context& context, const json& args)
{
    return ordered_json(TRY(db::list_cron_jobs(*context.db, text_argument(args, "toolId"))));
}

Result<ordered_json> add_cron_job(Context& context, const json& args)
{
    db::CronJob job;
    job.id = text_argument(args, "id");
    job.tool_id = text_argument(args, "toolId");
    job.name = text_argument(args, "name");
    job.cron_expr = text_argument(args, "cronExpr");
    job.message = text_argument(args, "message");
    // Only a normalized copy is parsed. The job keeps the expression as the caller typed it, and
    // that text is what gets stored, scheduled and quoted in the error.
    if (auto parsed = workspace::CronExpression::parse(workspace::normalize_cron_expression(job.cron_expr)); !parsed)
        return fail(fmt::format("无效的 cron 表达式 '{}': {}", job.cron_expr, parsed.error().text));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before 1970 gives a negative count; the job is refused rather than stored
    // with a negative creation time.
    if (now.count() < 0)
        return fail("second time provided was later than self");
    // The cast drops the fraction: 1000.9 seconds is stored as 1000.
    job.created_at = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    TRY(db::save_cron_job(*context.db, job));
    // Without a scheduler the job is still saved and the command succeeds; nothing is started
    // here.
    if (auto scheduler = workspace::cron_scheduler())
        scheduler->schedule_job(job);
    return ordered_json(nullptr);
}

Result<ordered_json> delete_cron_job(Context& context, const json& args)
{
    const std::string& id = text_argument(args, "jobId");
    TRY(db::remove_cron_job(*context.db, id));
    // Reached only once the row is gone, so a failed removal leaves both the row and its running
    // schedule in place.
    if (auto scheduler = workspace::cron_scheduler())
        scheduler->stop_job(id);
    return ordered_json(nullptr);
}

Result<ordered_json> toggle_cron_job(Context& context, const json& args)
{
    const std::string& id = text_argument(args, "jobId");
    // Read before the table is touched: a missing or non-boolean value throws while the row still
    // has its old state.
    const bool enabled = args.at("enabled").get<bool>();
    TRY(db::set_cron_job_enabled(*context.db, id, enabled));
    auto scheduler = workspace::cron_scheduler();
    if (!scheduler)
        return ordered_json(nullptr);
    if (!enabled) {
        scheduler->stop_job(id);
        return ordered_json(nullptr);
    }
    // The request carries only an id, while schedule_job takes a whole job. The row is therefore
    // read back after the update, so the job handed over reflects the new enabled state.
    if (auto jobs = db::list_cron_jobs(*context.db, ""))
        for (const auto& job : *jobs)
            if (job.id == id)
                scheduler->schedule_job(job);
    return ordered_json(nullptr);
}

}  // namespace orvane::commands
