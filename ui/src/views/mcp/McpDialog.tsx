// "🔌 MCP 管理": the configured MCP servers with their state and discovered tools, started,
// stopped, edited, added from presets or a repository search, deleted, and written into the
// configuration files of the agent tools linked to them.
import { useCallback, useEffect, useState } from "react";
import { Modal } from "../../components/Modal";
import { command, type McpServer } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { useEvent } from "../../hooks/useEvent";
import { openUrl } from "../../ipc/facilities";
import { showToast } from "../../store";
import { useT } from "../../i18n/locale";
import {
  default_search_base_url,
  emptyForm,
  formArguments,
  formFromRepository,
  formProblem,
  formOf,
  idFromName,
  mcp_presets,
  presetArguments,
  search_base_setting,
  searchAddress,
  type McpForm,
  type RepositoryResult,
} from "./mcpRules";
import { McpToolLinks } from "./McpToolLinks";
import "./mcp.css";

type Message = { text: string; ok: boolean } | null;
// The servers whose connection is being made: their npm package installing, or the server starting.
type Pending = Record<string, "installing" | "starting">;
// The servers whose npm package could not be installed, with npm's reason.
type InstallFailed = Record<string, string>;
type Discovered = { install_failed?: InstallFailed; pending?: Pending; servers?: Record<string, string[]>; total?: number };
const pending_poll_ms = 2000;
type Editing = { form: McpForm; existing: boolean; fromSearch: boolean } | null;

export function McpDialog(props: { onClose: () => void }) {
  const t = useT();
  const [servers, setServers] = useState<McpServer[]>([]);
  const [toolCount, setToolCount] = useState(0);
  const [discovered, setDiscovered] = useState<Record<string, string[]>>({});
  const [pending, setPending] = useState<Pending>({});
  const [installFailed, setInstallFailed] = useState<InstallFailed>({});
  const [message, setMessage] = useState<Message>(null);
  const [busy, setBusy] = useState<"start" | "stop" | null>(null);
  const [editing, setEditing] = useState<Editing>(null);
  // Each opening of the form mounts it anew, so its first field takes the focus (and so comes into
  // view: the form sits below the list, out of sight when there are many servers).
  const [opened, setOpened] = useState(0);
  const openForm = (next: NonNullable<Editing>) => {
    setEditing(next);
    setOpened((count) => count + 1);
  };
  const [tab, setTab] = useState<"presets" | "search">("presets");

  // What the registry holds now, without a refresh: the tools (and so the heading's count, which
  // grows while servers install), the servers still installing or starting, and those whose
  // installation failed.
  const readDiscovered = useCallback(async () => {
    try {
      const answer = await command<Discovered>("get_discovered_mcp_tools");
      setDiscovered(answer.servers ?? {});
      setPending(answer.pending ?? {});
      setInstallFailed(answer.install_failed ?? {});
      if (typeof answer.total === "number") setToolCount(answer.total);
    } catch (error) {
      console.error("get_discovered_mcp_tools", error);
    }
  }, []);

  const load = useCallback(async () => {
    try {
      setServers(await command<McpServer[]>("get_mcp_servers"));
    } catch (error) {
      console.error("get_mcp_servers", error);
      return;
    }
    // Read first as well: the refresh below may wait a while for a server that is starting.
    await readDiscovered();
    try {
      setToolCount((await command<{ count?: number }>("get_mcp_tools")).count ?? 0);
    } catch (error) {
      console.error("get_mcp_tools", error);
    }
    await readDiscovered();
  }, [readDiscovered]);

  useEffect(() => {
    void load();
  }, [load]);

  // While a server installs or starts, its row is read again now and then, until it is ready.
  const anyPending = Object.keys(pending).length > 0;
  useEffect(() => {
    if (!anyPending) return;
    const timer = setInterval(() => void readDiscovered(), pending_poll_ms);
    return () => clearInterval(timer);
  }, [anyPending, readDiscovered]);

  // A server said to be started may end later on its own: its row stops saying it runs.
  useEvent<{ message?: string }>("mcp_server_ended", (payload) => {
    if (payload?.message) setMessage({ text: payload.message, ok: false });
    void load();
  });

  // Runs one control's command, shows its text (or its error) in the message line, then reloads.
  const act = async (run: () => Promise<string>) => {
    try {
      setMessage({ text: await run(), ok: true });
    } catch (error) {
      setMessage({ text: errorText(error), ok: false });
    }
    await load();
  };

  const runAll = async (which: "start" | "stop") => {
    setBusy(which);
    setMessage({ text: which === "start" ? "⏳ 正在启动 MCP 服务器…" : "⏳ 正在停止 MCP 服务器…", ok: true });
    await act(() => command<string>(which === "start" ? "start_all_mcp" : "stop_all_mcp"));
    setBusy(null);
  };

  const refresh = () =>
    act(async () => {
      try {
        const answer = await command<{ total?: number }>("refresh_mcp_tools");
        return `✅ 已发现 ${answer.total ?? 0} 个 MCP 工具`;
      } catch (error) {
        throw new Error(`刷新失败: ${errorText(error)}`);
      }
    });

  const save = async () => {
    if (!editing) return;
    const form = editing.existing || editing.fromSearch ? editing.form : { ...editing.form, id: idFromName(editing.form.name) };
    const problem = formProblem(form);
    if (problem) return showToast(`❌ 保存失败: ${problem}`);
    const fields = formArguments(form);
    try {
      if (editing.existing) await command("update_mcp_server", fields);
      else {
        const { enabled: _enabled, ...added } = fields;
        await command("add_mcp_server", added);
      }
      setEditing(null);
      await load();
      showToast("✅ 已保存");
    } catch (error) {
      showToast(`❌ 保存失败: ${errorText(error)}`);
    }
  };

  const all = busy !== null;
  return (
    <Modal onDismiss={props.onClose} className="mcp-dialog" testId="dialog-mcp">
      <button className="icon-button modal-close" title="关闭" onClick={props.onClose}>
        ×
      </button>
      <h3 className="dialog-title">🔌 MCP 管理</h3>
      {/* The controls and their message line stay at the top of the scrolling dialog, so the outcome
          of a row's button is in sight wherever in the list that row is. */}
      <div className="mcp-head">
        <div className="mcp-actions">
          <button className="button small primary" disabled={all} data-testid="mcp-start-all" onClick={() => void runAll("start")}>
            {busy === "start" ? "⏳ 启动中…" : t("modal.mcpStartAll")}
          </button>
          <button className="button small" disabled={all} data-testid="mcp-stop-all" onClick={() => void runAll("stop")}>
            {busy === "stop" ? "⏹ 停止中…" : t("modal.mcpStopAll")}
          </button>
          <button className="button small" disabled={all} data-testid="mcp-refresh" onClick={() => void refresh()}>
            🔄 刷新工具
          </button>
          <button className="button small" data-testid="mcp-add" onClick={() => openForm({ form: emptyForm(), existing: false, fromSearch: false })}>
            + 手动添加
          </button>
        </div>
        {message ? (
          <div className={`mcp-message ${message.ok ? "ok" : "failed"}`} data-testid="mcp-message">
            {message.text}
          </div>
        ) : null}
      </div>

      <div className="mcp-list-header">
        📋 我的服务器 ({servers.length}) · 已接入 Agent 工具 <span data-testid="mcp-tool-count">{toolCount}</span>
      </div>
      {servers.length === 0 ? (
        <p className="muted center">暂无 MCP 服务器,请从下方预设添加</p>
      ) : (
        <ul className="mcp-servers">
          {servers.map((server) => (
            <li key={server.id} className="mcp-server" data-testid={`mcp-server-${server.id}`}>
              <div className="mcp-server-line">
                <span className="mcp-server-name">{server.name}</span>
                <span className="mcp-tag">{server.transport}</span>
                {server.running ? <span className="mcp-running">●运行中</span> : null}
                {pending[server.id] ? (
                  <span className="mcp-pending" data-testid="mcp-pending">
                    {pending[server.id] === "installing" ? "⏳ 安装中" : "⏳ 启动中"}
                  </span>
                ) : null}
                {installFailed[server.id] && !pending[server.id] ? (
                  <span className="mcp-install-failed" data-testid="mcp-install-failed">
                    ❌ 安装失败
                  </span>
                ) : null}
                <span className="mcp-server-buttons">
                  {server.transport === "stdio" ? (
                    server.running ? (
                      <button className="button small" data-testid="mcp-stop" onClick={() => void act(() => command<string>("stop_mcp_server", { id: server.id }))}>
                        ⏹ 停止
                      </button>
                    ) : (
                      <button className="button small primary" data-testid="mcp-start" onClick={() => void act(() => command<string>("start_mcp_server", { id: server.id }))}>
                        ▶ 启动
                      </button>
                    )
                  ) : null}
                  <button className="button small" data-testid="mcp-edit" onClick={() => openForm({ form: formOf(server), existing: true, fromSearch: false })}>
                    编辑
                  </button>
                  <button
                    className="button small danger"
                    data-testid="mcp-delete"
                    onClick={() =>
                      void act(async () => {
                        await command("delete_mcp_server", { id: server.id });
                        return `已删除 ${server.name}`;
                      })
                    }
                  >
                    删除
                  </button>
                </span>
              </div>
              <div className="muted small mcp-command">{server.command ?? server.url ?? ""}</div>
              {server.sealed_note ? (
                <div className="small mcp-install-reason" data-testid="mcp-sealed-note">
                  {server.sealed_note}
                </div>
              ) : null}
              {installFailed[server.id] && !pending[server.id] ? (
                <div className="small mcp-install-reason" data-testid="mcp-install-reason">
                  {installFailed[server.id]}
                </div>
              ) : null}
              {discovered[server.id]?.length ? (
                <div className="mcp-chips" data-testid="mcp-tools">
                  {discovered[server.id].map((tool) => (
                    <span className="mcp-chip" key={tool}>
                      {tool}
                    </span>
                  ))}
                </div>
              ) : null}
            </li>
          ))}
        </ul>
      )}

      <McpToolLinks servers={servers} onMessage={(text, ok) => setMessage({ text, ok })} />

      {editing ? <ServerForm key={opened} editing={editing} onChange={(form) => setEditing({ ...editing, form })} onSave={() => void save()} onCancel={() => setEditing(null)} /> : null}

      <div className="mcp-tabs">
        <button className={`mcp-tab ${tab === "presets" ? "active" : ""}`} onClick={() => setTab("presets")}>
          📦 预设模板
        </button>
        <button className={`mcp-tab ${tab === "search" ? "active" : ""}`} data-testid="mcp-tab-search" onClick={() => setTab("search")}>
          🔍 在线发现
        </button>
      </div>
      {tab === "presets" ? (
        <Presets onAdded={(text, ok) => (setMessage({ text, ok }), void load())} />
      ) : (
        <Search onPick={(form) => openForm({ form, existing: false, fromSearch: true })} />
      )}
    </Modal>
  );
}

function ServerForm(props: { editing: NonNullable<Editing>; onChange: (form: McpForm) => void; onSave: () => void; onCancel: () => void }) {
  const form = props.editing.form;
  const field = (key: keyof McpForm, label: string, testId: string) => (
    <label className="mcp-field">
      <span>{label}</span>
      <input
        value={String(form[key])}
        data-testid={testId}
        autoFocus={key === "name"}
        onChange={(event) => props.onChange({ ...form, [key]: event.target.value })}
      />
    </label>
  );
  // A form, so that Enter in any of its fields saves it as "💾 保存" does.
  return (
    <form
      className="mcp-form"
      data-testid="mcp-form"
      onSubmit={(event) => {
        event.preventDefault();
        props.onSave();
      }}
    >
      <h4>{props.editing.existing ? "✏️ 编辑 MCP 服务器" : "➕ 添加 MCP 服务器"}</h4>
      {field("name", "名称", "mcp-form-name")}
      <label className="mcp-field">
        <span>传输</span>
        <select value={form.transport} data-testid="mcp-form-transport" onChange={(event) => props.onChange({ ...form, transport: event.target.value })}>
          <option value="stdio">stdio</option>
          <option value="sse">sse</option>
          <option value="http">http</option>
        </select>
      </label>
      {form.transport === "stdio" ? (
        <>
          {field("command", "命令", "mcp-form-command")}
          {field("args", "参数 JSON 数组", "mcp-form-args")}
        </>
      ) : (
        field("url", "URL", "mcp-form-url")
      )}
      {field("env", "环境变量 JSON", "mcp-form-env")}
      <div className="mcp-form-buttons">
        <button type="submit" className="button small primary" data-testid="mcp-form-save">
          💾 保存
        </button>
        <button type="button" className="button small" onClick={props.onCancel}>
          取消
        </button>
      </div>
    </form>
  );
}

function Presets(props: { onAdded: (text: string, ok: boolean) => void }) {
  const add = async (preset: (typeof mcp_presets)[number]) => {
    try {
      await command("add_mcp_server", presetArguments(preset));
      props.onAdded(`✅ 已添加 ${preset.name}`, true);
    } catch (error) {
      props.onAdded(`❌ 添加失败: ${errorText(error)}`, false);
    }
  };
  return (
    <div className="mcp-presets">
      <div className="mcp-list-header">📦 预设模板 ({mcp_presets.length} 个)</div>
      <div className="mcp-cards">
        {mcp_presets.map((preset) => (
          <div className="mcp-card" key={preset.id} data-testid={`mcp-preset-${preset.id}`}>
            <div className="mcp-server-name">{preset.name}</div>
            <div className="muted small">{[preset.category, "npx"].join(" · ")}</div>
            <div className="small">{preset.description}</div>
            <button className="button small" onClick={() => void add(preset)}>
              + 添加到服务器列表
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

function Search(props: { onPick: (form: McpForm) => void }) {
  const [keyword, setKeyword] = useState("");
  const [results, setResults] = useState<RepositoryResult[]>([]);
  const [searching, setSearching] = useState(false);

  const search = async () => {
    const text = keyword.trim();
    if (!text) return;
    setSearching(true);
    try {
      const base = (await command<string | null>("get_setting", { key: search_base_setting }).catch(() => null)) || default_search_base_url;
      const response = await fetch(searchAddress(base, text), { headers: { Accept: "application/vnd.github+json" } });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const answer = (await response.json()) as { items?: RepositoryResult[] };
      setResults(answer.items ?? []);
    } catch (error) {
      showToast(`搜索失败: ${errorText(error)}`);
    } finally {
      setSearching(false);
    }
  };

  return (
    <div className="mcp-search">
      <div className="mcp-list-header">
        🔍 在线发现 <span className="muted small">(GitHub API)</span>
      </div>
      <div className="mcp-search-bar">
        <input
          value={keyword}
          placeholder="搜索 MCP server（如：database, search, git...）"
          data-testid="mcp-search-input"
          onChange={(event) => setKeyword(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && void search()}
        />
        <button className="button small" data-testid="mcp-search" onClick={() => void search()}>
          🔍 搜索
        </button>
      </div>
      {searching ? (
        <p className="muted center">搜索中...</p>
      ) : results.length === 0 ? (
        <p className="muted center">输入关键词搜索 GitHub 上的 MCP server</p>
      ) : (
        <ul className="mcp-results">
          {results.map((result) => (
            <li key={result.full_name} className="mcp-card" data-testid="mcp-result">
              <a
                href={result.html_url}
                onClick={(event) => {
                  event.preventDefault();
                  void openUrl(result.html_url);
                }}
              >
                {result.full_name}
              </a>
              <div className="small">{result.description || "无描述"}</div>
              <div className="muted small">
                ⭐ {result.stargazers_count.toLocaleString()} · 📅 {new Date(result.pushed_at).toLocaleDateString()}
              </div>
              <button className="button small" data-testid="mcp-result-add" onClick={() => props.onPick(formFromRepository(result))}>
                + 添加
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
