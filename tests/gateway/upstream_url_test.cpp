#include "gateway/server/upstream_url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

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
                    JoinCase{"prefix_only_up_to_a_slash", "/api", "/apifoo", "/api/apifoo", true},
                    JoinCase{"longer_segment_is_no_path_under_it", "/relay/openai/v1", "/relay/openai/v1admin/models",
                             "/relay/openai/v1/relay/openai/v1admin/models", true},
                    JoinCase{"api_version_beside_the_prefix", "/v1", "/v1beta/models/x:generateContent",
                             "/v1/v1beta/models/x:generateContent", true},
                    JoinCase{"prefix_before_the_query", "/api", "/api?x=1", "/api?x=1", true},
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
                    JoinCase{"encoded_dot_segment_even_below", "/v1", "/v1/a/..%2fmodels", "/v1/a/..%2fmodels", false},
                    JoinCase{"encoded_slash_in_a_name", "/v1", "/v1/models%2fgpt", "/v1/models%2fgpt", true},
                    JoinCase{"single_dot_stays", "/v1", "/./models", "/v1/./models", true},
                    JoinCase{"dots_in_the_query_are_data", "/v1", "/models?next=../../x", "/v1/models?next=../../x", true},
                    JoinCase{"three_dots_are_a_name", "", "/.../x", "/.../x", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every spelling of a dot segment that some upstream, proxy or framework reads as one: encoded
// once, twice or more, in either case, as "%u", as overlong UTF-8, as a character that normalizes
// to a dot; with a path parameter, an encoded "?" or "#", a control character, a blank or a
// character that lenient readers drop behind or before it; beside each spelling of "/" and "\".
// Each is refused under a prefix and above the root, where a plain ".." would climb.
std::vector<std::string> dot_spellings()
{
    return {".",          "%2e",         "%2E",          "%252e",      "%252E",      "%25252e",    "%25252E",
            "%u002e",     "%U002E",      "%c0%ae",       "%C0%AE",     "%c0%Ae",     "%e0%80%ae",  "%f0%80%80%ae",
            "%25c0%25ae", "%25C0%25AE",  "%ef%bc%8e",    "%EF%BC%8E",  "%uff0e",     "%ef%b9%92",  "%e2%80%a4",
            "%25ef%25bc%258e", "\xef\xbc\x8e"};
}
std::vector<std::string> separator_spellings()
{
    return {"/",      "%2f",    "%2F",       "%252f",     "%252F",  "%25252f", "%5c",       "%5C",       "%255c",
            "%255C",  "\\",     "%u002f",    "%u005c",    "%c0%af", "%C0%AF",  "%e0%80%af", "%c1%9c",    "%25c0%25af",
            "%ef%bc%8f", "%EF%BC%BC", "%uff0f", "%e2%88%95", "%ef%b9%a8"};
}
std::vector<std::string> dot_suffixes()
{
    return {"",     ";",      ";jsessionid=1", "%3b",   "%3B",       "%253b",     "%00",    "%2500",
            "%u0000", "%20",  "%2520",         "%20%20", "%09",      "%0a",       "%0d%0a", "%250a",
            "%7f",  "%3f",    "%3fx",          "%3F",   "%253f",     "%23",       "%2523",  "%ef%bc%9f",
            "%ff",  "%e2%80%8b", "%ef%bb%bf",  "%c2%a0", "%e3%80%80", "%c2%ad",   "%ef%bc%9b"};
}
// What may stand before the dots of a segment and is dropped or trimmed by some reader.
std::vector<std::string> dot_prefixes()
{
    return {"%20", "%09", "%c2%a0", "%e3%80%80", "%e2%80%8b", "%ef%bb%bf", "%ff", "%2520"};
}

TEST(UpstreamPathSpellings, EveryDotSegmentThatSomeUpstreamReadsIsRefused)
{
    std::vector<std::string> climbing;
    for (const auto& dot : dot_spellings())
        for (const auto& separator : separator_spellings())
            for (const auto& suffix : dot_suffixes()) {
                climbing.push_back("/v1/" + dot + dot + suffix + separator + "admin");
                climbing.push_back("/v1/" + dot + "." + suffix + separator + "admin");
                climbing.push_back("/v1/." + dot + suffix + separator + "admin");
                if (separator != "/")
                    climbing.push_back("/v1/..." + suffix + separator + "admin");
            }
    for (const auto& before : dot_prefixes())
        for (const auto& dot : dot_spellings())
            climbing.push_back("/v1/" + before + dot + dot + "/admin");
    // The examples that reached an upstream with the key before.
    for (const char* example : {"/v1/..;/admin", "/v1/%252e%252e%252fadmin", "/v1/%c0%ae%c0%ae/admin",
                                "/v1/..%00/admin", "/v1/...%2fadmin", "/%252e%252e%252f%252e%252e%252fetc/passwd"})
        climbing.emplace_back(example);
    // Two dots in one character, dots mixed with blanks, with several spellings side by side.
    for (const char* example : {"/v1/%e2%80%a5/admin", "/v1/%e2%80%a5%ef%bc%8fadmin", "/v1/. ./admin", "/v1/.%20./admin",
                                "/v1/.%e2%80%8b./admin", "/v1/%2e%ef%bc%8e%5cadmin", "/v1/.%252E%3f/admin",
                                "/v1/%%32%65%%32%65/admin", "/v1/%2%65%2%65/admin", "/v1/%e2%80%a6%2f../admin"})
        climbing.emplace_back(example);
    int passed = 0;
    for (const auto& path : climbing) {
        const auto joined = join_upstream_path("/v1", path);
        if (stays_under_prefix("/v1", joined)) {
            ADD_FAILURE() << path << " is let through";
            if (++passed > 20)
                return;
        }
        // Above the root, without a prefix, the same spellings are refused as well.
        EXPECT_FALSE(stays_under_prefix("", path.substr(3))) << path.substr(3);
    }
}

TEST(UpstreamPathSpellings, ANulAnOverlongFormOrFiveEncodingsAreRefusedAnywhere)
{
    for (const char* path : {"/v1/models%00", "/v1/models%2500x", "/v1/m%u0000", "/v1/models%0d%0aX-Injected:%201",
                             "/v1/models%09", "/v1/models%7f", "/v1/m%250a", "/v1/files/a%c0%afb", "/v1/files/%C1%81",
                             "/v1/files/%e0%81%81", "/v1/files/%f0%8f%bf%bf", "/v1/files/%25c0%25afx",
                             "/v1/files/\xc0\xae", "/v1/files/%2525252525x"})
        EXPECT_FALSE(stays_under_prefix("/v1", path)) << path;
}

// A segment that an upstream merging empty segments reads as nothing ("//") gives no folder for a
// ".." to climb out of.
TEST(UpstreamPathSpellings, ASegmentThatSomeReadAsNothingIsNoFolder)
{
    for (const char* path : {"/v1/;/../admin", "/v1/;x/../admin", "/v1/%3b/../admin", "/v1/%2f/../admin",
                             "/v1/%2F%5C/../admin", "/v1/%252f/../admin", "/v1/%20/../admin", "/v1/\\/../admin", "/v1/.../../admin",
                             "/v1/%ff/../admin", "/v1/%e2%80%8b/../admin", "/v1/%ef%bc%8f/../admin", "/v1/%3fx/../admin",
                             "/v1/%e3%80%80/../admin"})
        EXPECT_FALSE(stays_under_prefix("/v1", path)) << path;
    EXPECT_TRUE(stays_under_prefix("/v1", "/v1/a;b/../models"));
    EXPECT_TRUE(stays_under_prefix("/v1", "/v1/models%2Fx/../y"));
}

// What clients send every day stays as it was: names with encoded "/" (model ids), encoded blanks,
// percent signs, text in UTF-8, parameters, dot files, plain dot segments below the prefix, and
// anything at all in the query.
struct NormalPathCase {
    const char* prefix;
    const char* target;
};
class NormalUpstreamPath : public ::testing::TestWithParam<NormalPathCase> {};
TEST_P(NormalUpstreamPath, IsSent)
{
    const auto joined = join_upstream_path(GetParam().prefix, GetParam().target);
    EXPECT_TRUE(is_safe_upstream_path(joined) && stays_under_prefix(GetParam().prefix, joined)) << joined;
}
INSTANTIATE_TEST_SUITE_P(
    Paths, NormalUpstreamPath,
    ::testing::Values(NormalPathCase{"/v1", "/v1/chat/completions"}, NormalPathCase{"/v1", "/chat/completions?stream=true"},
                      NormalPathCase{"/v1", "/v1/models/gpt-4.1-mini"}, NormalPathCase{"/v1", "/v1/models/openai%2Fgpt-4o"},
                      NormalPathCase{"/v1", "/v1/models/openai%2fgpt-4o"},
                      NormalPathCase{"/v1", "/v1/models/accounts%2Ffireworks%2Fmodels%2Fllama-v3p1-8b"},
                      NormalPathCase{"/v1", "/v1/files/file-abc/content"},
                      NormalPathCase{"/v1", "/v1/files/%E6%8A%A5%E5%91%8A.pdf"}, NormalPathCase{"/v1", "/v1/files/caf%C3%A9"},
                      NormalPathCase{"/v1", "/v1/files/%E0%A4%85"}, NormalPathCase{"/v1", "/v1/files/%F0%9F%98%80"},
                      NormalPathCase{"/v1", "/v1/files/%F0%90%80%80"}, NormalPathCase{"/v1", "/v1/files/a%20b.txt"},
                      NormalPathCase{"/v1", "/v1/files/100%25"}, NormalPathCase{"/v1", "/v1/files/100%"},
                      NormalPathCase{"/v1", "/v1/files/a%2520b"}, NormalPathCase{"/v1", "/v1/files/x;version=2"},
                      NormalPathCase{"/v1", "/v1/.well-known/openid"}, NormalPathCase{"/v1", "/v1/files/.env"},
                      NormalPathCase{"/v1", "/v1/files/a..b"}, NormalPathCase{"/v1", "/v1/files/..hidden"},
                      NormalPathCase{"/v1", "/v1/files/a%EF%BC%8Eb"}, NormalPathCase{"/v1", "/v1/files/%E2%80%A6more"},
                      NormalPathCase{"/v1", "/v1/files/caf%E9"}, NormalPathCase{"/v1", "/v1/files/%E3%80%82%E3%80%82"},
                      NormalPathCase{"/v1", "/v1/files/a%3Fb"}, NormalPathCase{"/v1", "/v1/files/a%23b/../c"},
                      NormalPathCase{"/v1", "/v1/files/%E6%8A%A5%E5%91%8A%EF%BC%8Fv2"},
                      NormalPathCase{"/v1", "/v1/.../x"}, NormalPathCase{"/v1", "/v1/chat/../models"},
                      NormalPathCase{"/v1", "/v1/./models"}, NormalPathCase{"/v1", "/v1/messages?beta=true"},
                      NormalPathCase{"/v1", "/v1/models?after=..%2f..%2f%00"},
                      NormalPathCase{"/v1beta", "/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse"},
                      NormalPathCase{"/api/paas/v4", "/chat/completions"},
                      NormalPathCase{"", "/v1/threads/thread_abc/runs/run_1/steps?order=asc"},
                      NormalPathCase{"", "/"}, NormalPathCase{"", ""}),
    [](const auto& info) {
        std::string name = std::to_string(info.index) + "_";
        for (const char c : std::string(info.param.target).substr(0, 40))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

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

// Google's API reads a key from the "key" parameter of the query as well: a caller's key there is
// replaced by the stored one, however the name is spelled, and nothing else of the target changes.
struct QueryKeyCase {
    const char* name;
    const char* joined;
    const char* sent;
};
class QueryKey : public ::testing::TestWithParam<QueryKeyCase> {};
TEST_P(QueryKey, CarriesTheStoredKeyNeverTheCallers)
{
    std::string sent = "GET ";
    append_with_stored_query_key(sent, GetParam().joined, "stored/key+1");
    EXPECT_EQ(sent, std::string("GET ") + GetParam().sent);
}
INSTANTIATE_TEST_SUITE_P(
    Targets, QueryKey,
    ::testing::Values(
        QueryKeyCase{"google", "/v1beta/models/m:generateContent?key=caller-key",
                     "/v1beta/models/m:generateContent?key=stored%2Fkey%2B1"},
        QueryKeyCase{"among_others", "/v1beta/models/m:streamGenerateContent?alt=sse&key=caller&x=1",
                     "/v1beta/models/m:streamGenerateContent?alt=sse&key=stored%2Fkey%2B1&x=1"},
        QueryKeyCase{"twice", "/m?key=a&key=b", "/m?key=stored%2Fkey%2B1&key=stored%2Fkey%2B1"},
        QueryKeyCase{"encoded_name", "/m?%6Bey=caller&k%65y=caller", "/m?key=stored%2Fkey%2B1&key=stored%2Fkey%2B1"},
        QueryKeyCase{"without_value", "/m?key", "/m?key=stored%2Fkey%2B1"},
        QueryKeyCase{"none_sent_none_added", "/v1/chat/completions?api_key_hint=1&monkey=2&Key=3",
                     "/v1/chat/completions?api_key_hint=1&monkey=2&Key=3"},
        QueryKeyCase{"no_query", "/v1/chat/completions", "/v1/chat/completions"},
        QueryKeyCase{"empty_parts_stay", "/m?&&key=c&", "/m?&&key=stored%2Fkey%2B1&"},
        QueryKeyCase{"empty_query", "/m?", "/m?"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every spelling of the gateway's own address on its port, and the addresses beside it that reach
// something else (another loopback address or port, IPv6's loopback, which it does not listen on).
struct OwnAddressCase {
    const char* name;
    const char* base_url;
    bool itself;
};
class NamesTheGateway : public ::testing::TestWithParam<OwnAddressCase> {};
TEST_P(NamesTheGateway, OnPort7899)
{
    EXPECT_EQ(names_the_gateway(GetParam().base_url, 7899), GetParam().itself);
}
INSTANTIATE_TEST_SUITE_P(
    BaseUrls, NamesTheGateway,
    ::testing::Values(OwnAddressCase{"the_route_to_the_gateway", "http://127.0.0.1:7899/v1", true},
                    OwnAddressCase{"localhost_any_case_with_a_dot", "http://LocalHost.:7899", true},
                    OwnAddressCase{"short_ipv4", "http://127.1:7899/v1", true},
                    OwnAddressCase{"ipv4_as_one_number", "http://2130706433:7899", true},
                    OwnAddressCase{"ipv4_in_hex", "http://0x7f.0.0.1:7899", true},
                    OwnAddressCase{"unspecified_address", "http://0.0.0.0:7899", true},
                    OwnAddressCase{"ipv4_mapped", "http://[::ffff:127.0.0.1]:7899", true},
                    OwnAddressCase{"with_user_info_and_query", "https://u:p@127.0.0.1:7899/v1?x=1", true},
                    OwnAddressCase{"port_with_a_leading_zero", "http://127.0.0.1:07899", true},
                    OwnAddressCase{"other_port", "http://127.0.0.1:7900/v1", false},
                    OwnAddressCase{"default_port", "http://127.0.0.1/v1", false},
                    OwnAddressCase{"other_loopback_address", "http://127.0.0.2:7899", false},
                    OwnAddressCase{"ipv6_loopback", "http://[::1]:7899", false},
                    OwnAddressCase{"a_provider", "https://api.example.com/v1", false},
                    OwnAddressCase{"not_a_url", "127.0.0.1:7899", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NamesTheGateway, TheDefaultPortOfTheScheme)
{
    EXPECT_TRUE(names_the_gateway("http://localhost/v1", 80));
    EXPECT_TRUE(names_the_gateway("https://127.0.0.1", 443));
}

TEST(GatewayUrlFor, AddsThePrefixToTheLocalBase)
{
    EXPECT_EQ(gateway_url_for("https://a.io", 7899), std::make_pair(std::string("http://127.0.0.1:7899"), std::string("https://a.io")));
    EXPECT_EQ(gateway_url_for("https://a.io/api/", 0), std::make_pair(std::string("http://127.0.0.1:0/api"), std::string("https://a.io")));
}

}  // namespace
}  // namespace orvane::gateway
