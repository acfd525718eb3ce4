import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { tree_key } from "./fileTree";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
// Monaco needs a real layout: a text area stands in, showing the mark it was given.
vi.mock("./MonacoEditor", () => ({
  default: (props: { value: string; onChange: (text: string) => void; mark: { line: number; message: string } | null }) => (
    <div>
      <textarea data-testid="editor-text" value={props.value} onChange={(event) => props.onChange(event.target.value)} />
      <span data-testid="editor-mark">{props.mark ? `${props.mark.line}: ${props.mark.message}` : ""}</span>
    </div>
  ),
}));
const { CodeEditorDialog } = await import("./CodeEditorDialog");

const type = async (text: string) => {
  const area = byTestId("editor-text") as HTMLTextAreaElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  backend.calls = [];
  backend.answers = {};
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

test("a traceback marks its line; editing clears the mark", async () => {
  backend.answers.execute_code = 'STDERR:\nTraceback (most recent call last):\n  File "/run/orvane_py_1.py", line 7, in <module>\nNameError: x';
  await mount(<CodeEditorDialog onClose={() => {}} />);
  await settle();
  expect(byTestId("editor-tab-app.py")).not.toBeNull();
  await click(byTestId("editor-run"));
  await settle();
  expect(backend.argsOf("execute_code")[0]).toMatchObject({ language: "python", timeoutSecs: 30 });
  expect(byTestId("editor-mark")?.textContent).toBe("7: STDERR:");
  expect(byTestId("code-editor")?.textContent).toContain("执行出错");
  await type("print(1)\n");
  expect(byTestId("editor-mark")?.textContent).toBe("");
});

test("saving code opened from the chat adds its file under the first folder with the saved path", async () => {
  backend.answers.save_editor_file = "/home/u/Orvane/workspace/untitled.py";
  await mount(<CodeEditorDialog request={{ code: "print('hi')", language: "python" }} onClose={() => {}} />);
  await settle();
  await click(byTestId("editor-save"));
  await settle();
  expect(backend.argsOf("save_editor_file")).toEqual([{ name: "untitled.py", content: "print('hi')" }]);
  const stored = JSON.parse(localStorage.getItem(tree_key)!);
  expect(stored[0].name).toBe("示例目录");
  expect(stored[0].children.at(-1)).toMatchObject({ name: "untitled.py", savedPath: "/home/u/Orvane/workspace/untitled.py" });
  // Now a real file: the next save writes it in place.
  backend.answers.write_file_content = null;
  await click(byTestId("editor-save"));
  await settle();
  expect(backend.argsOf("write_file_content")).toEqual([{ path: "/home/u/Orvane/workspace/untitled.py", content: "print('hi')" }]);
});

test("closing asks only while a tab is dirty", async () => {
  const onClose = vi.fn();
  await mount(<CodeEditorDialog request={{ path: "/w/a.sh", text: "echo a" }} onClose={onClose} />);
  await settle();
  await click(byTestId("editor-close"));
  expect(onClose).toHaveBeenCalledTimes(1);

  await unmountAll();
  await mount(<CodeEditorDialog request={{ path: "/w/a.sh", text: "echo a" }} onClose={onClose} />);
  await settle();
  await type("echo b");
  await click(byTestId("editor-close"));
  expect(byTestId("editor-question")?.textContent).toContain("关闭窗口？");
  expect(onClose).toHaveBeenCalledTimes(1);
  backend.answers.write_file_content = null;
  await click([...byTestId("editor-question")!.querySelectorAll("button")].find((button) => button.textContent === "保存并关闭")!);
  await settle();
  expect(backend.argsOf("write_file_content")).toEqual([{ path: "/w/a.sh", content: "echo b" }]);
  expect(onClose).toHaveBeenCalledTimes(2);
});
