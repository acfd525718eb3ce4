// The view "providers": the providers of the active tool as cards, with switching, keys and
// deletion, and the form that adds one of the user's own; for a tool that is not here, where to get
// it. A copy the user installed is switched like the program's own and marked.
import { useEffect, useState } from "react";
import { store, useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { ToolIcon } from "../../components/ToolIcon";
import type { Provider } from "../../ipc/commands";
import { ApiKeyDialog } from "./ApiKeyDialog";
import { DownloadDialog } from "./DownloadDialog";
import { ProviderCard } from "./ProviderCard";
import { ProviderFormDialog } from "./ProviderFormDialog";
import { ProviderLogo } from "./ProviderLogo";
import { deleteProvider, refreshDetection } from "./providerActions";
import { isFound, isUnmanaged, needsDetection, unmanaged_text } from "./toolRows";
import { useProviderSwitch } from "./useProviderSwitch";
import "./providers.css";

export function ProvidersView() {
  const t = useT();
  const activeTool = useAppState("activeTool");
  const tools = useAppState("tools");
  const providers = useAppState("providers");
  const rows = useAppState("detectionRows");
  const { switching, keyFor, clearKey, openKeyDialog, closeKeyDialog, switchTo, saveKeyAndSwitch } = useProviderSwitch();
  const [downloadFor, setDownloadFor] = useState<string | null>(null);
  // The provider form: a new provider (null) or one the user added.
  const [formFor, setFormFor] = useState<{ editing: Provider | null } | null>(null);

  const row = rows.find((entry) => entry.tool_id === activeTool);
  // Rows from the detection cache know only the installed flag, and a cache from before a tool was
  // detected has no row for it: detect once.
  const stale = rows.length > 0 && needsDetection(row ? [row] : rows);
  // A detection that answered without the tool leaves it out (DeepSeek CLI): nothing will come.
  const leftOut = !row && rows.length > 0 && !needsDetection(rows);
  useEffect(() => {
    if (stale) void refreshDetection();
  }, [stale]);
  const tool = tools.find((entry) => entry.id === activeTool);
  const toolName = tool?.name ?? row?.tool_name ?? activeTool;
  const closeButton = (
    <button
      className="icon-button providers-close"
      title={t("common.close")}
      data-testid="providers-close"
      onClick={() => store.set({ view: "chat" })}
    >
      ✕
    </button>
  );

  if (leftOut)
    return (
      <div className="providers-missing" data-testid="view-providers">
        <ToolIcon toolId={activeTool} size={36} />
        <div className="providers-missing-text">
          <div className="providers-missing-title">{toolName} 不参与安装检测</div>
          <div className="muted small">程序不检测它，也不改写它的配置文件，所以这里没有可切换的供应商。</div>
        </div>
        {closeButton}
      </div>
    );

  // Detection has not reported this tool yet: say so rather than show an empty area.
  if (!row)
    return (
      <div className="providers-missing" data-testid="view-providers">
        <ToolIcon toolId={activeTool} size={36} />
        <div className="providers-missing-text">
          <div className="providers-missing-title">尚未检测到 {toolName} 的安装状态</div>
          <div className="muted small">检测完成后即可在这里切换供应商。</div>
        </div>
        {closeButton}
      </div>
    );

  if (!row.installed && !(isFound(row) && row.configurable !== false))
    return (
      <div className="providers-missing" data-testid="view-providers">
        <ToolIcon toolId={activeTool} size={36} />
        <div className="providers-missing-text">
          <div className="providers-missing-title">{row.tool_name} 未安装</div>
          {row.config_dir ? <div className="muted small mono">配置目录: {row.config_dir}</div> : null}
        </div>
        <button className="button small primary" data-testid="providers-download" onClick={() => setDownloadFor(activeTool)}>
          前往下载 →
        </button>
        {closeButton}
        {downloadFor ? <DownloadDialog toolId={downloadFor} onClose={() => setDownloadFor(null)} /> : null}
      </div>
    );

  const current = providers.find((provider) => provider.id === tool?.active_provider_id);
  return (
    <div className="providers-view" data-testid="view-providers">
      <div className="providers-head">
        <ToolIcon toolId={activeTool} size={26} />
        <h2>
          {toolName} - 切换供应商
        </h2>
        {isUnmanaged(row) ? (
          <span className="providers-unmanaged muted small" data-testid="providers-unmanaged">
            {unmanaged_text}
          </span>
        ) : null}
        <span className="providers-current" data-testid="providers-current">
          {current ? (
            <>
              <ProviderLogo provider={current} size={18} />
              {current.name}
            </>
          ) : (
            t("provider.none")
          )}
        </span>
        {closeButton}
      </div>
      <div className="providers-grid">
        {providers.map((provider) => (
          <ProviderCard
            key={provider.id}
            provider={provider}
            active={provider.id === tool?.active_provider_id}
            anySwitching={switching !== null}
            switching={switching === provider.id}
            onSwitch={() => void switchTo(provider)}
            onKey={() => openKeyDialog(provider)}
            onDelete={() => void deleteProvider(provider.id)}
            onEdit={() => setFormFor({ editing: provider })}
          />
        ))}
        <button className="provider-card provider-add" data-testid="provider-add" onClick={() => setFormFor({ editing: null })}>
          + 添加供应商
        </button>
      </div>
      <p className="providers-tip muted">
        💡 切换后配置自动写入 <b>{toolName}</b> 的配置文件。
      </p>
      {keyFor ? (
        <ApiKeyDialog
          provider={keyFor}
          onCancel={closeKeyDialog}
          onClear={() => void clearKey(keyFor)}
          onSave={(typed) => void saveKeyAndSwitch(keyFor, typed)}
        />
      ) : null}
      {formFor ? <ProviderFormDialog editing={formFor.editing} onClose={() => setFormFor(null)} /> : null}
    </div>
  );
}
