// Records as the backend answers them, for page tests.
import type { ChatSession, CliTool, DetectionRow, Provider } from "../ipc/commands";

export const tool = (id: string, name: string, active_provider_id: string | null = null): CliTool => ({
  id, name, config_type: "json", config_path: "", active_provider_id, enabled: true, description: "",
});

export const sample_tools = [tool("claude-code", "Claude Code"), tool("codex", "Codex", "deepseek"), tool("opencode", "OpenCode")];

export const provider = (id: string, name: string, api_key: string | null): Provider => ({
  id, name, base_url: `https://${id}.test/v1`, api_key, api_key_signup_url: null, icon: "", category: "domestic",
  enabled: true, sort_order: 0, created_at: "", updated_at: "", input_price: null, output_price: null,
});

export const detail_row = (tool_id: string, installed: boolean, found = installed, configurable = true): DetectionRow => ({
  tool_id, tool_name: tool_id, icon: "", installed, config_dir: `/home/u/.${tool_id}`, command: tool_id, found, configurable,
});

export const session = (id: string, title: string, message_count = 0, tool_id = "claude-code"): ChatSession => ({
  id, tool_id, title, created_at: 1700000000, updated_at: 1700000100, message_count, preview: "",
});
