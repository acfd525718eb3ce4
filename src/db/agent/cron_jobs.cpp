/*
 * Stores scheduled jobs in `cron_jobs` and reads them back; nothing here decides when a job fires.
 * A job is written whole by save_cron_job and read whole by list_cron_jobs, while the three
 * setters go through update_one to change one column of one row. Each operation prepares its own
 * statement inside with_connection, and a failed prepare or step leaves through TRY as the
 * returned error. No state is kept between calls.
 */
#include "db/agent/cron_jobs.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"

#include <fmt/format.h>

namespace orvane::db {

namespace {

// list_cron_jobs reads these by position, 0 for id up to 8 for next_run, so a column added or
// moved here has to change there too.
constexpr std::string_view columns = "id, tool_id, name, cron_expr, message, enabled, created_at, last_run, next_run";

// The SQL must use ?1 for the new value and ?2 for the row id. Flags travel as integers like the
// times do.
Result<> update_one(const Database& database, std::string_view sql, std::int64_t value, std::string_view id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare(sql));
        return statement.bind(1, value).bind(2, id).run();
    });
}

}  // namespace

void to_json(ordered_json& out, const CronJob& job)
{
    out = ordered_json::object();
    out["id"] = job.id;
    out["tool_id"] = job.tool_id;
    out["name"] = job.name;
    out["cron_expr"] = job.cron_expr;
    out["message"] = job.message;
    out["enabled"] = job.enabled;
    out["created_at"] = job.created_at;
    // An absent time is written as null, so the key is present in the record either way.
    out["last_run"] = job.last_run ? ordered_json(*job.last_run) : ordered_json(nullptr);
    out["next_run"] = job.next_run ? ordered_json(*job.next_run) : ordered_json(nullptr);
}

Result<> save_cron_job(const Database& database, const CronJob& job)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // REPLACE removes the old row and inserts a new one, so the job passed in must carry its
        // last_run and next_run: an empty one overwrites a stored time with NULL.
        auto statement = TRY(connection.prepare(
            "INSERT OR REPLACE INTO cron_jobs (id, tool_id, name, cron_expr, message, enabled, created_at, last_run, "
            "next_run) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
        statement.bind(1, job.id).bind(2, job.tool_id).bind(3, job.name).bind(4, job.cron_expr).bind(5, job.message);
        statement.bind(6, job.enabled ? 1 : 0).bind(7, job.created_at);
        if (job.last_run)
            statement.bind(8, *job.last_run);
        else
            statement.bind(8, nullptr);
        if (job.next_run)
            statement.bind(9, *job.next_run);
        else
            statement.bind(9, nullptr);
        return statement.run();
    });
}

Result<std::vector<CronJob>> list_cron_jobs(const Database& database, std::string_view tool_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<CronJob>> {
        // Only the filtered text has a ?1, so the bind below repeats the same test on tool_id.
        // Jobs with equal created_at come in no fixed order.
        const std::string sql = tool_id.empty()
                                    ? fmt::format("SELECT {} FROM cron_jobs ORDER BY created_at DESC", columns)
                                    : fmt::format("SELECT {} FROM cron_jobs WHERE tool_id = ?1 ORDER BY created_at DESC", columns);
        auto statement = TRY(connection.prepare(sql));
        if (!tool_id.empty())
            statement.bind(1, tool_id);
        std::vector<CronJob> jobs;
        while (TRY(statement.step())) {
            CronJob job;
            job.id = TRY(statement.text(0));
            job.tool_id = TRY(statement.text(1));
            job.name = TRY(statement.text(2));
            job.cron_expr = TRY(statement.text(3));
            job.message = TRY(statement.text(4));
            job.enabled = TRY(statement.integer(5)) != 0;
            job.created_at = TRY(statement.integer(6));
            job.last_run = TRY(statement.optional_integer(7));
            job.next_run = TRY(statement.optional_integer(8));
            jobs.push_back(std::move(job));
        }
        return jobs;
    });
}

Result<> remove_cron_job(const Database& database, std::string_view id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare("DELETE FROM cron_jobs WHERE id = ?1"));
        return statement.bind(1, id).run();
    });
}

Result<> set_cron_job_enabled(const Database& database, std::string_view id, bool enabled)
{
    // Only the flag moves; next_run keeps its stored value when a job is switched off or on again.
    return update_one(database, "UPDATE cron_jobs SET enabled = ?1 WHERE id = ?2", enabled ? 1 : 0, id);
}

Result<> set_cron_job_next_run(const Database& database, std::string_view id, std::int64_t unix_seconds)
{
    return update_one(database, "UPDATE cron_jobs SET next_run = ?1 WHERE id = ?2", unix_seconds, id);
}

Result<> set_cron_job_last_run(const Database& database, std::string_view id, std::int64_t unix_seconds)
{
    return update_one(database, "UPDATE cron_jobs SET last_run = ?1 WHERE id = ?2", unix_seconds, id);
}

}  // namespace orvane::db
