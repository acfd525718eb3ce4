/*
 * Turns one text into an embedding vector through a single HTTP POST to the configured provider.
 * The stored settings are loaded and the key checked first; the address and model then choose
 * between two request shapes, and the same choice later decides where the reply is searched for
 * the vector. Failures from sending onwards carry a message that tells which stage broke.
 */
#include "memory/embeddings_client.h"

#include "core/json.h"
#include "core/net/http_status.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "db/store/settings.h"
#include "memory/json_post.h"

#include <fmt/format.h>

namespace orvane::memory {

namespace {

bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

// Both conditions must hold. Only the URL is lowercased, so the model's prefix has to match in
// case too.
bool uses_multimodal_embeddings(std::string_view base_url, std::string_view model)
{
    return ascii_lower(base_url).find(ark_v3_address) != std::string::npos &&
           model.starts_with("doubao-embedding-vision");
}

Result<std::vector<float>> request_embedding(const db::Database& database, std::string_view text,
                                             const EmbeddingOptions& options)
{
    const auto config = TRY(db::load_embedding_config(database));
    if (blank(config.api_key))
        return fail("embedding api_key 未配置（请在设置里填好所选 provider 的 key）");
    const bool multimodal = uses_multimodal_embeddings(config.base_url, config.model);

    std::string_view base = config.base_url;
    // Drops any number of trailing slashes, since the path appended below brings its own. `base`
    // is a view into `config`, which lives until the call returns.
    while (base.ends_with('/'))
        base.remove_suffix(1);
    // Both bodies have their keys in ascending order, which json's sorted objects give.
    const json body = multimodal ? json{{"dimensions", 1024},
                                        {"encoding_format", "float"},
                                        {"input", json::array({json{{"text", text}, {"type", "text"}}})},
                                        {"model", config.model}}
                                 : json{{"input", text}, {"model", config.model}};
    auto sent = post_json({.url = std::string(base) + (multimodal ? "/embeddings/multimodal" : "/embeddings"),
                           .bearer_key = config.api_key,
                           .body = dump_json(body),
                           .timeout = options.timeout,
                           .cancel = options.cancel});
    if (!sent)
        return fail(fmt::format("embedding 请求失败: {}", sent.error().text), sent.error().detail);
    // Tested before the body error, so a bad status is reported even when the body couldn't be
    // read; the body text is then left empty.
    if (sent->status < 200 || sent->status > 299)
        return fail(fmt::format("embedding HTTP {}: {}", status_with_reason(sent->status),
                                sent->body_error ? std::string() : lossy_utf8(sent->body)));
    if (sent->body_error)
        return fail(fmt::format("embedding 响应解析失败: {}", sent->body_error->text), sent->body_error->detail);
    auto parsed = parse_json(sent->body);
    if (!parsed)
        return fail(fmt::format("embedding 响应解析失败: {}", parsed.error().text), parsed.error().detail);

    // Points into `parsed`, and stays null if any step on the way to the array is absent or has
    // the wrong type.
    const json* vector = nullptr;
    if (parsed->is_object())
        if (auto data = parsed->find("data"); data != parsed->end()) {
            // The multimodal reply has the embedding in `data` itself, the other in the first
            // element of the `data` array; an empty array gives no holder.
            const json* holder = multimodal ? &*data : (data->is_array() && !data->empty() ? &data->front() : nullptr);
            if (holder && holder->is_object())
                if (auto embedding = holder->find("embedding"); embedding != holder->end() && embedding->is_array())
                    vector = &*embedding;
        }
    if (!vector)
        return fail(multimodal ? "embedding 响应缺少 data.embedding" : "embedding 响应缺少 data[0].embedding");

    std::vector<float> values;
    values.reserve(vector->size());
    for (const auto& element : *vector) {
        // One element that isn't a number fails the whole call, so no partial vector is returned.
        if (!element.is_number())
            return fail("embedding 向量元素非数字");
        values.push_back(static_cast<float>(element.get<double>()));
    }
    return values;
}

}  // namespace orvane::memory
