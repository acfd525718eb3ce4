import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { allByTestId, byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { provider, sample_tools } from "../../testing/sample";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { DialogHost } = await import("../layout/DialogHost");
const { openQuickConfig } = await import("../layout/useSessionActions");
const { store } = await import("../../store");

const defaults: Record<string, string> = { deepseek: "deepseek-chat", kimi: "", "olvu-api": "" };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.calls = [];
  backend.answers = {
    get_provider_default_model: ({ providerId }: Record<string, unknown>) => defaults[String(providerId)] ?? null,
    set_provider_api_key: null,
    set_provider_model: null,
    get_providers: [provider("deepseek", "DeepSeek", "sk-new-0123456789"), provider("kimi", "Kimi", null), provider("olvu-api", "olVu", null)],
    fetch_provider_models: [{ id: "deepseek-chat", name: "" }, { id: "deepseek-reasoner", name: "DeepSeek R" }],
  };
  store.reset();
  store.set({
    phase: "main",
    tools: sample_tools,
    providers: [provider("deepseek", "DeepSeek", "sk-old-0123456789"), provider("kimi", "Kimi", null), provider("olvu-api", "olVu", null)],
  });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open() {
  await act(async () => openQuickConfig());
}

const card = (id: string) => byTestId(`quick-config-${id}`) as HTMLElement;
const part = (id: string, testId: string) => card(id).querySelector<HTMLElement>(`[data-testid="${testId}"]`);
const optionIds = (id: string) => [...card(id).querySelectorAll<HTMLElement>('[data-testid="model-option"]')].map((li) => li.dataset.model);

async function type(element: HTMLElement | null, text: string) {
  const input = element as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

test("a refreshed list offers its models; saving stores the key and the chosen model, then reloads the providers", async () => {
  await mount(<DialogHost />);
  await open();
  expect(part("deepseek", "model-picker-box")?.textContent).toContain("deepseek-chat");
  await click(part("deepseek", "model-refresh"));
  await settle();
  expect(store.get().toast.text).toBe("获取到 2 个模型");
  await click(part("deepseek", "model-picker-box"));
  expect(optionIds("deepseek")).toEqual(["deepseek-chat", "deepseek-reasoner"]);
  await click(card("deepseek").querySelector('[data-model="deepseek-reasoner"]'));
  await type(part("deepseek", "quick-config-key"), " sk-new-0123456789 ");
  await click(part("deepseek", "quick-config-save"));
  await settle();
  expect(backend.argsOf("set_provider_api_key")).toEqual([{ providerId: "deepseek", apiKey: "sk-new-0123456789" }]);
  expect(backend.argsOf("set_provider_model")).toEqual([{ providerId: "deepseek", modelName: "deepseek-reasoner" }]);
  expect(store.get().toast.text).toBe("✅ DeepSeek 配置已保存");
  expect(store.get().providers[0].api_key).toBe("sk-new-0123456789");
  expect((part("deepseek", "quick-config-key") as HTMLInputElement).value).toBe("");
});

test("a key typed but not yet saved is the one the refresh asks with", async () => {
  backend.answers.fetch_provider_models_detailed = [{ id: "moonshot-v1-8k", name: null, function_calling: true }];
  await mount(<DialogHost />);
  await open();
  await type(part("kimi", "quick-config-key"), " sk-kimi-0123456789 ");
  await click(part("kimi", "model-refresh"));
  await settle();
  expect(backend.argsOf("fetch_provider_models_detailed")).toEqual([{ providerId: "kimi", apiKey: "sk-kimi-0123456789" }]);
  expect(backend.names()).not.toContain("fetch_provider_models");
  expect(backend.names()).not.toContain("set_provider_api_key");
  expect(store.get().toast.text).toBe("获取到 1 个模型");
  await click(part("kimi", "model-picker-box"));
  expect(optionIds("kimi")).toEqual(["moonshot-v1-8k"]);
});

test.each([
  { name: "looks like an API key", model: "a".repeat(48), toast: "❌ 模型名称看起来像 API Key，请先点「刷新」拉取真实模型列表" },
  { name: "is not a chat model", model: "doubao-seed-2.0-lite", toast: "❌ 该模型不支持对话接口，请选择支持聊天的模型（如 doubao-seed-evolving）" },
])("a model that $name is refused after the key was stored", async ({ model, toast }) => {
  defaults.kimi = model;
  await mount(<DialogHost />);
  await open();
  await type(part("kimi", "quick-config-key"), "sk-kimi-0123456789");
  await click(part("kimi", "quick-config-save"));
  await settle();
  expect(backend.argsOf("set_provider_api_key")).toEqual([{ providerId: "kimi", apiKey: "sk-kimi-0123456789" }]);
  expect(backend.names()).not.toContain("set_provider_model");
  expect(store.get().toast.text).toBe(toast);
  defaults.kimi = "";
});

test("an empty key is refused when none is stored, and keeps the stored one otherwise", async () => {
  await mount(<DialogHost />);
  await open();
  await click(part("kimi", "quick-config-save"));
  expect(store.get().toast.text).toBe("API Key 不能为空");
  expect(backend.names()).not.toContain("set_provider_api_key");
  expect(part("deepseek", "quick-config-current-key")?.textContent).toContain("sk-o••••6789");
  expect(document.body.textContent).not.toContain("sk-old-0123456789");
  await click(part("deepseek", "quick-config-save"));
  await settle();
  expect(backend.names()).not.toContain("set_provider_api_key");
  expect(backend.argsOf("set_provider_model")).toEqual([{ providerId: "deepseek", modelName: "deepseek-chat" }]);
});

test("fetching every list counts an empty one as a failure, and the lists outlive the dialog", async () => {
  backend.answers.fetch_all_provider_models = [
    { provider_id: "deepseek", success: true, models: [{ id: "deepseek-v9" }], error: null },
    { provider_id: "kimi", success: true, models: [], error: null },
    { provider_id: "olvu-api", success: true, models: [{ id: "relay-chat" }, { id: "relay-pro" }], error: null },
  ];
  await mount(<DialogHost />);
  await open();
  await click(byTestId("fetch-all-models"));
  await settle();
  expect(store.get().toast.text).toBe("模型拉取完成：2 个成功，1 个失败");
  await act(async () => store.set({ dialog: null }));
  await open();
  await click(part("olvu-api", "model-picker-box"));
  expect(optionIds("olvu-api")).toEqual(["relay-chat", "relay-pro"]);
  // A real press starts with mousedown, which closes the list that is open.
  await act(async () => part("kimi", "model-picker-box")?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  await click(part("kimi", "model-picker-box"));
  expect(allByTestId("model-options")).toHaveLength(1);
  expect(card("kimi").textContent).toContain("暂无模型，请先点「刷新」");
});

test("while every list is fetched the button keeps the focus, so Escape still closes the dialog", async () => {
  let finish: (value: unknown) => void = () => {};
  backend.answers.fetch_all_provider_models = () => new Promise((resolve) => (finish = resolve));
  await mount(<DialogHost />);
  await open();
  const button = byTestId("fetch-all-models") as HTMLButtonElement;
  button.focus();
  await click(button);
  await click(button); // a second press while fetching starts nothing
  expect(button.textContent).toBe("⏳ 拉取中...");
  expect(button.disabled).toBe(false); // a disabled button would drop the focus to the body
  expect(document.activeElement).toBe(button);
  expect(backend.names().filter((name) => name === "fetch_all_provider_models")).toHaveLength(1);
  await act(async () => finish([]));
  await act(async () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expect(byTestId("dialog-quick-config")).toBeNull();
});

test("without providers the dialog points to its own add form; a provider the user added opens it on its address", async () => {
  store.set({ providers: [] });
  await mount(<DialogHost />);
  await open();
  expect(byTestId("dialog-quick-config")?.textContent).toContain("暂无供应商，请点「+ 添加供应商」添加");
  await click(byTestId("quick-config-add"));
  expect((byTestId("provider-form-name") as HTMLInputElement).value).toBe("");
  await click(byTestId("provider-form-cancel"));
  expect(byTestId("provider-form")).toBeNull();
  expect(byTestId("dialog-quick-config")).not.toBeNull();

  const mine = { ...provider("custom-mine", "我的中转", "sk-mine-0123456789"), base_url: "http://127.0.0.1:9001/v1", category: "custom" };
  await act(async () => store.set({ providers: [provider("deepseek", "DeepSeek", null), mine] }));
  expect(part("deepseek", "quick-config-edit")).toBeNull();
  await click(part("custom-mine", "quick-config-edit"));
  expect((byTestId("provider-form-url") as HTMLInputElement).value).toBe("http://127.0.0.1:9001/v1");
  // Escape closes the form on top, and the dialog under it stays.
  await act(async () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  await settle();
  expect(byTestId("provider-form")).toBeNull();
  expect(byTestId("dialog-quick-config")).not.toBeNull();
});
