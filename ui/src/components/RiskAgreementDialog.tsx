// The risk notice and terms of use. It closes only through its two buttons.
import { useState } from "react";
import { Modal } from "./Modal";
import { useT } from "../i18n/locale";

const articles = [1, 2, 3, 4, 5, 6, 7];

export function RiskAgreementDialog(props: { version: string; onAgree: () => void; onRefuse: () => void }) {
  const t = useT();
  const [read, setRead] = useState(false);
  const [lawful, setLawful] = useState(false);
  return (
    <Modal className="risk-dialog" testId="risk-dialog">
      <header className="risk-header">
        <span className="risk-icon">⚠️</span>
        <h2>{t("modal.riskTitle")}</h2>
      </header>
      <section className="risk-eula" tabIndex={0}>
        <h3>
          <span>⚖️</span> {t("modal.eulaTitle")}
        </h3>
        {articles.map((number) => (
          <article key={number}>
            <h4>{t(`modal.article${number}Title`)}</h4>
            <p>{t(`modal.article${number}`)}</p>
          </article>
        ))}
      </section>
      <label className="check-line">
        <input type="checkbox" data-testid="risk-check-read" checked={read} onChange={(event) => setRead(event.target.checked)} />
        <span>{t("modal.agreeRead")}</span>
      </label>
      <label className="check-line">
        <input type="checkbox" data-testid="risk-check-lawful" checked={lawful} onChange={(event) => setLawful(event.target.checked)} />
        <span>{t("modal.agreeLawful")}</span>
      </label>
      <div className="risk-actions">
        <button className="button danger-ghost" data-testid="risk-refuse" onClick={props.onRefuse}>
          {t("modal.refuse")}
        </button>
        <button className="button primary" data-testid="risk-agree" disabled={!read || !lawful} onClick={props.onAgree}>
          {t("modal.agree")}
        </button>
      </div>
      <footer className="risk-footer">
        {t("modal.version")}
        {props.version}
        {t("modal.updated")} · {t("app.company")}
      </footer>
    </Modal>
  );
}
