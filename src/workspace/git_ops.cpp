#include "workspace/git_ops.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/text/text_lines.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <vector>

namespace orvane::workspace {

namespace fs = std::filesystem;

namespace {

// Local operations end well within this; pull, push and clone wait for the network longer. Git
// never prompts (GIT_TERMINAL_PROMPT=0), so these only bound a dead peer or a stuck repository.
constexpr std::chrono::seconds local_limit{120};
constexpr std::chrono::seconds network_limit{600};
// Of git's answer, what the panel can show: a diff of a large generated file, or a status of a
// folder of many untracked files, would otherwise be held whole, several times over.
constexpr std::size_t output_limit = 8u << 20;
// A working file larger than this is not diffed: git would read it whole (to hash it) on the command
// thread before it could say anything, and no panel shows such a diff.
constexpr std::uintmax_t max_diffed_file_bytes = 64u << 20;

constexpr std::string_view github_ssh_prefix = "git@github.com:";
constexpr std::string_view github_https_prefix = "https://github.com/";

std::int32_t count_or_zero(std::string_view text)
{
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// What a run may start of the commands a repository's own configuration names. The reading calls
// (status, log, branches, diff, the remote's address) start none of them, since a folder received
// as an archive brings its .git/config along; a commit, pull or push the user asks for keeps the
// repository's hooks and helpers, as git on the command line would.
enum class RepositoryCommands { Refused, Kept };

struct GitRun {
    bool started = false;
    std::string start_error;  // when not started
    bool success = false;
    std::string out;  // whole lines only when cut
    std::string err;
    bool cut = false;  // `out` stops short of output_limit
    // Non-empty when git did not end by itself (a time-out, a signal, a cancel): the text the user
    // reads. Its output is then partial, so no answer is made of it.
    std::string abandoned;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The arguments that keep a reading run from starting what the repository names: no pager, no
// file-system monitor hook. Diff and filter drivers are switched off per command and by
// filter_overrides. And no colour, whatever the repository's settings say: each command's own
// setting wins over color.ui, so every one a reading call may meet is set (the commands that have
// it pass --no-color as well).
constexpr std::array<std::string_view, 15> reading_arguments = {
    "--no-pager", "-c", "core.fsmonitor=false", "-c", "color.ui=never",   "-c", "color.branch=never",
    "-c",         "color.diff=never",           "-c", "color.status=never", "-c", "color.grep=never",
    "-c",         "color.showBranch=never"};

GitRun run_git(const std::string& dir, std::vector<std::string> arguments, RepositoryCommands commands,
               std::chrono::seconds limit = local_limit, const CancelToken* cancel = nullptr,
               const Environment& extra_environment = {})
{
    SpawnOptions options;
    // No "ext::" or other command-running transport, whatever the repository's configuration says.
    // Paths come out as UTF-8 text, not as octal escapes of every byte above 0x7f.
    options.argv = {"git", "-c", "protocol.ext.allow=never", "-c", "core.quotePath=false"};
    if (commands == RepositoryCommands::Refused)
        options.argv.insert(options.argv.end(), reading_arguments.begin(), reading_arguments.end());
    options.argv.insert(options.argv.end(), std::make_move_iterator(arguments.begin()),
                        std::make_move_iterator(arguments.end()));
    options.working_directory = dir;
    options.set_environment = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}};
    options.set_environment.insert(extra_environment.begin(), extra_environment.end());
    options.stdin_mode = Stdio::Null;
    RunOptions run;
    run.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    run.capture_limit = output_limit;
    run.cancel = cancel;
    GitRun result;
    auto captured = run_captured(std::move(options), run);
    if (!captured) {
        result.start_error = captured.error().detail.empty() ? captured.error().text
                                                             : fmt::format("{}: {}", captured.error().text, captured.error().detail);
        return result;
    }
    result.started = true;
    result.cut = captured->stdout_size > captured->stdout_text.size();
    if (result.cut)
        captured->stdout_text.resize(captured->stdout_text.rfind('\n') + 1);   // npos + 1 is 0
    result.out = lossy_utf8(captured->stdout_text);
    result.err = lossy_utf8(captured->stderr_text);
    if (captured->timed_out)
        result.abandoned = fmt::format("git 操作超时（{} 秒）", limit.count());
    else if (captured->cancelled)
        result.abandoned = "git 操作已取消";
    else if (captured->status.signal != 0)
        result.abandoned = fmt::format("git 被信号 {} 终止", captured->status.signal);
    if (!result.abandoned.empty()) {
        result.err = result.abandoned;
        return result;
    }
    result.success = captured->status.success();
    return result;
}

// The failure text of a run that did not answer: why it was not started, or why it was ended.
// Empty for a run that ended by itself.
const std::string& unanswered(const GitRun& run) { return run.started ? run.abandoned : run.start_error; }

// The configuration entries that switch off each filter driver the repository's own configuration
// (.git/config, a worktree's, and what they include) defines, as git's GIT_CONFIG_* variables,
// after any the program was started with. A driver the user set up in their own ~/.gitconfig or
// the system's stays, so files such as Git LFS's still read as unchanged. Fails with the text of a
// run that did not answer.
Result<Environment> filter_overrides(const std::string& dir, const CancelToken* cancel)
{
    const GitRun run = run_git(dir, {"config", "--show-scope", "--name-only", "-z", "--get-regexp", "^filter\\."},
                               RepositoryCommands::Refused, local_limit, cancel);
    if (!unanswered(run).empty())
        return fail(unanswered(run));
    // Exit code 1: no filter at all. Any other failure (a broken configuration) fails the real run too.
    std::vector<std::string> names;
    std::string_view rest = run.out;
    while (!rest.empty()) {
        const auto scope_end = rest.find('\0');
        if (scope_end == std::string_view::npos)
            break;
        const auto scope = rest.substr(0, scope_end);
        rest.remove_prefix(scope_end + 1);
        const auto key_end = rest.find('\0');
        const auto key = rest.substr(0, key_end);
        rest.remove_prefix(key_end == std::string_view::npos ? rest.size() : key_end + 1);
        // "filter.<name>.<variable>": the name, which may hold dots, lies between the first and the last.
        const auto first = key.find('.');
        const auto last = key.rfind('.');
        if (scope == "system" || scope == "global" || scope == "command" || first == last)
            continue;
        std::string name(key.substr(first + 1, last - first - 1));
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    Environment environment;
    if (names.empty())
        return environment;
    int count = 0;
    if (const char* inherited = std::getenv("GIT_CONFIG_COUNT"))
        count = std::max(0, count_or_zero(inherited));
    // An empty command is no filter; a driver marked required would otherwise make git refuse the file.
    for (const auto& name : names)
        for (const auto& [variable, value] : {std::pair{"clean", ""}, {"smudge", ""}, {"process", ""}, {"required", "false"}}) {
            environment.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", count), fmt::format("filter.{}.{}", name, variable));
            environment.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", count), value);
            ++count;
        }
    environment.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
    return environment;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// The environment of a run that may reach a remote: ssh in batch mode, so it asks for nothing (a
// host key, a password, a key's passphrase) and fails at once instead, as git itself does with
// GIT_TERMINAL_PROMPT=0. Nothing where the user names their own ssh command (GIT_SSH_COMMAND,
// GIT_SSH or core.sshCommand): that one still has no terminal to ask on, as no child of the program
// has one.
Environment remote_environment(const std::string& dir, const CancelToken* cancel)
{
    if (std::getenv("GIT_SSH_COMMAND") || std::getenv("GIT_SSH"))
        return {};
    const GitRun configured = run_git(dir, {"config", "--get", "core.sshCommand"}, RepositoryCommands::Refused,
                                      local_limit, cancel);
    if (configured.success && !trimmed(configured.out).empty())
        return {};
    return {{"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"}};
}

// A failed remote run's text, with why it did not ask when it failed for want of an answer.
std::string remote_failure(const std::string& err)
{
    std::string text = trimmed(err);
    if (text.find("Host key verification failed") != std::string::npos)
        text += "\n（本程序不替 ssh 询问是否信任新主机：请先在终端里用 ssh 连接该主机一次，确认其密钥）";
    else if (text.find("terminal prompts disabled") != std::string::npos ||
             text.find("could not read Username") != std::string::npos ||
             text.find("could not read Password") != std::string::npos)
        text += "\n（本程序不在终端询问用户名或密码：请配置 git 凭据助手，或改用 SSH 密钥）";
    else if (text.find("Permission denied (") != std::string::npos)
        text += "\n（本程序不替 ssh 询问密码或密钥口令：请使用 ssh-agent 中的密钥或无口令的密钥）";
    return text;
}

std::vector<std::string_view> split_bars(std::string_view line)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = line.find('|');
        parts.push_back(line.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        line.remove_prefix(at + 1);
    }
}

// The current branch ("HEAD" when detached), null when git names none (no commit yet); fails with
// the text of a run that did not answer.
Result<ordered_json> branch_or_null(const std::string& dir, const CancelToken* cancel)
{
    const GitRun run = run_git(dir, {"rev-parse", "--abbrev-ref", "HEAD"}, RepositoryCommands::Refused, local_limit, cancel);
    if (run.started && !run.abandoned.empty())
        return fail(run.abandoned);
    if (!run.success)
        return ordered_json(nullptr);
    return ordered_json(trimmed(run.out));
}

ordered_json op_result(bool success, std::string message)
{
    return ordered_json{{"success", success}, {"message", std::move(message)}};
}

// Reads one path of a status line at `text`'s start: git's C-style quoted form (which it still
// uses for a name with a space, a quote, a backslash or a control character) as the name itself,
// else the bare text up to `stop`. Moves `text` past what it read.
std::string take_status_path(std::string_view& text, std::string_view stop)
{
    if (!text.starts_with('"')) {
        const auto end = stop.empty() ? std::string_view::npos : text.find(stop);
        std::string path(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        return path;
    }
    std::string path;
    std::size_t at = 1;
    while (at < text.size() && text[at] != '"') {
        char c = text[at++];
        if (c == '\\' && at < text.size()) {
            const char e = text[at++];
            switch (e) {
            case 'a': c = '\a'; break;
            case 'b': c = '\b'; break;
            case 't': c = '\t'; break;
            case 'n': c = '\n'; break;
            case 'v': c = '\v'; break;
            case 'f': c = '\f'; break;
            case 'r': c = '\r'; break;
            default:
                if (e >= '0' && e <= '3' && at + 1 < text.size() && text[at] >= '0' && text[at] <= '7' &&
                    text[at + 1] >= '0' && text[at + 1] <= '7') {
                    c = char(((e - '0') << 6) | ((text[at] - '0') << 3) | (text[at + 1] - '0'));
                    at += 2;
                } else {
                    c = e;  // \" and \\ and anything else stand for themselves
                }
            }
        }
        path.push_back(c);
    }
    text.remove_prefix(std::min(at + 1, text.size()));
    return path;
}

// The path field of a status line: the name as it is on disk; for a rename or copy ("R" or "C")
// git's form "old -> new" with each side read so.
std::string status_path(std::string_view field, bool renamed)
{
    constexpr std::string_view arrow = " -> ";
    if (!renamed)
        return lossy_utf8(take_status_path(field, {}));
    std::string from = take_status_path(field, arrow);
    if (!field.starts_with(arrow))
        return lossy_utf8(from + std::string(field));
    field.remove_prefix(arrow.size());
    return lossy_utf8(fmt::format("{}{}{}", from, arrow, take_status_path(field, {})));
}

}  // namespace

bool parse_git_log_line(std::string_view line, GitLogLine& out)
{
    const auto parts = split_bars(line);
    if (parts.size() < 4)
        return false;
    out.hash = parts[0];
    out.short_hash = parts[1];
    if (parts.size() == 4) {
        out.message = parts[2];
        out.author = parts[3];
        out.date.clear();
        return true;
    }
    // hash | short | subject (which may hold "|") | author | date
    out.date = parts.back();
    out.author = parts[parts.size() - 2];
    const auto subject_begin = parts[2].data() - line.data();
    const auto subject_end = parts[parts.size() - 2].data() - 1 - line.data();
    out.message = line.substr(std::size_t(subject_begin), std::size_t(subject_end - subject_begin));
    return true;
}

Result<ordered_json> git_status(const std::string& dir, const CancelToken* cancel)
{
    ordered_json status = ordered_json::object();
    status["is_repo"] = false;
    status["branch"] = nullptr;
    status["files"] = ordered_json::array();
    status["staged_count"] = 0;
    status["modified_count"] = 0;
    status["untracked_count"] = 0;
    status["ahead"] = 0;
    status["behind"] = 0;
    status["workspace_dir"] = dir;
    const GitRun inside = run_git(dir, {"rev-parse", "--is-inside-work-tree"}, RepositoryCommands::Refused, local_limit, cancel);
    if (inside.started && !inside.abandoned.empty())
        return fail(inside.abandoned);
    if (!inside.success)
        return status;
    status["is_repo"] = true;
    status["branch"] = TRY(branch_or_null(dir, cancel));

    // Listing the changes hashes files whose stat data changed, through any filter driver: those
    // the repository names are off. A submodule's changes inside its own work tree would need git
    // run in it, with its own configuration: only its recorded commit counts.
    const auto overrides = TRY(filter_overrides(dir, cancel));
    const GitRun listing = run_git(dir, {"status", "--porcelain", "-uall", "--ignore-submodules=dirty"},
                                   RepositoryCommands::Refused, local_limit, cancel, overrides);
    if (listing.started && !listing.abandoned.empty())
        return fail(listing.abandoned);
    if (listing.success) {
        std::uint64_t staged = 0, modified = 0, untracked = 0;
        for (const auto line : split_lines(listing.out, FinalReturn::Dropped)) {
            if (line.size() < 3)
                continue;
            const char x = line[0];
            const char y = line[1];
            const bool is_untracked = x == '?' && y == '?';
            const bool is_staged = x != ' ' && x != '?';
            const bool is_modified = y != ' ' && y != '?';
            if (is_untracked)
                ++untracked;
            else if (is_staged)
                ++staged;
            else if (is_modified)
                ++modified;
            ordered_json file = ordered_json::object();
            file["index_status"] = x == ' ' ? std::string() : std::string(1, x);
            file["worktree_status"] = y == ' ' ? std::string() : std::string(1, y);
            file["path"] = status_path(line.substr(3), x == 'R' || x == 'C' || y == 'R' || y == 'C');
            file["is_untracked"] = is_untracked;
            file["is_staged"] = is_staged;
            file["is_modified"] = is_modified;
            status["files"].push_back(std::move(file));
        }
        status["staged_count"] = staged;
        status["modified_count"] = modified;
        status["untracked_count"] = untracked;
    }

    const GitRun distance = run_git(dir, {"rev-list", "--left-right", "--count", "HEAD...@{u}"},
                                    RepositoryCommands::Refused, local_limit, cancel);
    if (distance.started && !distance.abandoned.empty())
        return fail(distance.abandoned);
    if (distance.success) {
        const std::string text = trimmed(distance.out);
        std::vector<std::string_view> pieces;
        std::string_view rest = text;
        while (!rest.empty()) {
            const auto start = rest.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos)
                break;
            rest.remove_prefix(start);
            const auto end = rest.find_first_of(" \t\r\n");
            pieces.push_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
        if (pieces.size() == 2) {
            status["ahead"] = count_or_zero(pieces[0]);
            status["behind"] = count_or_zero(pieces[1]);
        }
    }
    return status;
}

ordered_json git_log(const std::string& dir, std::uint64_t count, const CancelToken* cancel)
{
    ordered_json log = ordered_json::object();
    log["success"] = false;
    log["commits"] = ordered_json::array();
    // A signature check would start the repository's gpg.program.
    const GitRun run = run_git(dir, {"log", fmt::format("-{}", count), "--no-color", "--no-show-signature",
                                     "--pretty=format:%H|%h|%s|%an|%ad", "--date=short"},
                               RepositoryCommands::Refused, local_limit, cancel);
    if (!unanswered(run).empty()) {
        log["stdout"] = unanswered(run);
        return log;
    }
    if (!run.success) {
        log["stdout"] = run.out;
        return log;
    }
    for (const auto line : split_lines(run.out, FinalReturn::Dropped)) {
        GitLogLine commit;
        if (!parse_git_log_line(line, commit))
            continue;
        log["commits"].push_back(ordered_json{{"hash", commit.hash},
                                              {"short_hash", commit.short_hash},
                                              {"message", commit.message},
                                              {"author", commit.author},
                                              {"date", commit.date}});
    }
    log["success"] = true;
    log["stdout"] = "";
    return log;
}

ordered_json git_diff_file(const std::string& dir, const std::string& path, const CancelToken* cancel)
{
    auto diff = [](bool success, std::string text, std::string message) {
        return ordered_json{{"success", success}, {"diff", std::move(text)}, {"message", std::move(message)}};
    };
    auto shown = [](const GitRun& run) {
        return run.cut ? fmt::format("{}… 差异超过 {} MiB，其余部分未显示\n", run.out, output_limit >> 20) : run.out;
    };
    // Git diffs a link as its text and passes over a pipe or device; only a large regular file costs.
    const fs::path file = fs::path(path).is_absolute() ? fs::path(path) : fs::path(dir) / path;
    if (struct stat info {}; ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                             static_cast<std::uintmax_t>(info.st_size) > max_diffed_file_bytes)
        return diff(false, "", fmt::format("无法显示差异: {}", file_error_text(FileError{
                                                EFBIG, static_cast<std::uintmax_t>(info.st_size), max_diffed_file_bytes})));
    const auto overrides = filter_overrides(dir, cancel);
    if (!overrides)
        return diff(false, "", overrides.error().text);
    // The patch is git's own: no external diff program, no text conversion, no diff run inside a
    // submodule, and no filter driver the repository names.
    const auto diff_run = [&](std::vector<std::string> revision) {
        std::vector<std::string> arguments = {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--submodule=short",
                                              "--ignore-submodules=dirty"};
        arguments.insert(arguments.end(), revision.begin(), revision.end());
        arguments.insert(arguments.end(), {"--", path});
        return run_git(dir, std::move(arguments), RepositoryCommands::Refused, local_limit, cancel, *overrides);
    };
    const GitRun against_head = diff_run({"HEAD"});
    if (!unanswered(against_head).empty())
        return diff(false, "", unanswered(against_head));
    if (against_head.success)
        return diff(true, shown(against_head), "");
    // No commit yet: compare the working file with the index.
    const GitRun against_index = diff_run({});
    if (!unanswered(against_index).empty())
        return diff(false, "", unanswered(against_index));
    if (against_index.success)
        return diff(true, shown(against_index), "");
    return diff(false, "", against_index.err);
}

ordered_json git_branches(const std::string& dir, const CancelToken* cancel)
{
    ordered_json answer = ordered_json::object();
    answer["success"] = false;
    answer["current"] = nullptr;
    answer["branches"] = ordered_json::array();
    const GitRun run = run_git(dir, {"branch", "-a", "--no-color", "--no-column"}, RepositoryCommands::Refused, local_limit, cancel);
    if (!run.started || !run.success) {
        answer["message"] = run.started ? (run.abandoned.empty() ? trimmed(run.err) : run.abandoned) : run.start_error;
        return answer;
    }
    const auto current = branch_or_null(dir, cancel);
    if (!current) {
        answer["message"] = current.error().text;
        return answer;
    }
    answer["current"] = *current;
    for (const auto line : split_lines(run.out, FinalReturn::Dropped)) {
        const auto start = line.find_first_not_of("* ");
        answer["branches"].push_back(std::string(start == std::string_view::npos ? std::string_view() : line.substr(start)));
    }
    answer["success"] = true;
    answer["message"] = "";
    return answer;
}

Result<std::string> github_url(const std::string& dir, const CancelToken* cancel)
{
    const GitRun run = run_git(dir, {"remote", "get-url", "origin"}, RepositoryCommands::Refused, local_limit, cancel);
    if (!unanswered(run).empty())
        return fail(unanswered(run));
    if (!run.success)
        return fail(run.err);
    std::string url = trimmed(run.out);
    if (url.starts_with(github_ssh_prefix))
        url = std::string(github_https_prefix) + url.substr(github_ssh_prefix.size());
    if (url.starts_with(github_https_prefix) && url.ends_with(".git"))
        url.resize(url.size() - 4);
    return url;
}

ordered_json git_commit(const std::string& dir, const std::string& message, const CancelToken* cancel)
{
    auto answer = [](bool success, std::string text, std::string out, std::string err) {
        return ordered_json{{"success", success}, {"message", std::move(text)}, {"stdout", std::move(out)}, {"stderr", std::move(err)}};
    };
    if (trimmed(message).empty())
        return answer(false, "Message cannot be empty", "", "");
    const GitRun run = run_git(dir, {"commit", "-m", message}, RepositoryCommands::Kept, local_limit, cancel);
    if (!run.started)
        return answer(false, run.start_error, "", run.start_error);
    if (!run.abandoned.empty())
        return answer(false, run.abandoned, trimmed(run.out), run.abandoned);
    if (!run.success)
        return answer(false, trimmed(run.err), trimmed(run.out), trimmed(run.err));
    return answer(true, "Commit successful", trimmed(run.out), "");
}

ordered_json git_init(const std::string& dir, const CancelToken* cancel)
{
    const GitRun run = run_git(dir, {"init"}, RepositoryCommands::Kept, local_limit, cancel);
    if (!unanswered(run).empty())
        return op_result(false, unanswered(run));
    return run.success ? op_result(true, run.out) : op_result(false, run.err);
}

ordered_json git_pull(const std::string& dir, const CancelToken* cancel)
{
    const GitRun run = run_git(dir, {"pull"}, RepositoryCommands::Kept, network_limit, cancel,
                               remote_environment(dir, cancel));
    if (!unanswered(run).empty())
        return op_result(false, unanswered(run));
    return run.success ? op_result(true, "Pull successful") : op_result(false, remote_failure(run.err));
}

ordered_json git_push(const std::string& dir, const CancelToken* cancel)
{
    const GitRun run = run_git(dir, {"push"}, RepositoryCommands::Kept, network_limit, cancel,
                               remote_environment(dir, cancel));
    if (!unanswered(run).empty())
        return op_result(false, unanswered(run));
    return run.success ? op_result(true, "Push successful") : op_result(false, remote_failure(run.err));
}

bool is_clone_source_allowed(std::string_view url)
{
    if (url.empty() || url.front() == '-')
        return false;
    if (url.starts_with("https://") || url.starts_with("ssh://"))
        return true;
    const auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos)
        return false;
    // "transport::address" runs remote helpers (ext:: runs a command): never.
    if (url.find("::") != std::string_view::npos)
        return false;
    // The scp-like form user@host:path, as git reads it: a colon before the first slash.
    const auto colon = url.find(':');
    const auto slash = url.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
        return url.find('@') != std::string_view::npos && url.find('@') < colon && colon + 1 < url.size();
    return true;  // a local path
}

ordered_json git_clone(const std::string& url, const std::string& dir, const CancelToken* cancel)
{
    if (!is_clone_source_allowed(url))
        return op_result(false, "只能克隆 https://、ssh://、git@主机:路径 形式的地址或本地路径");
    const GitRun run = run_git(dir, {"clone", "--", url}, RepositoryCommands::Kept, network_limit, cancel,
                               remote_environment(dir, cancel));
    if (!unanswered(run).empty())
        return op_result(false, unanswered(run));
    return run.success ? op_result(true, run.out) : op_result(false, remote_failure(run.err));
}

}  // namespace orvane::workspace
