// The welcome screen: what the program does, and the way into detection.
import { Logo } from "../../components/Logo";
import { useT } from "../../i18n/locale";
import "./welcome.css";

const features = [
  { icon: "🔧", key: "welcome.feature1" },
  { icon: "⚡", key: "welcome.feature2" },
  { icon: "📦", key: "welcome.feature3" },
  { icon: "🎯", key: "welcome.feature4" },
];

export function Welcome({ onStart }: { onStart: () => void }) {
  const t = useT();
  return (
    <div className="welcome" data-testid="welcome">
      <div className="welcome-card">
        <Logo size={72} glow />
        <p className="welcome-kicker">{t("welcome.title")}</p>
        <h1>{t("app.name")}</h1>
        <p className="welcome-tagline">{t("app.tagline")}</p>
        <ul className="welcome-features">
          {features.map((feature) => (
            <li key={feature.key}>
              <span className="welcome-feature-icon">{feature.icon}</span>
              {t(feature.key)}
            </li>
          ))}
        </ul>
        <button className="button primary large" data-testid="welcome-start" onClick={onStart}>
          {t("welcome.start")}
        </button>
      </div>
      <footer className="welcome-footer">
        <span>{t("app.company")}</span>
        <span>{t("welcome.notice")}</span>
      </footer>
    </div>
  );
}
