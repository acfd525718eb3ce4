// What npm says while it installs, in the user's words: its log lines (standard error, at log level
// "info") turned into one readable step each, the summary of its `--json` answer, and the failures
// that mean its registry cannot be reached. Pure text work; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::tools {

// One readable progress line: a step of the "tool_install_progress" event and its message.
struct NpmStep {
    std::string step;     // "resolving", "downloading" or "progress"
    std::string message;  // what npm is doing, with the package and version
};

// The step a log line of npm reports, or none for the lines the user need not see:
//   "npm http fetch GET 200 {registry}/@openai%2fcodex 83ms"     → resolving "已获取 @openai/codex 的版本信息"
//   "npm http fetch GET 200 {…}/codex/-/codex-1.0.1.tgz 10ms"    → downloading "已下载 @openai/codex 1.0.1"
//   "npm http cache @openai/codex@{…}/codex-1.0.1.tgz 0ms (cache hit)" → downloading "已从缓存取得 …"
//   "npm info run @openai/codex@1.0.1 postinstall {folder} {command}" → progress "正在运行 … 的 postinstall 脚本..."
std::optional<NpmStep> npm_step_of_line(std::string_view line);

// The steps of npm's log lines in their order, as one run prints them. npm logs a tarball it looks
// for in its cache as a "cache hit" before it has looked; when a fetch of the same tarball follows,
// the cache did not have it. Such a line becomes a step only when npm has ended without that fetch.
// One reader per run, on one thread.
class NpmStepReader {
public:
    // The steps `line` completes: none, or one.
    std::optional<NpmStep> read(std::string_view line);
    // The cache reads that no fetch followed, once npm has ended.
    std::vector<NpmStep> finish();

private:
    std::vector<std::pair<std::string, NpmStep>> m_cache_reads;  // the tarball's address, the step
};

// Whether the line shows an answer from a registry (a status, or the cache standing in for one).
bool npm_line_is_answer(std::string_view line);

// A request npm could not make: "npm http fetch GET {url} attempt 1 failed with ECONNREFUSED".
struct NpmFetchFailure {
    std::string url;
    std::string code;
};
// The failed attempt the line reports, when its code says the registry cannot be reached at all
// (see unreachable_registry_reason); none for other lines and other codes.
std::optional<NpmFetchFailure> npm_unreachable_attempt(std::string_view line);

// The user's words for a network error code that means no registry answers: ECONNREFUSED,
// ENOTFOUND, EAI_AGAIN, ETIMEDOUT, ENETUNREACH, EHOSTUNREACH and the TLS certificate errors; none
// for any other code.
std::optional<std::string> unreachable_registry_reason(std::string_view code);

// "scheme://host[:port]" of `url`, or `url` itself when it has no "://".
std::string url_origin(std::string_view url);

// "无法连接 npm 仓库 {registry}: {reason}", with one "/" at the registry's end dropped.
std::string unreachable_registry_text(std::string_view registry, std::string_view reason);

// The final failure npm reported on standard error when it is one of the codes above ("npm error
// code ENOTFOUND" and the "request to {url} failed" line): its unreachable_registry_text, naming the
// origin of that request, else `fallback_registry`; none for every other failure.
std::optional<std::string> npm_unreachable_failure(std::string_view npm_stderr, std::string_view fallback_registry);

// From npm's `--json` answer to `npm install -g`: "已安装 {name} {version}" for the entry of `name`
// that was added, "已更新 {name} {from} → {to}" for one that changed; none when the answer does not
// say (not JSON, an error object, another package).
std::optional<std::string> npm_install_summary(std::string_view json_answer, std::string_view name);

// The version npm's `--json` answer says it put in place for `name`: its "add" entry's, else its
// "change" entry's new one; none when the answer does not say.
std::optional<std::string> npm_installed_version(std::string_view json_answer, std::string_view name);

// npm's warning that `name` wants another Node.js than the one it runs on ("npm warn EBADENGINE"
// with the package, required and current lines) in the user's words: "{name} {version} 要求
// Node.js {required}，当前为 {current}，可能无法运行"; none without such a warning for `name`.
std::optional<std::string> npm_engine_warning(std::string_view npm_stderr, std::string_view name);

}  // namespace orvane::tools
