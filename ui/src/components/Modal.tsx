// A dialog over a dimmed page. Outside clicks close it only when `onDismiss` is given; Escape runs
// `onEscape`, else `onDismiss`, else nothing (the risk agreement closes only through its buttons).
// Only the topmost dialog hears the keyboard: Escape closes it wherever the focus is (a control of
// its own that took Escape first, such as an open list, keeps it open), and Tab and Shift+Tab go
// round its own controls instead of walking into the dimmed page. Focus moves into the dialog when
// it opens and back to the control that opened it when it closes.
import { useEffect, useRef, useState, type ReactNode } from "react";

const focusable_selector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  "[contenteditable=true]",
  "[tabindex]:not([tabindex='-1'])",
].join(", ");

// The controls Tab can reach inside `root`, in document order: none that is hidden or inert.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusable_selector)].filter((element) => {
    if (element.tabIndex < 0 || element.closest("[hidden], [inert]")) return false;
    const style = getComputedStyle(element);
    return style.display !== "none" && style.visibility !== "hidden";
  });
}

// The dialog above every other: the last one in the document, since a dialog opened from another
// lies inside it or after it.
export const topmostDialog = () => {
  const open = document.querySelectorAll<HTMLElement>(".modal[aria-modal='true']");
  return open[open.length - 1] ?? null;
};

// The control each open dialog gives the focus back to, so that a dialog opened from a dialog that
// closes at the same moment (the guide's link to feedback) hands on its own opener.
const openers = new WeakMap<Element, HTMLElement>();

const restorable = (element: HTMLElement | null) =>
  element && element !== document.body && element.isConnected ? element : null;

export function Modal(props: {
  children: ReactNode;
  onDismiss?: () => void;
  onEscape?: () => void;
  className?: string;
  // The dimmed layer's class, for a dialog that dims only the area it belongs to.
  maskClassName?: string;
  testId?: string;
}) {
  const dialog = useRef<HTMLDivElement>(null);
  const escape = useRef(props.onEscape ?? props.onDismiss);
  escape.current = props.onEscape ?? props.onDismiss;
  // Taken on the first render, before a field of the dialog takes the focus with autoFocus.
  const [opener] = useState(() => {
    const active = document.activeElement as HTMLElement | null;
    const around = active?.closest(".modal");
    return { active, outer: around ? openers.get(around) ?? null : null };
  });

  useEffect(() => {
    const own = dialog.current;
    if (!own) return;
    if (opener.active) openers.set(own, opener.active);
    // A field with autoFocus has already taken the focus; otherwise the dialog itself holds it.
    if (!own.contains(document.activeElement)) own.focus({ preventScroll: true });
    return () => {
      // A dialog opened from this one keeps the focus it took.
      const now = document.activeElement;
      if (now && now.isConnected && !own.contains(now) && now.closest(".modal")) return;
      const back = restorable(opener.active) ?? restorable(opener.outer);
      back?.focus({ preventScroll: true });
    };
  }, [opener]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const own = dialog.current;
      if (!own || topmostDialog() !== own) return;
      if (event.key === "Escape") {
        // A control inside that answered Escape itself (an open picker) keeps the dialog open.
        if (event.defaultPrevented || !escape.current) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        escape.current();
        return;
      }
      if (event.key !== "Tab" || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      event.preventDefault();
      const stops = tabStops(own);
      if (stops.length === 0) return own.focus({ preventScroll: true });
      const at = own.contains(document.activeElement) ? stops.indexOf(document.activeElement as HTMLElement) : -1;
      // From outside the dialog, or from the dialog itself, Tab enters at the first control and
      // Shift+Tab at the last; from the last (first) control it goes round.
      const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === stops.length - 1 ? 0 : at + 1;
      stops[next].focus();
    };
    // On the window, after the handlers of the page's elements and the document have run, so a
    // field or list that takes Escape marks it first.
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  return (
    <div
      className={props.maskClassName ?? "modal-mask"}
      onClick={props.onDismiss}
      data-testid={props.testId ? `${props.testId}-mask` : undefined}
    >
      <div
        ref={dialog}
        className={`modal ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        data-testid={props.testId}
        onClick={(event) => event.stopPropagation()}
      >
        {props.children}
      </div>
    </div>
  );
}
