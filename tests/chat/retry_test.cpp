/*
 * Tests post_json_with_retry against a test provider that answers with scripted replies. The
 * fixture's post() runs the call with the members client, url and body, and keeps the streamed
 * text in received and the retry notices in trace; the tests compare these with the requests the
 * provider saw. Temporary statuses and transport failures are retried with a doubling wait, and
 * when the retries are spent the last HTTP answer is returned as it is. A test that changes client
 * or url must do so before it calls post().
 */
#include "chat/stream/retry.h"

#include "core/task_runtime.h"
#include "peers/provider_peer.h"
#include "support/eventually.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace orvane::chat {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::ProviderPeer;
using testing::ProviderReply;

struct TraceLine {
    std::string session_id;
    std::string kind;
    json data;
};

class PostWithRetry : public ::testing::Test {
protected:
    // Posts to the stand-in and keeps what the kept answer streamed.
    Result<HttpHead> post(std::uint32_t max_retries, std::chrono::milliseconds base = 20ms)
    {
        const RetryPolicy policy{max_retries, base};
        return post_json_with_retry(
            client, url, "sk-test", body, "session-1", policy,
            [this](std::string_view session_id, std::string_view kind, const json& data) {
                // std::mutex is not recursive, so a test must not hold it while it calls post() or
                // retry_reasons().
                std::lock_guard lock(mutex);
                trace.push_back({std::string(session_id), std::string(kind), data});
            },
            [](const HttpHead&) { return true; },
            [this](std::string_view chunk) {
                // Appended and not cleared between attempts, so text streamed from a dropped
                // answer would show up in front of the final one.
                received += chunk;
                return true;
            });
    }
    // Returns the reasons in order, and checks on the way that each line is a Retry of this
    // session and that attempt counts 1, 2, 3 without a gap.
    std::vector<std::string> retry_reasons()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> reasons;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            EXPECT_EQ(trace[i].kind, "Retry");
            EXPECT_EQ(trace[i].session_id, "session-1");
            EXPECT_EQ(trace[i].data["attempt"], i + 1);
            reasons.push_back(trace[i].data["reason"]);
        }
        return reasons;
    }

    // Must stay declared before url, whose initialiser asks it for the address; members are built
    // in this order.
    ProviderPeer provider;
    ProviderClient client;
    std::string url = provider.chat_url();
    json body = {{"model", "m"}, {"messages", json::array({{{"role", "user"}, {"content", "你好"}}})}};
    std::mutex mutex;
    std::vector<TraceLine> trace;  // guarded by mutex
    std::string received;
};

struct StatusCase {
    const char* name;
    std::vector<int> statuses;  // what the provider answers, in order
    std::uint32_t max_retries;
    int final_status;
    std::vector<std::string> reasons;  // of the Retry trace lines
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class RetriesByStatus : public PostWithRetry, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RetriesByStatus, RetriesOnlyTemporaryFailuresAndWaitsLongerEachTime)
{
    const auto& param = GetParam();
    for (const int status : param.statuses)
        provider.queue(ProviderReply::status_only(status, "answer " + std::to_string(status)));
    // Answers once the queue is empty: one attempt too many would end with 299 instead of the
    // expected status.
    provider.set_default(ProviderReply::status_only(299, "unexpected extra attempt"));
    const auto started = std::chrono::steady_clock::now();

    const auto head = post(param.max_retries);

    // An HTTP error status is still a result: a final 503 comes back as a head, not as an error.
    ASSERT_TRUE(head) << head.error().text;
    EXPECT_EQ(head->status, param.final_status);
    EXPECT_EQ(received, "answer " + std::to_string(param.final_status));  // only the kept answer's body
    EXPECT_EQ(retry_reasons(), param.reasons);
    const std::size_t attempts = param.reasons.size() + 1;
    EXPECT_EQ(provider.chat_requests().size(), attempts);
    // Waits of 20, 40, 80 … ms before the retries.
    const auto waited = std::chrono::steady_clock::now() - started;
    // The sum of the waits: five retries take 20 + 40 + 80 + 160 + 320 = 620 ms, which is 20 × 31.
    // It is only a lower bound, as a busy machine may take longer.
    EXPECT_GE(waited, 20ms * ((1 << param.reasons.size()) - 1));
}

// The 200 in each_temporary_status arrives on the sixth attempt, the last that five retries allow.
// The 501 lies among the retried 500 to 504 and yet is final.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RetriesByStatus,
    ::testing::Values(StatusCase{"no_retries_allowed", {503}, 0, 503, {}},
                      StatusCase{"three_503_with_two_retries", {503, 503, 503}, 2, 503, {"http_503", "http_503"}},
                      StatusCase{"429_then_200", {429, 200}, 2, 200, {"http_429"}},
                      StatusCase{"each_temporary_status", {429, 500, 502, 503, 504, 200}, 5, 200,
                                 {"http_429", "http_500", "http_502", "http_503", "http_504"}},
                      StatusCase{"501_is_final", {501}, 2, 501, {}},
                      StatusCase{"400_is_final", {400}, 2, 400, {}},
                      StatusCase{"401_is_final", {401}, 2, 401, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostWithRetry, EachRetryIsLoggedWithItsCountAndWait)
{
    std::ostringstream lines;
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines)));
    // Set after the logger is installed so that it applies to it. Level and text alone leave out
    // the time, which lets whole lines be compared.
    spdlog::set_pattern("%l %v");
    provider.set_default(ProviderReply::status_only(503, "busy"));
    ASSERT_TRUE(post(2));
    // The sink refers to lines, so the logger must be replaced before lines is destroyed.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("none"));
    // 1/2 is the retry out of those allowed, and the waits are the 20 ms base and its double, in
    // seconds.
    EXPECT_EQ(lines.str(),
              "warning [retry] HTTP 503 Service Unavailable 可重试，第 1/2 次退避 0.02s\n"
              "warning [retry] HTTP 503 Service Unavailable 可重试，第 2/2 次退避 0.04s\n");
    EXPECT_EQ(std::string(lines.str()).find("sk-test"), std::string::npos);
}

TEST_F(PostWithRetry, EveryAttemptCarriesTheKeyAndTheSameBody)
{
    provider.queue(ProviderReply::status_only(500, "down"));
    provider.queue(ProviderReply::status_only(200, "{}"));
    ASSERT_TRUE(post(2));
    const auto requests = provider.chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // Compared as parsed JSON, so spacing and key order do not matter.
        EXPECT_EQ(json::parse(request.body), body);
    }
}

TEST_F(PostWithRetry, TransportFailureIsRetried)
{
    // The first attempt outlives the client's time-out (a transport failure); the second is answered.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    provider.http().on("POST", "/v1/flaky", [attempts](const testing::PeerRequest&, testing::PeerResponse& response) {
        // fetch_add returns the value before the addition, so only the first request is held back.
        // The counter is shared because the handler belongs to provider, which outlives this test
        // body.
        if (attempts->fetch_add(1) == 0)
            response.delay = 5s;
        response.body = "second";
    });
    client.total_timeout = 300ms;
    url = provider.http().url("/v1/flaky");
    const auto head = post(2);
    ASSERT_TRUE(head) << head.error().text;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(received, "second");
    EXPECT_EQ(retry_reasons(), std::vector<std::string>{"request_error"});
}

TEST_F(PostWithRetry, RefusedConnectionWithoutRetriesFailsAtOnce)
{
    {
        // The peer is gone when this block ends, so nothing listens at its address any more.
        testing::HttpPeer closed;
        url = closed.url("/v1/chat/completions");
    }
    const auto refused = post(0);
    // Without an HTTP answer there is no head to return, so this is an error, unlike a final 503.
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().text.empty());
    EXPECT_TRUE(retry_reasons().empty());
}

// A server that takes the request and says nothing is said while it is silent, with the time
// waited and the attempt; the retry that follows is named when it starts.
TEST_F(PostWithRetry, ASilentServerIsSaidWhileItWaitsAndTheRetryIsNamed)
{
    auto attempts = std::make_shared<std::atomic<int>>(0);
    provider.http().on("POST", "/v1/silent", [attempts](const testing::PeerRequest&, testing::PeerResponse& response) {
        if (attempts->fetch_add(1) == 0)
            response.delay = 5s;
        response.body = "late";
    });
    std::vector<std::string> notes;
    // Notes fall due at 1 s and 2 s, and the attempt ends at 2.5 s, halfway to the next, so no
    // note competes with the time-out.
    client.total_timeout = 2500ms;
    client.waiting_note_every = 1s;
    client.on_waiting = [&](const std::string& note) {
        std::lock_guard lock(mutex);
        notes.push_back(note);
    };
    url = provider.http().url("/v1/silent");
    ASSERT_TRUE(post(1));
    // The callbacks take this mutex too, so it is locked only once post() has returned.
    std::lock_guard lock(mutex);
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes.front(), "服务器尚未响应（已等待 1 秒，第 1 次尝试）");
    const auto retry = std::ranges::find_if(notes, [](const std::string& note) { return note.find("第 2 次尝试") != std::string::npos; });
    ASSERT_NE(retry, notes.end());
    EXPECT_TRUE(retry->starts_with("请求失败（")) << *retry;
    // The second attempt answered at once: nothing more is said of it.
    EXPECT_EQ(notes.back(), *retry);
}

TEST_F(PostWithRetry, CancelEndsTheWaitBeforeARetry)
{
    provider.set_default(ProviderReply::status_only(503, "busy"));
    CancelToken cancel;
    client.cancel = &cancel;
    std::thread canceller([&] {
        // Raised once the first answer is in, while the long back-off runs.
        testing::eventually(5s, [&] { return !provider.chat_requests().empty(); });
        cancel.request();
    });
    const auto started = std::chrono::steady_clock::now();
    // The first back-off alone would last 30 s, so returning within 10 s shows that the cancel cut
    // it short.
    const auto cancelled = post(2, 30s);
    // Joined before the first ASSERT, which may return early: destroying a joinable std::thread
    // ends the program.
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(provider.chat_requests().size(), 1u);
}

}  // namespace
}  // namespace orvane::chat
