import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { allByTestId, byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { detail_row, provider, tool } from "../../testing/sample";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { DialogHost } = await import("../layout/DialogHost");
const { openQuickSwitch } = await import("../layout/useSessionActions");
const { openQuickSwitchFromChat } = await import("./providerActions");
const { store } = await import("../../store");

const tools = [tool("claude-code", "Claude Code", "deepseek"), tool("codex", "Codex"), tool("opencode", "OpenCode")];
const providers = [provider("deepseek", "DeepSeek", "sk-deepseek-1"), provider("kimi", "Kimi", null), provider("qwen", "通义千问", "sk-qwen-1")];
const rows = [detail_row("claude-code", true), detail_row("codex", false), detail_row("opencode", true)];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.calls = [];
  backend.answers = {
    // The backend answers the provider's name.
    activate_provider_for_tool: ({ providerId }: Record<string, unknown>) => providers.find((entry) => entry.id === providerId)?.name,
    get_cli_tools: [tool("claude-code", "Claude Code", "deepseek"), tool("codex", "Codex"), tool("opencode", "OpenCode", "qwen")],
    get_providers: providers,
    detect_tools_detail: rows,
  };
  store.reset();
  store.set({ phase: "main", view: "providers", tools, providers, detectionRows: rows });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const row = (id: string) => byTestId(`quick-switch-${id}`) as HTMLElement;
const part = (id: string, testId: string) => row(id).querySelector<HTMLElement>(`[data-testid="${testId}"]`);

async function select(id: string, value: string) {
  const element = part(id, "quick-switch-select") as HTMLSelectElement;
  await act(async () => {
    element.value = value;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

test("lists the installed tools only, each with its current provider", async () => {
  await mount(<DialogHost />);
  await act(async () => openQuickSwitch());
  expect(allByTestId("quick-switch-current").map((line) => line.textContent)).toEqual(["当前: DeepSeek", "当前: 未配置"]);
  expect(row("codex")).toBeNull();
  expect(part("opencode", "quick-switch-apply")?.hasAttribute("disabled")).toBe(true);
  expect([...(part("opencode", "quick-switch-select") as HTMLSelectElement).options].map((option) => option.text)).toEqual([
    "-- 选择供应商 --", "DeepSeek ✓", "Kimi ✗", "通义千问 ✓",
  ]);
});

test("switches several tools; a provider without key is refused before anything is called", async () => {
  await mount(<DialogHost />);
  await act(async () => openQuickSwitch());
  await select("opencode", "kimi");
  await click(part("opencode", "quick-switch-apply"));
  expect(store.get().toast.text).toBe("❌ Kimi 尚未配置 API Key");
  expect(backend.names()).toEqual([]);
  await select("opencode", "qwen");
  await click(part("opencode", "quick-switch-apply"));
  await settle();
  expect(store.get().toast.text).toBe("✅ OpenCode → 通义千问");
  expect(part("opencode", "quick-switch-current")?.textContent).toBe("当前: 通义千问");
  await select("claude-code", "qwen");
  await click(part("claude-code", "quick-switch-apply"));
  await settle();
  expect(backend.argsOf("activate_provider_for_tool")).toEqual([
    { toolId: "opencode", providerId: "qwen" },
    { toolId: "claude-code", providerId: "qwen" },
  ]);
  expect(backend.names().filter((name) => name === "detect_tools_detail")).toHaveLength(2);
});

test("a failed switch shows its reason", async () => {
  backend.answers.activate_provider_for_tool = new Error("写入配置失败: 无法获取用户主目录");
  await mount(<DialogHost />);
  await act(async () => openQuickSwitch());
  await select("opencode", "qwen");
  await click(part("opencode", "quick-switch-apply"));
  await settle();
  expect(store.get().toast.text).toBe("❌ 切换失败: 写入配置失败: 无法获取用户主目录");
});

test("from the chat view it keeps the last opening's selections and shows the chat; from the track it starts afresh", async () => {
  await mount(<DialogHost />);
  await act(async () => openQuickSwitch());
  await select("opencode", "kimi");
  await act(async () => store.set({ dialog: null }));
  await act(async () => openQuickSwitchFromChat());
  expect(store.get().view).toBe("chat");
  expect((part("opencode", "quick-switch-select") as HTMLSelectElement).value).toBe("kimi");
  await act(async () => store.set({ dialog: null }));
  await act(async () => openQuickSwitch());
  expect((part("opencode", "quick-switch-select") as HTMLSelectElement).value).toBe("");
  expect((part("claude-code", "quick-switch-select") as HTMLSelectElement).value).toBe("deepseek");
});

test("a copy the user installed is listed and marked; a tool whose configuration is not written is not", async () => {
  const found = [
    detail_row("claude-code", false, true),
    detail_row("codex", false, false),
    detail_row("opencode", true),
    detail_row("grok-build", false, true, false),
  ];
  store.set({ tools: [...tools, tool("grok-build", "Grok Build")], detectionRows: found });
  await mount(<DialogHost />);
  await act(async () => openQuickSwitch());
  expect(row("claude-code")).not.toBeNull();
  expect(part("claude-code", "quick-switch-unmanaged")?.textContent).toBe("自行安装 · 不由本程序管理");
  expect(part("opencode", "quick-switch-unmanaged")).toBeNull();
  expect(row("codex")).toBeNull();
  expect(row("grok-build")).toBeNull();
  expect(backend.names()).toEqual([]);
});

test("rows from the detection cache are detected again when the dialog opens", async () => {
  const cached = rows.map(({ found: _found, configurable: _configurable, ...rest }) => ({ ...rest, installed: false }));
  backend.answers.detect_tools_detail = [detail_row("claude-code", false, true), detail_row("codex", false), detail_row("opencode", false)];
  store.set({ detectionRows: cached });
  await mount(<DialogHost />);
  await act(async () => openQuickSwitch());
  await settle();
  expect(backend.names()).toEqual(["detect_tools_detail"]);
  expect(part("claude-code", "quick-switch-unmanaged")).not.toBeNull();
  expect(byTestId("dialog-quick-switch")?.textContent).not.toContain("没有已安装的工具");
});

test("a provider that does not serve the form a tool speaks is marked in that tool's list only", async () => {
  const claude = { ...tool("claude-code", "Claude Code", "deepseek"), api_form: "anthropic" as const };
  const opencode = { ...tool("opencode", "OpenCode"), api_form: "openai-chat" as const };
  // DeepSeek serves both forms; a row of an older build (no forms) serves the OpenAI chat form only.
  const deepseek = { ...providers[0], api_forms: { "openai-chat": "https://deepseek.test/v1", anthropic: "https://deepseek.test/anthropic" } };
  store.set({ tools: [claude, tool("codex", "Codex"), opencode], providers: [deepseek, providers[1], providers[2]] });
  await mount(<DialogHost />);
  await act(async () => openQuickSwitch());
  const texts = (id: string) => [...(part(id, "quick-switch-select") as HTMLSelectElement).options].map((option) => option.text);
  expect(texts("claude-code")).toEqual(["-- 选择供应商 --", "DeepSeek ✓", "Kimi ✗（无 Anthropic 接口）", "通义千问 ✓（无 Anthropic 接口）"]);
  expect(texts("opencode")).toEqual(["-- 选择供应商 --", "DeepSeek ✓", "Kimi ✗", "通义千问 ✓"]);
});

test("a note of the switch in place of the provider's name follows a warning line, not a success line", async () => {
  const note = "Codex 正在使用的 profile「work」自己指定了 model_provider「openai」，切换在该 profile 下不生效";
  backend.answers.activate_provider_for_tool = note;
  await mount(<DialogHost />);
  await act(async () => openQuickSwitch());
  await select("opencode", "qwen");
  await click(part("opencode", "quick-switch-apply"));
  await settle();
  expect(store.get().toast.text).toBe(`⚠️ OpenCode → 通义千问；${note}`);
});
