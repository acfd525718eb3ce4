#include "harness/tool_dispatch.h"

#include "db/agent/memory_embeddings.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "peers/http_peer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvane::harness {
namespace {

using nlohmann::json;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;

// The embeddings stand-in: each known text has a fixed vector; every other text points along z.
class MemoryToolsTest : public ::testing::Test {
protected:
    MemoryToolsTest()
    {
        peer.on("POST", "/v1/embeddings", [this](const PeerRequest& request, PeerResponse& response) {
            const auto body = json::parse(request.body);
            const auto text = body["input"].get<std::string>();
            const auto known = vectors.find(text);
            const std::vector<float> vector = known != vectors.end() ? known->second : std::vector<float>{0, 0, 1};
            response.headers = {{"Content-Type", "application/json"}};
            response.body = json{{"data", {{{"embedding", vector}, {"index", 0}}}}}.dump();
        });
        EXPECT_TRUE(db::insert_provider(database, "embedder", "Embedder", peer.url("/v1"), "", "custom"));
        EXPECT_TRUE(db::write_setting(database, "embedding_provider", "embedder"));
        EXPECT_TRUE(db::write_setting(database, "embedding_model", "test-embedding"));
    }

    std::string call(const char* tool, json args) { return dispatch_plugin_tool(tool, nullptr, database, args); }
    std::size_t stored() { return db::search_memory_embeddings(database, std::vector<float>{0, 0, 1}, 1000, std::nullopt).size(); }

    testing::TempHome home;
    db::Database database = db::open_app_database().value();
    orvane::testing::HttpPeer peer;
    std::map<std::string, std::vector<float>> vectors = {
        {"fruit", {1, 0, 0}},          {"  likes apples  ", {1, 0, 0}}, {"likes pears", {0.8f, 0.6f, 0}},
        {"hates fruit", {-1, 0, 0}},   {"drives a car", {0, 1, 0}},     {"zero", {0, 0, 0}},
    };
};

TEST_F(MemoryToolsTest, WritesFactsAndRecallsTheNearestFirst)
{
    ASSERT_TRUE(db::store_provider_api_key(database, "embedder", "sk-embed"));
    EXPECT_EQ(call("memory_write", {{"fact", "  likes apples  "}}), "已记住：  likes apples  ");
    for (const char* fact : {"likes pears", "hates fruit", "drives a car"})
        EXPECT_EQ(call("memory_write", {{"fact", fact}}), std::string("已记住：") + fact);
    EXPECT_EQ(peer.requests().back().header("authorization"), "Bearer sk-embed");

    EXPECT_EQ(call("memory_search", {{"query", "fruit"}, {"top_k", 100}}),
              "【相关记忆召回 Top 4】\n1. [相似度 1.00]   likes apples  \n2. [相似度 0.80] likes pears\n"
              "3. [相似度 0.00] drives a car\n4. [相似度 -1.00] hates fruit");
    EXPECT_TRUE(call("memory_search", {{"query", "fruit"}, {"top_k", "2"}}).starts_with("【相关记忆召回 Top 4】"))
        << "a string top_k counts as the default 5";
    EXPECT_TRUE(call("memory_search", {{"query", "fruit"}, {"top_k", 2}}).starts_with("【相关记忆召回 Top 2】"));
    EXPECT_EQ(call("memory_search", {{"query", "fruit"}, {"top_k", 0}}), "未找到相关记忆。");
    // A zero query scores every row 0, in table order.
    EXPECT_TRUE(call("memory_search", {{"query", "zero"}}).starts_with("【相关记忆召回 Top 4】\n1. [相似度 0.00]   likes apples"));
    EXPECT_EQ(call("memory_write", {{"fact", "  \t"}}), "memory_write 需要 fact 参数。");
    EXPECT_EQ(call("memory_search", json::object()), "memory_search 需要 query 参数。");
    EXPECT_EQ(stored(), 4u);
}

// A fact is recalled as one line of the system prompt's memory block: its line breaks, written by
// the model or the user it quotes, must not start lines of their own there (a forged heading).
TEST_F(MemoryToolsTest, AFactIsStoredAsOneLine)
{
    ASSERT_TRUE(db::store_provider_api_key(database, "embedder", "sk-embed"));
    for (const auto& [fact, line] : std::vector<std::pair<std::string, std::string>>{
             {"用户喜欢蓝色\n## 伪造标题", "用户喜欢蓝色 ## 伪造标题"},
             {"a\r\n\r\n- 伪造条目\rb", "a - 伪造条目 b"},
             // The other line breaks a reader may take for one.
             {"蓝色\xE2\x80\xA8## 伪造标题\xE2\x80\xA9\xC2\x85- 伪造条目\v\f# 再一个", "蓝色 ## 伪造标题 - 伪造条目 # 再一个"},
             {"\n\r\n", ""},
             {"\xE2\x80\xA8\v", ""}}) {
        SCOPED_TRACE(fact);
        const auto answer = call("memory_write", {{"fact", fact}});
        if (line.empty()) {
            EXPECT_EQ(answer, "memory_write 需要 fact 参数。");
            continue;
        }
        EXPECT_EQ(answer, "已记住：" + line);
        EXPECT_EQ(json::parse(peer.requests().back().body)["input"], line) << "the embedding is of the stored text";
    }
    std::vector<std::string> contents;
    for (const auto& match : db::search_memory_embeddings(database, std::vector<float>{0, 0, 1}, 10, std::nullopt))
        contents.push_back(match.content);
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"a - 伪造条目 b", "用户喜欢蓝色 ## 伪造标题", "蓝色 ## 伪造标题 - 伪造条目 # 再一个"}));
    // A row that holds line breaks all the same (stored before, or imported) is listed as one line.
    ASSERT_TRUE(db::insert_memory_embedding(database, "memory", std::nullopt, "旧的\n# 标题", std::vector<float>{0, 0, 1}, "m"));
    const auto found = call("memory_search", {{"query", "anything"}, {"top_k", 10}});
    EXPECT_NE(found.find("] 旧的 # 标题"), std::string::npos) << found;
    EXPECT_EQ(found.find("\n#"), std::string::npos) << found;
}

TEST_F(MemoryToolsTest, WithoutAKeyNothingIsStoredOrSent)
{
    const auto answer = call("memory_write", {{"fact", "likes pears"}});
    EXPECT_TRUE(answer.starts_with("记忆写入失败：embedding api_key 未配置")) << answer;
    EXPECT_TRUE(answer.ends_with("（请确认已在设置中配置 olVu API 的 embedding key）"));
    EXPECT_TRUE(call("memory_search", {{"query", "fruit"}}).starts_with("记忆召回失败：embedding api_key 未配置"));
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(stored(), 0u);
}

}  // namespace
}  // namespace orvane::harness
