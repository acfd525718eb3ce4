import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { allByTestId, byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { changeSummary, searchMemory } from "./memoryRules";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { MemoryView } = await import("./MemoryView");
const { store } = await import("../../store");

const file = (name: string, content: string) => ({
  name,
  path: `/home/u/.claude/${name}`,
  content,
  size: new TextEncoder().encode(content).length,
  modified: content ? "2025-06-01 09:05" : "-",
});

beforeEach(() => {
  vi.useFakeTimers();
  backend.calls = [];
  backend.answers = {
    get_memory_files: [file("CLAUDE.md", "# 规则\nTODO: 用 pnpm"), file("MEMORY.md", "")],
    save_memory_file: null,
    delete_memory_file: null,
    summarize_memory_file: "## 偏好\n- pnpm",
  };
  store.reset();
  store.set({ phase: "main", view: "memory", activeTool: "claude-code" });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function type(element: HTMLElement | null, text: string) {
  if (!element) throw new Error("nothing to type into");
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value")?.set;
    setter?.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

test.each([
  { before: "a", after: "a", summary: "(无变更)" },
  { before: "a\nb\nc", after: "a\nB\nc\nd\ne", summary: "1 行修改, +2 行" },
  { before: "a\nb\nc\nd", after: "a", summary: "-3 行" },
])("change summary $summary", ({ before, after, summary }) => {
  expect(changeSummary(before, after)).toBe(summary);
});

test("search ignores letter case and names file and line", () => {
  const files = [file("A.md", "x\n  todo: first  "), file("B.md", "TODO later")];
  expect(searchMemory(files, "todo")).toEqual([
    { file: "A.md", line: 2, text: "todo: first" },
    { file: "B.md", line: 1, text: "TODO later" },
  ]);
  expect(searchMemory(files, "   ")).toEqual([]);
});

test("lists the files, shows the first, and an unchanged save writes nothing", async () => {
  await mount(<MemoryView />);
  await settle();
  expect(backend.argsOf("get_memory_files")).toEqual([{ toolId: "claude-code" }]);
  expect(allByTestId("memory-file").map((row) => row.textContent)).toEqual([
    "📄 CLAUDE.md23B · 2025-06-01 09:05🗑 删除",
    "📄 MEMORY.md0B · -🗑 删除",
  ]);
  expect(byTestId("memory-content")?.textContent).toBe("# 规则\nTODO: 用 pnpm");
  await click(byTestId("memory-edit"));
  await click(byTestId("memory-save"));
  expect(byTestId("memory-message")?.textContent).toContain("⚠️ 内容无变化，已跳过保存");
  expect(byTestId("memory-message")?.className).toContain("warn");
  expect(backend.names()).not.toContain("save_memory_file");
});

test("an edit is saved with its change summary; the AI summary waits in the editor", async () => {
  await mount(<MemoryView />);
  await settle();
  await click(byTestId("memory-summarize"));
  await settle();
  expect(backend.argsOf("summarize_memory_file")).toEqual([{ fileContent: "# 规则\nTODO: 用 pnpm", toolId: "claude-code" }]);
  expect((byTestId("memory-editor") as HTMLTextAreaElement).value).toBe("## 偏好\n- pnpm");
  expect(byTestId("memory-message")?.textContent).toContain("🤖 AI 总结完成，请确认后保存");
  expect(byTestId("memory-message")?.className).not.toContain("error");
  expect(backend.names()).not.toContain("save_memory_file");

  await type(byTestId("memory-editor"), "# 规则\nTODO: 用 pnpm\n新的一行");
  await click(byTestId("memory-save"));
  await settle();
  expect(backend.argsOf("save_memory_file")).toEqual([
    { path: "/home/u/.claude/CLAUDE.md", content: "# 规则\nTODO: 用 pnpm\n新的一行" },
  ]);
  expect(byTestId("memory-message")?.textContent).toContain("✅ 保存成功（+1 行）");
  expect(byTestId("memory-content")?.textContent).toContain("新的一行");
  // the list shows the saved size and the time of the save, as a reload would
  const { modifiedStamp } = await import("./memoryRules");
  expect(allByTestId("memory-file")[0].textContent).toContain(`${new TextEncoder().encode("# 规则\nTODO: 用 pnpm\n新的一行").length}B · ${modifiedStamp(new Date())}`);
});

test("a save hands back what was read, and after it what it wrote; a file changed since stays", async () => {
  backend.answers.get_memory_files = [{ ...file("CLAUDE.md", "# 规则"), digest: "read-1" }];
  backend.answers.save_memory_file = (args: Record<string, unknown>) =>
    args.readDigest === "read-1" ? { backup: null, digest: "wrote-2" } : new Error("保存失败: 文件已在外部修改，请重新打开");
  await mount(<MemoryView />);
  await settle();
  await click(byTestId("memory-edit"));
  await type(byTestId("memory-editor"), "# 规则\n一");
  await click(byTestId("memory-save"));
  await settle();
  expect(backend.argsOf("save_memory_file")).toEqual([{ path: "/home/u/.claude/CLAUDE.md", content: "# 规则\n一", readDigest: "read-1" }]);
  expect(byTestId("memory-message")?.textContent).toContain("✅ 保存成功");

  await click(byTestId("memory-edit"));
  await type(byTestId("memory-editor"), "# 规则\n一\n二");
  await click(byTestId("memory-save"));
  await settle();
  expect(backend.argsOf("save_memory_file")[1]).toEqual({ path: "/home/u/.claude/CLAUDE.md", content: "# 规则\n一\n二", readDigest: "wrote-2" });
  expect(byTestId("memory-message")?.textContent).toContain("文件已在外部修改，请重新打开");
});

test("a search lists its hits, and one that finds nothing says so", async () => {
  await mount(<MemoryView />);
  await settle();
  const search = async (query: string) => {
    await type(byTestId("memory-search"), query);
    await click(byTestId("memory-search-go"));
  };
  // Files and hits are buttons, so the keyboard reaches them too.
  await click(allByTestId("memory-file-open")[1]);
  expect(byTestId("memory-content")?.textContent).toBe("(空文件)");
  await search("pnpm");
  expect(byTestId("memory-hits")?.textContent).toBe("CLAUDE.md:2TODO: 用 pnpm");
  expect(byTestId("memory-no-hits")).toBeNull();
  await click(byTestId("memory-hits")?.querySelector("button") ?? null);
  expect(byTestId("memory-content")?.textContent).toBe("# 规则\nTODO: 用 pnpm");
  await search("  yarn ");
  expect(byTestId("memory-hits")).toBeNull();
  expect(byTestId("memory-no-hits")?.textContent).toBe("未找到包含「yarn」的内容");
  await search(" ");
  expect(byTestId("memory-no-hits")).toBeNull();
});

test("a delete asks first, then reloads; a failure is shown", async () => {
  const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
  await mount(<MemoryView />);
  await settle();
  await click(allByTestId("memory-delete")[1]);
  await settle();
  expect(confirm).toHaveBeenCalledWith("确定删除记忆文件「MEMORY.md」吗？\n\n该操作不可恢复！");
  expect(backend.argsOf("delete_memory_file")).toEqual([{ path: "/home/u/.claude/MEMORY.md" }]);
  expect(backend.argsOf("get_memory_files").length).toBe(2);
  expect(byTestId("memory-message")?.textContent).toContain("✅ 已删除 MEMORY.md");

  backend.answers.delete_memory_file = new Error("仅允许删除 .md 记忆文件，拒绝删除: x");
  await click(allByTestId("memory-delete")[0]);
  await settle();
  expect(byTestId("memory-message")?.textContent).toContain("❌ 删除失败: 仅允许删除 .md 记忆文件，拒绝删除: x");
  expect(byTestId("memory-message")?.className).toContain("error");
});

test("a tool without memory files shows only the notice and calls nothing", async () => {
  store.set({ activeTool: "codex" });
  await mount(<MemoryView />);
  await settle();
  expect(byTestId("memory-unsupported")?.textContent).toBe("🧠 记忆管理该工具暂不支持记忆管理");
  expect(backend.calls).toEqual([]);
});

test.each([{ tool: "claude-code" }, { tool: "codex" }])("the close button returns to the chat ($tool)", async ({ tool }) => {
  store.set({ activeTool: tool });
  await mount(<MemoryView />);
  await settle();
  await click(byTestId("memory-close"));
  expect(store.get().view).toBe("chat");
});

describe("recall settings", () => {
  const provider = (id: string, name: string, api_key: string | null) => ({ id, name, base_url: `https://${id}.example/v1`, api_key, icon: "🔥" });
  const stored_key = "sk-volc-0123456789abcdef";
  let settings: Record<string, string>;
  beforeEach(() => {
    settings = {};
    backend.answers.get_providers = () => [provider("volcengine", "火山引擎", stored_key), provider("openai", "OpenAI", null)];
    backend.answers.get_setting = ({ key }: Record<string, unknown>) => settings[key as string] ?? null;
    backend.answers.set_setting = ({ key, value }: Record<string, unknown>) => {
      settings[key as string] = value as string;
      return null;
    };
    backend.answers.set_provider_api_key = null;
  });
  const open = async () => {
    store.set({ activeTool: "codex" });
    await mount(<MemoryView />);
    await settle();
    await click(byTestId("memory-recall-settings"));
    await settle();
  };
  async function choose(select: HTMLElement | null, value: string) {
    if (!select) throw new Error("nothing to choose in");
    await act(async () => {
      (select as HTMLSelectElement).value = value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
  }

  test("without settings rows it shows the backend's defaults and the provider's key masked only", async () => {
    await open();
    expect((byTestId("embedding-provider") as HTMLSelectElement).value).toBe("volcengine");
    expect((byTestId("embedding-model") as HTMLInputElement).value).toBe("doubao-embedding-vision-251215");
    expect(byTestId("embedding-key-current")?.textContent).toContain("sk-v••••cdef");
    expect(byTestId("embedding-settings")?.textContent).not.toContain(stored_key);
    expect((byTestId("embedding-key") as HTMLInputElement).type).toBe("password");
  });

  test("saving stores the provider and model and hands a typed key to the provider", async () => {
    await open();
    await type(byTestId("embedding-key"), "sk-typed-for-volc");
    // Another provider chosen: the key typed for the first is not given to it.
    await choose(byTestId("embedding-provider"), "openai");
    expect((byTestId("embedding-key") as HTMLInputElement).value).toBe("");
    expect(byTestId("embedding-key-current")?.textContent).toBe("未配置 Key");
    await type(byTestId("embedding-model"), " text-embedding-3-large ");
    await type(byTestId("embedding-key"), "sk-openai-new");
    await click(byTestId("embedding-save"));
    await settle();
    expect(settings).toEqual({ embedding_provider: "openai", embedding_model: "text-embedding-3-large" });
    expect(backend.argsOf("set_provider_api_key")).toEqual([{ providerId: "openai", apiKey: "sk-openai-new" }]);
    expect(byTestId("embedding-message")?.textContent).toBe("✅ 召回设置已保存");
    expect((byTestId("embedding-key") as HTMLInputElement).value).toBe("");

    await type(byTestId("embedding-model"), "");
    await click(byTestId("embedding-save"));
    expect(byTestId("embedding-message")?.textContent).toBe("❌ 请填写模型");
  });

  test("a provider id without a row is shown as missing and not saved", async () => {
    settings = { embedding_provider: "olvu-api" };
    await open();
    expect((byTestId("embedding-provider") as HTMLSelectElement).selectedOptions[0]?.textContent).toBe("olvu-api（不存在）");
    await click(byTestId("embedding-save"));
    expect(byTestId("embedding-message")?.textContent).toBe("❌ 请选择服务商");
    expect(backend.names()).not.toContain("set_setting");
    await click(byTestId("embedding-back"));
    expect(byTestId("memory-unsupported")).not.toBeNull();
  });
});

test("a file that cannot be shown lists its real size and why, and offers no editor", async () => {
  backend.answers.get_memory_files = [
    { ...file("MEMORY.md", ""), size: 10905190, modified: "2025-06-01 09:05", unreadable: "文件过大（10.4 MiB，上限 8 MiB）" },
    { ...file("CLAUDE.md", "用户偏好 pnpm"), size: 13, encoding: "GBK" },
  ];
  await mount(<MemoryView />);
  await settle();
  expect(allByTestId("memory-file").map((row) => row.textContent)).toEqual([
    "📄 MEMORY.md10.4 MiB · 2025-06-01 09:05⚠️ 文件过大（10.4 MiB，上限 8 MiB）🗑 删除",
    "📄 CLAUDE.md13B · 2025-06-01 09:05🗑 删除",
  ]);
  expect(byTestId("memory-unreadable")?.textContent).toContain("文件过大（10.4 MiB，上限 8 MiB）");
  expect(byTestId("memory-content")).toBeNull();
  expect(byTestId("memory-edit")).toBeNull();
  expect(byTestId("memory-summarize")).toBeNull();

  // A GBK file is shown and edited; the save names the copy the backend kept of the old bytes.
  backend.answers.save_memory_file = { backup: "/home/u/.claude/CLAUDE.md.20250601-090500.bak" };
  await click(allByTestId("memory-file-open")[1]);
  expect(byTestId("memory-encoding")?.textContent).toContain("GBK");
  await click(byTestId("memory-edit"));
  await type(byTestId("memory-editor"), "用户偏好 pnpm\n新的一行");
  await click(byTestId("memory-save"));
  await settle();
  expect(byTestId("memory-message")?.textContent).toContain("原文件已备份到 /home/u/.claude/CLAUDE.md.20250601-090500.bak");
  expect(byTestId("memory-encoding")).toBeNull();
});
