// How each managed tool is installed, for the download dialog: the npm command and the package's
// page, the vendor's download page (an address setting), the program's own installer, or nothing
// to install. Every tool of the table has its own entry.
import { download_settings, npm_packages } from "../../tools";

export type DownloadEntry = {
  id: string;
  name: string;
  description: string;
  // How it is installed: "npm" with `command` and `page`; "page" with the setting `pageSetting`;
  // "installer", the 一键管理 installer, with the vendor's `page`; "builtin", nothing to install.
  kind: "npm" | "page" | "installer" | "builtin";
  command?: string;
  page?: string;
  pageSetting?: string;
};

const npm = (id: string, name: string, description: string): DownloadEntry => ({
  id,
  name,
  description,
  kind: "npm",
  command: `npm install -g ${npm_packages[id]}`,
  // The package's own page on the npm registry: its documentation and release notes.
  page: `https://www.npmjs.com/package/${npm_packages[id]}`,
});

export const download_entries: DownloadEntry[] = [
  npm("claude-code", "Claude Code", "Anthropic 官方 AI 编程助手"),
  { id: "claude-desktop", name: "Claude Desktop", description: "Anthropic 官方桌面应用", kind: "page",
    pageSetting: download_settings["claude-desktop"] },
  npm("codex", "Codex CLI", "OpenAI 官方命令行工具"),
  npm("gemini-cli", "Gemini CLI", "Google Gemini 命令行工具"),
  npm("opencode", "OpenCode", "开源 AI 编程助手"),
  { id: "deepseek-cli", name: "DeepSeek CLI", description: "Orvane 内置的 DeepSeek 命令行工具", kind: "builtin" },
  npm("openclaw", "OpenClaw", "开源 AI Agent 平台"),
  npm("rederi-agent", "Rederi Agent", "自主 AI 编程助手"),
  { id: "grok-build", name: "Grok Build", description: "xAI 的 Grok 命令行工具", kind: "installer", page: "https://x.ai/cli" },
  npm("qoder-cli", "Qoder CLI", "Qoder 命令行工具"),
];

// The entry of a tool id, or none for an id the table lacks.
export const downloadEntry = (toolId: string) => download_entries.find((item) => item.id === toolId);
