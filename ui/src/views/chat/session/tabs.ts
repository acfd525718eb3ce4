// The chat tab strip's rules: new ids, closing, renaming, preview tabs and their addresses.
import type { ChatSession } from "../../../ipc/commands";
import type { ChatTab } from "../../../store";

export const default_title = "新对话";
export const default_preview_url = "http://localhost:5173";

export function newTabId(now = Date.now(), random = Math.random): string {
  let suffix = "";
  while (suffix.length < 4) suffix += Math.floor(random() * 36).toString(36);
  return `tab-${now}-${suffix}`;
}

export type TabStrip = { tabs: ChatTab[]; activeTabId: string };

// Closing is refused (null) while only one tab is left. When the active tab closes, the tab left of it
// (or the new first tab) becomes active.
export function closeTab(strip: TabStrip, id: string): TabStrip | null {
  const index = strip.tabs.findIndex((tab) => tab.id === id);
  if (strip.tabs.length <= 1 || index < 0) return null;
  const tabs = strip.tabs.filter((tab) => tab.id !== id);
  if (strip.activeTabId !== id) return { tabs, activeTabId: strip.activeTabId };
  return { tabs, activeTabId: tabs[Math.max(0, index - 1)].id };
}

export const committedTitle = (text: string) => text.trim() || default_title;

export function previewTab(id: string, url?: string): ChatTab {
  return { id, sessionId: "", title: "预览", kind: "preview", url: url?.trim() || default_preview_url };
}

// What the address bar loads: the trimmed input, with "http://" in front unless it names a scheme.
export function normalizeAddress(input: string): string {
  const text = input.trim();
  return /^https?:\/\//i.test(text) ? text : `http://${text}`;
}

export const refreshedAddress = (url: string, now = Date.now()) => `${url}${url.includes("?") ? "&" : "?"}_r=${now}`;

// The active tab follows the selected session, unless it is a preview tab.
export function followSession(strip: TabStrip, session: ChatSession | null): ChatTab[] {
  return strip.tabs.map((tab) =>
    tab.id !== strip.activeTabId || tab.kind === "preview" || !session
      ? tab
      : { ...tab, sessionId: session.id, title: session.title || tab.title || default_title },
  );
}

// After the list reloads, the selection stays when the list still holds it, else falls to the first session.
export function keptSelection(sessions: ChatSession[], selectedId: string | null): string | null {
  if (selectedId && sessions.some((session) => session.id === selectedId)) return selectedId;
  return sessions[0]?.id ?? null;
}
