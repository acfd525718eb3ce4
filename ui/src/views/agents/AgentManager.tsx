// The view "一键管理": the managed tools with their installed and newest versions, install,
// upgrade, uninstall, launch and conflict diagnosis, with a progress dialog fed by the backend's
// "tool_install_progress" events; and a tab of environment tools.
import { useCallback, useEffect, useRef, useState } from "react";
import { command, type DetectionRow } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { useEvent } from "../../hooks/useEvent";
import { showToast, store } from "../../store";
import { ToolIcon } from "../../components/ToolIcon";
import { cacheEntriesOf, installedIdsOf } from "../../startup/startupCheck";
import { agent_tools, empty_row, env_tools, failureToast, grok_install_page, latestUnknown, route_order, type AgentTool, type ConflictReport, type ToolRow } from "./agentTools";
import { InstallProgressDialog } from "./InstallProgressDialog";
import { applyProgress, closed_dialog, finishDialog, openDialog, type InstallProgressEvent, type ProgressDialog } from "./installProgress";
import "./agents.css";

type Rows = Record<string, ToolRow>;

type Versions = Pick<ToolRow, "local" | "latest" | "canUpgrade" | "latestUnknown">;

// The rest of the page (header, providers, quick switch) and the next start's cache follow what this
// view detects, so a tool installed or removed here counts as such everywhere at once.
function publishDetection(rows: DetectionRow[]) {
  store.set({ detectionRows: rows, installedIds: installedIdsOf(rows) });
  command("save_detection_cache", { results: cacheEntriesOf(rows) }).catch(() => {});
}

const initialRows = (): Rows => Object.fromEntries(agent_tools.map((tool) => [tool.id, { ...empty_row }]));

// The newest version, or why it is not known: the lookup's own failure text.
async function newestOf(tool: AgentTool): Promise<Pick<ToolRow, "latest" | "latestUnknown">> {
  try {
    return { latest: await command<string>("get_tool_npm_version", { toolId: tool.id }), latestUnknown: undefined };
  } catch (failure) {
    return { latest: "", latestUnknown: latestUnknown(errorText(failure)) };
  }
}

async function versionsOf(tool: AgentTool, installed: boolean): Promise<Versions> {
  try {
    const [local, latest, canUpgrade] = await command<[string, string, boolean]>("check_tool_upgrade", { toolId: tool.id });
    // The check answers an empty text for any failure: the lookup alone says why.
    if (latest) return { local, latest, canUpgrade, latestUnknown: undefined };
    return { local, canUpgrade: false, ...(await newestOf(tool)) };
  } catch {
    const local = installed ? await command<string>("get_tool_local_version", { toolId: tool.id }).catch(() => "") : "";
    return { local, canUpgrade: false, ...(await newestOf(tool)) };
  }
}

export function AgentManager() {
  const [tab, setTab] = useState<"agents" | "env">("agents");
  const [rows, setRows] = useState<Rows>(initialRows);
  const [detection, setDetection] = useState<DetectionRow[] | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [routeShown, setRouteShown] = useState(false);
  const [dialog, setDialog] = useState<ProgressDialog>(closed_dialog);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(closeTimer.current);
    };
  }, []);

  const patch = useCallback((id: string, change: Partial<ToolRow>) => {
    setRows((current) => ({ ...current, [id]: { ...current[id], ...change } }));
  }, []);

  const refresh = useCallback(async () => {
    setRefreshing(true);
    const answer = await command<DetectionRow[]>("detect_tools_detail").catch(() => null);
    if (!mounted.current) return;
    if (answer) publishDetection(answer);
    const detected = answer ?? [];
    setDetection(detected);
    const installed = new Set(detected.filter((row) => row.installed).map((row) => row.tool_id));
    const ownCopies = new Map(detected.filter((row) => row.found && !row.installed).map((row) => [row.tool_id, row.path ?? ""]));
    setRows((current) =>
      Object.fromEntries(
        agent_tools.map((tool) => [
          tool.id,
          { ...current[tool.id], installed: installed.has(tool.id), ownCopy: ownCopies.get(tool.id), checking: true },
        ]),
      ),
    );
    const versions = await Promise.all(agent_tools.map((tool) => versionsOf(tool, installed.has(tool.id))));
    if (!mounted.current) return;
    setRows((current) =>
      Object.fromEntries(agent_tools.map((tool, i) => [tool.id, { ...current[tool.id], ...versions[i], checking: false }])),
    );
    setRefreshing(false);
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEvent<InstallProgressEvent>("tool_install_progress", (event) => {
    if (event.message) patch(event.tool_id, { lastMessage: event.message });
    setDialog((current) => applyProgress(current, event));
  });

  const open = (toolId: string, title: string) => {
    clearTimeout(closeTimer.current);
    setDialog(openDialog(toolId, title));
  };
  const closeLater = (ms: number) => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setDialog((current) => (current.done ? closed_dialog : current)), ms);
  };
  const finish = (verb: string, ok: boolean, text: string) => setDialog((current) => finishDialog(current, verb, { ok, text }));

  const detectAgain = async () => {
    const rows = await command<DetectionRow[]>("detect_tools_detail").catch(() => null);
    if (!rows || !mounted.current) return;
    setDetection(rows);
    publishDetection(rows);
  };

  const recheck = async (tool: AgentTool) => {
    const versions = await versionsOf(tool, true);
    if (mounted.current) patch(tool.id, versions);
  };

  // Runs one upgrade in an open dialog; answers the failure text, or null when it succeeded.
  const runUpgrade = async (tool: AgentTool): Promise<string | null> => {
    patch(tool.id, { busy: "upgrading", lastMessage: "" });
    try {
      const answer = await command<string>("upgrade_npm_tool_with_progress", { toolId: tool.id });
      patch(tool.id, { busy: "" });
      showToast(`✅ ${tool.name} ${answer}`);
      void recheck(tool);
      return null;
    } catch (failure) {
      patch(tool.id, { busy: "" });
      return errorText(failure);
    }
  };

  const install = async (tool: AgentTool) => {
    if (!tool.npmPackage && !tool.download) return showToast(`❌ ${tool.name} 不支持自动安装，请手动安装`);
    open(tool.id, `📥 正在安装 ${tool.name}`);
    patch(tool.id, { busy: "installing", lastMessage: "" });
    try {
      const answer = tool.download
        ? await command<string>("install_download_tool", { toolId: tool.id, installUrl: grok_install_page })
        : await command<string>("install_npm_tool_with_progress", { toolId: tool.id, npmPackage: tool.npmPackage });
      finish("安装", true, answer);
      showToast(tool.download ? `✅ ${tool.name} 安装成功！请刷新页面使命令生效` : `✅ ${tool.name} ${answer}`);
      patch(tool.id, { busy: "", installed: true });
      closeLater(tool.download ? 2000 : 1500);
      await Promise.all([recheck(tool), detectAgain()]);
    } catch (failure) {
      const text = errorText(failure);
      finish("安装", false, text);
      showToast(text.includes("已取消") ? `⛔ ${tool.name} 安装已取消` : failureToast(`❌ ${tool.name} 安装失败`, text, "安装", tool.name));
      patch(tool.id, { busy: "" });
      closeLater(3000);
    }
  };

  const upgrade = async (tool: AgentTool) => {
    open(tool.id, `🔄 正在升级 ${tool.name}`);
    const failure = await runUpgrade(tool);
    if (failure === null) finish("升级", true, "");
    else {
      finish("升级", false, failure);
      showToast(failure.includes("已取消") ? `⛔ ${tool.name} 升级已取消` : failureToast("❌ 升级失败", failure, "升级", tool.name));
    }
    closeLater(failure === null ? 1500 : 3000);
  };

  const upgradable = agent_tools.filter((tool) => rows[tool.id].installed && rows[tool.id].canUpgrade && !tool.download);
  // "All up to date" speaks of the installed tools: it is said only when there are some, and only
  // when the newest version of each of them is known.
  const anyInstalled = agent_tools.some((tool) => rows[tool.id].installed);
  const unchecked = agent_tools.filter((tool) => {
    const row = rows[tool.id];
    return row.installed && !tool.download && !row.checking && !row.latest && row.latestUnknown?.kind !== "none";
  });
  const uncheckedOffline = unchecked.some((tool) => rows[tool.id].latestUnknown?.kind === "offline");

  // One tool after another; the first failure ends the series and leaves the rest as they are.
  const upgradeAll = async () => {
    const series = upgradable;
    for (const [i, tool] of series.entries()) {
      open(tool.id, `${tool.name} (${i + 1}/${series.length})`);
      const failure = await runUpgrade(tool);
      if (failure !== null) {
        const cancelled = failure.includes("已取消");
        setDialog((current) => ({
          ...finishDialog(current, "升级", { ok: false, text: failure }),
          stepText: cancelled ? "⛔ 已取消" : `❌ ${tool.name} 升级失败`,
        }));
        showToast(cancelled ? `⛔ ${tool.name} 升级已取消` : failureToast(`❌ ${tool.name} 升级失败`, failure, "升级", tool.name));
        return closeLater(2000);
      }
    }
    setDialog((current) => ({ ...finishDialog(current, "升级", { ok: true, text: "" }), stepText: `✅ 全部升级完成 (${series.length}个)` }));
    showToast(`✅ ${series.length}个工具全部升级完成`);
    closeLater(2000);
  };

  const uninstall = async (tool: AgentTool) => {
    if (!window.confirm(`确定要卸载 ${tool.name} 吗？`)) return;
    patch(tool.id, { busy: "uninstalling" });
    try {
      const answer = await command<string>("uninstall_npm_tool", { toolId: tool.id });
      showToast(`✅ ${tool.name} ${answer}`);
      patch(tool.id, { busy: "", diagnosisShown: false });
      await refresh();
    } catch (failure) {
      showToast(failureToast("❌ 卸载失败", errorText(failure), "卸载", tool.name));
      patch(tool.id, { busy: "" });
    }
  };

  const launch = async (tool: AgentTool) => {
    patch(tool.id, { busy: "launching" });
    try {
      await command<null>("launch_tool", { toolId: tool.id });
      showToast(`▶ 已在终端中启动 ${tool.name}`);
    } catch (failure) {
      showToast(`❌ 启动失败: ${errorText(failure).replace(/^启动 \S+ 失败[:：]\s*/, "")}`);
    }
    patch(tool.id, { busy: "" });
  };

  const runDiagnosis = async (tool: AgentTool) => {
    patch(tool.id, { busy: "diagnosing" });
    try {
      const diagnosis = await command<ConflictReport>("diagnose_tool_conflicts", { toolId: tool.id });
      patch(tool.id, { busy: "", diagnosis, diagnosisShown: true });
    } catch (failure) {
      showToast(`❌ 诊断失败: ${errorText(failure)}`);
      patch(tool.id, { busy: "" });
    }
  };
  const diagnose = (tool: AgentTool) =>
    rows[tool.id].diagnosisShown ? patch(tool.id, { diagnosisShown: false }) : void runDiagnosis(tool);
  const diagnoseAll = () => agent_tools.filter((tool) => rows[tool.id].installed).forEach((tool) => void runDiagnosis(tool));

  const cancel = () => {
    setDialog((current) => ({ ...current, cancelling: true, stepText: "正在取消..." }));
    command<null>("cancel_tool_install").catch((failure: unknown) => showToast(`❌ 取消失败: ${errorText(failure)}`));
  };

  const envRow = (id: string) => detection?.find((row) => row.tool_id === `env-${id}`);
  const envInstalled = (id: string) => envRow(id)?.installed ?? false;
  const envCount = env_tools.filter((item) => envInstalled(item.id)).length;

  return (
    <div className="agent-manager" data-testid="view-agent-management">
      <div className="agent-manager-head">
        <div>
          <h2>一键管理</h2>
          <div className="muted small">检测版本 · 诊断冲突 · 一键升级</div>
        </div>
        <button className="button ghost small" title="返回聊天" onClick={() => store.set({ view: "chat" })} data-testid="agent-close">
          ×
        </button>
      </div>
      <div className="agent-tabs" role="tablist">
        <button role="tab" aria-selected={tab === "agents"} className={tab === "agents" ? "agent-tab active" : "agent-tab"} onClick={() => setTab("agents")}>
          🤖 Agent 工具
        </button>
        <button
          role="tab"
          aria-selected={tab === "env"}
          className={tab === "env" ? "agent-tab active" : "agent-tab"}
          onClick={() => setTab("env")}
          data-testid="agent-tab-env"
        >
          ⚙️ 环境工具 {detection ? `(${envCount}/${env_tools.length})` : ""}
        </button>
      </div>
      {tab === "agents" ? (
        <>
          <div className="agent-toolbar">
            <button className="button small" disabled={refreshing} onClick={() => void refresh()} data-testid="agent-refresh">
              ↻ {refreshing ? "刷新中..." : "刷新"}
            </button>
            <button className="button small ghost" aria-expanded={routeShown} onClick={() => setRouteShown(!routeShown)} data-testid="agent-route">
              🛣️ 路由 {routeShown ? "▲" : "▼"}
            </button>
            <button className="button small ghost" disabled={!agent_tools.some((tool) => rows[tool.id].installed)} onClick={diagnoseAll} data-testid="agent-diagnose-all">
              🔍 诊断全部
            </button>
            {upgradable.length > 0 ? (
              <button className="button small primary" disabled={dialog.open} onClick={() => void upgradeAll()} data-testid="agent-upgrade-all">
                🔄 全部升级 ({upgradable.length})
              </button>
            ) : detection === null ? (
              <button className="button small ghost dim" disabled data-testid="agent-upgrade-all">
                检测中...
              </button>
            ) : unchecked.length > 0 ? (
              <button
                className="button small ghost dim"
                title={`无法检查最新版本：${unchecked.map((tool) => tool.name).join("、")}`}
                disabled
                data-testid="agent-upgrade-all"
              >
                {uncheckedOffline ? "⚠️ 无法检查（未联网）" : "⚠️ 部分工具无法检查"}
              </button>
            ) : anyInstalled ? (
              <button className="button small ghost dim" title="所有已安装工具均已是最新版本" disabled data-testid="agent-upgrade-all">
                ✅ 全部已最新
              </button>
            ) : (
              <button className="button small ghost dim" title="尚未安装任何 Agent 工具，没有可升级的" disabled data-testid="agent-upgrade-all">
                暂无已安装工具
              </button>
            )}
            <button className="button small ghost" disabled={refreshing} onClick={() => void refresh()}>
              🔎 一键检测
            </button>
          </div>
          {routeShown ? (
            <div className="agent-route-box small" data-testid="agent-route-box">
              <div className="agent-route-title">默认路由顺序</div>
              <div className="muted">{route_order.map((name, i) => `${i + 1}. ${name}`).join(" → ")}</div>
            </div>
          ) : null}
          {detection === null ? (
            <div className="agent-loading muted" data-testid="agent-loading">
              ⚙️ 工具组件加载中，请稍后
              <span className="agent-dots" aria-hidden="true">
                {Array.from({ length: 7 }, (_, i) => (
                  <span key={i} style={{ animationDelay: `${i * 0.15}s` }}>
                    .
                  </span>
                ))}
              </span>
            </div>
          ) : (
            <div className="tool-cards">
              {agent_tools.map((tool) => (
                <ToolCard
                  key={tool.id}
                  tool={tool}
                  row={rows[tool.id]}
                  locked={dialog.open}
                  onInstall={() => void install(tool)}
                  onUpgrade={() => void upgrade(tool)}
                  onUninstall={() => void uninstall(tool)}
                  onLaunch={() => void launch(tool)}
                  onDiagnose={() => diagnose(tool)}
                />
              ))}
            </div>
          )}
        </>
      ) : detection === null ? (
        <div className="muted">检测中...</div>
      ) : (
        <div className="env-list">
          {env_tools.map((item) => (
            <div className="env-row" key={item.id} data-testid={`env-${item.id}`}>
              <span className="env-mark">{item.mark}</span>
              <span className="env-name">{item.name}</span>
              {envInstalled(item.id) ? (
                <>
                  <span className="ok">✓ 已安装</span>
                  {envRow(item.id)?.path ? (
                    <span className="env-path muted small mono" title={`本程序使用的就是这一个：${envRow(item.id)?.path}`} data-testid={`env-path-${item.id}`}>
                      {envRow(item.id)?.path}
                    </span>
                  ) : null}
                </>
              ) : (
                <>
                  <span className="muted">✗ 未安装</span>
                  <button
                    className="button small ghost"
                    onClick={() => command("open_url", { url: item.page }).catch((failure: unknown) => showToast(`❌ ${errorText(failure)}`))}
                  >
                    安装
                  </button>
                </>
              )}
            </div>
          ))}
        </div>
      )}
      {dialog.open ? <InstallProgressDialog dialog={dialog} onCancel={cancel} onClose={() => setDialog(closed_dialog)} /> : null}
    </div>
  );
}

function ToolCard(props: {
  tool: AgentTool;
  row: ToolRow;
  // While a progress dialog is open no other install or upgrade starts.
  locked: boolean;
  onInstall: () => void;
  onUpgrade: () => void;
  onUninstall: () => void;
  onLaunch: () => void;
  onDiagnose: () => void;
}) {
  const { tool, row } = props;
  const ownCopy = !row.installed && row.ownCopy !== undefined;
  const local = row.checking ? "检测中..." : row.local || (row.installed ? "读取失败" : "—");
  const unknown = row.latestUnknown ?? latestUnknown("");
  const latest = tool.download ? "下载安装" : row.checking ? "检测中..." : row.latest || unknown.text;
  let status: string;
  if (tool.download) status = row.installed ? "正常" : "通过下载安装";
  else if (row.checking) status = "检测中...";
  else if (row.canUpgrade) status = "可升级";
  else if (row.installed && !row.local) status = "读取失败";
  else if (row.latest || unknown.kind === "none") status = row.installed || (ownCopy && row.local) ? "正常" : "—";
  else status = unknown.kind === "offline" ? "无法检查（未联网）" : "获取失败";
  const busy = row.busy !== "";
  const localTitle = !row.checking && row.installed && !row.local ? "无法读取版本号，可能命令不在 PATH 中" : undefined;
  const latestTitle = tool.download ? grok_install_page : !row.checking && !row.latest ? unknown.title : undefined;
  // Up to date only when the newest version is known; a tool npm does not publish has no such button.
  const upToDate = row.latest !== "" && !row.checking;
  return (
    <div className="tool-card" data-testid={`agent-card-${tool.id}`}>
      <div className="tool-card-head">
        <ToolIcon toolId={tool.id} size={48} />
        <div className="tool-card-title">
          <div className="tool-card-name">{tool.name}</div>
          <div className="muted small mono">{tool.command}</div>
        </div>
        <span
          className={row.installed ? "agent-badge ok" : ownCopy ? "agent-badge ok own" : "agent-badge"}
          title={row.ownCopy || undefined}
          data-testid={`agent-installed-${tool.id}`}
        >
          {row.installed ? "✓ 已安装" : ownCopy ? `✓ 已安装（你自己安装的${row.ownCopy ? `，位于 ${row.ownCopy}` : ""}）` : "未安装"}
        </span>
      </div>
      <dl className="tool-card-rows">
        <dt>本地版本</dt>
        <dd data-testid={`agent-local-${tool.id}`} title={localTitle}>
          {local}
        </dd>
        <dt>最新版本</dt>
        <dd data-testid={`agent-latest-${tool.id}`} title={latestTitle}>
          {latest}
        </dd>
        <dt>状态</dt>
        <dd className={status === "可升级" ? "warn" : undefined} data-testid={`agent-status-${tool.id}`}>
          {status}
        </dd>
      </dl>
      {(row.busy === "installing" || row.busy === "upgrading") && row.lastMessage ? (
        <div className="tool-card-progress muted small" title={row.lastMessage} data-testid={`agent-message-${tool.id}`}>
          ▸ {row.lastMessage}
        </div>
      ) : null}
      <div className="tool-card-actions">
        {row.installed ? (
          <>
            {tool.launchable ? (
              <button className="button small primary" disabled={busy} onClick={props.onLaunch} data-testid={`agent-launch-${tool.id}`}>
                ▶ 启动
              </button>
            ) : null}
            <button className="button small" disabled={busy} onClick={props.onDiagnose} data-testid={`agent-diagnose-${tool.id}`}>
              {row.busy === "diagnosing" ? "诊断中..." : row.diagnosisShown ? "收起诊断" : "🔍 诊断"}
            </button>
            {!tool.download ? (
              row.canUpgrade || row.busy === "upgrading" ? (
                <button className="button small" disabled={busy || props.locked} onClick={props.onUpgrade} data-testid={`agent-upgrade-${tool.id}`}>
                  {row.busy === "upgrading" ? "升级中..." : "🔄 升级"}
                </button>
              ) : upToDate ? (
                <button className="button small ghost dim" title={`已是最新版本 ${row.local}`} disabled data-testid={`agent-upgrade-${tool.id}`}>
                  ✓ 已最新
                </button>
              ) : row.checking || unknown.kind === "none" ? null : (
                <button className="button small ghost dim" title={unknown.title} disabled data-testid={`agent-upgrade-${tool.id}`}>
                  {unknown.kind === "offline" ? "⚠️ 无法检查（未联网）" : "⚠️ 无法检查"}
                </button>
              )
            ) : null}
            <button className="button small danger-ghost" disabled={busy || props.locked} onClick={props.onUninstall} data-testid={`agent-uninstall-${tool.id}`}>
              {row.busy === "uninstalling" ? "卸载中..." : "🗑️ 卸载"}
            </button>
          </>
        ) : ownCopy ? (
          <>
            {tool.launchable ? (
              <button className="button small primary" disabled={busy} onClick={props.onLaunch} data-testid={`agent-launch-${tool.id}`}>
                ▶ 启动
              </button>
            ) : null}
            <button
              className="button small"
              disabled={busy || props.locked}
              onClick={props.onInstall}
              title="另装一份由本程序管理的副本（可在此升级、卸载）；你自己安装的那份保持不变"
              data-testid={`agent-install-${tool.id}`}
            >
              {row.busy === "installing" ? "安装中..." : "📥 安装本程序的副本"}
            </button>
          </>
        ) : (
          <button className="button small primary" disabled={busy || props.locked} onClick={props.onInstall} data-testid={`agent-install-${tool.id}`}>
            {row.busy === "installing" ? "安装中..." : "📥 安装"}
          </button>
        )}
      </div>
      {row.diagnosisShown && row.diagnosis ? (
        <div className="agent-diagnosis small" data-testid={`agent-diagnosis-${tool.id}`}>
          <div>诊断结果：</div>
          {row.diagnosis.has_conflict ? (
            <>
              <div className="warn">⚠️ 发现冲突：</div>
              {row.diagnosis.items.map((item) => (
                <div key={item.path} className="mono">
                  {item.source} → {item.path} ({item.version})
                </div>
              ))}
            </>
          ) : (
            <div className="ok">✅ 无冲突</div>
          )}
          {row.diagnosis.default_path ? <div className="mono">默认：{row.diagnosis.default_path}</div> : null}
        </div>
      ) : null}
    </div>
  );
}
