// The view "memory": the active tool's memory files, searched, read, edited, summarised by the
// tool's provider and deleted, and the settings of the embedding service that recall uses. The view
// holds only what it loaded; every write goes to the backend.
import { useState } from "react";
import { store, useAppState } from "../../store";
import { errorText } from "../../hooks/errorText";
import {
  changeSummary,
  memory_tools,
  messageTone,
  modifiedStamp,
  searchMemory,
  sizeText,
  type MemoryFile,
  type SearchHit,
} from "./memoryRules";
import { useMemoryFiles } from "./useMemoryFiles";
import { EmbeddingSettings } from "./EmbeddingSettings";
import { Modal } from "../../components/Modal";
import "./memory.css";

const toChat = () => store.set({ view: "chat" });

export function MemoryView() {
  const tool = useAppState("activeTool");
  const supported = memory_tools.includes(tool);
  const [settings, setSettings] = useState(false);
  return (
    // Over the content area only, as the other views lie: the track beside it still opens the others.
    <Modal onDismiss={toChat} maskClassName="overlay" className="overlay-panel memory-panel" testId="view-memory">
      <div className="memory-corner">
        {settings ? null : (
          <button className="button ghost small" data-testid="memory-recall-settings" onClick={() => setSettings(true)}>
            ⚙️ 召回设置
          </button>
        )}
        <button className="icon-button" title="关闭" data-testid="memory-close" onClick={toChat}>
          ✕
        </button>
      </div>
      {settings ? (
        <EmbeddingSettings onBack={() => setSettings(false)} />
      ) : supported ? (
        <MemoryPanel key={tool} tool={tool} />
      ) : (
        <div className="memory-unsupported" data-testid="memory-unsupported">
          <h2>🧠 记忆管理</h2>
          <p className="muted">该工具暂不支持记忆管理</p>
        </div>
      )}
    </Modal>
  );
}

function MemoryPanel({ tool }: { tool: string }) {
  const memory = useMemoryFiles(tool, true);
  const [selectedPath, setSelectedPath] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [message, setMessage] = useState("");
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  // The query of the last search that found nothing, so an empty result is said rather than unseen.
  const [missed, setMissed] = useState("");
  const [saving, setSaving] = useState(false);
  const [summarizing, setSummarizing] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);

  const selected = memory.files.find((file) => file.path === selectedPath) ?? memory.files[0] ?? null;

  const select = (file: MemoryFile) => {
    setSelectedPath(file.path);
    setEditing(false);
    setDraft("");
  };

  const save = async () => {
    if (!selected) return;
    const summary = changeSummary(selected.content, draft);
    if (summary === "(无变更)") {
      setMessage("⚠️ 内容无变化，已跳过保存");
      setEditing(false);
      return;
    }
    setSaving(true);
    try {
      const { backup, digest } = await memory.save(selected.path, draft, selected.digest);
      const bytes = new TextEncoder().encode(draft).length;
      memory.setFiles((files) =>
        files.map((file) =>
          file.path === selected.path
            ? { ...file, content: draft, size: bytes, modified: modifiedStamp(new Date()), encoding: "UTF-8", unreadable: null, digest }
            : file,
        ),
      );
      setMessage(backup ? `✅ 保存成功（${summary}），原文件已备份到 ${backup}` : `✅ 保存成功（${summary}）`);
      setEditing(false);
    } catch (failure) {
      setMessage(`❌ 保存失败: ${errorText(failure)}`);
    } finally {
      setSaving(false);
    }
  };

  const summarize = async () => {
    if (!selected) return;
    setSummarizing(true);
    try {
      const answer = await memory.summarize(selected.content);
      setDraft(answer);
      setEditing(true);
      setMessage("🤖 AI 总结完成，请确认后保存");
    } catch (failure) {
      setMessage(`❌ AI 总结失败: ${errorText(failure)}`);
    } finally {
      setSummarizing(false);
    }
  };

  const remove = async (file: MemoryFile) => {
    if (deleting) return;
    if (!window.confirm(`确定删除记忆文件「${file.name}」吗？\n\n该操作不可恢复！`)) return;
    setDeleting(file.path);
    try {
      await memory.remove(file.path);
      await memory.reload();
      setMessage(`✅ 已删除 ${file.name}`);
    } catch (failure) {
      setMessage(`❌ 删除失败: ${errorText(failure)}`);
    } finally {
      setDeleting(null);
    }
  };

  const search = () => {
    const found = searchMemory(memory.files, query);
    setHits(found);
    setMissed(found.length === 0 ? query.trim() : "");
  };

  return (
    <div className="memory" data-testid="memory-panel">
      <h2 className="memory-title">🧠 记忆管理 — {tool}</h2>
      <div className="memory-body">
        <aside className="memory-side">
          <div className="memory-search">
            <input
              data-testid="memory-search"
              placeholder="搜索记忆内容..."
              value={query}
              onChange={(event) => setQuery(event.target.value)}
              onKeyDown={(event) => event.key === "Enter" && search()}
            />
            <button className="icon-button" data-testid="memory-search-go" onClick={search}>
              🔍
            </button>
          </div>
          {hits.length ? (
            <ul className="memory-hits" data-testid="memory-hits">
              {hits.map((hit) => (
                <li key={`${hit.file}:${hit.line}`}>
                  <button
                    type="button"
                    className="memory-hit"
                    onClick={() => {
                      const file = memory.files.find((candidate) => candidate.name === hit.file);
                      if (file) select(file);
                    }}
                  >
                    <span className="memory-hit-where">
                      {hit.file}:{hit.line}
                    </span>
                    <span className="memory-hit-text">{hit.text}</span>
                  </button>
                </li>
              ))}
            </ul>
          ) : missed ? (
            <p className="muted small" data-testid="memory-no-hits">
              未找到包含「{missed}」的内容
            </p>
          ) : null}
          {memory.loading ? <p className="muted">加载中...</p> : null}
          {memory.error ? <p className="memory-error">{memory.error}</p> : null}
          <ul className="memory-files">
            {memory.files.map((file) => (
              <li
                key={file.path}
                data-testid="memory-file"
                className={file.path === selected?.path ? "memory-file selected" : "memory-file"}
              >
                <button type="button" className="memory-file-main" data-testid="memory-file-open" onClick={() => select(file)}>
                  <div className="memory-file-name">📄 {file.name}</div>
                  <div className="muted small">
                    {sizeText(file.size)} · {file.modified}
                  </div>
                  {file.unreadable ? (
                    <div className="memory-file-unreadable small" data-testid="memory-file-unreadable">
                      ⚠️ {file.unreadable}
                    </div>
                  ) : null}
                </button>
                <button
                  className="icon-button memory-delete"
                  data-testid="memory-delete"
                  title={`删除 ${file.name}`}
                  disabled={deleting === file.path}
                  onClick={(event) => {
                    event.stopPropagation();
                    void remove(file);
                  }}
                >
                  {deleting === file.path ? "⏳ 删除中" : "🗑 删除"}
                </button>
              </li>
            ))}
          </ul>
        </aside>
        <section className="memory-main">
          {selected ? (
            <>
              <header className="memory-head">
                <div className="memory-head-text">
                  <div className="memory-file-name">{selected.name}</div>
                  <div className="muted small memory-path">{selected.path}</div>
                </div>
                <div className="memory-actions">
                  {editing ? (
                    <>
                      <button
                        className="button ghost"
                        onClick={() => {
                          setEditing(false);
                          setDraft("");
                          setMessage("");
                        }}
                      >
                        取消
                      </button>
                      <button className="button" data-testid="memory-save" title="保存" disabled={saving} onClick={() => void save()}>
                        {saving ? "保存中…" : "💾 保存"}
                      </button>
                    </>
                  ) : selected.unreadable ? null : (
                    <>
                      <button
                        className="button ghost"
                        data-testid="memory-summarize"
                        title="AI 智能总结重写"
                        disabled={summarizing}
                        onClick={() => void summarize()}
                      >
                        {summarizing ? "⏳ AI 总结中..." : "🤖 AI 总结"}
                      </button>
                      <button
                        className="button"
                        data-testid="memory-edit"
                        title="编辑"
                        onClick={() => {
                          setDraft(selected.content);
                          setEditing(true);
                        }}
                      >
                        ✏️ 编辑
                      </button>
                    </>
                  )}
                </div>
              </header>
              {message ? (
                <div className={`memory-message ${messageTone(message)}`} data-testid="memory-message">
                  <span>{message}</span>
                  <button className="icon-button" onClick={() => setMessage("")}>
                    ✕
                  </button>
                </div>
              ) : null}
              {editing ? (
                <textarea
                  className="memory-editor"
                  data-testid="memory-editor"
                  spellCheck={false}
                  value={draft}
                  onChange={(event) => setDraft(event.target.value)}
                />
              ) : selected.unreadable ? (
                <p className="memory-unreadable" data-testid="memory-unreadable">
                  无法显示此文件：{selected.unreadable}。文件保持原样，可用其他编辑器打开。
                </p>
              ) : (
                <>
                  {selected.encoding === "GBK" ? (
                    <p className="muted small" data-testid="memory-encoding">
                      此文件以 GBK 编码读取；保存时改存为 UTF-8，原文件另存为带日期的备份。
                    </p>
                  ) : null}
                  <pre className="memory-content" data-testid="memory-content">
                    {selected.content || "(空文件)"}
                  </pre>
                </>
              )}
            </>
          ) : (
            <p className="muted memory-none">选择左侧文件查看内容</p>
          )}
        </section>
      </div>
    </div>
  );
}
