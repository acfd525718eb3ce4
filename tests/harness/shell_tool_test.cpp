/*
 * Runs real shell commands and checks the exact text that comes back, along with what the commands
 * leave on disk. Some tests call run_shell_command directly with a folder and a time limit; the
 * others go through dispatch_plugin_tool, with the permission mode, working folder and deny list
 * written to the settings first. Where a question is expected, the dispatch waits on a second
 * thread while the test takes the permission_request event from CapturedEvents and answers it by
 * id through resolve_permission.
 */
#include "harness/plugins/shell_tool.h"

#include "chat/captured_events.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "harness/permissions/permission_gate.h"
#include "harness/tool_dispatch.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

namespace orvane::harness {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Gone, or a zombie that only its new parent has still to reap: either way it runs no more.
bool has_ended(pid_t pid)
{
    // A reaped process has no /proc entry, so a failed read counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The state letter follows the name in brackets: in "42 (sleep) Z 1" the match is at 9 and the
    // letter at 11. This relies on the name itself not containing ") ", which holds for the shell
    // and the sleep used here.
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] == 'Z';
}

// Gives 0 when the file is missing or does not start with a number.
pid_t read_pid(const std::filesystem::path& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

TEST(ShellTool, TimeOutKillsTheWholeGroupEvenWhenItIgnoresSigterm)
{
    testing::TempHome home;
    const auto started = std::chrono::steady_clock::now();
    // An ignored signal stays ignored across exec, so the sleep disregards SIGTERM just as the
    // shell does, and it takes SIGKILL to end them. The final wait keeps the shell alive past the
    // one-second limit.
    const auto answer = run_shell_command(
        "trap '' TERM; sleep 60 & echo $! > child; echo $$ > shell; echo begun; wait", home.home(), 1s);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(answer.starts_with("命令超时（1 秒）")) << answer;
    EXPECT_NE(answer.find("begun"), std::string::npos) << "the output gathered so far is kept: " << answer;
    // Far below the 60 seconds of the sleep, so the call cannot have waited for it to finish.
    EXPECT_LT(elapsed, 8s);
    const pid_t shell = read_pid(home.home() / "shell");
    const pid_t child = read_pid(home.home() / "child");
    // A pid of 0 has to stop the test here: /proc/0 does not exist, so has_ended(0) would be true
    // and the checks below would pass without proving any kill.
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    // The shell must be gone by the time the call returns. The sleep is not a direct child of this
    // process, so its end is polled for instead.
    EXPECT_TRUE(has_ended(shell));
    EXPECT_TRUE(testing::eventually(5s, [&] { return has_ended(child); })) << "the grandchild still runs";
}

struct ShellCase {
    const char* name;
    std::string command;
    std::string answer;
};
// gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ShellCase& c, std::ostream* out) { *out << c.name; }

class ShellAnswer : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellAnswer, ReadsAsTheModelSeesIt)
{
    testing::TempHome home;
    auto database = db::open_app_database().value();
    // Nobody answers a permission request in this test, so the mode has to be one that lets these
    // commands run without asking.
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
    ASSERT_TRUE(db::write_setting(database, "harness_workdir", home.home().string()));
    EXPECT_EQ(dispatch_plugin_tool("run_command", nullptr, database, {{"command", GetParam().command}}), GetParam().answer);
}

// The stderr heading brings its own leading newline, which is why "stderr_only" has an empty line
// after the exit code and "both" has one after "a\n". A non-zero exit is reported in the same
// layout as a success, and output made of whitespace alone counts as none. Octal 377 is the byte
// 0xFF, not valid UTF-8, so it becomes U+FFFD (EF BF BD); that literal is split before "b" because
// b is a hex digit and would be read as part of the last escape.
INSTANTIATE_TEST_SUITE_P(
    Commands, ShellAnswer,
    ::testing::Values(
        ShellCase{"silent", "true", "[退出码 0]\n(无输出)"},
        ShellCase{"exit_code", "echo out; exit 3", "[退出码 3]\n--- stdout ---\nout\n"},
        ShellCase{"stderr_only", "echo err >&2", "[退出码 0]\n\n--- stderr ---\nerr\n"},
        ShellCase{"both", "echo a; echo b >&2", "[退出码 0]\n--- stdout ---\na\n\n--- stderr ---\nb\n"},
        ShellCase{"blank_output_is_none", "printf '  \\n\\n'", "[退出码 0]\n(无输出)"},
        ShellCase{"runs_in_the_workdir", "cd . && basename \"$PWD\"", "[退出码 0]\n--- stdout ---\nhome\n"},
        ShellCase{"invalid_utf8_replaced", "printf 'a\\377b'", "[退出码 0]\n--- stdout ---\na\xEF\xBF\xBD" "b"},
        ShellCase{"blank_command", "   ", "command 不能为空。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShellTool, CutsLongOutputAtACharacterAndCountsEveryByte)
{
    testing::TempHome home;
    // 7999 ASCII bytes after the 15-byte heading, then two-byte characters: the cut at 8000 would
    // split one, so it moves back to 7999 bytes of text.
    const auto answer = run_shell_command("printf '%07984d' 0; i=0; while [ $i -lt 3000 ]; do printf 'é'; i=$((i+1)); done",
                                          home.home(), 10s);
    // The total is in bytes and includes the stdout heading: 15 + 7984 + 3000 * 2 = 13999.
    const std::string note = "\n\n... [输出已截断，共 13999 字符，显示前 8000 字符]";
    ASSERT_TRUE(answer.ends_with(note)) << answer.substr(answer.size() - 100);
    // The exit code line is taken off as well as the note, so the limit of 8000 applies to the
    // text after that line.
    EXPECT_EQ(answer.size() - note.size() - std::string("[退出码 0]\n").size(), 7999u);
}

TEST(ShellTool, AMissingWorkdirFailsToStart)
{
    testing::TempHome home;
    // Only the prefix is compared; the reason that follows it is left open.
    EXPECT_TRUE(run_shell_command("true", home.home() / "missing", 5s).starts_with("命令启动失败: ")) ;
}

TEST(ShellTool, ThePolicyRefusesBeforeAnythingRuns)
{
    testing::TempHome home;
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
    ASSERT_TRUE(db::write_setting(database, "harness_workdir", home.home().string()));
    // The deny list has to win over "auto", which would otherwise let the command run.
    ASSERT_TRUE(db::write_setting(database, "harness_cmd_deny", "touch"));
    const auto answer = dispatch_plugin_tool("run_command", nullptr, database, {{"command", "touch marker"}});
    EXPECT_NE(answer.find("被安全策略拦截"), std::string::npos) << answer;
    // The relative name would land in the working folder, so a missing marker shows that touch did
    // not run.
    EXPECT_FALSE(std::filesystem::exists(home.home() / "marker"));
}

// In "ask" the user sees the folder and the command as they are; a refusal runs nothing, an
// approval runs it.
TEST(ShellTool, AsksTheUserWithTheCommandAndRunsOnlyWhenApproved)
{
    testing::TempHome home;
    testing::CapturedEvents events;
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "ask"));
    ASSERT_TRUE(db::write_setting(database, "harness_workdir", home.home().string()));
    // The refusal goes first: a marker left by an approved round would still be there and spoil
    // the check that a refusal creates none.
    for (const bool approved : {false, true}) {
        // Counted before the dispatch starts, so the wait below ends on this round's request and
        // not on the one from the round before.
        const auto before = events.named("permission_request").size();
        // The dispatch does not return until the question is answered, so it needs its own thread;
        // called here, it would keep this thread from reaching resolve_permission.
        auto call = std::async(std::launch::async,
                               [&] { return dispatch_plugin_tool("run_command", nullptr, database, {{"command", "touch marker"}}); });
        ASSERT_TRUE(testing::eventually(5s, [&] { return events.named("permission_request").size() > before; }));
        const auto request = events.named("permission_request").back();
        EXPECT_EQ(request["tool"], "run_command");
        EXPECT_EQ(request["summary"], "执行命令（工作目录 " + home.home().string() + "）: touch marker");
        ASSERT_TRUE(resolve_permission(request["id"].get<std::string>(), approved, "main"));
        const auto answer = call.get();
        EXPECT_EQ(answer, approved ? "[退出码 0]\n(无输出)" : "用户拒绝了本次命令执行。");
        EXPECT_EQ(std::filesystem::exists(home.home() / "marker"), approved);
    }
}

// Code the classifier cannot check is the user's to allow even in "auto": the prompt says why.
TEST(ShellTool, AsksAboutUncheckedCodeEvenInAuto)
{
    testing::TempHome home;
    testing::CapturedEvents events;
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
    ASSERT_TRUE(db::write_setting(database, "harness_workdir", home.home().string()));
    const std::string command = "python3 -c \"open('marker', 'w')\"";
    for (const bool approved : {false, true}) {
        const auto before = events.named("permission_request").size();
        auto call = std::async(std::launch::async,
                               [&] { return dispatch_plugin_tool("run_command", nullptr, database, {{"command", command}}); });
        ASSERT_TRUE(testing::eventually(5s, [&] { return events.named("permission_request").size() > before; }));
        const auto request = events.named("permission_request").back();
        // The reason comes on a line of its own after the unchanged command.
        EXPECT_EQ(request["summary"], "执行命令（工作目录 " + home.home().string() + "）: " + command +
                                          "\n（解释器代码无法检查，需要确认）");
        ASSERT_TRUE(resolve_permission(request["id"].get<std::string>(), approved, "main"));
        const auto answer = call.get();
        EXPECT_EQ(answer.starts_with("[退出码 0]"), approved) << answer;
        EXPECT_EQ(std::filesystem::exists(home.home() / "marker"), approved);
    }
}

// A file the line deletes outside the working folder is the user's to allow even in "auto".
TEST(ShellTool, AsksBeforeDeletingAFileOutsideTheWorkingFolderEvenInAuto)
{
    testing::TempHome home;
    testing::CapturedEvents events;
    // One level below the home, so that the victim can lie outside the working folder and still
    // inside the temporary home.
    const auto workdir = home.home() / "project";
    std::filesystem::create_directories(workdir);
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
    ASSERT_TRUE(db::write_setting(database, "harness_workdir", workdir.string()));
    const std::string command = "rm -f \"$PWD/../victim\"";
    for (const bool approved : {false, true}) {
        // Written in each round so that the file is there to delete. The unnamed stream closes at
        // the end of the statement, before the command can start.
        std::ofstream(home.home() / "victim") << "x";
        const auto before = events.named("permission_request").size();
        auto call = std::async(std::launch::async,
                               [&] { return dispatch_plugin_tool("run_command", nullptr, database, {{"command", command}}); });
        ASSERT_TRUE(testing::eventually(5s, [&] { return events.named("permission_request").size() > before; }));
        const auto request = events.named("permission_request").back();
        EXPECT_EQ(request["summary"], "执行命令（工作目录 " + workdir.string() + "）: " + command +
                                          "\n（写入工作目录之外的文件，无法检查，需要确认）");
        ASSERT_TRUE(resolve_permission(request["id"].get<std::string>(), approved, "main"));
        // rm -f also exits with 0 when there is nothing to delete, so the check on the file itself
        // is what proves the deletion.
        EXPECT_EQ(call.get().starts_with("[退出码 0]"), approved);
        // The two values must differ: refused leaves the file, approved removes it.
        EXPECT_NE(std::filesystem::exists(home.home() / "victim"), approved);
    }
}

// The line starts as the classifier reads it, whatever the program's own environment holds: PWD
// and OLDPWD name the working folder, and no CDPATH leads a cd to a folder elsewhere.
TEST(ShellTool, TheLineStartsInTheWorkingFolderByEveryName)
{
    testing::TempHome home;
    const auto workdir = home.home() / "project";
    std::filesystem::create_directories(workdir / "d");
    // A decoy: with CDPATH pointing at the home, "cd d" would end up here instead of in the
    // project's own d.
    std::filesystem::create_directories(home.home() / "d");
    // Copies the value, since a later setenv may invalidate the pointer from getenv, and keeps
    // unset apart from empty so that the restore can tell them apart.
    const auto kept = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto cdpath = kept("CDPATH");
    const auto oldpwd = kept("OLDPWD");
    ::setenv("CDPATH", home.home().c_str(), 1);
    ::setenv("OLDPWD", "/", 1);
    const auto answer = run_shell_command("echo \"$PWD\"; echo \"$OLDPWD\"; cd d && pwd", workdir, 10s);
    // Restored before the comparison, so later tests in this process see the old environment
    // whatever the result.
    for (const auto& [name, value] : {std::pair{"CDPATH", cdpath}, std::pair{"OLDPWD", oldpwd}})
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    EXPECT_EQ(answer, fmt::format("[退出码 0]\n--- stdout ---\n{0}\n{0}\n{0}/d\n", workdir.string()));
}

// The line runs in the shell whose grammar the classifier reads: dash here, where $'…' is a
// plain dollar sign and a quoted word.
TEST(ShellTool, RunsTheLineInTheShellTheClassifierReads)
{
    testing::TempHome home;
    EXPECT_EQ(command_shell().grammar, LineShell::Dash);
    // A shell that knows $'…' quoting, such as bash, would print x without the dollar sign.
    EXPECT_EQ(run_shell_command("printf '%s' $'x'", home.home(), 10s), "[退出码 0]\n--- stdout ---\n$x");
}

}  // namespace
}  // namespace orvane::harness
