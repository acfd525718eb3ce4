// A panel over a dimmed page that the user can move by its header. A click on the dimmed area, the
// close button or Escape closes it; focus moves in when it opens and back when it closes (Modal).
import { useRef, useState, type ReactNode } from "react";
import { Modal } from "./Modal";

export function DraggablePanel(props: {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  testId?: string;
  actions?: ReactNode;
}) {
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const drag = useRef<{ startX: number; startY: number; x: number; y: number } | null>(null);
  const onPointerDown = (event: React.PointerEvent) => {
    if ((event.target as HTMLElement).closest("button, input, select")) return;
    drag.current = { startX: event.clientX, startY: event.clientY, ...offset };
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: React.PointerEvent) => {
    const start = drag.current;
    if (start) setOffset({ x: start.x + event.clientX - start.startX, y: start.y + event.clientY - start.startY });
  };
  const onPointerUp = () => {
    drag.current = null;
  };
  return (
    <Modal onDismiss={props.onClose} className={`draggable-panel ${props.className ?? ""}`} testId={props.testId}>
      <div className="draggable-body" style={{ transform: `translate(${offset.x}px, ${offset.y}px)` }}>
        <div
          className="draggable-header"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          data-testid={props.testId ? `${props.testId}-header` : undefined}
        >
          <div className="draggable-title">{props.title}</div>
          {props.actions}
          <button type="button" className="icon-button" title="关闭" onClick={props.onClose}>
            ✕
          </button>
        </div>
        <div className="draggable-content">{props.children}</div>
      </div>
    </Modal>
  );
}
