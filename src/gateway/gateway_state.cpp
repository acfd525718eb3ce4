#include "gateway/gateway_state.h"

#include "gateway/gateway_server.h"
#include "gateway/upstream_client.h"

namespace orvane::gateway {

std::shared_ptr<GatewayState> new_gateway_state()
{
    auto state = std::make_shared<GatewayState>();
    state->client = UpstreamClient::create();
    return state;
}

}  // namespace orvane::gateway
