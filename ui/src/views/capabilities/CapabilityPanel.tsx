// The capability switches: deny whole classes of the agent's actions outright, one by one or by a
// profile; each row shows what the agent meets now (denied, allowed by the policy, or asks).
import { store } from "../../store";
import { useT } from "../../i18n/locale";
import { capabilityStatus, useCapabilities } from "./useCapabilities";
import "./capabilities.css";

const toChat = () => store.set({ view: "chat" });

export function CapabilityPanel() {
  const t = useT();
  const { capabilities, deny, policy, boundaryNote, toggle, applyProfile } = useCapabilities();
  const badge = { denied: t("capabilities.denied"), allowed: t("capabilities.allowed"), asks: t("capabilities.asks") };
  return (
    <div className="capability-panel" data-testid="view-capabilities">
      <header className="capability-header">
        <h2>🧰 {t("capabilities.title")}</h2>
        <button className="icon-button" title={t("capabilities.close")} data-testid="capabilities-close" onClick={toChat}>
          ✕
        </button>
      </header>
      <div className="capability-profiles">
        <span>{t("capabilities.profiles")}</span>
        <button className="button" data-testid="profile-default" onClick={() => applyProfile("default")}>
          {t("capabilities.profileDefault")}
        </button>
        <button className="button" data-testid="profile-relaxed" onClick={() => applyProfile("relaxed")}>
          {t("capabilities.profileRelaxed")}
        </button>
        <button className="button" data-testid="profile-strict" onClick={() => applyProfile("strict")}>
          {t("capabilities.profileStrict")}
        </button>
      </div>
      <p className="muted small">{t("capabilities.note")}</p>
      {boundaryNote && (
        <p className="capability-boundary-note small" data-testid="boundary-note">
          {boundaryNote}
        </p>
      )}
      {!capabilities ? (
        <p className="muted">{t("app.loading")}</p>
      ) : (
        <ul className="capability-list">
          {capabilities.map((capability) => {
            const status = capabilityStatus(capability, deny, policy);
            return (
              <li key={capability.key} className="capability-row" data-testid={`capability-${capability.key}`}>
                <div className="capability-name">
                  <span>{capability.label}</span>
                  <code className="muted small">{capability.key}</code>
                </div>
                <span className={`capability-badge ${status}`} data-testid="capability-status">
                  {badge[status]}
                </span>
                <label className="capability-switch">
                  <input
                    type="checkbox"
                    data-testid="capability-deny"
                    checked={deny.includes(capability.key)}
                    onChange={() => toggle(capability.key)}
                  />
                  {t("capabilities.deny")}
                </label>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
