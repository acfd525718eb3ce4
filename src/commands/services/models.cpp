// The provider model-list commands; the work is the gateway subsystem's.
#include "commands/services/gateway_commands.h"

#include "core/json.h"
#include "gateway/operations/provider_models.h"

namespace orvane::commands {

// The key comes from the call, so one just typed can be tried; the database goes along with the
// provider's id.
Result<ordered_json> fetch_provider_models_detailed(Context& context, const json& args)
{
    return gateway::provider_models_detailed(*context.db, args.at("providerId").get<std::string>(),
                                             args.at("apiKey").get<std::string>());
}

// Address and key both come from the page, and the context is left unnamed because nothing in it
// is used.
Result<ordered_json> fetch_models_at(Context&, const json& args)
{
    return gateway::models_at(args.at("baseUrl").get<std::string>(), args.at("apiKey").get<std::string>());
}

// Passes no key, unlike the two variants that read apiKey.
Result<ordered_json> fetch_provider_models(Context& context, const json& args)
{
    return gateway::provider_models(*context.db, args.at("providerId").get<std::string>());
}

Result<ordered_json> fetch_provider_models_with_key(Context& context, const json& args)
{
    return gateway::provider_model_ids(*context.db, args.at("providerId").get<std::string>(),
                                       args.at("apiKey").get<std::string>());
}

// Ignores its arguments; the database is the only input.
Result<ordered_json> fetch_all_provider_models(Context& context, const json&)
{
    return gateway::all_provider_models(*context.db);
}

}  // namespace orvane::commands
