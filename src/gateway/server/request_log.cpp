/*
 * Turns a finished request into one JSON line and puts it at the end of the log file under the
 * given folder. There are two ways in: a one-shot call that opens, writes and closes, and an
 * object that keeps its descriptor across calls. Both get their descriptor from the same opening
 * helper, build the text with api_log_line and hand it to write_line. A failed open is signalled
 * by -1 and the entry is dropped without telling the caller.
 */
#include "gateway/server/request_log.h"

#include "core/files/regular_file.h"
#include "core/json.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace orvane::gateway {

namespace {

// "%Y-%m-%dT%H:%M:%S" and the offset as "+HH:MM": strftime's %z has no colon.
std::string local_timestamp(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    // With an offset of +08:00 this yields "2026-12-15T20:01:58+0800"; the return below splits
    // before the last two characters and puts a colon between "+08" and "00".
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    const std::string_view stamp(text, length);
    if (stamp.size() < 5)
        return std::string(stamp);
    return std::string(stamp.substr(0, stamp.size() - 2)) + ":" + std::string(stamp.substr(stamp.size() - 2));
}

// The log file of `folder`, created with its folders as needed; -1 when it cannot be opened.
int open_log(const std::string& folder)
{
    const std::string logs = folder + "/logs";
    std::error_code ignored;
    // The error code overload keeps a failure from throwing; if the folders are still absent, the
    // open below fails and gives -1.
    std::filesystem::create_directories(logs, ignored);
    const std::string file = logs + "/api_log.jsonl";
    // A pipe in the log's place is refused rather than holding the request that logs.
    auto opened = open_regular_file_for_writing(file, WriteOpen::Append, 0600);
    return opened ? opened->release() : -1;
}

// One write per line, so lines of requests that end together never interleave.
void write_line(int descriptor, const std::string& line)
{
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(descriptor, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        // A zero count ends the loop like an error, since retrying without progress could spin
        // forever.
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

std::string api_log_line(const ApiLogEntry& entry, std::chrono::system_clock::time_point now)
{
    ordered_json line;
    line["timestamp"] = local_timestamp(now);
    line["tool_id"] = entry.tool_id;
    line["model"] = entry.model;
    line["request_length"] = entry.request_length;
    line["response_status"] = entry.response_status;
    line["response_length"] = entry.response_length;
    line["duration_ms"] = entry.duration_ms;
    line["success"] = entry.success;
    // The member is present even without an error, as null; both branches are ordered_json so that
    // the conditional has a single type.
    line["error"] = entry.error ? ordered_json(*entry.error) : ordered_json(nullptr);
    return dump_json(line) + "\n";
}

void append_api_log(const std::string& folder, const ApiLogEntry& entry)
{
    const int descriptor = open_log(folder);
    if (descriptor < 0)
        return;
    write_line(descriptor, api_log_line(entry, std::chrono::system_clock::now()));
    ::close(descriptor);
}

RequestLog::~RequestLog()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void RequestLog::append(const std::string& folder, const ApiLogEntry& entry)
{
    constexpr auto reopen_after = std::chrono::seconds(5);
    const auto now = std::chrono::steady_clock::now();
    // The age is taken on the steady clock, so a change of the wall clock neither delays nor
    // forces a reopening. After a failed open the descriptor stays -1, so the next call tries
    // again without waiting out the interval.
    if (m_descriptor < 0 || folder != m_folder || now - m_opened >= reopen_after) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = open_log(folder);
        m_folder = folder;
        m_opened = now;
    }
    if (m_descriptor >= 0)
        write_line(m_descriptor, api_log_line(entry, std::chrono::system_clock::now()));
}

}  // namespace orvane::gateway
