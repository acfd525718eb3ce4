// What the page knows of each tool id: display names, npm packages, download pages and capabilities.

const display_names: Record<string, string> = {
  "claude-code": "Claude Code",
  codex: "Codex",
  "gemini-cli": "Gemini CLI",
  opencode: "OpenCode",
  openclaw: "OpenClaw",
  "rederi-agent": "Rederi Agent",
  "claude-desktop": "Claude Desktop",
  "qoder-cli": "Qoder CLI",
  "env-node": "Node.js",
  "env-npm": "npm",
  "env-python": "Python",
  "env-git": "Git",
  "env-pnpm": "pnpm",
  "env-yarn": "Yarn",
  "env-docker": "Docker",
};

export const displayName = (id: string) => display_names[id] ?? id;

// The managed tools, in the order of the program's table of tools. Every text that counts the tools
// counts these.
export const managed_tool_ids = [
  "claude-code",
  "claude-desktop",
  "codex",
  "gemini-cli",
  "opencode",
  "deepseek-cli",
  "openclaw",
  "rederi-agent",
  "grok-build",
  "qoder-cli",
] as const;
export const managed_tool_count = managed_tool_ids.length;

// The npm package behind "一键安装".
export const npm_packages: Record<string, string> = {
  "env-yarn": "yarn",
  "claude-code": "@anthropic-ai/claude-code",
  codex: "@openai/codex",
  "gemini-cli": "@google/gemini-cli",
  opencode: "opencode-ai",
  openclaw: "openclaw",
  "rederi-agent": "rederi-agent",
  "qoder-cli": "@qoder-ai/qodercli",
};

// Tools installed from their vendor's download page; the address is the named page setting.
export const download_settings: Record<string, string> = {
  "env-docker": "page_download_url_docker",
  "claude-desktop": "page_download_url_claude_desktop",
};

// Tools offered below the detection list when the run reports no row for them.
export const expected_tools = ["claude-desktop", "codex", "gemini-cli", "opencode", "qoder-cli"];

export type Capability = { label: string; description: string };
export type CapabilityGroup = { group: string; items: Capability[] };

const cap = (label: string, description: string): Capability => ({ label, description });

export const capability_groups: Record<string, CapabilityGroup> = {
  "claude-code": {
    group: "Claude Code",
    items: [cap("上下文策略", "/context /compact"), cap("用量统计", "/cost /usage"), cap("Git 日志", "/git")],
  },
  "claude-desktop": { group: "Claude Desktop", items: [cap("上下文窗口", "当前窗口大小"), cap("用量统计", "Token 消耗")] },
  codex: {
    group: "Codex CLI",
    items: [cap("模型选择", "/model o3/o4-mini"), cap("上下文窗口", "/status 状态"), cap("项目初始化", "/init 生成 AGENTS.md")],
  },
  "gemini-cli": {
    group: "Gemini CLI",
    items: [
      cap("上下文窗口", "100万 token"),
      cap("深度研究", "Gemini 深度搜索"),
      cap("Gems 专家", "自定义 AI 专家"),
      cap("用量统计", "API 消耗"),
    ],
  },
  opencode: {
    group: "OpenCode",
    items: [
      cap("多模型支持", "75+ 提供商"),
      cap("代码搜索", "语义搜索代码"),
      cap("Diff 视图", "变更对比"),
      cap("项目索引", "AGENTS.md 索引"),
    ],
  },
  openclaw: { group: "OpenClaw", items: [cap("定时任务", "Cron 调度"), cap("子 Agent", "多 Agent 协作")] },
  "rederi-agent": {
    group: "Rederi Agent",
    items: [
      cap("技能管理", "Skill 编排"),
      cap("记忆库", "持久化记忆"),
      cap("工具链", "工具调用链"),
      cap("定时任务", "Cron 调度"),
      cap("子 Agent", "多 Agent 协作"),
    ],
  },
};

export const capabilityCount = (toolId: string) => capability_groups[toolId]?.items.length ?? 0;
