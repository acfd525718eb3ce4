// The function-calling definitions of the eleven fixed tools of the built-in plugins, as the
// model is offered them.
#pragma once
#include "core/json_fwd.h"

namespace orvane::harness {

// A new array of eleven {"type": "function", "function": {name, description, parameters}} in a
// fixed order, the same on every call whatever the settings. Keys sorted (the `json` type).
json build_agent_tool_list();

}  // namespace orvane::harness
