// The view "sandbox": a scratch script run in a sandbox session of its own, its output streamed
// line by line. The session lives as long as the view; a reset replaces it.
import { useEffect, useRef, useState } from "react";
import { store } from "../../store";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { useEvent } from "../../hooks/useEvent";
import { sandbox_languages, sandbox_samples, type SandboxLanguage } from "./samples";
import "./sandbox.css";

type Line = { text: string; kind: "out" | "err" | "info" | "system"; key?: number };
type Output = { lines: Line[]; omitted: number };

// The newest lines kept on screen: a script that prints without end would otherwise grow the page
// until it stalls.
export const sandbox_shown_lines = 2_000;
// Lines that arrive meanwhile are drawn together, so a burst costs one render, not one per line.
const flush_delay_ms = 100;
const no_output: Output = { lines: [], omitted: 0 };

export function SandboxView() {
  const [session, setSession] = useState<string | null>(null);
  const [language, setLanguage] = useState<SandboxLanguage>("python");
  const [code, setCode] = useState(sandbox_samples.python);
  const [{ lines, omitted }, setOutput] = useState<Output>(no_output);
  const [exitCode, setExitCode] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const output = useRef<HTMLDivElement>(null);
  const sessionRef = useRef<string | null>(null);
  const pending = useRef<Line[]>([]);
  const flushTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flush = () => {
    if (flushTimer.current !== null) clearTimeout(flushTimer.current);
    flushTimer.current = null;
    const batch = pending.current;
    if (!batch.length) return;
    pending.current = [];
    setOutput((shown) => {
      const all = shown.lines.concat(batch);
      const over = Math.max(0, all.length - sandbox_shown_lines);
      return { lines: over ? all.slice(over) : all, omitted: shown.omitted + over };
    });
  };
  // Each line keeps its number as its key, so dropping the oldest ones redraws none of the others.
  const lineNumber = useRef(0);
  const add = (line: Line) => {
    pending.current.push({ ...line, key: lineNumber.current++ });
    flushTimer.current ??= setTimeout(flush, flush_delay_ms);
  };
  const clear = (first: Line[] = []) => {
    if (flushTimer.current !== null) clearTimeout(flushTimer.current);
    flushTimer.current = null;
    pending.current = [];
    setOutput({ lines: first, omitted: 0 });
  };

  const open = async () => {
    clear();
    setExitCode(null);
    try {
      const id = await command<string>("create_sandbox_session");
      sessionRef.current = id;
      setSession(id);
    } catch (failure) {
      clear([{ text: `✖ 执行失败: ${errorText(failure)}`, kind: "err" }]);
    }
  };
  const close = (id: string | null) => {
    if (id) void command("cleanup_sandbox", { sessionId: id }).catch(() => {});
  };

  useEffect(() => {
    void open();
    return () => {
      if (flushTimer.current !== null) clearTimeout(flushTimer.current);
      close(sessionRef.current);
    };
  }, []);

  useEffect(() => {
    if (output.current) output.current.scrollTop = output.current.scrollHeight;
  }, [lines]);

  const mine = (payload: { session_id: string }) => payload.session_id === sessionRef.current;
  useEvent<{ session_id: string; stream: string; text: string }>("sandbox_output", (payload) => {
    if (!mine(payload)) return;
    if (payload.stream === "stderr") add({ text: `[stderr] ${payload.text}`, kind: "err" });
    else add({ text: payload.text, kind: payload.stream === "system" ? "system" : "out" });
  });
  useEvent<{ session_id: string; script: string }>("sandbox_info", (payload) => {
    if (mine(payload)) add({ text: `$ 运行 ${payload.script}`, kind: "info" });
  });
  useEvent<{ session_id: string; exit_code: number }>("sandbox_done", (payload) => {
    if (!mine(payload)) return;
    setRunning(false);
    setExitCode(payload.exit_code);
    add({ text: `└── 进程退出，代码: ${payload.exit_code}`, kind: "info" });
    flush();
  });

  const run = async () => {
    if (running || !session || !code.trim()) return;
    clear();
    setExitCode(null);
    setRunning(true);
    try {
      await command("execute_sandbox_code", { sessionId: session, code, language, timeoutSecs: 30 });
    } catch (failure) {
      add({ text: `✖ 执行失败: ${errorText(failure)}`, kind: "err" });
    }
    // The command answers once the script has ended, so the run is over even if its end event
    // was lost on the way.
    flush();
    setRunning(false);
  };
  const stop = () => {
    if (session) void command("stop_sandbox", { sessionId: session }).catch(() => {});
    setRunning(false);
  };
  const reset = async () => {
    const old = sessionRef.current;
    sessionRef.current = null;
    close(old);
    await open();
  };

  return (
    <div className="sandbox" data-testid="view-sandbox">
      <header className="sandbox-head">
        <h2>🧰 代码沙箱</h2>
        <div className="sandbox-languages">
          {sandbox_languages.map((entry) => (
            <button
              key={entry.id}
              className={entry.id === language ? "button small" : "button small ghost"}
              data-testid={`sandbox-language-${entry.id}`}
              onClick={() => {
                setLanguage(entry.id);
                setCode(sandbox_samples[entry.id]);
                clear();
                setExitCode(null);
              }}
            >
              {entry.label}
            </button>
          ))}
        </div>
        <button className="icon-button" title="关闭" onClick={() => store.set({ view: "chat" })}>
          ✕
        </button>
      </header>
      <textarea
        className="sandbox-code"
        data-testid="sandbox-code"
        placeholder="在这里编写代码..."
        spellCheck={false}
        readOnly={running}
        value={code}
        onChange={(event) => setCode(event.target.value)}
      />
      <div className="sandbox-actions">
        {running ? (
          <button className="button danger" data-testid="sandbox-stop" onClick={stop}>
            ■️ 停止
          </button>
        ) : (
          <button className="button" data-testid="sandbox-run" disabled={!code.trim() || !session} onClick={() => void run()}>
            ▶ 运行
          </button>
        )}
        <button className="button ghost" data-testid="sandbox-reset" disabled={running} onClick={() => void reset()}>
          🔄 重置
        </button>
        {exitCode !== null ? (
          <span className={exitCode === 0 ? "sandbox-badge ok" : "sandbox-badge error"} data-testid="sandbox-exit">
            退出码: {exitCode}
          </span>
        ) : null}
      </div>
      <div className="sandbox-output always-dark" data-testid="sandbox-output" ref={output}>
        {omitted ? <div className="sandbox-line system">… 前 {omitted} 行输出已省略</div> : null}
        {lines.length ? (
          lines.map((line, index) => (
            <div key={line.key ?? `first-${index}`} className={`sandbox-line ${line.kind}`}>
              {line.text}
            </div>
          ))
        ) : (
          <div className="muted">点击 ▶ 运行 执行代码</div>
        )}
      </div>
    </div>
  );
}
