// The local gateway's commands: start, stop, status and the two URL helpers.
#include "commands/services/gateway_commands.h"

#include "core/json.h"
#include "gateway/gateway_state.h"
#include "gateway/lifecycle.h"
#include "gateway/server/upstream_url.h"

#include <fmt/format.h>

namespace orvane::commands {

// Dereferences both the gateway and the database, so the command has to declare both needs.
Result<ordered_json> start_local_gateway(Context& context, const json& args)
{
    gateway::load_gateway_bounds(*context.gateway, *context.db);
    // `get` narrows without a check, so the port must be declared U16: 65537 would turn into 1.
    // The port in the answer is the one start_gateway returns, not the argument.
    const auto port = TRY(gateway::start_gateway(context.gateway, args.at("upstreamBaseUrl").get<std::string>(),
                                                 args.at("apiKey").get<std::string>(),
                                                 args.at("port").get<std::uint16_t>()));
    return ordered_json(fmt::format("gateway started on 127.0.0.1:{}", port));
}

Result<ordered_json> stop_local_gateway(Context& context, const json&)
{
    gateway::stop_gateway(*context.gateway);
    return ordered_json(nullptr);
}

// Running flag, port and upstream are read one after another, so a start or stop in between can
// show in some fields only.
Result<ordered_json> local_gateway_status(Context& context, const json&)
{
    auto& state = *context.gateway;
    const bool running = state.running.get();
    const auto port = state.port.get();
    // Keys in alphabetical order, as every object built at run time.
    ordered_json status;
    status["port"] = port;
    status["running"] = running;
    // One copy serves both fields below, which keeps the origin and prefix from the same upstream.
    const auto upstream = state.upstream.get();
    status["upstream_origin"] = upstream.origin;
    status["upstream_path_prefix"] = upstream.path_prefix;
    return status;
}

Result<ordered_json> build_gateway_url(Context&, const json& args)
{
    const auto [url, origin] =
        gateway::gateway_url_for(args.at("upstreamBaseUrl").get<std::string>(), args.at("port").get<unsigned>());
    return ordered_json::array({url, origin});
}

// Builds the text from the argument alone, so an answer does not mean a gateway is listening
// there.
Result<ordered_json> get_gateway_local_url(Context&, const json& args)
{
    return ordered_json(fmt::format("http://127.0.0.1:{}", args.at("port").get<unsigned>()));
}

}  // namespace orvane::commands
