// Posts one chat request to a provider and rides out short outages: transport failures and the
// statuses 429, 500, 502, 503 and 504 are retried after 1, 2, 4 … seconds, each retry logged and
// written to the session's trace file. What an answer means is the caller's business.
#pragma once
#include "chat/loop/session_events.h"
#include "chat/stream/provider_request.h"
#include "core/json_fwd.h"
#include "core/net/http_client.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace orvane::chat {

struct RetryPolicy {
    std::uint32_t max_retries = 2;  // retries after the first attempt
    // The wait before retry k (from 0) is base × 2^k; tests shorten it.
    std::chrono::milliseconds backoff_base{1000};
};

// True for the statuses worth another attempt.
bool is_retryable_status(int status);

// POSTs `body` (serialised afresh for each attempt) with Content-Type "application/json" and
// Authorization "Bearer {api_key}". A retried attempt's answer is dropped unread; the answer that is
// kept (any status, also a retryable one once the retries are used up) goes to `on_head` and then
// its body chunk by chunk to `on_chunk`, either of which may stop the transfer by answering false.
// Result: that answer's head, or the text of the last transport failure (also a cancel during a
// wait). An error after `on_head` was called is a failure while reading the body. Blocking: run it
// on the chat's task.
Result<HttpHead> post_json_with_retry(const ProviderClient& client, std::string_view url, std::string_view api_key,
                                      const json& body, std::string_view session_id, const RetryPolicy& policy,
                                      const AppendSessionEvent& append_session_event,
                                      const std::function<bool(const HttpHead&)>& on_head,
                                      const std::function<bool(std::string_view chunk)>& on_chunk);

}  // namespace orvane::chat
