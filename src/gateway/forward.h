// The gateway's types, for headers that only pass them by reference.
#pragma once

namespace orvane::gateway {
struct GatewayState;
class GatewayServer;
}  // namespace orvane::gateway
