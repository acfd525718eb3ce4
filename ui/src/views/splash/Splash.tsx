// The splash: progress, rotating tips and the version while the start-up check runs.
import { useEffect, useState } from "react";
import { Logo } from "../../components/Logo";
import { useT } from "../../i18n/locale";
import { useAppVersion } from "../../hooks/useAppVersion";
import { firstRunCompleted } from "../../storage";
import "./splash.css";

const tips = ["splash.tip1", "splash.tip2", "splash.tip3", "splash.tip4", "splash.tip5"];

export function Splash() {
  const t = useT();
  const version = useAppVersion();
  // "Welcome back" only after a start that went past the first-run wizard.
  const [returning] = useState(firstRunCompleted);
  const [progress, setProgress] = useState(0);
  const [tip, setTip] = useState(0);
  useEffect(() => {
    const rise = setInterval(() => setProgress((value) => Math.min(100, value + 1)), 50);
    const rotate = setInterval(() => setTip((index) => (index + 1) % tips.length), 700);
    const stop = setTimeout(() => {
      clearInterval(rise);
      clearInterval(rotate);
    }, 7000);
    return () => {
      clearInterval(rise);
      clearInterval(rotate);
      clearTimeout(stop);
    };
  }, []);
  return (
    <div className="splash" data-testid="splash">
      <div className="splash-center">
        <Logo size={88} glow />
        <h1 className="splash-name">{t("app.name")}</h1>
        <p className="splash-greeting">{t(returning ? "splash.welcomeBack" : "splash.welcome")}</p>
        <p className="splash-tip" data-testid="splash-tip">
          {t(tips[tip])}
        </p>
        <div className="splash-bar">
          <div className="splash-bar-fill" style={{ width: `${progress}%` }} />
        </div>
        <div className="splash-percent" data-testid="splash-percent">
          {progress}%
        </div>
      </div>
      <footer className="splash-footer">
        <span>{t("app.company")}</span>
        <span className="splash-version">
          v<span data-testid="app-version">{version}</span>
        </span>
      </footer>
    </div>
  );
}
