// Every backend call of the providers view and its dialogs, and the toasts their outcomes show.
// `activateForTool`, `storeApiKey` and the model fetches reject with the backend's text for their
// callers to place; the others show their own failures.
import { command, type CliTool, type DetectionRow, type Provider } from "../../ipc/commands";
import { showToast, showToastFor, store } from "../../store";
import { errorText } from "../../hooks/errorText";
import { openUrl } from "../../ipc/facilities";
import { installedIdsOf } from "../../startup/startupCheck";
import type { FetchedModels, ModelEntry } from "./models";

export { showToastFor };

// The reload after every change of providers or tools: the tool, provider and detection lists are
// asked together and replace the page's lists. On failure the old lists stay and the console says why.
export async function reloadAll() {
  try {
    const [tools, providers, rows] = await Promise.all([
      command<CliTool[]>("get_cli_tools"),
      command<Provider[]>("get_providers"),
      command<DetectionRow[]>("detect_tools_detail"),
    ]);
    store.set({ tools, providers, detectionRows: rows, installedIds: installedIdsOf(rows) });
  } catch (failure) {
    console.error("reload of tools, providers and detection failed", errorText(failure));
  }
}

// The detection rows alone, for rows that came from the cache without the marks of a detection.
export async function refreshDetection() {
  try {
    const rows = await command<DetectionRow[]>("detect_tools_detail");
    store.set({ detectionRows: rows, installedIds: installedIdsOf(rows) });
  } catch (failure) {
    console.error("detection failed", errorText(failure));
  }
}

// Makes `providerId` the provider of `toolId`; the backend writes the tool's configuration files.
// It answers the provider's name, or what the user must know about the write instead: where it kept
// a file it could not keep as it was ("原文件无法解析，已备份到 …"), or that a setting of the tool's
// own overrides the switch. Answers that note, or null.
export async function activateForTool(toolId: string, providerId: string): Promise<string | null> {
  const name = store.get().providers.find((provider) => provider.id === providerId)?.name;
  const answer = await command<string>("activate_provider_for_tool", { toolId, providerId });
  await reloadAll();
  return typeof answer === "string" && answer !== "" && answer !== name ? answer : null;
}

// Stores the key; the tools switched to the provider get it in their files too. Answers what that
// had to say, or null.
export async function storeApiKey(providerId: string, apiKey: string): Promise<string | null> {
  const notes = await command<string | null>("set_provider_api_key", { providerId, apiKey: apiKey.trim() });
  return typeof notes === "string" && notes !== "" ? notes : null;
}

// Removes the stored key of `provider` (the backend stores an empty key, which every reader takes as
// none) and reloads. The tools switched to it keep the key their own files were given, and the
// toast says which. Asks first; answers whether the key went.
export async function clearApiKey(provider: Provider): Promise<boolean> {
  if (!window.confirm(`确定清除 ${provider.name} 已保存的 API Key 吗？`)) return false;
  try {
    await command<null>("set_provider_api_key", { providerId: provider.id, apiKey: "" });
  } catch (failure) {
    showToastFor(`❌ 清除失败: ${errorText(failure)}`, 3000);
    return false;
  }
  const users = store.get().tools.filter((tool) => tool.active_provider_id === provider.id).map((tool) => tool.name);
  await reloadAll();
  showToastFor(
    users.length
      ? `✅ 已清除 ${provider.name} 的 API Key；${users.join("、")} 的配置文件里仍是原来的 Key，切换到其他供应商即可替换`
      : `✅ 已清除 ${provider.name} 的 API Key`,
    users.length ? 6000 : 2500,
  );
  return true;
}

// Deletes at once and reloads; a refusal (a tool still uses the provider) is shown, not swallowed.
export async function deleteProvider(id: string): Promise<boolean> {
  let deleted = true;
  try {
    await command<null>("delete_provider", { id });
  } catch (failure) {
    deleted = false;
    showToastFor(`❌ 删除失败: ${errorText(failure)}`, 3000);
  }
  await reloadAll();
  return deleted;
}

export const fetchAllModels = () => command<FetchedModels[]>("fetch_all_provider_models");
export const fetchModels = (providerId: string) => command<ModelEntry[]>("fetch_provider_models", { providerId });
// The models at an address as typed, with a typed key, before any row holds them.
export const fetchModelsAt = (baseUrl: string, apiKey: string) => command<ModelEntry[]>("fetch_models_at", { baseUrl, apiKey });
export const fetchModelsWithKey = (providerId: string, apiKey: string) =>
  command<ModelEntry[]>("fetch_provider_models_detailed", { providerId, apiKey });

// The quick switch from the chat view: the dialog opens on the selections of its last opening.
export function openQuickSwitchFromChat() {
  store.set({ view: "chat", dialog: { name: "quick-switch" } });
}

// Opens a vendor's page with the system, through the shell's open facility and nothing else.
export async function openVendorPage(url: string) {
  try {
    await openUrl(url);
  } catch (failure) {
    showToastFor(`❌ 打开失败: ${errorText(failure)}`, 3000);
  }
}

export async function copyText(text: string) {
  try {
    await navigator.clipboard.writeText(text);
    showToast("已复制");
  } catch (failure) {
    console.error("copy failed", errorText(failure));
    showToast("复制失败");
  }
}

// One row of the quick switch: a provider without key is refused before anything is called.
export async function quickSwitch(tool: CliTool, providerId: string) {
  const provider = store.get().providers.find((entry) => entry.id === providerId);
  if (!provider) return;
  if (!provider.api_key) return showToast(`❌ ${provider.name} 尚未配置 API Key`);
  try {
    // A note says the tool may not use the provider yet (an untrusted folder, a setting of its own).
    const note = await activateForTool(tool.id, provider.id);
    showToast(note ? `⚠️ ${tool.name} → ${provider.name}；${note}` : `✅ ${tool.name} → ${provider.name}`);
  } catch (failure) {
    showToast(`❌ 切换失败: ${errorText(failure)}`);
  }
}

// The setting in which the backend leaves the notes of the switches it made at start.
const switch_notes_setting = "tool_switch_notes";

// Once after a start that switched the tools again for this build's file layout: what those switches
// had to say, shown once and then cleared.
export async function showSwitchNotesOnce() {
  try {
    const notes = await command<string | null>("get_setting", { key: switch_notes_setting });
    if (!notes) return;
    await command<null>("set_setting", { key: switch_notes_setting, value: "" });
    showToastFor(`⚠️ 已按新版本重新写入工具配置：${notes}`, 10000);
  } catch (failure) {
    console.error("reading the notes of the switches at start failed", errorText(failure));
  }
}
