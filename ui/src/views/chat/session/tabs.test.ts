import { describe, expect, test } from "vitest";
import type { ChatSession } from "../../../ipc/commands";
import type { ChatTab } from "../../../store";
import {
  closeTab, committedTitle, followSession, keptSelection, newTabId, normalizeAddress, previewTab, refreshedAddress,
} from "./tabs";

const tab = (id: string, extra: Partial<ChatTab> = {}): ChatTab => ({ id, sessionId: `s-${id}`, title: id, ...extra });
const session = (id: string, title = id): ChatSession =>
  ({ id, tool_id: "codex", title, created_at: 1, updated_at: 2, message_count: 0, preview: "" });

test("new tab ids are the time in ms and four base-36 characters", () => {
  const values = [0, 0.5, 35 / 36, 0.999];
  expect(newTabId(1700000000123, () => values.shift()!)).toBe("tab-1700000000123-0izz");
  expect(newTabId()).toMatch(/^tab-\d+-[0-9a-z]{4}$/);
});

describe("closing a tab", () => {
  test.each([
    { name: "the only tab stays", tabs: ["a"], active: "a", close: "a", expected: null },
    { name: "active first of three gives the new first", tabs: ["a", "b", "c"], active: "a", close: "a", expected: { tabs: ["b", "c"], active: "b" } },
    { name: "active middle gives the left one", tabs: ["a", "b", "c"], active: "b", close: "b", expected: { tabs: ["a", "c"], active: "a" } },
    { name: "an inactive tab keeps the active one", tabs: ["a", "b", "c"], active: "c", close: "a", expected: { tabs: ["b", "c"], active: "c" } },
    { name: "an unknown id changes nothing", tabs: ["a", "b"], active: "a", close: "z", expected: null },
  ])("$name", ({ tabs, active, close, expected }) => {
    const result = closeTab({ tabs: tabs.map((id) => tab(id)), activeTabId: active }, close);
    expect(result && { tabs: result.tabs.map((entry) => entry.id), active: result.activeTabId }).toEqual(expected);
  });
});

test.each([
  ["  自动化脚本 ", "自动化脚本"],
  ["   ", "新对话"],
  ["", "新对话"],
])("renaming to %j stores %j", (input, title) => {
  expect(committedTitle(input)).toBe(title);
});

test.each([
  { input: "localhost:3000", url: "http://localhost:3000" },
  { input: "  example.test/a ", url: "http://example.test/a" },
  { input: "HTTPS://Example.test", url: "HTTPS://Example.test" },
  { input: "http://127.0.0.1:8080", url: "http://127.0.0.1:8080" },
  { input: "ftp://host", url: "http://ftp://host" },
])("address $input loads $url", ({ input, url }) => {
  expect(normalizeAddress(input)).toBe(url);
});

test.each([
  { url: "http://a.test/", expected: "http://a.test/?_r=42" },
  { url: "http://a.test/?q=1", expected: "http://a.test/?q=1&_r=42" },
])("refreshing $url", ({ url, expected }) => {
  expect(refreshedAddress(url, 42)).toBe(expected);
});

test("a preview tab without an address opens the default one", () => {
  expect(previewTab("p", undefined)).toEqual({ id: "p", sessionId: "", title: "预览", kind: "preview", url: "http://localhost:5173" });
  expect(previewTab("p", "  http://x.test ").url).toBe("http://x.test");
});

test("the active chat tab follows the selected session; a preview tab does not", () => {
  const tabs = [tab("a"), tab("p", { kind: "preview", sessionId: "", title: "预览" })];
  expect(followSession({ tabs, activeTabId: "a" }, session("s9", "部署"))[0]).toMatchObject({ sessionId: "s9", title: "部署" });
  expect(followSession({ tabs, activeTabId: "a" }, session("s9", ""))[0].title).toBe("a");
  expect(followSession({ tabs, activeTabId: "p" }, session("s9"))).toEqual(tabs);
});

test.each([
  { name: "kept when still listed", list: ["x", "y"], selected: "y", kept: "y" },
  { name: "falls back to the first", list: ["x", "y"], selected: "gone", kept: "x" },
  { name: "none when the list is empty", list: [], selected: "gone", kept: null },
  { name: "first when nothing was selected", list: ["x"], selected: null, kept: "x" },
])("selection after reload: $name", ({ list, selected, kept }) => {
  expect(keptSelection(list.map((id) => session(id)), selected)).toBe(kept);
});
