// The state of the form that adds a provider of the user's own, or changes the address of one they
// added: its fields, the model list 「刷新」 fetched, and the save. 「刷新」 asks the typed address with
// the typed key and stores nothing; only 保存 makes or changes the row, so closing the form leaves
// the provider as it was.
import { useCallback, useRef, useState } from "react";
import { command, type ApiForm, type Provider } from "../../ipc/commands";
import { showToast } from "../../store";
import { errorText } from "../../hooks/errorText";
import { api_form_order, formBase, formsOf, user_category } from "./apiForms";
import { chatCapable, looksLikeApiKey, type ModelEntry } from "./models";
import { fetchModels, fetchModelsAt, reloadAll, storeApiKey } from "./providerActions";

export type ProviderFields = { name: string; baseUrl: string; forms: ApiForm[]; key: string; model: string };

// A new row's id: the user's providers never collide with the seeded ones or with each other.
const newProviderId = () => `custom-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;

// The base of each chosen form, from the one address the user typed.
const apiFormsOf = (fields: ProviderFields) =>
  Object.fromEntries(api_form_order.filter((form) => fields.forms.includes(form)).map((form) => [form, formBase(form, fields.baseUrl)]));

// Why the fields cannot be saved, or null.
export function fieldsProblem(fields: ProviderFields): string | null {
  if (!fields.name.trim()) return "请填写名称";
  if (!/^https?:\/\/\S+$/.test(fields.baseUrl.trim())) return "API 地址应以 http:// 或 https:// 开头";
  if (fields.forms.length === 0) return "请至少选择一种接口形式";
  return null;
}

export function useProviderForm(editing: Provider | null, onDone: () => void) {
  const [fields, setFields] = useState<ProviderFields>(() => ({
    name: editing?.name ?? "",
    baseUrl: editing?.base_url ?? "",
    forms: editing ? (Object.keys(formsOf(editing)) as ApiForm[]) : ["openai-chat"],
    key: "",
    model: "",
  }));
  const [models, setModels] = useState<ModelEntry[] | undefined>(undefined);
  const [refreshing, setRefreshing] = useState(false);
  const [saving, setSaving] = useState(false);
  // 「刷新」 failed, and no model is chosen: 保存 asks once before it stores a provider without one.
  const [refreshFailed, setRefreshFailed] = useState(false);
  const [askingNoModel, setAskingNoModel] = useState(false);
  const id = useRef(editing?.id ?? newProviderId());
  const made = useRef(editing !== null);  // the row exists

  const edit = useCallback((change: Partial<ProviderFields>) => setFields((current) => ({ ...current, ...change })), []);

  // Makes or updates the row with the fields' name, address and forms, and with `apiKey` the key
  // of a row that exists in the same write, so that the gateway and the tools following it never
  // pair the new address with the old key. Answers what the tools using the provider, switched
  // again to its new address, have to say, or null, and whether the key went with it.
  const store = async (current: ProviderFields, apiKey?: string): Promise<{ notes: string | null; keyStored: boolean }> => {
    const row = { id: id.current, name: current.name.trim(), baseUrl: formBase("openai-chat", current.baseUrl), apiForms: apiFormsOf(current) };
    if (!made.current) {
      await command<null>("add_provider", { ...row, icon: "🔌", category: user_category });
      made.current = true;
      return { notes: null, keyStored: false };
    }
    const notes = await command<string | null>("update_provider", apiKey ? { ...row, apiKey } : row);
    return { notes: typeof notes === "string" && notes !== "" ? notes : null, keyStored: Boolean(apiKey) };
  };

  const refresh = useCallback(async () => {
    const problem = fieldsProblem(fields);
    if (problem) return showToast(problem);
    const key = fields.key.trim();
    const baseUrl = formBase("openai-chat", fields.baseUrl);
    // Without a typed key the stored one is asked only at the address it was stored with: it is
    // never sent to another.
    const storedKeyServes = editing !== null && Boolean(editing.api_key) && baseUrl === editing.base_url;
    if (!key && !storedKeyServes) return showToast("请先填写 API Key");
    setRefreshing(true);
    try {
      const found = key ? await fetchModelsAt(baseUrl, key) : await fetchModels(id.current);
      setModels(found);
      setRefreshFailed(false);
      showToast(`获取到 ${found.length} 个模型`);
    } catch (failure) {
      setRefreshFailed(true);
      showToast(`刷新失败: ${errorText(failure)}`);
    } finally {
      setRefreshing(false);
    }
  }, [fields, editing]);

  const save = useCallback(async () => {
    const problem = fieldsProblem(fields);
    if (problem) return showToast(problem);
    const model = fields.model.trim();
    if (model && (looksLikeApiKey(model) || !chatCapable(model))) return showToast("❌ 请从「刷新」得到的列表中选择支持对话的模型");
    if (!model && refreshFailed && !askingNoModel) {
      setAskingNoModel(true);
      return;
    }
    setAskingNoModel(false);
    setSaving(true);
    try {
      const key = fields.key.trim();
      const { notes: addressNotes, keyStored } = await store(fields, key || undefined);
      const keyNotes = key && !keyStored ? await storeApiKey(id.current, key) : null;
      if (model) await command<null>("set_provider_model", { providerId: id.current, modelName: model });
      await reloadAll();
      const done = editing ? `${fields.name.trim()} 已更新` : `已添加 ${fields.name.trim()}`;
      const notes = [addressNotes, keyNotes].filter((note): note is string => note !== null).join("；");
      showToast(notes ? `⚠️ ${done}；${notes}` : `✅ ${done}`);
      onDone();
    } catch (failure) {
      showToast(`❌ 保存失败: ${errorText(failure)}`);
    } finally {
      setSaving(false);
    }
  }, [fields, editing, onDone, refreshFailed, askingNoModel]);

  // Nothing was stored before 保存: giving up only closes the form.
  const cancel = useCallback(async () => onDone(), [onDone]);

  return { id: id.current, fields, edit, models, refreshing, saving, refresh, save, cancel, askingNoModel };
}
