// The CLI agent chat with a small script standing in as a tool's command-line program (a real
// child process): lines in, output as tokens closed by a done event after 3 s of silence, a
// character cut between two writes kept whole, a stop, and an agent that exits by itself.
#include "orchestrator/agent_chat.h"

#include "chat/captured_events.h"
#include "core/json.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using namespace orvane::orchestrator;
using orvane::testing::eventually;

class AgentChat : public testing::Test {
protected:
    void SetUp() override
    {
        const auto bin = m_home.root() / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "codex") << "#!/bin/sh\n"
                                        "while IFS= read -r line; do\n"
                                        "  case \"$line\" in\n"
                                        "    split) printf '\\344'; sleep 0.3; printf '\\275\\240\\n' ;;\n"
                                        "    quit) echo bye; exit 0 ;;\n"
                                        "    *) echo \"echo: $line\" ;;\n"
                                        "  esac\n"
                                        "done\n";
        ::chmod((bin / "codex").c_str(), 0755);
        m_path = std::getenv("PATH");
        setenv("PATH", (bin.string() + ":" + m_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }

    std::vector<orvane::json> of(const std::string& session, const char* event) const
    {
        std::vector<orvane::json> matching;
        for (const auto& payload : m_events.named(event))
            if (payload["session_id"] == session)
                matching.push_back(payload);
        return matching;
    }

    orvane::testing::TempHome m_home;
    orvane::testing::CapturedEvents m_events;
    std::string m_path;
};

TEST_F(AgentChat, ToolsWithoutAnAgentOrProgramAreToldApart)
{
    EXPECT_EQ(agent_chat_check("qoder-cli").error().text, "不支持的 Agent: qoder-cli");
    EXPECT_TRUE(agent_chat_check("codex").value());
    EXPECT_FALSE(agent_chat_check("gemini-cli").value());
    EXPECT_EQ(agent_chat_start("gemini-cli", std::nullopt).error().text, "gemini 未安装或不在 PATH 中");
    EXPECT_TRUE(agent_chat_start("codex", (m_home.root() / "missing").string()).error().text.starts_with("启动 Agent 失败: "));
    EXPECT_EQ(agent_chat_send("agent_codex_0", "x").error().text, "Agent 会话不存在或已关闭");
}

TEST_F(AgentChat, MessagesInOutputOutAndAStop)
{
    const auto session = agent_chat_start("codex", std::nullopt);
    ASSERT_TRUE(session) << session.error().text;
    EXPECT_TRUE(session->starts_with("agent_codex_"));
    ASSERT_EQ(of(*session, "agent_chat_status").size(), 1u);
    EXPECT_EQ(of(*session, "agent_chat_status")[0]["message"],
              "Codex CLI 已启动 (工作目录: " + m_home.home().string() + ")");
    const auto listed = agent_chat_list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["cwd"], m_home.home().string());

    ASSERT_TRUE(agent_chat_send(*session, "你好"));
    ASSERT_TRUE(agent_chat_send(*session, "split"));
    ASSERT_TRUE(eventually(6s, [&] { return !of(*session, "agent_chat_done").empty(); }));
    EXPECT_EQ(of(*session, "agent_chat_done")[0]["full_text"], "echo: 你好\n你\n");
    std::string tokens;
    for (const auto& token : of(*session, "agent_chat_token"))
        tokens += token["token"].get<std::string>();
    EXPECT_EQ(tokens, "echo: 你好\n你\n");

    agent_chat_stop(*session);
    agent_chat_stop(*session);
    const auto statuses = of(*session, "agent_chat_status");
    EXPECT_NE(std::find_if(statuses.begin(), statuses.end(), [](const auto& s) { return s["message"] == "已手动停止"; }), statuses.end());
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(), [](const auto& s) { return s["message"] == "已手动停止"; }), 1);
    EXPECT_EQ(agent_chat_send(*session, "x").error().text, "Agent 会话不存在或已关闭");
    EXPECT_TRUE(agent_chat_list().empty());
}

TEST_F(AgentChat, AnAgentThatExitsEndsItsSession)
{
    const auto session = agent_chat_start("codex", m_home.root().string());
    ASSERT_TRUE(session);
    ASSERT_TRUE(agent_chat_send(*session, "quit"));
    ASSERT_TRUE(eventually(3s, [&] {
        const auto statuses = of(*session, "agent_chat_status");
        return !statuses.empty() && statuses.back()["message"] == "Agent 进程已退出";
    }));
    EXPECT_EQ(of(*session, "agent_chat_done").at(0)["full_text"], "bye\n");
    EXPECT_EQ(agent_chat_send(*session, "again").error().text, "Agent 会话不存在或已关闭");
}

TEST_F(AgentChat, AProgramInTheToolsFolderIsFoundWithoutPath)
{
    const auto bin = m_home.data() / "Orvane" / "tools" / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "opencode") << "#!/bin/sh\nwhile IFS= read -r line; do echo \"got: $line\"; done\n";
    ::chmod((bin / "opencode").c_str(), 0755);
    EXPECT_TRUE(agent_chat_check("opencode").value());
    const auto session = agent_chat_start("opencode", std::nullopt);
    ASSERT_TRUE(session) << session.error().text;
    ASSERT_TRUE(agent_chat_send(*session, "hi"));
    EXPECT_TRUE(eventually(6s, [&] { return !of(*session, "agent_chat_done").empty(); }));
    EXPECT_EQ(of(*session, "agent_chat_done").at(0)["full_text"], "got: hi\n");
    agent_chat_stop(*session);
}

// One that needs a terminal ends at once: the start fails with its reason instead of reporting a
// session that runs.
TEST_F(AgentChat, AnAgentThatEndsAtOnceFailsTheStart)
{
    const auto bin = m_home.root() / "bin";
    const std::pair<const char*, const char*> agents[] = {
        {"gemini", "printf 'warning: old config\\nError: stdin is not a terminal\\n\\nStack backtrace:\\n   0: x\\n' >&2; exit 1"},
        {"opencode", "exit 0"},
    };
    const char* expected[] = {
        "启动 Agent 失败: Agent 进程已退出: warning: old config | Error: stdin is not a terminal",
        "启动 Agent 失败: Agent 进程已退出",
    };
    for (std::size_t i = 0; i < std::size(agents); ++i) {
        std::ofstream(bin / agents[i].first) << "#!/bin/sh\n" << agents[i].second << "\n";
        ::chmod((bin / agents[i].first).c_str(), 0755);
        const std::string tool = i == 0 ? "gemini-cli" : "opencode";
        const auto before = m_events.named("agent_chat_status").size();
        const auto session = agent_chat_start(tool, std::nullopt);
        ASSERT_FALSE(session) << tool;
        EXPECT_EQ(session.error().text, expected[i]);
        for (std::size_t at = before; at < m_events.named("agent_chat_status").size(); ++at)
            EXPECT_NE(m_events.named("agent_chat_status")[at]["status"], "running") << tool;
    }
    EXPECT_TRUE(agent_chat_list().empty());
}

}  // namespace
