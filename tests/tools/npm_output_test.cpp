// npm's own lines, as npm 11 prints them at log level "info", read into the steps and failures the
// install shows. The lines are copied from real runs against a local registry and a closed port.
#include "tools/install/npm_output.h"

#include <gtest/gtest.h>

namespace orvane::tools {
namespace {

// `step` empty: the line shows nothing.
struct LineCase {
    const char* name;
    std::string_view line;
    std::string step;
    std::string message;
    bool answer;
};

class NpmStepOfLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(NpmStepOfLine, SaysWhatNpmIsDoingWithThePackageAndVersion)
{
    const auto step = npm_step_of_line(GetParam().line);
    EXPECT_EQ(step ? step->step : "", GetParam().step);
    EXPECT_EQ(step ? step->message : "", GetParam().message);
    EXPECT_EQ(npm_line_is_answer(GetParam().line), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NpmStepOfLine,
    ::testing::Values(
        LineCase{"scoped_document", "npm http fetch GET 200 http://127.0.0.1:38793/@openai%2fcodex 455ms (cache miss)",
                 "resolving", "已获取 @openai/codex 的版本信息", true},
        LineCase{"document_revalidated", "npm http fetch GET 304 https://r.example/repository/npm/opencode-ai 12ms (cache revalidated)",
                 "resolving", "已获取 opencode-ai 的版本信息", true},
        LineCase{"tarball", "npm http fetch GET 200 http://127.0.0.1:38793/@openai/codex/-/codex-1.0.1.tgz 10ms (cache miss)",
                 "downloading", "已下载 @openai/codex 1.0.1", true},
        LineCase{"tarball_from_cache",
                 "npm http cache @openai/codex@http://127.0.0.1:38793/@openai/codex/-/codex-1.0.0.tgz 0ms (cache hit)",
                 "downloading", "已从缓存取得 @openai/codex 1.0.0", true},
        LineCase{"not_found_is_an_answer_but_no_step", "npm http fetch GET 404 http://127.0.0.1:1/orvane-nothing 3ms (cache skip)",
                 "", "", true},
        LineCase{"install_script", R"(npm info run @openai/codex@1.0.1 postinstall node_modules/@openai/codex node -e "x")",
                 "progress", "正在运行 @openai/codex 1.0.1 的 postinstall 脚本...", false},
        LineCase{"install_script_end", "npm info run @openai/codex@1.0.1 postinstall { code: 0, signal: null }", "", "", false},
        LineCase{"failed_attempt", "npm http fetch GET http://127.0.0.1:9/@openai%2fcodex attempt 1 failed with ECONNREFUSED",
                 "", "", false},
        LineCase{"bookkeeping", "npm info using npm@11.19.1", "", "", false},
        LineCase{"json_answer", "  \"add\": [", "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NpmUnreachable, TakesOnlyTheCodesThatMeanNoRegistryAnswers)
{
    const auto refused = npm_unreachable_attempt("npm http fetch GET http://127.0.0.1:9/@openai%2fcodex attempt 1 failed with ECONNREFUSED");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->url, "http://127.0.0.1:9/@openai%2fcodex");
    EXPECT_EQ(refused->code, "ECONNREFUSED");
    for (const char* code : {"ENOTFOUND", "EAI_AGAIN", "ETIMEDOUT", "CERT_HAS_EXPIRED", "DEPTH_ZERO_SELF_SIGNED_CERT",
                             "ERR_TLS_CERT_ALTNAME_INVALID", "UNABLE_TO_GET_ISSUER_CERT_LOCALLY"})
        EXPECT_TRUE(unreachable_registry_reason(code)) << code;
    // A status or a reset connection is npm's to retry.
    EXPECT_FALSE(npm_unreachable_attempt("npm http fetch GET https://r.example/x attempt 1 failed with 503"));
    EXPECT_FALSE(npm_unreachable_attempt("npm http fetch GET https://r.example/x attempt 1 failed with ECONNRESET"));

    // npm's own end, when it came first: named by the request's origin.
    const std::string end =
        "npm error code ENOTFOUND\nnpm error syscall getaddrinfo\n"
        "npm error FetchError: request to https://registry.example.invalid/@openai%2fcodex failed, reason: getaddrinfo "
        "ENOTFOUND registry.example.invalid\n";
    EXPECT_EQ(npm_unreachable_failure(end, "https://other.example/"),
              "无法连接 npm 仓库 https://registry.example.invalid: 找不到该域名，请检查仓库地址");
    EXPECT_FALSE(npm_unreachable_failure("npm error code E404\nnpm error 404 Not Found - GET http://r/x\n", ""));
}

TEST(NpmInstallSummary, NamesWhatWasAddedOrChanged)
{
    EXPECT_EQ(npm_install_summary(R"({"add":[{"name":"@openai/codex","version":"1.0.0","path":"/p"}],"added":1,"change":[]})",
                                  "@openai/codex"),
              "已安装 @openai/codex 1.0.0");
    EXPECT_EQ(npm_install_summary(R"({"add":[],"change":[{"from":{"name":"codex","version":"1.0.0"},)"
                                  R"("to":{"name":"codex","version":"1.0.1"}}]})",
                                  "codex"),
              "已更新 codex 1.0.0 → 1.0.1");
    EXPECT_FALSE(npm_install_summary(R"({"error":{"code":"E404","summary":"x"}})", "codex"));
    EXPECT_FALSE(npm_install_summary("{\n  \"add\": [", "codex"));
}

}  // namespace
}  // namespace orvane::tools
