import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";
import { branchLabel, cloneFolder, commitFailureText, fileMark, parentFolder } from "./gitRules";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
// Monaco needs a real layout: a block stands in, showing the text and language it was given.
vi.mock("../editor/MonacoEditor", () => ({
  default: (props: { value: string; language: string }) => <pre data-language={props.language}>{props.value}</pre>,
}));
const { GitPanel } = await import("./GitPanel");

const file = (path: string, x: string, y: string) => ({
  index_status: x.trim(),
  worktree_status: y.trim(),
  path,
  is_untracked: x === "?" && y === "?",
  is_staged: x !== " " && x !== "?",
  is_modified: y !== " " && y !== "?",
});

const status = {
  is_repo: true,
  branch: "master",
  files: [file("new.txt", "?", "?"), file("src/a.ts", "M", " "), file("b.ts", " ", "M")],
  staged_count: 1,
  modified_count: 1,
  untracked_count: 1,
  ahead: 2,
  behind: 0,
  workspace_dir: "/w",
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.calls = [];
  backend.answers = {
    read_dir_entries: [
      { name: ".git", is_dir: true, is_file: false },
      { name: "src", is_dir: true, is_file: false },
    ],
    get_git_status: status,
    get_git_log: { success: true, stdout: "", commits: [{ hash: "h1", short_hash: "abc1234", message: "a | b", author: "Tester", date: "2026-12-16" }] },
    git_commit: { success: true, message: "Commit successful", stdout: "", stderr: "" },
    git_diff_file: { success: true, diff: "@@ -1 +1 @@\n-old\n+new\n", message: "" },
  };
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test("the rules: branch label, file marks, clone target, parent folder", () => {
  expect(branchLabel("master")).toBe("主分支");
  expect(branchLabel(null)).toBe("主分支");
  expect(branchLabel("dev")).toBe("dev");
  expect(fileMark(file("x", "?", "?")).mark).toBe("?");
  expect(fileMark(file("x", "M", "M")).mark).toBe("A");
  expect(fileMark(file("x", " ", "M")).mark).toBe("M");
  expect(cloneFolder("/home/u/code/", "https://github.com/a/tool.git")).toBe("/home/u/code/tool");
  expect(cloneFolder("/c", "git@github.com:a/b")).toBe("/c/b");
  expect(parentFolder("/home/u/w")).toBe("/home/u");
  expect(parentFolder("/home")).toBe("/");
});

test("a repository shows its branch, distance, changed files and history; a commit clears the input and reloads", async () => {
  await mount(<GitPanel folder="/w" onClose={() => {}} onFolderChange={() => {}} />);
  await settle();
  expect(byTestId("git-branch")?.textContent).toBe("主分支");
  expect(byTestId("git-panel")?.textContent).toContain("↑2");
  expect(byTestId("git-files")?.textContent).toContain("src/a.ts");
  expect(byTestId("git-panel")?.textContent).toContain("文件 (3)");

  const input = byTestId("git-commit-message") as HTMLInputElement;
  await click([...document.querySelectorAll("button")].find((b) => b.textContent === "历史") ?? null);
  expect(byTestId("git-log")?.textContent).toContain("a | b");

  const { act } = await import("react");
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, "fix it");
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await click([...document.querySelectorAll("button")].find((b) => b.textContent === "提交") ?? null);
  await settle();
  expect(backend.argsOf("git_commit")).toEqual([{ dir: "/w", message: "fix it" }]);
  expect(byTestId("git-panel")?.textContent).toContain("提交成功");
  expect((byTestId("git-commit-message") as HTMLInputElement).value).toBe("");
  expect(backend.names().filter((name) => name === "get_git_status")).toHaveLength(2);
});

test("a folder git does not take for a repository lists its entries; a folder entry becomes the workspace", async () => {
  backend.answers.read_dir_entries = [
    { name: "docs", is_dir: true, is_file: false },
    { name: "a.txt", is_dir: false, is_file: true },
    { name: ".git", is_dir: true, is_file: false },
  ];
  backend.answers.get_git_status = { ...status, is_repo: false, branch: null, files: [] };
  backend.answers.set_workspace_dir = null;
  const changes: string[] = [];
  await mount(<GitPanel folder="/w" onClose={() => {}} onFolderChange={(folder) => changes.push(folder)} />);
  await settle();
  expect(byTestId("git-plain")?.textContent).toContain("2 项");
  expect(backend.names()).not.toContain("get_git_log");
  await click([...document.querySelectorAll("button")].find((b) => b.textContent?.includes("docs")) ?? null);
  await settle();
  expect(backend.argsOf("set_workspace_dir")).toEqual([{ dir: "/w/docs" }]);
  expect(changes).toEqual(["/w/docs"]);
});

// A worktree's or a submodule's checkout has a ".git" file, not a folder: git's answer decides.
test("a checkout whose .git is a file shows as the repository it is", async () => {
  backend.answers.read_dir_entries = [
    { name: ".git", is_dir: false, is_file: true },
    { name: "src", is_dir: true, is_file: false },
  ];
  await mount(<GitPanel folder="/w" onClose={() => {}} onFolderChange={() => {}} />);
  await settle();
  expect(byTestId("git-plain")).toBeNull();
  expect(byTestId("git-files")?.textContent).toContain("src/a.ts");
});

// The program's folder dialog answers a path; a browser tab's refuses, and then the user types one.
test.each([
  ["the program's dialog", "/home/u/proj", null, "/home/u/proj"],
  ["a browser tab, a typed path", new Error("浏览器模式下无法打开文件夹对话框，请输入文件夹路径"), "  /srv/code  ", "/srv/code"],
  ["a browser tab, cancelled", new Error("浏览器模式下无法打开文件夹对话框，请输入文件夹路径"), null, null],
  ["a browser tab, left empty", new Error("浏览器模式下无法打开文件夹对话框，请输入文件夹路径"), "   ", null],
])("opening a folder through %s", async (_, picked, typed, expected) => {
  backend.answers.pick_folder = picked;
  backend.answers.set_workspace_dir = null;
  const asked = vi.spyOn(window, "prompt").mockReturnValue(typed);
  const changes: string[] = [];
  await mount(<GitPanel folder="/w" onClose={() => {}} onFolderChange={(folder) => changes.push(folder)} />);
  await settle();
  await click(document.querySelector('[title="打开文件夹"]'));
  await settle();
  expect(asked).toHaveBeenCalledTimes(picked instanceof Error ? 1 : 0);
  if (picked instanceof Error) expect(asked.mock.calls[0][0]).toContain("请输入文件夹的完整路径");
  expect(backend.argsOf("set_workspace_dir")).toEqual(expected ? [{ dir: expected }] : []);
  expect(changes).toEqual(expected ? [expected] : []);
});

test("in the desktop window a refused folder dialog is reported, not replaced by a question", async () => {
  (window as { __ORVANE__?: unknown }).__ORVANE__ = { transport: "webkit" };
  try {
    backend.answers.pick_folder = new Error("无法打开对话框");
    const asked = vi.spyOn(window, "prompt");
    await mount(<GitPanel folder="/w" onClose={() => {}} onFolderChange={() => {}} />);
    await settle();
    await click(document.querySelector('[title="打开文件夹"]'));
    await settle();
    expect(asked).not.toHaveBeenCalled();
    expect(byTestId("git-panel")?.textContent).toContain("无法打开对话框");
  } finally {
    delete (window as { __ORVANE__?: unknown }).__ORVANE__;
  }
});

test("the difference view shows git's patch", async () => {
  await mount(<GitPanel folder="/w" onClose={() => {}} onFolderChange={() => {}} />);
  await settle();
  await click(document.querySelector('[title="查看差异"]'));
  await settle();
  expect(backend.argsOf("git_diff_file")).toEqual([{ dir: "/w", path: "new.txt" }]);
  expect(byTestId("git-diff")?.textContent).toContain("+new");
});

// git's own words for a refused commit, as it prints them on a fresh machine.
test.each([
  ["no author", { stdout: "", stderr: "Author identity unknown\n\n*** Please tell me who you are.\n\nRun\n\n  git config --global user.email" }, "提交失败：Git 还没有设置提交者的名字和邮箱"],
  ["only unstaged changes", { stdout: 'On branch master\nChanges not staged for commit:\n\tmodified:   a.txt\n\nno changes added to commit (use "git add" and/or "git commit -a")', stderr: "" }, "没有已暂存的改动"],
  ["only untracked files", { stdout: 'nothing added to commit but untracked files present (use "git add" to track)', stderr: "" }, "没有已暂存的改动"],
  ["a clean tree", { stdout: "On branch master\nnothing to commit, working tree clean", stderr: "" }, "没有可提交的改动"],
  ["anything else", { stdout: "", stderr: "fatal: a hook refused" }, "fatal: a hook refused"],
])("a commit refused for %s says so", (_, said, expected) => {
  const message = said.stderr.trim() || "";
  expect(commitFailureText({ success: false, message, ...said })).toContain(expected);
});

