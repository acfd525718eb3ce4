// The left track's groups, and what each entry id opens.
import { store, type DialogName } from "../../store";
import { newChat, openQuickConfig, openQuickSwitch } from "./useSessionActions";

export type TrackItem = { id: string; labelKey: string; icon: string };
export type TrackGroup = { id: string; labelKey: string; items: TrackItem[] };

export const track_groups: TrackGroup[] = [
  {
    id: "chat",
    labelKey: "sidebar.groupChat",
    items: [
      { id: "new-chat", labelKey: "sidebar.newChat", icon: "✚" },
      { id: "recent", labelKey: "sidebar.recent", icon: "🕘" },
    ],
  },
  {
    id: "model",
    labelKey: "sidebar.groupModel",
    items: [
      { id: "quick-config", labelKey: "sidebar.quickConfig", icon: "⚙" },
      { id: "quick-switch", labelKey: "sidebar.quickSwitch", icon: "⇄" },
    ],
  },
  {
    id: "tools",
    labelKey: "sidebar.groupTools",
    items: [
      { id: "memory", labelKey: "sidebar.memory", icon: "🧠" },
      { id: "skills", labelKey: "sidebar.skills", icon: "🧩" },
      { id: "mcp", labelKey: "sidebar.mcp", icon: "🔌" },
      { id: "terminal-manager", labelKey: "sidebar.terminalManager", icon: "⌨" },
      { id: "agent-management", labelKey: "sidebar.agentManagement", icon: "🛠" },
      { id: "data", labelKey: "sidebar.data", icon: "🗄" },
    ],
  },
  {
    id: "settings",
    labelKey: "sidebar.groupSettings",
    items: [
      { id: "theme", labelKey: "sidebar.theme", icon: "🎨" },
      { id: "check-update", labelKey: "sidebar.checkUpdate", icon: "⟳" },
      { id: "donate", labelKey: "sidebar.donate", icon: "♥" },
      { id: "about", labelKey: "sidebar.about", icon: "ⓘ" },
      { id: "feedback", labelKey: "sidebar.feedback", icon: "✉" },
      { id: "guide", labelKey: "sidebar.guide", icon: "📖" },
      { id: "clear-cache", labelKey: "sidebar.clearCache", icon: "🧹" },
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
  if (dialogs[id]) return store.set({ dialog: { name: dialogs[id] } });
  if (views[id]) return store.set({ view: views[id] });
}
