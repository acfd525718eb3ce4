/*
 * Fetches a provider's model list over HTTP and turns the parsed JSON answer into ModelInfo
 * records. The fetch hands back the status and raw body without judging either, so checking the
 * status and parsing the body lie with its caller. Two readers then take the parsed answer: one
 * skips entries it cannot use, the other gives up the whole list at the first bad one. Both walk
 * the JSON through a lookup that tolerates null, so a missing or mistyped level reads as absent
 * instead of throwing.
 */
#include "gateway/operations/model_list.h"

#include "core/json.h"
#include "core/net/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>

namespace orvane::gateway {

namespace {

// The longest lists seen are a few megabytes; a provider that sends more is cut off.
constexpr std::size_t max_models_answer_bytes = 32u << 20;

// Takes null and answers null for anything but an object, so lookups can be nested without a test
// at each level. A member that is present with the JSON value null still gives a non-null pointer.
// The pointer refers into `value` and lives no longer than it.
const json* member(const json* value, const char* key)
{
    if (!value || !value->is_object())
        return nullptr;
    const auto found = value->find(key);
    return found == value->end() ? nullptr : &*found;
}

// Elements that are not strings are dropped; null or anything but an array gives an empty list.
std::vector<std::string> string_elements(const json* list)
{
    std::vector<std::string> out;
    if (list && list->is_array())
        for (const auto& element : *list)
            if (element.is_string())
                out.push_back(element.get<std::string>());
    return out;
}

// The client's words without the "网络请求失败: " its texts begin with.
std::string description_of(const Error& error)
{
    constexpr std::string_view opening = "网络请求失败: ";
    std::string_view text = error.text;
    if (text.starts_with(opening))
        text.remove_prefix(opening.size());
    return std::string(text);
}

}  // namespace

void to_json(ordered_json& out, const ModelInfo& model)
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // members in the output.
    out = ordered_json::object();
    out["id"] = model.id;
    out["name"] = model.name ? ordered_json(*model.name) : ordered_json(nullptr);
    out["function_calling"] = model.function_calling ? ordered_json(*model.function_calling) : ordered_json(nullptr);
    out["context_window"] = model.context_window ? ordered_json(*model.context_window) : ordered_json(nullptr);
    out["input_modalities"] = model.input_modalities;
    out["output_modalities"] = model.output_modalities;
}

std::string models_url(std::string_view base_url)
{
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    return fmt::format("{}/models", base_url);
}

std::optional<bool> function_calling_from_id(std::string_view id)
{
    // ASCII lower-casing is enough: no other character lower-cases into one of these texts
    // without a combining mark after it.
    std::string lower(id);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // the bytes of non-ASCII text can have as plain char.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // These texts are tried before the negative ones, so an id holding both kinds, such as
    // "x-pro-mini", gives true.
    for (const char* text : {"-pro", "-plus", "-max", "seed-1.6", "seed-2-1"})
        if (lower.find(text) != std::string::npos)
            return true;
    for (const char* text : {"-lite", "-mini"})
        if (lower.find(text) != std::string::npos)
            return false;
    return std::nullopt;
}

std::vector<ModelInfo> detailed_models(const json& answer)
{
    std::vector<ModelInfo> models;
    const json* data = member(&answer, "data");
    if (!data || !data->is_array())
        return models;
    for (const auto& element : *data) {
        const json* id = member(&element, "id");
        if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
            continue;
        ModelInfo model;
        model.id = id->get<std::string>();
        if (const json* name = member(&element, "name"); name && name->is_string())
            model.name = name->get<std::string>();
        // A declared boolean wins over the id, so "x-pro" declared false stays false. Only a
        // missing or non-boolean value falls back to the guess.
        const json* declared = member(member(member(&element, "features"), "tools"), "function_calling");
        model.function_calling = declared && declared->is_boolean() ? std::optional(declared->get<bool>())
                                                                    : function_calling_from_id(model.id);
        // The parser stores non-negative integers as unsigned, but JSON built in code from a
        // signed integer is held as signed, which the second branch takes when it is not negative.
        // A negative, fractional or text value leaves the field empty.
        if (const json* window = member(member(&element, "token_limits"), "context_window");
            window && window->is_number_unsigned())
            model.context_window = window->get<std::uint64_t>();
        else if (window && window->is_number_integer() && window->get<std::int64_t>() >= 0)
            model.context_window = static_cast<std::uint64_t>(window->get<std::int64_t>());
        const json* modalities = member(&element, "modalities");
        model.input_modalities = string_elements(member(modalities, "input_modalities"));
        model.output_modalities = string_elements(member(modalities, "output_modalities"));
        models.push_back(std::move(model));
    }
    return models;
}

std::optional<std::vector<ModelInfo>> listed_models(const json& answer, NameRule names)
{
    const json* data = member(&answer, "data");
    if (!data || !data->is_array())
        return std::nullopt;
    std::vector<ModelInfo> models;
    for (const auto& entry : *data) {
        const json* id = member(&entry, "id");
        // One entry without a string id discards those already read. An empty id passes here,
        // unlike in detailed_models.
        if (!id || !id->is_string())
            return std::nullopt;
        ModelInfo model;
        model.id = id->get<std::string>();
        if (names == NameRule::Read) {
            // A null name counts as missing and leaves the field empty; a name of another type,
            // such as a number, fails the whole list.
            if (const json* name = member(&entry, "name"); name && !name->is_null()) {
                if (!name->is_string())
                    return std::nullopt;
                model.name = name->get<std::string>();
            }
        }
        models.push_back(std::move(model));
    }
    return models;
}

std::expected<ModelsAnswer, ModelsFetchError> fetch_models(const std::string& url, const std::string& key,
                                                           std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + key}};
    request.connect_timeout = timeout;
    // The same limit covers connecting and the whole exchange, so a slow connect uses up time the
    // body would have had.
    request.total_timeout = timeout;
    ModelsAnswer answer;
    bool head_arrived = false;
    bool too_large = false;
    const auto head = http_stream(
        request,
        [&](const HttpHead& received) {
            // Noted here because a body that fails later leaves `head` holding an error and no
            // status. The flag then tells that case from a failure before the head.
            head_arrived = true;
            answer.status = received.status;
            return true;
        },
        [&](std::string_view chunk) {
            // The body never grows past the limit, so the subtraction cannot wrap. With 10 bytes
            // of room left, a chunk of 10 is appended and a chunk of 11 sets the flag, leaves the
            // body as it was and returns false to end the transfer.
            too_large = chunk.size() > max_models_answer_bytes - answer.body.size();
            if (!too_large)
                answer.body.append(chunk);
            return !too_large;
        });
    // Tested before `head`, so a cut-off answer is reported with the size limit whatever
    // http_stream returns for a transfer its callback ended. The shift turns bytes into MiB:
    // 33554432 >> 20 is 32.
    if (too_large)
        return std::unexpected(
            ModelsFetchError{answer.status, fmt::format("响应超过 {} MiB", max_models_answer_bytes >> 20)});
    if (!head) {
        ModelsFetchError error{std::nullopt, description_of(head.error())};
        if (head_arrived)
            error.status = answer.status;
        return std::unexpected(std::move(error));
    }
    answer.status = head->status;
    return answer;
}

}  // namespace orvane::gateway
