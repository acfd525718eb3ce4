// The events the whole page follows: toasts (an MCP server that stopped on its own among them), the
// update download, trace nodes and preview tabs.
import { showToast, store, type DownloadState } from "../store";
import { openPreviewTab } from "../views/layout/useSessionActions";
import { restartTrace } from "../views/taskchain/taskChain";
import { useEvent } from "./useEvent";

export function useAppEvents() {
  useEvent<{ message?: string }>("tarnwell-toast", (payload) => showToast(String(payload?.message ?? "")));
  useEvent<{ message?: string }>("mcp_server_ended", (payload) => showToast(String(payload?.message ?? "")));
  useEvent<DownloadState>("tarnwell_download_progress", (payload) => store.set({ download: payload }));
  useEvent<{ session_id?: string }>("trace_session_start", (payload) =>
    store.update((current) => ({ traceNodes: restartTrace(current.traceNodes, payload?.session_id) })),
  );
  useEvent<unknown>("trace_node", (node) => store.update((current) => ({ traceNodes: [...current.traceNodes, node] })));
  useEvent<unknown>("open-preview-tab", (payload) => openPreviewTab(typeof payload === "string" ? payload : undefined));
}
