// The skills views' rules that need no page: the market's categories and address, the merge of
// market entries by slug, names read from SKILL.md, the slugs the upload form derives, and the
// overlay list with its tool tags and times.

export type InstalledSkill = { slug: string; savedOnly?: boolean };

// One skill as the maker's web service answers it; search results lack the last three fields.
export type MarketSkill = {
  slug: string;
  name: string;
  description?: string;
  category?: string;
  author?: string;
  version?: string;
  npm_package?: string;
  download_url?: string;
  link?: string;
  downloadable?: boolean;
};

export type ExternalPlugin = {
  plugin_id: string;
  name: string;
  version: string;
  connected: boolean;
  tool_count: number;
  tools: string[];
  signature_verified: boolean;
  // Accepted without a signature file (or without a key to check one against).
  unsigned?: boolean;
  error?: string | null;
};

// The signature state a plugin card shows: refused, accepted unsigned, or verified.
export function signatureBadge(plugin: Pick<ExternalPlugin, "signature_verified" | "unsigned">): { text: string; tone: "ok" | "saved" | "bad" } {
  if (!plugin.signature_verified) return { text: "签名失败", tone: "bad" };
  if (plugin.unsigned) return { text: "未签名", tone: "saved" };
  return { text: "已验签", tone: "ok" };
}

export type SkillInvoke = { id: number; tool_id: string; skill_slug: string; skill_name: string; created_at: string };


export const market_categories: { key: string; label: string }[] = [
  { key: "all", label: "全部" },
  { key: "efficiency", label: "效率工具" },
  { key: "coding", label: "AI编程" },
  { key: "writing", label: "写作助手" },
  { key: "agent", label: "Agent开发" },
  { key: "prompt", label: "提示词工程" },
  { key: "system", label: "系统" },
  { key: "document", label: "文档" },
  { key: "browser", label: "浏览器" },
  { key: "search", label: "搜索" },
];

export const categoryLabel = (key: string | undefined) =>
  market_categories.find((category) => category.key === key)?.label ?? key ?? "";

const skills_path = "/wp-json/kwol/v1/skills";
const trimmed = (base: string) => base.replace(/\/+$/, "");

export function marketAddress(base: string, category: string): string {
  const query = category === "all" ? "per_page=50" : `per_page=50&category=${encodeURIComponent(category)}`;
  return `${trimmed(base)}${skills_path}?${query}`;
}

export const communityAddress = (base: string) => `${trimmed(base)}${skills_path}?all=1&per_page=300`;
export const skillsPageAddress = (base: string) => `${trimmed(base)}/skills`;

export const isDownloadable = (skill: MarketSkill) =>
  skill.downloadable === true || !!skill.npm_package || (skill.download_url ?? "").startsWith("http");

// One entry per slug in arrival order; a later downloadable entry replaces a kept one that is not.
export function mergeBySlug(skills: MarketSkill[]): MarketSkill[] {
  const merged = new Map<string, MarketSkill>();
  for (const skill of skills) {
    const kept = merged.get(skill.slug);
    if (!kept || (!isDownloadable(kept) && isDownloadable(skill))) merged.set(skill.slug, skill);
  }
  return [...merged.values()];
}

// The community list: entries the terminal installs, with neither an npm package nor a download.
export const communitySkills = (skills: MarketSkill[]) => skills.filter((skill) => !skill.npm_package && !skill.download_url);

// The display name: the first line beginning with "name:", trimmed and unquoted; else the slug.
export function readmeName(readme: string, slug: string): string {
  // A byte order mark (Windows Notepad writes one) is no part of the first line.
  for (const line of readme.replace(/^\uFEFF/, "").split(/\r?\n/)) {
    const found = /^name:\s*(.*)$/.exec(line);
    if (!found) continue;
    const value = found[1].trim();
    const quoted = /^(["'])(.*)\1$/.exec(value);
    return (quoted ? quoted[2] : value) || slug;
  }
  return slug;
}

// The slug a typed name gives: lower case, runs of other characters than a–z, 0–9 and common CJK
// as one "-", none at either end.
export const slugFromName = (name: string) =>
  name
    .toLowerCase()
    .replace(/[^a-z0-9\u4e00-\u9fa5]/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-|-$/g, "");

// A slug typed directly: lower case, other characters than a–z, 0–9, "-" and "_" as "-".
export const cleanSlug = (slug: string) =>
  slug
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, "-")
    .replace(/-+/g, "-");

export const withZipExtension = (path: string) => (path.toLowerCase().endsWith(".zip") ? path : `${path}.zip`);

export const tool_tags: Record<string, { label: string; color: string }> = {
  "claude-code": { label: "Claude Code", color: "#d97706" },
  "claude-desktop": { label: "Claude Desktop", color: "#f59e0b" },
  codex: { label: "Codex", color: "#00f0ff" },
  "gemini-cli": { label: "Gemini CLI", color: "#4285f4" },
  opencode: { label: "OpenCode", color: "#22c55e" },
  openclaw: { label: "OpenClaw", color: "#a855f7" },
  "hermes-agent": { label: "Rederi", color: "#ef4444" },
  "qoder-cli": { label: "Qoder", color: "#06b6d4" },
  "deepseek-cli": { label: "DeepSeek", color: "#64748b" },
};

export const toolTag = (toolId: string) => tool_tags[toolId] ?? { label: toolId, color: "#94a3b8" };

// The stored times are UTC "YYYY-MM-DD HH:MM:SS"; ISO texts are read as they are.
function parseTime(text: string): Date | null {
  const iso = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(text) ? `${text.replace(" ", "T")}Z` : text;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function relativeTime(text: string, now: Date): string {
  const date = parseTime(text);
  if (!date) return text;
  const seconds = Math.floor((now.getTime() - date.getTime()) / 1000);
  if (seconds < 60) return "刚刚";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}分钟前`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}小时前`;
  const two = (value: number) => String(value).padStart(2, "0");
  return `${two(date.getMonth() + 1)}/${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

export const overlay_limit = 100;

// An event's entry goes first unless its id is listed; the list keeps the newest hundred.
export function addInvoke(list: SkillInvoke[], entry: SkillInvoke): SkillInvoke[] {
  if (list.some((known) => known.id === entry.id)) return list;
  return [entry, ...list].slice(0, overlay_limit);
}
