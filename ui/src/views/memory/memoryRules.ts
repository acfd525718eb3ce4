// The memory view's pure rules: which tools have memory files, the change summary shown on save,
// and the line search over the loaded files.
// `size` is the file's size on disk; `unreadable` says why it cannot be shown (too large, not text),
// and such a file is never offered for editing.
export type MemoryFile = {
  name: string;
  path: string;
  content: string;
  size: number;
  modified: string;
  encoding?: string;
  unreadable?: string | null;
  // What was read, which a save hands back so that a file changed since is not written over.
  digest?: string;
};

// A size as the list shows it: bytes below 1 KiB, else KiB or MiB with one decimal.
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes}B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

// The tools whose memory files the backend lists.
export const memory_tools = ["claude-code", "openclaw", "rederi-agent"];

// "(无变更)", or the changed lines and the added or removed line count, joined by ", ".
export function changeSummary(before: string, after: string): string {
  if (before === after) return "(无变更)";
  const old_lines = before.split("\n");
  const new_lines = after.split("\n");
  let changed = 0;
  for (let i = 0; i < Math.min(old_lines.length, new_lines.length); i++) if (old_lines[i] !== new_lines[i]) changed++;
  const difference = new_lines.length - old_lines.length;
  const parts: string[] = [];
  if (changed) parts.push(`${changed} 行修改`);
  if (difference > 0) parts.push(`+${difference} 行`);
  else if (difference < 0) parts.push(`${difference} 行`);
  return parts.join(", ");
}

// A file's time of change as the backend lists it: local "YYYY-MM-DD HH:MM".
export function modifiedStamp(at: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

// How a message line is coloured: only a failure is red; a skipped save is a warning.
export function messageTone(message: string): "ok" | "warn" | "error" {
  if (message.startsWith("❌")) return "error";
  return message.startsWith("⚠️") ? "warn" : "ok";
}

export type SearchHit = { file: string; line: number; text: string };

// Every line of every file that holds the query, letter case ignored; files in list order, lines
// in file order, numbered from 1. A blank query finds nothing.
export function searchMemory(files: MemoryFile[], query: string): SearchHit[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [];
  const hits: SearchHit[] = [];
  for (const file of files)
    file.content.split("\n").forEach((line, index) => {
      if (line.toLowerCase().includes(needle)) hits.push({ file: file.name, line: index + 1, text: line.trim() });
    });
  return hits;
}
