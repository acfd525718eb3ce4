// One text to one embedding vector, through the embedding provider the settings name, in the plain
// ("/embeddings") or the multimodal ("/embeddings/multimodal") request form.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include <chrono>
#include <string_view>
#include <vector>

namespace orvane {
class CancelToken;
}

namespace orvane::memory {

// The address that marks the Ark API version 3, whose vision embedding models take typed input parts.
inline constexpr std::string_view ark_v3_address = "ark.cn-beijing.volces.com/api/v3";
inline constexpr std::chrono::milliseconds default_embedding_timeout{30'000};

// True when the lower-cased `base_url` contains ark_v3_address and `model` begins with
// "doubao-embedding-vision". Pure; any thread.
bool uses_multimodal_embeddings(std::string_view base_url, std::string_view model);

struct EmbeddingOptions {
    std::chrono::milliseconds timeout = default_embedding_timeout;  // the whole exchange
    const CancelToken* cancel = nullptr;
};

// Embeds `text` with the configured provider and model. Fails with the configuration's text, a
// missing key ("embedding api_key 未配置…"), "embedding 请求失败: {}", "embedding HTTP {}: {}",
// "embedding 响应解析失败: {}", a missing vector or a non-number in it. Holds the database lock
// only while reading the configuration. Blocking: call from a task.
Result<std::vector<float>> request_embedding(const db::Database& database, std::string_view text,
                                             const EmbeddingOptions& options = {});

}  // namespace orvane::memory
