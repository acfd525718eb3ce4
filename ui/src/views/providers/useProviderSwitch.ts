// Switching the active tool to a provider from its card, and the key dialog that a provider
// without key opens instead. One switch at a time: a second one while the first runs is ignored.
import { useCallback, useRef, useState } from "react";
import type { Provider } from "../../ipc/commands";
import { store } from "../../store";
import { errorText } from "../../hooks/errorText";
import { activateForTool, clearApiKey, showToastFor, storeApiKey } from "./providerActions";

export function useProviderSwitch() {
  const [switching, setSwitching] = useState<string | null>(null);
  const [keyFor, setKeyFor] = useState<Provider | null>(null);
  // The running mark that the next click sees at once, before React renders `switching`.
  const running = useRef(false);

  // Answers null when the tool does not use the provider now, else the backend's note about a file
  // it backed up and reset (shown as a toast here), or null for none.
  const switchTo = useCallback(async (provider: Provider, keyChecked = false): Promise<{ note: string | null } | null> => {
    if (running.current) return null;
    if (!keyChecked && !provider.api_key) {
      setKeyFor(provider);
      return null;
    }
    running.current = true;
    setSwitching(provider.id);
    try {
      const note = await activateForTool(store.get().activeTool, provider.id);
      if (note) showToastFor(note, 5000);
      return { note };
    } catch (failure) {
      showToastFor(`❌ 切换失败: ${errorText(failure)}`, 3000);
      return null;
    } finally {
      running.current = false;
      setSwitching(null);
    }
  }, []);

  // Stores the typed key, closes the dialog and switches without asking for a key again. The
  // success toast only follows a switch that succeeded: a failed one has shown its own.
  const saveKeyAndSwitch = useCallback(
    async (provider: Provider, typed: string) => {
      const apiKey = typed.trim();
      if (!apiKey) {
        window.alert("API Key 不能为空");
        return;
      }
      try {
        await storeApiKey(provider.id, apiKey);
      } catch (failure) {
        showToastFor(`❌ 保存失败: ${errorText(failure)}`, 3000);
        return;
      }
      setKeyFor(null);
      const switched = await switchTo({ ...provider, api_key: apiKey }, true);
      if (!switched) return;
      if (switched.note) showToastFor(`⚠️ API Key 已保存,Provider 已切换；${switched.note}`, 5000);
      else showToastFor("✅ API Key 已保存,Provider 已切换", 2500);
    },
    [switchTo],
  );

  // The dialog closes once the key is gone; a refused confirmation or a failure leaves it open.
  const clearKey = useCallback(async (provider: Provider) => {
    if (await clearApiKey(provider)) setKeyFor(null);
  }, []);

  return { switching, keyFor, clearKey, openKeyDialog: setKeyFor, closeKeyDialog: () => setKeyFor(null), switchTo, saveKeyAndSwitch };
}
