// The model lists against a loopback stand-in provider and a real database file.
#include "gateway/operations/provider_models.h"

#include "core/json.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "gateway/operations/model_list.h"
#include "peers/http_peer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace orvane::gateway {
namespace {

using namespace std::chrono_literals;
using testing::HttpPeer;
using testing::PeerRequest;
using testing::PeerResponse;

struct IdCase {
    const char* name;
    const char* id;
    std::optional<bool> function_calling;
};
class FunctionCallingFromId : public ::testing::TestWithParam<IdCase> {};
TEST_P(FunctionCallingFromId, FollowsTheIdRule)
{
    EXPECT_EQ(function_calling_from_id(GetParam().id), GetParam().function_calling);
}
INSTANTIATE_TEST_SUITE_P(Ids, FunctionCallingFromId,
                         ::testing::Values(IdCase{"upper_case_max", "Qwen-Max-Latest", true},
                                           IdCase{"mini", "gpt-4o-mini", false},
                                           IdCase{"seed_dot", "doubao-seed-1.6-flash", true},
                                           IdCase{"seed_dash", "model-seed-2-1", true},
                                           IdCase{"mini_without_hyphen", "gemini-2.5-flash", std::nullopt},
                                           IdCase{"true_texts_win", "flash-lite-pro", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DetailedModels, ReadsWhatTheAnswerSaysAndSkipsBadIds)
{
    const auto answer = json::parse(R"({"data": [
        {"id": "a-pro", "name": "", "features": {"tools": {"function_calling": false}},
         "token_limits": {"context_window": 128000},
         "modalities": {"input_modalities": ["text", 1, null, "image"], "output_modalities": ["text"]}},
        {"id": ""}, {"id": 7}, {"name": "no id"},
        {"id": "b", "token_limits": {"context_window": 128000.5}, "modalities": "text"},
        {"id": "c", "token_limits": {"context_window": 1.28e5}},
        {"id": "d", "token_limits": {"context_window": -1}},
        {"id": "e", "token_limits": {"context_window": "128000"}}]})");
    const auto models = detailed_models(answer);
    ASSERT_EQ(models.size(), 5u);
    EXPECT_EQ(models[0], (ModelInfo{"a-pro", "", false, 128000, {"text", "image"}, {"text"}}));
    EXPECT_EQ(models[1], (ModelInfo{"b", std::nullopt, std::nullopt, std::nullopt, {}, {}}));
    for (std::size_t index = 2; index < 5; ++index)
        EXPECT_EQ(models[index].context_window, std::nullopt) << models[index].id;
    for (const char* other : {R"({"models": []})", R"([1, 2])", R"({"data": {"id": "x"}})"})
        EXPECT_TRUE(detailed_models(json::parse(other)).empty()) << other;
    ordered_json record = models[1];
    EXPECT_EQ(dump_json(record), R"({"id":"b","name":null,"function_calling":null,"context_window":null,)"
                                 R"("input_modalities":[],"output_modalities":[]})");
}

db::Database open_database(const testing::TempHome& home)
{
    std::filesystem::create_directories(home.app_data());
    return db::Database::open_path(home.app_data() / "tarnwell.db").value();
}

class ProviderModels : public ::testing::Test {
protected:
    void add(const std::string& id, const std::string& base_url, std::optional<std::string> key)
    {
        ASSERT_TRUE(db::insert_provider(database, id, id + " name", base_url, "", "custom"));
        if (key) {
            ASSERT_TRUE(db::store_provider_api_key(database, id, *key));
        }
    }
    void answer(const std::string& path, int status, std::string body, std::chrono::milliseconds delay = 0ms)
    {
        peer.on("GET", path, [=](const PeerRequest&, PeerResponse& response) {
            response.status = status;
            response.body = body;
            response.delay = delay;
        });
    }

    testing::TempHome home;
    db::Database database = open_database(home);
    HttpPeer peer;
};

TEST_F(ProviderModels, TrimsTrailingSlashesAndSendsTheKeyAsGiven)
{
    answer("/v1/models", 200, R"({"data": [{"id": "m1", "owned_by": "x"}, {"id": "m1", "name": "Model"}]})");
    add("p", peer.url("/v1///"), "");
    const auto stored = provider_models(database, "p");
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(dump_json(*stored),
              R"([{"id":"m1","name":null,"function_calling":null,"context_window":null,"input_modalities":[],)"
              R"("output_modalities":[]},{"id":"m1","name":"Model","function_calling":null,"context_window":null,)"
              R"("input_modalities":[],"output_modalities":[]}])");
    // "Bearer " and nothing behind it; the peer trims the blank as every server does.
    EXPECT_EQ(peer.requests().back().header("authorization"), "Bearer");
    const auto ids = provider_model_ids(database, "p", "given-key");
    ASSERT_TRUE(ids) << ids.error().text;
    EXPECT_EQ(dump_json(*ids), R"(["m1","m1"])");
    EXPECT_EQ(peer.requests().back().header("authorization"), "Bearer given-key");
    EXPECT_EQ(peer.requests().back().target, "/v1/models");
}

TEST_F(ProviderModels, FailuresGiveTheirTexts)
{
    answer("/bad/models", 401, R"({"error":{"message":"bad key"}})");
    answer("/other/models", 200, R"({"models": [{"id": "m1"}]})");
    answer("/numeric/models", 200, R"({"data": [{"id": "m1", "name": 5}]})");
    add("bad", peer.url("/bad"), "k");
    add("other", peer.url("/other"), "k");
    add("numeric", peer.url("/numeric"), "k");
    add("keyless", peer.url("/bad"), std::nullopt);
    add("slash", "/", "k");

    EXPECT_EQ(provider_models(database, "abc").error().text, "Provider 'abc' not found");
    EXPECT_EQ(provider_models(database, "keyless").error().text, "该 Provider 未配置 API Key");
    EXPECT_EQ(provider_models(database, "bad").error().text, R"(API 返回错误: {"error":{"message":"bad key"}})");
    EXPECT_TRUE(provider_models(database, "other").error().text.starts_with("解析失败: "));
    EXPECT_TRUE(provider_models(database, "numeric").error().text.starts_with("解析失败: "));
    EXPECT_TRUE(provider_model_ids(database, "numeric", "k").has_value());
    EXPECT_TRUE(provider_models(database, "slash").error().text.starts_with("请求失败: "));
    EXPECT_TRUE(provider_models_detailed(database, "bad", "line\nbreak").error().text.starts_with("请求失败: "));
    EXPECT_EQ(peer.hits("/bad/models"), 1u);  // neither the keyless nor the broken key reached it
}

// A 404 from an address without its API version says so, rather than show the server's body.
TEST_F(ProviderModels, NotFoundAsksWhetherTheVersionIsMissing)
{
    answer("/root/models", 404, R"({"error": {"message": "Not Found"}})");
    answer("/api/v1/models", 404, R"({"error": {"message": "Not Found"}})");
    add("root", peer.url("/root"), "k");
    add("versioned", peer.url("/api/v1/"), "k");
    EXPECT_EQ(provider_models(database, "root").error().text, "HTTP 404：该地址下没有 /models 接口，地址是否缺少 /v1？");
    EXPECT_EQ(provider_models_detailed(database, "root", "k").error().text,
              "HTTP 404：该地址下没有 /models 接口，地址是否缺少 /v1？");
    EXPECT_EQ(provider_models(database, "versioned").error().text, "HTTP 404：该地址下没有 /models 接口，请检查 API 地址");
}

// The form's 「刷新」 asks the typed address with the typed key; no row is read, made or changed.
TEST_F(ProviderModels, AnAddressAsTypedIsAskedWithoutAnyStoredRow)
{
    answer("/typed/v1/models", 200, R"({"data": [{"id": "t1", "name": "Typed"}]})");
    answer("/root/models", 404, R"({"error": {"message": "Not Found"}})");
    answer("/denied/models", 401, R"({"error":"no"})");
    add("p", peer.url("/stored"), "stored-key");
    const auto before = dump_json(ordered_json(db::list_providers(database).value()));

    const auto found = models_at(peer.url("/typed/v1/"), "typed-key");
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(dump_json(*found), R"([{"id":"t1","name":"Typed","function_calling":null,"context_window":null,)"
                                 R"("input_modalities":[],"output_modalities":[]}])");
    EXPECT_EQ(peer.requests().back().target, "/typed/v1/models");
    EXPECT_EQ(peer.requests().back().header("authorization"), "Bearer typed-key");

    struct Case {
        std::string base_url;
        std::string error;
    };
    for (const auto& [base_url, error] : {
             Case{peer.url("/root"), "HTTP 404：该地址下没有 /models 接口，地址是否缺少 /v1？"},
             Case{peer.url("/denied"), R"(API 返回错误: {"error":"no"})"},
             Case{"ftp://127.0.0.1/v1", "API 地址应以 http:// 或 https:// 开头"},
             Case{"", "API 地址应以 http:// 或 https:// 开头"},
         })
        EXPECT_EQ(models_at(base_url, "k").error().text, error) << base_url;
    EXPECT_EQ(peer.hits("/stored/models"), 0u);
    EXPECT_EQ(dump_json(ordered_json(db::list_providers(database).value())), before);
}

TEST_F(ProviderModels, AnEndlessListIsCutOff)
{
    answer("/huge/models", 200, R"({"data": [)" + std::string(33u << 20, ' ') + "]}");
    add("huge", peer.url("/huge"), "k");
    EXPECT_EQ(provider_models(database, "huge").error().text, "解析失败: 响应超过 32 MiB");
    const auto rows = all_provider_models(database);
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front()["error"], "解析失败: 响应超过 32 MiB");
}

TEST_F(ProviderModels, AllProvidersOneRowEachInTheOrderTheyAnswer)
{
    answer("/slow/models", 200, R"({"data": [{"id": "s1"}]})", 400ms);
    answer("/fast/models", 200, R"({"data": []})");
    answer("/denied/models", 401, R"({"error":"no"})");
    answer("/shapeless/models", 200, R"({"models": []})");
    add("slow", peer.url("/slow"), "k");  // first in sort order, last to answer
    add("fast", peer.url("/fast"), "   ");
    add("denied", peer.url("/denied"), "k");
    add("shapeless", peer.url("/shapeless"), "k");
    add("empty-key", peer.url("/fast"), "");
    add("no-key", peer.url("/fast"), std::nullopt);
    add("nowhere", "", "k");

    const auto rows = all_provider_models(database);
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_EQ(rows->size(), 5u);
    EXPECT_EQ(rows->back()["provider_id"], "slow");
    EXPECT_EQ(dump_json(rows->back()), R"({"provider_id":"slow","provider_name":"slow name","success":true,)"
                                       R"("error":null,"models":[{"id":"s1","name":null,"function_calling":null,)"
                                       R"("context_window":null,"input_modalities":[],"output_modalities":[]}]})");
    std::map<std::string, ordered_json> by_id;
    for (const auto& row : *rows)
        by_id[row["provider_id"].get<std::string>()] = row;
    EXPECT_EQ(by_id["fast"]["success"], true);
    EXPECT_EQ(by_id["fast"]["models"], ordered_json::array());
    EXPECT_EQ(by_id["denied"]["error"], R"(API 401 Unauthorized: {"error":"no"})");
    EXPECT_TRUE(by_id["shapeless"]["error"].get<std::string>().starts_with("解析失败: "));
    EXPECT_TRUE(by_id["nowhere"]["error"].get<std::string>().starts_with("网络请求失败: "));
    EXPECT_EQ(peer.hits("/fast/models"), 1u);
}

}  // namespace
}  // namespace orvane::gateway
