// Attachments of a chat message: the kind a file is read as, the text an attachment adds to the
// message, the summary kept with the sent message, and the content shown without those blocks.
import type { AttachmentSummary } from "../../../store";

export type Attachment = { id: string; kind: "image" | "text" | "binary"; name: string; url: string };

export const text_limit = 4000;
// The largest dropped document whose bytes are sent to the backend for its text.
export const max_document_bytes = 20 * 1024 * 1024;
export const document_too_big = "文件过大（超过 20 MB），无法解析";
const image_extensions = ["png", "jpg", "jpeg", "gif", "webp", "bmp"];
const text_extensions = "txt md markdown json csv log yml yaml xml js ts tsx jsx py rs go java c cpp h hpp html css scss less toml ini env gitignore sql sh bat ps1 lock".split(" ");
const document_extensions = ["pdf", "docx", "pptx", "pptm", "xlsx", "xlsm"];

export const attachment_filters = [
  { name: "图片与文档", extensions: ["png", "jpg", "jpeg", "gif", "webp", "bmp", "pdf", "docx", "pptx", "xlsx", "txt", "md", "json", "csv"] },
  { name: "所有文件", extensions: ["*"] },
];

export const fileName = (path: string) => path.split(/[/\\]/).pop() || "file";
const extension = (name: string) => (name.includes(".") ? name.split(".").pop()!.toLowerCase() : "");

export function readingOf(path: string): "image" | "text" | "document" | "binary" {
  const ext = extension(fileName(path));
  if (image_extensions.includes(ext)) return "image";
  if (text_extensions.includes(ext)) return "text";
  if (document_extensions.includes(ext)) return "document";
  return "binary";
}

export function imageType(path: string) {
  const ext = extension(fileName(path));
  return ext === "jpg" ? "image/jpeg" : `image/${ext}`;
}

export function cutText(text: string): string {
  if (text.length <= text_limit) return text;
  return `${text.slice(0, text_limit)}\n\n[… 已截断，原文件共 ${text.length} 字，仅发送前 ${text_limit} 字给 AI]`;
}

export const binaryMarker = (name: string, failure?: string) => (failure ? `[文件: ${name} — 解析失败: ${failure}]` : `[文件: ${name}]`);
// A file of a batch that could not be read: it stands in the batch with its reason, the others are attached.
export const unreadMarker = (name: string, failure: string) => `[文件: ${name} — 读取失败: ${failure}]`;

// A text file's bytes as text: UTF-8 when they are, else GB18030 (Excel's CSV and other text saved
// on Chinese Windows), as the backend reads a file by its path.
export function decodeText(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("gb18030").decode(bytes);
  }
}

export function attachmentText(attachments: Attachment[]): string {
  return attachments
    .map((a) =>
      a.kind === "image" || a.url.startsWith("data:image") ? `![截图](${a.url})` : a.kind === "text" ? `\n\n--- 文件 ${a.name} ---\n${a.url}` : a.url,
    )
    .join("\n");
}

export function messageContent(text: string, attachments: Attachment[]): string {
  if (attachments.length === 0) return text;
  const extra = attachmentText(attachments);
  return text ? `${text}\n\n${extra}` : extra;
}

// The title a message with attachments gives its new session: what was typed, else the first
// file's name; never the files' text, which the stored message carries after the typed words. As
// long as the backend's own titles (60 characters, then "…").
export const title_length = 60;
export function sessionTitle(text: string, attachments: Attachment[]): string {
  const first = attachments[0];
  const words = text.trim() || (first ? first.name || summaries([first])[0].name : "");
  const characters = [...words];
  return characters.length > title_length ? `${characters.slice(0, title_length).join("")}…` : words;
}

export function summaries(attachments: Attachment[]): AttachmentSummary[] {
  return attachments.map((a) => {
    if (a.kind === "image") return { name: a.name || "图片", kind: "image" };
    if (a.kind === "text") {
      const truncated = a.url.length > text_limit;
      return { name: a.name || "文本文件", kind: "text", chars: Math.min(a.url.length, text_limit), truncated, ...(truncated ? { originalChars: a.url.length } : {}) };
    }
    return { name: a.name || "文件", kind: "binary" };
  });
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// A text file's block: its marker line and its text, which runs to its cut note, to the next
// attachment or to the end. The attachments follow the typed text, so nothing typed comes after
// a block, and a file's own blank lines stay inside it.
const textBlock = (name: string) =>
  new RegExp(`\\n*--- 文件 ${escape(name)} ---\\n([\\s\\S]*?)(?=\\n*\\[… 已截断|\\n+--- 文件 .+ ---\\n|\\n(?:\\[文件: |!\\[截图\\]\\()|$)`);

// The message as shown: each named text file's block, the cut notes and the binary markers removed.
export function shownContent(content: string, files: AttachmentSummary[]): string {
  let shown = content;
  for (const file of files) {
    if (file.kind === "text" && file.name) shown = shown.replace(textBlock(file.name), "");
    if (file.kind === "binary" && file.name) shown = shown.split(binaryMarker(file.name)).join("");
  }
  return shown.replace(/\n*\[… 已截断[^\]]*\]/g, "").trim();
}

// The attachments a stored message carries, read back from its text in the order they were sent:
// the stored conversation keeps the content only, and without its summaries a reloaded message
// would show every file's text. Each marker is one file, so two files of one name are two cards; a
// binary marker inside a text file's block is that file's text, not an attachment.
export function attachedFiles(content: string): AttachmentSummary[] {
  const found: { at: number; file: AttachmentSummary }[] = [];
  const blocks: [number, number][] = [];
  for (const marker of content.matchAll(/(?:^|\n)--- 文件 (.+) ---\n/g)) {
    const name = marker[1];
    const block = textBlock(name).exec(content.slice(marker.index));
    if (!block) continue;
    const start = marker.index + block.index;
    const end = start + block[0].length;
    blocks.push([start, end]);
    const chars = block[1].length;
    const original = /^\n*\[… 已截断，原文件共 (\d+) 字/.exec(content.slice(end));
    found.push({
      at: start,
      file: original ? { name, kind: "text", chars, truncated: true, originalChars: Number(original[1]) } : { name, kind: "text", chars, truncated: false },
    });
  }
  for (const marker of content.matchAll(/\[文件: ([^\]\n—]+)\]/g)) {
    if (blocks.some(([start, end]) => marker.index >= start && marker.index < end)) continue;
    found.push({ at: marker.index, file: { name: marker[1], kind: "binary" } });
  }
  return found.sort((a, b) => a.at - b.at).map((entry) => entry.file);
}

export function cardText(file: AttachmentSummary): string {
  if (file.kind === "binary") return "附件 · 不会发送给 AI";
  if (file.truncated) return `截断发送 · ${file.chars} / ${file.originalChars} 字`;
  return `${file.chars} 字`;
}
