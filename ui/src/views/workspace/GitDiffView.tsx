// The difference of one changed file against the last commit, as git prints it, in a read-only editor.
import { lazy, Suspense, useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { command } from "../../ipc/commands";
import type { GitDiffResult } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { Modal } from "../../components/Modal";

const MonacoEditor = lazy(() => import("../editor/MonacoEditor"));

export function GitDiffView(props: { folder: string; path: string; onClose: () => void }) {
  const [result, setResult] = useState<GitDiffResult | { error: string } | null>(null);
  useEffect(() => {
    let current = true;
    command<GitDiffResult>("git_diff_file", { dir: props.folder, path: props.path }).then(
      (answer) => current && setResult(answer),
      (failure: unknown) => current && setResult({ error: errorText(failure) }),
    );
    return () => {
      current = false;
    };
  }, [props.folder, props.path]);

  let body;
  if (result === null) body = <p className="muted">正在加载差异...</p>;
  else if ("error" in result) body = <p className="git-error">{result.error}</p>;
  else if (!result.success) body = <p className="git-error">{result.message}</p>;
  else if (!result.diff) body = <p className="muted">无差异</p>;
  else
    body = (
      <div className="git-diff-editor" data-testid="git-diff">
        <Suspense fallback={<p className="muted">正在加载差异...</p>}>
          <MonacoEditor value={result.diff} language="diff" readOnly fontSize={13} fontFamily="JetBrains Mono, Consolas, monospace" />
        </Suspense>
      </div>
    );
  // Under the page's body, not inside the Git panel: the panel's drag offset (a transform) would
  // make the panel, not the window, the frame of this dialog's fixed mask, and the dialog would
  // hang past the window's edge with its close button.
  return createPortal(
    <Modal onDismiss={props.onClose} className="git-diff-dialog" testId="git-diff-view">
      <div className="draggable-header">
        <div className="draggable-title">
          文件对比 <span className="muted small">{props.path}</span>
        </div>
        <button type="button" className="icon-button" title="关闭" onClick={props.onClose}>
          ✕
        </button>
      </div>
      {body}
    </Modal>,
    document.body,
  );
}
