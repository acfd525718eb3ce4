// "⚡ 一键配置": key, address and default model of every provider in one dialog, and the form that
// adds a provider of the user's own or changes the address of one added. It stays mounted while
// closed, so the model lists fetched since the page started are kept.
import { useState } from "react";
import { useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { Modal } from "../../components/Modal";
import type { Provider } from "../../ipc/commands";
import type { QuickConfigEntry } from "../layout/useSessionActions";
import { KeyHintLine } from "./KeyHintLine";
import { KeyInput } from "./KeyInput";
import { maskKey, openai_style_prefix } from "./keyRules";
import { ModelPicker } from "./ModelPicker";
import type { ModelEntry } from "./models";
import { ProviderFormDialog } from "./ProviderFormDialog";
import { ProviderLogo } from "./ProviderLogo";
import { user_category } from "./apiForms";
import { clearApiKey, openVendorPage } from "./providerActions";
import { useQuickConfig, type QuickConfigForm } from "./useQuickConfig";
import "./providers.css";

// The providers whose key page the dialog links to.
const signup_ids = new Set([
  "bytedance", "nvidia", "siliconflow", "deepseek", "openai", "anthropic", "google", "groq", "mistral", "qwen", "zhipu",
  "baidu", "kimi", "minimax", "stepfun", "wenxin", "hunyuan", "cohere", "ollama", "openrouter", "olvu-api",
]);

export function QuickConfigDialog(props: { open: boolean; entries: Record<string, QuickConfigEntry> | undefined; onClose: () => void }) {
  const t = useT();
  const providers = useAppState("providers");
  const config = useQuickConfig(props.open ? props.entries : undefined);
  const [formFor, setFormFor] = useState<{ editing: Provider | null } | null>(null);
  if (!props.open) return null;
  return (
    <>
      <Modal onDismiss={props.onClose} className="quick-config-dialog" testId="dialog-quick-config">
        <button className="icon-button modal-close" title={t("common.close")} onClick={props.onClose}>
          ×
        </button>
        <h3 className="dialog-title">⚡ 一键配置</h3>
        <div className="quick-config-fetch">
          {/* aria-disabled, not disabled: a disabled button drops the focus to the page body, and
              Escape would no longer reach the dialog. */}
          <button
            className="button primary"
            data-testid="fetch-all-models"
            aria-disabled={config.fetchingAll}
            onClick={() => {
              if (!config.fetchingAll) void config.fetchAll();
            }}
          >
            {config.fetchingAll ? "⏳ 拉取中..." : "🚀 一键拉取所有模型"}
          </button>
          <span className="muted small">遍历所有已配置 API Key 的 Provider，自动拉取模型列表</span>
          <button className="button ghost small quick-config-add" data-testid="quick-config-add" onClick={() => setFormFor({ editing: null })}>
            + 添加供应商
          </button>
        </div>
        {providers.length === 0 ? (
          <p className="muted center">暂无供应商，请点「+ 添加供应商」添加</p>
        ) : (
          <div className="quick-config-list">
            {providers.map((provider) => (
              <QuickConfigCard
                key={provider.id}
                provider={provider}
                form={config.formFor(provider)}
                fetched={config.lists[provider.id]}
                refreshing={Boolean(config.refreshing[provider.id])}
                onEdit={(change) => config.edit(provider, change)}
                onRefresh={() => void config.refresh(provider.id, config.formFor(provider).typed)}
                onSave={() => void config.save(provider, config.formFor(provider))}
                onEditAddress={() => setFormFor({ editing: provider })}
              />
            ))}
          </div>
        )}
      </Modal>
      {formFor ? <ProviderFormDialog editing={formFor.editing} onClose={() => setFormFor(null)} /> : null}
    </>
  );
}

function QuickConfigCard(props: {
  provider: Provider;
  form: QuickConfigForm;
  fetched: ModelEntry[] | undefined;
  refreshing: boolean;
  onEdit: (change: Partial<QuickConfigForm>) => void;
  onRefresh: () => void;
  onSave: () => void;
  onEditAddress: () => void;
}) {
  const { provider, form } = props;
  const signup = signup_ids.has(provider.id) ? provider.api_key_signup_url : null;
  return (
    <section className="quick-config-card" data-testid={`quick-config-${provider.id}`}>
      <div className="quick-config-head">
        <ProviderLogo provider={provider} size={24} />
        <span className="quick-config-name">{provider.name}</span>
        {provider.api_key ? <span className="provider-key ok">✓ 已配置</span> : null}
        {signup ? (
          <button className="vendor-link small" data-testid="signup-link" onClick={() => void openVendorPage(signup)}>
            申请 API Key →
          </button>
        ) : null}
      </div>
      <label className="field-label">API Key</label>
      {provider.api_key ? (
        <div className="muted small" data-testid="quick-config-current-key">
          当前 Key：<span className="mono">{maskKey(provider.api_key)}</span>（留空则保留）
          <button className="link-button danger-text" data-testid="quick-config-clear-key" onClick={() => void clearApiKey(provider)}>
            清除
          </button>
        </div>
      ) : null}
      <KeyInput
        value={form.typed}
        onChange={(typed) => props.onEdit({ typed })}
        placeholder={`${openai_style_prefix}...`}
        testId="quick-config-key"
      />
      <KeyHintLine providerId={provider.id} providerName={provider.name} typed={form.typed} />
      <label className="field-label">API 地址</label>
      <div className="quick-config-url-row">
        <input
          className="text-input"
          value={provider.category === user_category ? provider.base_url : form.base_url}
          placeholder="https://..."
          readOnly
          data-testid="quick-config-url"
        />
        {provider.category === user_category ? (
          <button className="button ghost small" data-testid="quick-config-edit" onClick={props.onEditAddress}>
            ✏️ 修改
          </button>
        ) : null}
      </div>
      <label className="field-label">
        模型名称 <span className="muted small">(填 API Key 后点「刷新」拉取)</span>
      </label>
      <ModelPicker
        providerId={provider.id}
        fetched={props.fetched}
        model={form.model}
        refreshing={props.refreshing}
        onChoose={(model) => props.onEdit({ model })}
        onRefresh={props.onRefresh}
      />
      <div className="dialog-actions">
        <button className="button primary small" data-testid="quick-config-save" onClick={props.onSave}>
          保存配置
        </button>
      </div>
    </section>
  );
}
