// A provider's model list: the GET of "{base_url}/models" with a bearer key, and the two ways its
// answer is read (the detailed one that guesses capabilities, and the strict id-and-name one).
#pragma once
#include "core/json_fwd.h"
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::gateway {

struct ModelInfo {
    std::string id;
    std::optional<std::string> name;
    std::optional<bool> function_calling;
    std::optional<std::uint64_t> context_window;
    std::vector<std::string> input_modalities;
    std::vector<std::string> output_modalities;
    bool operator==(const ModelInfo&) const = default;
};

// The record's six members in field order; absent values null, lists possibly empty.
void to_json(ordered_json& out, const ModelInfo& model);

// `base_url` without any trailing "/", then "/models".
std::string models_url(std::string_view base_url);

// Every element of the answer's `data` with a non-empty string id, with what it says (or its id
// suggests) about function calling, the context window and the modalities. Anything that is not
// such an answer gives an empty list.
std::vector<ModelInfo> detailed_models(const json& answer);

// The capability an id suggests: "-pro", "-plus", "-max", "seed-1.6", "seed-2-1" → true, else
// "-lite", "-mini" → false, else none; letter case ignored.
std::optional<bool> function_calling_from_id(std::string_view id);

enum class NameRule { Read, Ignore };
// The strict reading: `data` must be an array whose every entry has a string id (and, with
// NameRule::Read, a name that is a string, null or missing); otherwise none, never a partial list.
std::optional<std::vector<ModelInfo>> listed_models(const json& answer, NameRule names);

struct ModelsAnswer {
    int status = 0;
    std::string body;  // raw bytes
};
struct ModelsFetchError {
    std::optional<int> status;  // set when the head arrived and the body then failed
    std::string description;    // the HTTP client's words
};
// GET `url` with "Authorization: Bearer {key}" and `timeout` for the whole exchange. Blocking: a
// task or a worker thread.
std::expected<ModelsAnswer, ModelsFetchError> fetch_models(const std::string& url, const std::string& key,
                                                           std::chrono::milliseconds timeout);

}  // namespace orvane::gateway
