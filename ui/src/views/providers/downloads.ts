// The tools the download dialog offers, with their install command and documentation page.
import { npm_packages } from "../../tools";

export type DownloadEntry = { id: string; name: string; description: string; command: string; page: string };

const entry = (id: string, name: string, description: string): DownloadEntry => ({
  id,
  name,
  description,
  command: `npm install -g ${npm_packages[id]}`,
  // The package's own page on the npm registry: its documentation and release notes.
  page: `https://www.npmjs.com/package/${npm_packages[id]}`,
});

export const download_entries: DownloadEntry[] = [
  entry("claude-code", "Claude Code", "Anthropic 官方 AI 编程助手"),
  entry("codex", "Codex CLI", "OpenAI 官方命令行工具"),
  entry("gemini-cli", "Gemini CLI", "Google Gemini 命令行工具"),
  entry("opencode", "OpenCode", "开源 AI 编程助手"),
  entry("openclaw", "OpenClaw", "开源 AI Agent 平台"),
  entry("rederi-agent", "Rederi Agent", "自主 AI 编程助手"),
];

// The entry of a tool id; an id the table lacks gets the first entry.
export const downloadEntry = (toolId: string) => download_entries.find((item) => item.id === toolId) ?? download_entries[0];
