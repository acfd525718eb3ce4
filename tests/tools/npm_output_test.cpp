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

// npm logs a tarball it looks for in its cache as a hit before it has looked: on a fresh machine a
// fetch of the same tarball follows. Only a read no fetch followed came from the cache.
TEST(NpmStepReader, SaysFromTheCacheOnlyForAReadNoFetchFollowed)
{
    const auto read_all = [](std::initializer_list<std::string_view> lines) {
        NpmStepReader reader;
        std::vector<std::string> steps;
        for (const auto line : lines)
            if (const auto step = reader.read(line))
                steps.push_back(step->message);
        for (const auto& step : reader.finish())
            steps.push_back(step.message);
        return steps;
    };
    constexpr std::string_view document = "npm http fetch GET 200 http://127.0.0.1:40951/openclaw 79ms (cache miss)";
    constexpr std::string_view tried = "npm http cache openclaw@http://127.0.0.1:40951/openclaw/-/openclaw-2.0.0.tgz 0ms (cache hit)";
    EXPECT_EQ(read_all({document, tried, "npm http fetch GET 200 http://127.0.0.1:40951/openclaw/-/openclaw-2.0.0.tgz 38ms (cache miss)"}),
              (std::vector<std::string>{"已获取 openclaw 的版本信息", "已下载 openclaw 2.0.0"}));
    EXPECT_EQ(read_all({"npm http fetch GET 200 http://127.0.0.1:40951/openclaw 41ms (cache revalidated)", tried}),
              (std::vector<std::string>{"已获取 openclaw 的版本信息", "已从缓存取得 openclaw 2.0.0"}));
    // A fetch that fails still shows the cache lacked the tarball.
    EXPECT_EQ(read_all({tried, "npm http fetch GET 500 http://127.0.0.1:40951/openclaw/-/openclaw-2.0.0.tgz 8ms (cache miss)"}),
              std::vector<std::string>{});
    // A hit of the HTTP cache names the address alone and is one as it stands.
    EXPECT_EQ(read_all({"npm http cache http://127.0.0.1:40951/openclaw/-/openclaw-2.0.0.tgz 3ms (cache hit)"}),
              std::vector<std::string>{"已从缓存取得 openclaw 2.0.0"});
}

// What npm said it installed, and its warning that a package wants a newer Node.js, from real runs.
TEST(NpmInstallSummary, ReadsTheVersionInstalledAndTheEngineWarning)
{
    EXPECT_EQ(npm_installed_version(R"({"add":[{"name":"openclaw","version":"0.0.1","path":"/p"}],"change":[]})", "openclaw"),
              "0.0.1");
    EXPECT_EQ(npm_installed_version(R"({"add":[],"change":[{"from":{"name":"codex","version":"1.0.0"},)"
                                    R"("to":{"name":"codex","version":"1.0.1"}}]})",
                                    "codex"),
              "1.0.1");
    EXPECT_FALSE(npm_installed_version(R"({"error":{"code":1,"summary":"command failed"}})", "openclaw"));
    const std::string warned = "npm warn EBADENGINE Unsupported engine {\n"
                               "npm warn EBADENGINE   package: 'openclaw@2.0.0',\n"
                               "npm warn EBADENGINE   required: { node: '>=22' },\n"
                               "npm warn EBADENGINE   current: { node: 'v20.20.2', npm: '11.19.1' }\n"
                               "npm warn EBADENGINE }\n";
    EXPECT_EQ(npm_engine_warning(warned, "openclaw"), "openclaw 2.0.0 要求 Node.js >=22，当前为 v20.20.2，可能无法运行");
    EXPECT_FALSE(npm_engine_warning(warned, "open"));
    EXPECT_FALSE(npm_engine_warning("npm warn deprecated x@1.0.0\n", "openclaw"));
}

}  // namespace
}  // namespace orvane::tools
