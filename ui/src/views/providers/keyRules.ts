// What the page tells the user about a typed API key, and how a stored key is shown: never in full.

export type HintKind = "info" | "err" | "ok";
export type KeyHint = { kind: HintKind; text: string };

// The page's settings of each vendor's usual key prefix; openai, deepseek and olvu-api share one.
export const openai_style_prefix = "sk-";
export const key_prefixes: Record<string, string> = {
  openai: openai_style_prefix,
  deepseek: openai_style_prefix,
  "olvu-api": openai_style_prefix,
  openrouter: "sk-or-",
  anthropic: "sk-ant-",
  google: "AIza",
};

const expected_forms: Record<string, string> = { volcengine: "UUID 或 AK/SK", azure: "API Key" };

// The expected key form of a provider, as the empty-input hint names it.
export function expectedKeyForm(providerId: string): string {
  const prefix = key_prefixes[providerId];
  if (prefix) return `${prefix}...`;
  return expected_forms[providerId] ?? "请查看官方文档";
}

const vendor_names: Record<string, string> = { openai: "OpenAI", deepseek: "DeepSeek" };

// The hint under a key input, decided on the trimmed text; the first rule that matches wins.
export function keyHint(providerId: string, providerName: string, typed: string): KeyHint {
  const key = typed.trim();
  if (!key) return { kind: "info", text: `${providerName || providerId} 的 Key 格式：${expectedKeyForm(providerId)}` };
  if (Array.from(key).length < 8) return { kind: "err", text: "⚠️ Key 太短，请确认是否完整" };
  if (/^https?:\/\//.test(key)) return { kind: "err", text: "⚠️ 这是 URL 不是 Key" };
  if (/[\u4e00-\u9fff]/.test(key)) return { kind: "err", text: "⚠️ Key 包含中文字符，请检查" };
  if (providerId === "volcengine" && !/^[0-9a-f]{8}-/i.test(key))
    return { kind: "err", text: "🤔 火山引擎 Key 通常是 UUID 格式" };
  const vendor = vendor_names[providerId];
  if (vendor && !key.startsWith(key_prefixes[providerId]))
    return { kind: "info", text: `🤔 ${vendor} Key 通常以 ${key_prefixes[providerId]} 开头` };
  return { kind: "ok", text: "✅ 格式符合预期" };
}

// A stored key as the page may show it: its ends only, so that a look over the shoulder gives nothing away.
export function maskKey(key: string): string {
  const chars = Array.from(key.trim());
  if (chars.length <= 12) return "•".repeat(8);
  return `${chars.slice(0, 4).join("")}••••${chars.slice(-4).join("")}`;
}
