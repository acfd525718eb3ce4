// The captured screen over the whole window. "矩形": drag a rectangle, then move it or pull one of
// its eight handles; "自由": draw a free-hand outline; "窗口": click one of the visible windows.
// Confirm (button or double-click) cuts the selection out as a PNG; the button or Escape cancels.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { command } from "../../../ipc/commands";
import { errorText } from "../../../hooks/errorText";
import { showToastFor } from "../../../store";
import {
  boundingBox,
  clampPoint,
  closedPath,
  contains,
  handles,
  moved,
  polygonPath,
  rectPath,
  resized,
  spanned,
  toImagePixels,
  toolbarPlace,
  windowRect,
  withPoint,
  type Handle,
  type Point,
  type Rect,
  type ScreenWindow,
  type Size,
} from "./screenshotGeometry";

type Mode = "rect" | "free" | "window";
const modes: { key: Mode; label: string }[] = [
  { key: "rect", label: "矩形" },
  { key: "free", label: "自由" },
  { key: "window", label: "窗口" },
];

type Selection = { kind: "rect"; rect: Rect } | { kind: "path"; points: Point[]; open: boolean };
type Drag =
  | { kind: "new"; start: Point }
  | { kind: "move"; start: Point; from: Rect }
  | { kind: "resize"; handle: Handle; from: Rect }
  | { kind: "path" };

const selectionBox = (selection: Selection) => (selection.kind === "rect" ? selection.rect : boundingBox(selection.points));

// Where each handle sits on the rectangle, as fractions of its width and height.
const handle_at: Record<Handle, [number, number]> = { nw: [0, 0], n: [0.5, 0], ne: [1, 0], e: [1, 0.5], se: [1, 1], s: [0.5, 1], sw: [0, 1], w: [0, 0.5] };

// Cuts `selection` out of the shown image as a PNG data URL; null when it is too small to keep.
function cutOut(img: HTMLImageElement, selection: Selection): string | null {
  const shown = { width: img.clientWidth, height: img.clientHeight };
  const natural = { width: img.naturalWidth, height: img.naturalHeight };
  const isPath = selection.kind === "path";
  if (isPath && selection.points.length < 4) return null; // a closed path holds its first point twice
  const cut = toImagePixels(selectionBox(selection), shown, natural);
  if (!isPath && (cut.width < 10 || cut.height < 10)) return null;
  const canvas = document.createElement("canvas");
  canvas.width = cut.width;
  canvas.height = cut.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("canvas");
  if (isPath) {
    const sx = natural.width / shown.width;
    const sy = natural.height / shown.height;
    context.beginPath();
    selection.points.forEach((p, i) => (i ? context.lineTo : context.moveTo).call(context, p.x * sx - cut.x, p.y * sy - cut.y));
    context.closePath();
    context.clip();
  }
  context.drawImage(img, cut.x, cut.y, cut.width, cut.height, 0, 0, cut.width, cut.height);
  return canvas.toDataURL("image/png");
}

export function ScreenshotOverlay({ image, onDone }: { image: string; onDone: (cropped: string | null) => void }) {
  const picture = useRef<HTMLImageElement>(null);
  const toolbar = useRef<HTMLDivElement>(null);
  const [mode, setMode] = useState<Mode>("rect");
  const [shown, setShown] = useState<Size | null>(null);
  const [natural, setNatural] = useState<Size | null>(null);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [windows, setWindows] = useState<ScreenWindow[]>([]);

  useEffect(() => {
    const escape = (event: KeyboardEvent) => event.key === "Escape" && onDone(null);
    const measure = () => picture.current?.complete && setShown({ width: picture.current.clientWidth, height: picture.current.clientHeight });
    window.addEventListener("keydown", escape);
    window.addEventListener("resize", measure);
    return () => {
      window.removeEventListener("keydown", escape);
      window.removeEventListener("resize", measure);
    };
  }, [onDone]);

  // The toolbar follows the selection; placed after layout, when its own size is known.
  useLayoutEffect(() => {
    const bar = toolbar.current;
    const img = picture.current;
    if (!bar || !img) return;
    const stage = img.getBoundingClientRect();
    const box = selection ? selectionBox(selection) : null;
    const place = toolbarPlace(
      box && { ...box, x: box.x + stage.left, y: box.y + stage.top },
      { width: bar.offsetWidth, height: bar.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
    );
    bar.style.left = `${place.x}px`;
    bar.style.top = `${place.y}px`;
  }, [selection, shown]);

  const chooseMode = (next: Mode) => {
    setMode(next);
    setSelection(null);
    setDrag(null);
    if (next !== "window") return;
    setWindows([]);
    command<ScreenWindow[]>("get_visible_windows")
      .then((list) => setWindows(Array.isArray(list) ? list : []))
      .catch((failure) => console.error("get_visible_windows failed", errorText(failure)));
  };

  const confirm = (chosen: Selection | null = selection) => {
    const img = picture.current;
    if (!img || !chosen) return;
    let cropped: string | null = null;
    try {
      if (!img.complete || img.naturalWidth === 0) throw new Error("not loaded");
      cropped = cutOut(img, chosen);
    } catch {
      showToastFor("裁剪失败", 3000);
    }
    onDone(cropped);
  };

  const point = (event: { clientX: number; clientY: number }): Point => {
    const box = picture.current!.getBoundingClientRect();
    return clampPoint({ x: event.clientX - box.left, y: event.clientY - box.top }, { width: box.width, height: box.height });
  };
  const bounds = (): Size => ({ width: picture.current!.clientWidth, height: picture.current!.clientHeight });

  const press = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || mode === "window" || !picture.current) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const at = point(event);
    if (mode === "free") {
      setDrag({ kind: "path" });
      return setSelection({ kind: "path", points: [at], open: true });
    }
    const handle = (event.target as HTMLElement).dataset?.handle as Handle | undefined;
    if (handle && selection?.kind === "rect") return setDrag({ kind: "resize", handle, from: selection.rect });
    if (selection?.kind === "rect" && contains(selection.rect, at)) return setDrag({ kind: "move", start: at, from: selection.rect });
    setDrag({ kind: "new", start: at });
    setSelection({ kind: "rect", rect: spanned(at, at) });
  };

  const follow = (event: React.PointerEvent) => {
    if (!drag || !picture.current) return;
    const at = point(event);
    if (drag.kind === "path")
      return setSelection((current) => (current?.kind === "path" ? { ...current, points: withPoint(current.points, at) } : current));
    const rect =
      drag.kind === "new"
        ? spanned(drag.start, at)
        : drag.kind === "move"
          ? moved(drag.from, at.x - drag.start.x, at.y - drag.start.y, bounds())
          : resized(drag.from, drag.handle, at, bounds());
    setSelection({ kind: "rect", rect });
  };

  const release = (event: React.PointerEvent) => {
    if (!drag) return;
    setDrag(null);
    if (drag.kind === "path")
      return setSelection((current) => (current?.kind === "path" ? { kind: "path", points: closedPath(current.points), open: false } : current));
    if (drag.kind !== "new") return;
    const made = spanned(drag.start, point(event));
    if (made.width < 5 && made.height < 5) return onDone(null);
    setSelection({ kind: "rect", rect: made });
  };

  const cursor =
    drag?.kind === "move" ? "move" : drag?.kind === "resize" ? `${drag.handle}-resize` : mode === "window" ? "default" : "crosshair";
  const box = selection ? selectionBox(selection) : null;
  const outline = selection ? (selection.kind === "rect" ? rectPath(selection.rect) : polygonPath(selection.points)) : "";

  return (
    <div className="screenshot-overlay" data-testid="screenshot-overlay">
      <div className="screenshot-modes">
        {modes.map((m) => (
          <button key={m.key} type="button" className={m.key === mode ? "button small primary" : "button small soft"} onClick={() => chooseMode(m.key)}>
            {m.label}
          </button>
        ))}
      </div>
      <div
        className={drag ? "screenshot-stage dragging" : "screenshot-stage"}
        data-testid="screenshot-stage"
        style={{ cursor }}
        onPointerDown={press}
        onPointerMove={follow}
        onPointerUp={release}
        onPointerCancel={release}
        onDoubleClick={(event) => {
          if (selection?.kind === "rect" && !drag && contains(selection.rect, point(event))) confirm();
        }}
      >
        <img
          ref={picture}
          src={image}
          alt=""
          draggable={false}
          onLoad={(event) => {
            const loaded = event.currentTarget;
            setShown({ width: loaded.clientWidth, height: loaded.clientHeight });
            setNatural({ width: loaded.naturalWidth, height: loaded.naturalHeight });
          }}
          onError={() => {
            showToastFor("裁剪失败", 3000);
            onDone(null);
          }}
        />
        {shown ? (
          <svg className="screenshot-marks" width={shown.width} height={shown.height}>
            {selection && !(selection.kind === "path" && selection.open) ? (
              <path d={`M0 0H${shown.width}V${shown.height}H0Z${outline}`} fillRule="evenodd" className="screenshot-shade" />
            ) : null}
            {selection?.kind === "path" && selection.open ? (
              <polyline points={selection.points.map((p) => `${p.x},${p.y}`).join(" ")} className="screenshot-line" />
            ) : outline ? (
              <path d={outline} className="screenshot-line" data-testid="screenshot-selection" />
            ) : null}
          </svg>
        ) : null}
        {/* Kept while dragging: a press whose element leaves the page gets no double-click. */}
        {selection?.kind === "rect" ? (
          <div
            className="screenshot-grip"
            style={{ left: selection.rect.x, top: selection.rect.y, width: selection.rect.width, height: selection.rect.height }}
          />
        ) : null}
        {selection?.kind === "rect"
          ? handles.map((handle) => (
              <div
                key={handle}
                className="screenshot-handle"
                data-handle={handle}
                data-testid={`screenshot-handle-${handle}`}
                style={{
                  left: selection.rect.x + selection.rect.width * handle_at[handle][0],
                  top: selection.rect.y + selection.rect.height * handle_at[handle][1],
                  cursor: `${handle}-resize`,
                }}
              />
            ))
          : null}
        {mode === "window" && shown && natural
          ? windows.map((w) => {
              const rect = windowRect(w, shown, natural);
              return rect ? (
                <button
                  key={w.hwnd}
                  type="button"
                  className="screenshot-window"
                  style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
                  onClick={() => confirm({ kind: "rect", rect })}
                >
                  <span>{w.title}</span>
                </button>
              ) : null;
            })
          : null}
      </div>
      <div className="screenshot-toolbar" ref={toolbar}>
        <button type="button" className="button small primary" disabled={!selection || drag !== null} onClick={() => confirm()}>
          {box ? `✓ 确认 (${Math.round(box.width)}×${Math.round(box.height)})` : "✓ 确认 (—)"}
        </button>
        <button type="button" className="button small ghost" onClick={() => onDone(null)}>
          ✕ 取消 (Esc)
        </button>
      </div>
    </div>
  );
}
