// Recording a skill use: the database row, the "skill-invoked" event, and two trace lines in the
// private temporary folder around the emission.
#include "skills/library/installed_skills.h"

#include "core/events.h"
#include "core/json.h"
#include "db/agent/skill_invoke_log.h"
#include "platform/private_temp.h"

#include <chrono>
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace orvane::skills {

namespace {

constexpr std::int64_t repeat_window_seconds = 5;

// `format` is known only at run time, so it must go through fmt::runtime; a malformed one throws
// here instead of failing the build.
std::string local_time(const char* format)
{
    return fmt::format(fmt::runtime(format), fmt::localtime(std::time(nullptr)));
}

std::string clock_with_millis()
{
    // One reading of the clock feeds both parts, so the milliseconds belong to the second printed
    // before them. The remainder by 1000 is padded to three digits: a count of 61007 ms ends in
    // ".007".
    const auto now = std::chrono::system_clock::now();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return fmt::format("{:%H:%M:%S}.{:03}", fmt::localtime(std::chrono::system_clock::to_time_t(now)), millis);
}

// A lost trace line never matters to the caller.
void trace(const std::string& line)
{
    auto fd = platform::open_private_temp_file("tarnwell_skill_invoke_debug.log", O_WRONLY | O_APPEND | O_CREAT);
    if (!fd)
        return;
    // The result is taken only to be ignored: a failed or short write loses trace text and nothing
    // else.
    [[maybe_unused]] auto written = ::write(*fd, line.data(), line.size());
    ::close(*fd);
}

}  // namespace

Result<std::int64_t> record_skill_use(const db::Database& db, std::string_view tool_id, std::string_view slug,
                                      std::string_view name)
{
    auto id = db::record_skill_invoke(db, tool_id, slug, name, repeat_window_seconds);
    if (!id)
        return fail(fmt::format("DB insert failed: {}", id.error().text), id.error().detail);
    // Pruning follows only a positive id, and its result is dropped, so a failed cleanup does not
    // turn a recorded use into an error.
    if (*id > 0)
        (void)db::prune_skill_invoke_log(db);

    // Built once, so the trace line and the event carry the same payload and time. This runs
    // whatever the id is; only a failed insert keeps the event from going out.
    const json payload = {{"created_at", local_time("{:%Y-%m-%dT%H:%M:%S}")},
                          {"id", *id},
                          {"skill_name", name},
                          {"skill_slug", slug},
                          {"tool_id", tool_id}};
    trace(fmt::format("[{}] about to emit skill-invoked, payload={}\n", clock_with_millis(), dump_json(payload)));
    emit_json_event("skill-invoked", payload);
    trace(fmt::format("[{}] emit result: Ok(())\n", clock_with_millis()));
    return *id;
}

void log_skill_invoke(const db::Database& db, std::string_view tool_id, std::string_view slug, std::string_view name)
{
    if (auto recorded = record_skill_use(db, tool_id, slug, name); !recorded)
        spdlog::warn("[skills] skill use of '{}' not recorded: {}", slug, recorded.error().detail);
}

}  // namespace orvane::skills
