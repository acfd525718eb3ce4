// A dialog over a dimmed page. Outside clicks close it only when `onDismiss` is given.
import type { ReactNode } from "react";

export function Modal(props: { children: ReactNode; onDismiss?: () => void; className?: string; testId?: string }) {
  return (
    <div className="modal-mask" onClick={props.onDismiss} data-testid={props.testId ? `${props.testId}-mask` : undefined}>
      <div
        className={`modal ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        data-testid={props.testId}
        onClick={(event) => event.stopPropagation()}
      >
        {props.children}
      </div>
    </div>
  );
}
