#include "harness/plugins/shell_tool.h"

#include "core/json.h"
#include "core/process/child_process.h"
#include "core/task_runtime.h"
#include "core/text/utf8.h"
#include "db/store/settings.h"
#include "harness/permissions/command_boundary.h"
#include "harness/permissions/command_classifier.h"
#include "harness/permissions/path_sandbox.h"
#include "harness/permissions/permission_gate.h"
#include "harness/tool_registry.h"
#include "harness/tool_stop.h"
#include "harness/workdir.h"

#include <fmt/format.h>

#include <algorithm>

#include <unistd.h>

namespace orvane::harness {

namespace {

constexpr std::size_t output_limit = 8000;
// What is kept of each stream while the command runs; the tool shows 8000 bytes of it at most,
// and the note counts every byte the stream carried.
constexpr std::size_t capture_limit = 1 << 20;
// What a stopped command's group has between SIGTERM and SIGKILL: the stop ends it within a second.
constexpr std::chrono::milliseconds stop_grace{300};

bool only_white_space(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The cut that keeps at most `limit` bytes without splitting a character.
std::size_t character_boundary(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return cut;
}

std::string output_text(const CapturedRun& run)
{
    const std::string out = lossy_utf8(run.stdout_text);
    const std::string err = lossy_utf8(run.stderr_text);
    std::string text;
    std::uint64_t total = 0;
    if (!only_white_space(out)) {
        text = "--- stdout ---\n" + out;
        total += text.size() - out.size() + std::max<std::uint64_t>(run.stdout_size, out.size());
    }
    if (!only_white_space(err)) {
        const std::size_t before = text.size();
        text += "\n--- stderr ---\n" + err;
        total += text.size() - before - err.size() + std::max<std::uint64_t>(run.stderr_size, err.size());
    }
    if (text.empty())
        return "(无输出)";
    if (total <= output_limit)
        return text;
    return fmt::format("{}\n\n... [输出已截断，共 {} 字符，显示前 {} 字符]",
                       std::string_view(text).substr(0, character_boundary(text, output_limit)), total, output_limit);
}

std::chrono::seconds timeout_of(const json& args)
{
    const auto member = args.is_object() ? args.find("timeout_secs") : args.end();
    if (!args.is_object() || member == args.end() || !member->is_number_integer())
        return std::chrono::seconds(60);
    if (member->is_number_unsigned())
        return std::chrono::seconds(std::clamp<std::uint64_t>(member->get<std::uint64_t>(), 5, 300));
    const auto value = member->get<std::int64_t>();
    return value < 0 ? std::chrono::seconds(60) : std::chrono::seconds(std::clamp<std::int64_t>(value, 5, 300));
}

class CoreShellPlugin final : public ToolPlugin {
public:
    std::string_view name() const override { return "core_shell"; }
    std::vector<Capability> capabilities() const override { return {Capability::ShellExec}; }
    void tools(PluginTables& tables) const override
    {
        tables.declare_tool_capabilities(name(), "run_command", {Capability::ShellExec});
    }

    std::string call(std::string_view tool_name, commands::AppHandle* app, const db::Database& db,
                     const json& args) const override
    {
        if (tool_name != "run_command")
            return fmt::format("未知工具: {}", tool_name);
        const auto workdir = resolve_harness_workdir(db);
        const auto command_member = args.is_object() ? args.find("command") : args.end();
        const std::string command =
            args.is_object() && command_member != args.end() && command_member->is_string() ? command_member->get<std::string>() : "";
        if (only_white_space(command))
            return "command 不能为空。";
        const auto timeout = timeout_of(args);
        const std::string summary = fmt::format("执行命令（工作目录 {}）: {}", display_path(workdir), command);

        const auto deny = db::read_setting(db, "harness_cmd_deny");
        const std::string deny_words = deny && *deny ? **deny : "";
        auto review = review_command(command, deny_words, workdir, command_shell().grammar);
        if (review.verdict == CommandVerdict::Refuse)
            return fmt::format("命令被安全策略拦截（{}）: {}", review.reason, command);
        // Where the kernel bounds files but not signals, ending processes is the user's to allow.
        if (review.verdict == CommandVerdict::Run && command_boundary_available() &&
            !command_boundary_scopes_signals() && line_sends_signals(review)) {
            review.verdict = CommandVerdict::Ask;
            review.reason = "结束进程的命令，系统无法限定其范围";
        }
        // Code the classifier cannot check is the user's to allow, whatever the mode.
        const auto answer =
            review.verdict == CommandVerdict::Ask
                ? (confirm_tool_permission(app, db, "run_command",
                                           fmt::format("{}\n（{}，需要确认）", summary, review.reason), json())
                       ? PermissionAnswer::UserApproved
                       : PermissionAnswer::Refused)
                : decide_tool_permission(app, db, "run_command", summary, json());
        if (answer == PermissionAnswer::Refused)
            return "用户拒绝了本次命令执行。";
        // What the user allowed runs as they allowed it; the rest runs inside the boundary.
        if (answer == PermissionAnswer::UserApproved)
            return run_shell_command(command, workdir, timeout, current_tool_stop(), current_tool_children());
        auto boundary = CommandBoundary::open(workdir);
        if (!boundary)
            return fmt::format("命令启动失败: {}", boundary.error().text);
        auto result =
            run_shell_command(command, workdir, timeout, current_tool_stop(), current_tool_children(), boundary->get());
        // In mode "ask" a yes from the policy may be turned into the user's own, for this once.
        const auto refused = *boundary ? (*boundary)->refused_writes(result) : std::vector<std::string>();
        if (refused.empty() || permission_mode_allows_all(db))
            return result;
        boundary->reset();
        if (!ask_user_permission("run_command",
                                 fmt::format("{}\n不受工作区限制再运行一次？\n{}", refused_writes_text(refused), summary),
                                 json{{"unbounded_rerun", true}}))
            return result;
        return run_shell_command(command, workdir, timeout, current_tool_stop(), current_tool_children());
    }
};

}  // namespace

std::unique_ptr<ToolPlugin> make_core_shell_plugin() { return std::make_unique<CoreShellPlugin>(); }

const CommandShell& command_shell()
{
    static const CommandShell shell = [] {
        for (const char* dash : {"/usr/bin/dash", "/bin/dash"})
            if (::access(dash, X_OK) == 0)
                return CommandShell{dash, LineShell::Dash};
        return CommandShell{"/bin/sh", LineShell::Posix};
    }();
    return shell;
}

bool line_sends_signals(const CommandReview& review)
{
    for (const auto& program : review.programs) {
        if (program.words.empty() || !program.words.front())
            continue;
        const auto& word = *program.words.front();
        const auto name = std::string_view(word).substr(word.rfind('/') == std::string::npos ? 0 : word.rfind('/') + 1);
        if (name == "kill" || name == "pkill" || name == "killall" || name == "skill" || name == "fuser" ||
            name == "killall5")
            return true;
    }
    return false;
}

std::string run_shell_command(const std::string& command, const std::filesystem::path& workdir,
                              std::chrono::seconds timeout, const CancelToken* stop, ChildGroupSet* children,
                              const CommandBoundary* boundary)
{
    std::error_code error;
    if (!std::filesystem::is_directory(workdir, error))
        return fmt::format("命令启动失败: 工作目录不存在: {}", lossy_utf8(workdir.string()));
    SpawnOptions spawn;
    spawn.argv = {command_shell().program, "-c", command};
    spawn.working_directory = workdir;
    // The line starts as the classifier reads it: PWD and OLDPWD name the working folder, and no
    // CDPATH of the program's own environment leads a cd elsewhere.
    if (const auto absolute = std::filesystem::absolute(workdir, error); !error) {
        spawn.set_environment["PWD"] = absolute.string();
        spawn.set_environment["OLDPWD"] = absolute.string();
    } else {
        spawn.unset_environment.push_back("OLDPWD");
    }
    spawn.unset_environment.push_back("CDPATH");
    if (boundary)
        boundary->confine(spawn);
    spawn.stdin_mode = Stdio::Null;
    // The command leads its own group, so the time-out ends what it started along with it.
    spawn.new_process_group = true;
    RunOptions run;
    run.timeout = timeout;
    run.capture_limit = capture_limit;
    // The user's stop ends the command at once, whatever it is waiting for.
    run.cancel = stop;
    run.cancel_grace = stop_grace;
    // What the command leaves running (`server &`) ends with the chat that ran it.
    run.groups = children;
    auto finished = run_captured(std::move(spawn), run);
    if (!finished)
        return fmt::format("命令启动失败: {}", finished.error().detail.empty() ? finished.error().text : finished.error().detail);
    if (finished->cancelled) {
        std::string text = "命令已随对话停止，已结束该命令及其启动的全部进程。";
        if (const auto output = output_text(*finished); output != "(无输出)")
            text += "\n" + output;
        return text;
    }
    if (finished->timed_out) {
        std::string text = fmt::format("命令超时（{} 秒），已结束该命令及其启动的全部进程。", timeout.count());
        if (!finished->stdout_text.empty() || !finished->stderr_text.empty())
            if (const auto output = output_text(*finished); output != "(无输出)")
                text += "\n" + output;
        return text;
    }
    const auto& status = finished->status;
    const int code = status.code >= 0 ? status.code : 128 + status.signal;
    auto text = fmt::format("[退出码 {}]\n{}", code, output_text(*finished));
    if (boundary)
        if (const auto refused = boundary->refused_writes(finished->stdout_text + "\n" + finished->stderr_text);
            !refused.empty())
            text += "\n" + refused_writes_text(refused);
    return text;
}

}  // namespace orvane::harness
