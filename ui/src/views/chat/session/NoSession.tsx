// The chat without a selected session: a start button and the session history of the tool.
import { useAppState } from "../../../store";
import { newChat, selectSession } from "../../layout/useSessionActions";
import { clockOf } from "../chatRules";

export function NoSession({ toolName }: { toolName: string }) {
  const sessions = useAppState("sessions");
  return (
    <div className="chat-no-session" data-testid="chat-no-session">
      <div className="chat-no-session-icon">💬</div>
      <h2>与 {toolName} 对话</h2>
      <p className="muted">选择历史会话或点击下方按钮开始聊天</p>
      <button type="button" className="button primary" data-testid="chat-new-session" onClick={() => void newChat()}>
        + 新建对话
      </button>
      {sessions.length > 0 && (
        <div className="chat-history">
          <h4>历史会话</h4>
          {sessions.map((session) => (
            <div key={session.id} className="chat-history-row" data-testid="chat-history-row" onClick={() => selectSession(session.id)}>
              <strong>{session.title || "未命名会话"}</strong>
              <span className="muted small">{session.preview}</span>
              <span className="muted small">
                {session.message_count} 条 · {clockOf(session.updated_at)}
              </span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
