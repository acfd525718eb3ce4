// The model-list operations behind the provider commands: one provider, or a typed address, asked
// with a given or its stored key (8 seconds), or every provider with a key at once, one thread each
// (10 seconds each).
// Blocking: run them from a task.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <string>

namespace orvane::gateway {

// [ModelInfo] with capabilities. Fails "Provider '{}' not found", "请求失败: {}", "API 返回错误: {}"
// (the answer's body), "解析失败: {}", or the database's text.
Result<ordered_json> provider_models_detailed(const db::Database& database, const std::string& provider_id,
                                              const std::string& api_key);
// The same list from the address and key the user typed, with no stored row read or written: the
// provider form's 「刷新」 before anything is saved. Also "API 地址应以 http:// 或 https:// 开头".
Result<ordered_json> models_at(const std::string& base_url, const std::string& api_key);
// [ModelInfo] with id and name, with the stored key; also "该 Provider 未配置 API Key".
Result<ordered_json> provider_models(const db::Database& database, const std::string& provider_id);
// [model id] with the given key.
Result<ordered_json> provider_model_ids(const db::Database& database, const std::string& provider_id,
                                        const std::string& api_key);
// One row per provider with a non-empty stored key, in the order the answers arrived: {provider_id,
// provider_name, success, error, models}. Fails only with the database's text.
Result<ordered_json> all_provider_models(const db::Database& database);

}  // namespace orvane::gateway
