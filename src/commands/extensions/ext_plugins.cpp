/*
 * Both commands answer with what the process-wide plugin registry holds; a refresh first runs the
 * connect step on it.
 */
#include "commands/extensions/ext_plugin_commands.h"

#include "core/json.h"
#include "ext_plugins/plugin_registry.h"

namespace orvane::commands {

Result<ordered_json> list_external_plugins(Context&, const json&)
{
    return ordered_json(ext_plugins::ExternalPluginRegistry::shared().collect_infos());
}

Result<ordered_json> refresh_external_plugins(Context&, const json&)
{
    auto& registry = ext_plugins::ExternalPluginRegistry::shared();
    (void)ext_plugins::connect_external_plugins(registry);
    // Whatever the connect step returned is dropped, so this list is the answer either way.
    return ordered_json(registry.collect_infos());
}

}  // namespace orvane::commands
