// The chat view's rules that hold no state: skill matching, the preview rule, the slash popup, the
// status lines of tool events and the texts of failed sends.
import type { ToolApiConfig } from "../../ipc/commands";

export type SkillRef = { slug: string; name: string };
export type InstalledSkill = { slug: string; name?: string; savedOnly?: boolean };
export type ApprovalMode = "ask" | "once" | "auto";

// Skills named by fixed keywords, matched before the installed ones.
const keyword_skills: { slug: string; name: string; patterns: string[] }[] = [
  { slug: "polymarket", name: "Polymarket 预测市场", patterns: ["polymarket"] },
  { slug: "test-hello-agent", name: "测试 Hello Agent", patterns: ["test-hello-agent", "test", "hello"] },
  { slug: "email-skill", name: "邮件发送", patterns: ["邮件", "email", "mail"] },
  { slug: "cloud-upload", name: "云上传", patterns: ["上传", "upload", "备份"] },
  { slug: "find-skills", name: "找技能", patterns: ["找技能", "find skills", "发现"] },
];

// The skills a sent text names: keyword entries first, then installed skills whose slug it holds.
// A slug counts once; its first name wins.
export function matchSkills(text: string, installed: InstalledSkill[]): SkillRef[] {
  const lower = text.toLowerCase();
  const found = new Map<string, string>();
  for (const entry of keyword_skills)
    if (entry.patterns.some((pattern) => lower.includes(pattern.toLowerCase())) && !found.has(entry.slug))
      found.set(entry.slug, entry.name);
  for (const skill of installed)
    if (skill.slug && lower.includes(skill.slug.toLowerCase()) && !found.has(skill.slug))
      found.set(skill.slug, skill.name || skill.slug);
  return [...found].map(([slug, name]) => ({ slug, name }));
}

const summary_words = ["总结", "概览", "摘要", "梳理", "汇总", "综述", "要点", "重点", "结论", "小结", "归纳"];

// An answer worth showing in the right panel's preview.
export function qualifiesForPreview(content: string): boolean {
  const text = content.trim();
  if (!text) return false;
  if (text.includes("```") || text.includes("~~~")) return true;
  if (summary_words.some((word) => text.includes(word))) return true;
  return [...text].length > 500;
}

export type SlashCommand = { command: string; description: string; view?: string; picker?: boolean };

const slash = (command: string, description: string, target?: string): SlashCommand =>
  target === "picker" ? { command, description, picker: true } : target ? { command, description, view: target } : { command, description };

const agents = slash("/agents", "选择 Agent 执行任务", "picker");

export const slash_commands: Record<string, SlashCommand[]> = {
  "claude-code": [
    slash("/model", "切换 Claude 模型", "providers"),
    slash("/skills", "查看/安装技能", "skills"),
    slash("/memory", "项目管理记忆", "memory"),
    slash("/schedule", "定时执行任务", "cron"),
    slash("/plan", "生成执行计划"),
    slash("/status", "当前会话状态"),
    slash("/cost", "Token 用量统计"),
    slash("/compact", "压缩上下文"),
    slash("/clear", "清除当前对话"),
    slash("/init", "初始化项目配置"),
    agents,
  ],
  "claude-desktop": [slash("/model", "切换模型", "providers"), slash("/help", "查看帮助")],
  codex: [
    slash("/model", "切换模型", "providers"),
    slash("/goal", "设定长期目标", "cron"),
    slash("/init", "初始化项目"),
    slash("/plan", "生成执行计划"),
    slash("/skills", "技能市场", "skills"),
    slash("/help", "查看帮助"),
    agents,
  ],
  "gemini-cli": [
    slash("/model", "切换模型", "providers"),
    slash("/skills", "扩展/Skills", "skills"),
    slash("/init", "初始化 GEMINI.md"),
    slash("/help", "查看帮助"),
    agents,
  ],
  opencode: [
    slash("/model", "切换模型/提供商", "providers"),
    slash("/init", "初始化项目", "agent-management"),
    slash("/connect", "配置 API 提供商"),
    slash("/docs", "搜索文档"),
    slash("/skills", "Code Skills", "skills"),
    slash("/help", "查看帮助"),
    agents,
  ],
  "deepseek-cli": [slash("/model", "切换模型", "providers"), slash("/help", "查看帮助"), slash("/clear", "清除对话")],
  openclaw: [
    slash("/model", "切换模型", "providers"),
    slash("/skills", "技能市场", "skills"),
    slash("/memory", "记忆库管理", "memory"),
    slash("/cron", "定时任务", "cron"),
    slash("/agent", "子Agent 管理", "agent-management"),
    slash("/help", "查看帮助"),
    slash("/status", "运行时状态"),
    agents,
  ],
  "rederi-agent": [
    slash("/model", "切换模型", "providers"),
    slash("/skill", "自动生成技能", "skills"),
    slash("/memory", "三层记忆管理", "memory"),
    slash("/cron", "定时任务", "cron"),
    slash("/agent", "子Agent 协作", "agent-management"),
    slash("/help", "查看帮助"),
    agents,
  ],
};

// Whether the popup shows for this input: "/agents" with a task, or a slash word without a blank.
export function slashPopupOpens(input: string, commands: SlashCommand[]): boolean {
  if (!commands.length) return false;
  if (input.trim().startsWith("/agents")) return true;
  return input.startsWith("/") && !/\s/.test(input);
}

// The entry the typed command names: the one it spells out ("/agent" and "/agents" both name the
// picker), else the first it begins; -1 when it names none, so Enter cannot pick an unrelated one.
export function slashEntryIndex(input: string, commands: SlashCommand[]): number {
  const typed = input.trimStart().split(/\s/, 1)[0];
  if (/^\/agents?$/.test(typed)) return commands.findIndex((entry) => entry.picker);
  const exact = commands.findIndex((entry) => entry.command === typed);
  return exact >= 0 ? exact : commands.findIndex((entry) => entry.command.startsWith(typed));
}

// The task of an "/agents …" or "/agent …" input, without the command and its blanks.
export function agentTextOf(input: string): string {
  return input.trimStart().replace(/^\/agents?\s*/, "").trim();
}

export type ToolbarButton = { label: string; tooltip: string; target: string };

const button = (label: string, tooltip: string, target: string): ToolbarButton => ({ label, tooltip, target });

// "quick-switch" opens the quick switch dialog; every other target is a view id.
export const toolbar_buttons: Record<string, ToolbarButton[]> = {
  "claude-code": [
    button("一键切换", "/model 切换 Claude 模型", "quick-switch"),
    button("沙箱", "代码沙箱", "sandbox"),
    button("定时任务", "/schedule 定时执行", "cron"),
    button("终端", "调用 Claude Code CLI", "terminal"),
    button("技能", "/skills 查看安装", "skills"),
    button("记忆", "/memory 项目管理", "memory"),
  ],
  "claude-desktop": [
    button("一键切换", "模型选择", "quick-switch"),
    button("终端", "CLI 调用", "terminal"),
    button("知识库", "项目知识", "memory"),
  ],
  codex: [
    button("一键切换", "Codex 模型选择", "quick-switch"),
    button("沙箱", "代码沙箱", "sandbox"),
    button("终端", "调用 Codex CLI", "terminal"),
    button("技能市场", "Skills 插件市场", "skills"),
    button("定时任务", "/goal 长期目标", "cron"),
    button("多Agent", "并行子Agent", "orchestrator"),
  ],
  "gemini-cli": [
    button("一键切换", "Gemini 模型选择", "quick-switch"),
    button("终端", "调用 Gemini CLI", "terminal"),
    button("技能", "Ext/Skills", "skills"),
    button("子Agent", "任务委派", "orchestrator"),
  ],
  opencode: [
    button("一键切换", "多提供商切换", "quick-switch"),
    button("终端", "调用 OpenCode CLI", "terminal"),
    button("技能", "Code Skills", "skills"),
    button("子Agent", "并行子任务", "orchestrator"),
  ],
  "deepseek-cli": [button("一键切换", "DeepSeek R1/V3", "quick-switch"), button("终端", "调用 DeepSeek CLI", "terminal")],
  openclaw: [
    button("一键切换", "模型选择", "quick-switch"),
    button("沙箱", "代码沙箱", "sandbox"),
    button("终端", "OpenClaw 终端", "terminal"),
    button("技能", "技能市场", "skills"),
    button("记忆", "记忆库管理", "memory"),
    button("定时任务", "Cron 调度", "cron"),
    button("子Agent", "多Agent协作", "orchestrator"),
  ],
  "rederi-agent": [
    button("一键切换", "200+模型", "quick-switch"),
    button("沙箱", "代码沙箱", "sandbox"),
    button("技能", "自动生成Skill", "skills"),
    button("记忆", "三层持久记忆", "memory"),
    button("定时任务", "自动执行", "cron"),
    button("子Agent", "协作执行", "orchestrator"),
    button("任务链", "查看 Agent 任务链执行图", "taskchain"),
    button("终端", "调用链终端", "terminal"),
  ],
  "qoder-cli": [
    button("一键切换", "通义千问 Auto", "quick-switch"),
    button("终端", "调用 Qoder CLI", "terminal"),
    button("技能", "MCP Skills", "skills"),
    button("子Agent", "任务委派", "orchestrator"),
  ],
};

export type PickerCard = { toolId: string; name: string; description: string };

export const picker_cards: PickerCard[] = [
  { toolId: "claude-code", name: "Claude Code", description: "Anthropic 官方 CLI" },
  { toolId: "codex", name: "Codex", description: "OpenAI 桌面 Agent" },
  { toolId: "gemini-cli", name: "Gemini CLI", description: "Google 官方 CLI" },
  { toolId: "opencode", name: "OpenCode", description: "开源多提供商 Agent" },
  { toolId: "openclaw", name: "OpenClaw", description: "技能市场 + 记忆库" },
  { toolId: "rederi-agent", name: "Rederi", description: "自动 Skill + 三层记忆" },
];

const chat_names: Record<string, string> = {
  "rederi-agent": "Rederi Agent",
  openclaw: "OpenClaw",
  "claude-code": "Claude Code",
  codex: "Codex",
  "gemini-cli": "Gemini CLI",
  opencode: "OpenCode",
};

export const chatToolName = (toolId: string) => chat_names[toolId] ?? toolId;

// The status line while a tool of the agent runs.
export function toolExecStatus(name: string, round: number | string): string {
  if (name.startsWith("sub:")) return `🧩 子Agent 正在执行 ${name.slice(name.lastIndexOf(":") + 1)}…`;
  if (name === "delegate_agent") return "🧩 已委派子Agent 执行中…";
  return `⚙️ 第 ${round} 轮 · 正在执行 ${name}…`;
}

export function skillExecutingText(count: number, skills: string[]): string {
  return `🔧 正在执行 ${count} 个技能: ${skills.map((name) => `\`${name}\``).join(", ")}...`;
}

// The conversation's message for a failed answer, with what the user can check.
// A failed round as the chat shows it, once: where it went and what to check, then what the
// provider answered (the HTTP status of a refusal and its body).
export function chatErrorContent(error: string, config: ToolApiConfig | null, status?: number): string {
  return [
    "❌ 发送失败",
    "",
    `Provider: ${config?.base_url ?? ""}`,
    `Model: ${config?.model ?? ""}`,
    "",
    "请检查:",
    "• API Key 是否有效",
    "• 模型名是否正确",
    "• 网络是否通畅",
    "",
    status ? `HTTP ${status}: ${error}` : error,
  ].join("\n");
}

// What a tool without a usable provider tells the user: the two places of the page (the sidebar's
// 「模型」 group) where a key is entered or a provider chosen.
export const missing_config_steps = ["请先在", "「一键配置」", "中为 Provider 填写 API Key，或在", "「一键切换」", "中为该工具选择 Provider。"] as const;
export const missingConfigLead = (toolId: string) => `${chatToolName(toolId)} 还没有可用的 API Provider。`;
export const missingConfigText = (toolId: string) => missingConfigLead(toolId) + missing_config_steps.join("");

// The backend's answers for a tool that has no provider it can use (none active and none enabled,
// or no key): a setup step still to take, not a failure.
export const isMissingProvider = (error: string) => /未配置活跃 Provider|未配置 API Key/.test(error);

const approval_cycle: Record<ApprovalMode, ApprovalMode> = { ask: "once", once: "auto", auto: "ask" };
export const nextApprovalMode = (mode: ApprovalMode) => approval_cycle[mode];
export const isApprovalMode = (value: unknown): value is ApprovalMode => value === "ask" || value === "once" || value === "auto";

// HH:MM of a Unix time in seconds, in local time.
export function clockOf(seconds: number): string {
  const date = new Date(seconds * 1000);
  return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
}

export const avatarLetter = (name: string | undefined) => (name ? name.slice(0, 1).toUpperCase() : "?");
