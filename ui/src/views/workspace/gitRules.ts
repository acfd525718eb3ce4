// The Git panel's small rules, kept apart from the view so they can be tested as a table.
import type { GitFileStatus } from "../../ipc/commands";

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
