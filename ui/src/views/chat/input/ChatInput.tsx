// The input: a growing text area with a drag handle, the slash popup, the send/stop button, the
// approval switch and the disclaimer; the status line with a spinner above it.
import { useRef, useState, type KeyboardEvent } from "react";
import { showToast } from "../../../store";
import { useT } from "../../../i18n/locale";
import { agentTextOf, slash_commands, slashEntryIndex, slashPopupOpens, type ApprovalMode, type SlashCommand } from "../chatRules";
import type { ChatState } from "../useChat";
import { InputExtras, PendingAttachments, useAttachments } from "./InputExtras";
import { ChatProviderPicker } from "../ChatProviderPicker";

const approval_labels: Record<ApprovalMode, string> = {
  ask: "🔒 工具审批：逐次确认",
  once: "⏱ 本次运行放行",
  auto: "⚡ 工具审批：自动放行",
};

const grow_limit = 150;
const min_height = 38;
const max_height = 500;

type Props = {
  chat: ChatState;
  toolId: string;
  toolName: string;
  input: string;
  setInput: (text: string) => void;
  inputRef: React.RefObject<HTMLTextAreaElement | null>;
  onView: (view: string) => void;
};

export function ChatInput({ chat, toolId, toolName, input, setInput, inputRef, onView }: Props) {
  const t = useT();
  const commands = slash_commands[toolId] ?? [];
  // index -1: no entry matches what was typed, and Enter keeps the text.
  const [popup, setPopup] = useState<{ open: boolean; index: number }>({ open: false, index: 0 });
  const [height, setHeight] = useState<number | null>(null);
  const drag = useRef<{ y: number; height: number } | null>(null);
  const files = useAttachments();

  const change = (text: string) => {
    setInput(text);
    setPopup({ open: slashPopupOpens(text, commands), index: slashEntryIndex(text, commands) });
    const area = inputRef.current;
    if (area && height === null) {
      area.style.height = "auto";
      area.style.height = `${Math.min(area.scrollHeight, grow_limit)}px`;
    }
  };

  const choose = (entry: SlashCommand) => {
    const typed = input;
    setInput("");
    setPopup({ open: false, index: 0 });
    if (entry.picker) chat.openAgentPicker(agentTextOf(typed));
    else if (entry.view) onView(entry.view);
  };

  // The box grew with the text; once it is sent the box is one line again (a height the user
  // dragged stays).
  const shrink = () => {
    if (inputRef.current && height === null) inputRef.current.style.height = "";
  };

  const send = () => {
    const text = input;
    const taken = files.take();
    setInput("");
    shrink();
    void chat.send(text, taken).then((sent) => {
      if (sent) return;
      // Nothing went out (no provider configured yet): the question is not lost. Text typed
      // meanwhile stays as it is.
      if (!inputRef.current?.value) setInput(text);
      files.restore(taken);
    });
  };

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (popup.open) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setPopup({ open: true, index: Math.min(Math.max(popup.index + step, 0), commands.length - 1) });
      } else if (event.key === "Enter" || event.key === "Tab") {
        event.preventDefault();
        const entry = commands[popup.index];
        if (entry) choose(entry);
        else setPopup({ open: false, index: -1 });
      } else if (event.key === "Escape") {
        event.preventDefault();
        setPopup({ open: false, index: 0 });
      }
      return;
    }
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  const startDrag = (event: React.PointerEvent) => {
    drag.current = { y: event.clientY, height: inputRef.current?.offsetHeight || min_height };
    const move = (moved: PointerEvent) => {
      if (!drag.current) return;
      setHeight(Math.min(max_height, Math.max(min_height, drag.current.height + drag.current.y - moved.clientY)));
    };
    const up = () => {
      drag.current = null;
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const canSend = input.trim().length > 0 || files.attachments.length > 0;
  return (
    <div className="chat-input-area">
      {chat.status && (
        <div className="chat-status" data-testid="chat-status">
          <span className="spinner" />
          {chat.status}
        </div>
      )}
      {popup.open && (
        <div className="slash-popup" data-testid="slash-popup">
          {commands.map((entry, index) => (
            <div
              key={entry.command}
              className={`slash-entry${index === popup.index ? " active" : ""}`}
              ref={(node) => {
                if (node && index === popup.index) node.scrollIntoView?.({ block: "nearest" });
              }}
              data-testid={`slash-${entry.command.slice(1)}`}
              onMouseEnter={() => setPopup({ open: true, index })}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => choose(entry)}
            >
              <span className="slash-command">{entry.command}</span>
              <span className="muted small">{entry.description}</span>
            </div>
          ))}
        </div>
      )}
      <PendingAttachments files={files} />
      <div className="chat-input-box">
        <div className="chat-resize" data-testid="chat-resize" onPointerDown={startDrag} />
        <textarea
          ref={inputRef}
          rows={1}
          value={input}
          data-testid="chat-input"
          disabled={chat.busy}
          placeholder={`向 ${toolName} 发送消息… 输入 / 查看命令`}
          style={height === null ? undefined : { height }}
          onChange={(event) => change(event.target.value)}
          onKeyDown={keyDown}
          onPaste={(event) => {
            if ([...event.clipboardData.items].some((item) => item.type.startsWith("image/"))) {
              event.preventDefault();
              showToast("图片暂不支持发送，请发送文字");
            }
          }}
        />
        {chat.busy ? (
          <button type="button" className="send-button stop" data-testid="chat-stop" title={t("chat.stop")} onClick={chat.stop}>
            ⏹
          </button>
        ) : (
          <button type="button" className="send-button" data-testid="chat-send" title={t("chat.send")} disabled={!canSend} onClick={send}>
            ↑
          </button>
        )}
      </div>
      <div className="chat-input-footer">
        <button
          type="button"
          className="approval-switch"
          data-testid="approval-switch"
          title="切换 Agent 危险操作（写文件/执行命令）审批模式：逐次确认 → 本次运行一次性放行（重启恢复）→ 永久自动放行"
          onClick={chat.cycleMode}
        >
          {approval_labels[chat.mode]}
        </button>
        <InputExtras files={files} onVoiceText={(text) => setInput(input + text)} />
        <ChatProviderPicker toolId={toolId} />
        <span className="muted small">{t("chat.disclaimer")}</span>
      </div>
    </div>
  );
}
