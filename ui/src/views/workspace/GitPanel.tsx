// The Git panel of the workspace folder: the changed files and the last commits of a repository,
// commit, pull and push; a plain folder's entries, with navigation and "git init"; clone. Opened
// from the chat toolbar on the workspace folder.
import { useCallback, useEffect, useRef, useState } from "react";
import { command } from "../../ipc/commands";
import type { DirEntryInfo, GitCommitResult, GitLogResult, GitOpResult, GitStatusInfo } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { openExternal, pageSetting } from "../../hooks/useShell";
import { DraggablePanel } from "../../components/DraggablePanel";
import { openFileInEditor } from "../chat/codeEditor";
import { chooseFolder } from "../../ipc/browserFiles";
import { branchLabel, cloneFolder, commitFailureText, fileMark, joinPath, parentFolder, withTimeout } from "./gitRules";
import { GitDiffView } from "./GitDiffView";
import "./workspace.css";

type Loaded =
  | { kind: "loading" }
  | { kind: "plain"; entries: DirEntryInfo[] }
  | { kind: "repo"; status: GitStatusInfo; log: GitLogResult }
  | { kind: "error"; text: string };

type Notice = { text: string; ok: boolean } | null;

// Addresses of the code host's pages, each a setting with its usual value.
const host_pages = {
  home: ["page_github_url", "https://github.com"],
  newRepo: ["page_github_new_repo_url", "https://github.com/new"],
  tokens: ["page_github_tokens_url", "https://github.com/settings/tokens"],
} as const;

async function openHostPage(page: keyof typeof host_pages) {
  const [key, fallback] = host_pages[page];
  await openExternal((await pageSetting(key)) ?? fallback);
}

export function GitPanel(props: { folder: string; onClose: () => void; onFolderChange: (folder: string) => void }) {
  const { folder } = props;
  const [loaded, setLoaded] = useState<Loaded>({ kind: "loading" });
  const [tab, setTab] = useState<"files" | "history">("files");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState<"" | "commit" | "pull" | "push">("");
  const [notice, setNotice] = useState<Notice>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [diffPath, setDiffPath] = useState<string | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const loadSeq = useRef(0);

  const say = useCallback((text: string, ok: boolean) => {
    clearTimeout(noticeTimer.current);
    setNotice({ text, ok });
    noticeTimer.current = setTimeout(() => setNotice(null), 3000);
  }, []);
  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  const load = useCallback(async () => {
    const seq = ++loadSeq.current;
    const current = () => seq === loadSeq.current;
    setLoaded({ kind: "loading" });
    try {
      // git decides what a repository is: a worktree's or a submodule's ".git" is a file, and a
      // folder inside a repository has none of its own.
      const [entries, status] = await withTimeout(
        Promise.all([
          command<DirEntryInfo[]>("read_dir_entries", { dir: folder }),
          command<GitStatusInfo>("get_git_status", { dir: folder }),
        ]),
        5000,
      );
      if (!current()) return;
      if (!status.is_repo) {
        setLoaded({ kind: "plain", entries: entries.filter((entry) => entry.name !== ".git") });
        return;
      }
      const log = await withTimeout(command<GitLogResult>("get_git_log", { dir: folder, count: 10 }), 5000);
      if (current()) setLoaded({ kind: "repo", status, log });
    } catch (failure) {
      if (current()) setLoaded({ kind: "error", text: errorText(failure) });
    }
  }, [folder]);

  useEffect(() => {
    void load();
  }, [load]);

  const changeFolder = (next: string, notice?: string) => {
    props.onFolderChange(next);
    if (notice) say(notice, true);
  };

  const pickFolder = async () => {
    try {
      const chosen = await chooseFolder();
      if (!chosen) return;
      await command("set_workspace_dir", { dir: chosen });
      changeFolder(chosen, "已切换工作目录");
    } catch (failure) {
      say(errorText(failure), false);
    }
  };

  const navigate = async (next: string) => {
    try {
      await command("set_workspace_dir", { dir: next });
      changeFolder(next);
    } catch (failure) {
      say(errorText(failure), false);
    }
  };

  const clone = async () => {
    setMenuOpen(false);
    try {
      const target = await chooseFolder();
      if (!target) return;
      const url = window.prompt("输入 GitHub 仓库地址 (例如 https://github.com/user/repo.git)");
      if (!url || !url.trim()) return;
      const result = await command<GitOpResult>("git_clone", { url: url.trim(), dir: target });
      if (!result.success) return say(result.message || "克隆失败", false);
      const cloned = cloneFolder(target, url.trim());
      await command("set_workspace_dir", { dir: cloned });
      changeFolder(cloned, "克隆成功");
    } catch (failure) {
      say(errorText(failure), false);
    }
  };

  const viewOnHost = async () => {
    setMenuOpen(false);
    try {
      await openExternal(await command<string>("get_github_url", { dir: folder }));
    } catch {
      await openHostPage("home");
    }
  };

  const init = async () => {
    setMenuOpen(false);
    try {
      const result = await command<GitOpResult>("git_init", { dir: folder });
      say(result.success ? "Git 仓库初始化成功" : result.message, result.success);
      if (result.success) void load();
    } catch (failure) {
      say(errorText(failure), false);
    }
  };

  const commit = async () => {
    if (!message.trim()) return say("提交信息不能为空", false);
    setBusy("commit");
    try {
      const result = await command<GitCommitResult>("git_commit", { dir: folder, message });
      if (result.success) {
        setMessage("");
        say("提交成功", true);
        void load();
      } else say(commitFailureText(result), false);
    } catch (failure) {
      say(errorText(failure) || "提交失败", false);
    } finally {
      setBusy("");
    }
  };

  const sync = async (which: "pull" | "push") => {
    setBusy(which);
    const done = which === "pull" ? "拉取成功" : "推送成功";
    const failed = which === "pull" ? "拉取失败" : "推送失败";
    try {
      const result = await command<GitOpResult>(which === "pull" ? "git_pull" : "git_push", { dir: folder });
      say(result.success ? done : result.message || failed, result.success);
      if (result.success) void load();
    } catch (failure) {
      say(errorText(failure) || failed, false);
    } finally {
      setBusy("");
    }
  };

  const openFile = async (path: string) => {
    const full = joinPath(folder, path);
    try {
      openFileInEditor(full, await command<string>("read_file_content", { path: full }));
    } catch (failure) {
      say(errorText(failure), false);
    }
  };

  const status = loaded.kind === "repo" ? loaded.status : null;
  const header = (
    <span className="git-title">
      Git
      {status ? (
        <>
          <span className="git-branch" data-testid="git-branch">
            {branchLabel(status.branch)}
          </span>
          {status.ahead ? <span className="git-chip">↑{status.ahead}</span> : null}
          {status.behind ? <span className="git-chip">↓{status.behind}</span> : null}
          {!status.ahead && !status.behind ? <span className="git-chip ok">✓</span> : null}
        </>
      ) : null}
    </span>
  );
  const actions = (
    <div className="git-actions">
      <button type="button" className="button small ghost" title="打开文件夹" onClick={() => void pickFolder()}>
        打开
      </button>
      <div className="git-menu">
        <button type="button" className="button small ghost" onClick={() => setMenuOpen((open) => !open)} data-testid="git-menu">
          {loaded.kind === "repo" ? "GitHub" : "普通目录"}
        </button>
        {menuOpen ? (
          <div className="git-menu-list" role="menu">
            {loaded.kind === "repo" ? (
              <>
                <button type="button" onClick={() => void clone()}>克隆仓库</button>
                <button type="button" onClick={() => { setMenuOpen(false); void openHostPage("newRepo"); }}>创建仓库</button>
                <button type="button" onClick={() => void viewOnHost()}>在 GitHub 上查看</button>
                <button type="button" onClick={() => { setMenuOpen(false); void openHostPage("tokens"); }}>设置 Token</button>
              </>
            ) : (
              <>
                <button type="button" onClick={() => void init()}>初始化 Git 仓库</button>
                <button type="button" onClick={() => void clone()}>克隆仓库</button>
              </>
            )}
          </div>
        ) : null}
      </div>
    </div>
  );

  return (
    <DraggablePanel title={header} actions={actions} onClose={props.onClose} className="git-panel" testId="git-panel">
      <div className="git-folder muted small" title={folder}>
        {folder}
      </div>
      {loaded.kind === "loading" ? <p className="muted">正在加载文件，请稍后……</p> : null}
      {loaded.kind === "error" ? <p className="git-error">{loaded.text}</p> : null}
      {loaded.kind === "plain" ? (
        <div className="git-plain" data-testid="git-plain">
          <div className="git-plain-head">
            <span className="muted small">{loaded.entries.length} 项</span>
            <button type="button" className="button small ghost" onClick={() => void navigate(parentFolder(folder))}>
              返回上一级
            </button>
          </div>
          {!loaded.entries.length ? <p className="muted">空目录</p> : null}
          <ul className="git-entries">
            {loaded.entries.map((entry) => (
              <li key={entry.name}>
                {entry.is_dir ? (
                  <button type="button" className="git-entry folder" title="点击进入" onClick={() => void navigate(joinPath(folder, entry.name))}>
                    📁 {entry.name}
                  </button>
                ) : (
                  <span className="git-entry">📄 {entry.name}</span>
                )}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {loaded.kind === "repo" ? (
        <>
          <div className="git-tabs" role="tablist">
            <button type="button" className={tab === "files" ? "active" : ""} onClick={() => setTab("files")}>
              文件 ({loaded.status.files.length})
            </button>
            <button type="button" className={tab === "history" ? "active" : ""} onClick={() => setTab("history")}>
              历史
            </button>
          </div>
          {tab === "files" ? (
            !loaded.status.files.length ? (
              <p className="muted">工作区干净</p>
            ) : (
              <ul className="git-files" data-testid="git-files">
                {loaded.status.files.map((file) => {
                  const { mark, color } = fileMark(file);
                  return (
                    <li key={file.path} className="git-file">
                      <span className="git-mark" style={{ color }}>
                        {mark}
                      </span>
                      <button type="button" className="git-file-path" onClick={() => void openFile(file.path)}>
                        {file.path}
                      </button>
                      <button type="button" className="icon-button" title="查看差异" onClick={() => setDiffPath(file.path)}>
                        ⇆
                      </button>
                    </li>
                  );
                })}
              </ul>
            )
          ) : !loaded.log.success || !loaded.log.commits.length ? (
            <p className="muted">无提交历史</p>
          ) : (
            <ul className="git-log" data-testid="git-log">
              {loaded.log.commits.map((commit) => (
                <li key={commit.hash}>
                  <code>{commit.short_hash}</code> <span className="git-log-message">{commit.message}</span>
                  <span className="muted small">
                    {" "}
                    {commit.author} · {commit.date}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </>
      ) : null}
      {notice ? <div className={notice.ok ? "git-notice ok" : "git-notice failed"}>{notice.text}</div> : null}
      <div className="git-footer">
        <input
          className="text-input"
          placeholder="提交信息..."
          value={message}
          onChange={(event) => setMessage(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey) {
              event.preventDefault();
              void commit();
            }
          }}
          data-testid="git-commit-message"
        />
        <button type="button" className="button small primary" disabled={!message.trim() || busy !== ""} onClick={() => void commit()}>
          {busy === "commit" ? "..." : "提交"}
        </button>
        <button type="button" className="button small ghost" disabled={busy !== ""} onClick={() => void sync("pull")}>
          {busy === "pull" ? "拉取中..." : "拉取"}
        </button>
        <button type="button" className="button small ghost" disabled={busy !== ""} onClick={() => void sync("push")}>
          {busy === "push" ? "推送中..." : "推送"}
        </button>
        <button type="button" className="icon-button" title="刷新" onClick={() => void load()}>
          ↻
        </button>
      </div>
      {diffPath !== null ? <GitDiffView folder={folder} path={diffPath} onClose={() => setDiffPath(null)} /> : null}
    </DraggablePanel>
  );
}
