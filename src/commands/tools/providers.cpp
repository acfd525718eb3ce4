// The provider commands: the list, the add and delete dialogs and the key, price and model fields.
#include "commands/tools/db_commands.h"

#include "commands/frame.h"
#include "commands/tools/tool_config_commands.h"
#include "core/json.h"
#include "db/tools/providers.h"
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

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

}  // namespace

Result<ordered_json> add_provider(db::Database& database, const json& args)
{
    const auto id = text_argument(args, "id");
    const auto name = text_argument(args, "name");
    const auto base_url = text_argument(args, "baseUrl");
    const auto icon = text_argument(args, "icon");
    const auto category = text_argument(args, "category");
    TRY(db::insert_provider(database, id, name, base_url, icon, category, api_forms(args)));
    return ordered_json(nullptr);
}

// The tools using the provider are switched to it again, so their files hold the new address.
Result<ordered_json> update_provider(db::Database& database, const json& args)
{
    const auto id = text_argument(args, "id");
    TRY(db::update_provider_address(database, id, text_argument(args, "name"), text_argument(args, "baseUrl"),
                                    api_forms(args)));
    const auto notes = switch_tools_again(database, id);
    return notes.empty() ? ordered_json(nullptr) : ordered_json(fmt::format("{}", fmt::join(notes, "；")));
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

void refresh_gateway_key(Context& context)
{
    if (!context.gateway)
        return;
    const std::string id = context.gateway->key_provider_id.get();
    if (id.empty())
        return;
    const auto provider = db::load_provider(*context.db, id);
    if (!provider) {
        spdlog::warn("[gateway] the key of provider {} cannot be read again: {}", id, provider.error().text);
        return;
    }
    const bool has_key = *provider && (*provider)->api_key;
    gateway::follow_provider_key(*context.gateway, id, has_key ? *(*provider)->api_key : std::string());
}

Result<ordered_json> delete_provider(Context& context, const json& args)
{
    TRY(db::remove_provider(*context.db, text_argument(args, "id")));
    refresh_gateway_key(context);
    return ordered_json(nullptr);
}

Result<ordered_json> set_provider_api_key(Context& context, const json& args)
{
    TRY(db::store_provider_api_key(*context.db, text_argument(args, "providerId"), text_argument(args, "apiKey")));
    refresh_gateway_key(context);
    return ordered_json(nullptr);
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
