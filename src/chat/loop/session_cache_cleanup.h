// Thins out the session folders of the outside agent client (~/.dizor/agents/*/sessions): files
// marked deleted, backups and lock files go, and each session keeps only its newest checkpoints.
// Only regular files directly in those folders are touched; no symlink is followed on the way
// down from ~/.dizor, and none inside is removed or counted. Command thread; takes no lock.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::chat {

struct SessionCleanupResult {
    std::uint64_t deleted_files = 0;  // removed (cleanup) or removable (estimate), all kinds
    std::uint64_t freed_bytes = 0;    // their summed sizes
    std::uint64_t kept_checkpoints = 0;
    std::uint64_t removed_checkpoints = 0;
    std::uint64_t removed_deleted = 0;
    std::uint64_t removed_bak = 0;
    std::uint64_t removed_lock = 0;
    double current_session_size_mb = 0;  // what stays besides checkpoints, MiB to one decimal
    friend bool operator==(const SessionCleanupResult&, const SessionCleanupResult&) = default;
};

// The record as JSON, members in field order.
void to_json(ordered_json& out, const SessionCleanupResult& result);

// How a file of a session folder is treated, by its name. `in_session` is true for a file whose
// name up to its first "." is at least 32 bytes long: only those can be checkpoints.
enum class SessionFileKind { Deleted, Backup, Lock, Checkpoint, Ordinary };
SessionFileKind classify_session_file(std::string_view name, bool in_session);

// ~/.dizor/agents/<agent>/sessions for every agent folder whose sessions folder is a real folder,
// in listing order; empty when the agents folder is missing or not a real folder. Never fails.
std::vector<std::filesystem::path> list_agent_session_dirs();

// Removes every deleted, backup and lock file and all but the newest `keep_checkpoints` (none: 1)
// checkpoints of each session. Counts only what was really removed: a file that could not be
// removed stays, and shows among the kept checkpoints or the remaining size. Fails with "至少保留 1
// 个 checkpoint" for 0 before looking at anything, and with "读取目录失败 {}: {}" when a session
// folder cannot be listed; removals before that stay done.
Result<SessionCleanupResult> cleanup_sessions_cache(std::optional<std::uint64_t> keep_checkpoints);

// What a cleanup keeping one checkpoint per session would answer, removing nothing; kept_checkpoints
// is the number of sessions with a checkpoint. Fails as the cleanup for a folder it cannot list.
Result<SessionCleanupResult> estimate_cleanable_space();

}  // namespace orvane::chat
