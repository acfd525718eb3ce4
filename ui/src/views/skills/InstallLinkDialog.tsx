// Install links wait here for the user: any web page can open one, and an install downloads and
// runs the skill's installer. The backend keeps the requests; this dialog asks about the oldest.
import { useEffect, useState } from "react";
import { Modal } from "../../components/Modal";
import { command } from "../../ipc/commands";
import { useEvent } from "../../hooks/useEvent";
import { useT } from "../../i18n/locale";
import { showToast } from "../../store";
import "../settings/settings.css";

const slugsOf = (value: unknown): string[] => (Array.isArray(value) ? value.filter((slug) => typeof slug === "string") : []);

export function InstallLinkDialog() {
  const t = useT();
  const [waiting, setWaiting] = useState<string[]>([]);
  const add = (slugs: string[]) =>
    setWaiting((current) => [...current, ...slugs.filter((slug, index) => !current.includes(slug) && slugs.indexOf(slug) === index)]);

  useEvent<{ slug?: unknown }>("skill-install-request", (payload) => add(slugsOf([payload?.slug])));
  // A link handed over before the page was ready only left its request behind.
  useEffect(() => {
    command<unknown>("get_install_link_requests").then(
      (slugs) => add(slugsOf(slugs)),
      (failure: unknown) => console.error("install link requests", failure),
    );
  }, []);

  const slug = waiting[0];
  if (slug === undefined) return null;
  const done = () => setWaiting((current) => current.filter((entry) => entry !== slug));
  const cancel = () => {
    done();
    command("cancel_install_link", { slug }).catch((failure: unknown) => console.error("cancel install link", failure));
  };
  const install = () => {
    done();
    showToast(t("installLink.installing").replace("{slug}", slug));
    // The outcome, success or failure, arrives as the backend's "tarnwell-toast".
    command<string>("accept_install_link", { slug }).catch((failure: unknown) => console.error("install link", failure));
  };

  return (
    <Modal onEscape={cancel} className="settings-dialog" testId="install-link-dialog">
      <h3>{t("installLink.title")}</h3>
      <p data-testid="install-link-question">{t("installLink.ask").replace("{slug}", slug)}</p>
      <div className="dialog-actions">
        <button className="button ghost" data-testid="install-link-cancel" onClick={cancel}>
          {t("installLink.cancel")}
        </button>
        <button className="button primary" data-testid="install-link-accept" onClick={install}>
          {t("installLink.install")}
        </button>
      </div>
    </Modal>
  );
}
