// The gateway's request log: one compact JSON line per answered request, appended to
// "{folder}/logs/api_log.jsonl". The program never reads it back.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::gateway {

struct ApiLogEntry {
    std::string tool_id;
    std::string model;
    std::uint64_t request_length = 0;
    std::uint16_t response_status = 0;
    std::uint64_t response_length = 0;  // bytes returned to the caller
    std::uint64_t duration_ms = 0;      // from the start of the handling to the upstream's head
    bool success = false;
    std::optional<std::string> error;
};

// The line for `entry` written at `now`, its members in the fixed order, ending in "\n". The
// timestamp is local time with its offset ("2026-12-15T20:01:58+08:00").
std::string api_log_line(const ApiLogEntry& entry, std::chrono::system_clock::time_point now);

// Appends the line for `entry` in one write, creating the folders and the file (mode 0600) as
// needed. Every failure is swallowed: the caller's answer never depends on the log. Any thread.
void append_api_log(const std::string& folder, const ApiLogEntry& entry);

// The same for a writer of many lines (one event loop): the file stays open between lines, so a
// line costs one write, and is opened anew when the folder changes or a few seconds have passed,
// so a log moved or deleted meanwhile is soon written again. One thread at a time.
class RequestLog {
public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void append(const std::string& folder, const ApiLogEntry& entry);

private:
    std::string m_folder;
    int m_descriptor = -1;
    std::chrono::steady_clock::time_point m_opened;
};

}  // namespace orvane::gateway
