import { afterEach, expect, test } from "vitest";
import { readActiveTool, readUser } from "./storage";

afterEach(() => localStorage.clear());

test.each([
  { name: "a stored user", stored: '{"id":7,"name":"lin","avatar_url":""}', user: { id: 7, name: "lin", avatar_url: "" } },
  { name: "text that does not parse", stored: "{id:7", user: null },
  { name: "JSON that is no user", stored: '"lin"', user: null },
  { name: "nothing", stored: null, user: null },
])("$name", ({ stored, user }) => {
  if (stored !== null) localStorage.setItem("orvane-user", stored);
  expect(readUser()).toEqual(user);
});

test("the active tool defaults to Claude Code", () => {
  expect(readActiveTool()).toBe("claude-code");
  localStorage.setItem("orvane-active-tool", "codex");
  expect(readActiveTool()).toBe("codex");
});
