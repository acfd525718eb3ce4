/*
 * Tests the summary of a memory file as one chat completion request to a loopback peer. The
 * fixture makes that peer the active provider of claude-code, so summarize_memory_file finds its
 * address and key through the tool's id. The tests then check the JSON that was sent, the returned
 * text, and the error text for each kind of bad answer, for a tool without a provider and for a
 * timeout.
 */
#include "memory/memory_summary.h"

#include "core/json.h"
#include "db/raw_sql.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "peers/http_peer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace db = orvane::db;
using orvane::json;
using orvane::memory::summarize_memory_file;
using orvane::testing::HttpPeer;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

// claude-code's active provider is "deepseek", pointed at a loopback peer.
class MemorySummary : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db::insert_provider(database, "deepseek", "DeepSeek", peer.url("/v1/"), "", "cn"));
        ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "sk-sum"));
        // An UPDATE adds no row, so this relies on the opened database already listing
        // claude-code.
        sql.exec("UPDATE cli_tools SET active_provider_id = 'deepseek' WHERE id = 'claude-code'");
    }
    void answer(int status, std::string body)
    {
        peer.on("POST", "/v1/chat/completions", [status, body](const PeerRequest&, PeerResponse& response) {
            response.status = status;
            response.body = body;
        });
    }

    TempHome home;
    // Must come before sql, which works on the file this opens, and after home, which decides
    // where that file lies.
    db::Database database = db::open_app_database().value();
    RawSql sql{home.app_data() / "tarnwell.db"};
    HttpPeer peer;
};

TEST_F(MemorySummary, SendsTheInstructionOnceAndAnswersTheContentUnchanged)
{
    // The content begins and ends with blank lines so that any trimming would show in the
    // comparison.
    answer(200, R"({"choices":[{"message":{"role":"assistant","content":"\n\n## 身份\n- 用户\n\n"}}]})");
    const auto summary = summarize_memory_file(database, "claude-code", "");
    ASSERT_TRUE(summary) << summary.error().text;
    EXPECT_EQ(*summary, "\n\n## 身份\n- 用户\n\n");

    ASSERT_EQ(peer.requests().size(), 1u);
    const auto sent = peer.requests()[0];
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-sum");
    const auto body = json::parse(sent.body);
    EXPECT_EQ(body["model"], "");  // no model mapping: still sent, empty
    EXPECT_EQ(body["stream"], false);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    const std::string instruction = body["messages"][0]["content"];
    EXPECT_TRUE(instruction.starts_with("你是一个专业的记忆文件分析助手。"));
    EXPECT_TRUE(instruction.ends_with("记忆文件内容：\n```\n\n```")) << instruction;  // empty content between the fences
    // If another key came first in the message, the second find would give npos, and npos + 1
    // wraps to 0. The body starts with a brace, so the first find cannot be 0 and the check would
    // fail.
    EXPECT_EQ(sent.body.find("\"content\""), sent.body.find("{\"content\"") + 1);  // keys in ascending order
}

struct SummaryFailureCase {
    const char* name;
    int status;
    std::string body;
    std::string error;
};
class SummaryFailures : public MemorySummary, public testing::WithParamInterface<SummaryFailureCase> {};

TEST_P(SummaryFailures, EndWithTheirOwnText)
{
    answer(GetParam().status, GetParam().body);
    const auto summary = summarize_memory_file(database, "claude-code", "x");
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().text, GetParam().error);
}

// The server_error text carries the body but not the status code. A null content is reported just
// like a missing choice, not as an empty summary.
INSTANTIATE_TEST_SUITE_P(
    Answers, SummaryFailures,
    testing::Values(SummaryFailureCase{"server_error", 500, "boom", "API 返回错误: boom"},
                    SummaryFailureCase{"no_choices", 200, R"({"choices":[]})", "API 返回格式异常"},
                    SummaryFailureCase{"null_content", 200, R"({"choices":[{"message":{"content":null}}]})", "API 返回格式异常"},
                    SummaryFailureCase{"not_json", 200, "oops", "解析响应失败: JSON 格式错误"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemorySummary, AToolWithoutProviderAndASilentProviderFail)
{
    // With every provider disabled, none is left that could stand in for codex. The claude-code
    // request further down still goes out, so a disabled provider remains usable while it is the
    // tool's active one.
    sql.exec("UPDATE providers SET enabled = 0");
    sql.exec("UPDATE cli_tools SET active_provider_id = NULL WHERE id = 'codex'");
    EXPECT_EQ(summarize_memory_file(database, "codex", "x").error().text, "工具 'codex' 未配置活跃 Provider");

    peer.on("POST", "/v1/chat/completions", [](const PeerRequest&, PeerResponse& response) { response.delay = 5s; });
    const auto started = std::chrono::steady_clock::now();
    const auto summary = summarize_memory_file(database, "claude-code", "x", 300ms);
    ASSERT_FALSE(summary);
    EXPECT_TRUE(summary.error().text.starts_with("请求 API 失败: ")) << summary.error().text;
    // Well under the peer's 5 s delay, so a pass means that the 300 ms limit ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
