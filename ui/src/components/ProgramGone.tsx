// Said over the page once the program behind it has ended (quit, refused the risk agreement, a
// signal): a browser tab would otherwise stay on its last state, or a spinner, with no word.
import { useState } from "react";
import { useEvent } from "../hooks/useEvent";
import { connection_event } from "../ipc/transport";

export const program_gone_text = "Orvane 已退出，请重新启动程序";

export function ProgramGone() {
  const [gone, setGone] = useState(false);
  useEvent<{ connected?: boolean }>(connection_event, (payload) => setGone(payload?.connected === false));
  if (!gone) return null;
  return (
    <div className="program-gone" role="alertdialog" aria-live="assertive" data-testid="program-gone">
      <div className="program-gone-box">
        <strong>{program_gone_text}</strong>
        <p className="muted small">重新启动后，请打开它新打印的地址（每次启动的地址都不同）。</p>
      </div>
    </div>
  );
}
