// API providers (`providers`) and the model mapping of each (managed tool, provider) pair
// (`tool_provider_configs`). Keys are stored scrambled and handed out in plain.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include "db/tools/provider_changes.h"
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

// The wire forms a provider serves, each with the base address a tool of that form is given:
//   "openai-chat"       POST {base}/chat/completions
//   "openai-responses"  POST {base}/responses
//   "anthropic"         POST {base}/v1/messages (Claude Code's form; a base ending in "/v1" loses it)
//   "gemini"            POST {base}/v1beta/models/…:generateContent (a base ending in an API
//                       version loses it)
using ApiForms = std::map<std::string, std::string>;

// Whether `form` is one of the names above.
bool is_api_form(std::string_view form);

// One row of `providers`; the fields in the order of the record's JSON members.
struct Provider {
    std::string id;
    std::string name;
    std::string base_url;
    std::optional<std::string> api_key;  // plain; a value still starting "enc:" did not unscramble
    std::optional<std::string> api_key_signup_url;
    std::string icon;
    std::string category;
    bool enabled = true;  // true only for a stored 1
    std::int32_t sort_order = 0;
    std::string created_at;
    std::string updated_at;
    std::optional<double> input_price;
    std::optional<double> output_price;
    // Stored as a JSON object in api_forms; a row without one (NULL, or a value that does not read
    // as forms) serves the OpenAI chat form at its base_url.
    ApiForms api_forms;
};

// The record as JSON, its members in field order; absent values are null.
void to_json(ordered_json& out, const Provider& provider);

// Creates the provider, or replaces a row of that id whole: key, sign-up page and prices become
// NULL, enabled 1, sort order 0, both times now; `api_forms` is stored as given (empty: NULL, the
// OpenAI chat form at base_url). A form name not in ApiForms's list fails with "未知的接口形式: {name}".
// Like every write here that changes a provider, it announces the change (provider_changes.h) and
// answers what its followers said.
Result<ProviderChangeNotes> insert_provider(const Database& database, std::string_view id, std::string_view name,
                         std::string_view base_url, std::string_view icon, std::string_view category,
                         const ApiForms& api_forms = {});

// Sets the provider's name, base URL and wire forms (checked as insert_provider checks them) and
// updated_at, and with `api_key` its key (stored as store_provider_api_key stores it) in the same
// write, so that what follows the provider takes the new address and key at once; the key (when
// none is given), prices and the rest stay. An unknown id fails with "Provider '{}' 不存在".
Result<ProviderChangeNotes> update_provider_address(const Database& database, std::string_view id, std::string_view name,
                                                    std::string_view base_url, const ApiForms& api_forms,
                                                    std::optional<std::string_view> api_key = std::nullopt);

// The forms stored as `text` for a provider at `base_url`, as read_provider reads them.
ApiForms api_forms_from_text(const std::optional<std::string>& text, std::string_view base_url);

// The forms as stored: a JSON object of texts; none for empty forms.
std::optional<std::string> api_forms_text(const ApiForms& api_forms);

// The forms a provider keeps when a write moves it from `old_base_url` to `new_base_url` and brings
// no forms of its own: one at the old address moves with it, any other stays only on the new
// address's origin (scheme, host and port, letter case aside), so that no form sends the key to a
// host the provider no longer names. Empty when none is left (the OpenAI chat form at the new address).
ApiForms forms_after_move(const ApiForms& forms, std::string_view old_base_url, std::string_view new_base_url);

// The provider with `id`, none when no row has it. A column of another storage class than the
// record's fails with the column-type text.
Result<std::optional<Provider>> load_provider(const Database& database, std::string_view id);
// The same read for an operation that already holds the lock.
Result<std::optional<Provider>> load_provider(Connection& connection, std::string_view id);

// Every provider by ascending sort order; fails as a whole when any row cannot be read.
Result<std::vector<Provider>> list_providers(const Database& database);

// Deletes the provider's tool_provider_configs rows and then the provider, in one transaction: when
// a managed tool still names it as its active provider the foreign-key error comes back and nothing
// is deleted. An unknown id succeeds and changes nothing (and announces nothing).
Result<ProviderChangeNotes> remove_provider(const Database& database, std::string_view id);

// Stores the key scrambled (the empty text stays empty; a value already in stored form is stored as
// it is) and sets updated_at. An unknown id changes nothing (and announces nothing).
Result<ProviderChangeNotes> store_provider_api_key(const Database& database, std::string_view provider_id, std::string_view api_key);

// Stores both prices (none stores NULL) and sets updated_at. An unknown id changes nothing.
Result<> store_provider_pricing(const Database& database, std::string_view provider_id,
                                std::optional<double> input_price, std::optional<double> output_price);

// Sets the mapping {"default": model_name} in every tool_provider_configs row of the provider; a
// provider without rows gets one inactive row per managed tool (a refused insert, as for an unknown
// provider, is only logged). Fails only with the update's text. Traces to the debug log.
Result<> set_provider_model(const Database& database, std::string_view provider_id, std::string_view model_name);

// The member "default" of the first mapping of the provider, when it is a JSON string; none for no
// row, a NULL or unreadable mapping, or any failure.
std::optional<std::string> provider_default_model(const Database& database, std::string_view provider_id);

}  // namespace orvane::db
