import { describe, expect, test } from "vitest";
import { agentTextOf, chatErrorContent, matchSkills, qualifiesForPreview, slash_commands, slashPopupOpens, toolExecStatus } from "./chatRules";

describe("matchSkills", () => {
  test.each([
    ["hello there", [], ["test-hello-agent"]],
    ["Send an EMAIL and upload the 备份", [], ["email-skill", "cloud-upload"]],
    ["nothing to see", [], []],
    ["run my-skill now", [{ slug: "my-skill", name: "Mine" }], ["my-skill"]],
    // a keyword slug found again among the installed skills keeps the keyword's name
    ["test it", [{ slug: "test-hello-agent", name: "Other" }], ["test-hello-agent"]],
    ["use polymarket", [{ slug: "Polymarket", name: "X" }, { slug: "x-skill" }], ["polymarket", "Polymarket"]],
  ])("%s", (text, installed, slugs) => {
    expect(matchSkills(text, installed).map((skill) => skill.slug)).toEqual(slugs);
  });

  test("the first name wins and an unnamed skill shows its slug", () => {
    expect(matchSkills("test-hello-agent", [])).toEqual([{ slug: "test-hello-agent", name: "测试 Hello Agent" }]);
    expect(matchSkills("do abc", [{ slug: "abc" }])).toEqual([{ slug: "abc", name: "abc" }]);
  });
});

describe("qualifiesForPreview", () => {
  test.each([
    ["a".repeat(501), true],
    ["a".repeat(500), false],
    [`  ${"a".repeat(500)}  `, false],
    ["汉".repeat(501), true],
    ["short ```js\nx\n```", true],
    ["~~~\nx\n~~~", true],
    ["本文总结如下", true],
    ["结论：可以", true],
    ["   ", false],
    ["plain short answer", false],
  ])("%#", (content, expected) => {
    expect(qualifiesForPreview(content)).toBe(expected);
  });
});

describe("slash popup", () => {
  const claude = slash_commands["claude-code"]!;
  test.each([
    ["/", true],
    ["/mo", true],
    ["/model more text", false],
    ["/agents write a parser", true],
    ["  /agents", true],
    ["hello /model", false],
    ["", false],
  ])("%j", (input, open) => {
    expect(slashPopupOpens(input, claude)).toBe(open);
  });

  test("a tool without commands never opens it", () => {
    expect(slashPopupOpens("/", [])).toBe(false);
  });

  test.each([
    ["/agents write a parser", "write a parser"],
    ["/agent   fix it ", "fix it"],
    ["/agents", ""],
  ])("agent text of %j", (input, text) => {
    expect(agentTextOf(input)).toBe(text);
  });
});

test.each([
  ["sub:codex:reviewer", 2, "🧩 子Agent 正在执行 reviewer…"],
  ["delegate_agent", 1, "🧩 已委派子Agent 执行中…"],
  ["read_file", 3, "⚙️ 第 3 轮 · 正在执行 read_file…"],
])("status of tool %s", (name, round, status) => {
  expect(toolExecStatus(name, round)).toBe(status);
});

test("the error message names the provider and the model, and what the provider answered under what to check", () => {
  const config = { base_url: "http://127.0.0.1:9/v1", model: "m1" };
  const hint = "❌ 发送失败\n\nProvider: http://127.0.0.1:9/v1\nModel: m1\n\n请检查:\n• API Key 是否有效\n• 模型名是否正确\n• 网络是否通畅\n\n";
  expect(chatErrorContent('{"error":"bad key"}', config, 401)).toBe(`${hint}HTTP 401: {"error":"bad key"}`);
  expect(chatErrorContent("connection reset", config)).toBe(`${hint}connection reset`);
});
