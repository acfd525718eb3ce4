/*
 * Allocates the shared gateway state with its default field values.
 */
#include "gateway/gateway_state.h"

#include "gateway/server/gateway_server.h"

namespace orvane::gateway {

std::shared_ptr<GatewayState> new_gateway_state()
{
    return std::make_shared<GatewayState>();
}

}  // namespace orvane::gateway
