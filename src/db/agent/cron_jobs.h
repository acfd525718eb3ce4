// The scheduled jobs, one row of `cron_jobs` each: a message for one managed tool's chat and the
// cron expression that says when. Any thread; each operation takes the database lock for its
// one statement.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

struct CronJob {
    std::string id;
    std::string tool_id;
    std::string name;
    std::string cron_expr;
    std::string message;
    bool enabled = true;
    std::int64_t created_at = 0;            // Unix seconds
    std::optional<std::int64_t> last_run;   // Unix seconds of the latest firing
    std::optional<std::int64_t> next_run;   // Unix seconds of the coming one
};

// {"id", "tool_id", "name", "cron_expr", "message", "enabled", "created_at", "last_run", "next_run"}
void to_json(ordered_json& out, const CronJob& job);

// Writes all nine columns; a row with the same id is replaced whole.
Result<> save_cron_job(const Database& database, const CronJob& job);
// The jobs of one tool, or of every tool for an empty id, newest `created_at` first. A row that
// cannot be read fails the whole list.
Result<std::vector<CronJob>> list_cron_jobs(const Database& database, std::string_view tool_id);
// These succeed, changing nothing, when no row has the id.
Result<> remove_cron_job(const Database& database, std::string_view id);
Result<> set_cron_job_enabled(const Database& database, std::string_view id, bool enabled);
Result<> set_cron_job_next_run(const Database& database, std::string_view id, std::int64_t unix_seconds);
Result<> set_cron_job_last_run(const Database& database, std::string_view id, std::int64_t unix_seconds);

}  // namespace orvane::db
