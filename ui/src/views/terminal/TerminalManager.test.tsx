import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { allByTestId, byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
// The emulator needs a real layout; the manager's logic needs only what it wrote.
const written: string[] = [];
vi.mock("./terminalWidget", () => ({
  createTerminalWidget: () => ({
    write: (text: string) => written.push(text),
    line: (text: string) => written.push(`${text}\n`),
    onData: () => {},
    fit: () => ({ cols: 100, rows: 30 }),
    dispose: () => {},
  }),
}));
globalThis.ResizeObserver ??= class {
  observe() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
const { TerminalManager } = await import("./TerminalManager");

let sessions: { session_id: string; tool_id: string; tool_name: string }[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  written.length = 0;
  sessions = [];
  backend.calls = [];
  backend.answers = {
    list_terminals: () => sessions,
    create_terminal_session: (args: Record<string, unknown>) => {
      const id = `term_${String(args.toolId)}_1767225600123`;
      sessions.push({ session_id: id, tool_id: String(args.toolId), tool_name: String(args.toolId) });
      return id;
    },
    resize_terminal: null,
    write_terminal: null,
    close_terminal: (args: Record<string, unknown>) => {
      sessions = sessions.filter((entry) => entry.session_id !== args.sessionId);
      return null;
    },
  };
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

const dotOn = (tool: string) => byTestId(`terminal-tool-${tool}`)?.querySelector(".terminal-dot.on") != null;

test("switching tools keeps the first session; coming back reattaches instead of starting it twice", async () => {
  await mount(<TerminalManager />);
  await settle();
  await click(byTestId("terminal-tool-claude-code"));
  await settle(100);
  expect(backend.argsOf("create_terminal_session")).toEqual([{ toolId: "claude-code", cwd: null }]);
  expect(backend.argsOf("write_terminal")).toEqual([{ sessionId: "term_claude-code_1767225600123", data: "claude\r" }]);
  backend.emit("terminal_output", { session_id: "term_claude-code_1767225600123", data: "$ " });
  backend.emit("terminal_output", { session_id: "term_other", data: "not mine" });
  expect(written.join("")).toContain("$ ");
  expect(written.join("")).not.toContain("not mine");

  await click(byTestId("terminal-tool-codex"));
  await settle(100);
  expect(dotOn("claude-code")).toBe(true);
  expect(backend.argsOf("close_terminal")).toEqual([]);

  written.length = 0;
  await click(byTestId("terminal-tool-claude-code"));
  await settle(100);
  expect(backend.argsOf("create_terminal_session").length).toBe(2); // claude-code once, codex once
  expect(written.join("")).toContain("[Orvane] 重连到 Claude Code (session: term_claude-code_176...)");
  expect(byTestId("view-terminal-manager")?.textContent).toContain("共 2/8 运行中");

  await click(byTestId("terminal-tool-claude-code")); // the shown tool again: closed
  await settle();
  expect(backend.argsOf("close_terminal")).toEqual([{ sessionId: "term_claude-code_1767225600123" }]);
  expect(dotOn("claude-code")).toBe(false);
  expect(allByTestId("terminal-tool-dot").filter((dot) => dot.classList.contains("on")).length).toBe(1);
});

test("a terminal shown again starts with what its session printed, also while another was shown, once", async () => {
  const id = "term_claude-code_1767225600999"; // its own id: the kept texts outlive a test
  backend.answers.create_terminal_session = (args: Record<string, unknown>) => {
    const session_id = args.toolId === "claude-code" ? id : `term_${String(args.toolId)}_1`;
    sessions.push({ session_id, tool_id: String(args.toolId), tool_name: String(args.toolId) });
    return session_id;
  };
  await mount(<TerminalManager />);
  await settle();
  await click(byTestId("terminal-tool-claude-code"));
  await settle(100);
  backend.emit("terminal_output", { session_id: id, data: "第一屏\r\n$ " });
  await click(byTestId("terminal-tool-codex"));
  await settle(100);
  backend.emit("terminal_output", { session_id: id, data: "后台输出" });

  written.length = 0;
  await click(byTestId("terminal-tool-claude-code"));
  await settle(100);
  backend.emit("terminal_output", { session_id: id, data: "之后" });
  const shown = written.join("");
  expect(shown).toMatch(/^第一屏\r\n\$ 后台输出\r\n\[Orvane\] 重连到 Claude Code/);
  expect(shown.endsWith("之后")).toBe(true);
  expect(shown.split("后台输出")).toHaveLength(2);
});

test("a shown terminal whose process ended offers a new start on its card instead of a stop", async () => {
  await mount(<TerminalManager />);
  await settle();
  await click(byTestId("terminal-tool-claude-code"));
  await settle(100);
  const action = () => byTestId("terminal-tool-claude-code")?.querySelector(".terminal-action")?.textContent;
  expect(action()).toBe("⏹");
  sessions = [];
  backend.emit("terminal_exit", { session_id: "term_claude-code_1767225600123" });
  await settle();
  expect(byTestId("terminal-status")?.textContent).toBe("已断开");
  expect(action()).toBe("▶");

  await click(byTestId("terminal-tool-claude-code"));
  await settle(100);
  expect(backend.argsOf("create_terminal_session")).toHaveLength(2);
  expect(backend.argsOf("close_terminal")).toEqual([]);
  expect(action()).toBe("⏹");
});

test("the connected line stands above the shell's first prompt, which came before the session's id", async () => {
  backend.answers.create_terminal_session = () => {
    backend.emit("terminal_output", { session_id: "term_codex_1", data: "$ " });
    sessions.push({ session_id: "term_codex_1", tool_id: "codex", tool_name: "codex" });
    return "term_codex_1";
  };
  await mount(<TerminalManager />);
  await settle();
  await click(byTestId("terminal-tool-codex"));
  await settle(100);
  expect(written.join("")).toContain("[Orvane] Codex CLI 已连接\n$ ");
});

test("a GUI tool gets the notice and no command is typed; a failed start says why", async () => {
  backend.answers.create_terminal_session = new Error("未知工具");
  await mount(<TerminalManager />);
  await settle();
  await click(byTestId("terminal-tool-claude-desktop"));
  await settle(100);
  expect(written.join("")).toContain("[Orvane] Claude Desktop 是 GUI 应用，请在系统程序列表中启动");
  expect(written.join("")).toContain("[错误] 启动失败: 未知工具");
  expect(byTestId("terminal-status")?.textContent).toBe("已断开");
  expect(backend.argsOf("write_terminal")).toEqual([]);
});
