// The first-run wizard: four steps, then the welcome screen.
import { useState, type ReactNode } from "react";
import { useT } from "../../i18n/locale";
import { app_version } from "../../hooks/useAppVersion";
import { tutorial_setting, useOpenPage } from "../../hooks/useOpenPage";
import { diskText, statusText, useInstallEnv } from "./useInstallEnv";
import "./first-run.css";

type Step = { icon: string; title: string; subtitle: string };

// `reopened`: shown again from About over the main layout, so leaving it early only closes it.
export function FirstRunWizard(props: { onSkip: () => void; onFinish: (dontShowAgain: boolean) => void; reopened?: boolean }) {
  const t = useT();
  const [step, setStep] = useState(1);
  const [dontShow, setDontShow] = useState(false);
  const env = useInstallEnv(step === 2);
  const openPage = useOpenPage();
  const openTutorial = () => void openPage(tutorial_setting);

  const steps: Step[] = [
    { icon: "🧠", title: t("welcome.wizardTitle"), subtitle: `${t("welcome.wizardSubtitle")}${app_version}` },
    { icon: "🔍", title: t("welcome.envTitle"), subtitle: t("welcome.envSubtitle") },
    { icon: "⚠️", title: t("welcome.tipsTitle"), subtitle: t("welcome.tipsSubtitle") },
    { icon: "🚀", title: t("welcome.readyTitle"), subtitle: t("welcome.readySubtitle") },
  ];
  const current = steps[step - 1];

  let body: ReactNode;
  if (step === 1) {
    body = (
      <div className="wizard-intro">
        <p>
          {t("welcome.introLead")}
          <strong>{t("welcome.introStrong")}</strong>
          {t("welcome.introTail")}
        </p>
        <ul className="wizard-bullets">
          {[1, 2, 3, 4].map((number) => (
            <li key={number}>{t(`welcome.bullet${number}`)}</li>
          ))}
        </ul>
      </div>
    );
  } else if (step === 2) {
    body = !env ? (
      <div className="wizard-waiting" data-testid="wizard-env-waiting">
        <span className="wizard-waiting-icon">⏳</span>
        <span>{t("welcome.envChecking")}</span>
      </div>
    ) : (
      <div>
        <table className="wizard-env" data-testid="wizard-env">
          <tbody>
            <tr>
              <th>{t("welcome.envWebview")}</th>
              <td>{statusText(env.webview2)}</td>
            </tr>
            <tr>
              <th>{t("welcome.envAdmin")}</th>
              <td>{statusText(env.admin ? "ok" : "info")}</td>
            </tr>
            <tr>
              <th>{t("welcome.envPath")}</th>
              <td className="wizard-path">{env.install_path}</td>
            </tr>
            <tr>
              <th>{t("welcome.envDisk")}</th>
              <td>{diskText(env.disk_free_mb)}</td>
            </tr>
          </tbody>
        </table>
        <p className="wizard-hint">
          {t("welcome.envHintLead")}
          <strong>missing</strong>
          {t("welcome.envHintTail")}
          <a
            href="#"
            onClick={(event) => {
              event.preventDefault();
              openTutorial();
            }}
          >
            {t("welcome.envLink")}
          </a>
        </p>
      </div>
    );
  } else if (step === 3) {
    body = (
      <div className="wizard-notes">
        <section className="wizard-note warn">
          <h4>{t("welcome.browserTitle")}</h4>
          <p>
            {t("welcome.browserLead")}
            <strong>{t("welcome.browserAction")}</strong>
            {t("welcome.browserTail")}
          </p>
        </section>
        <section className="wizard-note">
          <h4>{t("welcome.tutorialTitle")}</h4>
          <p>{t("welcome.tutorialBody")}</p>
          <button className="button ghost" onClick={openTutorial}>
            {t("welcome.tutorialButton")}
          </button>
        </section>
        <p className="muted">{t("welcome.reopenHint")}</p>
      </div>
    );
  } else {
    body = (
      <div className="wizard-ready">
        <div className="wizard-ready-icon">🎉</div>
        <h3>{t("welcome.readyHeading")}</h3>
        <p>
          {t("welcome.readyLine1")}
          <br />
          {t("welcome.readyLine2")}
        </p>
      </div>
    );
  }

  return (
    <div className="wizard" data-testid="first-run">
      <div className="wizard-card">
        <div className="wizard-dots">
          {steps.map((_, index) => (
            <span key={index} className={index + 1 === step ? "dot active" : index + 1 < step ? "dot done" : "dot"} />
          ))}
        </div>
        <div className="wizard-head">
          <div className="wizard-icon">{current.icon}</div>
          <h2>{current.title}</h2>
          <p className="muted">{current.subtitle}</p>
        </div>
        <div className="wizard-body" data-testid={`wizard-step-${step}`}>
          {body}
        </div>
        <footer className="wizard-footer">
          <label className="check-line small">
            <input type="checkbox" checked={dontShow} onChange={(event) => setDontShow(event.target.checked)} />
            <span>{t("welcome.dontShow")}</span>
          </label>
          <div className="wizard-buttons">
            {step > 1 ? (
              <button className="button ghost" data-testid="wizard-prev" onClick={() => setStep(step - 1)}>
                {t("welcome.prev")}
              </button>
            ) : (
              <button className="button ghost" data-testid="wizard-skip" onClick={props.onSkip}>
                {t(props.reopened ? "welcome.closeGuide" : "welcome.skipToDetect")}
              </button>
            )}
            <button
              className="button primary"
              data-testid="wizard-next"
              onClick={() => (step < 4 ? setStep(step + 1) : props.onFinish(dontShow))}
            >
              {step < 4 ? t("welcome.next") : t("welcome.finish")}
            </button>
          </div>
        </footer>
      </div>
    </div>
  );
}
