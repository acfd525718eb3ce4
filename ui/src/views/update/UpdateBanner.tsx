// The banner of a newer version, until it is installed or put off for this start.
import { store, useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { useInstallUpdate } from "./useUpdateCheck";

export function UpdateBanner() {
  const t = useT();
  const update = useAppState("update");
  const dismissed = useAppState("updateDismissed");
  const { installing, install } = useInstallUpdate();
  if (!update || dismissed) return null;
  return (
    <div className="update-banner" data-testid="update-banner">
      <span className="update-icon">🚀</span>
      <div className="update-text">
        <strong>
          {t("update.found")}
          {update.version}
        </strong>
        <span className="muted small">
          {t("update.current")}
          {update.currentVersion}
          {t("update.restartNote")}
        </span>
      </div>
      <button className="button small primary" disabled={installing} onClick={() => void install()}>
        {installing ? t("update.installing") : t("update.now")}
      </button>
      {installing ? null : (
        <button className="button small ghost" onClick={() => store.set({ updateDismissed: true })}>
          {t("update.later")}
        </button>
      )}
    </div>
  );
}
