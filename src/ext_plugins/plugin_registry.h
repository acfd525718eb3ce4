// The process's registry of external plugins and what the chat asks of it: a refresh of the
// loaded plugins and their tool definitions, named "ext__{plugin}__{tool}".
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <mutex>

namespace orvane::ext_plugins {

class ExternalPluginRegistry {
public:
    // The one registry of the process, created on first use.
    static ExternalPluginRegistry& shared();

private:
    std::mutex m_mutex;  // guards the loaded plugins once there are any
};

// Scans the plugin folders and starts the plugins that pass their checks. Blocking; the chat
// bounds it with its own time-out and ignores the outcome.
Result<> connect_external_plugins(ExternalPluginRegistry& registry);

// The cached tool definitions of every loaded plugin, as one array.
json collect_external_plugin_tool_defs(ExternalPluginRegistry& registry);

}  // namespace orvane::ext_plugins
