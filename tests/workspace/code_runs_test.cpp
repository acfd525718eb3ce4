/*
 * Runs real Python, shell and Node scripts through both ways of executing code: execute_code,
 * which returns one string, and sandbox sessions, which report through events. The Sandbox fixture
 * records those events, and its helpers filter them by session id. A session is created, runs
 * scripts in a folder of its own and ends with a cleanup. execute_sandbox_code blocks until its
 * run is over, so the tests that stop or clean up a run start it on a second thread and wait for
 * its first line before they act.
 */
#include "workspace/code_runs.h"

#include "chat/captured_events.h"
#include "platform/process_limit.h"
#include "support/eventually.h"
#include "support/process_state.h"
#include "support/temp_home.h"
#include "tools/tool_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace {

using namespace std::chrono_literals;
using namespace orvane::workspace;
using orvane::testing::CapturedEvents;
using orvane::testing::TempHome;

struct SnippetCase {
    const char* name;
    const char* language;
    std::string code;
    std::optional<std::string> stdin_input;
    // The whole returned text, whether output or an error message.
    std::string answer;
};
class Snippets : public testing::TestWithParam<SnippetCase> {
protected:
    TempHome home;
};

TEST_P(Snippets, AnswerWhatTheScriptPrinted)
{
    const auto& c = GetParam();
    EXPECT_EQ(execute_code(c.language, c.code, 10, c.stdin_input), c.answer);
}

// Outer white space is trimmed and stderr follows under its own heading, so "both_streams" gives
// "a", the heading and "b", with no trace of exit code 3. Python input gets a newline added, even
// when there is none, while a shell script reads an empty input. The flood of 2,000,000 bytes is
// far more than a pipe holds: unless stderr is drained while the script runs, the script blocks
// before it prints "done".
INSTANTIATE_TEST_SUITE_P(
    Cases, Snippets,
    testing::Values(
        SnippetCase{"both_streams", "python", "import sys\nprint('\\n a\\n')\nprint('b', file=sys.stderr)\nsys.exit(3)", {}, "a\nSTDERR:\nb"},
        SnippetCase{"stderr_only", "shell", "echo x >&2", {}, "STDERR:\nx"},
        SnippetCase{"nothing", "shell", "printf '  \\n\\n'", {}, "(无输出)"},
        SnippetCase{"python_reads_its_input", "python", "import sys\nprint(repr(sys.stdin.read()))", "abc", "'abc\\n'"},
        SnippetCase{"python_without_input", "python", "import sys\nprint(repr(sys.stdin.read()))", {}, "'\\n'"},
        SnippetCase{"shell_reads_nothing", "shell", "cat; echo end", "abc", "end"},
        SnippetCase{"not_utf8_is_replaced", "shell", "printf 'caf\\351'", {}, "caf\xef\xbf\xbd"},
        SnippetCase{"stderr_flood", "python", "import sys\nsys.stderr.write('e' * 2000000)\nprint('done')", {},
                    "done\nSTDERR:\n" + std::string(2000000, 'e')},
        SnippetCase{"language_case", "Python", "print(1)", {}, "❌ 执行失败: Unsupported language: Python"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Snippet, ATimedOutScriptIsEndedAndItsFileRemoved)
{
    TempHome home;
    const auto started = std::chrono::steady_clock::now();
    // A limit of 0 runs out at once; the 5 s bound below shows that the 20 s sleep was not waited
    // for.
    EXPECT_EQ(execute_code("shell", "sleep 20", 0, std::nullopt), "❌ 执行失败: ❌ 执行超时（超过指定时间）");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("orvane_sh_")) << entry.path();
}

class Sandbox : public testing::Test {
protected:
    // Gives the texts in the order they were sent. Besides "stdout" and "stderr" there is the
    // stream "system", which carries notices such as the time-out.
    std::vector<std::string> lines(const std::string& id, const char* stream) const
    {
        std::vector<std::string> out;
        for (const auto& event : events.named("sandbox_output"))
            if (event["session_id"] == id && event["stream"] == stream)
                out.push_back(event["text"]);
        return out;
    }
    // One code for each finished run of the session, oldest first, so a second run appends to the
    // list.
    std::vector<int> exit_codes(const std::string& id) const
    {
        std::vector<int> codes;
        for (const auto& event : events.named("sandbox_done"))
            if (event["session_id"] == id)
                codes.push_back(event["exit_code"]);
        return codes;
    }

    TempHome home;
    CapturedEvents events;
};

TEST_F(Sandbox, StreamsLinesOfBothStreamsAndReportsTheExit)
{
    const auto id = create_sandbox_session().value();
    // Covers a CR LF ending, a last line without a newline and a byte that is not UTF-8. The call
    // succeeds although the script exits with 4: the exit code arrives in the event, not as an
    // error.
    ASSERT_TRUE(execute_sandbox_code(id, "printf 'a\\r\\nb'; printf 'caf\\351\\nafter\\n' >&2; exit 4", "shell", 10s));
    EXPECT_EQ(lines(id, "stdout"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(lines(id, "stderr"), (std::vector<std::string>{"caf\xef\xbf\xbd", "after"}));
    EXPECT_EQ(exit_codes(id), std::vector<int>{4});
    EXPECT_TRUE(lines(id, "system").empty());
    EXPECT_EQ(events.named("sandbox_info").at(0)["script"], "main.sh");

    // The second run adds main.py to the same folder and leaves main.sh from the first.
    ASSERT_TRUE(execute_sandbox_code(id, "print('py')", "python", 10s));
    const auto info = get_sandbox_info(id).value();
    std::vector<std::string> names;
    // The slash would make an unexpected folder show up in the comparison below.
    for (const auto& file : info.files)
        names.push_back(file.name + (file.is_dir ? "/" : ""));
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"main.py", "main.sh"}));
    // Masking with perms::all keeps the nine permission bits, which must be 0700: nobody but the
    // owner may enter.
    EXPECT_EQ(std::filesystem::status(info.dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    // Language names are matched exactly, so the capital letter is enough for a refusal.
    EXPECT_EQ(execute_sandbox_code(id, "x", "Python", 1s).error().text, "不支持的语言: Python");
    cleanup_sandbox(id);
    EXPECT_FALSE(std::filesystem::exists(info.dir));
    EXPECT_EQ(execute_sandbox_code(id, "x", "shell", 1s).error().text, "沙箱会话不存在");
}

// A user whose only Node.js is nvm's, with no node on the program's PATH: JavaScript runs on that
// Node, its folder first on the script's PATH.
TEST_F(Sandbox, JavaScriptRunsOnTheUsersNvmNode)
{
    const auto prefix = home.home() / ".nvm/versions/node/v20.20.2";
    // Must come before PATH is replaced below, because the links point to the node and npm found
    // through the machine's own PATH.
    orvane::testing::write_nvm_node(prefix, std::getenv("PATH"));
    std::filesystem::create_directories(home.root() / "no-node");
    orvane::testing::ScopedVariable desktop_path("PATH", (home.root() / "no-node").string());
    const auto id = create_sandbox_session().value();
    ASSERT_TRUE(execute_sandbox_code(id, "console.log(process.env.PATH.split(':')[0])", "javascript", 30s));
    // The expected folder is the one holding the link, not the folder of the real node behind it.
    EXPECT_EQ(lines(id, "stdout"), std::vector<std::string>{(prefix / "bin").string()});
    EXPECT_EQ(exit_codes(id), std::vector<int>{0});
    cleanup_sandbox(id);
}

TEST_F(Sandbox, TimeOutAndStopEndTheRun)
{
    const auto id = create_sandbox_session().value();
    // A run that times out still returns success; the notice and exit code 1 tell what happened.
    // The line "start" is not checked, since the script may be ended before printing it.
    ASSERT_TRUE(execute_sandbox_code(id, "echo start; sleep 20", "shell", 0s));
    EXPECT_EQ(lines(id, "system"), (std::vector<std::string>{"[超时] 执行超时 (0s)，已终止"}));
    EXPECT_EQ(exit_codes(id), std::vector<int>{1});

    // The future from std::async waits for the run in its destructor, so the captured locals
    // outlive the thread even if an ASSERT returns early.
    auto run = std::async(std::launch::async, [&] { return execute_sandbox_code(id, "echo go; sleep 20", "shell", 30s); });
    // Seeing "go" proves the script is running, so the stop cannot come before the start.
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] { return std::ranges::count(lines(id, "stdout"), "go") == 1; }));
    stop_sandbox(id);
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(run.get());
    // The first 1 is from the time-out, the second from the stop.
    EXPECT_EQ(exit_codes(id), (std::vector<int>{1, 1}));
    EXPECT_EQ(lines(id, "system").size(), 1u);  // no second notice
    // An id that was never created must be accepted quietly.
    stop_sandbox("sandbox_unknown");
    cleanup_sandbox(id);
}

TEST_F(Sandbox, CleanupDuringARunEndsItsProcessesAndTheSession)
{
    const auto id = create_sandbox_session().value();
    // Read beforehand, because the session can no longer be asked after the cleanup.
    const auto dir = get_sandbox_info(id).value().dir;
    // The background sleep holds the output open: it must end with the script's group.
    auto run = std::async(std::launch::async, [&] { return execute_sandbox_code(id, "sleep 30 & echo go; wait", "shell", 30s); });
    ASSERT_TRUE(orvane::testing::eventually(5s, [&] { return lines(id, "stdout").size() == 1; }));
    cleanup_sandbox(id);
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(run.get());
    // A run ended by cleanup reports 0, unlike one ended by stop_sandbox, which reports 1.
    EXPECT_EQ(exit_codes(id), std::vector<int>{0});
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(list_sandbox_sessions().empty());
    EXPECT_EQ(get_sandbox_info(id).error().text, "沙箱会话不存在");
}

// A script that leaves a child running in the background is done when it ends: with its own exit
// code, no time-out notice, and the child ended with it (not held to the 30 s time-out).
TEST_F(Sandbox, AScriptsBackgroundChildEndsWithTheScript)
{
    const auto id = create_sandbox_session().value();
    const auto dir = std::filesystem::path(get_sandbox_info(id).value().dir);
    const auto began = std::chrono::steady_clock::now();
    // `$!` is the process id of the background sleep. The script leaves it in a file in the
    // session's folder, its working directory, for the check below.
    ASSERT_TRUE(execute_sandbox_code(id, "sleep 30 &\necho $! > child\necho started", "shell", 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(exit_codes(id), std::vector<int>{0});
    EXPECT_EQ(lines(id, "stdout"), std::vector<std::string>{"started"});
    EXPECT_TRUE(lines(id, "system").empty());
    std::ifstream in(dir / "child");
    int child = 0;
    ASSERT_TRUE(in >> child);
    // Polled, because a process may take a moment to disappear after it is killed.
    EXPECT_TRUE(orvane::testing::eventually(1s, [&] { return !orvane::testing::is_running(child); }));

    // A child that left the group and holds the output is given 2 s, not the time-out.
    const auto second = std::chrono::steady_clock::now();
    // setsid moves the sleep into a new session and process group, so ending the script's group
    // does not reach it and the output pipe stays open.
    ASSERT_TRUE(execute_sandbox_code(id, "setsid sleep 30 &\necho second", "shell", 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - second, 10s);
    EXPECT_EQ(exit_codes(id), (std::vector<int>{0, 0}));
    EXPECT_TRUE(lines(id, "system").empty());
    cleanup_sandbox(id);
}

// A fork loop in a sandbox script runs into the same bound as a snippet's, not the system's
// process table.
TEST_F(Sandbox, AForkLoopIsBoundedLikeASnippet)
{
    // Only probes whether a limit can be set here; without one the loop would start all 400
    // children.
    if (orvane::platform::ProcessLimit::create(8).means() == orvane::platform::LimitMeans::None)
        GTEST_SKIP() << "this system offers no process limit to a superuser without a pids control group";
    const auto id = create_sandbox_session().value();
    // Each child sleeps, so the children are alive together and count against the limit at the
    // same time. A refused fork raises OSError and is skipped, so the parent alone prints, giving
    // one line with the number of forks that succeeded.
    ASSERT_TRUE(execute_sandbox_code(id,
                                     "import os, time\n"
                                     "started = 0\n"
                                     "for _ in range(400):\n"
                                     "    try:\n"
                                     "        if os.fork() == 0:\n"
                                     "            time.sleep(30)\n"
                                     "            os._exit(0)\n"
                                     "        started += 1\n"
                                     "    except OSError:\n"
                                     "        pass\n"
                                     "print(started, flush=True)\n",
                                     "python", 60s));
    const auto out = lines(id, "stdout");
    ASSERT_EQ(out.size(), 1u);
    const int started = std::stoi(out[0]);
    // The lower bound shows that ordinary forking still works; the upper one lies below the 400
    // attempts, so it can hold only if some were refused.
    EXPECT_GT(started, 10);
    EXPECT_LE(started, 256);
    cleanup_sandbox(id);
}

// Every session's folder goes with the program's exit.
TEST_F(Sandbox, TheFoldersOfAllSessionsAreRemovedAtExit)
{
    const auto first = create_sandbox_session().value();
    const auto second = create_sandbox_session().value();
    // Copies of both paths, taken while the sessions still exist.
    const auto folders = {get_sandbox_info(first).value().dir, get_sandbox_info(second).value().dir};
    // Leaves files in one folder, so the removal has to cope with a folder that is not empty.
    ASSERT_TRUE(execute_sandbox_code(first, "echo x > kept.txt", "shell", 5s));
    cleanup_all_sandboxes();
    for (const auto& folder : folders)
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    EXPECT_TRUE(list_sandbox_sessions().empty());
}

TEST_F(Sandbox, ALongLineWithoutAnEndIsSentInPieces)
{
    const auto id = create_sandbox_session().value();
    // The character takes three bytes in UTF-8, so the line is 150,000 bytes and needs at least
    // three pieces of up to 65,536. That size is not a multiple of three (21,845 characters fill
    // 65,535 bytes), so a cut exactly there would split a character. Writing to the buffer keeps
    // Python's output encoding out of the result.
    ASSERT_TRUE(execute_sandbox_code(id, "import sys\nsys.stdout.buffer.write('\u8bb0'.encode() * 50000)", "python", 10s));
    std::string joined;
    for (const auto& piece : lines(id, "stdout")) {
        EXPECT_LE(piece.size(), 64u * 1024);
        joined += piece;
    }
    std::string expected;
    for (int i = 0; i < 50000; ++i)
        expected += "\u8bb0";
    EXPECT_EQ(joined, expected);  // no character cut between pieces
    cleanup_sandbox(id);
}

}  // namespace
