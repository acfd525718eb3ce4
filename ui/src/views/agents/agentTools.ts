// The managed tools the agent management view lists, in display order, and the environment tools.
import { npm_packages } from "../../tools";

export type AgentTool = {
  id: string;
  name: string;
  command: string;
  npmPackage?: string;
  // Installed by the program's own installer for this tool instead of npm.
  download?: boolean;
  launchable: boolean;
};

const tool = (id: string, name: string, command: string, extra: Partial<AgentTool> = {}): AgentTool => ({
  id,
  name,
  command,
  npmPackage: npm_packages[id],
  launchable: true,
  ...extra,
});

export const agent_tools: AgentTool[] = [
  tool("claude-code", "Claude Code", "claude"),
  tool("claude-desktop", "Claude Desktop", "claude-desktop", { launchable: false }),
  tool("codex", "Codex", "codex"),
  tool("gemini-cli", "Gemini CLI", "gemini"),
  tool("opencode", "OpenCode", "opencode"),
  tool("deepseek-cli", "DeepSeek CLI", "deepseek", { launchable: false }),
  tool("openclaw", "OpenClaw", "openclaw"),
  tool("rederi-agent", "Rederi", "rederi"),
  tool("grok-build", "Grok Build", "grok", { download: true, launchable: false }),
  tool("qoder-cli", "Qoder CLI", "qodercli"),
];

// What the route button shows: the order in which a task is offered to the tools.
export const route_order = ["Claude Code", "Codex", "Gemini CLI", "OpenCode", "DeepSeek CLI", "OpenClaw", "Rederi Agent"];

export const grok_install_page = "https://x.ai/cli";

export type EnvTool = { id: string; name: string; mark: string; page: string };

export const env_tools: EnvTool[] = [
  { id: "node", name: "Node.js", mark: "⬢", page: "https://nodejs.org/" },
  { id: "npm", name: "npm", mark: "📦", page: "https://www.npmjs.com/" },
  { id: "pnpm", name: "pnpm", mark: "🚀", page: "https://pnpm.io/" },
  { id: "yarn", name: "Yarn", mark: "🧶", page: "https://yarnpkg.com/" },
  { id: "python", name: "Python", mark: "🐍", page: "https://www.python.org/" },
  { id: "git", name: "Git", mark: "🌲", page: "https://git-scm.com/" },
  { id: "docker", name: "Docker", mark: "🐳", page: "https://www.docker.com/" },
];

// Why a tool's newest version is not known: it is not published on npm ("none"), the registry could
// not be reached ("offline"), or the lookup failed otherwise ("failed"). `text` is what the card's
// row shows, `title` the lookup's own words.
export type LatestUnknown = { kind: "none" | "offline" | "failed"; text: string; title: string };

// The reason of a failed newest-version lookup, from the backend's text.
export function latestUnknown(reason: string): LatestUnknown {
  if (reason === "unknown tool") return { kind: "none", text: "—", title: "该工具不通过 npm 发布，没有可检查的最新版本" };
  if (/请求 npm registry 失败|网络请求失败/.test(reason)) return { kind: "offline", text: "未联网，无法获取", title: reason };
  return { kind: "failed", text: "获取失败", title: reason || "无法获取最新版本，可能网络问题或包名错误" };
}

export type ToolRow = {
  installed: boolean;
  // A copy the user installed themselves, found though not the program's: where it is ("" when
  // the detection did not say), or undefined when there is none.
  ownCopy?: string;
  local: string;
  latest: string;
  // Set when `latest` is empty after a check.
  latestUnknown?: LatestUnknown;
  canUpgrade: boolean;
  checking: boolean;
  busy: "" | "installing" | "upgrading" | "diagnosing" | "uninstalling" | "launching";
  lastMessage: string;
  diagnosis?: ConflictReport;
  diagnosisShown: boolean;
};

export type ConflictReport = {
  has_conflict: boolean;
  items: { source: string; path: string; version: string; is_default: boolean; runnable: boolean }[];
  default_path: string | null;
};

export const empty_row: ToolRow = {
  installed: false,
  local: "",
  latest: "",
  canUpgrade: false,
  checking: false,
  busy: "",
  lastMessage: "",
  diagnosisShown: false,
};

// The backend's failure texts may already begin with what failed ("安装失败: …", also after the
// tool's name); a toast that names it too says the rest once, or nothing more when that is all.
export function failureToast(head: string, failure: string, verb: string, toolName: string) {
  const named = toolName.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const rest = failure.replace(new RegExp(`^(?:${named}\\s*)?${verb}失败(?:[:：]\\s*|$)`), "");
  return rest ? `${head}: ${rest}` : head;
}
