// Bodies of the external plugin commands: the registry's plugins as the page lists them, and a
// reload of the plugins folder before listing. Both run as tasks and never fail.
#pragma once
#include "commands/frame.h"

namespace orvane::commands {

// ext_plugins.cpp
Result<ordered_json> list_external_plugins(Context&, const json& args);     // → [ExternalPluginInfo]
Result<ordered_json> refresh_external_plugins(Context&, const json& args);  // reload, connect → [ExternalPluginInfo]

}  // namespace orvane::commands
