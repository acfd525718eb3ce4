// The conversation: messages with avatar, time and actions, the agent picker, the tool log and the
// error block; it follows its end while the reader stays there (useStickToEnd).
import { memo, useRef, useState } from "react";
import { attachedFiles, cardText, shownContent } from "../input/attachmentRules";
import { ToolIcon } from "../../../components/ToolIcon";
import { previewInPanel, showToastFor, useAppState } from "../../../store";
import { useT } from "../../../i18n/locale";
import { avatarLetter, clockOf, missingConfigLead, missing_config_steps } from "../chatRules";
import { useSessionActions } from "../../layout/useSessionActions";
import { MessageMarkdown, copyText } from "./MessageMarkdown";
import { AgentPicker } from "./AgentPicker";
import { useStickToEnd } from "./useStickToEnd";
import type { ChatState, ChatViewMessage, ToolLogEntry } from "../useChat";

type Props = { chat: ChatState; toolId: string; onEdit: (text: string) => void; input: string };

function UserAvatar() {
  const user = useAppState("user");
  if (user?.avatar_url) return <img className="chat-avatar" src={user.avatar_url} alt="" />;
  return <div className="chat-avatar letter">{avatarLetter(user?.name)}</div>;
}

function ToolLog({ entries }: { entries: ToolLogEntry[] }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="tool-log" data-testid="tool-log">
      <div className="tool-log-head">
        <span>🛠️ Agent 工具调用（{entries.length}）</span>
        <button type="button" className="link-button" onClick={() => setOpen(!open)}>
          {open ? "收起" : "展开"}
        </button>
      </div>
      {open &&
        entries.map((entry, index) => (
          <div key={index} className="tool-log-entry">
            <span className="tool-log-round">R{entry.round}</span>
            <span className="tool-log-name">{entry.name}</span>
            <span className="tool-log-preview">{[...entry.result_preview].slice(0, 120).join("")}</span>
          </div>
        ))}
    </div>
  );
}

export const empty_answer_text = "（模型未返回任何内容）";

// `waiting`: this is the answer of the turn that still runs, so an empty one is still coming.
// Drawn again only when its own props change: each streamed piece and each key typed redraws the
// list, which would otherwise redo every message of the conversation.
const Message = memo(function Message({ message, skillTag, toolId, waiting, onEdit }: { message: ChatViewMessage; skillTag?: string; toolId: string; waiting: boolean; onEdit: Props["onEdit"] }) {
  const t = useT();
  const assistant = message.role === "assistant";
  // A message read back from the stored conversation has no summaries: they come from its text.
  const files = message.files ?? (assistant ? [] : attachedFiles(message.content));
  return (
    <div
      className={`chat-message ${assistant ? "assistant" : "user"}`}
      data-testid={`message-${message.role}`}
      onClick={() => assistant && previewInPanel(message)}
    >
      {assistant ? <ToolIcon toolId={toolId} size={30} /> : <UserAvatar />}
      <div className="chat-bubble-column">
        <div className="chat-bubble" data-testid="message-content">
          {files.some((file) => file.kind !== "image") ? (
            <div className="attachment-cards">
              {files
                .filter((file) => file.kind !== "image")
                .map((file, index) => (
                  <div key={index} className="attachment-card" data-testid="attachment-card">
                    <span title={file.kind === "text" ? "文本文件" : "二进制附件"}>{file.kind === "text" ? "📄" : "📎"}</span>
                    <span>{file.name}</span>
                    <span className="muted small">{cardText(file)}</span>
                  </div>
                ))}
            </div>
          ) : null}
          {message.content ? (
            <MessageMarkdown text={message.files || files.length ? shownContent(message.content, files) : message.content} />
          ) : assistant && !waiting ? (
            // A finished turn whose provider sent no text (or such a stored answer) is not thinking.
            <span className="muted" data-testid="message-empty">
              {empty_answer_text}
            </span>
          ) : (
            <span className="thinking">
              {t("chat.thinking")}
              <span className="dots">
                <i />
                <i />
                <i />
              </span>
            </span>
          )}
        </div>
        <div className="chat-meta" onClick={(event) => event.stopPropagation()}>
          <span>{clockOf(message.timestamp)}</span>
          {skillTag && <span className="skill-tag">⚡ {skillTag}</span>}
          <button type="button" className="link-button" onClick={() => void copyText(message.content, "已复制")}>
            {t("common.copy")}
          </button>
          <button type="button" className="link-button" onClick={() => onEdit(message.content)}>
            重新编辑
          </button>
          <button type="button" className="link-button" onClick={() => showToastFor("分享功能开发中", 2000)}>
            分享
          </button>
        </div>
      </div>
    </div>
  );
});

// The setup step of a tool without a usable provider, its two places as buttons that open them.
function ConfigHint({ toolId }: { toolId: string }) {
  const actions = useSessionActions();
  const [before, configure, middle, choose, after] = missing_config_steps;
  return (
    <div className="chat-message assistant" data-testid="chat-hint">
      <div className="chat-bubble chat-hint">
        💡 {missingConfigLead(toolId)}
        {before}
        <button type="button" className="link-button" data-testid="chat-hint-quick-config" onClick={() => void actions.openQuickConfig()}>
          {configure}
        </button>
        {middle}
        <button type="button" className="link-button" data-testid="chat-hint-quick-switch" onClick={actions.openQuickSwitch}>
          {choose}
        </button>
        {after}
      </div>
    </div>
  );
}

export function MessageList({ chat, toolId, onEdit, input }: Props) {
  const t = useT();
  const list = useRef<HTMLDivElement>(null);
  const { messages, busy, toolLog, error } = chat;
  // The newest message the user sent from this view ("opt_"): a reminder's is not the user's doing.
  let lastQuestion = messages.length - 1;
  while (lastQuestion >= 0 && !(messages[lastQuestion].role === "user" && String(messages[lastQuestion].id).startsWith("opt_"))) lastQuestion--;
  useStickToEnd(list, [messages, toolLog, error, chat.hint, busy], messages[0]?.id, messages[lastQuestion]?.id);

  let lastAnswer = messages.length - 1;
  while (lastAnswer >= 0 && (messages[lastAnswer].role !== "assistant" || messages[lastAnswer].kind)) lastAnswer--;
  return (
    <div className="chat-messages" data-testid="chat-messages" ref={list}>
      {!messages.length && !busy && <p className="muted center chat-empty">{t("chat.empty")}</p>}
      {messages.map((message, index) => {
        if (message.kind === "skill-invocation") return null;
        if (message.kind === "agent-picker")
          return <AgentPicker key={message.id} activeTool={toolId} onCard={(id) => chat.requestAgentChat(id, input)} onBuiltIn={chat.sendWithBuiltIn} />;
        const next = messages[index + 1];
        const skillTag = message.role === "assistant" && next?.kind === "skill-invocation" ? next.skill?.name : undefined;
        const waiting = busy && index >= lastAnswer;
        return <Message key={message.id} message={message} skillTag={skillTag} toolId={toolId} waiting={waiting} onEdit={onEdit} />;
      })}
      {toolLog.length > 0 && <ToolLog entries={toolLog} />}
      {chat.hint && <ConfigHint toolId={toolId} />}
      {error && (
        <div className="chat-message assistant" data-testid="chat-error">
          <div className="chat-bubble error">❌ {error}</div>
        </div>
      )}
    </div>
  );
}
