// One JSON POST whose answer is read whole up to a size bound, telling apart a request that got no
// answer from an answer whose body broke off: the embedding and summary requests report the two
// differently.
#pragma once
#include "core/result.h"
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
class CancelToken;
}

namespace orvane::memory {

struct JsonPost {
    std::string url;
    std::string bearer_key;
    std::string body;  // serialised JSON
    std::chrono::milliseconds timeout;  // the whole exchange
    const CancelToken* cancel = nullptr;
    std::size_t max_answer_bytes = 16u << 20;
};

struct PostAnswer {
    int status = 0;
    std::string body;                 // complete only when body_error is unset
    std::optional<Error> body_error;  // the body broke off, timed out or passed the bound
};

// Fails only when no status arrived (no connection, time-out, TLS, cancel), with the HTTP client's
// error. Blocking.
Result<PostAnswer> post_json(const JsonPost& post);

}  // namespace orvane::memory
