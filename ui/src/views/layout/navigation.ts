// The left track's groups, and what each entry id opens.
import type { IconName } from "../../components/Icon";
import { store, type DialogName } from "../../store";
import { newChat, openQuickConfig, openQuickSwitch } from "./useSessionActions";

export type TrackItem = { id: string; labelKey: string; icon: IconName };
export type TrackGroup = { id: string; labelKey: string; items: TrackItem[] };

export const track_groups: TrackGroup[] = [
  {
    id: "chat",
    labelKey: "sidebar.groupChat",
    items: [
      { id: "new-chat", labelKey: "sidebar.newChat", icon: "plus" },
      { id: "recent", labelKey: "sidebar.recent", icon: "history" },
    ],
  },
  {
    id: "model",
    labelKey: "sidebar.groupModel",
    items: [
      { id: "quick-config", labelKey: "sidebar.quickConfig", icon: "sliders" },
      { id: "quick-switch", labelKey: "sidebar.quickSwitch", icon: "swap" },
    ],
  },
  {
    id: "tools",
    labelKey: "sidebar.groupTools",
    items: [
      { id: "memory", labelKey: "sidebar.memory", icon: "memory" },
      { id: "skills", labelKey: "sidebar.skills", icon: "puzzle" },
      { id: "mcp", labelKey: "sidebar.mcp", icon: "plug" },
      { id: "terminal-manager", labelKey: "sidebar.terminalManager", icon: "terminal" },
      { id: "agent-management", labelKey: "sidebar.agentManagement", icon: "wrench" },
      { id: "data", labelKey: "sidebar.data", icon: "database" },
    ],
  },
  {
    id: "settings",
    labelKey: "sidebar.groupSettings",
    items: [
      { id: "theme", labelKey: "sidebar.theme", icon: "palette" },
      { id: "check-update", labelKey: "sidebar.checkUpdate", icon: "refresh" },
      { id: "donate", labelKey: "sidebar.donate", icon: "heart" },
      { id: "about", labelKey: "sidebar.about", icon: "info" },
      { id: "feedback", labelKey: "sidebar.feedback", icon: "message" },
      { id: "guide", labelKey: "sidebar.guide", icon: "book" },
      { id: "clear-cache", labelKey: "sidebar.clearCache", icon: "broom" },
    ],
  },
];

const dialogs: Record<string, DialogName> = {
  mcp: "mcp",
  skills: "skills",
  data: "data",
  theme: "theme",
  feedback: "feedback",
  about: "about",
  guide: "guide",
  "clear-cache": "clear-cache",
  donate: "donate",
  "bundled-skills": "bundled-skills",
  changelog: "version",
  // The version check itself belongs to the version dialog, which runs it as it opens.
  "check-update": "version",
};

const views: Record<string, string> = {
  memory: "memory",
  recent: "recent",
  "terminal-manager": "terminal-manager",
  "agent-management": "agent-management",
  "install-tools": "agent-management",
};

// Runs the entry with that id; unknown ids do nothing.
export function runTrackItem(id: string) {
  if (id === "new-chat") return void newChat();
  if (id === "quick-config") return void openQuickConfig();
  if (id === "quick-switch") return openQuickSwitch();
  if (id === "check-update") return store.set({ dialog: { name: "version", data: "check" } });
  if (dialogs[id]) return store.set({ dialog: { name: dialogs[id] } });
  if (views[id]) return store.set({ view: views[id] });
}
