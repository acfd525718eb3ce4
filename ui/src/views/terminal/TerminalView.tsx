// The view "terminal": one terminal for the active tool, over the whole window. The session lives
// as long as the view.
import { useEffect, useRef, useState } from "react";
import { store, useAppState } from "../../store";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { createTerminalWidget } from "./terminalWidget";
import { followTerminal } from "./terminalSession";
import { orderedWriter } from "./orderedWriter";
import { terminal_tools } from "./terminalTools";
import "./terminal.css";

export function TerminalView() {
  const tool = useAppState("activeTool");
  const host = useRef<HTMLDivElement>(null);
  const [connected, setConnected] = useState(false);
  const name = terminal_tools.find((entry) => entry.id === tool)?.name ?? tool;

  useEffect(() => {
    if (!host.current) return;
    const widget = createTerminalWidget(host.current);
    let session: string | null = null;
    let closed = false;
    let stop = () => {};
    const send = orderedWriter((data) => command("write_terminal", { sessionId: session, data }));
    widget.onData((data) => {
      if (session) void send(data).catch(() => {});
    });
    // The shell is told every new size, so its lines wrap where the widget's do.
    const observer = new ResizeObserver(() => {
      const { cols, rows } = widget.fit();
      if (session) void command("resize_terminal", { sessionId: session, cols, rows }).catch(() => {});
    });
    observer.observe(host.current);
    void (async () => {
      const follower = await followTerminal(widget, () => {
        widget.line("");
        widget.line("[进程已退出]", "yellow");
        setConnected(false);
      });
      stop = follower.stop;
      if (closed) return stop();
      try {
        const id = await command<string>("create_terminal_session", { toolId: tool });
        if (closed) return void command("close_terminal", { sessionId: id }).catch(() => {});
        session = id;
        setConnected(true);
        widget.line("[Orvane] 终端已连接...", "cyan");
        follower.attach(id);
        const { cols, rows } = widget.fit();
        void command("resize_terminal", { sessionId: id, cols, rows }).catch(() => {});
      } catch (failure) {
        widget.line(`[错误] 启动失败: ${errorText(failure)}`, "red");
      }
    })();
    return () => {
      closed = true;
      observer.disconnect();
      stop();
      widget.dispose();
      if (session) void command("close_terminal", { sessionId: session }).catch(() => {});
    };
  }, [tool]);

  return (
    <div className="terminal-view always-dark" data-testid="view-terminal">
      <header className="terminal-head">
        <span className={connected ? "terminal-dot on" : "terminal-dot"} />
        <span className="terminal-name">{name}</span>
        <span className="muted small" data-testid="terminal-status">
          {connected ? "已连接" : "未连接"}
        </span>
        <button className="icon-button" title="关闭" onClick={() => store.set({ view: "chat" })}>
          ✕
        </button>
      </header>
      <div className="terminal-host" data-testid="terminal-host" ref={host} />
    </div>
  );
}
