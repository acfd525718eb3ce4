// The provider commands: the list, the add and delete dialogs and the key, price and model fields.
#include "commands/tools/db_commands.h"

#include "commands/frame.h"
#include "commands/tools/tool_config_commands.h"
#include "core/json.h"
#include "db/tools/providers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvane::commands {

namespace {

// Absent and null give none; any JSON number is taken as a double.
std::optional<double> optional_number(const json& args, const char* key)
{
    if (const auto value = args.find(key); value != args.end() && value->is_number())
        return value->get<double>();
    return std::nullopt;
}

// The wire forms the page sent: each form's name and its base address; none for an absent one.
db::ApiForms api_forms(const json& args)
{
    db::ApiForms forms;
    if (const auto given = args.find("apiForms"); given != args.end() && given->is_object())
        for (const auto& [form, base_url] : given->items())
            forms[form] = base_url.get<std::string>();
    return forms;
}

// What the followers of a provider change had to say (the tools switched again to its new
// address), as one text; null when nothing.
ordered_json notes_answer(const db::ProviderChangeNotes& notes)
{
    return notes.empty() ? ordered_json(nullptr) : ordered_json(fmt::format("{}", fmt::join(notes, "；")));
}

}  // namespace

Result<ordered_json> add_provider(db::Database& database, const json& args)
{
    const auto id = text_argument(args, "id");
    const auto name = text_argument(args, "name");
    const auto base_url = text_argument(args, "baseUrl");
    const auto icon = text_argument(args, "icon");
    const auto category = text_argument(args, "category");
    return notes_answer(TRY(db::insert_provider(database, id, name, base_url, icon, category, api_forms(args))));
}

// The tools using the provider are switched to it again (a follower of the change), so their files
// hold the new address; the answer is what that had to say. A key given with it is stored in the
// same write: the gateway and the tools never pair the new address with the old key or the reverse.
Result<ordered_json> update_provider(db::Database& database, const json& args)
{
    std::optional<std::string> api_key;
    if (const auto given = args.find("apiKey"); given != args.end() && given->is_string() && !given->get_ref<const std::string&>().empty())
        api_key = given->get<std::string>();
    return notes_answer(TRY(db::update_provider_address(database, text_argument(args, "id"), text_argument(args, "name"),
                                                        text_argument(args, "baseUrl"), api_forms(args), api_key)));
}

Result<ordered_json> get_providers(db::Database& database, const json&)
{
    return ordered_json(TRY(db::list_providers(database)));
}

Result<ordered_json> get_provider(db::Database& database, const json& args)
{
    const auto id = text_argument(args, "id");
    const auto provider = TRY(db::load_provider(database, id));
    return provider ? ordered_json(*provider) : ordered_json(nullptr);
}

Result<ordered_json> delete_provider(Context& context, const json& args)
{
    TRY(db::remove_provider(*context.db, text_argument(args, "id")));
    return ordered_json(nullptr);
}

// What the tools using the provider, switched again to its new key, have to say, or null.
Result<ordered_json> set_provider_api_key(Context& context, const json& args)
{
    return notes_answer(
        TRY(db::store_provider_api_key(*context.db, text_argument(args, "providerId"), text_argument(args, "apiKey"))));
}

Result<ordered_json> set_provider_pricing(db::Database& database, const json& args)
{
    const auto provider_id = text_argument(args, "providerId");
    TRY(db::store_provider_pricing(database, provider_id, optional_number(args, "inputPrice"),
                                   optional_number(args, "outputPrice")));
    return ordered_json(nullptr);
}

Result<ordered_json> set_provider_model(db::Database& database, const json& args)
{
    const auto provider_id = text_argument(args, "providerId");
    const auto model_name = text_argument(args, "modelName");
    TRY(db::set_provider_model(database, provider_id, model_name));
    return ordered_json(nullptr);
}

Result<ordered_json> get_provider_default_model(db::Database& database, const json& args)
{
    const auto provider_id = text_argument(args, "providerId");
    const auto model = db::provider_default_model(database, provider_id);
    return model ? ordered_json(*model) : ordered_json(nullptr);
}

}  // namespace orvane::commands
