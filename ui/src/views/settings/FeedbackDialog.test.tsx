import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { FeedbackDialog } = await import("./InfoDialogs");

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  backend.calls = [];
  backend.answers = { get_setting: null };
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A fresh profile has no feedback account: the user reads a plain line, the console names the settings.
test("without a feedback account the dialog says so plainly and the console names the missing settings", async () => {
  await mount(<FeedbackDialog onClose={() => {}} />);
  await settle();
  const shown = byTestId("feedback-message")?.textContent ?? "";
  expect(shown).toBe("反馈功能尚未开通，暂时无法提交");
  expect(shown).not.toMatch(/feedback_|设置项/);
  const logged = vi.mocked(console.warn).mock.calls.map((call) => call.join(" ")).join("\n");
  expect(logged).toContain("feedback_username");
  expect(logged).toContain("feedback_app_password");
});
