// The progress dialog of an install or upgrade: step text, bar, log, error, and cancel.
import { useEffect, useRef } from "react";
import { Modal } from "../../components/Modal";
import type { ProgressDialog } from "./installProgress";

export function InstallProgressDialog(props: { dialog: ProgressDialog; onCancel: () => void; onClose: () => void }) {
  const { dialog } = props;
  const log = useRef<HTMLPreElement>(null);
  // The newest line stays in sight, as in a terminal.
  useEffect(() => {
    if (log.current) log.current.scrollTop = log.current.scrollHeight;
  }, [dialog.log]);
  return (
    <Modal className="install-progress" testId="install-progress" onEscape={dialog.done ? props.onClose : undefined}>
      <h3 className="dialog-title">{dialog.title}</h3>
      <div className="install-step" data-testid="install-step">
        {dialog.stepText}
        {!dialog.indeterminate && !dialog.done ? ` ${Math.floor(dialog.progress)}%` : ""}
      </div>
      <div className={dialog.indeterminate ? "install-bar indeterminate" : "install-bar"}>
        <div className="install-bar-fill" style={{ width: dialog.indeterminate ? undefined : `${dialog.progress}%` }} />
      </div>
      {dialog.log.length > 0 ? (
        <pre ref={log} className="install-log" data-testid="install-log">
          {dialog.log.join("\n")}
        </pre>
      ) : null}
      {dialog.error ? (
        <div className="install-error" data-testid="install-error">
          {dialog.error}
        </div>
      ) : null}
      <div className="dialog-actions">
        {dialog.done ? (
          <button className="button primary" onClick={props.onClose} data-testid="install-close">
            确定
          </button>
        ) : (
          <button className="button ghost" disabled={dialog.cancelling} onClick={props.onCancel} data-testid="install-cancel">
            {dialog.cancelling ? "取消中..." : "取消"}
          </button>
        )}
      </div>
    </Modal>
  );
}
