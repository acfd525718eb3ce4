// A dialog over a dimmed page. Outside clicks close it only when `onDismiss` is given; Escape runs
// `onEscape`, else `onDismiss`, else nothing (the risk agreement closes only through its buttons).
// Focus moves into the dialog when it opens and back to where it was when it closes, so keyboard
// users neither lose their place nor keep typing into the page behind.
import { useEffect, useRef, type ReactNode } from "react";

export function Modal(props: {
  children: ReactNode;
  onDismiss?: () => void;
  onEscape?: () => void;
  className?: string;
  testId?: string;
}) {
  const dialog = useRef<HTMLDivElement>(null);
  const escape = useRef(props.onEscape ?? props.onDismiss);
  escape.current = props.onEscape ?? props.onDismiss;

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // A field with autoFocus has already taken the focus; otherwise the dialog itself holds it.
    if (dialog.current && !dialog.current.contains(document.activeElement)) dialog.current.focus({ preventScroll: true });
    return () => {
      if (before && before.isConnected && typeof before.focus === "function") before.focus({ preventScroll: true });
    };
  }, []);

  // A press that removed the focused control (a list that re-renders, a button that goes away)
  // leaves the focus on the body, outside every dialog: Escape still closes the topmost one.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || !escape.current) return;
      if (document.activeElement && document.activeElement !== document.body) return;
      const open = document.querySelectorAll(".modal");
      if (open[open.length - 1] !== dialog.current) return;
      escape.current();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);

  return (
    <div className="modal-mask" onClick={props.onDismiss} data-testid={props.testId ? `${props.testId}-mask` : undefined}>
      <div
        ref={dialog}
        className={`modal ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        data-testid={props.testId}
        onClick={(event) => event.stopPropagation()}
        onKeyDown={(event) => {
          if (event.key !== "Escape" || !escape.current) return;
          // An open list inside the dialog (a picker, a select) takes Escape first.
          if (event.defaultPrevented) return;
          event.stopPropagation();
          escape.current();
        }}
      >
        {props.children}
      </div>
    </div>
  );
}
