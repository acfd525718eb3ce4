// The view "taskchain": the live drawing of the agent trace of the current chat session (user →
// rounds → tool calls, sub-agents under the call that delegated them), with zoom, pan and a detail
// panel for the node clicked.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";
import { store, useAppState } from "../../store";
import { collectNodes, fitZoom, layoutChain, max_zoom, min_zoom, node_height, node_width, nodeColours, nodeLines, statusLabel } from "./taskChain";
import type { PlacedNode } from "./taskChain";
import "./taskchain.css";

const toChat = () => store.set({ view: "chat" });

function Edge({ from, to }: { from: PlacedNode; to: PlacedNode }) {
  const x1 = from.x + node_width;
  const y1 = from.y + node_height / 2;
  const x2 = to.x - 6;
  const y2 = to.y + node_height / 2;
  const middle = (x1 + x2) / 2;
  return <path className="chain-edge" d={`M ${x1} ${y1} C ${middle} ${y1}, ${middle} ${y2}, ${x2} ${y2}`} markerEnd="url(#chain-arrow)" />;
}

function ChainNode({ item, selected, onPick }: { item: PlacedNode; selected: boolean; onPick: () => void }) {
  const colours = nodeColours(item.node);
  const lines = nodeLines(item.node);
  return (
    <g className="chain-node" transform={`translate(${item.x} ${item.y})`} onClick={onPick} data-testid="chain-node" data-id={item.node.id}>
      <rect
        width={node_width}
        height={node_height}
        rx={12}
        fill={colours.fill}
        stroke={selected ? "#ffffff" : colours.stroke}
        strokeWidth={selected ? 2.5 : 1}
        filter="url(#chain-shadow)"
      />
      <circle cx={node_width - 14} cy={14} r={4} fill={statusLabel(item.node.status).colour} />
      {lines.map((line, index) => (
        <text key={index} x={12} y={20 + index * 17} fill={index === 0 ? colours.text : "var(--text-2)"} className={index === 0 ? "chain-title" : "chain-line"}>
          {line}
        </text>
      ))}
    </g>
  );
}

export function TaskChainView() {
  const traceNodes = useAppState("traceNodes");
  const tabs = useAppState("tabs");
  const activeTabId = useAppState("activeTabId");
  const selectedSessionId = useAppState("selectedSessionId");
  const sessionId = tabs.find((tab) => tab.id === activeTabId)?.sessionId || selectedSessionId || "";
  const layout = useMemo(() => layoutChain(collectNodes(traceNodes), sessionId), [traceNodes, sessionId]);
  const [zoom, setZoom] = useState(1);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const canvas = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; left: number; top: number; moved: boolean } | null>(null);
  const selected = layout.placed.find((item) => item.node.id === selectedId)?.node ?? null;

  const drawn = layout.placed.length > 0;
  // The chain opens fitted to the canvas (never larger than its own size, never below the wheel's
  // smallest zoom), so every node is in sight; from then on the wheel is the user's.
  const fitted = useRef(false);
  useLayoutEffect(() => {
    const area = canvas.current;
    if (!drawn || fitted.current || !area || area.clientWidth <= 0 || area.clientHeight <= 0) return;
    fitted.current = true;
    setZoom(fitZoom(layout.width, layout.height, area.clientWidth, area.clientHeight));
  }, [drawn, layout.width, layout.height]);
  // The wheel zooms instead of scrolling: a native listener, since React's wheel handler is passive.
  useEffect(() => {
    const area = canvas.current;
    if (!area) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const factor = event.deltaY > 0 ? 0.9 : 1.1;
      setZoom((current) => Math.min(max_zoom, Math.max(min_zoom, current * factor)));
    };
    area.addEventListener("wheel", onWheel, { passive: false });
    return () => area.removeEventListener("wheel", onWheel);
  }, [drawn]);
  const onPointerDown = (event: ReactPointerEvent) => {
    const area = canvas.current;
    drag.current = { x: event.clientX, y: event.clientY, left: area?.scrollLeft ?? 0, top: area?.scrollTop ?? 0, moved: false };
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const start = drag.current;
    if (!start) return;
    const dx = event.clientX - start.x;
    const dy = event.clientY - start.y;
    if (Math.abs(dx) > 2 || Math.abs(dy) > 2) start.moved = true;
    // Panning scrolls the canvas, so its scroll bars and the drag agree.
    if (start.moved && canvas.current) {
      canvas.current.scrollLeft = start.left - dx;
      canvas.current.scrollTop = start.top - dy;
    }
  };
  const onPointerUp = () => {
    // The click that follows a drag still sees the flag; it is cleared once the click has passed.
    setTimeout(() => (drag.current = null), 0);
  };
  const pick = (id: string) => {
    if (drag.current?.moved) return;
    setSelectedId(id);
  };

  return (
    <div className="task-chain" data-testid="view-taskchain">
      <header className="task-chain-header">
        <h2>🔗 任务链</h2>
        <span className="muted">{layout.placed.length} 个节点</span>
        <span className="task-chain-spacer" />
        <button className="icon-button" title="返回对话" data-testid="taskchain-close" onClick={toChat}>
          ✕
        </button>
      </header>
      {!drawn ? (
        <div className="task-chain-empty muted" data-testid="taskchain-empty">
          🔗 运行一个 Agent 任务后，这里会实时显示「用户 → 各轮 → 工具调用」的执行图。
          <br />
          工具节点可点开查看完整入参与输出。
        </div>
      ) : (
        <div className="task-chain-body">
          <div
            className="task-chain-canvas"
            ref={canvas}
            data-testid="taskchain-canvas"
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerLeave={onPointerUp}
          >
            <svg width={layout.width * zoom} height={layout.height * zoom} data-testid="taskchain-svg">
              <defs>
                <marker id="chain-arrow" viewBox="0 0 10 10" refX={10} refY={5} markerWidth={8} markerHeight={8} orient="auto-start-reverse">
                  <path d="M 0 0 L 10 5 L 0 10 z" className="chain-arrow" />
                </marker>
                <filter id="chain-shadow" x="-10%" y="-10%" width="130%" height="140%">
                  <feDropShadow dx={0} dy={3} stdDeviation={4} floodColor="#000" floodOpacity={0.35} />
                </filter>
              </defs>
              <g transform={`scale(${zoom})`}>
                {layout.edges.map((edge) => (
                  <Edge key={`${edge.from.node.id}>${edge.to.node.id}`} from={edge.from} to={edge.to} />
                ))}
                {layout.placed.map((item) => (
                  <ChainNode key={item.node.id} item={item} selected={item.node.id === selectedId} onPick={() => pick(item.node.id)} />
                ))}
              </g>
            </svg>
          </div>
          {selected ? (
            <aside className="task-chain-detail" data-testid="taskchain-detail">
              <div className="task-chain-detail-head">
                <strong>{selected.name || selected.role}</strong>
                <span style={{ color: statusLabel(selected.status).colour }}>{statusLabel(selected.status).label}</span>
                {selected.round > 0 ? <span className="muted">第 {selected.round} 轮</span> : null}
                <button className="icon-button" title="关闭" onClick={() => setSelectedId(null)}>
                  ✕
                </button>
              </div>
              <div className="task-chain-detail-label">入参 (input)</div>
              <pre>{selected.input || "（无）"}</pre>
              <div className="task-chain-detail-label">输出 (output)</div>
              <pre>{selected.output || "（无）"}</pre>
            </aside>
          ) : null}
        </div>
      )}
    </div>
  );
}
