// The trace of each chat session: a JSON Lines file per session in ~/.orvane/sessions, to which
// the chat loop, the retrying request and the sub-agents append events and which the replay view
// reads back; and the live trace nodes and session-start event sent to the page.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::chat {

// ~/.orvane/sessions ("./.orvane/sessions" when the home folder is unknown). Missing folders are
// created with mode 0700; a failure to create them is ignored here and shows when the file opens.
std::filesystem::path session_log_dir();

// Every character of `session_id` that is not a Unicode letter (Alphabetic) or number (Nd, Nl, No)
// or "-" becomes "_"; so do bytes that are not UTF-8. No result can name a path outside the folder
// ("." and "/" are replaced). Idempotent; may be empty.
std::string sanitize_session_file_name(std::string_view session_id);

// session_log_dir() / (sanitised id + ".jsonl"), creating the folder.
std::filesystem::path session_log_path(std::string_view session_id);

// One line of a trace file: {"data","kind","session_id","ts"} compact, keys sorted at every level,
// non-ASCII as UTF-8, ending in one "\n".
std::string session_event_line(std::string_view session_id, std::string_view kind, const json& data,
                               std::chrono::system_clock::time_point when);

// Appends one event line, stamped now, to the session's file (created with mode 0600; a symlink at
// its name is refused). The file is opened, written with one append and closed per call, so lines
// of concurrent writers never mix. Failures are logged as warnings and never reach the caller.
// Any thread.
void append_session_event(std::string_view session_id, std::string_view kind, json data);

// Removes the session's trace file (anything but a regular file at its name stays) and keeps any
// later event of the session out of the folder for the rest of the run, so a chat still ending
// there writes none. A missing file is no failure; an unlink that fails gives "删除会话日志失败: {}".
// Any thread.
Result<> remove_session_trace(std::string_view session_id);

// The trace files as (session name, last write in Unix seconds, 0 before the epoch), newest first,
// ties in listing order. The name is the file name without every trailing ".jsonl"; names that are
// not UTF-8 or do not end in ".jsonl" are skipped. An unreadable folder gives an empty list.
std::vector<std::pair<std::string, std::int64_t>> list_session_traces();

// The session's file read back: every line that parses as JSON (of any kind), in file order; blank,
// cut-off and other bad lines are skipped. Fails with "读取会话日志失败: {}" and the system's
// description when the file cannot be read.
Result<ordered_json> replay_session_trace(std::string_view session_id);

// One step of the live agent trace, sent to the page as event "trace_node".
struct TraceNode {
    std::string id;
    std::optional<std::string> parent_id;
    std::string session_id;
    std::string role;
    std::optional<std::string> name;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::uint64_t> duration_ms;
    bool is_sidechain = false;  // a delegated sub-agent's step rather than the main conversation's
    std::uint32_t round = 0;    // counted from 1
    std::string status;
};

inline constexpr const char* trace_node_event = "trace_node";
inline constexpr const char* trace_session_start_event = "trace_session_start";

// All eleven members, absent ones null; `json` sorts them as every event payload.
json trace_node_to_json(const TraceNode& node);

// Sends "trace_node" with the node.
void emit_trace_node(const TraceNode& node);
// Sends "trace_session_start" with {"session_id": id}. A chat calls it once at its start, after
// lowering its stop flag and before it writes "SessionStart" into the file.
void emit_trace_session_start(std::string_view session_id);

}  // namespace orvane::chat
