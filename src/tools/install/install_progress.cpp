/*
 * Turns the state of an installation into progress events. Records with byte counts are built
 * first, then serialized and sent, while plain steps and unpacking progress are sent directly.
 * Nothing is sent unless the caller's Progress value is Events. The cancel flag kept here plays no
 * part in the sending.
 */
#include "tools/install/install_progress.h"

#include "core/events.h"
#include "core/json.h"

#include <algorithm>
#include <fmt/format.h>

namespace orvane::tools {

namespace {

// The percentage stops short of 100, so completion has to be told by the step instead.
double capped_percent(double percent) { return std::min(percent, 99.9); }

}  // namespace

ToolInstallProgress new_tool_install_progress(std::string_view tool_id, std::string_view step, std::string_view message)
{
    return {std::string(tool_id), std::string(step), std::string(message), {}, {}, {}, {}};
}

ToolInstallProgress new_download_progress(std::string_view tool_id, std::string_view step, std::string_view message,
                                          std::uint64_t bytes, std::uint64_t total_bytes, double speed_mbps)
{
    auto record = new_tool_install_progress(tool_id, step, message);
    // 50 of 200 bytes give 25.0 and 200 of 200 give 99.9; a total of 0 gives 0.0 rather than a
    // division by zero.
    record.progress = total_bytes == 0 ? 0.0 : capped_percent(double(bytes) / double(total_bytes) * 100.0);
    record.bytes = bytes;
    record.total_bytes = total_bytes;
    record.speed_mbps = speed_mbps;
    return record;
}

double transfer_speed_mbps(std::uint64_t bytes, std::chrono::nanoseconds elapsed)
{
    // The floor of 1 ms avoids a division by zero. The result is in millions of bytes per second:
    // 5,000,000 bytes in 2 s give 2.5.
    const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
    return double(bytes) / seconds / 1'000'000.0;
}

ordered_json serialize_tool_install_progress(const ToolInstallProgress& record)
{
    ordered_json object = {{"tool_id", record.tool_id}, {"step", record.step}, {"message", record.message}};
    // Fields without a value are left out, not written as null; a progress of 0.0 has a value and
    // is written.
    if (record.progress)
        object["progress"] = *record.progress;
    if (record.bytes)
        object["bytes"] = *record.bytes;
    if (record.total_bytes)
        object["total_bytes"] = *record.total_bytes;
    if (record.speed_mbps)
        object["speed_mbps"] = *record.speed_mbps;
    return object;
}

void emit_tool_install_progress(Progress progress, const ToolInstallProgress& record)
{
    if (progress == Progress::Events)
        emit_ordered_json_event(install_progress_event, serialize_tool_install_progress(record));
}

void emit_install_step(Progress progress, std::string_view tool_id, std::string_view step, std::string_view message)
{
    if (progress == Progress::Events)
        emit_json_event(install_progress_event, json{{"tool_id", tool_id}, {"step", step}, {"message", message}});
}

void emit_extraction_progress(Progress progress, std::string_view tool_id, double percent)
{
    if (progress != Progress::Events)
        return;
    // Capped once, so that the message and the number agree.
    const double shown = capped_percent(percent);
    emit_json_event(install_progress_event, json{{"tool_id", tool_id},
                                                 {"step", "extracting"},
                                                 {"message", fmt::format("正在解压... {:.1f}%", shown)},
                                                 {"progress", shown}});
}

// One flag for the whole process, created false on first use; being atomic, it can be set on one
// thread and read on another.
std::atomic<bool>& install_cancel_flag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace orvane::tools
