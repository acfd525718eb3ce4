// The events the whole page follows: toasts (an MCP server that stopped on its own among them), the
// update download, trace nodes and preview tabs.
import { showToast, store, type DownloadState } from "../store";
import { openPreviewTab } from "../views/layout/useSessionActions";
import { useEvent } from "./useEvent";

export function useAppEvents() {
  useEvent<{ message?: string }>("tarnwell-toast", (payload) => showToast(String(payload?.message ?? "")));
  useEvent<{ message?: string }>("mcp_server_ended", (payload) => showToast(String(payload?.message ?? "")));
  useEvent<DownloadState>("tarnwell_download_progress", (payload) => store.set({ download: payload }));
  useEvent("trace_session_start", () => store.set({ traceNodes: [] }));
  useEvent<unknown>("trace_node", (node) => store.update((current) => ({ traceNodes: [...current.traceNodes, node] })));
  useEvent<unknown>("open-preview-tab", (payload) => openPreviewTab(typeof payload === "string" ? payload : undefined));
}
