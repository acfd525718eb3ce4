// "外部插件": the plugins found in the plugins folder, with their connection, signature and tools.
import { useCallback, useEffect, useState } from "react";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { signatureBadge, type ExternalPlugin } from "./skillsRules";

export function PluginsTab() {
  const [plugins, setPlugins] = useState<ExternalPlugin[]>([]);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState("");

  const refresh = useCallback(async () => {
    setRefreshing(true);
    try {
      const found = await command<ExternalPlugin[]>("refresh_external_plugins");
      setPlugins(found);
      setError("");
    } catch (failure) {
      setError(`❌ 加载外部插件失败: ${errorText(failure)}`);
    } finally {
      setRefreshing(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  return (
    <section className="skills-section">
      <div className="skills-plugins-header">
        <h4>外部插件 ({plugins.length})</h4>
        <button className="button small" disabled={refreshing} data-testid="plugins-refresh" onClick={() => void refresh()}>
          {refreshing ? "刷新中..." : "刷新"}
        </button>
      </div>
      {error ? <p className="skills-error">{error}</p> : null}
      {plugins.length === 0 && !error && refreshing ? (
        // Connecting waits on each plugin's answer (up to 30 s): say so rather than "none" meanwhile.
        <p className="muted small" data-testid="plugins-loading">
          正在扫描并连接外部插件…
        </p>
      ) : plugins.length === 0 && !error ? (
        <p className="muted small" data-testid="plugins-empty">
          暂无外部插件。把插件目录放入 <code className="inline-code">~/.orvane/plugins/&lt;id&gt;/</code>（内含 plugin.json）即可被自动发现。
        </p>
      ) : (
        <div className="skills-cards">
          {plugins.map((plugin) => (
            <div key={plugin.plugin_id} className={`skill-card ${plugin.connected ? "" : "inactive"}`} data-testid="plugin-card">
              <div className="skill-card-title">
                <span className="skill-name">{plugin.name}</span>
                <span className="muted small">v{plugin.version}</span>
              </div>
              <div className="muted small mono">@{plugin.plugin_id}</div>
              <div className="skill-card-badges">
                <span className={`skill-badge ${plugin.connected ? "live" : ""}`}>
                  {plugin.connected ? `已连接 · ${plugin.tool_count} 工具` : "未连接"}
                </span>
                <span className={`skill-badge ${signatureBadge(plugin).tone}`} data-testid="plugin-signature">
                  {signatureBadge(plugin).text}
                </span>
              </div>
              {plugin.error ? <p className="skills-error small">{plugin.error}</p> : null}
              {plugin.tools.length ? <div className="muted small">工具: {plugin.tools.join(", ")}</div> : null}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
