import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act } from "react";
import { allByTestId, byTestId, click, FakeBackend, mount, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { McpDialog } = await import("./McpDialog");
const { store } = await import("../../store");

async function type(element: Element | null, text: string) {
  const input = element as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const server = (id: string) => ({
  id,
  name: `服务器 ${id}`,
  transport: "stdio",
  command: "npx",
  args: "[]",
  url: null,
  env: null,
  headers: null,
  enabled: true,
  pid: null,
  running: false,
  created_at: "",
  updated_at: "",
});

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.answers = {
    get_mcp_servers: Array.from({ length: 11 }, (_, i) => server(`s${i}`)),
    get_mcp_tools: { count: 0 },
    get_discovered_mcp_tools: { servers: {} },
    get_setting: null,
  };
});

afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

// The form opens below a long list of servers: its first field must take the focus, which brings
// it into view; otherwise the buttons seem to do nothing.
test("adding or editing a server moves the focus into the form each time it opens", async () => {
  await mount(<McpDialog onClose={() => {}} />);
  await click(byTestId("mcp-add"));
  expect(document.activeElement).toBe(byTestId("mcp-form-name"));

  await click(allByTestId("mcp-edit")[3]);
  const name = byTestId("mcp-form-name") as HTMLInputElement;
  expect(document.activeElement).toBe(name);
  expect(name.value).toBe("服务器 s3");
});

test("a form with malformed arguments stays open and saves nothing", async () => {
  backend.answers.add_mcp_server = null;
  await mount(<McpDialog onClose={() => {}} />);
  await click(byTestId("mcp-add"));
  await type(byTestId("mcp-form-name"), "坏参数");
  await type(byTestId("mcp-form-command"), "npx");
  await type(byTestId("mcp-form-args"), '["-y", broken');
  await click(byTestId("mcp-form-save"));
  expect(backend.names()).not.toContain("add_mcp_server");
  expect(store.get().toast.text).toContain("❌ 保存失败: 参数必须是 JSON 字符串数组");
  expect((byTestId("mcp-form-args") as HTMLInputElement).value).toBe('["-y", broken');

  await type(byTestId("mcp-form-args"), '["-y", "pkg"]');
  await click(byTestId("mcp-form-save"));
  for (let turn = 0; turn < 5; turn++) await act(async () => {});
  expect(backend.argsOf("add_mcp_server")).toEqual([
    { id: "坏参数", name: "坏参数", transport: "stdio", command: "npx", args: '["-y", "pkg"]', url: null, env: null, headers: null },
  ]);
  expect(byTestId("mcp-form")).toBeNull();
});

// A server reported as started that ends later: the dialog reads its rows again and says so.
test("a server that ends on its own stops showing as running", async () => {
  backend.answers.get_mcp_servers = [{ ...server("s0"), running: true, pid: 42 }];
  await mount(<McpDialog onClose={() => {}} />);
  for (let turn = 0; turn < 5; turn++) await act(async () => {});
  expect(byTestId("mcp-server-s0")?.textContent).toContain("●运行中");

  backend.answers.get_mcp_servers = [server("s0")];
  await act(async () => backend.emit("mcp_server_ended", { id: "s0", message: "❌ MCP 服务器 服务器 s0 已停止运行: 进程已退出 (退出码 1)" }));
  for (let turn = 0; turn < 5; turn++) await act(async () => {});
  expect(byTestId("mcp-server-s0")?.textContent).not.toContain("●运行中");
  expect(byTestId("mcp-start")).not.toBeNull();
  expect(byTestId("mcp-message")?.textContent).toBe("❌ MCP 服务器 服务器 s0 已停止运行: 进程已退出 (退出码 1)");
  expect(byTestId("mcp-message")?.className).toContain("failed");
});

// A server whose env or headers was sealed by another install shows why it reads as absent; the
// others show no such line.
test("a server whose sealed values do not open here says so in its row", async () => {
  const note = "env 是在另一处安装中加密保存的，这里无法解开，已按未设置处理，请重新填写";
  backend.answers.get_mcp_servers = [{ ...server("s0"), sealed_note: note }, { ...server("s1"), sealed_note: null }, server("s2")];
  await mount(<McpDialog onClose={() => {}} />);
  for (let turn = 0; turn < 5; turn++) await act(async () => {});
  expect(byTestId("mcp-server-s0")?.querySelector("[data-testid=mcp-sealed-note]")?.textContent).toBe(note);
  for (const id of ["s1", "s2"])
    expect(byTestId(`mcp-server-${id}`)?.querySelector("[data-testid=mcp-sealed-note]")).toBeNull();
});

// A server whose package is installing, or which is starting, says so in its row until it is ready.
test("a server still installing or starting is shown so until it is ready", async () => {
  backend.answers.get_mcp_servers = [server("s0"), server("s1"), server("s2")];
  backend.answers.get_discovered_mcp_tools = { pending: { s0: "installing", s1: "starting" }, servers: {}, total: 0 };
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    await mount(<McpDialog onClose={() => {}} />);
    for (let turn = 0; turn < 5; turn++) await act(async () => {});
    expect(byTestId("mcp-server-s0")?.querySelector("[data-testid=mcp-pending]")?.textContent).toBe("⏳ 安装中");
    expect(byTestId("mcp-server-s1")?.querySelector("[data-testid=mcp-pending]")?.textContent).toBe("⏳ 启动中");
    expect(byTestId("mcp-server-s2")?.querySelector("[data-testid=mcp-pending]")).toBeNull();

    backend.answers.get_discovered_mcp_tools = { pending: {}, servers: { s0: ["echo"] }, total: 1 };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2500);
    });
    expect(allByTestId("mcp-pending")).toHaveLength(0);
    expect(byTestId("mcp-server-s0")?.textContent).toContain("echo");
  } finally {
    vi.useRealTimers();
  }
});

// While servers install, the heading's count follows the tools the rows list, and a server whose
// package could not be installed says so with npm's reason until the user starts it again.
test("the heading counts the tools that arrive while servers install, and a failed install says why", async () => {
  backend.answers.get_mcp_servers = [server("s0"), server("s1")];
  backend.answers.get_discovered_mcp_tools = { pending: { s0: "installing", s1: "installing" }, servers: {}, total: 0 };
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    await mount(<McpDialog onClose={() => {}} />);
    for (let turn = 0; turn < 5; turn++) await act(async () => {});
    expect(byTestId("mcp-tool-count")?.textContent).toBe("0");

    const reason = "安装 @modelcontextprotocol/server-puppeteer 失败: 无法连接 npm 仓库 http://127.0.0.1:9/: 连接被拒绝";
    backend.answers.get_discovered_mcp_tools = {
      install_failed: { s1: reason },
      pending: {},
      servers: { s0: Array.from({ length: 14 }, (_, i) => `tool${i}`) },
      total: 14,
    };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2500);
    });
    expect(byTestId("mcp-server-s0")?.querySelectorAll(".mcp-chip")).toHaveLength(14);
    expect(byTestId("mcp-tool-count")?.textContent).toBe("14");
    expect(byTestId("mcp-server-s1")?.querySelector("[data-testid=mcp-install-failed]")?.textContent).toContain("安装失败");
    expect(byTestId("mcp-server-s1")?.querySelector("[data-testid=mcp-install-reason]")?.textContent).toBe(reason);
    expect(byTestId("mcp-server-s0")?.querySelector("[data-testid=mcp-install-failed]")).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});
