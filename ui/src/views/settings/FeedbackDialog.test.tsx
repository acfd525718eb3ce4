import { act } from "react";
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

test("without a feedback account the submit button stays off, with the reason, however much is written", async () => {
  await mount(<FeedbackDialog onClose={() => {}} />);
  await settle();
  const area = document.querySelector("textarea")!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, "按钮没反应");
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  const submit = byTestId("feedback-submit") as HTMLButtonElement;
  expect(submit.disabled).toBe(true);
  expect(submit.title).toBe("反馈功能尚未开通，暂时无法提交");
});
