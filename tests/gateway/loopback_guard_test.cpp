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

// `headers` lists the lines as "Name: value" pairs.
struct PageCase {
    const char* name;
    HeaderList headers;
    bool from_a_page;
};
class WebPageRequest : public ::testing::TestWithParam<PageCase> {};
TEST_P(WebPageRequest, IsToldByOriginOrSecFetchSite)
{
    std::vector<HeaderView> views(GetParam().headers.begin(), GetParam().headers.end());
    EXPECT_EQ(sent_by_a_web_page(views), GetParam().from_a_page);
}
INSTANTIATE_TEST_SUITE_P(
    Requests, WebPageRequest,
    ::testing::Values(
        PageCase{"command_line_client", {{"Host", "127.0.0.1:7899"}, {"Content-Type", "application/json"}}, false},
        PageCase{"address_typed_by_the_user", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}}, false},
        PageCase{"typed_address_any_case", {{"sec-fetch-site", "None"}}, false},
        PageCase{"no_cors_post_from_a_loopback_dev_server",
                 {{"Origin", "http://127.0.0.1:5173"}, {"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}},
                 true},
        PageCase{"loopback_origin_alone", {{"origin", "http://localhost:3000"}}, true},
        PageCase{"sandboxed_page", {{"ORIGIN", "null"}}, true},
        PageCase{"image_of_a_web_page", {{"Sec-Fetch-Site", "cross-site"}}, true},
        PageCase{"page_on_another_loopback_port", {{"Sec-Fetch-Site", "same-site"}}, true},
        PageCase{"icon_of_a_document_opened_on_the_gateway", {{"Sec-Fetch-Site", "same-origin"}}, true},
        PageCase{"origin_beside_a_typed_address", {{"Sec-Fetch-Site", "none"}, {"Origin", "https://evil.example"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::gateway
