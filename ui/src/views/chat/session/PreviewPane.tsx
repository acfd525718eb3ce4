// A preview tab: an address bar over a frame showing that address.
import { useState } from "react";
import type { ChatTab } from "../../../store";
import { Icon } from "../../../components/Icon";
import { useT } from "../../../i18n/locale";
import { useSessionActions } from "../../layout/useSessionActions";
import { default_preview_url, normalizeAddress, refreshedAddress } from "./tabs";

export function PreviewPane({ tab }: { tab: ChatTab }) {
  const t = useT();
  const { setPreviewUrl } = useSessionActions();
  const [input, setInput] = useState(tab.url ?? "");
  const [frameUrl, setFrameUrl] = useState(tab.url ?? default_preview_url);

  const go = () => {
    const url = normalizeAddress(input);
    setInput(url);
    setFrameUrl(url);
    setPreviewUrl(tab.id, url);
  };

  return (
    <div className="preview-pane" data-testid="preview-pane">
      <form
        className="preview-address"
        onSubmit={(event) => {
          event.preventDefault();
          go();
        }}
      >
        <button type="button" className="icon-button" title={t("chat.refresh")} onClick={() => setFrameUrl(refreshedAddress(tab.url ?? frameUrl))}>
          <Icon name="refresh" size={15} />
        </button>
        <input
          value={input}
          placeholder={default_preview_url}
          data-testid="preview-address"
          onChange={(event) => setInput(event.target.value)}
        />
        <button type="submit" className="button small primary" data-testid="preview-go">
          {t("chat.go")}
        </button>
      </form>
      {/* A local page keeps its own origin and scripts but may not navigate the program's window. */}
      <iframe
        className="preview-frame"
        title="预览"
        src={frameUrl}
        sandbox="allow-scripts allow-same-origin allow-forms allow-modals"
        data-testid="preview-frame"
      />
    </div>
  );
}
