/*
 * Asks model endpoints over HTTP which models they offer and turns the answers into JSON arrays.
 * The operations on one address go through models_answer, which turns each transport, status or
 * parse failure into an error text; the parsed JSON it returns is then read by detailed_models or
 * listed_models. The sweep over stored providers takes its own path: provider_row writes a failure
 * into the row's error field, so one bad provider does not fail the whole call. Its worker threads
 * share the rows array and the mutex that guards it.
 */
#include "gateway/operations/provider_models.h"

#include "core/json.h"
#include "core/net/http_status.h"
#include "db/tools/providers.h"
#include "gateway/operations/model_list.h"
#include "tools/detection/lossy_utf8.h"

#include <fmt/format.h>

#include <mutex>
#include <thread>

namespace orvane::gateway {

namespace {

using namespace std::chrono_literals;
constexpr auto one_provider_timeout = 8s;
// Limits each request of the sweep, not the sweep as a whole. The requests overlap, so the total
// wait is close to that of the slowest provider.
constexpr auto all_providers_timeout = 10s;

// Keeps two failures apart: a database error passes through TRY with its own text, while a query
// that worked but found no row becomes "not found".
Result<db::Provider> provider_named(const db::Database& database, const std::string& id)
{
    auto provider = TRY(db::load_provider(database, id));
    if (!provider)
        return fail(fmt::format("Provider '{}' not found", id));
    return std::move(*provider);
}

// Whether the address's last segment is an API version ("v1", "v4", "v1beta").
bool ends_in_version(std::string_view base_url)
{
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    const auto slash = base_url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? base_url : base_url.substr(slash + 1);
    // Needs a "v" and one digit, whatever follows: "v1beta" passes, "models" and a lone "v" do
    // not. The size test comes first so that last[1] is never read out of range.
    return last.size() >= 2 && (last[0] == 'v' || last[0] == 'V') && last[1] >= '0' && last[1] <= '9';
}

std::string not_found_text(std::string_view base_url)
{
    if (ends_in_version(base_url))
        return "HTTP 404：该地址下没有 /models 接口，请检查 API 地址";
    return "HTTP 404：该地址下没有 /models 接口，地址是否缺少 /v1？";
}

// The answer's body as JSON, for a 2xx status; the texts of the single-provider commands.
Result<json> models_answer(const std::string& base_url, const std::string& key)
{
    auto answer = fetch_models(models_url(base_url), key, one_provider_timeout);
    if (!answer) {
        const auto& error = answer.error();
        // An error without a status comes first because the checks below dereference it. With a
        // status outside 200 to 299 the answer counts as an API error, and with a 2xx status what
        // failed is reported as parsing.
        if (!error.status)
            return fail(fmt::format("请求失败: {}", error.description));
        if (*error.status < 200 || *error.status > 299)
            return fail("API 返回错误: Unknown error", error.description);
        return fail(fmt::format("解析失败: {}", error.description));
    }
    // A 404 here is nearly always an address without its API version: say that, not the body.
    if (answer->status == 404)
        return fail(not_found_text(base_url), tools::lossy_utf8(answer->body));
    if (answer->status < 200 || answer->status > 299)
        return fail(fmt::format("API 返回错误: {}", tools::lossy_utf8(answer->body)));
    // A failed parse is folded into a discarded value, so the one check below covers it.
    auto parsed = parse_json(answer->body).value_or(json(json::value_t::discarded));
    if (parsed.is_discarded())
        return fail("解析失败: error decoding response body: invalid JSON");
    return parsed;
}

ordered_json model_records(const std::vector<ModelInfo>& models)
{
    // Starts as an array, so an empty list gives [] and not null.
    ordered_json out = ordered_json::array();
    for (const auto& model : models)
        out.push_back(model);
    return out;
}

// For a body that does not read as a model list. In provider_row it also stands for a body that is
// not JSON at all.
constexpr const char* shape_error = "解析失败: error decoding response body: not a list of models";

// One row of fetch_all_provider_models; never fails.
ordered_json provider_row(const db::Provider& provider)
{
    ordered_json row;
    // The row starts out complete and marked as failed, so each early return below gives the same
    // five keys and only has to fill in the error.
    row["provider_id"] = provider.id;
    row["provider_name"] = provider.name;
    row["success"] = false;
    row["error"] = nullptr;
    row["models"] = ordered_json::array();
    const auto answer =
        fetch_models(models_url(provider.base_url), provider.api_key.value_or(""), all_providers_timeout);
    if (!answer) {
        const auto& error = answer.error();
        if (!error.status)
            row["error"] = fmt::format("网络请求失败: {}", error.description);
        else if (*error.status < 200 || *error.status > 299)
            row["error"] = fmt::format("API {}: ", status_with_reason(*error.status));
        else
            row["error"] = fmt::format("解析失败: {}", error.description);
        return row;
    }
    if (answer->status < 200 || answer->status > 299) {
        // The body may hold bytes that are not UTF-8, and the JSON library throws on such strings
        // when it serializes them, so it is converted first.
        row["error"] =
            fmt::format("API {}: {}", status_with_reason(answer->status), tools::lossy_utf8(answer->body));
        return row;
    }
    const auto parsed = parse_json(answer->body).value_or(json(json::value_t::discarded));
    // An unparsable body is turned into nullopt here, so it shares the branch and the text of a
    // wrong shape.
    const auto models = parsed.is_discarded() ? std::nullopt : listed_models(parsed, NameRule::Read);
    if (!models) {
        row["error"] = shape_error;
        return row;
    }
    row["success"] = true;
    row["models"] = model_records(*models);
    return row;
}

}  // namespace

Result<ordered_json> provider_models_detailed(const db::Database& database, const std::string& provider_id,
                                              const std::string& api_key)
{
    // The row supplies the address only; the key sent is the caller's, even when the row has a
    // stored one.
    const auto provider = TRY(provider_named(database, provider_id));
    const auto answer = TRY(models_answer(provider.base_url, api_key));
    return model_records(detailed_models(answer));
}

Result<ordered_json> models_at(const std::string& base_url, const std::string& api_key)
{
    if (!base_url.starts_with("http://") && !base_url.starts_with("https://"))
        return fail("API 地址应以 http:// 或 https:// 开头");
    const auto answer = TRY(models_answer(base_url, api_key));
    return model_records(detailed_models(answer));
}

Result<ordered_json> provider_models(const db::Database& database, const std::string& provider_id)
{
    const auto provider = TRY(provider_named(database, provider_id));
    // Must precede the request, which dereferences the optional key.
    if (!provider.api_key)
        return fail("该 Provider 未配置 API Key");
    const auto answer = TRY(models_answer(provider.base_url, *provider.api_key));
    const auto models = listed_models(answer, NameRule::Read);
    if (!models)
        return fail(shape_error);
    return model_records(*models);
}

Result<ordered_json> provider_model_ids(const db::Database& database, const std::string& provider_id,
                                        const std::string& api_key)
{
    const auto provider = TRY(provider_named(database, provider_id));
    const auto answer = TRY(models_answer(provider.base_url, api_key));
    // Only the ids leave this function, so names are ignored here, while provider_models reads
    // them.
    const auto models = listed_models(answer, NameRule::Ignore);
    if (!models)
        return fail(shape_error);
    ordered_json ids = ordered_json::array();
    for (const auto& model : *models)
        ids.push_back(model.id);
    return ids;
}

Result<ordered_json> all_provider_models(const db::Database& database)
{
    const auto providers = TRY(db::list_providers(database));
    std::mutex mutex;
    ordered_json rows = ordered_json::array();  // guarded by mutex; in the order the answers came
    // Joined on every way out: a thread that cannot be started leaves the started ones joined, not
    // a terminate.
    std::vector<std::jthread> workers;
    for (const auto& provider : providers) {
        if (!provider.api_key || provider.api_key->empty())
            continue;
        // Each thread owns a copy of its provider. The mutex and the rows are captured by
        // reference, which holds because workers is declared after them and so is destroyed, and
        // joined, before them.
        workers.emplace_back([&mutex, &rows, provider] {
            // An exception leaving a thread's function would end the whole process.
            try {
                // The request runs before the lock is taken; under it, the providers would be
                // asked one after another.
                auto row = provider_row(provider);
                std::lock_guard lock(mutex);
                rows.push_back(std::move(row));
            } catch (...) {
                // A worker that fails has no row; the others answer as usual.
            }
        });
    }
    // The destructors would join too, but only after the return value was built from rows, while
    // workers might still be appending. Joining here also makes the unlocked read below sound.
    for (auto& worker : workers)
        worker.join();
    return rows;
}

}  // namespace orvane::gateway
