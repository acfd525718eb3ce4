import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { byTestId, allByTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { detail_row, provider, sample_tools, session } from "../../testing/sample";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { MainLayout } = await import("./MainLayout");
const { LocaleProvider } = await import("../../i18n/locale");
const { Toast } = await import("../../components/Toast");
const { store } = await import("../../store");

let created = 0;
let listed: ReturnType<typeof session>[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  created = 0;
  listed = [session("s1", "重构", 4), session("s2", "测试", 0)];
  backend.calls = [];
  backend.answers = {
    get_app_version: "0.2.1",
    get_chat_sessions: () => listed,
    create_chat_session: () => {
      const made = session(`new${++created}`, "新对话");
      listed = [...listed, made];
      return made;
    },
    rename_chat_session: null,
    delete_chat_session: ({ sessionId }: Record<string, unknown>) => {
      listed = listed.filter((entry) => entry.id !== sessionId);
      return null;
    },
    get_chat_messages: [],
    clear_detection_cache: null,
    detect_tools_detail: [detail_row("claude-code", true), detail_row("codex", false)],
    save_detection_cache: null,
    get_provider_default_model: ({ providerId }: Record<string, unknown>) => `${providerId}-chat`,
  };
  store.reset();
  store.set({
    phase: "main",
    tools: sample_tools,
    providers: [provider("deepseek", "DeepSeek", "sk-x"), provider("kimi", "Kimi", null)],
    detectionRows: [detail_row("claude-code", true), detail_row("codex", false)],
  });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function render() {
  await mount(
    <LocaleProvider>
      <MainLayout />
      <Toast />
    </LocaleProvider>,
  );
  await settle(0);
}

const key = (init: KeyboardEventInit, target: EventTarget = window) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init }));
  });

const tabIds = () => allByTestId("chat-tab").map((tab) => tab.dataset.tabId);

test("entering main loads the active tool's sessions and selects the first", async () => {
  await render();
  expect(backend.argsOf("get_chat_sessions")).toEqual([{ toolId: "claude-code", userId: null }]);
  expect(store.get().selectedSessionId).toBe("s1");
  expect(allByTestId("chat-tab")[0].textContent).toContain("重构");
});

test("choosing a tool tab stores it, reloads its sessions and returns to chat", async () => {
  await render();
  store.set({ view: "recent" });
  await click(byTestId("tool-tab-codex"));
  expect(localStorage.getItem("orvane-active-tool")).toBe("codex");
  expect(store.get().view).toBe("chat");
  expect(backend.argsOf("get_chat_sessions").at(-1)).toEqual({ toolId: "codex", userId: null });
  await click(byTestId("tool-tab-codex"));
  expect(backend.argsOf("get_chat_sessions")).toHaveLength(3);
});

test("a view id the page does not know, such as one an older version stored, shows the chat", async () => {
  await render();
  await act(async () => store.set({ view: "no-such-view" }));
  expect(document.querySelector(".chat-area")).not.toBeNull();
});

test.each([
  { view: "settings", texts: ["⚙️", "设置"] },
  { view: "about", texts: ["Orvane", "版本 v0.2.1", "AI CLI 工具统一配置管理器"] },
])("the view $view shows its placeholder, not the chat", async ({ view, texts }) => {
  await render();
  await act(async () => store.set({ view }));
  expect(document.querySelector(".chat-area")).toBeNull();
  for (const text of texts) expect(byTestId(`view-${view}`)?.textContent).toContain(text);
  if (view === "about") expect(byTestId("view-about")?.querySelector("svg.logo")).not.toBeNull();
});

describe("status dot", () => {
  test.each([
    { tool: "claude-code", status: "installed", title: "已安装" },
    { tool: "codex", status: "missing", title: "未安装 - 点击查看原因" },
    { tool: "opencode", status: "pending", title: "检测中..." },
  ])("$tool shows $status", async ({ tool, status, title }) => {
    store.set({ activeTool: tool });
    await render();
    const dot = byTestId("status-dot")!;
    expect(dot.dataset.status).toBe(status);
    expect(dot.title).toBe(title);
    await click(dot);
    expect(byTestId("status-guide") !== null).toBe(status === "missing");
  });

  test("the guide re-detects and reports; a failure keeps the old rows", async () => {
    store.set({ activeTool: "codex" });
    await render();
    await click(byTestId("status-dot"));
    await click(byTestId("guide-redetect"));
    expect(byTestId("status-guide")).toBeNull();
    expect(backend.names().slice(-3)).toEqual(["clear_detection_cache", "detect_tools_detail", "save_detection_cache"]);
    expect(byTestId("toast")?.textContent).toBe("✅ 已清除缓存并重新检测");

    backend.answers.detect_tools_detail = new Error("PATH 不可读");
    const before = store.get().detectionRows;
    await click(byTestId("status-dot"));
    await click(byTestId("guide-redetect"));
    expect(byTestId("toast")?.textContent).toBe("❌ 重新检测失败: PATH 不可读");
    expect(store.get().detectionRows).toBe(before);
  });
});

describe("chat tabs", () => {
  test("Ctrl+T opens a tab on a new session; Ctrl+W closes it; one tab is never closed", async () => {
    await render();
    await key({ key: "w", ctrlKey: true });
    expect(tabIds()).toEqual(["tab-1"]);
    expect(byTestId("chat-tab-close")).toBeNull();
    await key({ key: "t", ctrlKey: true });
    expect(tabIds()).toHaveLength(2);
    expect(store.get().activeTabId).toMatch(/^tab-\d+-[0-9a-z]{4}$/);
    expect(store.get().selectedSessionId).toBe("new1");
    await key({ key: "w", metaKey: true });
    expect(tabIds()).toEqual(["tab-1"]);
    expect(store.get().selectedSessionId).toBe("s1");
  });

  test("shortcuts are ignored while typing", async () => {
    await render();
    const input = document.body.appendChild(document.createElement("input"));
    await key({ key: "t", ctrlKey: true }, input);
    expect(tabIds()).toHaveLength(1);
  });

  test("a failing session creation adds no tab and shows the toast", async () => {
    backend.answers.create_chat_session = new Error("磁盘已满");
    await render();
    await click(byTestId("chat-tab-new"));
    expect(tabIds()).toHaveLength(1);
    expect(byTestId("toast")?.textContent).toBe("创建会话失败: 磁盘已满");
  });

  test("Alt+B opens a preview tab whose address gets a scheme", async () => {
    await render();
    await key({ key: "b", altKey: true, code: "KeyB" });
    const frame = byTestId("preview-frame") as HTMLIFrameElement;
    expect(frame.getAttribute("src")).toBe("http://localhost:5173");
    const input = byTestId("preview-address") as HTMLInputElement;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, " example.test:8080/app ");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(byTestId("preview-go"));
    expect(frame.getAttribute("src")).toBe("http://example.test:8080/app");
    expect(store.get().tabs.at(-1)?.url).toBe("http://example.test:8080/app");
  });

  test("the middle button closes a tab when more than one exists", async () => {
    await render();
    await click(byTestId("chat-tab-new"));
    const second = allByTestId("chat-tab")[1];
    await act(async () => {
      second.dispatchEvent(new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    });
    expect(tabIds()).toEqual(["tab-1"]);
    await act(async () => {
      allByTestId("chat-tab")[0].dispatchEvent(new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    });
    expect(tabIds()).toEqual(["tab-1"]);
  });
});

describe("icon track", () => {
  test("new chat creates a session for the active tool and selects it", async () => {
    await render();
    store.set({ view: "recent" });
    await click(byTestId("track-item-new-chat"));
    expect(store.get().view).toBe("chat");
    expect(backend.argsOf("create_chat_session")).toEqual([{ toolId: "claude-code", userId: null }]);
    expect(store.get().selectedSessionId).toBe("new1");
  });

  test("quick configuration gathers each provider's key, address and default model", async () => {
    await render();
    await click(byTestId("track-item-quick-config"));
    expect(store.get().dialog).toEqual({
      name: "quick-config",
      data: {
        deepseek: { api_key: "sk-x", base_url: "https://deepseek.test/v1", model: "deepseek-chat" },
        kimi: { api_key: "", base_url: "https://kimi.test/v1", model: "kimi-chat" },
      },
    });
  });

  test.each([
    { item: "recent", view: "recent", dialog: null },
    { item: "memory", view: "memory", dialog: null },
    { item: "agent-management", view: "agent-management", dialog: null },
    { item: "mcp", view: "chat", dialog: "mcp" },
    { item: "check-update", view: "chat", dialog: "version" },
    { item: "about", view: "chat", dialog: "about" },
  ])("$item opens its place", async ({ item, view, dialog }) => {
    await render();
    await click(byTestId(`track-item-${item}`));
    expect(store.get().view).toBe(view);
    expect(store.get().dialog?.name ?? null).toBe(dialog);
  });

  test("closing About without the agreement opens the risk dialog", async () => {
    await render();
    await click(byTestId("track-item-about"));
    expect(byTestId("dialog-about")?.textContent).toContain("版本 0.2.1");
    await click(byTestId("dialog-about-mask"));
    expect(store.get().riskOpen).toBe(true);
  });

  test.each([
    { failure: "网络请求失败", shown: "无法检查（未联网）" },
    { failure: "HTTP 500", shown: "检测失败" },
  ])("a failed update check ($failure) still shows the running version and never ✅", async ({ failure, shown }) => {
    backend.answers.check_latest_version = new Error(failure);
    await render();
    await click(byTestId("track-item-check-update"));
    await settle(0);
    const state = byTestId("version-state")?.textContent ?? "";
    expect(state).toContain("当前版本: 0.2.1");
    expect(state).toContain(shown);
    expect(state).toContain("⚠️");
    expect(state).not.toContain("✅");
  });
});

describe("right panel", () => {
  test("is closed at start and opens on the overview of the tool and session", async () => {
    await render();
    expect(byTestId("right-panel")).toBeNull();
    await click(byTestId("right-panel-open"));
    // Claude Code has no active provider: the chat answers with the first enabled one with a key.
    expect(byTestId("right-summary")?.textContent).toMatch(
      /^当前在 Claude Code 中，使用 DeepSeek 作为模型提供方（已配置 Key）。本会话「重构」共 4 条消息，最近活跃于 .+。该工具支持 3 项专属能力。$/,
    );
  });

  // The provider named is the one the chat answers with, as the backend picks it.
  const keyed = (id: string, name: string, sort_order: number, enabled = true) => ({ ...provider(id, name, `sk-${id}`), sort_order, enabled });
  test.each([
    ["no provider has a key", null, [provider("kimi", "Kimi", null)], "使用 未配置 作为模型提供方（未配置 Key）"],
    ["the active one is used as chosen, key or not", "kimi", [keyed("deepseek", "DeepSeek", 0), provider("kimi", "Kimi", null)], "使用 Kimi 作为模型提供方（未配置 Key）"],
    ["a disabled one with a key is passed over", null, [keyed("deepseek", "DeepSeek", 0, false), keyed("qwen", "Qwen", 5)], "使用 Qwen 作为模型提供方（已配置 Key）"],
    ["the lowest sort order, then the lowest id", null, [keyed("zhipu", "Zhipu", 9), keyed("qwen", "Qwen", 3), keyed("openai", "OpenAI", 3)], "使用 OpenAI 作为模型提供方（已配置 Key）"],
  ])("without a usable choice of the user's: %s", async (_, active, providers, expected) => {
    store.set({ tools: sample_tools.map((tool) => (tool.id === "claude-code" ? { ...tool, active_provider_id: active } : tool)), providers });
    await render();
    await click(byTestId("right-panel-open"));
    expect(byTestId("right-summary")?.textContent).toContain(expected);
  });

  test("a message stored in a listed session refreshes the panel's facts; one of another session reads nothing", async () => {
    await render();
    await click(byTestId("right-panel-open"));
    expect(byTestId("right-summary")?.textContent).toContain("共 4 条消息");
    listed = [session("s1", "重构", 6), session("s2", "测试", 0)];
    const reads = backend.argsOf("get_chat_sessions").length;
    await act(async () => backend.emit("chat_message_stored", { id: 9, role: "user", session_id: "s1" }));
    await act(async () => backend.emit("chat_message_stored", { id: 10, role: "assistant", session_id: "s1" }));
    await settle(0);
    expect(byTestId("right-summary")?.textContent).toContain("共 6 条消息");
    // the second announcement came while the first read ran: one more read covers it, no more
    expect(backend.argsOf("get_chat_sessions").length).toBe(reads + 2);
    await act(async () => backend.emit("chat_message_stored", { id: 11, role: "user", session_id: "sess_elsewhere" }));
    await settle(0);
    expect(backend.argsOf("get_chat_sessions").length).toBe(reads + 2);
  });

  // jsdom lays nothing out: the rectangles say whether the open panel lies over the content.
  function placePanel(overlaying: boolean) {
    const rect = (left: number, right: number) => ({ left, right, width: right - left, top: 0, bottom: 700, height: 700, x: left, y: 0, toJSON: () => ({}) });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains("right-panel")) return rect(overlaying ? 680 : 966, overlaying ? 1000 : 1286) as DOMRect;
      if (this.classList.contains("layout-content")) return rect(52, 966) as DOMRect;
      return rect(0, 0) as DOMRect;
    });
  }

  test("lying over the content, the panel folds on Escape and on a press on the content beside it", async () => {
    placePanel(true);
    await render();
    await click(byTestId("right-panel-open"));
    await key({ key: "Escape" }, document.body);
    expect(byTestId("right-panel")).toBeNull();

    await click(byTestId("right-panel-open"));
    await act(async () => {
      document.querySelector(".layout-content")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    });
    expect(byTestId("right-panel")).toBeNull();

    // A press inside the panel, one in a dialog above the content, and Escape while a dialog is
    // open, leave it open.
    await click(byTestId("right-panel-open"));
    await act(async () => {
      byTestId("right-summary")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    });
    const mask = document.querySelector(".layout-content")!.appendChild(document.createElement("div"));
    mask.className = "modal-mask";
    const prompt = mask.appendChild(document.createElement("button"));
    await act(async () => {
      prompt.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    });
    mask.remove();
    expect(byTestId("right-panel")).not.toBeNull();
    store.set({ dialog: { name: "feedback" } });
    await settle(0);
    await key({ key: "Escape" }, document.body);
    expect(byTestId("right-panel")).not.toBeNull();
  });

  test("beside the content, the panel stays open on Escape and on a press on the content", async () => {
    placePanel(false);
    await render();
    await click(byTestId("right-panel-open"));
    await key({ key: "Escape" }, document.body);
    await act(async () => {
      document.querySelector(".layout-content")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    });
    expect(byTestId("right-panel")).not.toBeNull();
  });

  test("the glance loads the selected session's messages", async () => {
    backend.answers.get_chat_messages = [
      { id: 1, session_id: "s1", role: "user", content: "写个脚本", timestamp: 1700000000 },
      { id: 2, session_id: "s1", role: "assistant", content: "```sh\necho\n```", timestamp: 1700000001 },
    ];
    await render();
    await click(byTestId("right-panel-open"));
    await click(byTestId("right-tab-glance"));
    await settle(0);
    expect(backend.argsOf("get_chat_messages")).toContainEqual({ sessionId: "s1" });
    expect(byTestId("right-glance")?.textContent).toContain("写个脚本");
    expect(byTestId("right-glance")?.textContent).toContain("[代码]");
  });

  test("an HTML answer runs in an opaque-origin frame; Markdown renders no raw HTML", async () => {
    const content = "<!DOCTYPE html><html><body><img src=x onerror=alert(1)></body></html>";
    store.set({ rightPanel: { open: true, tab: "preview", message: { id: "a", role: "assistant", content, timestamp: 1 } } });
    await render();
    store.set({ rightPanel: { open: true, tab: "preview", message: { id: "a", role: "assistant", content, timestamp: 1 } } });
    await settle(0);
    expect(byTestId("right-preview")?.querySelector("img")).toBeNull();
    const htmlButton = [...byTestId("right-preview")!.querySelectorAll("button")].find((button) => button.textContent === "HTML");
    await click(htmlButton!);
    const frame = byTestId("right-preview-html") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("src")).toBe("/preview-frame.html");
  });
});

describe("history", () => {
  test("deleting the selected session clears it and reloads; a cancelled rename calls nothing", async () => {
    await render();
    store.set({ view: "recent" });
    await settle(0);
    vi.spyOn(window, "prompt").mockReturnValue(null);
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const card = allByTestId("history-card")[0];
    const [rename, remove] = card.querySelectorAll("button");
    await click(rename);
    expect(backend.names()).not.toContain("rename_chat_session");
    await click(remove);
    expect(backend.argsOf("delete_chat_session")).toEqual([{ sessionId: "s1" }]);
    expect(store.get().selectedSessionId).toBe("s2");
    expect(allByTestId("history-card")).toHaveLength(1);
  });

  test("opening the view reads the sessions afresh, so a chat since the last load shows its title and count", async () => {
    await render();
    listed = [session("s1", "重构", 4), session("s2", "你好，介绍一下你自己", 2)];
    store.set({ view: "recent" });
    await settle(0);
    const second = allByTestId("history-card")[1].textContent;
    expect(second).toContain("你好，介绍一下你自己");
    expect(second).toContain("2 条消息");
    expect(second).not.toContain("空对话");
  });

  test("opening a card selects its session and returns to chat", async () => {
    await render();
    store.set({ view: "recent" });
    await settle(0);
    await click(allByTestId("history-card")[1]);
    expect(store.get().view).toBe("chat");
    expect(store.get().selectedSessionId).toBe("s2");
    expect(allByTestId("chat-tab")[0].textContent).toContain("测试");
  });
});
