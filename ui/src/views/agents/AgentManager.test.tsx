import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { detail_row } from "../../testing/sample";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { AgentManager } = await import("./AgentManager");
const { store } = await import("../../store");

let finishInstall: (answer: unknown) => void = () => {};
const text = (id: string) => byTestId(id)?.textContent ?? "";

beforeEach(() => {
  vi.useFakeTimers();
  backend.calls = [];
  backend.answers = {
    detect_tools_detail: [detail_row("claude-code", true), detail_row("codex", false), detail_row("env-node", true)],
    check_tool_upgrade: ({ toolId }: Record<string, unknown>) =>
      toolId === "claude-code" ? ["1.0.0", "1.1.0", true] : ["", "2.0.0", false],
    install_npm_tool_with_progress: () => new Promise((resolve) => (finishInstall = resolve)),
    cancel_tool_install: null,
    diagnose_tool_conflicts: {
      has_conflict: true,
      items: [
        { source: "npm", path: "/tools/bin/claude", version: "1.0.0", is_default: true, runnable: true },
        { source: "system", path: "/usr/bin/claude", version: "无法运行", is_default: false, runnable: false },
      ],
      default_path: "/tools/bin/claude",
    },
    launch_tool: null,
    save_detection_cache: null,
  };
  store.reset();
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test("lists versions, installs with progress events and cancels", async () => {
  await mount(<AgentManager />);
  await settle();
  expect(text("agent-installed-claude-code")).toBe("✓ 已安装");
  expect(text("agent-local-claude-code")).toBe("1.0.0");
  expect(text("agent-status-claude-code")).toBe("可升级");
  expect(text("agent-upgrade-claude-code")).toBe("🔄 升级");
  expect(text("agent-status-codex")).toBe("—");
  expect(text("agent-latest-grok-build")).toBe("下载安装");
  expect(text("agent-tab-env")).toContain("(1/7)");

  await click(byTestId("agent-install-codex"));
  expect(backend.argsOf("install_npm_tool_with_progress")).toEqual([{ toolId: "codex", npmPackage: "@openai/codex" }]);
  expect(text("install-step")).toContain("准备中...");
  await act(async () => backend.emit("tool_install_progress", { tool_id: "codex", step: "working", message: "仍在执行 npm（已 2 秒）" }));
  expect(text("install-step")).toBe("仍在执行 npm（已 2 秒）");
  expect(text("agent-message-codex")).toBe("▸ 仍在执行 npm（已 2 秒）");

  await click(byTestId("install-cancel"));
  expect(backend.names()).toContain("cancel_tool_install");
  expect(text("install-cancel")).toBe("取消中...");
  expect(text("install-step")).toBe("正在取消...");
  await act(async () => finishInstall(new Error("安装已取消")));
  await settle();
  expect(text("install-step")).toBe("⛔ 已取消");
  expect(store.get().toast.text).toBe("⛔ Codex 安装已取消");
  await settle(3000);
  expect(byTestId("install-progress")).toBeNull();
});

test("a finished install marks the tool installed everywhere, rechecks it and closes the dialog", async () => {
  await mount(<AgentManager />);
  await settle();
  await click(byTestId("agent-install-codex"));
  backend.answers.check_tool_upgrade = ["2.0.0", "2.0.0", false];
  backend.answers.detect_tools_detail = [detail_row("claude-code", true), detail_row("codex", true), detail_row("env-node", true)];
  await act(async () => backend.emit("tool_install_progress", { tool_id: "codex", step: "done", message: "@openai/codex 安装成功" }));
  await act(async () => finishInstall("安装完成 (@openai/codex)"));
  await settle();
  expect(text("install-step")).toBe("✅ 安装完成");
  expect(store.get().toast.text).toBe("✅ Codex 安装完成 (@openai/codex)");
  expect(text("agent-installed-codex")).toBe("✓ 已安装");
  expect(text("agent-local-codex")).toBe("2.0.0");
  expect(text("agent-upgrade-codex")).toBe("✓ 已最新");
  // The header, the providers view and the quick switch read the shell's rows; the next start the cache.
  expect(store.get().installedIds).toEqual(["claude-code", "codex", "env-node"]);
  expect(backend.argsOf("save_detection_cache").at(-1)).toEqual({
    results: [["claude-code", true], ["codex", true], ["env-node", true]],
  });
  await settle(1500);
  expect(byTestId("install-progress")).toBeNull();
});

test("the upgrade-all button claims the tools are up to date only when some are installed", async () => {
  backend.answers.detect_tools_detail = [detail_row("codex", false), detail_row("env-node", true)];
  backend.answers.check_tool_upgrade = ["", "2.0.0", false];
  await mount(<AgentManager />);
  await settle();
  expect(text("agent-upgrade-all")).toBe("暂无已安装工具");
  await unmountAll();

  backend.answers.detect_tools_detail = [detail_row("codex", true)];
  backend.answers.check_tool_upgrade = ["2.0.0", "2.0.0", false];
  await mount(<AgentManager />);
  await settle();
  expect(text("agent-upgrade-all")).toBe("✅ 全部已最新");
});

// Offline every lookup fails: the cards say why and nothing reads as up to date; a tool npm does not
// publish has no newest version to miss.
test("a newest version that could not be looked up never reads as up to date", async () => {
  backend.answers.detect_tools_detail = [detail_row("claude-code", true), detail_row("codex", false), detail_row("claude-desktop", false)];
  backend.answers.check_tool_upgrade = ({ toolId }: Record<string, unknown>) => [toolId === "claude-code" ? "1.0.0" : "", "", false];
  backend.answers.get_tool_npm_version = ({ toolId }: Record<string, unknown>) =>
    new Error(toolId === "claude-desktop" || toolId === "grok-build" ? "unknown tool" : "请求 npm registry 失败: 网络请求失败: 无法连接到服务器");
  await mount(<AgentManager />);
  await settle();
  expect(text("agent-latest-claude-code")).toBe("未联网，无法获取");
  expect(byTestId("agent-latest-claude-code")?.getAttribute("title")).toContain("无法连接到服务器");
  expect(text("agent-status-claude-code")).toBe("无法检查（未联网）");
  expect(text("agent-upgrade-claude-code")).toBe("⚠️ 无法检查（未联网）");
  expect(text("agent-upgrade-all")).toBe("⚠️ 无法检查（未联网）");
  expect(text("agent-latest-codex")).toBe("未联网，无法获取");
  expect(text("agent-latest-claude-desktop")).toBe("—");
  expect(text("agent-status-claude-desktop")).toBe("—");
  expect(byTestId("view-agent-management")?.textContent).not.toContain("已最新");

  // Another failure is not taken for being offline.
  await unmountAll();
  backend.answers.get_tool_npm_version = new Error("npm registry 返回 404 Not Found");
  await mount(<AgentManager />);
  await settle();
  expect(text("agent-latest-claude-code")).toBe("获取失败");
  expect(text("agent-upgrade-claude-code")).toBe("⚠️ 无法检查");
  expect(text("agent-upgrade-all")).toBe("⚠️ 部分工具无法检查");
});

test("upgrade all stops at the first failure and leaves the later tools alone", async () => {
  const ids = ["claude-code", "codex", "gemini-cli"];
  backend.answers.detect_tools_detail = ids.map((id) => detail_row(id, true));
  backend.answers.check_tool_upgrade = ({ toolId }: Record<string, unknown>) =>
    ids.includes(toolId as string) ? ["1.0.0", "1.1.0", true] : ["", "", false];
  backend.answers.upgrade_npm_tool_with_progress = ({ toolId }: Record<string, unknown>) =>
    toolId === "codex" ? new Error("升级失败: npm error 404") : "升级完成";
  await mount(<AgentManager />);
  await settle();
  expect(text("agent-upgrade-all")).toBe("🔄 全部升级 (3)");
  await click(byTestId("agent-upgrade-all"));
  await settle();
  expect(backend.argsOf("upgrade_npm_tool_with_progress")).toEqual([{ toolId: "claude-code" }, { toolId: "codex" }]);
  expect(byTestId("install-progress")?.querySelector("h3")?.textContent).toBe("Codex (2/3)");
  expect(text("install-step")).toBe("❌ Codex 升级失败");
  expect(text("install-error")).toBe("升级失败: npm error 404");
  expect(store.get().toast.text).toBe("❌ Codex 升级失败: npm error 404");
  await settle(2000);
  expect(byTestId("install-progress")).toBeNull();
});

test("a tool without a package is refused; the download tool goes through its installer", async () => {
  backend.answers.install_download_tool = "Grok Build 安装完成";
  await mount(<AgentManager />);
  await settle();
  await click(byTestId("agent-install-deepseek-cli"));
  expect(store.get().toast.text).toBe("❌ DeepSeek CLI 不支持自动安装，请手动安装");
  expect(byTestId("install-progress")).toBeNull();

  await click(byTestId("agent-install-grok-build"));
  await settle();
  expect(backend.argsOf("install_download_tool")).toEqual([{ toolId: "grok-build", installUrl: "https://x.ai/cli" }]);
  expect(store.get().toast.text).toBe("✅ Grok Build 安装成功！请刷新页面使命令生效");
  await settle(1500);
  expect(byTestId("install-progress")).not.toBeNull();
  await settle(500);
  expect(byTestId("install-progress")).toBeNull();
});

test("diagnoses, hides the diagnosis on a second press, launches and uninstalls after confirmation", async () => {
  backend.answers.uninstall_npm_tool = "卸载完成";
  await mount(<AgentManager />);
  await settle();
  await click(byTestId("agent-diagnose-claude-code"));
  await settle();
  const box = text("agent-diagnosis-claude-code");
  expect(box).toContain("⚠️ 发现冲突：");
  expect(box).toContain("system → /usr/bin/claude (无法运行)");
  expect(box).toContain("默认：/tools/bin/claude");
  await click(byTestId("agent-diagnose-claude-code"));
  expect(byTestId("agent-diagnosis-claude-code")).toBeNull();

  await click(byTestId("agent-launch-claude-code"));
  await settle();
  expect(backend.argsOf("launch_tool")).toEqual([{ toolId: "claude-code" }]);
  expect(store.get().toast.text).toBe("▶ 已在终端中启动 Claude Code");
  // The backend's text names what failed already; the toast says it once.
  backend.answers.launch_tool = new Error("启动 claude 失败: 没有可用的图形桌面，无法打开终端窗口");
  await click(byTestId("agent-launch-claude-code"));
  await settle();
  expect(store.get().toast.text).toBe("❌ 启动失败: 没有可用的图形桌面，无法打开终端窗口");

  const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false);
  await click(byTestId("agent-uninstall-claude-code"));
  expect(confirm).toHaveBeenCalledWith("确定要卸载 Claude Code 吗？");
  expect(backend.names()).not.toContain("uninstall_npm_tool");
  confirm.mockReturnValueOnce(true);
  backend.answers.detect_tools_detail = [];
  await click(byTestId("agent-uninstall-claude-code"));
  await settle();
  expect(store.get().toast.text).toBe("✅ Claude Code 卸载完成");
  expect(text("agent-installed-claude-code")).toBe("未安装");
});

test.each([
  { name: "a bare reason", failure: "npm error 404", toast: "❌ Grok Build 安装失败: npm error 404" },
  { name: "a reason after the verb", failure: "安装失败: npm error 404", toast: "❌ Grok Build 安装失败: npm error 404" },
  { name: "a reason after the tool and verb", failure: "Grok Build 安装失败: 下载失败（无法连接到服务器）", toast: "❌ Grok Build 安装失败: 下载失败（无法连接到服务器）" },
  { name: "the tool and verb alone", failure: "Grok Build 安装失败", toast: "❌ Grok Build 安装失败" },
  { name: "another tool's name", failure: "Codex 安装失败", toast: "❌ Grok Build 安装失败: Codex 安装失败" },
])("a failure toast says what failed once: $name", async ({ failure, toast }) => {
  const { failureToast } = await import("./agentTools");
  expect(failureToast("❌ Grok Build 安装失败", failure, "安装", "Grok Build")).toBe(toast);
});

test("a copy the user installed is badged as theirs, can be started, and 安装 offers the program's own copy", async () => {
  backend.answers.detect_tools_detail = [
    { ...detail_row("codex", false, true), path: "/home/u/.asdf/shims/codex" },
    { ...detail_row("gemini-cli", false, true), path: "" },
    detail_row("opencode", false),
    { ...detail_row("env-node", true), path: "/home/u/.nvm/versions/node/v22.1.0/bin/node" },
    { ...detail_row("env-npm", false), path: "" },
  ];
  backend.answers.check_tool_upgrade = ({ toolId }: Record<string, unknown>) =>
    toolId === "codex" ? ["2.1.349", "2.2.0", true] : toolId === "gemini-cli" ? ["0.9.1", "0.9.1", false] : ["", "1.0.0", false];
  await mount(<AgentManager />);
  await settle();
  for (const [id, badge, install] of [
    ["codex", "✓ 已安装（你自己安装的，位于 /home/u/.asdf/shims/codex）", "📥 安装本程序的副本"],
    ["gemini-cli", "✓ 已安装（你自己安装的）", "📥 安装本程序的副本"],
    ["opencode", "未安装", "📥 安装"],
  ]) {
    expect(text(`agent-installed-${id}`)).toBe(badge);
    expect(text(`agent-install-${id}`)).toBe(install);
  }
  expect(byTestId("agent-launch-opencode")).toBeNull();
  // The user's copy is versioned and judged as any other: newer on npm, up to date, or not here.
  expect([text("agent-local-codex"), text("agent-status-codex")]).toEqual(["2.1.349", "可升级"]);
  expect([text("agent-local-gemini-cli"), text("agent-status-gemini-cli")]).toEqual(["0.9.1", "正常"]);
  expect([text("agent-local-opencode"), text("agent-status-opencode")]).toEqual(["—", "—"]);
  // Only the program's own copy is its to upgrade or remove.
  expect(byTestId("agent-uninstall-codex")).toBeNull();
  expect(byTestId("agent-upgrade-codex")).toBeNull();

  await click(byTestId("agent-launch-codex"));
  expect(backend.argsOf("launch_tool")).toEqual([{ toolId: "codex" }]);

  await click(byTestId("agent-tab-env"));
  expect(text("env-path-node")).toBe("/home/u/.nvm/versions/node/v22.1.0/bin/node");
  expect(byTestId("env-path-npm")).toBeNull();
  expect(text("env-npm")).toContain("✗ 未安装");
});
