// The chat view's state and every backend call it makes: loading a session, one send at a time with
// its event subscriptions, stopping, permission answers and the approval mode.
import { useCallback, useEffect, useRef, useState } from "react";
import { command, type ChatMessage, type ToolActivity, type ToolApiConfig } from "../../ipc/commands";
import { currentWindow } from "../../ipc/facilities";
import { listen } from "../../ipc/invoke";
import { useEvent } from "../../hooks/useEvent";
import { errorText } from "../../hooks/errorText";
import { previewInPanel, showToast, store, useAppState } from "../../store";
import {
  chatErrorContent,
  isApprovalMode,
  isMissingProvider,
  matchSkills,
  missingConfigText,
  nextApprovalMode,
  qualifiesForPreview,
  skillExecutingText,
  toolExecStatus,
  type ApprovalMode,
  type InstalledSkill,
  type SkillRef,
} from "./chatRules";
import { ofSession, type ChatViewMessage } from "./chatTypes";
import { scheduleFromText, useCronReminders } from "./input/scheduleActions";
import { messageContent, sessionTitle, summaries, type Attachment } from "./input/attachmentRules";
import { default_title } from "./session/tabs";

export type { ChatViewMessage } from "./chatTypes";
export type ToolLogEntry = { round: number; name: string; arguments: string; result_preview: string };
// `diff` is the change summary a file write or edit carries, for the user to see before approving.
export type PermissionRequest = { id: string; tool: string; summary: string; diff?: string };

export const skills_refresh_ms = 30_000;
export const stopped_text = "⏹ 已停止生成";
const load_failure_prefix = "API 配置加载失败: ";
// The backend's refusal of a second answer in a session that is answering.
export const session_answering_text = "该会话正在生成回答，请稍候";

// Time for the next conversation to be drawn before the window is asked to collect the one left.
export const collect_after_leaving_ms = 2_000;
const collectLeftConversation = () => {
  currentWindow().collectGarbage().catch(() => undefined);
};

const nowSeconds = () => Math.floor(Date.now() / 1000);
const logged = (what: string) => (failure: unknown) => console.error(`${what} failed`, errorText(failure));

async function keepExchange(sessionId: string, question: string, answer: string) {
  try {
    await command("send_chat_message", { sessionId, role: "user", content: question });
    await command("send_chat_message", { sessionId, role: "assistant", content: answer });
  } catch (failure) {
    logged("send_chat_message")(failure);
  }
}

const logEntryOf = (row: Partial<ToolActivity>): ToolLogEntry => ({
  round: Number(row.round ?? 0),
  name: row.name ?? "",
  arguments: row.arguments ?? "",
  result_preview: row.result_preview ?? "",
});

const keptSkills = (list: InstalledSkill[]) => list.filter((skill) => !skill.savedOnly);

export function useChat(toolId: string, sessionId: string | null) {
  const [messages, setMessages] = useState<ChatViewMessage[]>([]);
  // The messages shown, for a send to read. No function made in this hook reads `messages` itself:
  // functions made in one draw share its scope, and an effect's cleanup made while one conversation
  // was shown lives on after another opens, so it would keep every message of the old one.
  const shownMessages = useRef(messages);
  shownMessages.current = messages;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // The setup step shown while the tool has no provider it can use; not an error.
  const [hint, setHint] = useState("");
  const [status, setStatus] = useState("");
  const [toolLog, setToolLog] = useState<ToolLogEntry[]>([]);
  const [permission, setPermission] = useState<PermissionRequest | null>(null);
  const [mode, setMode] = useState<ApprovalMode>("ask");
  const [pendingAgentText, setPendingAgentText] = useState("");

  const config = useRef<ToolApiConfig | null>(null);
  const skills = useRef<InstalledSkill[]>([]);
  const subscriptions = useRef<(() => void)[]>([]);
  const snapshot = useRef<{ id: string; content: string } | null>(null);
  const handed = useRef(new Set<string>());
  // Each send has a number; a send that was stopped or replaced no longer touches the view.
  const sendSeq = useRef(0);
  const busyRef = useRef(false);

  const unsubscribeAll = useCallback(() => {
    subscriptions.current.splice(0).forEach((stop) => stop());
  }, []);

  // The tool's provider configuration, whenever the tool changes and whenever the page's providers
  // or tools change (a key saved in the quick configuration, a provider chosen in the quick switch).
  const providers = useAppState("providers");
  const tools = useAppState("tools");
  useEffect(() => {
    let current = true;
    config.current = null;
    command<ToolApiConfig>("get_tool_api_config", { toolId }).then(
      (answer) => {
        if (!current) return;
        config.current = answer;
        setHint("");
        setError((shown) => (shown.startsWith(load_failure_prefix) ? "" : shown));
      },
      (failure: unknown) => {
        if (!current) return;
        config.current = null;
        const text = errorText(failure);
        if (isMissingProvider(text)) setHint(missingConfigText(toolId));
        else setError(`${load_failure_prefix}${text}`);
      },
    );
    return () => {
      current = false;
    };
  }, [toolId, providers, tools]);

  // An answer the backend is still streaming for the session (the page was reloaded, or the view
  // comes back to the session): shown as far as it came, then followed with ⏹ until it ends, when
  // the stored conversation is read again. The subscriptions come first, so no piece falls between
  // the look and the listening.
  const followLiveAnswer = async (id: string, stored: () => Promise<ChatViewMessage[]>, shown: () => boolean) => {
    const seq = sendSeq.current;
    const live = () => shown() && sendSeq.current === seq;
    const placeholderId = `live_${id}`;
    let ended = false;
    const end = () => {
      if (ended || !live()) return;
      ended = true;
      unsubscribeAll();
      busyRef.current = false;
      setBusy(false);
      setStatus("");
      void stored().then((rows) => live() && setMessages(rows), logged("get_chat_messages"));
    };
    const setPlaceholder = (content: string) =>
      setMessages((list) => list.map((message) => (message.id === placeholderId ? { ...message, content } : message)));
    const handlers: Record<string, (payload: Record<string, unknown>) => void> = {
      chat_token: (payload) => {
        const content = String(payload.content ?? "");
        setPlaceholder(content);
        if (content.trim()) setStatus("✍️ 正在生成…");
      },
      chat_status: (payload) => setStatus(String(payload.status ?? "")),
      tool_exec: (payload) => setStatus(toolExecStatus(String(payload.name ?? ""), payload.round as number)),
      chat_done: end,
      chat_error: end,
      chat_stopped: end,
    };
    const stops = await Promise.all(
      Object.entries(handlers).map(([name, handler]) =>
        listen<Record<string, unknown>>(name, (event) => {
          if (live() && ofSession(event.payload, id)) handler(event.payload ?? {});
        }),
      ),
    );
    if (!live()) return stops.forEach((stop) => stop());
    subscriptions.current.push(...stops);
    const [rows, answer] = await Promise.all([
      stored(),
      command<{ answering: boolean; content: string }>("get_live_answer", { sessionId: id }).catch(() => null),
    ]);
    if (!live() || ended) return;
    if (!answer?.answering) {
      unsubscribeAll();
      setMessages(rows);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    if (answer.content.trim()) setStatus("✍️ 正在生成…");
    setMessages([...rows, { id: placeholderId, role: "assistant", content: answer.content, timestamp: nowSeconds() }]);
  };

  // The stored conversation and tool log of the selected session. A send still running for the
  // session shown before goes on in the backend, which keeps its answer; this view lets it go, and
  // follows it again when it comes back to that session.
  useEffect(() => {
    let current = true;
    sendSeq.current++;
    busyRef.current = false;
    setBusy(false);
    setStatus("");
    unsubscribeAll();
    setPendingAgentText("");
    // The last answer's text and the answers handed to the preview belong to the session left.
    snapshot.current = null;
    handed.current.clear();
    if (!sessionId) {
      setMessages([]);
      return;
    }
    const stored = () =>
      command<ChatMessage[]>("get_chat_messages", { sessionId }).then(
        (rows) => rows.map((row): ChatViewMessage => ({ id: row.id, role: row.role, content: row.content, timestamp: row.timestamp })),
      );
    void followLiveAnswer(sessionId, stored, () => current).catch(logged("get_chat_messages"));
    command<ToolActivity[]>("get_tool_activity", { sessionId }).then(
      (rows) => current && setToolLog(rows.map(logEntryOf)),
      logged("get_tool_activity"),
    );
    return () => {
      current = false;
      // The conversation left is garbage once the next one is drawn; the window's script engine
      // would keep it until a full collection that an idle page never causes.
      if (shownMessages.current.length > 0) setTimeout(collectLeftConversation, collect_after_leaving_ms);
    };
  }, [sessionId, unsubscribeAll]);

  // The approval mode and the installed skills, at mount; the skills every 30 s after.
  useEffect(() => {
    command<{ permission_mode?: string }>("get_harness_settings").then((settings) => {
      if (isApprovalMode(settings?.permission_mode)) setMode(settings.permission_mode);
    }, logged("get_harness_settings"));
    const refresh = () =>
      command<InstalledSkill[]>("get_installed_skills").then((list) => {
        skills.current = keptSkills(list);
      }, logged("get_installed_skills"));
    void refresh();
    const timer = setInterval(refresh, skills_refresh_ms);
    return () => {
      clearInterval(timer);
      unsubscribeAll();
    };
  }, [unsubscribeAll]);

  // A prompt of a chat in another session (a scheduled job's, another window's) is not this view's.
  useEvent<PermissionRequest>("permission_request", (request) => {
    if (!ofSession(request, sessionId)) return;
    setPermission({
      id: String(request.id),
      tool: request.tool ?? "",
      summary: request.summary ?? "",
      diff: typeof request.diff === "string" && request.diff !== "" ? request.diff : undefined,
    });
  });
  useEvent<{ id: string }>("permission_resolved", (resolved) => {
    if (!ofSession(resolved, sessionId)) return;
    setPermission((shown) => (shown && shown.id === String(resolved.id) ? null : shown));
  });

  const matchedSkills = async (text: string): Promise<SkillRef[]> => {
    let found = matchSkills(text, skills.current);
    if (!found.length && !skills.current.length) {
      try {
        skills.current = keptSkills(await command<InstalledSkill[]>("get_installed_skills"));
        found = matchSkills(text, skills.current);
      } catch (failure) {
        logged("get_installed_skills")(failure);
      }
    }
    return found;
  };

  // Answers false when nothing was sent (no session, busy, no provider configured yet), so the
  // input can give the text and its files back instead of losing them.
  const send = async (given?: string, attachments: Attachment[] = []): Promise<boolean> => {
    const text = (given ?? "").trim();
    if ((!text && attachments.length === 0) || !sessionId || busyRef.current) return false;
    const seq = ++sendSeq.current;
    busyRef.current = true;
    setBusy(true);
    setError("");

    // A text that names a schedule may become a job instead of a message to the agent.
    const scheduled = text ? await scheduleFromText(text, toolId) : null;
    if (scheduled) {
      const stamp = Date.now();
      setMessages((list) => [
        ...list,
        { id: `opt_${stamp}`, role: "user", content: text, timestamp: nowSeconds() },
        { id: `cron_${stamp}`, role: "assistant", content: scheduled, timestamp: nowSeconds() },
      ]);
      // Stored like any exchange, so the request and its confirmation are still there when the
      // session is shown again.
      void keepExchange(sessionId, text, scheduled);
      busyRef.current = false;
      setBusy(false);
      return true;
    }

    const found = await matchedSkills(text);
    for (const skill of found)
      command<string>("log_skill_invoke", { toolId, skillSlug: skill.slug, skillName: skill.name }).then(
        (id) => console.info("log_skill_invoke", id),
        logged("log_skill_invoke"),
      );

    const stamp = Date.now();
    const content = messageContent(text, attachments);
    const userMessage: ChatViewMessage = {
      id: `opt_${stamp}`,
      role: "user",
      content,
      timestamp: nowSeconds(),
      ...(attachments.length ? { files: summaries(attachments) } : {}),
    };
    // A key saved since the tool was opened (quick configuration) counts: ask again before refusing.
    if (!config.current) config.current = await command<ToolApiConfig>("get_tool_api_config", { toolId }).catch(() => null);
    if (config.current) setHint("");
    if (!config.current) {
      const missing = missingConfigText(toolId);
      setHint(missing);
      showToast(missing);
      busyRef.current = false;
      setBusy(false);
      return false;
    }
    const placeholderId = `ast_${stamp}`;
    const cards: ChatViewMessage[] = found.map((skill) => ({
      id: `skill_${stamp}_${skill.slug}`,
      role: "assistant",
      content: "",
      timestamp: nowSeconds(),
      kind: "skill-invocation",
      skill,
    }));
    setMessages((list) => [...list, userMessage, { id: placeholderId, role: "assistant", content: "", timestamp: nowSeconds() }, ...cards]);
    setToolLog([]);
    unsubscribeAll();

    const live = () => sendSeq.current === seq;
    let refused = false;
    const setPlaceholder = (content: string) =>
      setMessages((list) => list.map((message) => (message.id === placeholderId ? { ...message, content } : message)));
    // A chat_error has already put its message in place of the placeholder; the failed call that
    // follows it changes nothing, so the failure is shown once, in the conversation (not also in the
    // error line below it). What the answer had shown stays above the error, as it is kept with the
    // session.
    let errorShown = false;
    const replacePlaceholder = (content: string) => {
      setStatus("");
      if (errorShown) return;
      errorShown = true;
      const shown = snapshot.current?.id === placeholderId ? snapshot.current.content : "";
      setMessages((list) => [
        ...list.flatMap((message) =>
          message.id !== placeholderId ? [message] : shown.trim() ? [{ ...message, content: shown }] : [],
        ),
        { id: `err_${Date.now()}`, role: "assistant", content, timestamp: nowSeconds() },
      ]);
    };
    const handlers: Record<string, (payload: Record<string, unknown>) => void> = {
      chat_token: (payload) => {
        const content = String(payload.content ?? "");
        setPlaceholder(content);
        snapshot.current = { id: placeholderId, content };
        if (content.trim()) setStatus("✍️ 正在生成…");
      },
      chat_error: (payload) => {
        const failure = String(payload.error ?? "");
        const status = typeof payload.status === "number" ? payload.status : undefined;
        replacePlaceholder(chatErrorContent(failure, config.current, status));
      },
      "skill-executing": (payload) =>
        setPlaceholder(skillExecutingText(Number(payload.count ?? 0), (payload.skills as string[] | undefined) ?? [])),
      // A server that has not answered yet, or a retry that starts: said while it lasts.
      chat_status: (payload) => setStatus(String(payload.status ?? "")),
      tool_exec: (payload) => {
        setToolLog((log) => [...log, logEntryOf(payload as Partial<ToolActivity>)]);
        setStatus(toolExecStatus(String(payload.name ?? ""), payload.round as number));
      },
      chat_done: () => {
        setStatus("");
        const shot = snapshot.current;
        if (shot && shot.id === placeholderId && !handed.current.has(shot.id) && qualifiesForPreview(shot.content)) {
          handed.current.add(shot.id);
          previewInPanel({ id: shot.id, role: "assistant", content: shot.content, timestamp: nowSeconds() });
        }
      },
    };
    try {
      const stops = await Promise.all(
        Object.entries(handlers).map(([name, handler]) =>
          // Only this session's chat: another one streaming meanwhile is not drawn in.
          listen<Record<string, unknown>>(name, (event) => {
            if (live() && ofSession(event.payload, sessionId)) handler(event.payload ?? {});
          }),
        ),
      );
      if (!live()) {
        stops.forEach((stop) => stop());
        return true;
      }
      subscriptions.current.push(...stops);
      // The backend titles a new session with its first message, which holds the files' text after
      // the typed words: such a session is named first, from what was typed or the first file.
      const listed = store.get().sessions.find((entry) => entry.id === sessionId);
      const untitled = listed ? listed.title === default_title : !shownMessages.current.some((message) => message.role === "user");
      if (attachments.length > 0 && untitled)
        await command("rename_chat_session", { sessionId, title: sessionTitle(text, attachments) }).catch(logged("rename_chat_session"));
      await command("stream_chat", { sessionId, toolId, newMessage: content });
    } catch (failure) {
      if (live()) {
        const shown = failure instanceof Error || typeof failure === "string" ? errorText(failure) : JSON.stringify(failure);
        if (shown === session_answering_text) {
          // Another tab (or a send this view left running) is answering in the session: nothing
          // was stored or sent, so the question is withdrawn and goes back into the input.
          const withdrawn = new Set([userMessage.id, placeholderId, ...cards.map((card) => card.id)]);
          setMessages((list) => list.filter((message) => !withdrawn.has(message.id)));
          setError(shown);
          showToast(shown);
          refused = true;
        } else replacePlaceholder(`❌ 发送失败: ${shown}`);
      }
    } finally {
      if (live()) {
        busyRef.current = false;
        setBusy(false);
        setStatus("");
        unsubscribeAll();
      }
    }
    return !refused;
  };

  const stop = () => {
    if (sessionId) command("stop_chat", { sessionId }).catch(logged("stop_chat"));
    sendSeq.current++; // the stopped send's late events and answer are ignored
    busyRef.current = false;
    setBusy(false);
    setStatus("");
    unsubscribeAll();
    setMessages((list) =>
      list.map((message) => (message.role === "assistant" && !message.content && !message.kind ? { ...message, content: stopped_text } : message)),
    );
    setToolLog([]);
  };

  const answerPermission = (approved: boolean) => {
    if (!permission) return;
    setPermission(null);
    command("resolve_permission", { requestId: permission.id, approved }).catch(logged("resolve_permission"));
  };

  const allowFullAccess = () => {
    if (!permission) return;
    setPermission(null);
    setMode("auto");
    command("resolve_permission", { requestId: permission.id, approved: true }).catch(logged("resolve_permission"));
    command("set_harness_settings", { permissionMode: "auto" }).catch(logged("set_harness_settings"));
    showToast("⚡ 已允许完全访问：后续危险操作不再询问（点输入框左下角按钮可切回逐次确认）");
  };

  const cycleMode = () => {
    const next = nextApprovalMode(mode);
    setMode(next);
    command("set_harness_settings", { permissionMode: next }).catch(logged("set_harness_settings"));
  };

  // The agent picker: its message ends the list; the task waits for a card or the fallback link.
  useCronReminders(busyRef, setMessages);

  const openAgentPicker = (agentText: string) => {
    setPendingAgentText(agentText);
    setMessages((list) => [...list, { id: `picker_${Date.now()}`, role: "assistant", content: "", timestamp: nowSeconds(), kind: "agent-picker" }]);
  };

  const sendWithBuiltIn = () => {
    const text = pendingAgentText;
    setMessages([]);
    setTimeout(() => void send(text), 50);
  };

  const requestAgentChat = (agentToolId: string, input: string) =>
    store.set({ agentChat: { toolId: agentToolId, text: pendingAgentText || input } });

  return {
    messages, busy, error, hint, status, toolLog, permission, mode, pendingAgentText,
    send, stop, answerPermission, allowFullAccess, cycleMode, openAgentPicker, sendWithBuiltIn, requestAgentChat,
  };
}

export type ChatState = ReturnType<typeof useChat>;
