#include "gateway/server/loopback_guard.h"

#include <gtest/gtest.h>

namespace orvane::gateway {
namespace {

struct HostCase {
    const char* name;
    std::optional<std::string_view> host;
    unsigned port;
    bool allowed;
};
class LoopbackHost : public ::testing::TestWithParam<HostCase> {};
TEST_P(LoopbackHost, AllowsOnlyTheGatewaysOwnAddress)
{
    EXPECT_EQ(is_loopback_host(GetParam().host, GetParam().port), GetParam().allowed);
}
INSTANTIATE_TEST_SUITE_P(Hosts, LoopbackHost,
                         ::testing::Values(HostCase{"ip_and_port", "127.0.0.1:7899", 7899, true},
                                         HostCase{"localhost_any_case", "LocalHost:7899", 7899, true},
                                         HostCase{"other_port", "127.0.0.1:7900", 7899, false},
                                         HostCase{"no_port_not_80", "127.0.0.1", 7899, false},
                                         HostCase{"no_port_on_80", "localhost", 80, true},
                                         HostCase{"rebound_name", "evil.example:7899", 7899, false},
                                         HostCase{"suffix_trick", "127.0.0.1.evil.example:7899", 7899, false},
                                         HostCase{"missing", std::nullopt, 7899, false},
                                         HostCase{"empty_port", "127.0.0.1:", 7899, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OriginCase {
    const char* name;
    std::optional<std::string_view> origin;
    bool allowed;
};
class LoopbackOrigin : public ::testing::TestWithParam<OriginCase> {};
TEST_P(LoopbackOrigin, AllowsNoOriginOrALoopbackOne)
{
    EXPECT_EQ(is_loopback_origin(GetParam().origin), GetParam().allowed);
}
INSTANTIATE_TEST_SUITE_P(Origins, LoopbackOrigin,
                         ::testing::Values(OriginCase{"none", std::nullopt, true},
                                         OriginCase{"loopback_page", "http://127.0.0.1:5173", true},
                                         OriginCase{"localhost_https", "https://localhost", true},
                                         OriginCase{"ipv6_loopback", "http://[::1]:3000", true},
                                         OriginCase{"web_page", "https://evil.example", false},
                                         OriginCase{"lookalike", "http://127.0.0.1.evil.example", false},
                                         OriginCase{"opaque", "null", false},
                                         OriginCase{"other_scheme", "file://127.0.0.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FetchCase {
    const char* name;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> fetch_site;
    bool foreign;
};
class ForeignPageFetch : public ::testing::TestWithParam<FetchCase> {};
TEST_P(ForeignPageFetch, RefusesWhatAForeignPageSendsWithoutOrigin)
{
    EXPECT_EQ(is_foreign_page_fetch(GetParam().origin, GetParam().fetch_site), GetParam().foreign);
}
INSTANTIATE_TEST_SUITE_P(
    Requests, ForeignPageFetch,
    ::testing::Values(FetchCase{"command_line_client", std::nullopt, std::nullopt, false},
                    FetchCase{"image_of_a_web_page", std::nullopt, "cross-site", true},
                    FetchCase{"any_case", std::nullopt, "Cross-Site", true},
                    FetchCase{"address_typed_by_the_user", std::nullopt, "none", false},
                    FetchCase{"page_on_another_loopback_port", std::nullopt, "same-site", false},
                    FetchCase{"icon_of_a_document_opened_on_the_gateway", std::nullopt, "same-origin", true},
                    FetchCase{"loopback_page_with_origin", "http://localhost:5173", "cross-site", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::gateway
