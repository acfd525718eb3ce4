import { expect, test } from "vitest";
import { keyHint, maskKey } from "./keyRules";

test.each([
  { name: "empty names the expected prefix", id: "deepseek", provider: "DeepSeek", typed: "  ", kind: "info", text: "DeepSeek 的 Key 格式：sk-..." },
  { name: "empty for volcengine", id: "volcengine", provider: "火山引擎", typed: "", kind: "info", text: "火山引擎 的 Key 格式：UUID 或 AK/SK" },
  { name: "empty for an unknown provider without a name", id: "mine", provider: "", typed: "", kind: "info", text: "mine 的 Key 格式：请查看官方文档" },
  { name: "too short after trimming", id: "openai", provider: "P", typed: "  sk-1234  ", kind: "err", text: "⚠️ Key 太短，请确认是否完整" },
  { name: "an address", id: "openai", provider: "P", typed: "https://api.example.com", kind: "err", text: "⚠️ 这是 URL 不是 Key" },
  { name: "Chinese characters", id: "kimi", provider: "P", typed: "sk-abcdef密钥", kind: "err", text: "⚠️ Key 包含中文字符，请检查" },
  { name: "volcengine without a UUID start", id: "volcengine", provider: "P", typed: "AKLTabcdefgh", kind: "err", text: "🤔 火山引擎 Key 通常是 UUID 格式" },
  { name: "volcengine UUID in capitals", id: "volcengine", provider: "P", typed: "ABCDEF01-2345-6789", kind: "ok", text: "✅ 格式符合预期" },
  { name: "openai without its prefix", id: "openai", provider: "P", typed: "abcdefghijkl", kind: "info", text: "🤔 OpenAI Key 通常以 sk- 开头" },
  { name: "deepseek without its prefix", id: "deepseek", provider: "P", typed: "abcdefghijkl", kind: "info", text: "🤔 DeepSeek Key 通常以 sk- 开头" },
  { name: "anthropic is not prefix-checked", id: "anthropic", provider: "P", typed: "abcdefghijkl", kind: "ok", text: "✅ 格式符合预期" },
  { name: "a well-formed key", id: "openai", provider: "P", typed: "sk-abcdefghijkl", kind: "ok", text: "✅ 格式符合预期" },
])("$name", ({ id, provider, typed, kind, text }) => {
  expect(keyHint(id, provider, typed)).toEqual({ kind, text });
});

test.each([
  ["sk-abcdefghijklmnopqrstuvwxyz", "sk-a••••wxyz"],
  ["sk-short-key", "••••••••"],
])("a stored key %s shows as %s", (key, shown) => {
  expect(maskKey(key)).toBe(shown);
  expect(maskKey(key)).not.toContain(key.slice(4, -4));
});
