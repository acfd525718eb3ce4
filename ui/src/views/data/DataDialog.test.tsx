import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { FakeBackend } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { exportData, exportFileName, importData } = await import("./DataDialog");
const { store } = await import("../../store");

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.calls = [];
  backend.answers = {
    export_all_configs: '{"version":1}',
    "plugin:dialog|save": "/tmp/out.json",
    "plugin:fs|write_text_file": null,
    import_all_configs: { message: "导入 3 项" },
    get_cli_tools: [],
    get_providers: [],
    detect_tools_detail: [],
  };
  store.reset();
});
afterEach(() => vi.restoreAllMocks());

test("export writes the answer unchanged to the chosen file; a cancelled save writes nothing", async () => {
  (window as { __ORVANE__?: unknown }).__ORVANE__ = { transport: "webkit" };
  try {
    expect(exportFileName(new Date("2026-03-14T23:00:00Z"))).toBe("tarnwell-2026-03-14.json");
    await exportData();
    expect(backend.argsOf("plugin:fs|write_text_file")[0]).toMatchObject({ path: "/tmp/out.json", contents: '{"version":1}' });
    expect(store.get().toast.text).toBe("✅ 导出成功");
    backend.answers["plugin:dialog|save"] = null;
    await exportData();
    expect(backend.argsOf("plugin:fs|write_text_file")).toHaveLength(1);
  } finally {
    delete (window as { __ORVANE__?: unknown }).__ORVANE__;
  }
});

test("keys the backend could not read are named after the export", async () => {
  (window as { __ORVANE__?: unknown }).__ORVANE__ = { transport: "webkit" };
  try {
    backend.answers.export_all_configs = JSON.stringify({ providers: [], warnings: ["1 个密钥无法读取，未导出（供应商 openai）"] });
    await exportData();
    expect(backend.argsOf("plugin:fs|write_text_file")).toHaveLength(1);
    expect(store.get().toast.text).toBe("⚠️ 已导出：1 个密钥无法读取，未导出（供应商 openai）");
  } finally {
    delete (window as { __ORVANE__?: unknown }).__ORVANE__;
  }
});

test("in a browser tab, where the program's dialog refuses, the export is downloaded", async () => {
  backend.answers["plugin:dialog|save"] = new Error("浏览器模式下无法打开文件对话框，请在桌面窗口中使用此功能");
  const made: Blob[] = [];
  URL.createObjectURL = (blob: Blob) => (made.push(blob), "blob:export");
  URL.revokeObjectURL = () => {};
  const clicked: HTMLAnchorElement[] = [];
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push(this);
  });
  await exportData();
  expect(clicked.map((link) => [link.download, link.href])).toEqual([[exportFileName(new Date()), "blob:export"]]);
  expect(await made[0].text()).toBe('{"version":1}');
  expect(backend.names()).toEqual(["export_all_configs", "plugin:dialog|save"]);
  expect(store.get().toast.text).toBe("✅ 导出成功");
});

test("import merges the parsed file and reloads; a file that is not JSON calls nothing", async () => {
  await importData(new File(['{"providers":[]}'], "backup.json"));
  expect(backend.argsOf("import_all_configs")).toEqual([{ data: { providers: [] }, merge: true }]);
  expect(store.get().toast.text).toBe("导入 3 项");
  expect(backend.names()).toContain("get_providers");

  // Damaged files: not JSON at all, cut short, bytes that are no text.
  for (const content of ["not json", '{"providers": [{"id": "x", "name": ', new Uint8Array([0xff, 0xfe, 0x00, 0x81])]) {
    backend.calls = [];
    await importData(new File([content], "bad.json"));
    expect(store.get().toast.text).toBe("❌ 导入失败: 文件不是有效的 JSON，可能已损坏或被截断");
    expect(backend.names()).toEqual([]);
  }
});

test("JSON that is not a backup is refused with the backend's reason, under one prefix", async () => {
  backend.answers.import_all_configs = new Error("导入失败: 不是有效的配置备份（应为含 providers、mcp_servers 等数组的 JSON 对象）");
  await importData(new File(['{"hello": 1}'], "other.json"));
  expect(store.get().toast.text).toBe("❌ 导入失败: 不是有效的配置备份（应为含 providers、mcp_servers 等数组的 JSON 对象）");
});
