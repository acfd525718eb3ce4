/*
 * Runs embedding requests end to end against a loopback HTTP peer and a database in a temporary
 * home. The fixture stores a provider, its key and the model name; request_embedding works from
 * that database, and the tests compare what the peer received with the vector or error text that
 * came back. The settings must be stored before the request is made. The rule that picks the
 * multimodal form is also tested alone, without database or network.
 */
#include "memory/embeddings_client.h"

#include "core/json.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "peers/http_peer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace db = orvane::db;
using orvane::json;
using orvane::memory::request_embedding;
using orvane::memory::uses_multimodal_embeddings;
using orvane::testing::HttpPeer;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;
using orvane::testing::TempHome;

TEST(MultimodalEmbeddings, OnlyArkV3WithAVisionModel)
{
    EXPECT_TRUE(uses_multimodal_embeddings("HTTPS://ARK.CN-BEIJING.VOLCES.COM/API/V3/", "doubao-embedding-vision-251215"));
    // The Ark address may stand anywhere in the URL, here behind a proxy host, and the model name
    // needs nothing after "vision".
    EXPECT_TRUE(uses_multimodal_embeddings("http://proxy/ark.cn-beijing.volces.com/api/v3", "doubao-embedding-vision"));
    EXPECT_FALSE(uses_multimodal_embeddings("https://ark.cn-beijing.volces.com/api/v3", "doubao-embedding-text"));
    // One letter short of "vision", so a partial match of the model name is not enough.
    EXPECT_FALSE(uses_multimodal_embeddings("https://ark.cn-beijing.volces.com/api/v3", "doubao-embedding-visio"));
    EXPECT_FALSE(uses_multimodal_embeddings("https://ark.cn-beijing.volces.com/api/v2", "doubao-embedding-vision-1"));
    EXPECT_FALSE(uses_multimodal_embeddings("https://api.openai.com/v1", "doubao-embedding-vision-251215"));
}

// The embedding provider is the seeded "volcengine" row, pointed at a loopback peer.
class EmbeddingRequest : public testing::Test {
protected:
    void use(std::string base_url, std::string model, std::string key = "sk-test")
    {
        ASSERT_TRUE(db::insert_provider(database, "volcengine", "Volcengine", base_url, "", "cn"));
        ASSERT_TRUE(db::store_provider_api_key(database, "volcengine", key));
        ASSERT_TRUE(db::write_setting(database, db::embedding_model_setting, model));
    }
    void answer(std::string path, int status, std::string body)
    {
        // The handler runs when a request arrives, after answer() has returned, so it holds its
        // own copies of status and body.
        peer.on("POST", path, [status, body](const PeerRequest&, PeerResponse& response) {
            response.status = status;
            response.body = body;
        });
    }

    // Declared first because the database opens inside this home; members are destroyed in reverse
    // order, so the home also goes last.
    TempHome home;
    db::Database database = db::open_app_database().value();
    HttpPeer peer;
};

TEST_F(EmbeddingRequest, PlainFormPostsTextAndModelToEmbeddings)
{
    // The peer answers at /v1/embeddings, so both trailing slashes must go before the suffix is
    // added.
    use(peer.url("/v1//"), "text-embedding-3-small");
    // The vector comes from the first entry and [9] is ignored. Integer, decimal and exponent
    // forms all count as numbers: -2e-1 becomes -0.2.
    answer("/v1/embeddings", 200, R"({"data":[{"embedding":[1, 0.5, -2e-1]},{"embedding":[9]}],"usage":{}})");
    const auto vector = request_embedding(database, "记住 pnpm");
    ASSERT_TRUE(vector) << vector.error().text;
    EXPECT_EQ(*vector, (std::vector<float>{1.0f, 0.5f, -0.2f}));
    const auto sent = peer.requests().at(0);
    EXPECT_EQ(sent.body, R"({"input":"记住 pnpm","model":"text-embedding-3-small"})");
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST_F(EmbeddingRequest, MultimodalFormForArkVisionModels)
{
    // Putting the Ark host into the path of the loopback URL selects the multimodal form while the
    // request still reaches the peer.
    use(peer.url("/ark.cn-beijing.volces.com/api/v3/"), "doubao-embedding-vision-251215");
    // In this form "data" is an object, not an array, and an empty embedding is a success with an
    // empty vector.
    answer("/ark.cn-beijing.volces.com/api/v3/embeddings/multimodal", 200, R"({"data":{"embedding":[]}})");
    const auto vector = request_embedding(database, "x");
    ASSERT_TRUE(vector) << vector.error().text;
    EXPECT_TRUE(vector->empty());
    EXPECT_EQ(peer.requests().at(0).body,
              R"({"dimensions":1024,"encoding_format":"float","input":[{"text":"x","type":"text"}],)"
              R"("model":"doubao-embedding-vision-251215"})");
}

struct FailureCase {
    const char* name;
    int status;
    std::string body;
    std::string error;
};
class EmbeddingFailures : public EmbeddingRequest, public testing::WithParamInterface<FailureCase> {};

TEST_P(EmbeddingFailures, EndWithTheirOwnText)
{
    use(peer.url(), "m");
    answer("/embeddings", GetParam().status, GetParam().body);
    const auto vector = request_embedding(database, "x");
    ASSERT_FALSE(vector);
    EXPECT_EQ(vector.error().text, GetParam().error);
}

// The data_not_array body has the shape the multimodal form accepts; model "m" takes the plain
// form, which must reject it.
INSTANTIATE_TEST_SUITE_P(
    Answers, EmbeddingFailures,
    testing::Values(FailureCase{"unauthorized", 401, R"({"error":"bad key"})", R"(embedding HTTP 401 Unauthorized: {"error":"bad key"})"},
                    FailureCase{"empty_data", 200, R"({"data":[]})", "embedding 响应缺少 data[0].embedding"},
                    FailureCase{"data_not_array", 200, R"({"data":{"embedding":[1]}})", "embedding 响应缺少 data[0].embedding"},
                    FailureCase{"string_element", 200, R"({"data":[{"embedding":[1,"2"]}]})", "embedding 向量元素非数字"},
                    FailureCase{"not_json", 200, "<html>", "embedding 响应解析失败: JSON 格式错误"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmbeddingRequest, ABlankKeySendsNothing)
{
    // Three spaces count as no key, and the empty request list below shows that the check comes
    // before any network traffic.
    use(peer.url(), "m", "   ");
    const auto vector = request_embedding(database, "x");
    ASSERT_FALSE(vector);
    EXPECT_EQ(vector.error().text, "embedding api_key 未配置（请在设置里填好所选 provider 的 key）");
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(EmbeddingRequest, ASilentProviderTimesOut)
{
    use(peer.url(), "m");
    peer.on("POST", "/embeddings", [](const PeerRequest&, PeerResponse& response) { response.delay = 5s; });
    const auto started = std::chrono::steady_clock::now();
    const auto vector = request_embedding(database, "x", {.timeout = 300ms});
    ASSERT_FALSE(vector);
    EXPECT_TRUE(vector.error().text.starts_with("embedding 请求失败: ")) << vector.error().text;
    // The bound lies between the 300 ms timeout and the peer's 5 s delay: passing shows that the
    // timeout ended the wait, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
