// The detection screen: rows appear one by one, with install buttons for what is missing.
import { useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { displayName, download_settings, expected_tools, npm_packages } from "../../tools";
import { cancelInstall, useDetection } from "../../startup/useDetection";
import { useOpenPage } from "../../hooks/useOpenPage";
import "./detecting.css";

export function Detecting() {
  const t = useT();
  const rows = useAppState("detectionRows");
  const detection = useAppState("detection");
  const { installing, installFromRow, installMissing, goToMain } = useDetection();
  const openPage = useOpenPage();
  const { current, total, tool } = detection.progress;
  const shown = rows.slice(0, detection.revealed);
  const missing = detection.done ? expected_tools.filter((id) => !rows.some((row) => row.tool_id === id)) : [];

  const installButton = (id: string, fromRow: boolean) => {
    const pkg = npm_packages[id];
    const page = download_settings[id];
    if (page)
      return (
        <button className="button small ghost" onClick={() => void openPage(page)}>
          {t("detect.download")}
        </button>
      );
    if (!pkg) return null;
    return (
      <span className="detecting-install">
        <button
          className="button small primary"
          data-testid={`install-${id}`}
          aria-disabled={installing !== null}
          onClick={() => {
            if (installing === null) void (fromRow ? installFromRow(id, pkg) : installMissing(id, pkg));
          }}
        >
          {installing === id ? t("detect.installing") : t("detect.install")}
        </button>
        {installing === id ? (
          <button className="button small ghost" data-testid={`install-cancel-${id}`} onClick={() => void cancelInstall()}>
            {t("common.cancel")}
          </button>
        ) : null}
      </span>
    );
  };

  return (
    <div className="detecting" data-testid="detecting">
      <div className="detecting-card">
        <h2>{t("detect.title")}</h2>
        <div className="detecting-bar">
          <div className="detecting-bar-fill" style={{ width: `${detection.done ? 100 : total ? Math.round((current / total) * 100) : 0}%` }} />
        </div>
        <p className="detecting-line" data-testid="detecting-line">
          {detection.done
            ? `${rows.length}/${rows.length} - ${t("detect.finished")}`
            : `${current}/${total} - ${t("detect.checking")} ${tool ? displayName(tool) : ""}...`}
        </p>
        <div className="detecting-scroll">
          <ul className="detecting-rows" data-testid="detecting-rows">
            {shown.map((row) => (
              <li key={row.tool_id} data-testid={`detect-row-${row.tool_id}`}>
                <span className="detecting-name">
                  {row.icon ? <span className="detecting-icon">{row.icon}</span> : null}
                  {row.tool_name}
                </span>
                {row.installed ? (
                  <span className="ok">{t("detect.installed")}</span>
                ) : (
                  <span className="bad">{installButton(row.tool_id, true) ?? t("detect.notInstalled")}</span>
                )}
              </li>
            ))}
          </ul>
          {missing.length ? (
            <div className="detecting-missing">
              <h4>{t("detect.missingHeading")}</h4>
              <ul className="detecting-rows">
                {missing.map((id) => (
                  <li key={id}>
                    <span className="detecting-name">{displayName(id)}</span>
                    {installButton(id, false)}
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
        </div>
        {detection.done ? (
          <div className="detecting-done">
            <span className="ok">{t("detect.done")}</span>
            <button className="button primary" data-testid="detect-next" onClick={() => void goToMain()}>
              {t("detect.next")}
            </button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
