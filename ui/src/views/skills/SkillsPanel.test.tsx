import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { allByTestId, byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { DialogHost } = await import("../layout/DialogHost");
const { SkillOverlay } = await import("./SkillOverlay");
const { store } = await import("../../store");

const market = {
  total: 42,
  skills: [
    { slug: "weather", name: "天气 (展示)", category: "efficiency", author: "a", version: "1.0" },
    { slug: "weather", name: "天气", category: "efficiency", author: "a", version: "1.1", npm_package: "@acme/weather-skill" },
    { slug: "pdf", name: "PDF", category: "unknown-key", download_url: "", link: "https://x/pdf" },
  ],
};
let fetched: string[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  fetched = [];
  vi.stubGlobal("fetch", async (address: string) => {
    fetched.push(address);
    return new Response(JSON.stringify(market), { status: 200 });
  });
  backend.calls = [];
  let installed = [
    { slug: "saved-one", savedOnly: true },
    { slug: "writer", savedOnly: false },
  ];
  backend.answers = {
    get_site_base_url: "http://127.0.0.1:9",
    get_installed_skills: () => installed,
    get_skill_readme: ({ slug }: Record<string, unknown>) => (slug === "writer" ? "---\nname: \"写作助手\"\n---" : new Error("没有 SKILL.md")),
    uninstall_skill: ({ slug }: Record<string, unknown>) => {
      installed = installed.filter((skill) => skill.slug !== slug);
      return null;
    },
    install_saved_skill: null,
    "plugin:dialog|save": "/home/u/out",
    export_skill_zip: null,
    install_skill_via_npm: "已安装: 天气 (via npm)",
    install_skill_from_market: new Error("下载失败: 404 Not Found"),
    log_skill_invoke: 1,
    search_skills: [{ slug: "found", name: "Found" }],
    "plugin:dialog|open": "/home/u/pkg/my.zip",
    preview_local_skill: { name: "My Skill!", description: "做点事", slug: "my-skill" },
    install_local_skill: () => {
      installed = [...installed, { slug: "my-skill", savedOnly: false }];
      return "技能 'my-skill' 安装成功（已跳过 2 个条目：路径不安全、链接或在技能目录之外）";
    },
    refresh_external_plugins: [],
    get_bundled_skills: [{ slug: "hermes", name: "信使", description: "d", category: "agent", author: "Orvane", version: "1.0" }],
  };
  store.reset();
  store.set({ phase: "main", view: "skills", activeTool: "codex", dialog: { name: "skills" } });
});

afterEach(async () => {
  await unmountAll();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function type(element: HTMLElement | null, text: string) {
  if (!element) throw new Error("nothing to type into");
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value")?.set;
    setter?.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const texts = (id: string) => allByTestId(id).map((element) => element.textContent);
const toast = () => store.get().toast.text;

test("installed skills show their names, saved-only state, and uninstall reloads the list", async () => {
  await mount(<DialogHost />);
  await settle(10);
  expect(byTestId("skills-installed-count")?.textContent).toBe("📦 已安装技能 (2)");
  expect(allByTestId("installed-skill").map((card) => card.querySelector(".skill-name")?.textContent)).toEqual(["saved-one", "写作助手"]);
  expect(allByTestId("installed-skill")[0].textContent).toContain("仅保存");
  expect(allByTestId("installed-skill")[0].className).toContain("saved");

  await act(async () => backend.emit("skill-invoked", { skill_slug: "saved-one" }));
  expect(allByTestId("installed-skill")[0].textContent).toContain("⚡ 调用中");
  expect(allByTestId("installed-skill")[0].textContent).not.toContain("仅保存");
  await act(async () => backend.emit("chat-finished", {}));
  expect(allByTestId("installed-skill")[0].textContent).toContain("仅保存");

  await click(allByTestId("skill-uninstall")[0]);
  await settle(10);
  expect(toast()).toBe("✅ saved-one 已卸载");
  expect(backend.names().filter((name) => name === "get_installed_skills")).toHaveLength(2);
  expect(texts("installed-skill")).toHaveLength(1);
});

test("export asks for a file and appends .zip to a path typed without it", async () => {
  await mount(<DialogHost />);
  await settle(10);
  await click(byTestId("skill-export"));
  await settle(10);
  expect(backend.argsOf("export_skill_zip")).toEqual([{ slug: "writer", savePath: "/home/u/out.zip" }]);
  expect(toast()).toBe("📦 writer 已导出");

  // Links out of the skill folder that the export left out are counted in the toast.
  backend.answers.export_skill_zip = "技能 'writer' 已导出到 /home/u/out.zip（已略过 2 个指向技能目录之外或已失效的链接）";
  await click(byTestId("skill-export"));
  await settle(10);
  expect(toast()).toBe("📦 writer 已导出（已略过 2 个指向技能目录之外或已失效的链接）");
});

test("market entries of one slug show as one downloadable card that installs through npm", async () => {
  await mount(<DialogHost />);
  await settle(10);
  expect(fetched).toEqual(["http://127.0.0.1:9/wp-json/kwol/v1/skills?per_page=50"]);
  // The service counts 42 entries, two of them one slug: 41 are offered.
  expect(byTestId("skills-market-count")?.textContent).toBe("🛒 可安装技能 (41)");
  const cards = allByTestId("market-skill");
  expect(cards.map((card) => card.querySelector(".skill-name")?.textContent)).toEqual(["天气", "PDF"]);
  expect(cards[1].querySelector(".skill-badge")?.textContent).toBe("unknown-key");
  expect(cards[1].textContent).toContain("纯展示");

  await click(byTestId("market-install"));
  await settle(10);
  expect(backend.argsOf("install_skill_via_npm")).toEqual([{ packageName: "@acme/weather-skill", name: "天气", slug: "weather" }]);
  expect(backend.argsOf("log_skill_invoke")).toEqual([{ toolId: "codex", skillSlug: "weather", skillName: "天气" }]);
  // The command's answer is what the toast says.
  expect(toast()).toBe("✅ 已安装: 天气 (via npm)");
  expect(byTestId("market-installed")).not.toBeNull();

  // The install's own record announces a use that no chat makes: the new card is not marked as
  // being called. A chat's use after it is.
  const weatherCard = () => allByTestId("installed-skill").find((card) => card.textContent?.includes("@weather"));
  await act(async () => backend.emit("skill-invoked", { skill_slug: "weather" }));
  expect(weatherCard()?.textContent).not.toContain("⚡ 调用中");
  await act(async () => backend.emit("skill-invoked", { skill_slug: "weather" }));
  expect(weatherCard()?.textContent).toContain("⚡ 调用中");
});

test("a search lists the hub's results; a failed market install toasts its message", async () => {
  backend.answers.search_skills = [{ slug: "found", name: "Found", download_url: "" }];
  await mount(<DialogHost />);
  await settle(10);
  await type(byTestId("skills-search-input"), "  found ");
  await click(byTestId("skills-search"));
  await settle(10);
  expect(backend.argsOf("search_skills")).toEqual([{ query: "found", limit: 50 }]);
  expect(byTestId("skills-market-count")?.textContent).toBe("🛒 可安装技能 (1)");
  await click(byTestId("market-install"));
  await settle(10);
  expect(backend.argsOf("install_skill_from_market")).toEqual([{ slug: "found", name: "Found", downloadUrl: "" }]);
  expect(toast()).toBe("❌ 安装失败: 下载失败: 404 Not Found");
  expect(backend.argsOf("log_skill_invoke")).toEqual([]);

  backend.answers.search_skills = new Error("搜索失败: 网络请求失败: 连接被拒绝");
  await click(byTestId("skills-search"));
  await settle(10);
  expect(toast()).toBe("❌ 搜索失败: 网络请求失败: 连接被拒绝");
});

test("the upload dialog previews a package, derives the slug from the name and installs it", async () => {
  await mount(<DialogHost />);
  await settle(10);
  await click(byTestId("skills-upload"));
  await click(byTestId("upload-install"));
  expect(byTestId("upload-error")?.textContent).toBe("请填写完整信息");
  await click(byTestId("upload-choose"));
  await settle(10);
  expect(byTestId("upload-chosen")?.textContent).toBe("已选: my.zip");
  expect(byTestId("upload-preview")?.textContent).toContain("📦 My Skill!");
  await type(byTestId("upload-name"), "My Skill!");
  expect((byTestId("upload-slug") as HTMLInputElement).value).toBe("my-skill");
  await click(byTestId("upload-install"));
  await settle(10);
  expect(backend.argsOf("install_local_skill")).toEqual([{ zipPath: "/home/u/pkg/my.zip", slug: "my-skill" }]);
  // The command's answer, with what it left out, is what the toast says.
  expect(toast()).toBe("✅ 技能 'my-skill' 安装成功（已跳过 2 个条目：路径不安全、链接或在技能目录之外）");
  expect(byTestId("skills-upload-dialog")).toBeNull();
  expect(texts("installed-skill")).toHaveLength(3);
});

test("saving a package and installing a market download show the commands' answers", async () => {
  backend.answers.upload_skill_local = "技能 'my-skill' 已保存到本地 skills 目录（已跳过 1 个条目：路径不安全、链接或在技能目录之外）";
  backend.answers.search_skills = [{ slug: "found", name: "Found", download_url: "https://x/found.zip" }];
  backend.answers.install_skill_from_market = "已安装: Found（已跳过 3 个条目：路径不安全、链接或在技能目录之外）";
  await mount(<DialogHost />);
  await settle(10);
  await click(byTestId("skills-upload"));
  await click(byTestId("upload-choose"));
  await settle(10);
  await click(byTestId("upload-save"));
  await settle(10);
  expect(toast()).toBe("📁 技能 'my-skill' 已保存到本地 skills 目录（已跳过 1 个条目：路径不安全、链接或在技能目录之外）");

  await type(byTestId("skills-search-input"), "found");
  await click(byTestId("skills-search"));
  await settle(10);
  await click(byTestId("market-install"));
  await settle(10);
  expect(toast()).toBe("✅ 已安装: Found（已跳过 3 个条目：路径不安全、链接或在技能目录之外）");
});

describe("in a browser tab whose program dialog refuses", () => {
  const pickFile = (file: File) =>
    vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(function (this: HTMLInputElement) {
      Object.defineProperty(this, "files", { value: [file] });
      this.dispatchEvent(new Event("change"));
    });
  beforeEach(() => {
    backend.answers["plugin:dialog|open"] = new Error("浏览器模式下无法打开文件对话框，请在桌面窗口中使用此功能");
  });

  test("the browser's picker hands the package's bytes to the preview and the install", async () => {
    const picker = pickFile(new File(["PK\u0003\u0004zip"], "my.zip", { type: "application/zip" }));
    await mount(<DialogHost />);
    await settle(10);
    await click(byTestId("skills-upload"));
    await click(byTestId("upload-choose"));
    await settle(10);
    expect((picker.mock.contexts[0] as HTMLInputElement).accept).toContain(".zip");
    const bytes = { fileName: "my.zip", data: btoa("PK\u0003\u0004zip") };
    expect(backend.argsOf("preview_local_skill")).toEqual([bytes]);
    expect(byTestId("upload-chosen")?.textContent).toBe("已选: my.zip");
    await click(byTestId("upload-install"));
    await settle(10);
    expect(backend.argsOf("install_local_skill")).toEqual([{ ...bytes, slug: "my-skill" }]);
    expect(toast()).toBe("✅ 技能 'my-skill' 安装成功（已跳过 2 个条目：路径不安全、链接或在技能目录之外）");
  });

  test("a skill export is downloaded by the browser, with the package's bytes", async () => {
    backend.answers["plugin:dialog|save"] = new Error("浏览器模式下无法打开文件对话框，请在桌面窗口中使用此功能");
    backend.answers.download_skill_zip = { fileName: "writer.zip", data: btoa("PK\u0003\u0004\u00ff") };
    const made: Blob[] = [];
    URL.createObjectURL = (blob: Blob) => (made.push(blob), "blob:skill");
    URL.revokeObjectURL = () => {};
    const links = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    await mount(<DialogHost />);
    await settle(10);
    await click(byTestId("skill-export"));
    await settle(10);
    expect(backend.argsOf("download_skill_zip")).toEqual([{ slug: "writer" }]);
    expect(backend.names()).not.toContain("export_skill_zip");
    const link = links.mock.contexts[0] as HTMLAnchorElement;
    expect([link.download, link.href]).toEqual(["writer.zip", "blob:skill"]);
    expect(made[0].type).toBe("application/zip");
    expect([...new Uint8Array(await made[0].arrayBuffer())]).toEqual([0x50, 0x4b, 3, 4, 0xff]);
    expect(toast()).toBe("📦 writer 已导出");
  });

  test("a package past the cap is refused before anything is sent", async () => {
    const big = new File(["x"], "big.zip");
    Object.defineProperty(big, "size", { value: (32 << 20) + 1 });
    pickFile(big);
    await mount(<DialogHost />);
    await settle(10);
    await click(byTestId("skills-upload"));
    await click(byTestId("upload-choose"));
    await settle(10);
    expect(byTestId("upload-error")?.textContent).toBe("❌ 技能包过大（超过 32 MB），无法上传");
    expect(backend.names()).not.toContain("preview_local_skill");
  });
});

test("a failed preview clears the form and shows the error in the dialog", async () => {
  backend.answers.preview_local_skill = new Error("ZIP 中没有 SKILL.md");
  await mount(<DialogHost />);
  await settle(10);
  await click(byTestId("skills-upload"));
  await click(byTestId("upload-choose"));
  await settle(10);
  expect(byTestId("upload-error")?.textContent).toBe("❌ ZIP 中没有 SKILL.md");
  expect((byTestId("upload-name") as HTMLInputElement).value).toBe("");
  expect(byTestId("upload-preview")).toBeNull();
});

test("the close button returns to the chat; a click outside leaves the view", async () => {
  await mount(<DialogHost />);
  await settle(10);
  await click(byTestId("dialog-skills-mask"));
  expect(store.get().dialog).toBeNull();
  expect(store.get().view).toBe("skills");
  await act(async () => store.set({ dialog: { name: "skills" } }));
  await settle(10);
  await click(byTestId("skills-close"));
  expect(store.get().dialog).toBeNull();
  expect(store.get().view).toBe("chat");
});

test("the plugins tab shows connection, signature and tools", async () => {
  backend.answers.refresh_external_plugins = [
    { plugin_id: "weather", name: "Weather", version: "1.2", connected: true, tool_count: 2, tools: ["now", "week"], signature_verified: true, error: null },
    { plugin_id: "broken", name: "Broken", version: "0.1", connected: false, tool_count: 0, tools: [], signature_verified: false, error: "签名无效" },
    { plugin_id: "plain", name: "Plain", version: "0.2", connected: true, tool_count: 1, tools: ["hi"], signature_verified: true, unsigned: true, error: null },
  ];
  await mount(<DialogHost />);
  await settle(10);
  await click(byTestId("skills-tab-plugins"));
  await settle(10);
  const [weather, broken, plain] = texts("plugin-card");
  expect(weather).toContain("已连接 · 2 工具");
  expect(weather).toContain("已验签");
  expect(weather).toContain("工具: now, week");
  expect(broken).toContain("未连接");
  expect(broken).toContain("签名失败");
  expect(broken).toContain("签名无效");
  expect(texts("plugin-signature")).toEqual(["已验签", "签名失败", "未签名"]);
  expect(plain).toContain("已连接 · 1 工具");
  backend.answers.refresh_external_plugins = [];
  await click(byTestId("plugins-refresh"));
  await settle(10);
  expect(texts("plugin-card")).toHaveLength(0);
  expect(byTestId("plugins-empty")?.textContent).toContain("暂无外部插件");
});

test("while the first scan of the plugins runs, the tab says so instead of showing none", async () => {
  let finish: (plugins: unknown[]) => void = () => undefined;
  backend.answers.refresh_external_plugins = () => new Promise((resolve) => (finish = resolve));
  await mount(<DialogHost />);
  await settle(10);
  await click(byTestId("skills-tab-plugins"));
  await settle(10);
  expect(byTestId("plugins-loading")?.textContent).toBe("正在扫描并连接外部插件…");
  expect(byTestId("plugins-empty")).toBeNull();
  await act(async () => finish([]));
  await settle(10);
  expect(byTestId("plugins-loading")).toBeNull();
  expect(byTestId("plugins-empty")).not.toBeNull();
});

test("a built-in skill click logs its use for the active tool and closes the dialog", async () => {
  store.set({ dialog: { name: "bundled-skills" } });
  await mount(<DialogHost />);
  await settle(10);
  expect(byTestId("dialog-bundled-skills")?.textContent).toContain("📦 内置技能 (11)");
  await click(byTestId("bundled-skill"));
  await settle(10);
  expect(backend.argsOf("log_skill_invoke")).toEqual([{ toolId: "codex", skillSlug: "hermes", skillName: "信使" }]);
  expect(toast()).toBe("已调用 信使");
  expect(store.get().dialog).toBeNull();
});

test("the overlay reads once when nothing was deduplicated, ignores known ids and marks live ones", async () => {
  const row = (id: number, name: string) => ({ id, tool_id: "codex", skill_slug: `s${id}`, skill_name: name, created_at: "2020-01-01 00:00:00" });
  backend.answers["plugin:window|set_focus"] = null;
  backend.answers.get_recent_skill_invokes = [row(1, "一")];
  backend.answers.dedup_skill_invoke_log_all = 0;
  await mount(<SkillOverlay />);
  await settle(10);
  expect(backend.names().filter((name) => name === "get_recent_skill_invokes")).toHaveLength(1);
  await act(async () => backend.emit("skill-invoked", row(1, "又一")));
  await act(async () => backend.emit("skill-invoked", { ...row(2, ""), tool_id: "other-tool" }));
  const entries = texts("overlay-entry");
  expect(entries).toHaveLength(2);
  expect(entries[0]).toContain("other-tool");
  expect(entries[0]).toContain("⚡");
  expect(entries[0]).toContain("s2");
  expect(entries[1]).toContain("一");
  await act(async () => backend.emit("chat-finished", {}));
  expect(texts("overlay-entry")[0]).not.toContain("⚡");
});

test("the overlay reads again after the dedup removed rows", async () => {
  backend.answers["plugin:window|set_focus"] = null;
  backend.answers.get_recent_skill_invokes = [];
  backend.answers.dedup_skill_invoke_log_all = 3;
  await mount(<SkillOverlay />);
  await settle(10);
  expect(backend.names().filter((name) => name === "get_recent_skill_invokes")).toHaveLength(2);
  expect(byTestId("skill-overlay")?.textContent).toContain("暂无调用记录");
});
