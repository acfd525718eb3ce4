// Holds the place of a view or dialog whose module is not connected yet.
import { useT } from "../i18n/locale";

export function PendingPanel(props: { icon: string; title: string; onClose?: () => void; testId?: string }) {
  const t = useT();
  return (
    <div className="pending-panel" data-testid={props.testId}>
      <div className="pending-icon">{props.icon}</div>
      <h2>{props.title}</h2>
      <p className="muted">{t("app.pendingHint")}</p>
      {props.onClose ? (
        <button className="button ghost" onClick={props.onClose}>
          {t("app.back")}
        </button>
      ) : null}
    </div>
  );
}
