import { afterEach, beforeEach, expect, test } from "vitest";
import { act } from "react";
import { allByTestId, byTestId, click, mount, unmountAll } from "../../testing/fakeBackend";
import { store } from "../../store";
import { collectNodes, fitZoom, layoutChain, max_kept_trace_events, nodeColours, nodeLines, restartTrace } from "./taskChain";
import type { TraceNode } from "./taskChain";
import { TaskChainView } from "./TaskChainView";

function node(id: string, parent_id: string | null, role: string, extra: Partial<TraceNode> = {}): TraceNode {
  return { id, parent_id, session_id: "s1", role, name: null, input: null, output: null, duration_ms: null, is_sidechain: false, round: 1, status: "ok", ...extra };
}

// A root, two rounds, three tools under the first round.
const trace = [
  node("usr", null, "user", { input: "帮我看看" }),
  node("r1", "usr", "assistant"),
  node("t1", "r1", "tool", { name: "read_file" }),
  node("t2", "r1", "tool", { name: "list_dir" }),
  node("t3", "r1", "tool", { name: "grep_files" }),
  node("r2", "usr", "assistant", { round: 2 }),
];

beforeEach(() => {
  store.reset();
  store.set({ phase: "main", view: "taskchain" });
});
afterEach(async () => {
  await unmountAll();
});

test("leaves stack 92 px apart in depth-first order and parents sit between their children", () => {
  const layout = layoutChain(trace, "");
  const at = Object.fromEntries(layout.placed.map((item) => [item.node.id, [item.x, item.y]]));
  expect(at).toEqual({ t1: [720, 50], t2: [720, 142], t3: [720, 234], r1: [390, 142], r2: [390, 326], usr: [60, 234] });
  expect([layout.width, layout.height]).toEqual([3 * 330 + 120, 4 * 92 + 100]);
  expect(layout.edges.map((edge) => `${edge.from.node.id}>${edge.to.node.id}`)).toEqual(["r1>t1", "r1>t2", "r1>t3", "usr>r1", "usr>r2"]);
});

test.each([
  ["wider than the canvas", [1770, 292], [1190, 600], 1190 / 1770],
  ["taller than the canvas", [780, 1200], [1190, 600], 0.5],
  ["smaller than the canvas keeps its size", [780, 292], [1190, 600], 1],
  ["far larger stops at the smallest zoom", [9000, 9000], [900, 600], 0.3],
])("a chain %s opens fitted to it", (_, [width, height], [viewWidth, viewHeight], zoom) => {
  expect(fitZoom(width, height, viewWidth, viewHeight)).toBeCloseTo(zoom, 6);
});

test("positions count every session, only the current one is drawn, and unreachable nodes are left out", () => {
  const mixed = [...trace, node("t9", "r2", "tool", { session_id: "s2" }), node("stray", "nowhere", "tool")];
  const layout = layoutChain(mixed, "s2");
  expect(layout.placed.map((item) => [item.node.id, item.y])).toEqual([["t9", 326]]);
  expect(layout.edges).toEqual([]);
  expect(layoutChain(mixed, "").placed.map((item) => item.node.id)).not.toContain("stray");
  expect(layoutChain([], "").height).toBe(192);
});

test("a node sent again replaces its first copy in place", () => {
  const nodes = collectNodes([
    { ...node("sub-c1", "c1", "subagent"), status: "running" },
    node("sub-c1-t0", "sub-c1", "tool"),
    "junk",
    { ...node("sub-c1", "c1", "subagent"), status: "ok", duration_ms: 12345 },
  ]);
  expect(nodes.map((item) => [item.id, item.status])).toEqual([["sub-c1", "ok"], ["sub-c1-t0", "ok"]]);
});

test("a chat starting its trace drops only its own session's earlier nodes, within a bound", () => {
  const other = node("o1", null, "user", { session_id: "s2" });
  expect(restartTrace([...trace, other], "s1")).toEqual([other]);
  expect(restartTrace([...trace, other], undefined)).toEqual([]);
  const many = Array.from({ length: max_kept_trace_events + 10 }, (_, i) => node(`n${i}`, null, "user", { session_id: "s2" }));
  const kept = restartTrace(many, "s1");
  expect(kept).toHaveLength(max_kept_trace_events);
  expect((kept.at(-1) as TraceNode).id).toBe(`n${max_kept_trace_events + 9}`);
});

test("titles, status lines and colours", () => {
  const cases: [TraceNode, string[], string][] = [
    [node("u", null, "user", { input: "x" }), ["用户", "完成"], "#00f0ff"],
    [node("a", "u", "assistant", { round: 3, status: "error" }), ["第 3 轮", "出错"], "#f87171"],
    [node("t", "a", "tool", { name: "run_command", duration_ms: 850, status: "denied", input: "x".repeat(40) }), ["run_command", "已拒绝 · 850ms", `${"x".repeat(32)} …`], "#f87171"],
    [node("s", "t", "subagent", { duration_ms: 12345, status: "running", is_sidechain: true, input: "子任务" }), ["子Agent", "执行中 · 12.3s", "子任务"], "#eab308"],
    [node("e", "s", "tool", { name: "很长的名字".repeat(6), status: "error", is_sidechain: true }), [`${"很长的名字".repeat(6).slice(0, 24)} …`, "出错", ""], "#fb923c"],
  ];
  for (const [item, lines, stroke] of cases) {
    expect(nodeLines(item)).toEqual(lines);
    expect(nodeColours(item).stroke).toBe(stroke);
  }
});

test("the view draws the current session's nodes and shows a clicked node's input and output", async () => {
  await mount(<TaskChainView />);
  expect(byTestId("taskchain-empty")?.textContent).toContain("运行一个 Agent 任务后");
  await act(async () =>
    store.set({
      tabs: [{ id: "tab-1", sessionId: "s1", title: "t" }],
      traceNodes: [...trace, { ...node("t1", "r1", "tool", { name: "read_file" }), input: '{"path":"a"}', output: "内容" }, node("o", "r2", "tool", { session_id: "s2" })],
    }),
  );
  expect(allByTestId("chain-node")).toHaveLength(6);
  expect(byTestId("view-taskchain")?.textContent).toContain("6 个节点");
  await click(document.querySelector('[data-id="t1"]'));
  const detail = byTestId("taskchain-detail")?.textContent ?? "";
  expect(detail).toContain("read_file");
  expect(detail).toContain('{"path":"a"}');
  expect(detail).toContain("内容");
  await click(document.querySelector('[data-id="usr"]'));
  expect(byTestId("taskchain-detail")?.textContent).toContain("帮我看看");
  expect(byTestId("taskchain-detail")?.textContent).toContain("（无）");
  await click(byTestId("taskchain-close"));
  expect(store.get().view).toBe("chat");
});
