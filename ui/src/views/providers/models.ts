// Model ids as the quick configuration shows them: capability label, chat capability, mark, the
// look of an API key pasted in the wrong field, the built-in list and the picker's options.
import { openai_style_prefix } from "./keyRules";

// One model as the model-list commands answer it.
export type ModelEntry = { id: string; name?: string; function_calling?: boolean };

// One provider's outcome of fetching every provider's list.
export type FetchedModels = {
  provider_id: string;
  provider_name?: string;
  success: boolean;
  models: ModelEntry[];
  error?: string | null;
};

const labels: [string[], string][] = [
  [["code"], "代码"],
  [["thinking"], "推理"],
  [["lite", "flash", "mini"], "轻量"],
  [["pro", "plus", "max"], "多模态"],
  [["k2", "kimi"], "长上下文"],
];

// The capability label of a model id, or "" when none applies.
export function capabilityLabel(modelId: string): string {
  const id = modelId.toLowerCase();
  return labels.find(([words]) => words.some((word) => id.includes(word)))?.[1] ?? "";
}

const not_chat = [
  "lite", "embedding", "vision", "audio", "tts", "whisper", "seedance", "seedream", "seed3d", "seededit", "translation",
  "smart-router", "character", "ui-tars", "browsing", "seaweed", "wan2-1", "hitema", "hyper3d", "qwen2-5-72b",
  "qwen3-0-6b", "qwen3-8b", "qwen3-14b", "qwen3-32b", "mistral-7b", "glm-4-5-air", "glm-4-7", "glm-5-2",
];

const tool_ready = [
  "functioncall", "r1", "seed-evolving", "seed-2-0-pro", "seed-2-1", "seed-1-6-thinking", "deepseek-r1", "claude-3",
  "claude-3.5", "claude-sonnet", "claude-opus", "claude-haiku", "gpt-4o", "gpt-4-turbo", "gemini-1.5", "gemini-2",
  "qwen-vl", "qwen2-vl", "qwen2.5-vl", "glm-4v", "seed-2-0-code", "seed-2-0-mini", "seed-1-6-flash",
];

export function chatCapable(modelId: string): boolean {
  const id = modelId.toLowerCase();
  return !not_chat.some((word) => id.includes(word));
}

export function modelMark(modelId: string): string {
  if (!chatCapable(modelId)) return "❌";
  const id = modelId.toLowerCase();
  return tool_ready.some((word) => id.includes(word)) ? "✅" : "🟇";
}

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const openai_style_key = new RegExp(`^${openai_style_prefix}[A-Za-z0-9_-]{20,}$`);

export function looksLikeApiKey(text: string): boolean {
  const value = text.trim();
  if (uuid.test(value) || openai_style_key.test(value)) return true;
  return value.length > 40 && !/[-_./]/.test(value);
}

const builtin = (id: string, name: string, function_calling: boolean): ModelEntry => ({ id, name, function_calling });

// The list a provider offers before anything was fetched for it.
export const builtin_models: Record<string, ModelEntry[]> = {
  "olvu-api": [
    builtin("doubao-seed-2.1-pro-260628", "豆包 Pro 2.1 260628", true),
    builtin("doubao-seed-2.0-pro", "豆包 Pro 2.0", true),
    builtin("doubao-seed-2.0-lite", "豆包 Lite 2.0", false),
    builtin("doubao-seed-2.0-code", "豆包 Code 2.0", true),
    builtin("doubao-seed-1.6-thinking", "豆包思考 1.6", true),
    builtin("doubao-seed-1.6", "豆包 1.6", true),
    builtin("doubao-seed-1.6-flash", "豆包 Flash 1.6", false),
    builtin("doubao-seed-code", "豆包 Code", true),
    builtin("doubao-pro-128k", "豆包 Pro 128K", true),
    builtin("doubao-pro-32k", "豆包 Pro 32K", true),
    builtin("doubao-pro-4k", "豆包 Pro 4K", true),
    builtin("doubao-lite-128k", "豆包 Lite 128K", false),
    builtin("doubao-lite-32k", "豆包 Lite 32K", false),
    builtin("doubao-lite-4k", "豆包 Lite 4K", false),
    builtin("deepseek-v4-pro", "DeepSeek V4 Pro", true),
    builtin("deepseek-v4-flash", "DeepSeek V4 Flash", false),
    builtin("kimi-k2.6", "Kimi K2.6", true),
    builtin("kimi-k2.7-code", "Kimi Code K2.7", true),
    builtin("glm-5.2", "GLM 5.2", true),
    builtin("minimax-m3", "MiniMax M3", true),
    builtin("minimax-m2.7", "MiniMax M2.7", true),
  ],
};

// The picker's options: the fetched list, else the built-in one, never an entry that looks like a
// key; the form's own model goes first when the list lacks it and it is a usable chat model.
export function modelOptions(fetched: ModelEntry[] | undefined, providerId: string, current: string): ModelEntry[] {
  const list = (fetched ?? builtin_models[providerId] ?? []).filter((entry) => !looksLikeApiKey(entry.id));
  const model = current.trim();
  if (!model || list.some((entry) => entry.id === model) || looksLikeApiKey(model) || !chatCapable(model)) return list;
  return [{ id: model }, ...list];
}

// An option's text in the open list: mark, name (or id), and the label when it has a name too.
export function optionText(entry: ModelEntry): string {
  const label = capabilityLabel(entry.id);
  const text = `${modelMark(entry.id)} ${entry.name || entry.id}`;
  return label && entry.name ? `${text} (${label})` : text;
}

// The closed picker's text for the chosen model.
export function selectedText(entry: ModelEntry): string {
  const label = capabilityLabel(entry.id);
  const text = `${modelMark(entry.id)} ${entry.name || entry.id}`;
  return label ? `${text} (${label})` : text;
}

// Counts the outcome of fetching every list: entries with at least one model are successes.
export function countFetched(entries: FetchedModels[]): { lists: Record<string, ModelEntry[]>; successes: number; failures: number } {
  const lists: Record<string, ModelEntry[]> = {};
  let successes = 0;
  for (const entry of entries) {
    if (entry.success && entry.models?.length) {
      lists[entry.provider_id] = entry.models;
      successes += 1;
    }
  }
  return { lists, successes, failures: entries.length - successes };
}

export function fetchedToast(successes: number, failures: number): string {
  return `模型拉取完成：${successes} 个成功${failures ? `，${failures} 个失败` : ""}`;
}
