import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { SandboxView, sandbox_shown_lines } = await import("./SandboxView");

let finishRun: () => void = () => {};
beforeEach(() => {
  vi.useFakeTimers();
  backend.calls = [];
  backend.answers = {
    create_sandbox_session: "sandbox_1",
    cleanup_sandbox: null,
    stop_sandbox: null,
    execute_sandbox_code: () => new Promise<null>((resolve) => (finishRun = () => resolve(null))),
  };
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

test("a run streams its lines, marks stderr and shows the exit code; other sessions are ignored", async () => {
  await mount(<SandboxView />);
  await settle();
  await click(byTestId("sandbox-run"));
  expect(backend.argsOf("execute_sandbox_code")[0]).toMatchObject({ sessionId: "sandbox_1", language: "python", timeoutSecs: 30 });
  expect(byTestId("sandbox-stop")).not.toBeNull();
  backend.emit("sandbox_info", { session_id: "sandbox_1", script: "main.py" });
  backend.emit("sandbox_output", { session_id: "sandbox_1", stream: "stdout", text: "Hello from Orvane!" });
  backend.emit("sandbox_output", { session_id: "sandbox_1", stream: "stderr", text: "warn" });
  backend.emit("sandbox_output", { session_id: "sandbox_9", stream: "stdout", text: "not mine" });
  backend.emit("sandbox_done", { session_id: "sandbox_1", exit_code: 2 });
  finishRun();
  await settle();
  expect([...byTestId("sandbox-output")!.children].map((line) => line.textContent)).toEqual([
    "$ 运行 main.py",
    "Hello from Orvane!",
    "[stderr] warn",
    "└── 进程退出，代码: 2",
  ]);
  expect(byTestId("sandbox-exit")?.textContent).toBe("退出码: 2");
  expect(byTestId("sandbox-run")).not.toBeNull();
});

// A script that prints without end: the view keeps the newest lines and says how many it left
// out, and a run whose end event never arrived is over once the command answers.
test("a flood of output keeps the newest lines, and the run ends with the command's answer", async () => {
  await mount(<SandboxView />);
  await settle();
  await click(byTestId("sandbox-run"));
  const printed = sandbox_shown_lines + 2000;
  for (let index = 0; index < printed; index++)
    backend.emit("sandbox_output", { session_id: "sandbox_1", stream: "stdout", text: `line ${index}` });
  await settle(100);
  const shown = [...byTestId("sandbox-output")!.children].map((line) => line.textContent);
  expect(shown.length).toBe(sandbox_shown_lines + 1);
  expect(shown[0]).toBe("… 前 2000 行输出已省略");
  expect(shown[1]).toBe("line 2000");
  expect(shown.at(-1)).toBe(`line ${printed - 1}`);
  expect(byTestId("sandbox-stop")).not.toBeNull();
  finishRun();
  await settle();
  expect(byTestId("sandbox-stop")).toBeNull();
  expect(byTestId("sandbox-run")).not.toBeNull();
});

test("a language button loads its sample; reset and closing clean the session up", async () => {
  const view = await mount(<SandboxView />);
  await settle();
  await click(byTestId("sandbox-language-shell"));
  expect((byTestId("sandbox-code") as HTMLTextAreaElement).value).toContain("Hello from Orvane!");
  await click(byTestId("sandbox-reset"));
  await settle();
  expect(backend.argsOf("cleanup_sandbox")).toEqual([{ sessionId: "sandbox_1" }]);
  expect(backend.names().filter((name) => name === "create_sandbox_session").length).toBe(2);
  view.root.unmount();
  expect(backend.argsOf("cleanup_sandbox").length).toBe(2);
});
