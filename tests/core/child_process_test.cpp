/*
 * Runs real programs and shell scripts through run_captured and ChildProcess::spawn, and checks
 * how they start, exchange data, end and get cleaned up. A test builds SpawnOptions, mostly with
 * the command helper, adds RunOptions where a limit, a callback or a cancel token matters, and
 * reads the exit status and captured text from the result. Two parameterised suites cover the ways
 * a child can end and the ways a start can fail. Tests about process groups let the shell print a
 * process id first, so that they can look at that process after the run has returned.
 */
#include "core/process/child_process.h"

#include "core/task_runtime.h"
#include "support/eventually.h"
#include "support/process_state.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::is_running;
using orvane::testing::TempHome;

namespace orvane {
namespace {

// Sets argv alone, so a test keeps the defaults of SpawnOptions and changes just the fields it is
// about.
SpawnOptions command(std::vector<std::string> argv)
{
    SpawnOptions options;
    options.argv = std::move(argv);
    return options;
}

// Keeps the pieces that a NUL ends, empty ones too, since an empty argument is among the values
// under test. Text after the last NUL is dropped: "a", NUL, NUL, "b" gives "a" and "".
std::vector<std::string> split_on_nul(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0, end;
    while ((end = text.find('\0', start)) != std::string::npos) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// One way for a child to end. The code and the signal exclude each other: a normal exit has signal
// 0, and a child ended by a signal has code -1.
struct ExitCase {
    const char* name;
    std::string script;
    int code;
    int signal;
};
// googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// ExitCase.
void PrintTo(const ExitCase& value, std::ostream* out) { *out << value.name; }
class ChildExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ChildExit, ReportsHowTheChildEnded)
{
    auto run = run_captured(command({"sh", "-c", GetParam().script}));
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_EQ(run->status.code, GetParam().code);
    EXPECT_EQ(run->status.signal, GetParam().signal);
    // Success follows from the code alone: 0 succeeds, while 3 and the -1 of a killed child do
    // not.
    EXPECT_EQ(run->status.success(), GetParam().code == 0);
    EXPECT_FALSE(run->timed_out);
}

// In the last case $$ is the shell's own pid, so the direct child is what SIGTERM ends. The names
// become part of the test names, where googletest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Endings, ChildExit,
                         ::testing::Values(ExitCase{"success", "exit 0", 0, 0}, ExitCase{"failure", "exit 3", 3, 0},
                                           ExitCase{"killed", "kill -TERM $$", -1, SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, CapturesBothStreamsApartAndFeedsStandardInput)
{
    // More than a pipe holds in both directions: writing all input before reading would deadlock.
    std::string input;
    // Numbered lines differ from each other, so a lost, doubled or swapped chunk shows in the
    // comparison. The loop stops at the first line that brings the text to 1 MiB or more.
    for (int line = 0; input.size() < (1 << 20); ++line)
        input += "line " + std::to_string(line) + "\n";
    RunOptions options;
    options.stdin_text = input;
    std::string streamed;
    // The callback gets the chunks in addition to the capture: stdout_text must still hold the
    // whole output afterwards.
    options.on_stdout = [&](std::string_view chunk) { streamed.append(chunk); };
    // cat ends at end of input, so "oops" appears only if the run closes the child's stdin after
    // the last byte.
    auto run = run_captured(command({"sh", "-c", "cat; echo oops >&2"}), options);
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->stdout_text, input);
    EXPECT_EQ(streamed, input);
    EXPECT_EQ(run->stderr_text, "oops\n");
}

// A child leads a session of its own, so it has no controlling terminal: started from a terminal,
// the program's children (ssh asking about a host key, a tool asking for a password) cannot read it
// or stop on it.
TEST(ChildProcess, RunsInASessionOfItsOwnWithoutATerminal)
{
    // Prints the shell's pid, the stat line of cat, and whether /dev/tty opens. cat has a pid of
    // its own but inherits group and session, hence the comparison with the shell's pid below. The
    // redirection is tried in a subshell, because a failed one on the special built-in ":" may end
    // the shell that runs it.
    auto run = run_captured(command({"sh", "-c", "echo $$; cat /proc/self/stat; "
                                                 "if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi"}));
    ASSERT_TRUE(run) << run.error().detail;
    std::istringstream lines(run->stdout_text);
    std::string shell, stat, tty;
    std::getline(lines, shell);
    std::getline(lines, stat);
    std::getline(lines, tty);
    // "pid (comm) state ppid pgrp session tty_nr …"
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    // The command name may itself hold spaces or parentheses, so the fields are read from behind
    // the last ')': "123 (cat) R 99 99 99 0" leaves " R 99 99 99 0".
    std::string state;
    // The -1 stays when the line ends too early, so a line cut short does not pass for 0, "no
    // terminal".
    long parent = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> parent >> group >> session >> terminal;
    // The id of a session or a group is the pid of its leader, so equality with the shell's pid
    // shows that the shell leads both.
    EXPECT_EQ(std::to_string(session), shell) << stat;
    EXPECT_EQ(std::to_string(group), shell) << stat;
    EXPECT_EQ(terminal, 0) << stat;
    EXPECT_EQ(tty, "none");
}

TEST(ChildProcess, ArgumentsReachTheChildVerbatim)
{
    // These values would change if a shell read the command line or if the arguments were joined
    // and split again: spaces, quotes, substitutions, a glob, an empty string, a newline and
    // non-ASCII text.
    const std::vector<std::string> arguments = {
        "two words", "\"quoted\" and 'single'", "$(echo injected)", "a; echo injected",
        "`id`", "*", "", "$HOME", "back\\slash", "line1\nline2", "| cat", "--flag=x y", "\u4e2d\u6587"};
    // printf applies its format again to each further argument and writes the \0 as a NUL. An
    // argument cannot contain a NUL, so the output splits without doubt even where an argument
    // holds a newline.
    std::vector<std::string> argv = {"/usr/bin/printf", "%s\\0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto run = run_captured(command(argv));
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_EQ(split_on_nul(run->stdout_text), arguments);
}

TEST(ChildProcess, ComposesTheEnvironment)
{
    // These change the environment of the test process itself, which the child's is built from.
    // One variable is then overridden through the options and the other removed.
    setenv("ORVANE_TEST_KEPT", "kept", 1);
    setenv("ORVANE_TEST_DROPPED", "dropped", 1);
    auto options = command({"env"});
    options.set_environment = {{"ORVANE_TEST_SET", "a=b c"}, {"ORVANE_TEST_KEPT", "replaced"}};
    options.unset_environment = {"ORVANE_TEST_DROPPED"};
    auto run = run_captured(options);
    ASSERT_TRUE(run) << run.error().detail;
    // The newlines on both sides pin a whole line of env's output, so the value must arrive as
    // "a=b c" with its own '=' and space. They also require that the variable is not printed
    // first.
    EXPECT_NE(run->stdout_text.find("\nORVANE_TEST_SET=a=b c\n"), std::string::npos);
    EXPECT_NE(run->stdout_text.find("\nORVANE_TEST_KEPT=replaced\n"), std::string::npos);
    EXPECT_EQ(run->stdout_text.find("ORVANE_TEST_DROPPED"), std::string::npos);

    // Cleared: only what is set, and the program is still found on the inherited PATH.
    options.clear_environment = true;
    // With the unset list empty, clear_environment alone accounts for the variables that are gone.
    options.unset_environment.clear();
    options.set_environment = {{"ONLY", "this"}};
    run = run_captured(options);
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_EQ(run->stdout_text, "ONLY=this\n");
}

TEST(ChildProcess, RunsInTheWorkingFolder)
{
    TempHome home;
    // Symbolic links in the temporary path are resolved first, so that the path pwd prints is the
    // same text.
    const auto folder = std::filesystem::canonical(home.tmp());
    // The temporary stream closes at the end of the statement, so the script is completely written
    // before it is started.
    std::ofstream(folder / "tool.sh") << "#!/bin/sh\npwd\n";
    std::filesystem::permissions(folder / "tool.sh", std::filesystem::perms::owner_all);
    // The relative path exists in that folder alone, so the start works only if the folder is
    // entered before the program is opened.
    auto options = command({"./tool.sh"});
    options.working_directory = folder;
    auto run = run_captured(options);
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_EQ(run->stdout_text, folder.string() + "\n");
}

// A start that must fail, with the exact error text expected for it. An empty folder leaves the
// working directory unset.
struct StartFailure {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> folder;
    std::string text;
    bool detail = true;  // the text alone says it all for a working folder
};
void PrintTo(const StartFailure& value, std::ostream* out) { *out << value.name; }
class ChildStartFailure : public ::testing::TestWithParam<StartFailure> {};

// A program that cannot start is an error of run_captured, whereas one that starts and exits with
// 3 is a result with a status.
TEST_P(ChildStartFailure, IsAnErrorNamingTheProgram)
{
    auto options = command(GetParam().argv);
    options.working_directory = GetParam().folder;
    auto run = run_captured(options);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text, GetParam().text);
    EXPECT_EQ(!run.error().detail.empty(), GetParam().detail) << run.error().detail;
}

// A name without a slash is searched on PATH, one with a slash is not. /etc/passwd exists but has
// no execute permission. The folder cases run the valid program "true", so that just the folder
// can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Starts, ChildStartFailure,
    ::testing::Values(StartFailure{"not_on_path", {"orvane-no-such-program"}, {}, "启动进程失败: orvane-no-such-program"},
                      StartFailure{"missing_path", {"/nonexistent/tool"}, {}, "启动进程失败: /nonexistent/tool"},
                      StartFailure{"not_executable", {"/etc/passwd"}, {}, "启动进程失败: /etc/passwd"},
                      StartFailure{"missing_folder", {"true"}, "/nonexistent/folder", "启动进程失败: 工作目录不存在: /nonexistent/folder", false},
                      StartFailure{"folder_is_a_file", {"true"}, "/etc/passwd", "启动进程失败: 工作目录不是文件夹: /etc/passwd", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, TimeOutKillsTheWholeGroup)
{
    RunOptions options;
    options.timeout = 500ms;
    bool saw_output_before_the_end = false;
    options.on_stdout = [&](std::string_view) { saw_output_before_the_end = true; };
    const auto started = std::chrono::steady_clock::now();
    // Without job control the background sleep stays in the shell's group. The shell prints its
    // pid and then blocks in a second sleep until the time limit.
    auto run = run_captured(command({"sh", "-c", "sleep 30 & echo $!; sleep 30"}), options);
    ASSERT_TRUE(run) << run.error().detail;
    // Both sleeps take 30 s, so a return within 10 s means that they were cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(run->timed_out);
    EXPECT_TRUE(saw_output_before_the_end);
    EXPECT_EQ(run->status.signal, SIGTERM);
    const pid_t grandchild = std::stoi(run->stdout_text);
    // The grandchild is not a child of this process, which therefore cannot wait for it and polls
    // instead.
    EXPECT_TRUE(eventually(5s, [&] { return !is_running(grandchild); }));
}

TEST(ChildProcess, KillTreeEscalatesToSigkill)
{
    auto child = ChildProcess::spawn(command({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}));
    ASSERT_TRUE(child) << child.error().detail;
    char ready[6];
    // "ready" and its newline are six bytes, printed after the trap is in place. Signalling before
    // this read could hit the shell while SIGTERM still ended it.
    ASSERT_EQ(::read(child->stdout_fd(), ready, sizeof ready), 6);
    const auto status = child->kill_tree(200ms);
    EXPECT_EQ(status.signal, SIGKILL);
}

TEST(ChildProcess, CancelKillsTheGroup)
{
    CancelToken cancel;
    RunOptions options;
    options.cancel = &cancel;
    // Cancelling from the output callback makes sure that the child is running and the run is
    // already reading.
    options.on_stdout = [&](std::string_view) { cancel.request(); };
    auto run = run_captured(command({"sh", "-c", "echo started; sleep 30"}), options);
    ASSERT_TRUE(run) << run.error().detail;
    // A cancelled run is still a result, which keeps the output read so far and is told apart from
    // a timed-out one.
    EXPECT_TRUE(run->cancelled);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->stdout_text, "started\n");
}

TEST(ChildProcess, ABackgroundGrandchildHoldingThePipesDoesNotHoldTheRun)
{
    const auto started = std::chrono::steady_clock::now();
    // The shell exits at once, but the sleep inherits its stdout and stderr, so waiting for end of
    // file would take 30 s.
    auto run = run_captured(command({"sh", "-c", "sleep 30 & echo $!"}));
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(run->status.success());
    const pid_t grandchild = std::stoi(run->stdout_text);
    // Without end_group_when_done the grandchild is left alone, so the test has to kill it itself.
    EXPECT_TRUE(is_running(grandchild));
    ::kill(grandchild, SIGKILL);
}

// A member left running while its leader is already reaped would watch the group id go free, and
// the group kill could then reach another group that took the id. The member here writes a mark
// once its leader is gone, and stays quiet on the open stderr pipe so the run waits for it.
TEST(ChildProcess, EndingTheGroupWhenDoneKillsWhatIsLeftBeforeTheLeaderIsReaped)
{
    TempHome home;
    const auto mark = home.root() / "leader-reaped";
    RunOptions options;
    options.end_group_when_done = true;
    // kill -0 still succeeds on a zombie, so the loop ends when the leader is reaped, not when it
    // merely exits. The word "sh" after the script becomes $0 and the path of the mark $1.
    auto spawn = command({"sh", "-c",
                          "leader=$$; (while kill -0 $leader 2>/dev/null; do sleep 0.01; done; echo > \"$1\") >/dev/null &"
                          " echo $!",
                          "sh", mark.string()});
    auto run = run_captured(spawn, options);
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_TRUE(run->status.success());
    const pid_t member = std::stoi(run->stdout_text);
    EXPECT_TRUE(eventually(5s, [&] { return !is_running(member); })) << "a member of the group outlived the run";
    std::this_thread::sleep_for(100ms);  // a member that saw the reap would write its mark by now
    EXPECT_FALSE(std::filesystem::exists(mark)) << "the leader was reaped while its group still ran";
}

TEST(ChildProcess, DestroyingAnUnwaitedChildKillsAndReapsIt)
{
    pid_t pid;
    {
        auto child = ChildProcess::spawn(command({"sleep", "30"}));
        ASSERT_TRUE(child) << child.error().detail;
        // Copied out because the child object is gone when the pid is probed.
        pid = child->pid();
        EXPECT_FALSE(child->try_wait());
    }
    // Reaped as well as killed: not even a zombie is left.
    EXPECT_NE(::kill(pid, 0), 0);
    // ESRCH says that no process has this id; EPERM, for example, would mean that one does.
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, WritingToAChildThatClosedItsInputIsAnErrorNotASignal)
{
    auto options = command({"true"});
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error().detail;
    // Once the child has been waited for, the pipe has no reader, so the write below fails for
    // certain and not by timing.
    EXPECT_TRUE(child->wait().success());
    const auto written = child->write_stdin(std::string(1 << 20, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "写入进程输入失败");
}

// A write larger than a pipe holds, to a child that does not read: it ends with the child (the
// reader gone in the middle of the write, which raises SIGPIPE though part of it went in), at the
// stop, or at its time limit; never by ending this process.
TEST(ChildProcess, AWriteToAChildThatDoesNotReadEndsWithTheChildTheStopOrTheLimit)
{
    struct WriteCase {
        const char* name;
        const char* child;
        std::optional<std::chrono::milliseconds> stop_after;
        std::chrono::milliseconds limit;
        const char* text;
    };
    // The ends are due after 0.5 s by the child's exit, after 300 ms by the token and after 300 ms
    // by the limit. Each has a text of its own, which shows that the write ended for the expected
    // reason.
    const WriteCase cases[] = {
        {"reader_exits", "sleep 0.5", std::nullopt, default_stdin_write_limit, stdin_write_failed_text},
        {"stopped", "sleep 30", 300ms, default_stdin_write_limit, stdin_write_stopped_text},
        {"limit", "sleep 30", std::nullopt, 300ms, stdin_write_timed_out_text},
    };
    for (const auto& c : cases) {
        auto options = command({"/bin/sh", "-c", c.child});
        options.stdin_mode = Stdio::Pipe;
        auto child = ChildProcess::spawn(options);
        ASSERT_TRUE(child) << c.name;
        CancelToken stop;
        // write_stdin blocks the calling thread, so the stop has to come from another one.
        std::thread stopper([&] {
            if (c.stop_after) {
                std::this_thread::sleep_for(*c.stop_after);
                stop.request();
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const auto written = child->write_stdin(std::string(2u << 20, 'x'), c.limit, &stop);
        const auto took = std::chrono::steady_clock::now() - started;
        // Joined before the first ASSERT that follows: it may return from the test, and destroying
        // a joinable thread ends the program.
        stopper.join();
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().text, c.text) << c.name;
        EXPECT_LT(took, 3s) << c.name;
        child->kill_tree(0ms);
    }
}

}  // namespace
}  // namespace orvane
