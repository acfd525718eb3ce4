/*
 * Checks header rewriting on both legs of a proxied exchange: the request leg swaps the caller's
 * credentials for a stored key, and the response leg drops what belongs to the upstream
 * connection. The content length and single header lookups are checked beside them. The tests pass
 * literal lists and compare whole results where a list comes back, so an extra or a missing header
 * fails as surely as a wrong value.
 */
#include "gateway/server/forwarded_headers.h"

#include <gtest/gtest.h>

namespace orvane::gateway {
namespace {

TEST(UpstreamRequestHeaders, DropsCredentialsHopByHopAndBadValuesAndAddsTheKey)
{
    // X-Private is an ordinary name, dropped only because Connection lists it. X-Utf8 goes because
    // of its non-ASCII bytes. Of the two X-Twice lines the last value is kept, and names come out
    // in lower case.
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
    // An empty key is still a legal header value, so the bearer prefix goes out with nothing after
    // it. A line break is not legal in a value, and the caller's own Authorization must not slip
    // through in its place, hence the empty list.
    EXPECT_EQ(upstream_request_headers({}, ""), (HeaderList{{"authorization", "Bearer "}}));
    EXPECT_TRUE(upstream_request_headers({{"Authorization", "Bearer caller"}}, "bad\nkey").empty());
}

// Every header a provider reads a key from carries the stored key, whatever case or number of
// lines the caller used; none is added where the caller sent none.
struct KeyHeaderCase {
    // Becomes the test name's suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    HeaderList incoming;
    HeaderList expected;
};
class UpstreamKeyHeaders : public ::testing::TestWithParam<KeyHeaderCase> {};
TEST_P(UpstreamKeyHeaders, CarryTheStoredKeyNeverTheCallers)
{
    // The search below works because the key values in the table's incoming lists contain the word
    // "caller"; a new row needs that too, or a leaked key would go unnoticed.
    EXPECT_EQ(upstream_request_headers(GetParam().incoming, "stored-key"), GetParam().expected);
    // A key that cannot be a header value: the caller's keys are dropped all the same.
    for (const auto& [name, value] : upstream_request_headers(GetParam().incoming, "bad\nkey"))
        EXPECT_EQ(value.find("caller"), std::string::npos) << name;
}
// Authorization is in every expected list, even where the caller sent none; the other key headers
// appear only if the caller used them. Two lines differing in case collapse into one. A non-ASCII
// caller key still counts as sent, although such a value drops an ordinary header. X-Api-Key-Hint
// guards against matching key headers by prefix.
INSTANTIATE_TEST_SUITE_P(
    Callers, UpstreamKeyHeaders,
    ::testing::Values(
        KeyHeaderCase{"messages_api", {{"X-Api-Key", "caller-key"}, {"anthropic-version", "2023-06-01"}},
                      {{"anthropic-version", "2023-06-01"}, {"authorization", "Bearer stored-key"}, {"x-api-key", "stored-key"}}},
        KeyHeaderCase{"twice_in_two_cases", {{"x-api-key", "caller-one"}, {"X-API-KEY", "caller-two"}},
                      {{"authorization", "Bearer stored-key"}, {"x-api-key", "stored-key"}}},
        KeyHeaderCase{"azure", {{"api-key", "caller-key"}}, {{"authorization", "Bearer stored-key"}, {"api-key", "stored-key"}}},
        KeyHeaderCase{"google", {{"X-Goog-Api-Key", "caller-key"}},
                      {{"authorization", "Bearer stored-key"}, {"x-goog-api-key", "stored-key"}}},
        KeyHeaderCase{"non_ascii_value", {{"x-api-key", "caller-caf\xc3\xa9"}},
                      {{"authorization", "Bearer stored-key"}, {"x-api-key", "stored-key"}}},
        KeyHeaderCase{"all_and_bearer", {{"Authorization", "Bearer caller"}, {"x-goog-api-key", "caller"}, {"api-key", "caller"}, {"x-api-key", "caller"}},
                      {{"authorization", "Bearer stored-key"}, {"x-api-key", "stored-key"}, {"api-key", "stored-key"}, {"x-goog-api-key", "stored-key"}}},
        KeyHeaderCase{"none_sent_none_added", {{"Content-Type", "application/json"}, {"X-Api-Key-Hint", "not a key header"}},
                      {{"content-type", "application/json"}, {"x-api-key-hint", "not a key header"}, {"authorization", "Bearer stored-key"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallerResponseHeaders, KeepsRepeatsAndEncodingDropsFraming)
{
    // Unlike on the request leg, repeats survive and names keep their case: Set-Cookie lines
    // cannot be merged into one without changing their meaning.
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
    // Spaces around the number are ignored, and a repeated equal length counts once. Lengths that
    // disagree, as 4 and 5 do, give no value rather than a pick between them.
    EXPECT_EQ(upstream_content_length({{"Content-Length", " 42 "}}), 42u);
    EXPECT_EQ(upstream_content_length({{"content-length", "4"}, {"Content-Length", "4"}}), 4u);
    EXPECT_EQ(upstream_content_length({{"content-length", "4"}, {"Content-Length", "5"}}), std::nullopt);
    EXPECT_EQ(upstream_content_length({{"content-length", "-1"}}), std::nullopt);
    EXPECT_EQ(upstream_content_length({}), std::nullopt);
}

TEST(HeaderValue, FirstOfANameInAnyCaseAndNoPrefixMatch)
{
    // "x-long" is shorter and "x-long-name-more" longer than the stored name, so a prefix match in
    // either direction would show.
    const HeaderList headers = {{"X-Long-Name", "long"}, {"HOST", "first"}, {"host", "second"}};
    EXPECT_EQ(header_value(headers, "host"), "first");
    EXPECT_EQ(header_value(headers, "x-long"), std::nullopt);
    EXPECT_EQ(header_value(headers, "x-long-name-more"), std::nullopt);
    EXPECT_EQ(header_value({}, "host"), std::nullopt);
}

}  // namespace
}  // namespace orvane::gateway
