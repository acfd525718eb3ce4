// The embedding service that memory writes, memory recall and the skills index use: one of the
// providers (its base URL and API key) and an embedding model, kept in the settings
// `embedding_provider` and `embedding_model`. The key is the provider's own, stored as every
// provider key is; a stored key is shown masked only, and a typed one replaces it.
import { useEffect, useState } from "react";
import { command, type Provider } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { KeyInput } from "../providers/KeyInput";
import { maskKey } from "../providers/keyRules";
import { messageTone } from "./memoryRules";

// What the backend uses while a setting has no row.
export const default_embedding_provider = "volcengine";
export const default_embedding_model = "doubao-embedding-vision-251215";

type Loaded = { providers: Provider[]; providerId: string; model: string };

async function load(): Promise<Loaded> {
  const [providers, providerId, model] = await Promise.all([
    command<Provider[]>("get_providers"),
    command<string | null>("get_setting", { key: "embedding_provider" }),
    command<string | null>("get_setting", { key: "embedding_model" }),
  ]);
  return { providers, providerId: providerId ?? default_embedding_provider, model: model ?? default_embedding_model };
}

export function EmbeddingSettings({ onBack }: { onBack: () => void }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [providerId, setProviderId] = useState("");
  const [model, setModel] = useState("");
  const [typedKey, setTypedKey] = useState("");
  const [message, setMessage] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    load().then(
      (found) => {
        if (!live) return;
        setLoaded(found);
        setProviderId(found.providerId);
        setModel(found.model);
      },
      (failure) => live && setMessage(`❌ 读取设置失败: ${errorText(failure)}`),
    );
    return () => {
      live = false;
    };
  }, []);

  const provider = loaded?.providers.find((candidate) => candidate.id === providerId) ?? null;

  const save = async () => {
    if (!provider) {
      setMessage("❌ 请选择服务商");
      return;
    }
    if (!model.trim()) {
      setMessage("❌ 请填写模型");
      return;
    }
    setSaving(true);
    try {
      await command("set_setting", { key: "embedding_provider", value: provider.id });
      await command("set_setting", { key: "embedding_model", value: model.trim() });
      const key = typedKey.trim();
      if (key) await command("set_provider_api_key", { providerId: provider.id, apiKey: key });
      setLoaded(await load());
      setTypedKey("");
      setMessage("✅ 召回设置已保存");
    } catch (failure) {
      setMessage(`❌ 保存失败: ${errorText(failure)}`);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="memory embedding-settings" data-testid="embedding-settings">
      <h2 className="memory-title">🔎 记忆召回设置</h2>
      <p className="muted small">记忆写入、记忆召回和技能索引用所选服务商的 /embeddings 接口和它的 API Key 计算向量。</p>
      {loaded ? (
        <div className="embedding-form">
          <label className="embedding-field">
            <span>服务商</span>
            <select data-testid="embedding-provider" value={providerId} onChange={(event) => {
                setProviderId(event.target.value);
                setTypedKey("");
              }}>
              {provider ? null : <option value={providerId}>{providerId ? `${providerId}（不存在）` : "请选择"}</option>}
              {loaded.providers.map((candidate) => (
                <option key={candidate.id} value={candidate.id}>
                  {candidate.icon} {candidate.name}
                </option>
              ))}
            </select>
          </label>
          {provider ? <div className="muted small embedding-base">{provider.base_url}</div> : null}
          <label className="embedding-field">
            <span>模型</span>
            <input data-testid="embedding-model" value={model} spellCheck={false} onChange={(event) => setModel(event.target.value)} />
          </label>
          <div className="embedding-field">
            <span>API Key</span>
            <div className="embedding-key">
              <p className="muted small" data-testid="embedding-key-current">
                {provider?.api_key ? (
                  <>
                    当前 Key：<span className="mono">{maskKey(provider.api_key)}</span>（输入新的 Key 以替换）
                  </>
                ) : (
                  "未配置 Key"
                )}
              </p>
              <KeyInput value={typedKey} onChange={setTypedKey} onEnter={() => void save()} placeholder="输入 API Key..." testId="embedding-key" />
            </div>
          </div>
        </div>
      ) : (
        <p className="muted">加载中...</p>
      )}
      {message ? (
        <div className={`memory-message ${messageTone(message)}`} data-testid="embedding-message">
          <span>{message}</span>
        </div>
      ) : null}
      <div className="embedding-actions">
        <button className="button ghost" data-testid="embedding-back" onClick={onBack}>
          返回
        </button>
        <button className="button primary" data-testid="embedding-save" disabled={!loaded || saving} onClick={() => void save()}>
          {saving ? "保存中…" : "💾 保存"}
        </button>
      </div>
    </div>
  );
}
