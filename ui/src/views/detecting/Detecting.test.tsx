import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { detail_row } from "../../testing/sample";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
}));
const { Detecting } = await import("./Detecting");
const { Toast } = await import("../../components/Toast");
const { store } = await import("../../store");

const rows = [detail_row("env-docker", false), detail_row("claude-code", false), detail_row("rederi-agent", false)];

beforeEach(() => {
  vi.useFakeTimers();
  backend.calls = [];
  backend.answers = { install_npm_package: null, detect_tools_detail: [detail_row("claude-code", true)] };
  store.reset();
  store.set({
    phase: "detecting",
    detectionRows: rows,
    detection: { revealed: rows.length, progress: { current: 3, total: 3, tool: "rederi-agent" }, done: true },
  });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function render() {
  await mount(
    <>
      <Detecting />
      <Toast />
    </>,
  );
}

test("a row's install uses the tool's package and detects again without saving", async () => {
  await render();
  expect(byTestId("detect-row-env-docker")?.textContent).toContain("下载安装");
  await click(byTestId("install-rederi-agent"));
  await settle(0);
  expect(backend.calls.map((call) => [call.name, call.args])).toEqual([
    ["install_npm_package", { pkg: "rederi-agent" }],
    ["detect_tools_detail", {}],
  ]);
  expect(store.get().installedIds).toEqual(["claude-code"]);
});

test("a failing row install is an alert", async () => {
  backend.answers.install_npm_package = new Error("npm 不可用");
  const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
  await render();
  await click(byTestId("install-claude-code"));
  await settle(0);
  expect(alert).toHaveBeenCalledWith("安装失败: npm 不可用");
});

test("an install that runs can be cancelled, and the backend's own words are said once", async () => {
  let finish: (value: unknown) => void = () => {};
  backend.answers.install_npm_package = () => new Promise((resolve) => (finish = resolve));
  backend.answers.cancel_tool_install = null;
  await render();
  await click(byTestId("install-codex"));
  await settle(0);
  expect(byTestId("install-codex")?.textContent).toBe("安装中...");
  await click(byTestId("install-cancel-codex"));
  await settle(0);
  expect(backend.names()).toEqual(["install_npm_package", "cancel_tool_install"]);
  finish(new Error("安装已取消"));
  await settle(0);
  expect(byTestId("toast")?.textContent).toBe("❌ 安装已取消");
  expect(byTestId("install-cancel-codex")).toBeNull();

  backend.answers.install_npm_package = new Error("安装失败: 404 Not Found");
  await click(byTestId("install-codex"));
  await settle(0);
  expect(byTestId("toast")?.textContent).toBe("❌ 安装失败: 404 Not Found");
});

test("tools without a row are offered below; their install only reports", async () => {
  await render();
  expect(document.body.textContent).toContain("以下工具未检测到，已为您准备安装方式：");
  await click(byTestId("install-codex"));
  await settle(0);
  expect(backend.names()).toEqual(["install_npm_package"]);
  expect(backend.argsOf("install_npm_package")).toEqual([{ pkg: "@openai/codex" }]);
  expect(byTestId("toast")?.textContent).toBe("✅ 安装成功");
});

test("a detection of zero rows finishes at once", async () => {
  backend.answers = { detect_tools_detail: [], save_detection_cache: null };
  const { runDetection } = await import("../../startup/useDetection");
  await render();
  await runDetection();
  expect(store.get().detection.done).toBe(true);
  expect(backend.argsOf("save_detection_cache")).toEqual([{ results: [] }]);
  expect(byTestId("detect-next")).not.toBeNull();
  expect(byTestId("detecting-line")?.textContent).toBe("0/0 - 环境检测完成");
});

test("a finished detection replaces the last tool's progress line", async () => {
  backend.answers = { detect_tools_detail: rows, save_detection_cache: null };
  const { reveal_step_ms, runDetection } = await import("../../startup/useDetection");
  await render();
  const run = runDetection();
  await settle(0);
  expect(byTestId("detecting-line")?.textContent).toBe("1/3 - 正在检测 Docker...");
  await settle(reveal_step_ms * rows.length);
  await run;
  await settle(0);
  expect(byTestId("detecting-line")?.textContent).toBe("3/3 - 环境检测完成");
  expect((document.querySelector(".detecting-bar-fill") as HTMLElement).style.width).toBe("100%");
});
