// The chat with a managed tool's own CLI agent, shown in place of the chat: start the agent, send
// lines, watch its output stream in, stop it. Only events of the session this view's own start
// answered count: two views of one tool (two windows, two tabs) never take each other's replies.
import { useCallback, useEffect, useRef, useState } from "react";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { useEvent } from "../../hooks/useEvent";
import { showToast, store } from "../../store";
import { displayName } from "../../tools";
import { ToolIcon } from "../../components/ToolIcon";
import { MessageMarkdown } from "../chat/messages/MessageMarkdown";
import { clockOf } from "../chat/chatRules";
import "./agents.css";

type State = "idle" | "starting" | "running" | "stopped" | "error";
type Line = { id: number; role: "user" | "assistant"; content: string; at: number; pending?: boolean };

// The CLIs that run here with their default permissions, under which they change no file.
const readOnly = new Set(["claude-code", "codex", "gemini-cli"]);

const commands: Record<string, string> = {
  "claude-code": "claude",
  codex: "codex",
  "gemini-cli": "gemini",
  opencode: "opencode",
  openclaw: "openclaw",
  "rederi-agent": "rederi",
};

export function AgentChatView(props: { toolId: string; firstMessage?: string }) {
  const { toolId } = props;
  const name = displayName(toolId);
  const [present, setPresent] = useState<boolean | null>(null);
  const [missingText, setMissingText] = useState("");
  const [state, setState] = useState<State>("idle");
  const [message, setMessage] = useState("");
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [lines, setLines] = useState<Line[]>([]);
  const [streaming, setStreaming] = useState("");
  const [thinking, setThinking] = useState(false);
  const [input, setInput] = useState("");
  const nextId = useRef(1);
  const autoStarted = useRef(false);
  const autoSent = useRef(false);
  const listEnd = useRef<HTMLDivElement>(null);
  // The session this view's start answered, read by the event handlers as it is now; and the
  // "running" messages that came before that answer did (the start sends its status first).
  const ownSession = useRef<string | null>(null);
  const earlyRunning = useRef(new Map<string, string>());
  const starting = useRef(false);

  useEffect(() => {
    let current = true;
    command<boolean>("agent_chat_check", { toolId }).then(
      (found) => {
        if (!current) return;
        setPresent(found);
        if (!found) setMissingText(`${commands[toolId] ?? toolId} 未安装或不在 PATH 中`);
      },
      (failure: unknown) => {
        if (!current) return;
        setPresent(false);
        setMissingText(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [toolId]);

  // Leaving the view (back to the chat, another tool) ends its agent: the session id lives only
  // here, so an agent left running could no longer be reached or stopped.
  const liveSession = useRef<string | null>(null);
  liveSession.current = sessionId;
  useEffect(
    () => () => {
      if (liveSession.current) command("agent_chat_stop", { sessionId: liveSession.current }).catch(() => {});
    },
    [],
  );

  useEffect(() => {
    const timer = setTimeout(() => listEnd.current?.scrollIntoView?.({ block: "end" }), 50);
    return () => clearTimeout(timer);
  }, [lines, streaming]);

  // An agent that ended or was stopped gives no answer to the message it was thinking about: its
  // placeholder goes (a reply still on its way arrives as a line of its own).
  const endThinking = () => {
    setThinking(false);
    setStreaming("");
    setLines((current) => current.filter((line) => !line.pending));
  };

  const ours = (event: { session_id?: string }) => !!ownSession.current && event.session_id === ownSession.current;

  useEvent<{ tool_id: string; token: string; session_id: string }>("agent_chat_token", (event) => {
    if (ours(event)) setStreaming((text) => text + event.token);
  });
  useEvent<{ tool_id: string; full_text: string; session_id: string }>("agent_chat_done", (event) => {
    if (!ours(event)) return;
    setStreaming("");
    setThinking(false);
    setLines((current) => {
      const pending = current.findIndex((line) => line.pending);
      if (pending < 0) return [...current, { id: nextId.current++, role: "assistant", content: event.full_text, at: Date.now() }];
      return current.map((line, index) => (index === pending ? { ...line, content: event.full_text, pending: false } : line));
    });
  });
  useEvent<{ tool_id: string; status: string; message: string; session_id: string }>("agent_chat_status", (event) => {
    if (!ours(event)) {
      // A start under way may hear its own "running" before its answer names the session.
      if (event.tool_id === toolId && event.status === "running" && starting.current) {
        if (earlyRunning.current.size > 16) earlyRunning.current.clear();
        earlyRunning.current.set(event.session_id, event.message);
      }
      return;
    }
    if (event.message) showToast(event.message);
    if (event.status === "running") {
      setState("running");
      setMessage(event.message);
    } else if (event.status === "stopped") {
      setState("stopped");
      endThinking();
      ownSession.current = null;
      setSessionId(null);
    }
  });

  const start = useCallback(async () => {
    setState("starting");
    setMessage("正在启动 Agent...");
    setLines([]);
    setStreaming("");
    ownSession.current = null;
    starting.current = true;
    try {
      const started = await command<string>("agent_chat_start", { toolId, cwd: null });
      ownSession.current = started;
      setSessionId(started);
      setState("running");
      const early = earlyRunning.current.get(started);
      earlyRunning.current.clear();
      setMessage(early ?? "运行中");
      if (early) showToast(early);
    } catch (failure) {
      setState("error");
      setMessage(errorText(failure));
      showToast(`启动失败: ${errorText(failure)}`);
    } finally {
      starting.current = false;
    }
  }, [toolId]);

  const send = useCallback(
    async (text: string) => {
      if (!text.trim() || state !== "running" || !sessionId) return;
      if (thinking) return showToast("Agent 正在思考中，请等待...");
      const placeholder = nextId.current++;
      setLines((current) => [
        ...current,
        { id: nextId.current++, role: "user", content: text, at: Date.now() },
        { id: placeholder, role: "assistant", content: "", at: Date.now(), pending: true },
      ]);
      setThinking(true);
      setInput("");
      try {
        await command("agent_chat_send", { sessionId, message: text });
      } catch (failure) {
        showToast(`发送失败: ${errorText(failure)}`);
        setThinking(false);
        setLines((current) => current.filter((line) => line.id !== placeholder));
      }
    },
    [state, sessionId, thinking],
  );

  const stop = async () => {
    if (sessionId) {
      try {
        await command("agent_chat_stop", { sessionId });
      } catch (failure) {
        showToast(`停止失败: ${errorText(failure)}`);
      }
    }
    setState("idle");
    endThinking();
    ownSession.current = null;
    setSessionId(null);
  };

  // A first message handed over by the chat: start once, then send it when the agent runs.
  useEffect(() => {
    if (props.firstMessage && present && state === "idle" && !autoStarted.current) {
      autoStarted.current = true;
      void start();
    }
  }, [props.firstMessage, present, state, start]);
  useEffect(() => {
    if (!props.firstMessage || state !== "running" || !sessionId || autoSent.current) return;
    autoSent.current = true;
    const timer = setTimeout(() => void send(props.firstMessage ?? ""), 500);
    return () => clearTimeout(timer);
  }, [props.firstMessage, state, sessionId, send]);

  let status: string;
  if (present === null) status = "⏳ 检测中...";
  else if (!present) status = `⚠️ ${missingText || "Agent 未安装"}`;
  else if (state === "running") status = `🟢 ${message || "运行中"}`;
  else if (state === "starting") status = "🟡 启动中...";
  else if (state === "error") status = `🔴 ${message}`;
  else if (state === "stopped") status = "⚫ 已停止";
  else status = "⚪ 未启动";

  return (
    <div className="agent-chat" data-testid="agent-chat">
      <div className="agent-chat-header">
        <button type="button" className="icon-button" title="返回" onClick={() => store.set({ agentChat: null })}>
          ←
        </button>
        <ToolIcon toolId={toolId} size={28} />
        <div className="agent-chat-title">
          <div>{name} · 真实 Agent</div>
          <div className="muted small" data-testid="agent-chat-status">
            {status}
          </div>
          {readOnly.has(toolId) ? (
            <div className="muted small" data-testid="agent-chat-mode" title="以 CLI 的默认权限运行：它不会修改文件或执行改动">
              此 CLI 以只读方式运行
            </div>
          ) : null}
        </div>
        {present && state === "idle" ? (
          <button type="button" className="button small primary" onClick={() => void start()}>
            ▶ 启动 Agent
          </button>
        ) : null}
        {state === "starting" || state === "running" ? (
          <button type="button" className="button small danger-ghost" onClick={() => void stop()}>
            ⏹ 停止
          </button>
        ) : null}
        {state === "stopped" ? (
          <button type="button" className="button small ghost" onClick={() => void start()}>
            ↻ 重新启动
          </button>
        ) : null}
        {state === "error" ? (
          <button type="button" className="button small ghost" onClick={() => void start()}>
            ↻ 重试
          </button>
        ) : null}
      </div>
      <div className="agent-chat-messages" data-testid="agent-chat-messages">
        {!lines.length && state === "starting" ? (
          <div className="agent-chat-empty">
            <div className="agent-chat-empty-icon">⏳</div>
            <p>正在启动 {name}...</p>
          </div>
        ) : null}
        {!lines.length && state !== "starting" ? (
          <div className="agent-chat-empty">
            <div className="agent-chat-empty-icon">🤖</div>
            <h3>真实 Agent 对话模式</h3>
            <p className="muted">直接与 {name} CLI 对话，Agent 使用其自己的 skills、memory 和 system prompt。</p>
            <p className="muted">点击上方「启动 Agent」开始。</p>
          </div>
        ) : null}
        {lines.map((line) => (
          <div key={line.id} className={`agent-chat-line ${line.role}`}>
            <div className="agent-chat-bubble">
              {line.pending ? (
                streaming ? <MessageMarkdown text={streaming} /> : <span className="muted">Agent 思考中...</span>
              ) : line.role === "assistant" ? (
                <MessageMarkdown text={line.content} />
              ) : (
                <span className="agent-chat-user-text">{line.content}</span>
              )}
            </div>
            <div className="agent-chat-meta muted small">
              {clockOf(Math.floor(line.at / 1000))}
              <button
                type="button"
                className="icon-button"
                title="复制"
                onClick={() => void navigator.clipboard?.writeText(line.content).then(() => showToast("已复制"))}
              >
                ⧉
              </button>
            </div>
          </div>
        ))}
        <div ref={listEnd} />
      </div>
      {state === "running" ? (
        <div className="agent-chat-input">
          <textarea
            className="text-input"
            rows={2}
            value={input}
            disabled={thinking}
            placeholder={`向 ${name} 发送消息... (Enter 发送, Shift+Enter 换行)`}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.shiftKey) {
                event.preventDefault();
                void send(input);
              }
            }}
            data-testid="agent-chat-input"
          />
          <button type="button" className="button primary" onClick={() => void send(input)}>
            发送
          </button>
        </div>
      ) : null}
    </div>
  );
}
