// The bridge "external": every tool named "ext__{plugin}__{tool}" runs as one "call_tool"
// exchange with that plugin, after the permission gate.
#pragma once
#include "harness/tool_plugin.h"
#include <memory>

namespace orvane::harness {

std::unique_ptr<ToolPlugin> make_external_plugin_bridge();

}  // namespace orvane::harness
