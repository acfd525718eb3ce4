import { expect, test } from "vitest";
import type { ViewMessage } from "../../store";
import { cleanText, codeBlockCount, glanceOf, looksLikeHtml, summarySentence } from "./glance";

let next = 0;
const message = (role: string, content: string, extra: Partial<ViewMessage> = {}): ViewMessage =>
  ({ id: next++, role, content, timestamp: 1700000000 + next, ...extra });

test.each([
  { name: "fenced code", input: "看这个\n```js\nconst a = 1;\n```\n好了", output: "看这个 [代码] 好了" },
  { name: "markdown marks", input: "# 标题\n> 引用 **粗体** `x` | a - b", output: "标题 引用 粗体 x a b" },
  { name: "white space", input: "  一\t\t二\n\n三  ", output: "一 二 三" },
  { name: "unclosed fence", input: "开始 ```python\nprint(1)", output: "开始 python print(1)" },
  { name: "two blocks", input: "```a```中间```b```", output: "[代码]中间[代码]" },
])("cleaning $name", ({ input, output }) => {
  expect(cleanText(input)).toBe(output);
});

test.each([
  { name: "one closed block", contents: ["```\nx\n```"], count: 1 },
  { name: "a single unclosed fence", contents: ["```"], count: 0 },
  { name: "fences split over messages", contents: ["```py\n", "```"], count: 1 },
  { name: "three fences", contents: ["```a``` ```"], count: 1 },
  { name: "none", contents: ["plain"], count: 0 },
])("code blocks: $name", ({ contents, count }) => {
  expect(codeBlockCount(contents.map((content) => message("assistant", content)))).toBe(count);
});

test("glance counts roles and files and picks the latest texts", () => {
  const files = [{ name: "a.txt", kind: "text" as const }, { name: "b.png", kind: "image" as const }];
  const messages = [
    ...["一", "二", "三", "四", "五", "六"].map((text) => message("user", `问题${text}`)),
    message("assistant", "旧回答"),
    message("user", "x".repeat(100), { files }),
    message("system", "忽略"),
    message("assistant", `**完成**：${"好".repeat(300)}`),
  ];
  const glance = glanceOf(messages);
  expect([glance.questions, glance.answers, glance.attachments]).toEqual([7, 2, 2]);
  expect(glance.requests.map((entry) => entry.text)).toEqual(["x".repeat(80), "问题六", "问题五", "问题四", "问题三"]);
  expect(glance.progress).toBe(`完成：${"好".repeat(257)}`);
});

test("a stored question counts its files and is excerpted without their texts", () => {
  const glance = glanceOf([message("user", "看看这个\n\n\n\n--- 文件 纪要.docx ---\n会议纪要\n\n负责人：小王\n[文件: 图.bin]")]);
  expect(glance.attachments).toBe(2);
  expect(glance.requests[0].text).toBe("看看这个");
});

test("a user message made only of marks shows a dash; excerpts never split a character", () => {
  const glance = glanceOf([message("user", "# ---"), message("assistant", "😀".repeat(300))]);
  expect(glance.requests[0].text).toBe("—");
  expect(Array.from(glance.progress)).toHaveLength(260);
});

test("the summary sentence fills in what is missing", () => {
  expect(summarySentence({ hasKey: false, messageCount: 0, lastActive: "—", capabilityCount: 0 })).toBe(
    "当前在 — 中，使用 未配置 作为模型提供方（未配置 Key）。本会话「新对话」共 0 条消息，最近活跃于 —。该工具支持 0 项专属能力。",
  );
  expect(
    summarySentence({ toolName: "Codex", providerName: "DeepSeek", hasKey: true, title: "重构", messageCount: 4, lastActive: "t", capabilityCount: 3 }),
  ).toBe("当前在 Codex 中，使用 DeepSeek 作为模型提供方（已配置 Key）。本会话「重构」共 4 条消息，最近活跃于 t。该工具支持 3 项专属能力。");
});

test.each([
  { content: "<!doctype html><p>x</p>", html: true },
  { content: "前言\n<HTML lang='zh'>", html: true },
  { content: "<htmlx> 不是", html: false },
  { content: "用 `<div>` 包起来", html: false },
])("$content offers the HTML view: $html", ({ content, html }) => {
  expect(looksLikeHtml(content)).toBe(html);
});
