// The memory tools' plugin "core_memory": memory_write stores a fact with its embedding vector,
// memory_search recalls the stored texts nearest to a query.
#pragma once
#include "harness/tool_plugin.h"
#include <memory>

namespace orvane::harness {

std::unique_ptr<ToolPlugin> make_core_memory_plugin();

}  // namespace orvane::harness
