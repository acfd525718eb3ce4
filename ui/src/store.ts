// The page's one shared mutable state. Views read it by key, so each re-renders only for its own slice.
import { useSyncExternalStore } from "react";
import type { AvailableUpdate, ChatSession, CliTool, DetectionRow, Provider, User } from "./ipc/commands";
import { readActiveTool, readActiveView, readUser } from "./storage";

export type Phase = "splash" | "first_run" | "welcome" | "detecting" | "main";

export type ChatTab = { id: string; sessionId: string; title: string; kind?: "preview"; url?: string };

export type AttachmentSummary = {
  name: string;
  kind: "image" | "text" | "binary";
  chars?: number;
  truncated?: boolean;
  originalChars?: number;
};

// A message as the chat shows it; stored messages have no `files`.
export type ViewMessage = {
  id: string | number;
  role: string;
  content: string;
  timestamp: number; // Unix seconds
  files?: AttachmentSummary[];
};

export type RightPanelTab = "overview" | "glance" | "preview";

export type DetectionProgress = { current: number; total: number; tool: string };

export type DownloadState = {
  status?: string;
  progress?: number;
  downloaded?: number;
  total?: number;
  error?: string;
};

// The dialogs that the layout opens; each later issue fills in its own.
export type DialogName =
  | "quick-config"
  | "quick-switch"
  | "mcp"
  | "skills"
  | "bundled-skills"
  | "data"
  | "theme"
  | "version"
  | "feedback"
  | "about"
  | "guide"
  | "clear-cache"
  | "donate"
  | "login"
  | "account"
  | "git"
  | "code-editor";

export type AppState = {
  phase: Phase;
  tools: CliTool[];
  providers: Provider[];
  detectionRows: DetectionRow[];
  installedIds: string[];
  detection: { revealed: number; progress: DetectionProgress; done: boolean };
  riskOpen: boolean;
  guideOpen: boolean; // the first-run guide, reopened from About over the main layout
  activeTool: string;
  view: string;
  sessions: ChatSession[];
  selectedSessionId: string | null;
  tabs: ChatTab[];
  activeTabId: string;
  rightPanel: { open: boolean; tab: RightPanelTab; message: ViewMessage | null };
  dialog: { name: DialogName; data?: unknown } | null;
  agentChat: { toolId: string; text: string } | null;
  traceNodes: unknown[];
  user: User | null;
  newerVersion: boolean;
  download: DownloadState | null;
  update: AvailableUpdate | null;
  updateDismissed: boolean; // "暂不" hides the banner until the next start
  toast: { text: string; seq: number };
};

export const first_tab: ChatTab = { id: "tab-1", sessionId: "", title: "新对话" };

export function initialState(): AppState {
  return {
    phase: "splash",
    tools: [],
    providers: [],
    detectionRows: [],
    installedIds: [],
    detection: { revealed: 0, progress: { current: 0, total: 6, tool: "" }, done: false },
    riskOpen: false,
    guideOpen: false,
    activeTool: readActiveTool(),
    view: readActiveView(),
    sessions: [],
    selectedSessionId: null,
    tabs: [first_tab],
    activeTabId: first_tab.id,
    rightPanel: { open: false, tab: "overview", message: null },
    dialog: null,
    agentChat: null,
    traceNodes: [],
    user: readUser(),
    newerVersion: false,
    download: null,
    update: null,
    updateDismissed: false,
    toast: { text: "", seq: 0 },
  };
}

let state: AppState = initialState();
const listeners = new Set<() => void>();

export const store = {
  get: () => state,
  set(patch: Partial<AppState>) {
    state = { ...state, ...patch };
    listeners.forEach((notify) => notify());
  },
  update(change: (current: AppState) => Partial<AppState>) {
    store.set(change(state));
  },
  subscribe(notify: () => void) {
    listeners.add(notify);
    return () => {
      listeners.delete(notify);
    };
  },
  // Tests start each case from a fresh page.
  reset() {
    state = initialState();
    listeners.forEach((notify) => notify());
  },
};

export const useAppState = <K extends keyof AppState>(key: K): AppState[K] =>
  useSyncExternalStore(store.subscribe, () => store.get()[key]);

// The one toast: a new text replaces the current one; the Toast component clears it after 5 s.
export function showToast(text: string) {
  store.update((current) => ({ toast: { text, seq: current.toast.seq + 1 } }));
}

// The same toast, cleared after `ms` (earlier than the 5 s) unless another text has replaced it.
export function showToastFor(text: string, ms: number) {
  showToast(text);
  const seq = store.get().toast.seq;
  setTimeout(() => {
    if (store.get().toast.seq === seq) store.set({ toast: { text: "", seq } });
  }, ms);
}

// The chat hands a message to the right panel, which opens on its preview.
export function previewInPanel(message: ViewMessage) {
  store.set({ rightPanel: { open: true, tab: "preview", message } });
}
