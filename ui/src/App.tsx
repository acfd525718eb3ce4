// The page: the skill overlay window's list, or the start-up phases leading to the main layout.
import { useEffect } from "react";
import { LocaleProvider } from "./i18n/locale";
import { store, useAppState } from "./store";
import { storage_keys, writeKey } from "./storage";
import { Toast } from "./components/Toast";
import { ProgramGone } from "./components/ProgramGone";
import { RiskAgreementDialog } from "./components/RiskAgreementDialog";
import { useAppEvents } from "./hooks/useAppEvents";
import { useStartup } from "./startup/useStartup";
import { useRiskAgreement } from "./startup/useRiskAgreement";
import { Splash } from "./views/splash/Splash";
import { FirstRunWizard } from "./views/first-run/FirstRunWizard";
import { Welcome } from "./views/welcome/Welcome";
import { Detecting } from "./views/detecting/Detecting";
import { MainLayout } from "./views/layout/MainLayout";
import { SkillOverlay } from "./views/skills/SkillOverlay";
import { useSilentUpdateCheck } from "./views/update/useUpdateCheck";
import { useAppVersion } from "./hooks/useAppVersion";
import "./styles/theme.css";

export function App() {
  const overlay = new URLSearchParams(window.location.search).get("window") === "skill-overlay";
  return <LocaleProvider>{overlay ? <SkillOverlay /> : <Phases />}</LocaleProvider>;
}

function Phases() {
  const phase = useAppState("phase");
  const riskOpen = useAppState("riskOpen");
  const guideOpen = useAppState("guideOpen");
  const closeGuide = () => store.set({ guideOpen: false });
  const version = useAppVersion();
  const { agree, refuse } = useRiskAgreement();
  useStartup();
  useAppEvents();
  useSilentUpdateCheck();

  useEffect(() => {
    document.documentElement.style.backgroundColor = "#0a0a0f";
    document.body.style.backgroundColor = "#0a0a0f";
  }, []);

  return (
    <>
      {phase === "splash" ? <Splash /> : null}
      {phase === "first_run" ? (
        <FirstRunWizard
          onSkip={() => store.set({ phase: "welcome" })}
          onFinish={(dontShowAgain) => {
            if (dontShowAgain) writeKey(storage_keys.firstRunCompleted, "1");
            writeKey(storage_keys.firstRunCompleted, "1");
            store.set({ phase: "welcome" });
          }}
        />
      ) : null}
      {phase === "welcome" ? <Welcome onStart={() => store.set({ phase: "detecting", riskOpen: true })} /> : null}
      {phase === "detecting" ? <Detecting /> : null}
      {phase === "main" ? <MainLayout /> : null}
      {phase === "main" && guideOpen ? <FirstRunWizard reopened onSkip={closeGuide} onFinish={closeGuide} /> : null}
      {riskOpen && (phase === "detecting" || phase === "main") ? (
        <RiskAgreementDialog version={version} onAgree={agree} onRefuse={refuse} />
      ) : null}
      <Toast />
      <ProgramGone />
    </>
  );
}
