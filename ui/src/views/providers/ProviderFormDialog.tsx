// "+ 添加供应商": a provider of the user's own (a local server on another port, a relay, any
// OpenAI- or Anthropic-compatible endpoint) with its name, address, the wire forms it speaks, its key
// and model; the same form changes the address of one the user added.
import { useState } from "react";
import type { ApiForm, Provider } from "../../ipc/commands";
import { useT } from "../../i18n/locale";
import { Modal } from "../../components/Modal";
import { api_form_labels, api_form_order, user_category } from "./apiForms";
import { deleteProvider } from "./providerActions";
import { KeyInput } from "./KeyInput";
import { ModelPicker } from "./ModelPicker";
import { useProviderForm } from "./useProviderForm";

export function ProviderFormDialog(props: { editing: Provider | null; onClose: () => void }) {
  const t = useT();
  const form = useProviderForm(props.editing, props.onClose);
  const { fields } = form;
  // A provider the user added can be removed here too: where no tool is installed, the providers
  // view that holds the cards' 🗑 shows none.
  const removable = props.editing?.category === user_category ? props.editing : null;
  const [confirming, setConfirming] = useState(false);
  const toggle = (chosen: ApiForm) =>
    form.edit({ forms: fields.forms.includes(chosen) ? fields.forms.filter((entry) => entry !== chosen) : [...fields.forms, chosen] });
  return (
    <Modal className="provider-form-dialog" testId="provider-form" onEscape={() => void form.cancel()}>
      <h3 className="dialog-title">{props.editing ? "✏️ 修改供应商" : "+ 添加供应商"}</h3>
      <label className="field-label" htmlFor="provider-form-name">
        名称
      </label>
      <input
        id="provider-form-name"
        className="text-input"
        value={fields.name}
        placeholder="例如：本地模型"
        data-testid="provider-form-name"
        autoFocus
        onChange={(event) => form.edit({ name: event.target.value })}
      />
      <label className="field-label" htmlFor="provider-form-url">
        API 地址
      </label>
      <input
        id="provider-form-url"
        className="text-input mono"
        value={fields.baseUrl}
        placeholder="http://127.0.0.1:8080/v1"
        spellCheck={false}
        data-testid="provider-form-url"
        onChange={(event) => form.edit({ baseUrl: event.target.value })}
      />
      <fieldset className="provider-form-forms">
        <legend className="field-label">接口形式（该地址支持的请求）</legend>
        {api_form_order.map((entry) => (
          <label key={entry} className="provider-form-form">
            <input
              type="checkbox"
              checked={fields.forms.includes(entry)}
              data-testid={`provider-form-form-${entry}`}
              onChange={() => toggle(entry)}
            />
            {api_form_labels[entry]}
          </label>
        ))}
      </fieldset>
      <label className="field-label">API Key</label>
      <KeyInput
        value={fields.key}
        onChange={(key) => form.edit({ key })}
        placeholder={props.editing?.api_key ? "留空则保留当前 Key" : "输入 API Key..."}
        testId="provider-form-key"
      />
      <label className="field-label">
        模型名称 <span className="muted small">(填写地址与 Key 后点「刷新」拉取)</span>
      </label>
      <ModelPicker
        providerId={form.id}
        fetched={form.models}
        model={fields.model}
        refreshing={form.refreshing}
        onChoose={(model) => form.edit({ model })}
        onRefresh={() => void form.refresh()}
      />
      {form.askingNoModel && !fields.model.trim() ? (
        <p className="provider-form-warning" role="alert" data-testid="provider-form-no-model">
          「刷新」未能拉取模型列表，不选模型时对话无法使用该供应商（该供应商未设置模型）。仍要保存请再点一次「保存」。
        </p>
      ) : null}
      {removable && confirming ? (
        <div className="provider-form-confirm" role="alert" data-testid="provider-form-delete-confirm">
          <span>确认删除「{removable.name}」？删除后不可恢复。</span>
          <button
            className="button small danger-ghost"
            data-testid="provider-form-delete-yes"
            onClick={() => void deleteProvider(removable.id).then((deleted) => (deleted ? props.onClose() : setConfirming(false)))}
          >
            确认删除
          </button>
          <button className="button small ghost" data-testid="provider-form-delete-no" onClick={() => setConfirming(false)}>
            {t("common.cancel")}
          </button>
        </div>
      ) : null}
      <div className="dialog-actions">
        {removable ? (
          <button
            className="button danger-ghost provider-form-delete"
            data-testid="provider-form-delete"
            aria-disabled={confirming}
            onClick={() => setConfirming(true)}
          >
            删除
          </button>
        ) : null}
        <button className="button ghost" data-testid="provider-form-cancel" onClick={() => void form.cancel()}>
          {t("common.cancel")}
        </button>
        <button
          className="button primary"
          data-testid="provider-form-save"
          aria-disabled={form.saving}
          onClick={() => {
            if (!form.saving) void form.save();
          }}
        >
          保存
        </button>
      </div>
    </Modal>
  );
}
