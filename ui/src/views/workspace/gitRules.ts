// The Git panel's small rules, kept apart from the view so they can be tested as a table.
import type { GitCommitResult, GitFileStatus } from "../../ipc/commands";

export function branchLabel(branch: string | null): string {
  return !branch || branch === "master" ? "主分支" : branch;
}

// The mark of a changed file: untracked, staged, or modified in the work tree.
export function fileMark(file: GitFileStatus): { mark: string; color: string } {
  if (file.is_untracked) return { mark: "?", color: "#9ca3af" };
  if (file.is_staged) return { mark: "A", color: "#22c55e" };
  return { mark: "M", color: "#f97316" };
}

// Where a clone lands: the target folder joined with the repository's name.
export function cloneFolder(target: string, url: string): string {
  const last = url.replace(/\/+$/, "").split(/[/:]/).pop() ?? "";
  const name = last.endsWith(".git") ? last.slice(0, -4) : last;
  return `${target.replace(/\/+$/, "")}/${name}`;
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

export function parentFolder(folder: string): string {
  const trimmed = folder.replace(/\/+$/, "");
  const at = trimmed.lastIndexOf("/");
  return at <= 0 ? "/" : trimmed.slice(0, at);
}

// Runs `work`, or rejects with "Git 操作超时" when it has not answered within `ms`.
export function withTimeout<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Git 操作超时")), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

// What a failed commit tells the user: git's two common refusals in plain words (nothing staged,
// no name and e-mail for the author), else git's own text.
export function commitFailureText(result: GitCommitResult): string {
  const said = `${result.stderr}\n${result.stdout}`;
  if (/Please tell me who you are|Author identity unknown|empty ident name/.test(said))
    return '提交失败：Git 还没有设置提交者的名字和邮箱。请在终端运行 git config --global user.name "你的名字" 和 git config --global user.email "你的邮箱" 后重试';
  if (/no changes added to commit|nothing added to commit/.test(said)) return "没有已暂存的改动：请先在终端用 git add 暂存要提交的文件";
  if (/nothing to commit/.test(said)) return "没有可提交的改动";
  return result.message || result.stdout || "提交失败";
}
