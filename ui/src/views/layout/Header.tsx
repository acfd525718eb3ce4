// The header: one tab per managed tool, and the active tool's detection dot with its guide.
import { useEffect, useState } from "react";
import { store, useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { ToolIcon } from "../../components/ToolIcon";
import { useSessionActions } from "./useSessionActions";

export function Header() {
  const t = useT();
  const tools = useAppState("tools");
  const activeTool = useAppState("activeTool");
  const rows = useAppState("detectionRows");
  const { chooseTool, redetect } = useSessionActions();
  const [guideOpen, setGuideOpen] = useState(false);
  const row = rows.find((entry) => entry.tool_id === activeTool);
  const tool = tools.find((entry) => entry.id === activeTool);
  const toolName = tool?.name ?? activeTool;
  const status = !row ? "pending" : row.installed ? "installed" : "missing";
  const dotTitle = { pending: t("detect.statusPending"), installed: t("detect.statusInstalled"), missing: t("detect.statusMissing") }[status];

  const closeGuide = (then?: () => void) => {
    setGuideOpen(false);
    then?.();
  };

  useEffect(() => {
    if (!guideOpen) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setGuideOpen(false);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [guideOpen]);

  return (
    <header className="layout-header" data-testid="layout-header">
      <nav className="tool-tabs" data-testid="tool-tabs">
        {tools.map((entry) => (
          <button
            key={entry.id}
            className={entry.id === activeTool ? "tool-tab active" : "tool-tab"}
            title={entry.name}
            data-testid={`tool-tab-${entry.id}`}
            aria-pressed={entry.id === activeTool}
            onClick={() => void chooseTool(entry.id)}
          >
            <ToolIcon toolId={entry.id} size={22} />
          </button>
        ))}
      </nav>
      <div className="header-status">
        <span className="header-tool-name" data-testid="active-tool-name">
          {toolName}
        </span>
        <button
          className={`status-dot ${status}`}
          title={dotTitle}
          aria-label={dotTitle}
          data-testid="status-dot"
          data-status={status}
          onClick={() => status === "missing" && setGuideOpen(!guideOpen)}
        />
        {guideOpen ? (
          <>
            <div className="popover-mask" data-testid="guide-mask" onClick={() => closeGuide()} />
            <div className="status-guide" role="dialog" data-testid="status-guide">
              <h4>
                ⚠ {toolName}
                {t("detect.guideMissing")}
              </h4>
              <p className="muted">{t("detect.guideReasons")}</p>
              <ul>
                <li>{t("detect.reason1")}</li>
                <li>{t("detect.reason2")}</li>
                <li>{t("detect.reason3")}</li>
              </ul>
              <div className="status-guide-actions">
                <button className="button small primary" data-testid="guide-redetect" onClick={() => closeGuide(() => void redetect())}>
                  {t("detect.redetect")}
                </button>
                <button className="button small ghost" onClick={() => closeGuide(() => store.set({ view: "terminal-manager" }))}>
                  {t("detect.openTerminals")}
                </button>
                <button className="button small ghost" onClick={() => closeGuide(() => store.set({ view: "agent-management" }))}>
                  {t("detect.install")}
                </button>
              </div>
            </div>
          </>
        ) : null}
      </div>
    </header>
  );
}
