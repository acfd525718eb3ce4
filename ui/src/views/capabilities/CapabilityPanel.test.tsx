import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, click, FakeBackend, mount, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { CapabilityPanel } = await import("./CapabilityPanel");
const { LocaleProvider } = await import("../../i18n/locale");

const capabilities = [
  { category: "read", key: "fs.read", label: "文件读取" },
  { category: "write", key: "fs.write", label: "文件写入" },
  { category: "command", key: "shell.exec", label: "Shell 命令" },
];
let stored: string[];

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  stored = ["shell.exec"];
  backend.calls = [];
  backend.answers = {
    get_capabilities: capabilities,
    get_capability_deny: () => stored,
    get_harness_settings: { perm_policy: { read: "auto", write: "ask", command: "ask" } },
    set_capability_deny: ({ deny }: Record<string, unknown>) => {
      stored = deny as string[];
      return null;
    },
    apply_capability_profile: ({ profile }: Record<string, unknown>) => (profile === "strict" ? ["fs.write", "shell.exec"] : []),
  };
});
afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

const open = async () => {
  await mount(
    <LocaleProvider>
      <CapabilityPanel />
    </LocaleProvider>,
  );
  await act(async () => {});
};
const status = (key: string) => byTestId(`capability-${key}`)?.querySelector('[data-testid="capability-status"]')?.textContent;
const denySwitch = (key: string) => byTestId(`capability-${key}`)?.querySelector<HTMLInputElement>('[data-testid="capability-deny"]') ?? null;

test("each capability shows denied, allowed by its class policy, or asks", async () => {
  await open();
  expect(status("fs.read")).toBe("允许");
  expect(status("fs.write")).toBe("询问");
  expect(status("shell.exec")).toBe("拒绝");
  expect(denySwitch("shell.exec")?.checked).toBe(true);
});

test("a switch stores the whole changed list, and a profile's answer becomes the list", async () => {
  await open();
  await click(denySwitch("fs.read"));
  expect(backend.argsOf("set_capability_deny")).toEqual([{ deny: ["shell.exec", "fs.read"] }]);
  expect(status("fs.read")).toBe("拒绝");
  await click(denySwitch("shell.exec"));
  expect(backend.argsOf("set_capability_deny").at(-1)).toEqual({ deny: ["fs.read"] });
  expect(status("shell.exec")).toBe("询问");

  await click(byTestId("profile-strict"));
  expect(backend.argsOf("apply_capability_profile")).toEqual([{ profile: "strict" }]);
  expect(status("fs.write")).toBe("拒绝");
  expect(status("fs.read")).toBe("允许");
});

test("a failed store leaves the list as it was", async () => {
  backend.answers.set_capability_deny = new Error("保存设置失败: disk full");
  await open();
  await click(denySwitch("fs.write"));
  expect(status("fs.write")).toBe("询问");
});

test("a kernel without the write boundary is named once, and only then", async () => {
  await open();
  expect(byTestId("boundary-note")).toBeNull();
  await unmountAll();
  backend.answers.get_harness_settings = {
    perm_policy: { read: "auto", write: "ask", command: "ask" },
    boundary_note: "系统内核不支持 Landlock：自动模式只靠命令分类",
  };
  await open();
  expect(document.querySelectorAll('[data-testid="boundary-note"]')).toHaveLength(1);
  expect(byTestId("boundary-note")?.textContent).toBe("系统内核不支持 Landlock：自动模式只靠命令分类");
});
