// The MCP client's JSON-RPC reading on arbitrary lines: parse, sort, answer.
#include "core/json.h"
#include "mcp/rpc_message.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvane::mcp;
    const auto message = parse_rpc_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message)
        return 0;
    // Each kind goes only to the function meant for it: a response has its result read, a request
    // gets a reply that is also serialized to JSON. Notifications and invalid messages end here,
    // with nothing to answer.
    switch (rpc_kind(*message)) {
    case RpcKind::Response: (void)rpc_response_result(*message); break;
    case RpcKind::Request: (void)orvane::dump_json(reply_to_server_request(*message)); break;
    case RpcKind::Notification:
    case RpcKind::Invalid: break;
    }
    return 0;
}
