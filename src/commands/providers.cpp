// The provider commands: the list, the add and delete dialogs and the key, price and model fields.
#include "commands/db_commands.h"

#include "core/json.h"
#include "db/providers.h"

#include <fmt/format.h>

namespace orvane::commands {

namespace {

// Reads a required string and words its error as the command frame does for a missing key. A value
// of another type gets that same "missing required key" answer, and an empty string passes.
// `command` serves the error text only.
Result<std::string> text_argument(const json& args, const char* command, const char* key)
{
    if (const auto value = args.find(key); value != args.end() && value->is_string())
        return value->get<std::string>();
    return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                            command, key));
}

// Absent and null give none; any JSON number is taken as a double.
std::optional<double> optional_number(const json& args, const char* key)
{
    // A number sent as a string, such as "1.5", counts as none and raises no error.
    if (const auto value = args.find(key); value != args.end() && value->is_number())
        return value->get<double>();
    return std::nullopt;
}

}  // namespace

// All five texts are read before the insert, so a missing one leaves the database untouched. The
// first one missing, in the order read here, is the one reported.
Result<ordered_json> add_provider(db::Database& database, const json& args)
{
    const auto id = TRY(text_argument(args, "add_provider", "id"));
    const auto name = TRY(text_argument(args, "add_provider", "name"));
    const auto base_url = TRY(text_argument(args, "add_provider", "baseUrl"));
    const auto icon = TRY(text_argument(args, "add_provider", "icon"));
    const auto category = TRY(text_argument(args, "add_provider", "category"));
    TRY(db::insert_provider(database, id, name, base_url, icon, category));
    return ordered_json(nullptr);
}

// Takes no arguments; a failed query returns its error through TRY instead of an empty list.
Result<ordered_json> get_providers(db::Database& database, const json&)
{
    return ordered_json(TRY(db::list_providers(database)));
}

// A provider that is not found is answered with null, while a failed load is an error, so the page
// can tell the two apart.
Result<ordered_json> get_provider(db::Database& database, const json& args)
{
    const auto id = TRY(text_argument(args, "get_provider", "id"));
    const auto provider = TRY(db::load_provider(database, id));
    return provider ? ordered_json(*provider) : ordered_json(nullptr);
}

// Null here means the removal reported no error.
Result<ordered_json> delete_provider(db::Database& database, const json& args)
{
    const auto id = TRY(text_argument(args, "delete_provider", "id"));
    TRY(db::remove_provider(database, id));
    return ordered_json(nullptr);
}

// The key is handed to the store as sent, an empty one included, and is not echoed in the answer.
Result<ordered_json> set_provider_api_key(db::Database& database, const json& args)
{
    const auto provider_id = TRY(text_argument(args, "set_provider_api_key", "providerId"));
    const auto api_key = TRY(text_argument(args, "set_provider_api_key", "apiKey"));
    TRY(db::store_provider_api_key(database, provider_id, api_key));
    return ordered_json(nullptr);
}

Result<ordered_json> set_provider_pricing(db::Database& database, const json& args)
{
    const auto provider_id = TRY(text_argument(args, "set_provider_pricing", "providerId"));
    TRY(db::store_provider_pricing(database, provider_id, optional_number(args, "inputPrice"),
                                   optional_number(args, "outputPrice")));
    return ordered_json(nullptr);
}

// The `db::` prefix tells the store's function from this command of the same name.
Result<ordered_json> set_provider_model(db::Database& database, const json& args)
{
    const auto provider_id = TRY(text_argument(args, "set_provider_model", "providerId"));
    const auto model_name = TRY(text_argument(args, "set_provider_model", "modelName"));
    TRY(db::set_provider_model(database, provider_id, model_name));
    return ordered_json(nullptr);
}

// The lookup does not go through TRY as in the other commands: whenever it yields no model, the
// answer is null and no error text.
Result<ordered_json> get_provider_default_model(db::Database& database, const json& args)
{
    const auto provider_id = TRY(text_argument(args, "get_provider_default_model", "providerId"));
    const auto model = db::provider_default_model(database, provider_id);
    return model ? ordered_json(*model) : ordered_json(nullptr);
}

}  // namespace orvane::commands
