// The agent's request to run a dangerous operation, answered once. It takes the focus when a
// request arrives, so the keyboard reaches its buttons first; Escape cancels.
import { Modal } from "../../components/Modal";
import type { ChatState } from "./useChat";

export function PermissionDialog({ chat }: { chat: ChatState }) {
  const request = chat.permission;
  if (!request) return null;
  return (
    // A new request is a new dialog: it takes the focus again.
    <Modal
      key={request.id}
      maskClassName="overlay permission-overlay"
      className="dialog permission-dialog"
      testId="permission-dialog"
      onEscape={() => chat.answerPermission(false)}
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
    </Modal>
  );
}
