#include "ext_plugins/plugin_registry.h"

#include "core/json.h"

namespace orvane::ext_plugins {

ExternalPluginRegistry& ExternalPluginRegistry::shared()
{
    static ExternalPluginRegistry registry;
    return registry;
}

// FIXME: plugin loading is not built yet: no plugin is started and none offers tools.
Result<> connect_external_plugins(ExternalPluginRegistry&)
{
    return {};
}

json collect_external_plugin_tool_defs(ExternalPluginRegistry&)
{
    return json::array();
}

}  // namespace orvane::ext_plugins
