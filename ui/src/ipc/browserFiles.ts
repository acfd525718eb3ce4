import { command } from "./commands";
import { inDesktopWindow } from "./transport";

// Files in a browser tab, which has no open or save dialog of the program's: the browser's own
// picker and the chosen file's bytes (a browser gives a page a file's content, never its path), and
// downloads, which the browser puts in its own downloads folder.

// The files the user chose, none when they cancelled.
export function pickInBrowser(options: { multiple?: boolean; accept?: string } = {}): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = options.multiple ?? false;
    if (options.accept) input.accept = options.accept;
    input.addEventListener("change", () => resolve([...(input.files ?? [])]), { once: true });
    input.addEventListener("cancel", () => resolve([]), { once: true });
    input.click();
  });
}

// The file as a data URL ("data:TYPE;base64,…").
export const readDataUrl = (file: File) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(reader.error?.message || "无法读取文件"));
    reader.readAsDataURL(file);
  });

// The file's bytes in Base64.
export async function readBase64(file: File) {
  const encoded = await readDataUrl(file);
  return encoded.slice(encoded.indexOf(",") + 1);
}

// Base64 bytes as a Blob of `type`.
export function base64Blob(data: string, type: string) {
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return new Blob([bytes], { type });
}

// Has the browser download `content` as `name`.
export function downloadInBrowser(name: string, content: Blob) {
  const url = URL.createObjectURL(content);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export const folder_path_question = "浏览器模式下无法打开文件夹对话框，请输入文件夹的完整路径（运行本程序的电脑上的路径）";

// A folder of the computer the program runs on: the program's folder dialog, or in a browser tab,
// where that refuses and a page never learns a folder's path, the path the user types. None when
// they cancel.
export async function chooseFolder(): Promise<string | null> {
  try {
    return await command<string | null>("pick_folder");
  } catch (failure) {
    if (inDesktopWindow()) throw failure;
    return window.prompt(folder_path_question)?.trim() || null;
  }
}
