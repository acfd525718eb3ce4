/*
 * Runs one POST through http_stream and gathers the streamed chunks into a single PostAnswer. The
 * answer exists from the moment the head arrives, and that decides whether a later failure is
 * returned as an error or stored beside the partial body.
 */
#include "memory/json_post.h"

#include "core/net/http_client.h"

namespace orvane::memory {

Result<PostAnswer> post_json(const JsonPost& post)
{
    HttpRequest request;
    request.method = "POST";
    request.url = post.url;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + post.bearer_key}};
    request.body = post.body;
    request.connect_timeout = std::min(request.connect_timeout, post.timeout);
    request.total_timeout = post.timeout;
    request.cancel = post.cancel;

    std::optional<PostAnswer> answer;
    const auto head = http_stream(
        request,
        [&](const HttpHead& received) {
            answer.emplace().status = received.status;
            return true;
        },
        [&](std::string_view chunk) {
            // The sum is tested before appending, so a body of exactly max_answer_bytes passes and
            // the stored part never exceeds it.
            if (answer->body.size() + chunk.size() > post.max_answer_bytes) {
                answer->body_error = Error{"响应过大", std::to_string(post.max_answer_bytes) + " bytes"};
                return false;
            }
            answer->body.append(chunk);
            return true;
        });
    if (!head && !answer)
        return fail(std::move(head).error());
    // An error already set by the size bound stays, since it names the cause.
    if (!head && !answer->body_error)
        answer->body_error = head.error();
    return std::move(*answer);
}

}  // namespace orvane::memory
