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

const mine = {
  ...provider("custom-mine", "我的中转", "sk-mine-0123456789"),
  base_url: "http://127.0.0.1:9001/v1",
  category: "custom",
  api_forms: { "openai-chat": "http://127.0.0.1:9001/v1" },
};
const providers = [provider("deepseek", "DeepSeek", "sk-deepseek-0123456789"), mine];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.calls = [];
  backend.answers = {
    add_provider: null,
    update_provider: null,
    delete_provider: null,
    set_provider_api_key: null,
    set_provider_model: null,
    fetch_provider_models_detailed: [{ id: "local-chat-1" }, { id: "local-embedding-2" }],
    fetch_models_at: [{ id: "local-chat-1" }, { id: "local-embedding-2" }],
    fetch_provider_models: [{ id: "local-chat-1" }],
    get_cli_tools: [tool("claude-code", "Claude Code", "custom-mine")],
    get_providers: providers,
    detect_tools_detail: [detail_row("claude-code", true)],
  };
  store.reset();
  store.set({
    phase: "main",
    view: "providers",
    activeTool: "claude-code",
    tools: [tool("claude-code", "Claude Code", "custom-mine")],
    providers,
    detectionRows: [detail_row("claude-code", true)],
  });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function type(testId: string, text: string) {
  const input = byTestId(testId) as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const chooseModel = async (model: string) => {
  await click(byTestId("model-picker-box"));
  await click(document.querySelector<HTMLElement>(`[data-model="${model}"]`));
};

test("a new provider's models are fetched at the typed address with the typed key, and it is made only when saved with the model chosen", async () => {
  await mount(<ProvidersView />);
  await click(byTestId("provider-add"));
  await type("provider-form-name", "本地模型");
  await type("provider-form-url", " http://127.0.0.1:8080/v1/ ");
  await click(byTestId("provider-form-form-gemini"));
  await type("provider-form-key", "sk-local-0123456789");
  await click(byTestId("model-refresh"));
  await settle();
  // 「刷新」 asks the address as typed and stores nothing.
  expect(backend.argsOf("fetch_models_at")).toEqual([{ baseUrl: "http://127.0.0.1:8080/v1", apiKey: "sk-local-0123456789" }]);
  expect(backend.argsOf("fetch_provider_models_detailed")).toEqual([]);
  for (const name of ["add_provider", "update_provider", "set_provider_api_key", "delete_provider"])
    expect(backend.argsOf(name), name).toEqual([]);

  await chooseModel("local-chat-1");
  await click(byTestId("provider-form-save"));
  await settle();
  const [made] = backend.argsOf("add_provider");
  const id = made?.id as string;
  // Gemini CLI adds "/v1beta/…" itself: its base leaves the typed "/v1" out.
  expect(made).toEqual({
    id,
    name: "本地模型",
    baseUrl: "http://127.0.0.1:8080/v1",
    icon: "🔌",
    category: "custom",
    apiForms: { "openai-chat": "http://127.0.0.1:8080/v1", gemini: "http://127.0.0.1:8080" },
  });
  expect(id.startsWith("custom-")).toBe(true);
  // The row is made by the save, then given its key and its model.
  expect(backend.argsOf("add_provider")).toHaveLength(1);
  expect(backend.argsOf("update_provider")).toEqual([]);
  expect(backend.argsOf("set_provider_api_key")).toEqual([{ providerId: id, apiKey: "sk-local-0123456789" }]);
  expect(backend.argsOf("set_provider_model")).toEqual([{ providerId: id, modelName: "local-chat-1" }]);
  expect(store.get().toast.text).toBe("✅ 已添加 本地模型");
  expect(byTestId("provider-form")).toBeNull();
});

test("fields that cannot make a provider are refused before anything is called", async () => {
  await mount(<ProvidersView />);
  await click(byTestId("provider-add"));
  const cases: [string, string, boolean, string][] = [
    ["", "http://127.0.0.1:8080/v1", false, "请填写名称"],
    ["本地", "127.0.0.1:8080", false, "API 地址应以 http:// 或 https:// 开头"],
    ["本地", "http://127.0.0.1:8080/v1", true, "请至少选择一种接口形式"],
  ];
  for (const [name, url, noForm, refusal] of cases) {
    await type("provider-form-name", name);
    await type("provider-form-url", url);
    if (noForm) await click(byTestId("provider-form-form-openai-chat"));
    await click(byTestId("provider-form-save"));
    expect(store.get().toast.text).toBe(refusal);
  }
  expect(backend.calls).toEqual([]);
});

test("a new provider given up after its models were fetched leaves nothing behind", async () => {
  await mount(<ProvidersView />);
  await click(byTestId("provider-add"));
  await type("provider-form-name", "试试");
  await type("provider-form-url", "http://127.0.0.1:8080/v1");
  await type("provider-form-key", "sk-try-0123456789");
  await click(byTestId("model-refresh"));
  await settle();
  await click(byTestId("provider-form-cancel"));
  await settle();
  expect(backend.argsOf("fetch_models_at")).toEqual([{ baseUrl: "http://127.0.0.1:8080/v1", apiKey: "sk-try-0123456789" }]);
  for (const name of ["add_provider", "update_provider", "delete_provider"]) expect(backend.argsOf(name), name).toEqual([]);
  expect(byTestId("provider-form")).toBeNull();
});

test("only a provider the user added can change its address; 「刷新」 sends the stored key only to the stored address, and giving up stores nothing", async () => {
  await mount(<ProvidersView />);
  expect(byTestId("provider-card-deepseek")?.querySelector('[data-testid="provider-edit"]')).toBeNull();
  await click(byTestId("provider-card-custom-mine")?.querySelector<HTMLElement>('[data-testid="provider-edit"]') ?? null);
  expect((byTestId("provider-form-url") as HTMLInputElement).value).toBe("http://127.0.0.1:9001/v1");
  expect((byTestId("provider-form-form-openai-chat") as HTMLInputElement).checked).toBe(true);
  expect((byTestId("provider-form-form-anthropic") as HTMLInputElement).checked).toBe(false);

  // No key typed: the stored key is not sent to an address it was not stored with.
  await type("provider-form-url", "http://127.0.0.1:9002/v1");
  await click(byTestId("model-refresh"));
  await settle();
  expect(store.get().toast.text).toBe("请先填写 API Key");
  expect(backend.calls.filter((call) => call.name.startsWith("fetch_"))).toEqual([]);
  // At the stored address (typed with a trailing slash) the stored key asks.
  await type("provider-form-url", "http://127.0.0.1:9001/v1/");
  await click(byTestId("model-refresh"));
  await settle();
  expect(backend.argsOf("fetch_provider_models")).toEqual([{ providerId: "custom-mine" }]);
  // A typed key asks the typed address.
  await type("provider-form-url", "http://127.0.0.1:9002/v1");
  await type("provider-form-key", "sk-new-0123456789");
  await click(byTestId("model-refresh"));
  await settle();
  expect(backend.argsOf("fetch_models_at")).toEqual([{ baseUrl: "http://127.0.0.1:9002/v1", apiKey: "sk-new-0123456789" }]);
  expect(backend.argsOf("fetch_provider_models_detailed")).toEqual([]);
  await click(byTestId("provider-form-cancel"));
  await settle();
  for (const name of ["add_provider", "update_provider", "delete_provider", "set_provider_api_key"])
    expect(backend.argsOf(name), name).toEqual([]);
});

test("a changed address the tools using the provider cannot follow as they are warns on save", async () => {
  const note = "Claude Code: 「我的中转」没有登记 Claude Code 所用的 Anthropic Messages（/v1/messages） 接口";
  backend.answers.update_provider = note;
  await mount(<ProvidersView />);
  await click(byTestId("provider-card-custom-mine")?.querySelector<HTMLElement>('[data-testid="provider-edit"]') ?? null);
  await type("provider-form-url", "http://127.0.0.1:9002/v1");
  await click(byTestId("provider-form-save"));
  await settle();
  expect(store.get().toast.text).toBe(`⚠️ 我的中转 已更新；${note}`);
  expect(backend.argsOf("set_provider_api_key")).toEqual([]);
});

test("a provider moved with a new key takes both in one write, and the answer's notes are shown", async () => {
  const note = "/home/u/.claude/settings.json 中写有密钥，已取消同组和其他用户的访问权限（0644 → 0600）";
  backend.answers.update_provider = note;
  await mount(<ProvidersView />);
  await click(byTestId("provider-card-custom-mine")?.querySelector<HTMLElement>('[data-testid="provider-edit"]') ?? null);
  await type("provider-form-url", "http://127.0.0.1:9002/v1");
  await type("provider-form-key", " sk-new-0123456789 ");
  await click(byTestId("provider-form-save"));
  await settle();
  expect(backend.argsOf("update_provider").map((args) => [args?.baseUrl, args?.apiKey])).toEqual([
    ["http://127.0.0.1:9002/v1", "sk-new-0123456789"],
  ]);
  expect(backend.argsOf("set_provider_api_key")).toEqual([]);
  expect(store.get().toast.text).toBe(`⚠️ 我的中转 已更新；${note}`);
});

test("after a failed 「刷新」, 保存 without a model asks once before it stores", async () => {
  backend.answers.fetch_models_at = new Error("HTTP 404：该地址下没有 /models 接口，地址是否缺少 /v1？");
  await mount(<ProvidersView />);
  await click(byTestId("provider-add"));
  await type("provider-form-name", "本地模型");
  await type("provider-form-url", "http://127.0.0.1:8080");
  await type("provider-form-key", "sk-local-0123456789");
  await click(byTestId("model-refresh"));
  await settle();
  expect(store.get().toast.text).toBe("刷新失败: HTTP 404：该地址下没有 /models 接口，地址是否缺少 /v1？");
  // The button keeps the focus it had: it is never disabled, only marked busy.
  expect(byTestId("model-refresh")?.hasAttribute("disabled")).toBe(false);
  const added = backend.argsOf("add_provider").length;

  await click(byTestId("provider-form-save"));
  await settle();
  expect(byTestId("provider-form-no-model")?.textContent).toContain("该供应商未设置模型");
  expect(backend.argsOf("add_provider").length).toBe(added);
  expect(backend.argsOf("set_provider_api_key")).toEqual([]);
  await click(byTestId("provider-form-save"));
  await settle();
  expect(store.get().toast.text).toBe("✅ 已添加 本地模型");
});

test("the model list answers the arrow keys", async () => {
  backend.answers.fetch_models_at = [{ id: "chat-a" }, { id: "chat-b" }, { id: "chat-c" }];
  await mount(<ProvidersView />);
  await click(byTestId("provider-add"));
  await type("provider-form-name", "本地模型");
  await type("provider-form-url", "http://127.0.0.1:8080/v1");
  await type("provider-form-key", "sk-local-0123456789");
  await click(byTestId("model-refresh"));
  await settle();
  const press = async (target: Element | null, key: string) =>
    act(async () => {
      target?.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    });
  const box = byTestId("model-picker-box");
  (box as HTMLElement).focus();
  await press(box, "ArrowDown");
  const focused = () => (document.activeElement as HTMLElement | null)?.dataset.model;
  expect(focused()).toBe("chat-a");
  await press(document.activeElement, "ArrowDown");
  await press(document.activeElement, "ArrowDown");
  expect(focused()).toBe("chat-c");
  await press(document.activeElement, "ArrowDown");
  expect(focused()).toBe("chat-c");
  await press(document.activeElement, "ArrowUp");
  expect(focused()).toBe("chat-b");
  await press(document.activeElement, "Enter");
  expect(byTestId("model-picker-box")?.textContent).toContain("chat-b");
});
