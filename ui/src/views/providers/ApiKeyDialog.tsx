// "🔑 配置 API Key": a new key for one provider, saved and then switched to. A stored key is shown
// masked only; the user types a new one to replace it, or removes it with "清除".
import { useState } from "react";
import type { Provider } from "../../ipc/commands";
import { useT } from "../../i18n/locale";
import { Modal } from "../../components/Modal";
import { KeyHintLine } from "./KeyHintLine";
import { KeyInput } from "./KeyInput";
import { maskKey } from "./keyRules";
import { ProviderLogo } from "./ProviderLogo";

export function ApiKeyDialog(props: {
  provider: Provider;
  onSave: (typed: string) => void;
  onClear: () => void;
  onCancel: () => void;
}) {
  const t = useT();
  const [typed, setTyped] = useState("");
  const { provider } = props;
  const save = () => props.onSave(typed);
  return (
    <Modal className="api-key-dialog" testId="api-key-dialog" onEscape={props.onCancel}>
      <h3 className="dialog-title">🔑 配置 API Key</h3>
      <div className="api-key-provider">
        <ProviderLogo provider={provider} />
        <span className="api-key-provider-name">{provider.name}</span>
      </div>
      {provider.api_key ? (
        <p className="muted small" data-testid="api-key-current">
          当前 Key：<span className="mono">{maskKey(provider.api_key)}</span>（输入新的 Key 以替换）
        </p>
      ) : null}
      <KeyInput value={typed} onChange={setTyped} onEnter={save} placeholder="输入 API Key..." testId="api-key-input" autoFocus />
      <KeyHintLine providerId={provider.id} providerName={provider.name} typed={typed} />
      <div className="dialog-actions">
        {provider.api_key ? (
          <button className="button danger-ghost" data-testid="api-key-clear" title="删除已保存的 Key" onClick={props.onClear}>
            清除
          </button>
        ) : null}
        <button className="button ghost" onClick={props.onCancel}>
          {t("common.cancel")}
        </button>
        <button className="button primary" data-testid="api-key-save" onClick={save}>
          保存并切换
        </button>
      </div>
    </Modal>
  );
}
