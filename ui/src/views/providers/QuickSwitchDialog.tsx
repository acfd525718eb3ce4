// "🔄 一键切换": the provider of every tool here whose configuration the switch writes, in one list;
// a copy the user installed is marked, and so is a provider that does not serve the tool's form. It
// stays mounted while closed, so an opening from the chat view finds the selections of the last
// opening.
import { useEffect, useState } from "react";
import { useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { Modal } from "../../components/Modal";
import { api_form_short, missingForm } from "./apiForms";
import { quickSwitch, refreshDetection } from "./providerActions";
import { isSwitchable, isUnmanaged, needsDetection, unmanaged_text } from "./toolRows";
import "./providers.css";

export function QuickSwitchDialog(props: { open: boolean; selections: Record<string, string> | undefined; onClose: () => void }) {
  const t = useT();
  const tools = useAppState("tools");
  const providers = useAppState("providers");
  const rows = useAppState("detectionRows");
  const [opening, setOpening] = useState<{ source: unknown; chosen: Record<string, string> }>({ source: null, chosen: {} });

  // An opening from the track brings the tools' current providers; one without them keeps the last.
  let chosen = opening.chosen;
  if (props.open && props.selections && opening.source !== props.selections) {
    chosen = { ...props.selections };
    setOpening({ source: props.selections, chosen });
  }
  // Rows from the detection cache know only the installed flag: detect once the dialog opens.
  const stale = props.open && needsDetection(rows);
  useEffect(() => {
    if (stale) void refreshDetection();
  }, [stale]);
  if (!props.open) return null;

  const choose = (toolId: string, providerId: string) =>
    setOpening((current) => ({ ...current, chosen: { ...current.chosen, [toolId]: providerId } }));
  const rowOf = (toolId: string) => rows.find((row) => row.tool_id === toolId);
  const listed = tools.filter((tool) => {
    const row = rowOf(tool.id);
    return row !== undefined && isSwitchable(row);
  });

  return (
    <Modal onDismiss={props.onClose} className="quick-switch-dialog" testId="dialog-quick-switch">
      <h3 className="dialog-title">🔄 一键切换</h3>
      {listed.length === 0 ? (
        <p className="muted center" data-testid="quick-switch-none">
          没有已安装的工具
          <br />
          <span className="small">对话所用的供应商可在对话栏的「回答：」或右侧面板里选择，不写入任何工具的配置文件</span>
        </p>
      ) : (
        <div className="quick-switch-rows">
          {listed.map((tool) => {
            const current = providers.find((provider) => provider.id === tool.active_provider_id);
            const selected = chosen[tool.id] ?? "";
            return (
              <div className="quick-switch-row" key={tool.id} data-testid={`quick-switch-${tool.id}`}>
                <div className="quick-switch-tool">
                  <div className="quick-switch-name">
                    {tool.name}
                    {isUnmanaged(rowOf(tool.id)!) ? (
                      <span className="quick-switch-unmanaged muted small" data-testid="quick-switch-unmanaged">
                        {unmanaged_text}
                      </span>
                    ) : null}
                  </div>
                  <div className="muted small" data-testid="quick-switch-current">
                    当前: {current ? current.name : t("provider.none")}
                  </div>
                </div>
                <select value={selected} data-testid="quick-switch-select" onChange={(event) => choose(tool.id, event.target.value)}>
                  <option value="">-- 选择供应商 --</option>
                  {providers.map((provider) => {
                    const missing = missingForm(tool, provider);
                    return (
                      <option key={provider.id} value={provider.id} data-missing-form={missing ?? undefined}>
                        {provider.name} {provider.api_key ? "✓" : "✗"}
                        {missing ? `（无 ${api_form_short[missing]} 接口）` : ""}
                      </option>
                    );
                  })}
                </select>
                <button
                  className="button small primary"
                  data-testid="quick-switch-apply"
                  disabled={!selected}
                  onClick={() => void quickSwitch(tool, selected)}
                >
                  切换
                </button>
              </div>
            );
          })}
        </div>
      )}
      <div className="dialog-actions">
        <button className="button ghost" onClick={props.onClose}>
          {t("common.close")}
        </button>
      </div>
    </Modal>
  );
}
