// The git panel's operations: each runs the `git` program in a folder the caller names, waits for
// it and turns its exit code and output into a small record. Paths and refs from the page always
// follow "--", so none is read as an option; clone takes only https, ssh, scp-like and local
// sources; git never prompts. Nothing is kept between calls. Blocking, up to two minutes a run
// (ten for the network operations): call them from a task, never the command thread.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {
class CancelToken;
}

namespace orvane::workspace {

// Every call takes a `cancel` token (raised: git is ended at once) and answers a git that did not
// end by itself (a time-out, a signal, a cancel) with that reason, never with an empty record. The
// reading calls (status, log, diff, branches, the web address) start nothing the repository's own
// configuration names: no file-system monitor hook, pager, external diff, text conversion, filter
// driver or signature check. A commit, pull and push keep the repository's hooks.

// {"is_repo", "branch", "files", "staged_count", "modified_count", "untracked_count", "ahead", "behind",
// "workspace_dir"}; a submodule counts as changed only when its recorded commit differs.
Result<ordered_json> git_status(const std::string& dir, const CancelToken* cancel = nullptr);
// {"success", "commits": [{"hash", "short_hash", "message", "author", "date"}], "stdout"}
ordered_json git_log(const std::string& dir, std::uint64_t count, const CancelToken* cancel = nullptr);
// {"success", "diff", "message"}; a regular file of over 64 MiB is not handed to git, and the message
// says "无法显示差异: 文件过大（{size} 字节，上限 64 MiB）".
ordered_json git_diff_file(const std::string& dir, const std::string& path, const CancelToken* cancel = nullptr);
// {"success", "current", "branches", "message"}
ordered_json git_branches(const std::string& dir, const CancelToken* cancel = nullptr);
// The web address of the `origin` remote (GitHub's SSH form turned into its HTTPS form).
Result<std::string> github_url(const std::string& dir, const CancelToken* cancel = nullptr);
// {"success", "message", "stdout", "stderr"}
ordered_json git_commit(const std::string& dir, const std::string& message, const CancelToken* cancel = nullptr);
// {"success", "message"}
ordered_json git_init(const std::string& dir, const CancelToken* cancel = nullptr);
// The network operations wait for the remote up to ten minutes.
ordered_json git_pull(const std::string& dir, const CancelToken* cancel = nullptr);
ordered_json git_push(const std::string& dir, const CancelToken* cancel = nullptr);
ordered_json git_clone(const std::string& url, const std::string& dir, const CancelToken* cancel = nullptr);

// Whether `url` names a source clone may use: https://, ssh://, user@host:path, or a local path.
bool is_clone_source_allowed(std::string_view url);

// One `--pretty=format:%H|%h|%s|%an|%ad` line: the hashes and the date never hold "|", so the
// subject keeps every "|" between them. False for a line of fewer than four fields.
struct GitLogLine {
    std::string hash, short_hash, message, author, date;
};
bool parse_git_log_line(std::string_view line, GitLogLine& out);

}  // namespace orvane::workspace
