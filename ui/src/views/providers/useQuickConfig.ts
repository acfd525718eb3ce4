// The state of the quick configuration: one form per provider, made afresh at each opening from
// the track, and the model lists fetched since the page started, which outlive the dialog.
import { useCallback, useState } from "react";
import { command, type Provider } from "../../ipc/commands";
import { showToast, store } from "../../store";
import { errorText } from "../../hooks/errorText";
import type { QuickConfigEntry } from "../layout/useSessionActions";
import { fetchAllModels, fetchModels, fetchModelsWithKey, storeApiKey } from "./providerActions";
import { chatCapable, countFetched, fetchedToast, looksLikeApiKey, type ModelEntry } from "./models";

// `typed` is a new key the user entered; the stored key never enters the form, so it is never shown.
export type QuickConfigForm = { typed: string; base_url: string; model: string };

const formOf = (entry: { base_url: string; model?: string }): QuickConfigForm => ({
  typed: "",
  base_url: entry.base_url,
  model: entry.model ?? "",
});

// Replaces the page's provider list; a failure keeps the old one.
async function reloadProviders() {
  try {
    store.set({ providers: await command<Provider[]>("get_providers") });
  } catch (failure) {
    console.error("get_providers failed", errorText(failure));
  }
}

export function useQuickConfig(entries: Record<string, QuickConfigEntry> | undefined) {
  const [opening, setOpening] = useState<{ source: unknown; forms: Record<string, QuickConfigForm> }>({ source: null, forms: {} });
  const [lists, setLists] = useState<Record<string, ModelEntry[]>>({});
  const [fetchingAll, setFetchingAll] = useState(false);
  const [refreshing, setRefreshing] = useState<Record<string, boolean>>({});

  // A new opening brings new entries: its forms replace the last ones during this render.
  let forms = opening.forms;
  if (entries && opening.source !== entries) {
    forms = Object.fromEntries(Object.entries(entries).map(([id, entry]) => [id, formOf(entry)]));
    setOpening({ source: entries, forms });
  }

  const formFor = (provider: Provider) => forms[provider.id] ?? formOf(provider);

  const edit = useCallback((provider: Provider, change: Partial<QuickConfigForm>) => {
    setOpening((current) => ({
      ...current,
      forms: { ...current.forms, [provider.id]: { ...(current.forms[provider.id] ?? formOf(provider)), ...change } },
    }));
  }, []);

  const fetchAll = useCallback(async () => {
    setFetchingAll(true);
    try {
      const outcome = countFetched(await fetchAllModels());
      setLists((current) => ({ ...current, ...outcome.lists }));
      showToast(fetchedToast(outcome.successes, outcome.failures));
    } catch (failure) {
      showToast(`拉取失败: ${errorText(failure)}`);
    } finally {
      setFetchingAll(false);
    }
  }, []);

  // A key typed into the form is the one to ask with, as the card's note invites, even before it
  // is saved; without one the stored key serves.
  const refresh = useCallback(async (providerId: string, typedKey = "") => {
    setRefreshing((current) => ({ ...current, [providerId]: true }));
    try {
      const key = typedKey.trim();
      const models = key ? await fetchModelsWithKey(providerId, key) : await fetchModels(providerId);
      setLists((current) => ({ ...current, [providerId]: models }));
      showToast(`获取到 ${models.length} 个模型`);
    } catch (failure) {
      showToast(`刷新失败: ${errorText(failure)}`);
    } finally {
      setRefreshing((current) => ({ ...current, [providerId]: false }));
    }
  }, []);

  // Stores the key, then the model when one is given and usable. An empty input keeps a key that is
  // already stored; without either the save stops. The key stays stored when the model is refused.
  const save = useCallback(
    async (provider: Provider, form: QuickConfigForm) => {
      const typed = form.typed.trim();
      if (!typed && !provider.api_key) return showToast("API Key 不能为空");
      try {
        if (typed) {
          await storeApiKey(provider.id, typed);
          edit(provider, { typed: "" });
        }
        const model = form.model.trim();
        const refusal = !model
          ? null
          : looksLikeApiKey(model)
            ? "❌ 模型名称看起来像 API Key，请先点「刷新」拉取真实模型列表"
            : !chatCapable(model)
              ? "❌ 该模型不支持对话接口，请选择支持聊天的模型（如 doubao-seed-evolving）"
              : null;
        if (refusal) {
          showToast(refusal);
          if (typed) await reloadProviders();
          return;
        }
        if (model) await command<null>("set_provider_model", { providerId: provider.id, modelName: model });
        showToast(`✅ ${provider.name} 配置已保存`);
        await reloadProviders();
      } catch (failure) {
        showToast(`❌ 保存失败: ${errorText(failure)}`);
      }
    },
    [edit],
  );

  return { formFor, edit, lists, fetchingAll, refreshing, fetchAll, refresh, save };
}
