import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { detail_row, provider, tool } from "../../testing/sample";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { ProvidersView } = await import("./ProvidersView");
const { store } = await import("../../store");

const stored_key = "sk-abcdefghijklmnopqrstuvwxyz";
const providers = () => [
  provider("deepseek", "DeepSeek", stored_key),
  provider("kimi", "Kimi", null),
  { ...provider("openai", "OpenAI", "sk-openai-0123456789"), category: "official" },
];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.calls = [];
  backend.answers = {
    // The backend answers the provider's name.
    activate_provider_for_tool: ({ providerId }: Record<string, unknown>) => providers().find((entry) => entry.id === providerId)?.name,
    set_provider_api_key: null,
    delete_provider: null,
    get_cli_tools: [tool("claude-code", "Claude Code", "deepseek"), tool("codex", "Codex")],
    get_providers: providers(),
    detect_tools_detail: [detail_row("claude-code", true), detail_row("codex", false)],
    "plugin:shell|open": null,
  };
  store.reset();
  store.set({
    phase: "main",
    view: "providers",
    activeTool: "claude-code",
    tools: [tool("claude-code", "Claude Code", "deepseek"), tool("codex", "Codex")],
    providers: providers(),
    detectionRows: [detail_row("claude-code", true), detail_row("codex", false)],
  });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const card = (id: string) => byTestId(`provider-card-${id}`);
const within = (id: string, testId: string) => card(id)?.querySelector<HTMLElement>(`[data-testid="${testId}"]`) ?? null;
const reloads = ["get_cli_tools", "get_providers", "detect_tools_detail"];

async function type(element: HTMLElement | null, text: string) {
  const input = element as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

test("the active provider is marked and named in the panel's head", async () => {
  await mount(<ProvidersView />);
  expect(byTestId("providers-current")?.textContent).toContain("DeepSeek");
  expect(within("deepseek", "provider-active-badge")?.textContent).toBe("使用中");
  expect(within("kimi", "provider-switch")?.textContent).toBe("切换");
  expect(card("kimi")?.className).toContain("dimmed");
});

test("a switch to a provider without key asks for one, then stores it trimmed and switches the active tool", async () => {
  await mount(<ProvidersView />);
  await click(within("kimi", "provider-switch"));
  expect(backend.names()).toEqual([]);
  await type(byTestId("api-key-input"), "  sk-kimi-0123456789  ");
  await click(byTestId("api-key-save"));
  await settle();
  expect(backend.argsOf("set_provider_api_key")).toEqual([{ providerId: "kimi", apiKey: "sk-kimi-0123456789" }]);
  expect(backend.argsOf("activate_provider_for_tool")).toEqual([{ toolId: "claude-code", providerId: "kimi" }]);
  expect(backend.names().slice(2).sort()).toEqual([...reloads].sort());
  expect(byTestId("api-key-dialog")).toBeNull();
  expect(store.get().toast.text).toBe("✅ API Key 已保存,Provider 已切换");
  await settle(2500);
  expect(store.get().toast.text).toBe("");
});

test("an empty key is refused with an alert and nothing is stored", async () => {
  const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
  await mount(<ProvidersView />);
  await click(within("kimi", "provider-switch"));
  await type(byTestId("api-key-input"), "   ");
  await click(byTestId("api-key-save"));
  expect(alert).toHaveBeenCalledWith("API Key 不能为空");
  expect(backend.names()).toEqual([]);
  expect(byTestId("api-key-dialog")).not.toBeNull();
});

test("a failed switch shows its reason for 3 s, and no success toast follows it", async () => {
  backend.answers.activate_provider_for_tool = new Error("写入配置失败: 未知工具: claude-code");
  await mount(<ProvidersView />);
  await click(within("kimi", "provider-switch"));
  await type(byTestId("api-key-input"), "sk-kimi-0123456789");
  await click(byTestId("api-key-save"));
  await settle();
  expect(store.get().toast.text).toBe("❌ 切换失败: 写入配置失败: 未知工具: claude-code");
  expect(within("kimi", "provider-switch")?.hasAttribute("disabled")).toBe(false);
  await settle(3000);
  expect(store.get().toast.text).toBe("");
});

test("a switch that had to reset an unreadable file says where the old one was kept", async () => {
  const note = "原文件无法解析，已备份到 /home/u/.claude.json.20250601-090501.bak";
  backend.answers.activate_provider_for_tool = note;
  await mount(<ProvidersView />);
  await click(within("openai", "provider-switch"));
  await settle();
  expect(store.get().toast.text).toBe(note);

  // Through the key dialog, the note follows the line of the switch instead of being replaced by it,
  // and that line warns rather than reports plain success.
  await click(within("kimi", "provider-switch"));
  await type(byTestId("api-key-input"), "sk-kimi-0123456789");
  await click(byTestId("api-key-save"));
  await settle();
  expect(store.get().toast.text).toBe(`⚠️ API Key 已保存,Provider 已切换；${note}`);
});

test("a second switch while one runs does nothing", async () => {
  let finish: (value: string) => void = () => {};
  backend.answers.activate_provider_for_tool = () => new Promise<string>((resolve) => (finish = resolve));
  await mount(<ProvidersView />);
  // Both presses land before the page renders the first switch's mark.
  await act(async () => {
    within("openai", "provider-switch")?.click();
    within("kimi", "provider-switch")?.click();
  });
  expect(within("openai", "provider-switch")?.textContent).toBe("切换中...");
  expect(within("kimi", "provider-switch")?.hasAttribute("disabled")).toBe(true);
  expect(byTestId("api-key-dialog")).toBeNull();
  expect(backend.argsOf("activate_provider_for_tool")).toEqual([{ toolId: "claude-code", providerId: "openai" }]);
  await act(async () => finish("OpenAI"));
  await settle();
  expect(within("kimi", "provider-switch")?.hasAttribute("disabled")).toBe(false);
});

test("the key dialog shows a stored key masked, never in full", async () => {
  await mount(<ProvidersView />);
  await click(within("deepseek", "provider-key"));
  expect((byTestId("api-key-input") as HTMLInputElement).value).toBe("");
  expect(byTestId("api-key-current")?.textContent).toContain("sk-a••••wxyz");
  expect(document.body.textContent).not.toContain(stored_key);
  expect(byTestId("key-hint")?.textContent).toBe("DeepSeek 的 Key 格式：sk-...");
});

test("the key dialog of any provider, a domestic one too, clears its stored key after asking", async () => {
  const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
  await mount(<ProvidersView />);
  await click(within("kimi", "provider-key"));
  expect(byTestId("api-key-clear")).toBeNull(); // nothing stored, nothing to clear
  await unmountAll();
  await mount(<ProvidersView />);
  await click(within("deepseek", "provider-key"));
  await click(byTestId("api-key-clear"));
  expect(backend.argsOf("set_provider_api_key")).toEqual([]);
  expect(byTestId("api-key-dialog")).not.toBeNull();
  await click(byTestId("api-key-clear"));
  await settle();
  expect(confirm).toHaveBeenCalledTimes(2);
  expect(backend.argsOf("set_provider_api_key")).toEqual([{ providerId: "deepseek", apiKey: "" }]);
  expect(backend.names()).toEqual(expect.arrayContaining(reloads));
  expect(byTestId("api-key-dialog")).toBeNull();
  // Claude Code was switched to DeepSeek: its own file keeps the key, and the toast says so.
  expect(store.get().toast.text).toContain("✅ 已清除 DeepSeek 的 API Key；Claude Code 的配置文件里仍是原来的 Key");
});

test("delete is offered outside the domestic providers only, and a refusal is shown", async () => {
  backend.answers.delete_provider = new Error("FOREIGN KEY constraint failed");
  await mount(<ProvidersView />);
  expect(within("deepseek", "provider-delete")).toBeNull();
  await click(within("openai", "provider-delete"));
  await settle();
  expect(backend.argsOf("delete_provider")).toEqual([{ id: "openai" }]);
  expect(backend.names()).toEqual(expect.arrayContaining(reloads));
  expect(store.get().toast.text).toBe("❌ 删除失败: FOREIGN KEY constraint failed");
});

test("a tool that is not installed offers its download dialog, whose pages open through the shell", async () => {
  store.set({ activeTool: "codex" });
  await mount(<ProvidersView />);
  expect(byTestId("view-providers")?.textContent).toContain("codex 未安装");
  expect(byTestId("view-providers")?.textContent).toContain("配置目录: /home/u/.codex");
  await click(byTestId("providers-download"));
  expect(byTestId("download-command")?.textContent).toBe("npm install -g @openai/codex");
  await click(byTestId("download-other-opencode"));
  expect(byTestId("download-command")?.textContent).toBe("npm install -g opencode-ai");
  await click(byTestId("download-page"));
  expect(backend.argsOf("plugin:shell|open")).toEqual([{ path: "https://www.npmjs.com/package/opencode-ai" }]);
});

test("without a detection row the view says so, and every state has its way back", async () => {
  store.set({ activeTool: "opencode", detectionRows: [] });
  await mount(<ProvidersView />);
  expect(byTestId("view-providers")?.textContent).toContain("尚未检测到 opencode 的安装状态");
  await click(byTestId("providers-close"));
  expect(store.get().view).toBe("chat");

  // A detection that answered without the tool has left it out: the view says so and waits for nothing.
  await unmountAll();
  store.set({ view: "providers", activeTool: "deepseek-cli", detectionRows: [detail_row("claude-code", true)] });
  await mount(<ProvidersView />);
  expect(byTestId("view-providers")?.textContent).toContain("deepseek-cli 不参与安装检测");
  expect(byTestId("view-providers")?.textContent).not.toContain("检测完成后");
  expect(backend.names()).not.toContain("detect_tools_detail");
  await click(byTestId("providers-close"));
  expect(store.get().view).toBe("chat");

  // Rows from the cache may predate the tool: one detection answers for it.
  await unmountAll();
  store.set({ view: "providers", activeTool: "opencode", detectionRows: [{ ...detail_row("claude-code", true), found: undefined }] });
  await mount(<ProvidersView />);
  await settle();
  expect(backend.names()).toContain("detect_tools_detail");

  await unmountAll();
  store.set({ view: "providers", activeTool: "codex" });
  await mount(<ProvidersView />);
  expect(byTestId("view-providers")?.textContent).toContain("codex 未安装");
  await click(byTestId("providers-close"));
  expect(store.get().view).toBe("chat");
});

test("a copy the user installed gets the switch, marked, instead of the download banner", async () => {
  const rows = [detail_row("claude-code", true), detail_row("codex", false, true)];
  backend.answers.detect_tools_detail = rows;
  store.set({ activeTool: "codex", detectionRows: rows });
  await mount(<ProvidersView />);
  expect(byTestId("view-providers")?.textContent).not.toContain("未安装");
  expect(byTestId("providers-unmanaged")?.textContent).toBe("自行安装 · 不由本程序管理");
  await click(within("deepseek", "provider-switch"));
  await settle();
  expect(backend.argsOf("activate_provider_for_tool")).toEqual([{ toolId: "codex", providerId: "deepseek" }]);
});
