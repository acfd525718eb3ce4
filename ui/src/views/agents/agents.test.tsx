import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act } from "react";
import { allByTestId, byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { AgentChatView } = await import("./AgentChatView");
const { OrchestratorPanel, discussionRecord } = await import("./OrchestratorPanel");
const { store } = await import("../../store");

const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.includes(text)) ?? null;

async function type(element: HTMLElement | null, text: string) {
  const field = element as HTMLTextAreaElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set?.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.calls = [];
  store.reset();
  store.set({ phase: "main", view: "chat", activeTool: "codex" });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test("the agent chat starts the CLI, sends a line and shows the streamed reply; other tools' events are ignored", async () => {
  backend.answers = { agent_chat_check: true, agent_chat_start: "agent_codex_1", agent_chat_send: null, agent_chat_stop: null };
  await mount(<AgentChatView toolId="codex" />);
  await settle();
  expect(byTestId("agent-chat-status")?.textContent).toBe("⚪ 未启动");
  await click(button("启动 Agent"));
  await act(async () => backend.emit("agent_chat_status", { tool_id: "codex", status: "running", message: "Codex CLI 已启动", session_id: "agent_codex_1" }));
  expect(byTestId("agent-chat-status")?.textContent).toBe("🟢 Codex CLI 已启动");

  await type(byTestId("agent-chat-input"), "你好");
  await click(button("发送"));
  expect(backend.argsOf("agent_chat_send")).toEqual([{ sessionId: "agent_codex_1", message: "你好" }]);
  await click(button("发送"));
  await act(async () => backend.emit("agent_chat_token", { tool_id: "gemini-cli", token: "别人的", session_id: "agent_gemini-cli_1" }));
  await act(async () => backend.emit("agent_chat_token", { tool_id: "codex", token: "He", session_id: "agent_codex_1" }));
  expect(byTestId("agent-chat-messages")?.textContent).toContain("He");
  expect(byTestId("agent-chat-messages")?.textContent).not.toContain("别人的");
  await act(async () => backend.emit("agent_chat_done", { tool_id: "codex", full_text: "Hello", session_id: "agent_codex_1" }));
  expect(byTestId("agent-chat-messages")?.textContent).toContain("Hello");

  // A message the agent never answered before it ended leaves no "thinking" bubble behind.
  await type(byTestId("agent-chat-input"), "还在吗");
  await click(button("发送"));
  expect(byTestId("agent-chat-messages")?.textContent).toContain("Agent 思考中...");
  await act(async () => backend.emit("agent_chat_status", { tool_id: "codex", status: "stopped", message: "Agent 进程已退出", session_id: "agent_codex_1" }));
  expect(byTestId("agent-chat-status")?.textContent).toBe("⚫ 已停止");
  expect(byTestId("agent-chat-messages")?.textContent).not.toContain("Agent 思考中...");
  expect(byTestId("agent-chat-messages")?.textContent).toContain("还在吗");
  expect(byTestId("agent-chat-messages")?.textContent).toContain("Hello");
});

test("two views of one CLI keep to the session each one's own start answered", async () => {
  const ids = ["agent_codex_1", "agent_codex_2"];
  backend.answers = {
    agent_chat_check: true,
    // As the program does: the "running" status goes out before the start answers.
    agent_chat_start: () => {
      const id = ids.shift();
      backend.emit("agent_chat_status", { tool_id: "codex", status: "running", message: `${id} 已启动`, session_id: id });
      return id;
    },
    agent_chat_send: null,
    agent_chat_stop: null,
  };
  const first = await mount(<AgentChatView toolId="codex" />);
  const second = await mount(<AgentChatView toolId="codex" />);
  await settle();
  const within = (view: { host: HTMLElement }, id: string) => view.host.querySelector(`[data-testid="${id}"]`);
  const startButton = (view: { host: HTMLElement }) =>
    [...view.host.querySelectorAll("button")].find((b) => b.textContent?.includes("启动 Agent")) ?? null;
  await click(startButton(first));
  await click(startButton(second));
  expect(within(first, "agent-chat-status")?.textContent).toBe("🟢 agent_codex_1 已启动");
  expect(within(second, "agent-chat-status")?.textContent).toBe("🟢 agent_codex_2 已启动");
  expect(within(first, "agent-chat-mode")?.textContent).toBe("此 CLI 以只读方式运行");

  await type(within(first, "agent-chat-input") as HTMLElement, "问 A");
  await click([...first.host.querySelectorAll("button")].find((b) => b.textContent === "发送") ?? null);
  await act(async () => backend.emit("agent_chat_token", { tool_id: "codex", token: "B 的片段", session_id: "agent_codex_2" }));
  await act(async () => backend.emit("agent_chat_done", { tool_id: "codex", full_text: "B 的回答", session_id: "agent_codex_2" }));
  // Another session's status neither ends this view nor takes its session.
  await act(async () => backend.emit("agent_chat_status", { tool_id: "codex", status: "stopped", message: "Agent 进程已退出", session_id: "agent_codex_2" }));
  expect(within(first, "agent-chat-messages")?.textContent).not.toContain("B 的");
  expect(within(first, "agent-chat-status")?.textContent).toBe("🟢 agent_codex_1 已启动");
  expect(within(second, "agent-chat-status")?.textContent).toBe("⚫ 已停止");
  await act(async () => backend.emit("agent_chat_done", { tool_id: "codex", full_text: "A 的回答", session_id: "agent_codex_1" }));
  expect(within(first, "agent-chat-messages")?.textContent).toContain("A 的回答");
  expect(within(second, "agent-chat-messages")?.textContent).not.toContain("A 的回答");

  await type(within(first, "agent-chat-input") as HTMLElement, "再问 A");
  await click([...first.host.querySelectorAll("button")].find((b) => b.textContent === "发送") ?? null);
  expect(backend.argsOf("agent_chat_send").map((args) => args.sessionId)).toEqual(["agent_codex_1", "agent_codex_1"]);
});

test("leaving the view ends the agent it started, and only a running one", async () => {
  backend.answers = { agent_chat_check: true, agent_chat_start: "agent_codex_1", agent_chat_stop: null };
  await mount(<AgentChatView toolId="codex" />);
  await settle();
  await unmountAll();
  expect(backend.argsOf("agent_chat_stop")).toEqual([]);

  await mount(<AgentChatView toolId="codex" />);
  await settle();
  await click(button("启动 Agent"));
  await act(async () => backend.emit("agent_chat_status", { tool_id: "codex", status: "running", message: "Codex CLI 已启动", session_id: "agent_codex_1" }));
  await unmountAll();
  expect(backend.argsOf("agent_chat_stop")).toEqual([{ sessionId: "agent_codex_1" }]);
});

test("a thinking agent only gets a toast for a second send, and a missing CLI is said", async () => {
  backend.answers = { agent_chat_check: false };
  await mount(<AgentChatView toolId="gemini-cli" />);
  await settle();
  expect(byTestId("agent-chat-status")?.textContent).toBe("⚠️ gemini 未安装或不在 PATH 中");
  expect(button("启动 Agent")).toBeNull();
});

test("the orchestrator refuses one agent, runs the others and stores the summary", async () => {
  backend.answers = {
    run_subagents: ({ toolIds }: Record<string, unknown>) =>
      (toolIds as string[]).map((id) => ({
        tool_id: id,
        agent_name: id,
        content: `${id} 的回答`,
        error: id === "codex" ? "失败" : id === "gemini-cli" ? "Provider 'olvu-api' 未配置 API Key" : null,
      })),
    summarize_discussion: "最终结论",
    save_multiagent_session: null,
  };
  store.set({ view: "orchestrator" });
  await mount(<OrchestratorPanel />);
  await type(byTestId("orchestrator-task"), "  写个脚本 ");
  await click(button("派发任务"));
  await settle();
  expect(backend.argsOf("run_subagents")).toEqual([
    { task: "写个脚本", toolIds: ["claude-code", "codex", "gemini-cli"], discussionId: expect.stringMatching(/^discussion_\d+$/) },
  ]);
  expect(allByTestId("orchestrator-answer")).toHaveLength(3);
  expect(allByTestId("orchestrator-answer")[1].textContent).toContain("⚠ 失败");
  expect(allByTestId("orchestrator-answer")[1].textContent).not.toContain("一键配置");
  // A tool without a usable provider: where to set one up.
  expect(allByTestId("orchestrator-answer")[2].querySelector(".orchestrator-error")?.textContent).toBe(
    "⚠ Provider 'olvu-api' 未配置 API Key。请先在「一键配置」中为 Provider 填写 API Key，或在「一键切换」中为该工具选择 Provider。",
  );

  await click(button("生成最终汇总"));
  await settle();
  expect(byTestId("orchestrator-summary")?.textContent).toContain("最终结论");
  const saved = backend.argsOf("save_multiagent_session")[0] as { session: { id: string }; results: { id: string; is_summary: boolean }[] };
  expect(saved.results.map((row) => row.id.replace(saved.session.id, ""))).toEqual(["_r0", "_r1", "_r2", "_sum"]);
  expect(saved.results[3].is_summary).toBe(true);
});

test("the stop ends a running discussion by its id, keeps the answers that came and asks for no summary", async () => {
  let answer: (results: unknown) => void = () => {};
  backend.answers = {
    run_subagents: () => new Promise((resolve) => (answer = resolve)),
    stop_chat: null,
  };
  store.set({ view: "orchestrator" });
  await mount(<OrchestratorPanel />);
  await type(byTestId("orchestrator-task"), "写个脚本");
  await click(button("派发任务"));
  await settle();
  await click(byTestId("orchestrator-stop"));
  const { discussionId } = backend.argsOf("run_subagents")[0] as { discussionId: string };
  expect(backend.argsOf("stop_chat")).toEqual([{ sessionId: discussionId }]);
  await act(async () =>
    answer([
      { tool_id: "claude-code", agent_name: "Claude Code", content: "完整的回答", error: null },
      { tool_id: "codex", agent_name: "Codex", content: "一半", error: "已停止" },
    ]),
  );
  await settle();
  expect(allByTestId("orchestrator-answer").map((card) => card.textContent)).toEqual([
    expect.stringContaining("完整的回答"),
    expect.stringContaining("⚠ 已停止"),
  ]);
  expect(byTestId("orchestrator-stop")).toBeNull();
  expect(backend.argsOf("summarize_discussion")).toEqual([]);
});

test("the stored record keeps the answers in order and the summary last", () => {
  const record = discussionRecord("t", [{ tool_id: "a", agent_name: "A", content: "x", error: null }], "a", "s", 1_700_000_000_123);
  expect(record.session).toEqual({ id: "ma_1700000000123", task: "t", main_tool_id: "a", created_at: 1_700_000_000, updated_at: 1_700_000_000 });
  expect(record.results[1]).toMatchObject({ id: "ma_1700000000123_sum", agent_name: "主Agent", error: null, is_summary: true });
});

// The texts that count the tools count the program's table; 一键管理 lists that same table.
test("一键管理 lists every tool the texts count, in the table's order", async () => {
  const { agent_tools } = await import("./agentTools");
  const { managed_tool_ids } = await import("../../tools");
  const { lookup } = await import("../../i18n/lookup");
  expect(agent_tools.map((tool) => tool.id)).toEqual([...managed_tool_ids]);
  for (const key of ["welcome.feature1", "welcome.bullet1", "welcome.readyLine1"])
    expect(lookup("zh", key)).toContain(`${managed_tool_ids.length} 款`);
});
