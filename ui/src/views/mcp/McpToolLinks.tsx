// Which servers each agent tool with an MCP section in its own configuration file may use, and
// the write of that list into the file. Only the tools the program can write get a row.
import { useCallback, useEffect, useState } from "react";
import { command, type McpServer } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";

type Topology = {
  servers: { id: string; name: string; enabled: boolean; tool_ids: { tool_id: string; enabled: boolean }[] }[];
  tools: { id: string; name: string }[];
};

export const mcp_config_tools = ["claude-code", "codex", "gemini-cli", "opencode", "openclaw"];

export function McpToolLinks(props: { servers: McpServer[]; onMessage: (text: string, ok: boolean) => void }) {
  const [topology, setTopology] = useState<Topology | null>(null);

  const load = useCallback(async () => {
    try {
      setTopology(await command<Topology>("get_mcp_topology"));
    } catch (error) {
      console.error("get_mcp_topology", error);
    }
  }, []);

  // The server list changes with every add, edit and delete; the links follow it.
  useEffect(() => {
    void load();
  }, [load, props.servers]);

  if (!topology || topology.servers.length === 0) return null;
  const tools = topology.tools.filter((tool) => mcp_config_tools.includes(tool.id));
  if (tools.length === 0) return null;
  const linked = (server: Topology["servers"][number], toolId: string) =>
    server.tool_ids.some((link) => link.tool_id === toolId && link.enabled);

  const toggle = async (serverId: string, toolId: string, enabled: boolean) => {
    try {
      await command("toggle_mcp_server_tool", { mcpServerId: serverId, toolId, enabled });
    } catch (error) {
      props.onMessage(errorText(error), false);
    }
    await load();
  };

  const write = async (tool: Topology["tools"][number]) => {
    const count = topology.servers.filter((server) => server.enabled && linked(server, tool.id)).length;
    try {
      // A note says where a file was copied before the write changed what the program did not write.
      const note = await command<string | null>("sync_mcp_config", { toolId: tool.id });
      const written = `✅ 已写入 ${tool.name} 的 MCP 配置 (${count} 个服务器)`;
      props.onMessage(note ? `${written}；${note}` : written, true);
    } catch (error) {
      props.onMessage(`❌ 写入 ${tool.name} 配置失败: ${errorText(error)}`, false);
    }
  };

  return (
    <div className="mcp-links" data-testid="mcp-links">
      <div className="mcp-list-header">
        🔗 写入 Agent 工具配置 <span className="muted small">(选择服务器后写入该工具自己的配置文件)</span>
      </div>
      {tools.map((tool) => (
        <div className="mcp-link-row" key={tool.id} data-testid={`mcp-link-${tool.id}`}>
          <span className="mcp-link-tool">{tool.name}</span>
          <span className="mcp-chips">
            {topology.servers.map((server) => {
              const on = linked(server, tool.id);
              return (
                <button
                  key={server.id}
                  className={`mcp-chip mcp-link-chip ${on ? "on" : ""}`}
                  aria-pressed={on}
                  title={server.enabled ? undefined : "已停用的服务器不会写入"}
                  data-testid={`mcp-link-${tool.id}-${server.id}`}
                  onClick={() => void toggle(server.id, tool.id, !on)}
                >
                  {on ? "✓ " : ""}
                  {server.name}
                </button>
              );
            })}
          </span>
          <button className="button small" data-testid={`mcp-sync-${tool.id}`} onClick={() => void write(tool)}>
            📝 写入配置
          </button>
        </div>
      ))}
    </div>
  );
}
