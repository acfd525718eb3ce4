// The MCP dialog's rules that need no page: the preset servers, the form's fields as the commands
// take them, and the ids made for hand-made servers and search results.
import type { McpServer } from "../../ipc/commands";

export type McpForm = {
  id: string;
  name: string;
  transport: string;
  command: string;
  args: string;
  url: string;
  env: string;
  headers: string;
  enabled: boolean;
};

export type McpPreset = {
  id: string;
  name: string;
  category: string;
  description: string;
  args: string[];
  env?: string[];
};

// The default address of the repository search; the setting `mcp_search_base_url` replaces it.
export const default_search_base_url = "https://api.github.com";
export const search_base_setting = "mcp_search_base_url";

const official = (name: string) => `@modelcontextprotocol/server-${name}`;

export const mcp_presets: McpPreset[] = [
  { id: "everything", name: "Everything", category: "测试", args: [official("everything")], description: "官方测试服务器，包含 prompts/resources/tools 示例" },
  { id: "fetch", name: "Fetch", category: "网络", args: [official("fetch")], description: "抓取网页内容并转换为 LLM 友好格式" },
  { id: "filesystem", name: "Filesystem", category: "本地", args: [official("filesystem"), "~/Documents"], description: "文件系统操作（读/写/搜索）" },
  { id: "git", name: "Git", category: "开发", args: [official("git")], description: "Git 仓库读取、搜索、操作" },
  { id: "memory", name: "Memory", category: "记忆", args: [official("memory")], description: "知识图谱持久化记忆系统" },
  { id: "sequentialthinking", name: "Sequential Thinking", category: "推理", args: [official("sequential-thinking")], description: "动态反思式问题求解" },
  { id: "time", name: "Time", category: "工具", args: [official("time")], description: "时区和时间转换" },
  { id: "brave-search", name: "Brave Search", category: "搜索", args: [official("brave-search")], env: ["BRAVE_API_KEY"], description: "Brave 搜索 API（需申请 Key）" },
  { id: "github", name: "GitHub", category: "开发", args: [official("github")], env: ["GITHUB_TOKEN"], description: "GitHub API：仓库管理、PR、Issues（需 Token）" },
  { id: "postgres", name: "PostgreSQL", category: "数据库", args: [official("postgres"), "postgresql://user:password@localhost:5432/mydb"], description: "PostgreSQL 只读访问 + Schema 检查" },
  { id: "puppeteer", name: "Puppeteer", category: "浏览器", args: [official("puppeteer")], description: "浏览器自动化和网页抓取" },
  { id: "sqlite", name: "SQLite", category: "数据库", args: [official("sqlite"), "/tmp/test.db"], description: "SQLite 数据库交互" },
  { id: "1mcp-agent", name: "1mcp Agent", category: "聚合", args: ["1mcp-agent"], description: "聚合多个 MCP server 到一个接口" },
  { id: "a2asearch", name: "A2A Search", category: "发现", args: ["a2asearch-mcp"], description: "搜索 4800+ MCP servers / agents / skills" },
  { id: "forage", name: "Forage", category: "发现", args: ["forage-mcp"], description: "自动发现并安装 MCP servers" },
  { id: "depwire", name: "Depwire", category: "开发", args: ["depwire"], description: "依赖图分析 + 15 个 AI 编码工具" },
  { id: "cortex", name: "Cortex", category: "知识", args: ["cortex-mcp"], description: "本地知识图谱（监控项目文件）" },
  { id: "proposalcraft", name: "ProposalCraft", category: "办公", args: ["proposalcraft-mcp"], description: "根据历史提案自动生成新提案草稿" },
  { id: "deepseek", name: "DeepSeek", category: "LLM", args: ["deepseek-mcp-server"], env: ["DEEPSEEK_API_KEY"], description: "DeepSeek 模型接口" },
  { id: "ollama-bridge", name: "Ollama Bridge", category: "LLM", args: ["ollama-mcp"], description: "本地 Ollama 模型桥接（Llama/Mistral/Qwen）" },
  { id: "openai-bridge", name: "OpenAI Bridge", category: "LLM", args: ["openai-mcp"], env: ["OPENAI_API_KEY"], description: "GPT-4/GPT-4o 桥接" },
  { id: "gemini-bridge", name: "Gemini Bridge", category: "LLM", args: ["gemini-mcp"], env: ["GOOGLE_API_KEY"], description: "Google Gemini 模型桥接" },
  { id: "exa", name: "Exa Search", category: "搜索", args: [official("exa")], env: ["EXA_API_KEY"], description: "AI 原生搜索引擎" },
  { id: "slack", name: "Slack", category: "通讯", args: [official("slack")], env: ["SLACK_BOT_TOKEN", "SLACK_TEAM_ID"], description: "Slack 频道管理和消息" },
  { id: "google-drive", name: "Google Drive", category: "云盘", args: [official("gdrive")], description: "Google Drive 文件访问和搜索" },
  { id: "redis", name: "Redis", category: "数据库", args: [official("redis"), "redis://localhost:6379"], description: "Redis 键值存储交互" },
  { id: "context7", name: "Context7", category: "记忆", args: [official("context7")], description: "上下文记忆管理" },
];

// The add_mcp_server arguments of a preset: "npx" with "-y", the package and its further argument.
export function presetArguments(preset: McpPreset) {
  return {
    id: preset.id,
    name: preset.name,
    transport: "stdio",
    command: "npx",
    args: JSON.stringify(["-y", ...preset.args]),
    url: null,
    env: preset.env ? JSON.stringify(Object.fromEntries(preset.env.map((key) => [key, "xxx"]))) : null,
    headers: null,
  };
}

export const emptyForm = (): McpForm => ({
  id: "",
  name: "",
  transport: "stdio",
  command: "",
  args: "",
  url: "",
  env: "",
  headers: "",
  enabled: true,
});

export function formOf(server: McpServer): McpForm {
  return {
    id: server.id,
    name: server.name,
    transport: server.transport,
    command: server.command ?? "",
    args: server.args ?? "",
    url: server.url ?? "",
    env: server.env ?? "",
    headers: server.headers ?? "",
    enabled: server.enabled,
  };
}

const orNull = (text: string) => (text === "" ? null : text);

// The fields as add_mcp_server and update_mcp_server take them: empty texts as null.
export function formArguments(form: McpForm) {
  return {
    id: form.id,
    name: form.name,
    transport: form.transport,
    command: orNull(form.command),
    args: orNull(form.args),
    url: orNull(form.url),
    env: orNull(form.env),
    headers: orNull(form.headers),
    enabled: form.enabled !== false,
  };
}

// What keeps a form from being saved, or null: a name, and the JSON fields in the shapes the
// server's start reads (arguments as an array of texts, variables as an object of texts).
export function formProblem(form: McpForm): string | null {
  if (!form.name.trim()) return "名称不能为空";
  const parsed = (text: string) => {
    try {
      return { value: JSON.parse(text) as unknown };
    } catch {
      return null;
    }
  };
  if (form.transport === "stdio" && form.args.trim()) {
    const args = parsed(form.args);
    if (!args || !Array.isArray(args.value) || !args.value.every((item) => typeof item === "string"))
      return '参数必须是 JSON 字符串数组，例如 ["-y", "包名"]';
  }
  if (form.env.trim()) {
    const env = parsed(form.env);
    const value = env?.value;
    if (!value || typeof value !== "object" || Array.isArray(value) || !Object.values(value).every((item) => typeof item === "string"))
      return '环境变量必须是 JSON 对象，例如 {"API_KEY": "..."}';
  }
  return null;
}

// A hand-made server's id: its name in lower case without any white space.
export const idFromName = (name: string) => name.toLowerCase().replace(/\s+/g, "");

export type RepositoryResult = {
  full_name: string;
  html_url: string;
  description: string | null;
  stargazers_count: number;
  pushed_at: string;
};

// The form a search result opens: "npx -y @owner/repository".
export function formFromRepository(result: RepositoryResult): McpForm {
  const [owner, repository = ""] = result.full_name.split("/");
  return {
    ...emptyForm(),
    id: repository.toLowerCase().replace(/[^a-z0-9]/g, "-"),
    name: repository,
    command: "npx",
    args: JSON.stringify(["-y", `@${owner}/${repository}`]),
  };
}

export function searchAddress(base: string, keyword: string) {
  const query = encodeURIComponent(`${keyword} mcp server`);
  return `${base.replace(/\/+$/, "")}/search/repositories?q=${query}&sort=stars&order=desc&per_page=20&page=1`;
}
