// Every key the page keeps in local storage, and their readers. A storage that throws counts as empty.
import type { User } from "./ipc/commands";

export const storage_keys = {
  theme: "tarnwell-theme",
  activeView: "tarnwell-activeView",
  riskAgreed: "tarnwell-risk-agreed",
  announcementDismissed: "tarnwell-announcement-dismissed",
  activeTool: "orvane-active-tool",
  user: "orvane-user",
  firstRunCompleted: "orvane.first_run.completed",
  fileTree: "orvane_filetree",
  locale: "orvane_locale",
} as const;

export type StorageKey = (typeof storage_keys)[keyof typeof storage_keys];

export function readKey(key: StorageKey): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// Answers false when the storage refused the write.
export function writeKey(key: StorageKey, value: string): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: StorageKey) {
  try {
    localStorage.removeItem(key);
  } catch {
    // A storage that refuses keeps nothing to remove.
  }
}

export const readActiveTool = () => readKey(storage_keys.activeTool) || "claude-code";
export const readActiveView = () => readKey(storage_keys.activeView) || "chat";
export const riskAgreed = () => readKey(storage_keys.riskAgreed) === "true";
export const firstRunCompleted = () => readKey(storage_keys.firstRunCompleted) === "1";

export function readUser(): User | null {
  const text = readKey(storage_keys.user);
  if (!text) return null;
  try {
    const user = JSON.parse(text) as unknown;
    if (user && typeof user === "object" && typeof (user as User).name === "string") return user as User;
  } catch {
    // A stored user that does not parse is ignored.
  }
  return null;
}
