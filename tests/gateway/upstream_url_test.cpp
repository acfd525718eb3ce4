#include "gateway/server/upstream_url.h"

#include <gtest/gtest.h>

namespace orvane::gateway {
namespace {

struct SplitCase {
    const char* name;
    const char* base_url;
    const char* origin;
    const char* prefix;
};
class SplitUpstreamUrl : public ::testing::TestWithParam<SplitCase> {};
TEST_P(SplitUpstreamUrl, GivesOriginAndPrefix)
{
    EXPECT_EQ(split_upstream_url(GetParam().base_url), (UpstreamParts{GetParam().origin, GetParam().prefix}));
}
INSTANTIATE_TEST_SUITE_P(
    BaseUrls, SplitUpstreamUrl,
    ::testing::Values(SplitCase{"path", "https://api.example.com/api", "https://api.example.com", "/api"},
                    SplitCase{"trailing_slash", "https://api.example.com/api/", "https://api.example.com", "/api"},
                    SplitCase{"query_dropped", "https://a.io/api/chat?x=1", "https://a.io", "/api/chat"},
                    SplitCase{"no_path", "http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
                    SplitCase{"single_slash", "https://a.io/", "https://a.io", ""},
                    SplitCase{"two_slashes", "https://a.io//", "https://a.io", "/"},
                    SplitCase{"query_without_path", "https://a.io?x=1", "https://a.io", ""},
                    SplitCase{"no_scheme", "a.io/api", "a.io/api", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct JoinCase {
    const char* name;
    const char* prefix;
    const char* target;
    const char* joined;
    bool safe;
};
class JoinUpstreamPath : public ::testing::TestWithParam<JoinCase> {};
TEST_P(JoinUpstreamPath, JoinsPrefixAndTarget)
{
    const auto joined = join_upstream_path(GetParam().prefix, GetParam().target);
    EXPECT_EQ(joined, GetParam().joined);
    EXPECT_EQ(is_safe_upstream_path(joined) && stays_under_prefix(GetParam().prefix, joined), GetParam().safe);
}
INSTANTIATE_TEST_SUITE_P(
    Targets, JoinUpstreamPath,
    ::testing::Values(JoinCase{"no_prefix_keeps_query", "", "/chat/completions?x=1", "/chat/completions?x=1", true},
                    JoinCase{"prefix_not_doubled", "/api", "/api/chat/completions", "/api/chat/completions", true},
                    JoinCase{"prefix_added", "/api", "/chat/completions", "/api/chat/completions", true},
                    JoinCase{"plain_leading_text", "/api", "/apifoo", "/apifoo", true},
                    JoinCase{"connect_with_prefix", "/api", "", "/api/", true},
                    JoinCase{"connect_without_prefix", "", "", "", true},
                    JoinCase{"absolute_form", "/v1", "http://evil.example/models?a=b", "/v1/models?a=b", true},
                    JoinCase{"absolute_form_no_path", "", "https://evil.example", "/", true},
                    JoinCase{"userinfo_trick", "", "@evil.example/x", "@evil.example/x", false},
                    JoinCase{"authority_target", "", "evil.example:443", "evil.example:443", false},
                    JoinCase{"asterisk", "", "*", "*", false},
                    JoinCase{"dots_kept_as_sent", "/v1", "/chat/../models", "/v1/chat/../models", true},
                    JoinCase{"climbing_out_of_the_prefix", "/v1", "/../admin", "/v1/../admin", false},
                    JoinCase{"climbing_out_under_the_prefix", "/v1", "/v1/../admin", "/v1/../admin", false},
                    JoinCase{"climbing_above_the_root", "", "/../../etc/passwd", "/../../etc/passwd", false},
                    JoinCase{"encoded_dots_climb_too", "/v1", "/%2e%2E/admin", "/v1/%2e%2E/admin", false},
                    JoinCase{"dots_before_an_encoded_slash", "/v1", "/v1/..%2fadmin", "/v1/..%2fadmin", false},
                    JoinCase{"encoded_dots_and_slash", "/v1", "/v1/%2e%2e%2Fadmin", "/v1/%2e%2e%2Fadmin", false},
                    JoinCase{"dots_before_an_encoded_backslash", "/v1", "/v1/..%5Cadmin", "/v1/..%5Cadmin", false},
                    JoinCase{"dots_before_a_backslash", "/v1", "/v1/..\\admin", "/v1/..\\admin", false},
                    JoinCase{"encoded_slash_climbing_above_the_root", "", "/x/..%2f..%2fetc", "/x/..%2f..%2fetc", false},
                    JoinCase{"encoded_slash_staying_below", "/v1", "/v1/a/..%2fmodels", "/v1/a/..%2fmodels", true},
                    JoinCase{"encoded_slash_in_a_name", "/v1", "/v1/models%2fgpt", "/v1/models%2fgpt", true},
                    JoinCase{"single_dot_stays", "/v1", "/./models", "/v1/./models", true},
                    JoinCase{"dots_in_the_query_are_data", "/v1", "/models?next=../../x", "/v1/models?next=../../x", true},
                    JoinCase{"three_dots_are_a_name", "", "/.../x", "/.../x", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct LogCase {
    const char* name;
    const char* origin;
    const char* logged;
};
class LoggableOrigin : public ::testing::TestWithParam<LogCase> {};
TEST_P(LoggableOrigin, HidesTheUserAndPassword)
{
    EXPECT_EQ(loggable_origin(GetParam().origin), GetParam().logged);
}
INSTANTIATE_TEST_SUITE_P(
    Origins, LoggableOrigin,
    ::testing::Values(LogCase{"plain", "https://api.example.com", "https://api.example.com"},
                    LogCase{"user_and_password", "https://user:sk-secret@api.example.com:8443",
                            "https://***@api.example.com:8443"},
                    LogCase{"at_in_the_password", "http://u:p@ss@10.0.0.1", "http://***@10.0.0.1"},
                    LogCase{"no_scheme", "me:sk-secret@a.io/api", "***@a.io/api"},
                    LogCase{"at_only_in_the_path", "a.io/@x", "a.io/@x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayUrlFor, AddsThePrefixToTheLocalBase)
{
    EXPECT_EQ(gateway_url_for("https://a.io", 7899), std::make_pair(std::string("http://127.0.0.1:7899"), std::string("https://a.io")));
    EXPECT_EQ(gateway_url_for("https://a.io/api/", 0), std::make_pair(std::string("http://127.0.0.1:0/api"), std::string("https://a.io")));
}

}  // namespace
}  // namespace orvane::gateway
