/*
 * Drives terminal sessions end to end: each test opens one through create_terminal_session, types
 * into it with write_terminal and judges it by the events it emits. The fixture's output and
 * exited helpers pick one session's events out of the shared capture by its id. Output and exit
 * arrive while the test runs on, so the checks poll with eventually instead of looking once.
 * Sessions still open are closed before the check that no child process remains, since a live
 * shell would make it fail.
 */
#include "workspace/terminal_sessions.h"

#include "chat/captured_events.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using namespace orvane::workspace;
using orvane::testing::CapturedEvents;
using orvane::testing::eventually;
using orvane::testing::TempHome;

// Whether this test process has no child left, running or unreaped.
bool no_children()
{
    // With WNOHANG, waitpid gives 0 while a child still runs and a pid for one that had ended
    // unreaped, so only -1 with ECHILD means that none is left.
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// A fake "claude" on PATH and /bin/sh as the user's shell, so the terminal opens anywhere.
class Terminals : public testing::Test {
protected:
    void SetUp() override
    {
        const auto bin = home.root() / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "claude") << "#!/bin/sh\necho fake\n";
        // A file written through ofstream gets no execute bit, and without one a search of PATH
        // would pass over the fake program.
        std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
        // PATH is replaced, not extended, so tools installed elsewhere on the machine cannot
        // change which ones are found; the two system folders stay for commands such as stty and
        // sleep.
        setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("PS1", "$ ", 1);
    }
    // Joins the session's chunks in the order they were captured. A searched text may be split
    // over two events, so looking at single events could miss it.
    std::string output(const std::string& id) const
    {
        std::string text;
        for (const auto& event : events.named("terminal_output"))
            if (event["session_id"] == id)
                text += event["data"].get<std::string>();
        return text;
    }
    bool exited(const std::string& id) const
    {
        for (const auto& event : events.named("terminal_exit"))
            if (event["session_id"] == id)
                return true;
        return false;
    }

    // Declared before events, so the home is set up first and torn down last.
    TempHome home;
    CapturedEvents events;
};

TEST_F(Terminals, RunsTheShellOnAPseudoTerminalWithItsSizeAndCloses)
{
    const auto id = create_terminal_session("claude-code", home.tmp().string()).value();
    EXPECT_TRUE(id.starts_with("term_claude-code_")) << id;
    ASSERT_EQ(list_terminals().size(), 1u);
    EXPECT_EQ(list_terminals()[0].tool_name, "Claude Code");

    // The carriage return is what the Enter key sends. The terminal echoes the typed line too, but
    // there "hi" is followed by a semicolon, so "hi\r\n" matches only what echo printed.
    ASSERT_TRUE(write_terminal(id, "echo hi; pwd\r"));
    EXPECT_TRUE(eventually(5s, [&] { return output(id).find("hi\r\n") != std::string::npos; })) << output(id);
    EXPECT_TRUE(eventually(5s, [&] { return output(id).find(home.tmp().string()) != std::string::npos; }));

    // The call takes columns before rows, while stty prints rows first: 120 and 40 come back as
    // "40 120".
    ASSERT_TRUE(resize_terminal(id, 120, 40));
    ASSERT_TRUE(write_terminal(id, "stty size\r"));
    EXPECT_TRUE(eventually(5s, [&] { return output(id).find("40 120") != std::string::npos; })) << output(id);

    // A character whose bytes arrive in two reads comes through whole.
    ASSERT_TRUE(write_terminal(id, "printf '\\350'; sleep 0.3; printf '\\256\\260!\\n'\r"));
    // The octal bytes 350 256 260 are E8 AE B0, the UTF-8 form of this one character. The echoed
    // command holds only the escapes, so a match must come from printf's output.
    EXPECT_TRUE(eventually(5s, [&] { return output(id).find("记!") != std::string::npos; })) << output(id);
    // EF BF BD is U+FFFD, the replacement character, which would show up if the lone first byte
    // had been decoded before the other two arrived.
    EXPECT_EQ(output(id).find("\xef\xbf\xbd"), std::string::npos);

    close_terminal(id);
    // Closing takes the session off the list before the call returns, whereas the exit event is
    // waited for. From then on its id is refused like one that never existed.
    EXPECT_TRUE(list_terminals().empty());
    EXPECT_TRUE(eventually(5s, [&] { return exited(id); }));
    EXPECT_EQ(write_terminal(id, "x").error().text, "终端不存在");
    EXPECT_EQ(resize_terminal(id, 80, 24).error().text, "终端不存在");
    close_terminal(id);  // again: nothing happens
    EXPECT_TRUE(no_children());
}

TEST_F(Terminals, ASessionWhoseShellExitsIsForgotten)
{
    const auto first = create_terminal_session("claude-code", std::nullopt).value();
    // A folder that does not exist is no error: the shell starts in the home folder instead, which
    // the pwd output below confirms.
    const auto second = create_terminal_session("claude-code", "/no/such/folder").value();
    EXPECT_NE(first, second);  // unique even within one millisecond
    ASSERT_TRUE(write_terminal(second, "pwd; exit\r"));
    EXPECT_TRUE(eventually(5s, [&] { return exited(second); }));
    EXPECT_NE(output(second).find(home.home().string()), std::string::npos) << output(second);
    // Polled because the exit event may be seen before the session has left the list; the one that
    // remains is the first.
    EXPECT_TRUE(eventually(2s, [&] { return list_terminals().size() == 1; }));
    close_terminal(first);
    EXPECT_TRUE(eventually(2s, no_children));  // the shell that exited by itself was reaped too
}

TEST_F(Terminals, FindsAToolInTheProgramsFolderAndPutsThatFolderFirstOnTheShellsPath)
{
    const auto programs = home.root() / "tools" / "bin";
    std::filesystem::create_directories(programs);
    std::ofstream(programs / "codex") << "#!/bin/sh\necho fake codex\n";
    std::filesystem::permissions(programs / "codex", std::filesystem::perms::owner_all);

    const auto id = create_terminal_session("codex", std::nullopt, home.root() / "tools").value();
    ASSERT_TRUE(write_terminal(id, "command -v codex; codex\r"));
    // One typed line runs both commands, so no prompt comes between their outputs: first the path
    // the shell resolves, then the text of the program it runs. Matching them together shows that
    // both used the programs folder.
    const std::string expected = (programs / "codex").string() + "\r\nfake codex";
    EXPECT_TRUE(eventually(5s, [&] { return output(id).find(expected) != std::string::npos; })) << output(id);
    close_terminal(id);
    EXPECT_TRUE(eventually(2s, no_children));
}

TEST_F(Terminals, RefusesUnknownToolsAndToolsNotOnPath)
{
    // Two separate refusals: an id that is not in the table of tools, and a known tool whose
    // program cannot be found. Neither leaves a session behind.
    EXPECT_EQ(create_terminal_session("grok-build", std::nullopt).error().text, "未知工具");
    EXPECT_EQ(create_terminal_session("codex", std::nullopt).error().text, "codex 未安装或不在 PATH 中");
    EXPECT_TRUE(list_terminals().empty());
}

// The page's two GUI entries need no program: their terminal is the shell the user types into.
TEST_F(Terminals, TheGuiEntriesOpenThePlainShell)
{
    for (const auto& [tool_id, name] : {std::pair{"claude-desktop", "Claude Desktop"}, std::pair{"qoder-cli", "Qoder CLI"}}) {
        SCOPED_TRACE(tool_id);
        const auto id = create_terminal_session(tool_id, std::nullopt);
        ASSERT_TRUE(id) << id.error().text;
        // Exactly one in each round, because the round before closed its own session.
        ASSERT_EQ(list_terminals().size(), 1u);
        EXPECT_EQ(list_terminals()[0].tool_name, name);
        // The echoed input still reads "$((40+2))", so "ok-42" can appear only once a shell has
        // evaluated the sum.
        ASSERT_TRUE(write_terminal(*id, "echo ok-$((40+2))\r"));
        EXPECT_TRUE(eventually(5s, [&] { return output(*id).find("ok-42") != std::string::npos; })) << output(*id);
        close_terminal(*id);
    }
    EXPECT_TRUE(eventually(2s, no_children));
}

}  // namespace
