/*
 * Sends a chat request in a loop until an answer is handed to the caller or nothing more may be
 * tried. Each pass builds a new request, and the head callback decides the attempt's fate: a
 * retryable status is dropped while retries remain, and another head goes to the caller, after
 * which the loop can't repeat. Between attempts the retry is logged, recorded and announced, then
 * waited out in short slices that watch the client's token and stop flag.
 */
#include "chat/stream/retry.h"

#include "core/json.h"
#include "core/task_runtime.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>

namespace orvane::chat {

namespace {

// Only for the log line. It covers the same statuses as is_retryable_status; one added there alone
// would be logged with an empty phrase.
std::string_view reason_phrase(int status)
{
    switch (status) {
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

// Waits `duration` unless the client's token or stop is raised first (then false).
bool wait_unless_cancelled(std::chrono::milliseconds duration, const ProviderClient& client)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (true) {
        if ((client.cancel && client.cancel->requested()) || (client.is_stopped && client.is_stopped()))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        // Slices of at most 20 ms let a raised token or stop end a long wait promptly; the last
        // slice is shortened to what is left.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
}

}  // namespace

bool is_retryable_status(int status)
{
    // Other failures, such as 400 or 501, count as the provider's answer and reach the caller at
    // the first attempt.
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

Result<HttpHead> post_json_with_retry(const ProviderClient& client, std::string_view url, std::string_view api_key,
                                      const json& body, std::string_view session_id, const RetryPolicy& policy,
                                      const AppendSessionEvent& append_session_event,
                                      const std::function<bool(const HttpHead&)>& on_head,
                                      const std::function<bool(std::string_view chunk)>& on_chunk)
{
    for (std::uint32_t retries = 0;; ++retries) {
        HttpRequest request;
        request.method = "POST";
        request.url = std::string(url);
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", fmt::format("Bearer {}", api_key)}};
        request.body = dump_json(body);
        request.connect_timeout = client.connect_timeout;
        request.total_timeout = client.total_timeout;
        request.ca_file = client.ca_file;
        request.cancel = client.cancel;
        request.accept_compressed = false;

        // With max_retries 2, passes 0 and 1 may retry and pass 2 may not, so three attempts are
        // the most.
        const bool may_retry = retries < policy.max_retries;
        bool kept = false;          // this attempt's answer went to the caller
        int retry_status = 0;       // a retryable status that is dropped for another attempt
        // The transfer asks whether to stop about once a second: until the answer's head comes,
        // that is also when a silent server is said, every `waiting_note_every`.
        bool answered = false;
        const auto sent = std::chrono::steady_clock::now();
        auto next_note = sent + client.waiting_note_every;
        request.stop_requested = [&]() {
            if (client.on_waiting && !answered && client.waiting_note_every.count() > 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= next_note) {
                    // Counted from now, not from the missed due time, so a late poll gives one
                    // note and no burst.
                    next_note = now + client.waiting_note_every;
                    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - sent).count();
                    client.on_waiting(fmt::format("服务器尚未响应（已等待 {} 秒，第 {} 次尝试）", waited, retries + 1));
                }
            }
            return client.is_stopped && client.is_stopped();
        };
        auto outcome = http_stream(
            request,
            [&](const HttpHead& head) {
                answered = true;
                if (may_retry && is_retryable_status(head.status)) {
                    // Stops the transfer at the head, so no chunk of a dropped answer reaches
                    // on_chunk.
                    retry_status = head.status;
                    return false;
                }
                kept = true;
                return on_head(head);
            },
            [&](std::string_view chunk) { return on_chunk(chunk); });

        // Once the caller has seen a head, even a failure while reading the body is final: another
        // attempt would feed it a second answer after part of the first.
        if (kept || (outcome && retry_status == 0))
            return outcome;
        if (!outcome && !may_retry)
            return outcome;
        // A transfer that the stop or the cancel ended is no outage: nothing is retried or logged.
        if (!outcome && ((client.cancel && client.cancel->requested()) || (client.is_stopped && client.is_stopped())))
            return outcome;

        // With a base of 1000 ms the waits are 1 s, then 2 s, then 4 s. The cap of 30 keeps the
        // shift within 64 bits however many retries are allowed.
        const auto wait = policy.backoff_base * (std::int64_t{1} << std::min<std::uint32_t>(retries, 30));
        // The log and the event count retries, the user's note counts attempts: after the first
        // failure they say 1 and 2.
        const std::uint32_t attempt = retries + 1;
        const std::string seconds = fmt::format("{:g}", std::chrono::duration<double>(wait).count());
        std::string reason;
        if (!outcome) {
            reason = "request_error";
            spdlog::warn("[retry] 请求失败 {}，第 {}/{} 次退避 {}s", outcome.error().text, attempt, policy.max_retries,
                         seconds);
        } else {
            reason = fmt::format("http_{}", retry_status);
            spdlog::warn("[retry] HTTP {} {} 可重试，第 {}/{} 次退避 {}s", retry_status, reason_phrase(retry_status),
                         attempt, policy.max_retries, seconds);
        }
        // Written before the wait, so a wait that is cancelled leaves a "Retry" event with no
        // attempt after it.
        if (append_session_event)
            append_session_event(session_id, "Retry", {{"attempt", attempt}, {"reason", reason}});
        if (client.on_waiting)
            client.on_waiting(fmt::format("{}，{} 秒后第 {} 次尝试", outcome ? fmt::format("服务器返回 HTTP {}", retry_status)
                                                                                : fmt::format("请求失败（{}）", outcome.error().text),
                                          seconds, attempt + 1));
        if (!wait_unless_cancelled(wait, client))
            return fail("网络请求已取消", "cancelled while waiting to retry");
    }
}

}  // namespace orvane::chat
