import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { allByTestId, byTestId, click, FakeBackend, mount, settle, unmountAll } from "./testing/fakeBackend";
import { detail_row, sample_tools } from "./testing/sample";

const backend = new FakeBackend();
vi.mock("./ipc/invoke", async (original) => ({
  ...(await original<typeof import("./ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { App } = await import("./App");
const { store } = await import("./store");

const rows = [detail_row("env-node", true), detail_row("claude-code", true), detail_row("codex", false)];

function answerAll(extra: Record<string, unknown> = {}) {
  backend.calls = [];
  backend.answers = {
    get_app_version: "0.2.1",
    has_detected_before: false,
    load_detection_cache: [["claude-code", true]],
    detect_tools_detail: rows,
    save_detection_cache: null,
    get_cli_tools: sample_tools,
    get_providers: [],
    check_install_env: { webview2: "ok", admin: false, install_path: "/opt/orvane", disk_free_mb: 20480 },
    get_chat_sessions: [],
    exit_app: null,
    "plugin:updater|check": null,
    ...extra,
  };
}

const phase = () => store.get().phase;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  window.history.replaceState(null, "", "/");
  answerAll();
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function start() {
  store.reset();
  return mount(<App />);
}

// A start after the first one: the agreement accepted, the guide done, the tools detected before.
async function startAgain(extra: Record<string, unknown> = {}) {
  localStorage.setItem("tarnwell-risk-agreed", "true");
  localStorage.setItem("orvane.first_run.completed", "1");
  answerAll({ has_detected_before: true, ...extra });
  return start();
}

describe("splash", () => {
  test("shows the backend's version at once", async () => {
    await start();
    await settle(10);
    expect(byTestId("splash")).not.toBeNull();
    expect(byTestId("app-version")?.textContent).toBe("0.2.1");
  });

  test("a check that finishes early still shows the splash for 7 s", async () => {
    await start();
    await settle(1000);
    expect(phase()).toBe("splash");
    await settle(5990);
    expect(phase()).toBe("splash");
    await settle(20);
    expect(phase()).toBe("first_run");
  });

  test("a check that takes 10 s keeps the splash at 100% until it finishes", async () => {
    answerAll({ has_detected_before: () => new Promise((resolve) => setTimeout(() => resolve(false), 10000)) });
    await start();
    await settle(8000);
    expect(phase()).toBe("splash");
    expect(byTestId("splash-percent")?.textContent).toBe("100%");
    await settle(2100);
    expect(phase()).toBe("first_run");
  });
});

describe("start-up phases", () => {
  test("a first start walks the wizard, the agreement and the detection to the main layout", async () => {
    await start();
    await settle(7100);
    expect(byTestId("first-run")).not.toBeNull();
    for (let step = 1; step < 4; step++) await click(byTestId("wizard-next"));
    await click(byTestId("wizard-next"));
    expect(localStorage.getItem("orvane.first_run.completed")).toBe("1");
    expect(byTestId("welcome")).not.toBeNull();

    await click(byTestId("welcome-start"));
    expect(byTestId("risk-dialog")).not.toBeNull();
    expect(byTestId("risk-dialog")?.textContent).toContain("版本 0.2.1 · 更新日期");
    expect(backend.names()).not.toContain("detect_tools_detail");
    const agree = byTestId("risk-agree") as HTMLButtonElement;
    expect(agree.disabled).toBe(true);
    await click(byTestId("risk-check-read"));
    expect(agree.disabled).toBe(true);
    await click(byTestId("risk-check-lawful"));
    expect(agree.disabled).toBe(false);
    await click(agree);
    expect(localStorage.getItem("tarnwell-risk-agreed")).toBe("true");

    await settle(0);
    expect(allByTestId("detecting-rows")[0].children).toHaveLength(1);
    expect(byTestId("detecting-line")?.textContent).toBe("1/3 - 正在检测 Node.js...");
    await settle(900);
    expect(backend.argsOf("save_detection_cache")).toEqual([{ results: [["env-node", true], ["claude-code", true], ["codex", false]] }]);
    expect(byTestId("install-codex")).not.toBeNull();
    await click(byTestId("detect-next"));
    await settle(0);
    expect(byTestId("main-layout")).not.toBeNull();
    expect(backend.argsOf("get_chat_sessions")).toEqual([{ toolId: "claude-code", userId: null }]);
  });

  test("a later start goes straight to the main layout without detecting", async () => {
    await startAgain();
    await settle(7100);
    expect(byTestId("main-layout")).not.toBeNull();
    expect(backend.names()).not.toContain("detect_tools_detail");
    expect(store.get().installedIds).toEqual(["claude-code"]);
  });

  test("About reopens the guide over the main layout, and both ways out return to it", async () => {
    await startAgain();
    await settle(7100);
    for (const leave of ["skip", "finish"]) {
      await act(async () => store.set({ dialog: { name: "about" } }));
      await click(byTestId("about-reopen-guide"));
      expect(byTestId("dialog-about")).toBeNull();
      expect(byTestId("first-run")).not.toBeNull();
      expect(byTestId("main-layout")).not.toBeNull(); // kept mounted beneath, nothing of it is lost
      expect(byTestId("wizard-skip")?.textContent).toBe("关闭引导");
      if (leave === "skip") await click(byTestId("wizard-skip"));
      else for (let step = 1; step <= 4; step++) await click(byTestId("wizard-next"));
      expect(byTestId("first-run")).toBeNull();
      expect(phase()).toBe("main");
    }
  });

  test("skipping the wizard records nothing", async () => {
    await start();
    await settle(7100);
    await click(byTestId("wizard-skip"));
    expect(phase()).toBe("welcome");
    expect(localStorage.getItem("orvane.first_run.completed")).toBeNull();
  });

  test("a failing start-up check leads to welcome", async () => {
    answerAll({ get_providers: new Error("数据库打不开") });
    await start();
    await settle(7100);
    expect(byTestId("welcome")).not.toBeNull();
  });

  test("refusing the agreement ends the program and stores nothing", async () => {
    answerAll({ has_detected_before: new Error("x") });
    await start();
    await settle(7100);
    await click(byTestId("welcome-start"));
    await click(byTestId("risk-refuse"));
    expect(backend.names()).toContain("exit_app");
    expect(byTestId("risk-dialog")).toBeNull();
    expect(localStorage.getItem("tarnwell-risk-agreed")).toBeNull();
  });

  test("a failing detection leaves no way on", async () => {
    answerAll({ has_detected_before: new Error("x"), detect_tools_detail: new Error("探测失败") });
    await start();
    await settle(7100);
    await click(byTestId("welcome-start"));
    await click(byTestId("risk-check-read"));
    await click(byTestId("risk-check-lawful"));
    await click(byTestId("risk-agree"));
    await settle(1000);
    expect(byTestId("detecting")).not.toBeNull();
    expect(byTestId("detect-next")).toBeNull();
  });

  test("the wizard's environment step falls back when the check fails", async () => {
    answerAll({ check_install_env: new Error("不支持") });
    await start();
    await settle(7100);
    await click(byTestId("wizard-next"));
    await settle(0);
    const cells = [...(byTestId("wizard-env")?.querySelectorAll("td") ?? [])].map((cell) => cell.textContent);
    expect(cells).toEqual(["—", "⚠️ 提示", "", "—"]);
  });

  test("the overlay window renders no phase", async () => {
    window.history.replaceState(null, "", "/?window=skill-overlay");
    await start();
    await settle(8000);
    expect(byTestId("skill-overlay")).not.toBeNull();
    expect(byTestId("splash")).toBeNull();
    expect(backend.names()).not.toContain("has_detected_before");
  });
});

test("a toast event shows its message for 5 s", async () => {
  await start();
  await settle(10);
  await act(async () => backend.emit("tarnwell-toast", { message: "已保存" }));
  expect(document.querySelector(".toast")?.textContent).toBe("已保存");
  await settle(4900);
  expect(document.querySelector(".toast")).not.toBeNull();
  await settle(200);
  expect(document.querySelector(".toast")).toBeNull();
});

test("the silent update check runs after 8 s and raises the banner in main", async () => {
  await startAgain({ "plugin:updater|check": { version: "0.3.0", currentVersion: "0.2.1" } });
  await settle(7900);
  expect(backend.names()).not.toContain("plugin:updater|check");
  await settle(200);
  expect(byTestId("update-banner")?.textContent).toContain("发现新版本 v0.3.0");
});
