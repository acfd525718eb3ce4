// The agent's request to run a dangerous operation, answered once. It takes the focus when a
// request arrives, so the keyboard reaches its buttons first; Escape cancels.
import { useEffect, useRef } from "react";
import type { ChatState } from "./useChat";

export function PermissionDialog({ chat }: { chat: ChatState }) {
  const request = chat.permission;
  const dialog = useRef<HTMLDivElement>(null);
  const id = request?.id;
  useEffect(() => {
    if (!id) return;
    const before = document.activeElement as HTMLElement | null;
    dialog.current?.focus({ preventScroll: true });
    return () => {
      if (before?.isConnected && typeof before.focus === "function") before.focus({ preventScroll: true });
    };
  }, [id]);
  if (!request) return null;
  return (
    <div className="overlay permission-overlay" data-testid="permission-dialog">
      <div
        ref={dialog}
        className="dialog permission-dialog"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onKeyDown={(event) => {
          if (event.key !== "Escape") return;
          event.stopPropagation();
          chat.answerPermission(false);
        }}
      >
        <h3>⚠️ Agent 请求执行危险操作</h3>
        <p className="permission-tool">{request.tool}</p>
        <pre className="permission-summary">{request.summary}</pre>
        {request.diff && (
          <pre className="permission-diff" data-testid="permission-diff">
            {request.diff}
          </pre>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" data-testid="permission-cancel" onClick={() => chat.answerPermission(false)}>
            取消
          </button>
          <button type="button" className="button primary" data-testid="permission-approve" onClick={() => chat.answerPermission(true)}>
            批准
          </button>
          <button
            type="button"
            className="button warn"
            data-testid="permission-full"
            title="批准本次，并将权限模式切换为「自动放行」：后续写文件/执行命令不再询问"
            onClick={chat.allowFullAccess}
          >
            ⚡ 允许完全访问
          </button>
        </div>
      </div>
    </div>
  );
}
