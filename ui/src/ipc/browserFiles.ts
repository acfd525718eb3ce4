// Files in a browser tab, which has no open dialog of the program's: the browser's own picker, and
// the chosen file's bytes (a browser gives a page a file's content, never its path).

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
