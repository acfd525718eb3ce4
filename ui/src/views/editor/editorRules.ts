// The code editor's rules that need no page: a file's language, the extension of a language, the
// error line in a run's output, and the preview page of HTML, CSS and JavaScript tabs.

export type EditorLanguage =
  | "html"
  | "css"
  | "javascript"
  | "typescript"
  | "python"
  | "shell"
  | "rust"
  | "go"
  | "json"
  | "markdown";

// The language select, in its order.
export const editor_languages: { id: EditorLanguage; label: string }[] = [
  { id: "html", label: "HTML" },
  { id: "css", label: "CSS" },
  { id: "javascript", label: "JS" },
  { id: "typescript", label: "TS" },
  { id: "python", label: "Python" },
  { id: "shell", label: "Shell" },
  { id: "rust", label: "Rust" },
  { id: "go", label: "Go" },
  { id: "json", label: "JSON" },
  { id: "markdown", label: "Markdown" },
];

const by_extension: Record<string, EditorLanguage> = {
  py: "python",
  sh: "shell",
  bash: "shell",
  js: "javascript",
  ts: "typescript",
  html: "html",
  htm: "html",
  css: "css",
  rs: "rust",
  go: "go",
  json: "json",
  md: "markdown",
  markdown: "markdown",
};

const extension_of: Record<EditorLanguage, string> = {
  html: "html",
  css: "css",
  javascript: "js",
  typescript: "ts",
  python: "py",
  shell: "sh",
  rust: "rs",
  go: "go",
  json: "json",
  markdown: "md",
};

// The language of a file name; a name without a known extension is told by its text.
export function languageOf(name: string, text = ""): EditorLanguage {
  const dot = name.lastIndexOf(".");
  const known = dot >= 0 ? by_extension[name.slice(dot + 1).toLowerCase()] : undefined;
  if (known) return known;
  return /function|const|let/.test(text) ? "javascript" : "python";
}

export const extensionOf = (language: EditorLanguage) => extension_of[language];

// The name with its extension replaced by the language's ("a.py" as JS is "a.js").
export function renameFor(name: string, language: EditorLanguage): string {
  const dot = name.lastIndexOf(".");
  return `${dot > 0 ? name.slice(0, dot) : name}.${extension_of[language]}`;
}

// The name of a tab opened with code: "untitled." and the extension.
export function untitledName(language: string): string {
  const known = editor_languages.find((entry) => entry.id === language);
  return `untitled.${known ? extension_of[known.id] : language || "txt"}`;
}

export const is_previewed = (language: EditorLanguage) => language === "html" || language === "css" || language === "javascript";

export const looksLikeError = (output: string) => /STDERR:|Traceback|Error:/.test(output);

// The line a run's output blames, with the text its mark carries; none when no line is named.
export function errorLine(output: string, language: string): { line: number; message: string } | null {
  // The deepest frame of the snippet itself, else the first frame named.
  const frames = [...output.matchAll(/File "([^"]*)", line (\d+)/g)].map((match) => ({ file: match[1], 1: match[2] }));
  const traceback = frames.filter((frame) => frame.file.includes("orvane_py_")).pop() ?? frames[0];
  // "/tmp/…/orvane_sh_x.sh: 3: …" (sh) and "script.bat:3:" name the line after the script.
  const script = /\.(?:sh|bat):\s*(\d+):/.exec(output);
  const plain = /\bline[:\s]+(\d+)/i.exec(output);
  const found = traceback ?? script ?? plain;
  if (!found) return null;
  const lines = output.split("\n");
  const first = language === "python" ? (lines.find((line) => line.trim()) ?? "") : (lines[0] ?? "");
  return { line: Number(found[1]), message: first.trim().slice(0, 120) };
}

// The page the preview frame shows: the file's text, and a log area fed by the page's console
// and its uncaught errors. The area sits beside the body, so a script replacing the body keeps it.
export function previewDocument(language: EditorLanguage, text: string, dark: boolean): string {
  const ground = dark ? "background:#1e1e1e;color:#e0e0e0" : "background:#ffffff;color:#333333";
  const log = `<div id="orvane-log" style="position:fixed;left:0;right:0;bottom:0;max-height:120px;overflow:auto;font:12px monospace;background:rgba(0,0,0,0.75)"></div>
<script>(function(){var area=document.getElementById("orvane-log");document.documentElement.appendChild(area);var colors={log:"#00f0ff",warn:"#ffd93d",error:"#ff6b6b"};
function show(kind,parts){var line=document.createElement("div");line.style.color=colors[kind];line.textContent="["+kind+"] "+Array.prototype.map.call(parts,function(p){try{return typeof p==="string"?p:JSON.stringify(p)}catch(e){return String(p)}}).join(" ");area.appendChild(line);area.scrollTop=area.scrollHeight;}
["log","warn","error"].forEach(function(kind){var original=console[kind];console[kind]=function(){show(kind,arguments);original.apply(console,arguments);};});
window.addEventListener("error",function(event){show("error",[event.message]);});})();</script>`;
  const head = `<meta charset="utf-8"><style>body{margin:0;padding:12px;font-family:system-ui,sans-serif;${ground}}</style>`;
  // Closing tags inside the text must not end the element that carries it.
  const safe = (value: string, tag: string) => value.replace(new RegExp(`</${tag}`, "gi"), `<\\/${tag}`);
  if (language === "css")
    return `<!DOCTYPE html><html><head>${head}<style>${safe(text, "style")}</style></head><body><h1>CSS 预览</h1><p>段落文本 <a href="#">链接</a></p><button>按钮</button>${log}</body></html>`;
  if (language === "javascript")
    return `<!DOCTYPE html><html><head>${head}</head><body>${log}<script>${safe(text, "script")}</script></body></html>`;
  return `<!DOCTYPE html><html><head>${head}${log}</head><body>${text}</body></html>`;
}
