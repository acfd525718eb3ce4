// The captured screen over the whole window: drag a rectangle, then confirm (button or double-click)
// to cut it out as a PNG, or cancel with the button or Escape.
import { useEffect, useRef, useState } from "react";
import { showToastFor } from "../../store";

type Rect = { x: number; y: number; width: number; height: number };

const normalised = (a: { x: number; y: number }, b: { x: number; y: number }): Rect => ({
  x: Math.min(a.x, b.x),
  y: Math.min(a.y, b.y),
  width: Math.abs(a.x - b.x),
  height: Math.abs(a.y - b.y),
});

// The selection in image pixels: scaled by natural over displayed size, at least 1 × 1.
export function toImagePixels(selection: Rect, shown: { width: number; height: number }, natural: { width: number; height: number }): Rect {
  const sx = natural.width / shown.width;
  const sy = natural.height / shown.height;
  return {
    x: Math.round(selection.x * sx),
    y: Math.round(selection.y * sy),
    width: Math.max(1, Math.round(selection.width * sx)),
    height: Math.max(1, Math.round(selection.height * sy)),
  };
}

export function ScreenshotOverlay({ image, onDone }: { image: string; onDone: (cropped: string | null) => void }) {
  const picture = useRef<HTMLImageElement>(null);
  const [start, setStart] = useState<{ x: number; y: number } | null>(null);
  const [selection, setSelection] = useState<Rect | null>(null);

  useEffect(() => {
    const escape = (event: KeyboardEvent) => event.key === "Escape" && onDone(null);
    window.addEventListener("keydown", escape);
    return () => window.removeEventListener("keydown", escape);
  }, [onDone]);

  const point = (event: React.PointerEvent) => {
    const box = picture.current!.getBoundingClientRect();
    return { x: Math.min(Math.max(event.clientX - box.left, 0), box.width), y: Math.min(Math.max(event.clientY - box.top, 0), box.height) };
  };

  const confirm = () => {
    const img = picture.current;
    if (!img || !selection) return;
    const cut = toImagePixels(selection, { width: img.clientWidth, height: img.clientHeight }, { width: img.naturalWidth, height: img.naturalHeight });
    if (cut.width < 10 || cut.height < 10) return onDone(null);
    const canvas = document.createElement("canvas");
    canvas.width = cut.width;
    canvas.height = cut.height;
    const context = canvas.getContext("2d");
    if (!context) return showToastFor("裁剪失败", 3000);
    context.drawImage(img, cut.x, cut.y, cut.width, cut.height, 0, 0, cut.width, cut.height);
    onDone(canvas.toDataURL("image/png"));
  };

  const label = selection ? `✓ 确认 (${Math.round(selection.width)}×${Math.round(selection.height)})` : "✓ 确认 (—)";
  return (
    <div className="screenshot-overlay" data-testid="screenshot-overlay">
      <div className="screenshot-modes">
        <button type="button" className="button small soft">
          矩形
        </button>
      </div>
      <div className="screenshot-stage">
        <img
          ref={picture}
          src={image}
          alt=""
          draggable={false}
          onError={() => showToastFor("裁剪失败", 3000)}
          onPointerDown={(event) => {
            const at = point(event);
            setStart(at);
            setSelection({ ...at, width: 0, height: 0 });
          }}
          onPointerMove={(event) => start && setSelection(normalised(start, point(event)))}
          onPointerUp={(event) => {
            if (!start) return;
            const made = normalised(start, point(event));
            setStart(null);
            if (made.width < 5 && made.height < 5) return onDone(null);
            setSelection(made);
          }}
          onDoubleClick={confirm}
        />
        {selection ? (
          <div
            className="screenshot-selection"
            style={{ left: selection.x, top: selection.y, width: selection.width, height: selection.height }}
            onDoubleClick={confirm}
          />
        ) : null}
      </div>
      <div className="screenshot-toolbar">
        <button type="button" className="button small primary" disabled={!selection || start !== null} onClick={confirm}>
          {label}
        </button>
        <button type="button" className="button small ghost" onClick={() => onDone(null)}>
          ✕ 取消 (Esc)
        </button>
      </div>
    </div>
  );
}
