// The CLI agent chat with small scripts standing in as the tools' command-line programs (real child
// processes), each speaking as its tool's non-interactive form does: one run per message with the
// message on standard input, the conversation resumed by the id the CLI was given or named; a run
// that fails shows the start of its standard error; output without end is kept to its limit and
// sent in few events; a message the CLI does not take ends at the stop or the CLI's end. A CLI
// without such a form runs as one agent that reads lines.
#include "orchestrator/agent_chat.h"

#include "chat/captured_events.h"
#include "core/json.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace orvane::orchestrator;
using orvane::testing::eventually;

// As `claude -p --session-id ID` and `claude -p --resume ID`: a conversation is a file per id.
constexpr const char* claude_stand_in = R"sh(#!/bin/sh
echo "$*" >> "$AGENT_ARGS_LOG"
id=$3
message=$(cat)
state="$AGENT_STATE/$id"
case "$2" in
  --session-id) [ -e "$state" ] && { echo "Session ID $id is already in use" >&2; exit 1; }; : > "$state" ;;
  --resume) [ -e "$state" ] || { echo "No conversation found with session ID: $id" >&2; exit 1; } ;;
esac
echo "$message" >> "$state"
printf 'turn %s: %s\n' "$(wc -l < "$state" | tr -d ' ')" "$message"
)sh";

// As `codex exec … -` and `codex exec resume … ID -`: it names the conversation on standard error.
constexpr const char* codex_stand_in = R"sh(#!/bin/sh
echo "$*" >> "$AGENT_ARGS_LOG"
message=$(cat)
if [ "$2" = resume ]; then id=$5; else id=0199aaaa-bbbb-7ccc-8ddd-eeeeffff0001; fi
printf 'OpenAI Codex\n--------\nsession id: %s\n--------\n' "$id" >&2
case "$message" in
  flood) head -c 20000000 /dev/zero | tr '\0' 'x' ;;
  *) echo "codex: $message" ;;
esac
)sh";

// A failed `codex exec` as the real one prints it: the approval note and settings that head every
// run, the message echoed, its retries, then the reason, given twice; with "long", a transcript of
// 40 KiB in between.
constexpr const char* failing_codex_stand_in = R"sh(#!/bin/sh
message=$(cat)
if [ "$message" = login ]; then
  printf 'WARNING: proceeding, even though we could not create PATH aliases\nError: Not logged in. Run `codex login` or set CODEX_API_KEY.\n\nStack backtrace:\n   0: <unknown>\n   1: <unknown>\n' >&2
  exit 1
fi
cat >&2 <<BANNER
WARNING: This thread is configured to ask a human for approval. \`codex exec\` runs non-interactively and immediately rejects approval requests it receives.
- To review requests yourself, run this turn from the TUI.
- To change the thread's saved reviewer, pass \`--config 'approvals_reviewer="auto_review"'\` to \`codex exec resume\`.
OpenAI Codex v0.177.3
--------
workdir: $PWD
approval: on-request
sandbox: read-only
session id: 01a28821-c837-78c0-8c46-63a2647de12b
--------
user
$message

BANNER
case "$message" in *long*) head -c 40000 /dev/zero | tr '\0' 'y' | fold -w 100 >&2 ;; esac
for n in 1 2 3; do echo "ERROR: Reconnecting... $n/3" >&2; done
echo 'ERROR: unexpected status 401 Unauthorized: Incorrect API key provided: sk-x, url: http://127.0.0.1:1/v1/responses' >&2
echo 'ERROR: unexpected status 401 Unauthorized: Incorrect API key provided: sk-x, url: http://127.0.0.1:1/v1/responses' >&2
exit 1
)sh";

// As `opencode run --format json`: events on standard output, its failures among them; "where"
// answers with the folder it runs in and the PWD and OLDPWD it was given.
constexpr const char* opencode_stand_in = R"sh(#!/bin/sh
message=$(cat)
case "$message" in
  where) printf '{"type":"text","sessionID":"ses_1","part":{"type":"text","text":"%s|%s|%s"}}\n' "$(pwd -P)" "$PWD" "${OLDPWD-unset}" ;;
  fail) echo '{"type":"step_start","sessionID":"ses_1"}'
        echo '{"type":"error","timestamp":1,"sessionID":"ses_1","error":{"name":"APIError","data":{"message":"Incorrect API key provided: sk-x","statusCode":401,"isRetryable":false}}}'
        exit 1 ;;
  soft) echo '{"type":"error","sessionID":"ses_1","error":{"name":"ProviderModelNotFoundError","data":{"providerID":"x"}}}' ;;
esac
)sh";

// A run that fails the way Gemini CLI does outside a folder it trusts.
constexpr const char* gemini_stand_in = R"sh(#!/bin/sh
cat > /dev/null
printf 'Warning: 256-color support not detected.\nWhen using Gemini API, you must specify the GEMINI_API_KEY environment variable.\n\nat main (index.js:1)\n' >&2
exit 41
)sh";

// A CLI without a non-interactive form: one agent reading lines.
constexpr const char* openclaw_stand_in = R"sh(#!/bin/sh
while IFS= read -r line; do
  case "$line" in
    split) printf '\344'; sleep 0.3; printf '\275\240\n' ;;
    quit) echo bye; exit 0 ;;
    *) echo "echo: $line" ;;
  esac
done
)sh";

class AgentChat : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_bin);
        std::filesystem::create_directories(m_state);
        install("claude", claude_stand_in);
        install("codex", codex_stand_in);
        install("gemini", gemini_stand_in);
        install("openclaw", openclaw_stand_in);
        m_path = std::getenv("PATH");
        setenv("PATH", (m_bin.string() + ":" + m_path).c_str(), 1);
        setenv("AGENT_ARGS_LOG", m_args.c_str(), 1);
        setenv("AGENT_STATE", m_state.c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }

    void install(const std::string& name, const std::string& script)
    {
        std::ofstream(m_bin / name) << script;
        ::chmod((m_bin / name).c_str(), 0755);
    }

    std::vector<orvane::json> of(const std::string& session, const char* event) const
    {
        std::vector<orvane::json> matching;
        for (const auto& payload : m_events.named(event))
            if (payload["session_id"] == session)
                matching.push_back(payload);
        return matching;
    }

    // Sends `message` and waits for the done event that answers it.
    std::string answer(const std::string& session, const std::string& message)
    {
        const auto before = of(session, "agent_chat_done").size();
        if (auto sent = agent_chat_send(session, message); !sent)
            return "send failed: " + sent.error().text;
        if (!eventually(20s, [&] { return of(session, "agent_chat_done").size() > before; }))
            return "no answer";
        return of(session, "agent_chat_done").back()["full_text"];
    }

    std::vector<std::string> argument_lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_args);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    orvane::testing::TempHome m_home;
    std::filesystem::path m_bin = m_home.root() / "bin";
    std::filesystem::path m_state = m_home.root() / "state";
    std::filesystem::path m_args = m_home.root() / "args";
    orvane::testing::CapturedEvents m_events;
    std::string m_path;
};

TEST_F(AgentChat, ToolsWithoutAnAgentProgramOrFolderAreToldApart)
{
    EXPECT_EQ(agent_chat_check("qoder-cli").error().text, "不支持的 Agent: qoder-cli");
    EXPECT_TRUE(agent_chat_check("codex").value());
    EXPECT_FALSE(agent_chat_check("opencode").value());
    EXPECT_EQ(agent_chat_start("opencode", std::nullopt).error().text, "opencode 未安装或不在 PATH 中");
    const auto missing = m_home.root() / "missing";
    EXPECT_EQ(agent_chat_start("codex", missing.string()).error().text, "启动 Agent 失败: 工作目录不存在: " + missing.string());
    EXPECT_EQ(agent_chat_send("agent_codex_0", "x").error().text, "Agent 会话不存在或已关闭");
}

// Claude Code runs once per message and goes on with the conversation under the id it was given;
// Codex names its own, and that is what it resumes. The page hears one reply per message.
TEST_F(AgentChat, EachMessageIsARunThatResumesTheConversation)
{
    const auto claude = agent_chat_start("claude-code", std::nullopt, m_home.root().string());
    ASSERT_TRUE(claude) << claude.error().text;
    EXPECT_EQ(of(*claude, "agent_chat_status").at(0)["message"], "Claude Code 已启动 (工作目录: " + m_home.root().string() + ")");
    EXPECT_EQ(answer(*claude, "你好"), "turn 1: 你好\n");
    EXPECT_EQ(answer(*claude, "again"), "turn 2: again\n");
    std::string tokens;
    for (const auto& token : of(*claude, "agent_chat_token"))
        tokens += token["token"].get<std::string>();
    EXPECT_EQ(tokens, "turn 1: 你好\nturn 2: again\n");

    const auto codex = agent_chat_start("codex", m_home.root().string());
    ASSERT_TRUE(codex);
    EXPECT_EQ(answer(*codex, "one"), "codex: one\n");
    EXPECT_EQ(answer(*codex, "two"), "codex: two\n");

    const auto args = argument_lines();
    ASSERT_EQ(args.size(), 4u);
    const std::string id = args[0].substr(args[0].rfind(' ') + 1);
    EXPECT_EQ(args[0], "-p --session-id " + id);
    EXPECT_EQ(args[1], "-p --resume " + id);
    EXPECT_EQ(args[2], "exec --skip-git-repo-check --color never -");
    EXPECT_EQ(args[3], "exec resume --skip-git-repo-check -- 0199aaaa-bbbb-7ccc-8ddd-eeeeffff0001 -");
    agent_chat_stop(*claude);
    agent_chat_stop(*codex);
    EXPECT_TRUE(agent_chat_list().empty());
}

// Codex's conversation is taken only as Codex names it: a UUID on the "session id:" line of the
// header block on its standard error. What a folder name in the header's workdir line can add (a
// line break, then a "session id:" of its own) never becomes an argument; an id that cannot be
// read is said, and the next message starts a new conversation.
TEST_F(AgentChat, CodexIsResumedOnlyByTheUuidOfItsHeaderBlock)
{
    const std::string real = "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0002";
    const std::string other = "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0003";
    struct HeaderCase {
        const char* what;
        std::string header;    // Codex's standard error before the reply
        std::string resumed;   // the id the next run resumes; empty: a new conversation
    };
    const HeaderCase cases[] = {
        {"a folder name adding a flag as its id",
         "OpenAI Codex\n--------\nworkdir: /tmp/x\nsession id: --dangerously-bypass-approvals-and-sandbox\n"
         "model: m\nsession id: " + real + "\n--------\n", real},
        {"an id with a carriage return and blanks", "OpenAI Codex\n--------\nsession id: " + real + " \r\n--------\n", real},
        {"an id of another form", "OpenAI Codex\n--------\nsession id: abc-123-def\n--------\n", ""},
        {"an id before the header block",
         "session id: " + real + "\nOpenAI Codex\n--------\nworkdir: /tmp/x\n--------\n", ""},
        {"an id after the header block", "OpenAI Codex\n--------\nworkdir: /tmp/x\n--------\nsession id: " + real + "\n", ""},
        {"two ids in the header block",
         "OpenAI Codex\n--------\nworkdir: /tmp/x\nsession id: " + other + "\nsession id: " + real + "\n--------\n", ""},
        {"a header block that does not end", "OpenAI Codex\n--------\nsession id: " + real + "\n", ""},
    };
    for (const auto& item : cases) {
        std::filesystem::remove(m_args);
        std::ofstream(m_state / "header") << item.header;
        install("codex", "#!/bin/sh\necho \"$*\" >> \"$AGENT_ARGS_LOG\"\ncat > /dev/null\ncat \"$AGENT_STATE/header\" >&2\n"
                         "echo answered\n");
        const auto session = agent_chat_start("codex", m_home.root().string());
        ASSERT_TRUE(session) << item.what;
        const std::string first = answer(*session, "one");
        EXPECT_EQ(first, item.resumed.empty() ? "answered\n\n\n⚠️ 未能读取 Codex CLI 的会话 ID，下一条消息将开始新的对话"
                                              : "answered\n")
            << item.what;
        answer(*session, "two");
        const auto args = argument_lines();
        ASSERT_EQ(args.size(), 2u) << item.what;
        EXPECT_EQ(args[1], item.resumed.empty() ? "exec --skip-git-repo-check --color never -"
                                                : "exec resume --skip-git-repo-check -- " + item.resumed + " -")
            << item.what;
        agent_chat_stop(*session);
    }
}

// OpenCode names its session in each event; only an id of its form, the same in every event, is
// resumed, and the next message of a run without one starts anew, which the answer says.
TEST_F(AgentChat, OpenCodeIsResumedOnlyByASessionIdOfItsOwnForm)
{
    const struct {
        const char* first;   // the sessionID of the first event
        const char* second;  // of the second
        const char* resumed;
    } cases[] = {
        {"ses_4aF9", "ses_4aF9", "ses_4aF9"},
        {"--dangerously-skip-permissions", "--dangerously-skip-permissions", nullptr},
        {"ses_1 --model x", "ses_1 --model x", nullptr},
        {"ses_1", "ses_2", nullptr},
    };
    for (const auto& item : cases) {
        std::filesystem::remove(m_args);
        const auto event = [](const char* id, const char* type) {
            return orvane::json{{"type", type}, {"sessionID", id}, {"part", {{"type", "text"}, {"text", "got it"}}}}.dump();
        };
        std::ofstream(m_state / "events") << event(item.first, "step_start") << "\n" << event(item.second, "text") << "\n";
        install("opencode", "#!/bin/sh\necho \"$*\" >> \"$AGENT_ARGS_LOG\"\ncat > /dev/null\ncat \"$AGENT_STATE/events\"\n");
        const auto session = agent_chat_start("opencode", m_home.root().string());
        ASSERT_TRUE(session) << item.first;
        EXPECT_EQ(answer(*session, "one"),
                  item.resumed ? "got it" : "got it\n\n⚠️ 未能读取 OpenCode 的会话 ID，下一条消息将开始新的对话")
            << item.first;
        answer(*session, "two");
        const auto args = argument_lines();
        ASSERT_EQ(args.size(), 2u) << item.first;
        EXPECT_EQ(args[1], item.resumed ? std::string("run --format json --session ") + item.resumed : "run --format json")
            << item.first;
        agent_chat_stop(*session);
    }
}

// A run that fails answers with the first lines of its standard error (up to the blank line), and
// the session stays for the next message.
TEST_F(AgentChat, AFailedRunShowsTheStartOfItsStandardError)
{
    const auto session = agent_chat_start("gemini-cli", m_home.root().string());
    ASSERT_TRUE(session);
    const std::string failed =
        "❌ Gemini CLI 已退出 (退出码 41): Warning: 256-color support not detected. | When using Gemini API, you must "
        "specify the GEMINI_API_KEY environment variable.";
    EXPECT_EQ(answer(*session, "hi"), failed);
    EXPECT_EQ(answer(*session, "hi again"), failed);
    agent_chat_stop(*session);
}

// Codex says why it failed at the end of its standard error, after the banner every run prints:
// that is what the reply shows, also past a long transcript and when the message itself holds an
// "ERROR:" line.
TEST_F(AgentChat, AFailedCodexRunShowsItsErrorNotItsBanner)
{
    install("codex", failing_codex_stand_in);
    const auto session = agent_chat_start("codex", m_home.root().string());
    ASSERT_TRUE(session);
    const std::string failed = "❌ Codex CLI 已退出 (退出码 1): ERROR: unexpected status 401 Unauthorized: Incorrect API key "
                               "provided: sk-x, url: http://127.0.0.1:1/v1/responses";
    EXPECT_EQ(answer(*session, "hi"), failed);
    EXPECT_EQ(answer(*session, "a long one"), failed);
    EXPECT_EQ(answer(*session, "ERROR: this line is mine"), failed);
    EXPECT_EQ(answer(*session, "login"), "❌ Codex CLI 已退出 (退出码 1): Error: Not logged in. Run `codex login` or set CODEX_API_KEY.");
    agent_chat_stop(*session);
}

// OpenCode reports a failure as an error event of its output: the reply says it, with or without
// a failed exit.
TEST_F(AgentChat, OpenCodesErrorEventsAreShown)
{
    install("opencode", opencode_stand_in);
    const auto session = agent_chat_start("opencode", m_home.root().string());
    ASSERT_TRUE(session);
    EXPECT_EQ(answer(*session, "fail"), "❌ OpenCode 已退出 (退出码 1): APIError: Incorrect API key provided: sk-x (HTTP 401)");
    EXPECT_EQ(answer(*session, "soft"), "❌ OpenCode 报告错误: ProviderModelNotFoundError");
    agent_chat_stop(*session);
}

// The CLI runs in the session's folder with PWD naming it, whatever PWD and OLDPWD the program has.
TEST_F(AgentChat, TheRunsPwdIsTheSessionsFolder)
{
    install("opencode", opencode_stand_in);
    const auto folder = m_home.root() / "project";
    std::filesystem::create_directories(folder);
    const std::string real = std::filesystem::canonical(folder).string();
    setenv("PWD", "/", 1);
    setenv("OLDPWD", "/tmp", 1);
    const auto session = agent_chat_start("opencode", folder.string());
    ASSERT_TRUE(session);
    EXPECT_EQ(answer(*session, "where"), real + "|" + folder.string() + "|unset");
    agent_chat_stop(*session);
    unsetenv("OLDPWD");
}

// A CLI that prints without a pause: the reply is kept to its limit, and the tokens come joined.
TEST_F(AgentChat, EndlessOutputIsKeptToItsLimitInFewEvents)
{
    const auto session = agent_chat_start("codex", m_home.root().string());
    ASSERT_TRUE(session);
    const auto reply = answer(*session, "flood");
    EXPECT_LE(reply.size(), max_agent_reply_bytes + 64);
    EXPECT_TRUE(reply.ends_with("（输出超过 8 MiB，其余部分未显示）")) << reply.substr(reply.size() - 64);
    const auto tokens = of(*session, "agent_chat_token");
    std::size_t bytes = 0;
    for (const auto& token : tokens)
        bytes += token["token"].get<std::string>().size();
    EXPECT_EQ(bytes, reply.size());
    EXPECT_LT(tokens.size(), 500u) << "a token event per read";
    agent_chat_stop(*session);
}

// A message larger than a pipe holds, to a CLI that does not read it: the send ends at the stop,
// or when the CLI ends in the middle of the write, with "写入 stdin 失败", and this process lives
// on (no SIGPIPE ends it).
TEST_F(AgentChat, AMessageTheAgentDoesNotTakeEndsAtTheStopOrTheAgentsEnd)
{
    install("claude", "#!/bin/sh\nsleep 30\n");
    install("openclaw", "#!/bin/sh\nsleep 1.5\n");
    const std::string large(2u << 20, 'x');
    const struct {
        const char* tool;
        bool stop;
    } cases[] = {{"claude-code", true}, {"openclaw", false}};
    for (const auto& c : cases) {
        const auto session = agent_chat_start(c.tool, m_home.root().string());
        ASSERT_TRUE(session) << c.tool << ": " << session.error().text;
        std::thread stopper([&] {
            if (c.stop) {
                std::this_thread::sleep_for(300ms);
                agent_chat_stop(*session);
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const auto sent = agent_chat_send(*session, large);
        const auto took = std::chrono::steady_clock::now() - started;
        stopper.join();
        ASSERT_FALSE(sent) << c.tool;
        EXPECT_TRUE(sent.error().text.starts_with("写入 stdin 失败: ")) << c.tool << ": " << sent.error().text;
        EXPECT_LT(took, 5s) << c.tool;
        agent_chat_stop(*session);
    }
}

// The line-driven agent: lines in, output as tokens closed by a done event after 3 s of silence, a
// character cut between two writes kept whole, a stop.
TEST_F(AgentChat, ALineDrivenAgentTakesEachMessageAsALine)
{
    const auto session = agent_chat_start("openclaw", std::nullopt);
    ASSERT_TRUE(session) << session.error().text;
    EXPECT_EQ(agent_chat_list().at(0)["cwd"], m_home.home().string());
    ASSERT_TRUE(agent_chat_send(*session, "你好"));
    ASSERT_TRUE(agent_chat_send(*session, "split"));
    ASSERT_TRUE(eventually(6s, [&] { return !of(*session, "agent_chat_done").empty(); }));
    EXPECT_EQ(of(*session, "agent_chat_done")[0]["full_text"], "echo: 你好\n你\n");

    agent_chat_stop(*session);
    agent_chat_stop(*session);
    const auto statuses = of(*session, "agent_chat_status");
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(), [](const auto& s) { return s["message"] == "已手动停止"; }), 1);
    EXPECT_EQ(agent_chat_send(*session, "x").error().text, "Agent 会话不存在或已关闭");
}

TEST_F(AgentChat, ALineDrivenAgentThatExitsEndsItsSession)
{
    const auto session = agent_chat_start("openclaw", m_home.root().string());
    ASSERT_TRUE(session);
    ASSERT_TRUE(agent_chat_send(*session, "quit"));
    ASSERT_TRUE(eventually(3s, [&] {
        const auto statuses = of(*session, "agent_chat_status");
        return !statuses.empty() && statuses.back()["message"] == "Agent 进程已退出";
    }));
    EXPECT_EQ(of(*session, "agent_chat_done").at(0)["full_text"], "bye\n");
    EXPECT_EQ(agent_chat_send(*session, "again").error().text, "Agent 会话不存在或已关闭");
}

// One that needs a terminal ends at once: the start fails with its reason instead of reporting a
// session that runs.
TEST_F(AgentChat, ALineDrivenAgentThatEndsAtOnceFailsTheStart)
{
    install("openclaw", "#!/bin/sh\nprintf 'warning: old config\\nError: stdin is not a terminal\\n\\nStack backtrace:\\n   0: x\\n' >&2; exit 1\n");
    const auto session = agent_chat_start("openclaw", std::nullopt);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text, "启动 Agent 失败: Agent 进程已退出: warning: old config | Error: stdin is not a terminal");
    for (const auto& status : m_events.named("agent_chat_status"))
        EXPECT_NE(status["status"], "running");
    EXPECT_TRUE(agent_chat_list().empty());
}

TEST_F(AgentChat, AProgramInTheToolsFolderIsFoundWithoutPath)
{
    const auto bin = m_home.data() / "Orvane" / "tools" / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "opencode") << "#!/bin/sh\ncat > /dev/null\necho '{\"type\":\"text\",\"sessionID\":\"ses_1\",\"part\":{\"type\":\"text\",\"text\":\"got it\"}}'\n";
    ::chmod((bin / "opencode").c_str(), 0755);
    EXPECT_TRUE(agent_chat_check("opencode").value());
    const auto session = agent_chat_start("opencode", m_home.root().string());
    ASSERT_TRUE(session) << session.error().text;
    EXPECT_EQ(answer(*session, "hi"), "got it");
    agent_chat_stop(*session);
}

// A user's own copy under an nvm Node, off the program's PATH (a desktop start), runs with that
// Node's folder first on PATH, as its `#!/usr/bin/env node` line needs.
TEST_F(AgentChat, AUsersCopyUnderAnNvmNodeFindsItsNode)
{
    std::filesystem::remove(m_bin / "codex");
    const auto node_bin = m_home.home() / ".nvm" / "versions" / "node" / "v22.1.0" / "bin";
    std::filesystem::create_directories(node_bin);
    std::ofstream(node_bin / "stand-in-node") << "#!/bin/sh\ncat > /dev/null\necho 'ran by its own node'\n";
    std::ofstream(node_bin / "codex") << "#!/usr/bin/env stand-in-node\n";
    ::chmod((node_bin / "stand-in-node").c_str(), 0755);
    ::chmod((node_bin / "codex").c_str(), 0755);
    const auto session = agent_chat_start("codex", m_home.root().string());
    ASSERT_TRUE(session) << session.error().text;
    // It names no conversation, which the answer says.
    EXPECT_EQ(answer(*session, "hi"), "ran by its own node\n\n\n⚠️ 未能读取 Codex CLI 的会话 ID，下一条消息将开始新的对话");
    agent_chat_stop(*session);
}

}  // namespace
