import { expect, test } from "vitest";
import { eventSummary } from "./timeline";

const words = { succeeded: "成功", failed: "失败" };

test.each([
  ["UserMessage", { content: "x".repeat(200) }, "x".repeat(120)],
  ["UserMessage", {}, ""],
  ["ToolCall", { tool: "read_file", args: { path: "a", offset: 1 } }, "read_file(path, offset)"],
  ["ToolCall", {}, "?()"],
  ["ToolResult", { ok: true }, "成功"],
  ["ToolResult", { ok: false }, "失败"],
  ["Retry", { reason: "429" }, "reason=429 attempt=?"],
  ["TokenBudget", { used: 5 }, "5/0"],
  ["SessionStart", { model: "m", profile: "p" }, "model=m profile=p"],
  ["Unknown", { a: "y".repeat(200) }, JSON.stringify({ a: "y".repeat(200) }).slice(0, 120)],
])("%s %j reads %s", (kind, data, summary) => {
  expect(eventSummary({ kind, data }, words)).toBe(summary);
});
