// The view "terminal-manager": one embedded terminal per managed tool. Switching the shown tool
// keeps the other sessions running; the list of running ones comes from the backend every 3 s.
import { useEffect, useRef, useState } from "react";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { createTerminalWidget, type TerminalWidget } from "./terminalWidget";
import { followTerminal, keepTerminalHistory, terminalHistory, type TerminalFollower } from "./terminalSession";
import { orderedWriter } from "./orderedWriter";
import { terminal_tools, type TerminalEntry, type TerminalToolEntry } from "./terminalTools";
import "./terminal.css";

type Shown = { tool: TerminalToolEntry; widget: TerminalWidget; follower: TerminalFollower | null; closed: boolean };

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function TerminalManager() {
  const [running, setRunning] = useState<TerminalEntry[]>([]);
  const [shownId, setShownId] = useState<string | null>(null);
  const [status, setStatus] = useState("运行中");
  const [cwd, setCwd] = useState("");
  const host = useRef<HTMLDivElement>(null);
  const shown = useRef<Shown | null>(null);

  const refresh = async () => {
    try {
      setRunning(await command<TerminalEntry[]>("list_terminals"));
    } catch {
      // the list stays as it was
    }
  };

  const sizeOf = (current: Shown) => {
    const session = current.follower?.session();
    const { cols, rows } = current.widget.fit();
    if (session) void command("resize_terminal", { sessionId: session, cols, rows }).catch(() => {});
  };

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), 3000);
    const observer = new ResizeObserver(() => {
      if (shown.current) sizeOf(shown.current);
    });
    if (host.current) observer.observe(host.current);
    return () => {
      clearInterval(timer);
      observer.disconnect();
      detach();
    };
  }, []);

  // Ends the shown terminal's subscriptions and widget; its backend session keeps running.
  const detach = () => {
    const current = shown.current;
    shown.current = null;
    if (!current) return;
    current.closed = true;
    current.follower?.stop();
    current.widget.dispose();
  };

  const close = async () => {
    const session = shown.current?.follower?.session();
    detach();
    setShownId(null);
    if (session) await command("close_terminal", { sessionId: session }).catch(() => {});
    await refresh();
  };

  const show = async (tool: TerminalToolEntry) => {
    // The shown tool's card stops it while it runs; once its process ended the card starts it anew.
    if (shownId === tool.id && status === "运行中") return close();
    detach();
    setShownId(tool.id);
    setStatus("运行中");
    await pause(50);
    if (!host.current) return;
    host.current.innerHTML = "";
    const widget = createTerminalWidget(host.current);
    const current: Shown = { tool, widget, follower: null, closed: false };
    shown.current = current;
    await keepTerminalHistory();
    const follower = await followTerminal(widget, () => {
      widget.line(`[${tool.name} 进程已退出]`, "yellow");
      setStatus("已断开");
      setRunning((list) => list.filter((entry) => entry.tool_id !== tool.id));
    });
    if (current.closed) return follower.stop();
    current.follower = follower;
    const send = orderedWriter((data) => command("write_terminal", { sessionId: follower.session(), data }));
    widget.onData((data) => {
      if (follower.session()) void send(data).catch(() => {});
    });
    const existing = running.find((entry) => entry.tool_id === tool.id);
    if (existing) {
      const past = terminalHistory(existing.session_id);
      if (past) widget.write(past.endsWith("\n") ? past : `${past}\r\n`);
      widget.line(`[Orvane] 重连到 ${tool.name} (session: ${existing.session_id.slice(0, 20)}...)`, "green");
      follower.attach(existing.session_id, false);
      sizeOf(current);
      return;
    }
    widget.line(`[Orvane] 正在启动 ${tool.name}...`, "cyan");
    const folder = cwd.trim();
    if (folder) widget.line(`[Orvane] 工作目录: ${folder}`, "grey");
    try {
      const session = await command<string>("create_terminal_session", { toolId: tool.id, cwd: folder || null });
      if (current.closed) return;
      // Above what the shell printed meanwhile (its first prompt), not after it.
      widget.line(`[Orvane] ${tool.name} 已连接`, "green");
      follower.attach(session);
      sizeOf(current);
      if (tool.gui) {
        widget.line(`[Orvane] ${tool.name} 是 GUI 应用，请在系统程序列表中启动`, "yellow");
        widget.line("[Orvane] 提示: 可在下方终端手动执行 CLI 命令（如 npm 命令）", "grey");
      } else {
        // Enter on a terminal is a carriage return; the shell starts the tool.
        await send(`${tool.command}\r`);
      }
      await refresh();
    } catch (failure) {
      if (current.closed) return;
      // Nothing runs: the header must not go on saying it does.
      setStatus("已断开");
      if (tool.gui) widget.line(`[Orvane] ${tool.name} 是 GUI 应用，请在系统程序列表中启动`, "yellow");
      widget.line(`[错误] 启动失败: ${errorText(failure)}`, "red");
    }
  };

  const shownTool = terminal_tools.find((tool) => tool.id === shownId);
  const isRunning = (id: string) => running.some((entry) => entry.tool_id === id);
  return (
    <div className="terminal-manager" data-testid="view-terminal-manager">
      <aside className="terminal-side">
        <header className="terminal-side-head">
          <div>
            <h2>终端管理</h2>
            <div className="muted small">在 Orvane 内嵌启动 AI CLI 工具</div>
          </div>
          <button className="icon-button" title="刷新状态" onClick={() => void refresh()}>
            ↻
          </button>
        </header>
        <label className="terminal-cwd" title="设置终端启动时的工作目录">
          <span>工作目录:</span>
          <input data-testid="terminal-cwd" placeholder="留空则使用用户主目录" value={cwd} onChange={(event) => setCwd(event.target.value)} />
          {cwd ? (
            <button className="icon-button" title="清空，使用默认目录" onClick={() => setCwd("")}>
              ✕
            </button>
          ) : null}
        </label>
        <ul className="terminal-tools">
          {terminal_tools.map((tool) => (
            <li
              key={tool.id}
              data-testid={`terminal-tool-${tool.id}`}
              className={tool.id === shownId ? "terminal-tool selected" : "terminal-tool"}
              onClick={() => void show(tool)}
            >
              <span className={isRunning(tool.id) ? "terminal-dot on" : "terminal-dot"} data-testid="terminal-tool-dot" />
              <div className="terminal-tool-main">
                <div className="terminal-name">{tool.name}</div>
                <div className="muted small">{tool.id}</div>
              </div>
              <span className="terminal-action">{tool.id === shownId && status === "运行中" ? "⏹" : isRunning(tool.id) ? "●" : "▶"}</span>
            </li>
          ))}
        </ul>
        <footer className="muted small">
          共 {terminal_tools.filter((tool) => isRunning(tool.id)).length}/{terminal_tools.length} 运行中
        </footer>
      </aside>
      <section className="terminal-area always-dark">
        {shownTool ? (
          <header className="terminal-head">
            <span className={status === "运行中" ? "terminal-dot on" : "terminal-dot"} />
            <span className="terminal-name">{shownTool.name}</span>
            <span className="muted small" data-testid="terminal-status">
              {status}
            </span>
            <button className="icon-button" title="关闭终端" onClick={() => void close()}>
              ✕
            </button>
          </header>
        ) : (
          <div className="terminal-empty">
            <div className="terminal-empty-icon">⚡</div>
            <div>选择左侧工具启动终端</div>
            <div className="muted small">点击工具卡片即可在 Orvane 内嵌运行</div>
          </div>
        )}
        <div className="terminal-host" data-testid="terminal-host" ref={host} hidden={!shownTool} />
      </section>
    </div>
  );
}
