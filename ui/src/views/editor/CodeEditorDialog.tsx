// The code editor "Orvane Code Runner": tabs over a persistent file tree, run through execute_code
// with the blamed line marked, save to disk, and a live preview for HTML, CSS and JavaScript.
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from "react";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { Modal } from "../../components/Modal";
import { HtmlPreviewFrame } from "../../components/HtmlPreviewFrame";
import {
  editor_languages,
  errorLine,
  is_previewed,
  languageOf,
  looksLikeError,
  previewDocument,
  renameFor,
  untitledName,
  type EditorLanguage,
} from "./editorRules";
import { addNode, findNode, loadTree, newNodeId, root_folder_name, saveTree, updateNode, type TreeNode } from "./fileTree";
import type { EditorMark } from "./MonacoEditor";
import "./editor.css";

const MonacoEditor = lazy(() => import("./MonacoEditor"));

export type EditorRequest = { code: string; language: string } | { path: string; text: string };

type Tab = {
  id: string;
  name: string;
  language: EditorLanguage;
  content: string;
  dirty: boolean;
  path: string;
  real: boolean; // a file on disk, saved with write_file_content
  nodeId?: string;
};

type Question = { kind: "tab"; tab: Tab } | { kind: "window" };
type Menu = { x: number; y: number; node: TreeNode | null };

let tab_counter = 0;
const newTabId = () => `tab_${++tab_counter}`;
const baseName = (path: string) => path.split(/[\\/]/).pop() || path;

function firstTabs(request?: EditorRequest | null): Tab[] {
  if (request && "path" in request)
    return [
      { id: newTabId(), name: baseName(request.path), language: languageOf(request.path, request.text), content: request.text, dirty: false, path: request.path, real: true },
    ];
  if (request && request.code) {
    const name = untitledName(request.language);
    return [{ id: newTabId(), name, language: languageOf(name, request.code), content: request.code, dirty: false, path: "", real: false }];
  }
  const sample = findNode(loadTree(), "sample_app.py");
  return [
    { id: newTabId(), name: "app.py", language: "python", content: sample?.defaultContent ?? "", dirty: false, path: "examples/app.py", real: false, nodeId: "sample_app.py" },
  ];
}

export function CodeEditorDialog(props: { request?: EditorRequest | null; onClose: () => void }) {
  const [tabs, setTabs] = useState<Tab[]>(() => firstTabs(props.request));
  const [activeId, setActiveId] = useState(() => tabs[0]?.id ?? "");
  const [tree, setTree] = useState<TreeNode[]>(loadTree);
  const [explorer, setExplorer] = useState(true);
  const [output, setOutput] = useState("");
  const [status, setStatus] = useState("");
  const [running, setRunning] = useState(false);
  const [mark, setMark] = useState<EditorMark>(null);
  const [question, setQuestion] = useState<Question | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [maximized, setMaximized] = useState(false);
  const [preview, setPreview] = useState("");
  const active = tabs.find((tab) => tab.id === activeId) ?? tabs[0];

  // Every change goes through the latest tree, so saves one after another each keep theirs.
  const changeTree = (change: (current: TreeNode[]) => TreeNode[]) =>
    setTree((current) => {
      const next = change(current);
      saveTree(next);
      return next;
    });
  const patchTab = (id: string, patch: Partial<Tab>) => setTabs((all) => all.map((tab) => (tab.id === id ? { ...tab, ...patch } : tab)));

  // The preview is rebuilt 400 ms after the last edit.
  useEffect(() => {
    if (!active || !is_previewed(active.language)) return;
    const timer = setTimeout(() => setPreview(previewDocument(active.language, active.content, true)), 400);
    return () => clearTimeout(timer);
  }, [active?.content, active?.language, active?.id]);

  const run = async () => {
    if (!active || running) return;
    setRunning(true);
    setMark(null);
    setStatus("");
    try {
      const answer = await command<unknown>("execute_code", { language: active.language, code: active.content, timeoutSecs: 30 });
      const text = typeof answer === "string" ? answer : JSON.stringify(answer);
      setOutput(text || "(无输出)");
      if (looksLikeError(text)) {
        setStatus("执行出错");
        setMark(errorLine(text, active.language));
      }
    } catch (failure) {
      const text = errorText(failure);
      setOutput(text);
      setStatus("执行失败");
      setMark(errorLine(text, active.language));
    } finally {
      setRunning(false);
    }
  };

  // Saves one tab; answers whether it was written.
  const saveTab = async (tab: Tab): Promise<boolean> => {
    try {
      if (tab.real) {
        await command("write_file_content", { path: tab.path, content: tab.content });
        if (tab.nodeId) changeTree((current) => updateNode(current, tab.nodeId!, (node) => ({ ...node, savedPath: tab.path })));
        patchTab(tab.id, { dirty: false });
        return true;
      }
      const path = await command<string>("save_editor_file", { name: tab.name, content: tab.content });
      const nodeId = tab.nodeId ?? newNodeId();
      changeTree((current) => {
        if (findNode(current, nodeId)) return updateNode(current, nodeId, (node) => ({ ...node, savedPath: path }));
        const rootId = current.find((node) => node.name === root_folder_name && node.type === "folder")?.id ?? null;
        return addNode(current, rootId, { id: nodeId, name: tab.name, type: "file", parentId: rootId, lang: tab.language, savedPath: path });
      });
      patchTab(tab.id, { dirty: false, real: true, path, nodeId });
      return true;
    } catch (failure) {
      setOutput(`保存失败: ${errorText(failure)}`);
      return false;
    }
  };

  const removeTab = (id: string) => {
    setTabs((all) => {
      const left = all.filter((tab) => tab.id !== id);
      if (id === activeId && left.length) setActiveId(left[Math.max(0, all.findIndex((tab) => tab.id === id) - 1)].id);
      return left;
    });
  };
  const closeTab = (tab: Tab) => {
    if (!tab.real && tab.content.trim()) setQuestion({ kind: "tab", tab });
    else removeTab(tab.id);
  };
  const addTab = () => {
    const used = new Set(tabs.map((tab) => tab.name));
    let n = 1;
    while (used.has(`untitled-${n}.py`)) n++;
    const tab: Tab = { id: newTabId(), name: `untitled-${n}.py`, language: "python", content: "", dirty: false, path: "", real: false };
    setTabs((all) => [...all, tab]);
    setActiveId(tab.id);
  };

  const openNode = async (node: TreeNode) => {
    const open = tabs.find((tab) => tab.name === node.name && (tab.nodeId === node.id || (node.savedPath && tab.path === node.savedPath)));
    if (open) return setActiveId(open.id);
    let content = node.defaultContent ?? "";
    if (node.savedPath) {
      try {
        content = await command<string>("read_file_content", { path: node.savedPath });
      } catch (failure) {
        setOutput(`读取失败: ${errorText(failure)}`);
      }
    }
    const tab: Tab = {
      id: newTabId(),
      name: node.name,
      language: node.lang ?? "html",
      content,
      dirty: false,
      path: node.savedPath ?? "",
      real: Boolean(node.savedPath),
      nodeId: node.id,
    };
    setTabs((all) => [...all, tab]);
    setActiveId(tab.id);
  };

  const newItem = (type: "file" | "folder", at: TreeNode | null) => {
    const parentId = at ? (at.type === "folder" ? at.id : at.parentId) : null;
    const name = type === "file" ? "new-file.txt" : "new-folder";
    const node: TreeNode = { id: newNodeId(), name, type, parentId, ...(type === "folder" ? { children: [], expanded: true } : { lang: languageOf(name), defaultContent: "" }) };
    changeTree((current) => addNode(current, parentId, node));
    setMenu(null);
  };
  const renameItem = (node: TreeNode) => {
    setMenu(null);
    const name = window.prompt("重命名", node.name)?.trim();
    if (!name || name === node.name) return;
    changeTree((current) => updateNode(current, node.id, (found) => ({ ...found, name, ...(found.type === "file" ? { lang: languageOf(name, found.defaultContent) } : {}) })));
  };
  const deleteItem = (node: TreeNode) => {
    setMenu(null);
    if (!window.confirm(`确定要删除 "${node.name}" 吗？`)) return;
    changeTree((current) => updateNode(current, node.id, () => null));
    setTabs((all) => {
      const left = all.filter((tab) => tab.name !== node.name);
      if (!left.some((tab) => tab.id === activeId) && left.length) setActiveId(left[0].id);
      return left;
    });
  };

  const toggleMaximized = async (on: boolean) => {
    try {
      await command(on ? "maximize_window" : "unmaximize_window");
    } catch {
      // the page still fills the window
    }
    setMaximized(on);
  };

  const requestClose = () => {
    if (tabs.some((tab) => tab.dirty)) setQuestion({ kind: "window" });
    else props.onClose();
  };
  const answer = async (choice: "cancel" | "discard" | "save") => {
    const asked = question;
    setQuestion(null);
    if (!asked || choice === "cancel") return;
    if (asked.kind === "tab") {
      if (choice === "save") await saveTab(asked.tab);
      removeTab(asked.tab.id);
      return;
    }
    if (choice === "save")
      for (const tab of tabs.filter((entry) => entry.dirty))
        if (!(await saveTab(tab))) console.error("保存失败", tab.name);
    props.onClose();
  };

  const outputIsError = status !== "" || output.includes("Error");
  const chars = active?.content.length ?? 0;
  const previewed = active ? is_previewed(active.language) : false;
  // Escape closes the open menu first, then leaves full screen, then asks to close like "✕ 关闭".
  const escape = () => {
    if (menu) setMenu(null);
    else if (maximized) void toggleMaximized(false);
    else void requestClose();
  };

  const renderTree = (nodes: TreeNode[], depth: number) =>
    nodes.map((node) => (
      <div key={node.id}>
        <div
          className={`editor-tree-row${active?.nodeId === node.id ? " active" : ""}`}
          style={{ paddingLeft: 8 + depth * 14 }}
          data-testid={`editor-node-${node.name}`}
          onClick={() =>
            node.type === "folder"
              ? changeTree((current) => updateNode(current, node.id, (found) => ({ ...found, expanded: !found.expanded })))
              : void openNode(node)
          }
          onContextMenu={(event) => {
            event.preventDefault();
            event.stopPropagation();
            setMenu({ x: event.clientX, y: event.clientY, node });
          }}
        >
          {node.type === "folder" ? (node.expanded ? "▾ 📂 " : "▸ 📁 ") : "📄 "}
          {node.name}
        </div>
        {node.type === "folder" && node.expanded && node.children ? renderTree(node.children, depth + 1) : null}
      </div>
    ));

  const frame = useMemo(
    () => <HtmlPreviewFrame className="editor-preview-frame" title="Live Preview" html={preview} testId="editor-preview" />,
    [preview],
  );

  return (
    <Modal
      onDismiss={() => void requestClose()}
      onEscape={escape}
      className={`editor-dialog always-dark${maximized ? " maximized" : ""}`}
      testId="code-editor"
    >
      <div className="editor-dialog-content" onClick={() => setMenu(null)}>
        <header className="editor-head">
          <strong>Orvane Code Runner</strong>
          <select
            className="editor-language"
            data-testid="editor-language"
            value={active?.language ?? "python"}
            onChange={(event) => {
              if (!active) return;
              const language = event.target.value as EditorLanguage;
              patchTab(active.id, { language, name: renameFor(active.name, language) });
            }}
          >
            {editor_languages.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.label}
              </option>
            ))}
          </select>
          <span className="editor-spacer" />
          <button className="button small" data-testid="editor-run" disabled={running} onClick={() => void run()}>
            {running ? "⏳ 运行中" : "▶ 运行"}
          </button>
          <button className="button small ghost" data-testid="editor-save" onClick={() => active && void saveTab(active)}>
            💾 保存
          </button>
          <button className="button small ghost" onClick={() => void toggleMaximized(!maximized)}>
            {maximized ? "⬇ 退出全屏" : "⛶ 全屏"}
          </button>
          <button className="button small ghost" data-testid="editor-close" onClick={requestClose}>
            ✕ 关闭
          </button>
        </header>
        <div className="editor-body">
          {explorer ? (
            <aside
              className="editor-explorer"
              onContextMenu={(event) => {
                event.preventDefault();
                setMenu({ x: event.clientX, y: event.clientY, node: null });
              }}
            >
              <div className="editor-explorer-head">
                <span>EXPLORER</span>
                <button className="icon-button" title="新建文件" onClick={() => newItem("file", null)}>
                  📄+
                </button>
                <button className="icon-button" title="新建文件夹" onClick={() => newItem("folder", null)}>
                  📁+
                </button>
                <button className="icon-button" title="隐藏目录" onClick={() => setExplorer(false)}>
                  📁
                </button>
              </div>
              {renderTree(tree, 0)}
            </aside>
          ) : (
            <button className="icon-button editor-explorer-show" title="显示目录" onClick={() => setExplorer(true)}>
              📁
            </button>
          )}
          <section className="editor-main">
            <div className="editor-tabs">
              {tabs.map((tab) => (
                <div
                  key={tab.id}
                  className={`editor-tab${tab.id === active?.id ? " active" : ""}`}
                  data-testid={`editor-tab-${tab.name}`}
                  onClick={() => setActiveId(tab.id)}
                >
                  {tab.name}
                  {tab.dirty ? " ●" : ""}
                  <button
                    className="editor-tab-close"
                    title="关闭"
                    onClick={(event) => {
                      event.stopPropagation();
                      closeTab(tab);
                    }}
                  >
                    ×
                  </button>
                </div>
              ))}
              <button className="editor-tab-add" title="新建标签" onClick={addTab}>
                +
              </button>
            </div>
            <div className="editor-split">
              <div className="editor-code">
                {active ? (
                  <Suspense fallback={<div className="muted editor-loading">加载编辑器...</div>}>
                    <MonacoEditor
                      key={active.id}
                      value={active.content}
                      language={active.language}
                      mark={mark}
                      onRun={() => void run()}
                      onSave={() => void saveTab(active)}
                      onChange={(content) => {
                        setMark(null);
                        patchTab(active.id, { content, dirty: true });
                      }}
                    />
                  </Suspense>
                ) : null}
              </div>
              <div className="editor-output">
                <div className="editor-output-head">
                  {previewed ? "Live Preview" : "输出"}
                  {status ? <span className="editor-status">{status}</span> : null}
                </div>
                {previewed ? (
                  frame
                ) : (
                  <pre className={`editor-output-text${outputIsError ? " error" : ""}`} data-testid="editor-output">
                    {output || "点击「运行」执行代码"}
                  </pre>
                )}
              </div>
            </div>
          </section>
        </div>
        <footer className="editor-foot">
          <span data-testid="editor-status-line">
            {active?.language ?? ""} · {chars} chars
          </span>
          <span className="muted">Ctrl+Enter 运行 · Ctrl+S 保存 · Esc 退出全屏</span>
        </footer>
        {menu ? (
          <div className="editor-menu" style={{ left: menu.x, top: menu.y }} onClick={(event) => event.stopPropagation()}>
            {!menu.node || menu.node.type === "folder" ? (
              <>
                <button onClick={() => newItem("file", menu.node)}>新建文件</button>
                <button onClick={() => newItem("folder", menu.node)}>新建文件夹</button>
              </>
            ) : null}
            {menu.node ? (
              <>
                <button onClick={() => renameItem(menu.node!)}>重命名</button>
                <button onClick={() => deleteItem(menu.node!)}>删除</button>
              </>
            ) : null}
          </div>
        ) : null}
        {question ? (
          <div className="editor-question" data-testid="editor-question">
            <h3>{question.kind === "tab" ? "关闭未保存的文件？" : "关闭窗口？"}</h3>
            <p>{question.kind === "tab" ? "此文件有未保存的更改，关闭将丢失这些更改。" : "有未保存的文件，关闭窗口将丢失所有更改。"}</p>
            <div className="editor-question-buttons">
              <button className="button small ghost" onClick={() => void answer("cancel")}>
                取消
              </button>
              <button className="button small danger" onClick={() => void answer("discard")}>
                不保存关闭
              </button>
              <button className="button small" onClick={() => void answer("save")}>
                保存并关闭
              </button>
            </div>
          </div>
        ) : null}
      </div>
    </Modal>
  );
}
