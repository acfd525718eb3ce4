// The task chain's model: the trace nodes the page collected, one per id, laid out as a tree from
// the first root (user → rounds → tool calls, a sub-agent under the call that delegated it).

export type TraceNode = {
  id: string;
  parent_id: string | null;
  session_id: string;
  role: string;
  name: string | null;
  input: string | null;
  output: string | null;
  duration_ms: number | null;
  is_sidechain: boolean;
  round: number;
  status: string;
};

export type PlacedNode = { node: TraceNode; x: number; y: number; depth: number };
export type ChainLayout = { placed: PlacedNode[]; edges: { from: PlacedNode; to: PlacedNode }[]; width: number; height: number };

export const node_width = 220;
export const node_height = 64;
const column = 330;
const row = 92;

function text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

// What the page keeps of the collected node events when a chat of `sessionId` starts its trace:
// that session's earlier nodes go, another session's (a chat still running beside it) stay, the
// newest `max_kept_trace_events` of them at most. Without a session id everything goes.
export const max_kept_trace_events = 5000;
export function restartTrace(events: unknown[], sessionId: unknown): unknown[] {
  if (typeof sessionId !== "string") return [];
  const others = events.filter((raw) => (raw as { session_id?: unknown } | null)?.session_id !== sessionId);
  return others.slice(-max_kept_trace_events);
}

// Events carry whole nodes; a node is sent again when it changes (running, then done), so the
// later copy replaces the earlier one in its place.
export function collectNodes(events: unknown[]): TraceNode[] {
  const byId = new Map<string, TraceNode>();
  for (const raw of events) {
    if (!raw || typeof raw !== "object") continue;
    const item = raw as Record<string, unknown>;
    const id = text(item.id);
    if (!id) continue;
    byId.set(id, {
      id,
      parent_id: text(item.parent_id),
      session_id: text(item.session_id) ?? "",
      role: text(item.role) ?? "",
      name: text(item.name),
      input: text(item.input),
      output: text(item.output),
      duration_ms: typeof item.duration_ms === "number" ? item.duration_ms : null,
      is_sidechain: item.is_sidechain === true,
      round: typeof item.round === "number" ? item.round : 0,
      status: text(item.status) ?? "",
    });
  }
  return [...byId.values()];
}

// Positions over all nodes (so a session's drawing does not move when others come and go); only
// the nodes of `sessionId` (all when empty) are kept. Nodes the walk from the root misses are left out.
export function layoutChain(all: TraceNode[], sessionId: string): ChainLayout {
  const children = new Map<string, TraceNode[]>();
  for (const node of all)
    if (node.parent_id) children.set(node.parent_id, [...(children.get(node.parent_id) ?? []), node]);
  const root = all.find((node) => !node.parent_id);
  const placed: PlacedNode[] = [];
  const edges: ChainLayout["edges"] = [];
  let leaves = 0;
  let deepest = 0;
  const seen = new Set<string>();
  const place = (node: TraceNode, depth: number): PlacedNode => {
    seen.add(node.id);
    deepest = Math.max(deepest, depth);
    const kids = (children.get(node.id) ?? []).filter((kid) => !seen.has(kid.id));
    const at: PlacedNode = { node, depth, x: depth * column + 60, y: 0 };
    if (kids.length === 0) {
      at.y = leaves * row + 50;
      leaves += 1;
    } else {
      const ys = kids.map((kid) => {
        const child = place(kid, depth + 1);
        edges.push({ from: at, to: child });
        return child.y;
      });
      at.y = (Math.min(...ys) + Math.max(...ys)) / 2;
    }
    placed.push(at);
    return at;
  };
  if (root) place(root, 0);
  const shown = (item: PlacedNode) => !sessionId || item.node.session_id === sessionId;
  return {
    placed: placed.filter(shown),
    edges: edges.filter((edge) => shown(edge.from) && shown(edge.to)),
    width: (deepest + 1) * column + 120,
    height: Math.max(leaves, 1) * row + 100,
  };
}

// The wheel's bounds of the zoom.
export const min_zoom = 0.3;
export const max_zoom = 3;

// The zoom at which a chain of `width` × `height` fits a canvas of `viewWidth` × `viewHeight`: at
// most 1 (a small chain keeps its size), at least min_zoom.
export function fitZoom(width: number, height: number, viewWidth: number, viewHeight: number): number {
  if (width <= 0 || height <= 0) return 1;
  return Math.max(min_zoom, Math.min(1, viewWidth / width, viewHeight / height));
}

export type NodeColours = { fill: string; stroke: string; text: string };

export function nodeColours(node: TraceNode): NodeColours {
  const red = { fill: "rgba(248,113,113,0.12)", stroke: "#f87171", text: "#ffc9c9" };
  if (node.role === "user") return { fill: "rgba(0,240,255,0.10)", stroke: "#00f0ff", text: "#aef6ff" };
  if (node.role === "assistant")
    return node.status === "error" ? red : { fill: "rgba(168,85,247,0.12)", stroke: "#a855f7", text: "#e9d5ff" };
  if (node.status === "denied") return red;
  if (node.status === "error") return { fill: "rgba(251,146,60,0.12)", stroke: "#fb923c", text: "#ffdcb5" };
  if (node.is_sidechain) return { fill: "rgba(234,179,8,0.10)", stroke: "#eab308", text: "#fde68a" };
  return { fill: "rgba(52,211,153,0.10)", stroke: "#34d399", text: "#bbf7d0" };
}

export function statusLabel(status: string): { label: string; colour: string } {
  if (status === "running") return { label: "执行中", colour: "#facc15" };
  if (status === "denied") return { label: "已拒绝", colour: "#f87171" };
  if (status === "error") return { label: "出错", colour: "#fb923c" };
  return { label: "完成", colour: "#34d399" };
}

// `value` cut to `limit` characters, a cut one ending in " …".
export function cut(value: string, limit: number): string {
  const characters = [...value];
  return characters.length > limit ? `${characters.slice(0, limit).join("")} …` : value;
}

function hasDetail(node: TraceNode) {
  return node.role === "tool" || node.role === "subagent";
}

// The node's three lines of text; the third only for tools and sub-agents.
export function nodeLines(node: TraceNode): string[] {
  let title: string;
  if (node.role === "user") title = "用户";
  else if (node.role === "assistant") title = node.name || `第 ${node.round} 轮`;
  else title = node.name || (node.role === "subagent" ? "子Agent" : node.role);
  let status = statusLabel(node.status).label;
  if (hasDetail(node) && node.duration_ms !== null)
    status += ` · ${node.duration_ms < 10000 ? `${node.duration_ms}ms` : `${(node.duration_ms / 1000).toFixed(1)}s`}`;
  const lines = [cut(title, 24), status];
  if (hasDetail(node)) lines.push(cut(node.input ?? "", 32));
  return lines;
}
