import { expect, test } from "vitest";
import { capabilityLabel, chatCapable, countFetched, fetchedToast, looksLikeApiKey, modelMark, modelOptions } from "./models";

test.each([
  { id: "doubao-seed-2.0-code", label: "代码", mark: "🟇" },
  { id: "doubao-seed-1.6-thinking", label: "推理", mark: "🟇" },
  { id: "Doubao-Seed-1.6-Flash", label: "轻量", mark: "🟇" },
  { id: "doubao-seed-2.0-lite", label: "轻量", mark: "❌" },
  { id: "gpt-4o-mini", label: "轻量", mark: "✅" },
  { id: "qwen-max", label: "多模态", mark: "🟇" },
  { id: "kimi-k2.6", label: "长上下文", mark: "🟇" },
  { id: "deepseek-r1", label: "", mark: "✅" },
  { id: "text-embedding-3-small", label: "", mark: "❌" },
  { id: "glm-4-7-chat", label: "", mark: "❌" },
  { id: "claude-sonnet-4", label: "", mark: "✅" },
])("$id: label $label, mark $mark", ({ id, label, mark }) => {
  expect(capabilityLabel(id)).toBe(label);
  expect(modelMark(id)).toBe(mark);
  expect(chatCapable(id)).toBe(mark !== "❌");
});

test.each([
  { name: "a UUID", text: " 0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d ", key: true },
  { name: "an OpenAI-style key", text: "sk-abcdefghijklmnopqrst", key: true },
  { name: "a short sk- text", text: "sk-abc", key: false },
  { name: "48 characters without separators", text: "a".repeat(48), key: true },
  { name: "a long model id with dashes", text: "meta-llama-3.1-405b-instruct-turbo-with-long-suffix", key: false },
  { name: "exactly 40 characters", text: "b".repeat(40), key: false },
])("$name looks like a key: $key", ({ text, key }) => {
  expect(looksLikeApiKey(text)).toBe(key);
});

test("the options put the form's usable model first and never list key-like entries", () => {
  const fetched = [{ id: "deepseek-chat" }, { id: "sk-abcdefghijklmnopqrstuvwxyz" }];
  expect(modelOptions(fetched, "deepseek", "deepseek-reasoner").map((entry) => entry.id)).toEqual(["deepseek-reasoner", "deepseek-chat"]);
  expect(modelOptions(fetched, "deepseek", "deepseek-chat").map((entry) => entry.id)).toEqual(["deepseek-chat"]);
  expect(modelOptions(fetched, "deepseek", "x-lite").map((entry) => entry.id)).toEqual(["deepseek-chat"]);
  expect(modelOptions(undefined, "olvu-api", "")).toHaveLength(21);
  expect(modelOptions(undefined, "kimi", "")).toEqual([]);
});

test("fetching every list counts providers with models as successes", () => {
  const outcome = countFetched([
    { provider_id: "a", success: true, models: [{ id: "m1" }] },
    { provider_id: "b", success: true, models: [] },
    { provider_id: "c", success: true, models: [{ id: "m2" }, { id: "m3" }] },
  ]);
  expect(outcome).toEqual({ lists: { a: [{ id: "m1" }], c: [{ id: "m2" }, { id: "m3" }] }, successes: 2, failures: 1 });
  expect(fetchedToast(2, 1)).toBe("模型拉取完成：2 个成功，1 个失败");
  expect(fetchedToast(3, 0)).toBe("模型拉取完成：3 个成功");
});
