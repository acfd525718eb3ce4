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

}  // namespace
