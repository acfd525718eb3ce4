#include "gateway/server/forwarded_headers.h"

#include <gtest/gtest.h>

namespace orvane::gateway {
namespace {

TEST(UpstreamRequestHeaders, DropsCredentialsHopByHopAndBadValuesAndAddsTheKey)
{
    const HeaderList incoming = {
        {"Host", "127.0.0.1:7899"},
        {"Authorization", "Bearer caller-key"},
        {"Content-Type", "application/json"},
        {"X-Twice", "first"},
        {"Connection", "keep-alive, X-Private"},
        {"X-Private", "hop only"},
        {"Keep-Alive", "timeout=5"},
        {"Transfer-Encoding", "chunked"},
        {"Content-Length", "12"},
        {"Proxy-Authorization", "Basic abc"},
        {"Expect", "100-continue"},
        {"X-Utf8", "caf\xc3\xa9"},
        {"X-Twice", "second"},
        {"Accept-Encoding", "gzip"},
    };
    const HeaderList expected = {
        {"content-type", "application/json"},
        {"x-twice", "second"},
        {"accept-encoding", "gzip"},
        {"authorization", "Bearer stored-key"},
    };
    EXPECT_EQ(upstream_request_headers(incoming, "stored-key"), expected);
}

TEST(UpstreamRequestHeaders, AKeyThatCannotBeAHeaderValueSendsNoAuthorization)
{
    EXPECT_EQ(upstream_request_headers({}, ""), (HeaderList{{"authorization", "Bearer "}}));
    EXPECT_TRUE(upstream_request_headers({{"Authorization", "Bearer caller"}}, "bad\nkey").empty());
}

TEST(CallerResponseHeaders, KeepsRepeatsAndEncodingDropsFraming)
{
    const HeaderList upstream = {
        {"Content-Type", "text/event-stream"}, {"Set-Cookie", "a=1"},     {"Set-Cookie", "b=2"},
        {"Content-Encoding", "gzip"},          {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"},
        {"Connection", "close"},               {"Upgrade", "h2c"},
    };
    const HeaderList expected = {
        {"Content-Type", "text/event-stream"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Content-Encoding", "gzip"}};
    EXPECT_EQ(caller_response_headers(upstream), expected);
}

TEST(UpstreamContentLength, OnlyOneConsistentValueCounts)
{
    EXPECT_EQ(upstream_content_length({{"Content-Length", " 42 "}}), 42u);
    EXPECT_EQ(upstream_content_length({{"content-length", "4"}, {"Content-Length", "4"}}), 4u);
    EXPECT_EQ(upstream_content_length({{"content-length", "4"}, {"Content-Length", "5"}}), std::nullopt);
    EXPECT_EQ(upstream_content_length({{"content-length", "-1"}}), std::nullopt);
    EXPECT_EQ(upstream_content_length({}), std::nullopt);
}

TEST(HeaderValue, FirstOfANameInAnyCaseAndNoPrefixMatch)
{
    const HeaderList headers = {{"X-Long-Name", "long"}, {"HOST", "first"}, {"host", "second"}};
    EXPECT_EQ(header_value(headers, "host"), "first");
    EXPECT_EQ(header_value(headers, "x-long"), std::nullopt);
    EXPECT_EQ(header_value(headers, "x-long-name-more"), std::nullopt);
    EXPECT_EQ(header_value({}, "host"), std::nullopt);
}

}  // namespace
}  // namespace orvane::gateway
