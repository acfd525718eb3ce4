// The view "orchestrator": one task sent to several agents at once, their independent answers side
// by side, a summary by a chosen main agent, and the stored history of discussions.
import { useEffect, useRef, useState } from "react";
import { command } from "../../ipc/commands";
import type { MultiAgentResult, MultiAgentSession, SubAgentResult } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { showToast, store } from "../../store";
import { DraggablePanel } from "../../components/DraggablePanel";
import { isMissingProvider, missing_config_steps } from "../chat/chatRules";
import { MessageMarkdown } from "../chat/messages/MessageMarkdown";
import { localDateTime } from "../right-panel/glance";
import "./agents.css";

export const orchestrator_agents = [
  { id: "claude-code", name: "Claude Code", color: "#ff6b6b", mark: "🤖" },
  { id: "codex", name: "Codex", color: "#4ecdc4", mark: "💻" },
  { id: "gemini-cli", name: "Gemini", color: "#45b7d1", mark: "🌟" },
  { id: "deepseek-cli", name: "DeepSeek", color: "#96ceb4", mark: "🔍" },
  { id: "openclaw", name: "OpenClaw", color: "#dda0dd", mark: "🦀" },
  { id: "rederi-agent", name: "Rederi", color: "#f7dc6f", mark: "⚡" },
  { id: "qoder-cli", name: "Qoder", color: "#ff9ff3", mark: "🐦" },
  { id: "opencode", name: "OpenCode", color: "#54a0ff", mark: "🔓" },
];

// The records a finished discussion is stored as: the answers in order, then the summary.
export function discussionRecord(task: string, results: SubAgentResult[], mainToolId: string, summary: string, nowMs: number) {
  const id = `ma_${nowMs}`;
  const created_at = Math.floor(nowMs / 1000);
  const session: MultiAgentSession = { id, task, main_tool_id: mainToolId, created_at, updated_at: created_at };
  const rows: MultiAgentResult[] = results.map((result, index) => ({
    id: `${id}_r${index}`,
    session_id: id,
    tool_id: result.tool_id,
    agent_name: result.agent_name,
    content: result.content,
    error: result.error,
    is_summary: false,
    created_at,
  }));
  rows.push({ id: `${id}_sum`, session_id: id, tool_id: mainToolId, agent_name: "主Agent", content: summary, error: null, is_summary: true, created_at });
  return { session, results: rows };
}

function AnswerCard({ result }: { result: { tool_id: string; agent_name: string; content: string; error: string | null } }) {
  const agent = orchestrator_agents.find((item) => item.id === result.tool_id);
  return (
    <div className="orchestrator-card" style={{ borderColor: agent?.color ?? "#555" }} data-testid="orchestrator-answer">
      <div className="orchestrator-card-head">
        <span className="emoji">{agent?.mark ?? "👤"}</span> {result.agent_name}
      </div>
      {result.error ? (
        <div className="orchestrator-error">
          ⚠ {result.error}
          {/* A tool without a usable provider: where to set one up. */}
          {isMissingProvider(result.error) ? `。${missing_config_steps.join("")}` : null}
        </div>
      ) : null}
      {result.content ? <MessageMarkdown text={result.content} /> : <p className="muted">（无内容）</p>}
    </div>
  );
}

export function OrchestratorPanel() {
  const [tab, setTab] = useState<"new" | "history">("new");
  const [selected, setSelected] = useState<string[]>(["claude-code", "codex", "gemini-cli"]);
  const [task, setTask] = useState("");
  const [running, setRunning] = useState(false);
  const [results, setResults] = useState<SubAgentResult[]>([]);
  const [mainTool, setMainTool] = useState("claude-code");
  const [summarizing, setSummarizing] = useState(false);
  const [summary, setSummary] = useState("");
  const [sessions, setSessions] = useState<MultiAgentSession[]>([]);
  const [picked, setPicked] = useState<MultiAgentSession | null>(null);
  const [pickedResults, setPickedResults] = useState<MultiAgentResult[]>([]);
  const end = useRef<HTMLDivElement>(null);
  // The running discussion: its id, which its stop names, and whether the user stopped it.
  const discussion = useRef<{ id: string; stopped: boolean } | null>(null);
  const [stopping, setStopping] = useState(false);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [results, summary]);

  const loadHistory = async () => {
    try {
      setSessions(await command<MultiAgentSession[]>("get_multiagent_sessions", { limit: 20 }));
    } catch (failure) {
      showToast(`加载历史失败: ${errorText(failure)}`);
    }
  };
  useEffect(() => {
    if (tab === "history") void loadHistory();
  }, [tab]);

  const toggle = (id: string) => setSelected((list) => (list.includes(id) ? list.filter((item) => item !== id) : [...list, id]));

  const dispatch = async () => {
    if (!task.trim()) return showToast("请输入任务");
    if (selected.length < 2) return showToast("至少选择 2 个 Agent");
    setResults([]);
    setSummary("");
    setRunning(true);
    setStopping(false);
    const started = { id: `discussion_${Date.now()}`, stopped: false };
    discussion.current = started;
    try {
      setResults(await command<SubAgentResult[]>("run_subagents", { task: task.trim(), toolIds: selected, discussionId: started.id }));
      showToast(started.stopped ? "已停止，保留已返回的回答" : "子Agent 已全部返回");
    } catch (failure) {
      showToast(`派发失败: ${errorText(failure)}`);
    } finally {
      discussion.current = null;
      setRunning(false);
      setStopping(false);
    }
  };

  // Ends the agents' requests; the answers that had come are kept, and no summary is asked for.
  const stop = () => {
    const current = discussion.current;
    if (!current) return;
    current.stopped = true;
    setStopping(true);
    command("stop_chat", { sessionId: current.id }).catch((failure: unknown) => console.error("stop_chat failed", errorText(failure)));
  };

  const summarize = async () => {
    if (!results.length) return showToast("暂无子Agent结果可汇总");
    if (!selected.includes(mainTool)) return showToast("主Agent 必须是已选中的 Agent 之一");
    setSummarizing(true);
    try {
      const text = await command<string>("summarize_discussion", { task: task.trim(), results, mainToolId: mainTool });
      setSummary(text);
      try {
        await command("save_multiagent_session", discussionRecord(task.trim(), results, mainTool, text, Date.now()));
        showToast("已保存到历史记录");
      } catch (failure) {
        console.error("save_multiagent_session failed", errorText(failure));
      }
      showToast("汇总完成");
    } catch (failure) {
      showToast(`汇总失败: ${errorText(failure)}`);
    } finally {
      setSummarizing(false);
    }
  };

  const open = async (session: MultiAgentSession) => {
    setPicked(session);
    try {
      setPickedResults(await command<MultiAgentResult[]>("get_multiagent_results", { sessionId: session.id }));
    } catch (failure) {
      showToast(`加载详情失败: ${errorText(failure)}`);
    }
  };
  const remove = async (session: MultiAgentSession) => {
    try {
      await command("delete_multiagent_session", { sessionId: session.id });
      if (picked?.id === session.id) {
        setPicked(null);
        setPickedResults([]);
      }
      await loadHistory();
      showToast("已删除");
    } catch (failure) {
      showToast(`删除失败: ${errorText(failure)}`);
    }
  };

  const pickedSummary = pickedResults.find((result) => result.is_summary);
  return (
    <DraggablePanel title="🎯 多Agent 协作" onClose={() => store.set({ view: "chat" })} className="orchestrator-panel" testId="view-orchestrator">
      <div className="git-tabs" role="tablist">
        <button type="button" className={tab === "new" ? "active" : ""} onClick={() => setTab("new")}>
          新任务
        </button>
        <button type="button" className={tab === "history" ? "active" : ""} onClick={() => setTab("history")}>
          历史记录
        </button>
      </div>
      {tab === "new" ? (
        <>
          <div className="orchestrator-label">参与 Agent（子Agent）</div>
          <div className="orchestrator-chips">
            {orchestrator_agents.map((agent) => (
              <label
                key={agent.id}
                className={selected.includes(agent.id) ? "orchestrator-chip selected" : "orchestrator-chip"}
                style={selected.includes(agent.id) ? { borderColor: agent.color } : undefined}
              >
                <input type="checkbox" checked={selected.includes(agent.id)} onChange={() => toggle(agent.id)} />
                <span className="emoji">{agent.mark}</span> {agent.name}
              </label>
            ))}
          </div>
          <div className="orchestrator-label">任务</div>
          <textarea
            className="text-input"
            rows={3}
            value={task}
            placeholder="输入要派发给各 Agent 的任务..."
            onChange={(event) => setTask(event.target.value)}
            data-testid="orchestrator-task"
          />
          <div>
            <button type="button" className="button primary" disabled={running || selected.length < 2} onClick={() => void dispatch()}>
              {running ? "派发中..." : "派发任务"}
            </button>
            {running ? (
              <button type="button" className="button soft" disabled={stopping} onClick={stop} data-testid="orchestrator-stop">
                {stopping ? "正在停止..." : "⏹ 停止"}
              </button>
            ) : null}
          </div>
          <div className="orchestrator-label">子Agent 独立回答（互不看见）</div>
          {results.length ? (
            <div className="orchestrator-answers">
              {results.map((result, index) => (
                <AnswerCard key={`${result.tool_id}-${index}`} result={result} />
              ))}
            </div>
          ) : (
            <p className="muted">派发任务后，各 Agent 的回答将在此并行展示</p>
          )}
          <div className="orchestrator-label">主Agent 汇总</div>
          <div className="orchestrator-summary-bar">
            主Agent：
            <select className="text-input" value={mainTool} onChange={(event) => setMainTool(event.target.value)}>
              {orchestrator_agents
                .filter((agent) => selected.includes(agent.id))
                .map((agent) => (
                  <option key={agent.id} value={agent.id}>
                    {agent.name}
                  </option>
                ))}
            </select>
            <button type="button" className="button soft" disabled={summarizing || !results.length} onClick={() => void summarize()}>
              {summarizing ? "汇总中..." : "生成最终汇总"}
            </button>
          </div>
          {summary ? (
            <div className="orchestrator-summary" data-testid="orchestrator-summary">
              <MessageMarkdown text={summary} />
            </div>
          ) : null}
        </>
      ) : (
        <>
          <div className="orchestrator-label">协作历史</div>
          {!sessions.length ? <p className="muted">暂无历史记录</p> : null}
          <ul className="orchestrator-history">
            {sessions.map((session) => (
              <li key={session.id} className={picked?.id === session.id ? "selected" : ""} data-testid="orchestrator-history-entry">
                <button type="button" className="orchestrator-history-open" onClick={() => void open(session)}>
                  <span className="orchestrator-history-task">{session.task}</span>
                  <span className="muted small">
                    {localDateTime(session.created_at)} · {session.main_tool_id}
                  </span>
                </button>
                <button type="button" className="button small danger-ghost" onClick={() => void remove(session)}>
                  删除
                </button>
              </li>
            ))}
          </ul>
          {picked ? (
            <>
              <div className="orchestrator-label">历史详情：{picked.task}</div>
              <div className="orchestrator-answers">
                {pickedResults
                  .filter((result) => !result.is_summary)
                  .map((result) => (
                    <AnswerCard key={result.id} result={result} />
                  ))}
              </div>
              {pickedSummary ? (
                <div className="orchestrator-summary">
                  <MessageMarkdown text={pickedSummary.content} />
                </div>
              ) : null}
            </>
          ) : null}
        </>
      )}
      <div ref={end} />
    </DraggablePanel>
  );
}
