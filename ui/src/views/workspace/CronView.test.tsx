import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { allByTestId, byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { CronView } = await import("./CronView");
const { store } = await import("../../store");

const job = (id: string, enabled: boolean, runs: { last_run?: number; next_run?: number } = {}) => ({
  id,
  tool_id: "codex",
  name: id === "nameless" ? "" : `任务 ${id}`,
  cron_expr: "0 9 * * 1-5",
  message: "写日报",
  enabled,
  created_at: 1,
  last_run: runs.last_run ?? null,
  next_run: runs.next_run ?? null,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.calls = [];
  backend.answers = {
    get_cron_jobs: ({ toolId }: Record<string, unknown>) =>
      toolId === "codex" ? [job("a", true, { last_run: 1_700_000_000, next_run: 1_700_086_400 }), job("nameless", false)] : [],
    toggle_cron_job: null,
    delete_cron_job: null,
  };
  store.reset();
  store.set({ phase: "main", view: "cron", activeTool: "codex" });
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test("lists the tool's jobs; a job that never ran shows no run times, a nameless one its id", async () => {
  await mount(<CronView />);
  await settle();
  expect(byTestId("view-cron")?.textContent).toContain("⏰ 定时任务 — codex");
  const jobs = allByTestId("cron-job");
  expect(jobs).toHaveLength(2);
  expect(jobs[0].textContent).toContain("任务 a");
  expect(jobs[0].textContent).toContain("上次运行:");
  expect(jobs[0].textContent).toContain("下次运行:");
  expect(jobs[1].textContent).toContain("nameless");
  expect(jobs[1].textContent).not.toContain("上次运行");
  expect(jobs[1].className).toContain("disabled");
});

test("disable flips the job in place; delete removes it; a failure leaves the list as it was", async () => {
  await mount(<CronView />);
  await settle();
  await click([...allByTestId("cron-job")[0].querySelectorAll("button")].find((b) => b.textContent === "禁用") ?? null);
  expect(backend.argsOf("toggle_cron_job")).toEqual([{ jobId: "a", enabled: false }]);
  expect(allByTestId("cron-job")[0].textContent).toContain("启用");
  expect(backend.names().filter((name) => name === "get_cron_jobs")).toHaveLength(1);

  backend.answers.delete_cron_job = new Error("database is locked");
  await click([...allByTestId("cron-job")[1].querySelectorAll("button")].find((b) => b.textContent === "删除") ?? null);
  expect(allByTestId("cron-job")).toHaveLength(2);
  backend.answers.delete_cron_job = null;
  await click([...allByTestId("cron-job")[1].querySelectorAll("button")].find((b) => b.textContent === "删除") ?? null);
  expect(allByTestId("cron-job")).toHaveLength(1);
});

test("an empty list says so, and switching the tool reloads", async () => {
  store.set({ activeTool: "gemini-cli" });
  await mount(<CronView />);
  await settle();
  expect(byTestId("view-cron")?.textContent).toContain("暂无定时任务");
  store.set({ activeTool: "codex" });
  await settle();
  expect(allByTestId("cron-job")).toHaveLength(2);
  await click(byTestId("view-cron-mask"));
  expect(store.get().view).toBe("chat");
});
