// The pure rules of the settings dialogs: version comparison, sizes, the feedback comment and the
// stored theme.
import { readKey, storage_keys, writeKey } from "../../storage";

// Drops a leading "v"/"V", splits at "." and compares part by part as numbers (a part that is not a
// number, or a missing one, counts 0): 1, 0 or -1 as `a` is newer, equal or older than `b`.
export function compareVersions(a: string, b: string): number {
  const parts = (text: string) => text.trim().replace(/^[vV]/, "").split(".").map((part) => Number.parseInt(part, 10) || 0);
  const left = parts(a);
  const right = parts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference) return Math.sign(difference);
  }
  return 0;
}

export const isNewer = (latest: string, running: string) => latest !== "" && compareVersions(latest, running) > 0;

export const megabytes = (bytes: number) => (bytes / 1048576).toFixed(1);

// "1.5 KB", "2.0 MB", "512 B".
export function sizeText(bytes: number): string {
  if (bytes >= 1073741824) return `${(bytes / 1073741824).toFixed(1)} GB`;
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} B`;
}

export function feedbackContent(title: string, content: string): string {
  return title.trim() ? `【${title.trim()}】\n\n${content}` : content;
}

export type Theme = "system" | "dark" | "light";

export function applyTheme(theme: Theme) {
  document.documentElement.setAttribute("data-theme", theme);
}

export function storedTheme(): Theme {
  const stored = readKey(storage_keys.theme);
  return stored === "system" || stored === "light" || stored === "dark" ? stored : "dark";
}

export function chooseTheme(theme: Theme) {
  applyTheme(theme);
  writeKey(storage_keys.theme, theme);
}
