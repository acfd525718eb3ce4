// The single toast, in the document body; each new text restarts its 5 s.
import { useEffect } from "react";
import { createPortal } from "react-dom";
import { store, useAppState } from "../store";

export const toast_ms = 5000;

export function Toast() {
  const toast = useAppState("toast");
  useEffect(() => {
    if (!toast.text) return;
    const timer = setTimeout(() => {
      if (store.get().toast.seq === toast.seq) store.set({ toast: { text: "", seq: toast.seq } });
    }, toast_ms);
    return () => clearTimeout(timer);
  }, [toast]);
  if (!toast.text) return null;
  return createPortal(
    <div className="toast" role="status" data-testid="toast">
      {toast.text}
    </div>,
    document.body,
  );
}
