/*
 * Runs the login and usage-report calls against a local HTTP peer and checks both directions: the
 * request that arrives and the result the caller gets. The peer answers by method and path and
 * keeps its requests in order, so a test reads them back by index. The usage test also fills an
 * app database, opened after a temporary home is set up. Failures to connect are provoked with the
 * address of a peer that is already gone.
 */
#include "online/account_service.h"

#include "core/json.h"
#include "db/store/database.h"
#include "db/tools/token_usage.h"
#include "peers/http_peer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using orvane::json;
using orvane::testing::HttpPeer;
using orvane::testing::TempHome;

// The result is built before the local peer is destroyed, so the caller gets a well-formed URL at
// which nothing answers any more.
std::string dead_address()
{
    HttpPeer gone;
    return gone.url();
}

TEST(OrvaneLogin, PostsTheTwoArgumentsAndAnswersAnErrorStatusBodyAsItCame)
{
    HttpPeer peer;
    peer.on("POST", "/wp-json/kwol/v1/login", [](const auto&, auto& response) {
        response.status = 401;
        response.body = R"({"code":"bad_password","message":"密码错误"})";
    });
    const auto answer = orvane::online::orvane_login(peer.url(), "", "p \"w\"");
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, R"({"code":"bad_password","message":"密码错误"})");
    const auto request = peer.requests().at(0);
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Members come out in alphabetical order, not argument order. The empty user name is sent as
    // it is, and the quotes in the password are escaped.
    EXPECT_EQ(request.body, R"({"password":"p \"w\"","username":""})");
}

TEST(OrvaneLogin, FailsWithoutTheBodyWhenNoAnswerComesOrTheAnswerIsNotText)
{
    const auto unanswered = orvane::online::orvane_login(dead_address(), "me", "hunter2");
    ASSERT_FALSE(unanswered);
    EXPECT_TRUE(unanswered.error().text.starts_with("登录请求失败: 网络请求失败")) << unanswered.error().text;
    // Both parts of the error are searched, since the password must appear in neither.
    EXPECT_EQ((unanswered.error().text + unanswered.error().detail).find("hunter2"), std::string::npos);

    HttpPeer peer;
    // The byte 0xff never occurs in UTF-8, so this body cannot be read as text.
    peer.on("POST", "/wp-json/kwol/v1/login", [](const auto&, auto& response) { response.body = "\xff\xfe"; });
    const auto binary = orvane::online::orvane_login(peer.url(), "me", "pw");
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().text, "读取响应失败: 响应不是有效的 UTF-8 文本");
}

TEST(OrvaneReportUsage, SendsTheTotalsPerToolInAlphabeticalOrder)
{
    TempHome home;
    auto database = orvane::db::open_app_database().value();
    HttpPeer peer;
    peer.on("POST", "/wp-json/kwol/v1/report-usage", [](const auto&, auto& response) { response.body = "ok"; });

    // No usage yet: zeros and an empty object.
    ASSERT_EQ(orvane::online::orvane_report_usage(peer.url(), database, "").value(), "ok");
    auto sent = json::parse(peer.requests().at(0).body);
    EXPECT_EQ(sent["by_tool"], json::object());
    EXPECT_EQ(sent["total"], 0);
    EXPECT_EQ(sent["report_token"], "");

    ASSERT_TRUE(orvane::db::insert_token_usage(database, "zeta", "s1", "m", 5, 5, 10));
    ASSERT_TRUE(orvane::db::insert_token_usage(database, "alpha", "s2", "m", 1, 2, 3));
    ASSERT_TRUE(orvane::db::insert_token_usage(database, "zeta", "s3", "m", 100, 50, 150));
    ASSERT_TRUE(orvane::online::orvane_report_usage(peer.url(), database, "tok"));
    // Index 1 is the second report. Each tool's figure sums the last column: zeta 10 + 150 = 160
    // and alpha 3, together 163. Input is 5 + 1 + 100 = 106, output 5 + 2 + 50 = 57.
    const auto body = peer.requests().at(1).body;
    EXPECT_TRUE(body.starts_with(R"({"by_tool":{"alpha":3,"zeta":160},"last_active":")")) << body;
    sent = json::parse(body);
    EXPECT_EQ(sent["total"], 163);
    EXPECT_EQ(sent["total_in"], 106);
    EXPECT_EQ(sent["total_out"], 57);
    EXPECT_EQ(sent["report_token"], "tok");
    EXPECT_EQ(sent["last_active"].get<std::string>().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"

    const auto unanswered = orvane::online::orvane_report_usage(dead_address(), database, "tok");
    ASSERT_FALSE(unanswered);
    EXPECT_TRUE(unanswered.error().text.starts_with("上报请求失败: ")) << unanswered.error().text;
}

}  // namespace
