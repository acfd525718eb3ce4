// API providers (`providers`) and the model mapping of each (managed tool, provider) pair
// (`tool_provider_configs`). Keys are stored scrambled and handed out in plain.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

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
};

// The record as JSON, its members in field order; absent values are null.
void to_json(ordered_json& out, const Provider& provider);

// Creates the provider, or replaces a row of that id whole: key, sign-up page and prices become
// NULL, enabled 1, sort order 0, both times now.
Result<> insert_provider(const Database& database, std::string_view id, std::string_view name,
                         std::string_view base_url, std::string_view icon, std::string_view category);

// The provider with `id`, none when no row has it. A column of another storage class than the
// record's fails with the column-type text.
Result<std::optional<Provider>> load_provider(const Database& database, std::string_view id);
// The same read for an operation that already holds the lock.
Result<std::optional<Provider>> load_provider(Connection& connection, std::string_view id);

// Every provider by ascending sort order; fails as a whole when any row cannot be read.
Result<std::vector<Provider>> list_providers(const Database& database);

// Deletes the provider's tool_provider_configs rows and then the provider, in one transaction: when
// a managed tool still names it as its active provider the foreign-key error comes back and nothing
// is deleted. An unknown id succeeds and changes nothing.
Result<> remove_provider(const Database& database, std::string_view id);

// Stores the key scrambled (the empty text stays empty; a value already in stored form is stored as
// it is) and sets updated_at. An unknown id changes nothing.
Result<> store_provider_api_key(const Database& database, std::string_view provider_id, std::string_view api_key);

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
