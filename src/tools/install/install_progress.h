// The event "tool_install_progress" through which every installation, upgrade and download of a
// managed tool reports to the page, in its two forms: the typed record (fixed key order, optional
// numbers) and the plain step object {message, step, tool_id}. Also the process-wide cancel flag
// that `cancel_tool_install` raises. Any thread.
#pragma once
#include "core/json_fwd.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

inline constexpr std::string_view install_progress_event = "tool_install_progress";

// Whether a run reports to the page. The plain synchronous commands run silent.
enum class Progress { Silent, Events };

struct ToolInstallProgress {
    std::string tool_id;
    std::string step;
    std::string message;
    std::optional<double> progress;            // percent, 0 to 99.9; completion is the step "done"
    std::optional<std::uint64_t> bytes;        // transferred so far
    std::optional<std::uint64_t> total_bytes;  // expected in all; 0 when unknown
    std::optional<double> speed_mbps;          // average since the start, in 1,000,000 bytes per second
};

// A record with only the three texts.
ToolInstallProgress new_tool_install_progress(std::string_view tool_id, std::string_view step, std::string_view message);
// A transfer record: `progress` is bytes / total × 100 capped at 99.9 (0 when the total is 0).
ToolInstallProgress new_download_progress(std::string_view tool_id, std::string_view step, std::string_view message,
                                          std::uint64_t bytes, std::uint64_t total_bytes, double speed_mbps);
// bytes / max(elapsed, 1 ms) / 1,000,000.
double transfer_speed_mbps(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

// {tool_id, step, message, then the present numbers}, in that order.
ordered_json serialize_tool_install_progress(const ToolInstallProgress& record);

// Sends the typed record; nothing when silent. A failure to send is dropped.
void emit_tool_install_progress(Progress, const ToolInstallProgress& record);
// Sends the plain step object; nothing when silent.
void emit_install_step(Progress, std::string_view tool_id, std::string_view step, std::string_view message);
// Sends the plain extraction percentage {message, progress, step "extracting", tool_id}.
void emit_extraction_progress(Progress, std::string_view tool_id, double percent);

// Raised by `cancel_tool_install`, cleared when an installation with progress starts, read by the
// running download, extraction and npm run between their steps.
std::atomic<bool>& install_cancel_flag();

}  // namespace orvane::tools
