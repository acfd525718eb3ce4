// The provider whose key, address and model the program uses for a tool, as the backend picks it:
// the tool's active provider as stored, else of the enabled providers in sort order, then id order,
// the first that has a key (one without a key can never answer). Undefined when there is none.
import type { CliTool, Provider } from "../../ipc/commands";

export function providerInUse(tool: CliTool | undefined, providers: Provider[]): Provider | undefined {
  if (tool?.active_provider_id) return providers.find((provider) => provider.id === tool.active_provider_id);
  let chosen: Provider | undefined;
  for (const provider of providers) {
    if (!provider.enabled || !provider.api_key) continue;
    if (!chosen || provider.sort_order < chosen.sort_order || (provider.sort_order === chosen.sort_order && provider.id < chosen.id))
      chosen = provider;
  }
  return chosen;
}
