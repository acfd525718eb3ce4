// The screenshot overlay's geometry, in display pixels of the shown image unless named otherwise:
// rectangles spanned, moved and resized inside the image, free-hand paths, the windows' rectangles
// scaled from screen pixels, the toolbar's place and the cut in image pixels.

export type Point = { x: number; y: number };
export type Size = { width: number; height: number };
export type Rect = Point & Size;
export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";

export const handles: Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
const min_side = 10; // between opposite sides while resizing
const path_step = 3; // a free-hand point further than this from the last one is kept
const toolbar_gap = 10;

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

export const clampPoint = (p: Point, bounds: Size): Point => ({ x: clamp(p.x, 0, bounds.width), y: clamp(p.y, 0, bounds.height) });

export const spanned = (a: Point, b: Point): Rect => ({
  x: Math.min(a.x, b.x),
  y: Math.min(a.y, b.y),
  width: Math.abs(a.x - b.x),
  height: Math.abs(a.y - b.y),
});

export const contains = (r: Rect, p: Point) => p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;

// `rect` shifted by (dx, dy), kept whole inside `bounds`.
export const moved = (rect: Rect, dx: number, dy: number, bounds: Size): Rect => ({
  ...rect,
  x: clamp(rect.x + dx, 0, bounds.width - rect.width),
  y: clamp(rect.y + dy, 0, bounds.height - rect.height),
});

// `rect` with the sides that `handle` names brought to `p`, inside `bounds` and never closer than
// 10 px to the opposite side.
export function resized(rect: Rect, handle: Handle, p: Point, bounds: Size): Rect {
  let left = rect.x;
  let top = rect.y;
  let right = rect.x + rect.width;
  let bottom = rect.y + rect.height;
  if (handle.includes("w")) left = clamp(p.x, 0, right - min_side);
  if (handle.includes("e")) right = clamp(p.x, left + min_side, bounds.width);
  if (handle.includes("n")) top = clamp(p.y, 0, bottom - min_side);
  if (handle.includes("s")) bottom = clamp(p.y, top + min_side, bounds.height);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// The path with `p` added when it lies more than 3 px from the last point.
export function withPoint(path: Point[], p: Point): Point[] {
  const last = path[path.length - 1];
  if (last && Math.hypot(p.x - last.x, p.y - last.y) <= path_step) return path;
  return [...path, p];
}

// A released path: closed back to its first point once it has at least three.
export const closedPath = (path: Point[]): Point[] => (path.length >= 3 ? [...path, path[0]] : path);

export function boundingBox(points: Point[]): Rect {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

export type ScreenWindow = { hwnd: string; title: string; left: number; top: number; right: number; bottom: number };

// A window's rectangle in display pixels (the captured image is the screen at its natural size),
// cut to the image; none for a window wholly outside it.
export function windowRect(window: ScreenWindow, shown: Size, natural: Size): Rect | null {
  const sx = shown.width / natural.width;
  const sy = shown.height / natural.height;
  const left = clamp(window.left * sx, 0, shown.width);
  const top = clamp(window.top * sy, 0, shown.height);
  const right = clamp(window.right * sx, 0, shown.width);
  const bottom = clamp(window.bottom * sy, 0, shown.height);
  if (right - left < 1 || bottom - top < 1) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// The toolbar's top-left corner in the window: 10 px below the selection when it fits there, else
// 10 px above it, right-aligned with it and kept inside the window; centred at the bottom without
// a selection. `selection` is in the window's pixels.
export function toolbarPlace(selection: Rect | null, bar: Size, view: Size): Point {
  if (!selection) return { x: Math.max(0, (view.width - bar.width) / 2), y: Math.max(0, view.height - bar.height - 2 * toolbar_gap) };
  const below = selection.y + selection.height + toolbar_gap;
  const y = below + bar.height <= view.height ? below : selection.y - toolbar_gap - bar.height;
  return {
    x: clamp(selection.x + selection.width - bar.width, 0, view.width - bar.width),
    y: clamp(y, 0, view.height - bar.height),
  };
}

// The selection in image pixels: scaled by natural over displayed size, at least 1 × 1.
export function toImagePixels(selection: Rect, shown: Size, natural: Size): Rect {
  const sx = natural.width / shown.width;
  const sy = natural.height / shown.height;
  return {
    x: Math.round(selection.x * sx),
    y: Math.round(selection.y * sy),
    width: Math.max(1, Math.round(selection.width * sx)),
    height: Math.max(1, Math.round(selection.height * sy)),
  };
}

// The SVG path of a closed polygon.
export const polygonPath = (points: Point[]) =>
  points.length ? `M${points.map((p) => `${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join("L")}Z` : "";

export const rectPath = (r: Rect) => `M${r.x} ${r.y}h${r.width}v${r.height}h${-r.width}Z`;
