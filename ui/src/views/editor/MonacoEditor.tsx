// The Monaco editor, bundled: its core, the contributions the editor uses and the highlighting of
// the ten languages, with its one worker built by Vite. Nothing is fetched from a network
// (`loader.config` hands the bundled copy to the React wrapper). Loaded only when an editor opens.
import { useEffect, useRef } from "react";
import Editor, { loader } from "@monaco-editor/react";
import * as monaco from "monaco-editor/editor/editor.api";
import "monaco-editor/editor/contrib/find/browser/findController";
import "monaco-editor/editor/contrib/folding/browser/folding";
import "monaco-editor/editor/contrib/bracketMatching/browser/bracketMatching";
import "monaco-editor/editor/contrib/clipboard/browser/clipboard";
import "monaco-editor/editor/contrib/comment/browser/comment";
import "monaco-editor/editor/contrib/contextmenu/browser/contextmenu";
import "monaco-editor/editor/contrib/hover/browser/hoverContribution";
import "monaco-editor/editor/contrib/linesOperations/browser/linesOperations";
import "monaco-editor/editor/contrib/wordHighlighter/browser/wordHighlighter";
import "monaco-editor/editor/browser/coreCommands";
import "monaco-editor/languages/definitions/html/register";
import "monaco-editor/languages/definitions/css/register";
import "monaco-editor/languages/definitions/javascript/register";
import "monaco-editor/languages/definitions/typescript/register";
import "monaco-editor/languages/definitions/python/register";
import "monaco-editor/languages/definitions/shell/register";
import "monaco-editor/languages/definitions/rust/register";
import "monaco-editor/languages/definitions/go/register";
import "monaco-editor/languages/definitions/markdown/register";
import EditorWorker from "monaco-editor/editor/editor.worker?worker";

(self as unknown as { MonacoEnvironment: unknown }).MonacoEnvironment = { getWorker: () => new EditorWorker() };
loader.config({ monaco });
// git's patches: headers, hunks, added and removed lines.
monaco.languages.register({ id: "diff" });
monaco.languages.setMonarchTokensProvider("diff", {
  tokenizer: {
    root: [
      // Each rule takes the rest of the line, so every match starts a line.
      [/(diff|index|---|\+\+\+).*$/, "diff-header"],
      [/@@.*$/, "diff-hunk"],
      [/\+.*$/, "diff-inserted"],
      [/-.*$/, "diff-deleted"],
      [/.*$/, ""],
    ],
  },
});
monaco.editor.defineTheme("orvane-dark", {
  base: "vs-dark",
  inherit: true,
  rules: [
    { token: "diff-header", foreground: "7a7a96" },
    { token: "diff-hunk", foreground: "60a5fa" },
    { token: "diff-inserted", foreground: "4ade80" },
    { token: "diff-deleted", foreground: "f87171" },
  ],
  colors: {},
});
// JSON has no highlighting of its own here: JavaScript's reads it well.
const monaco_language = (language: string) => (language === "json" ? "javascript" : language);

export type EditorMark = { line: number; message: string } | null;

export default function MonacoEditor(props: {
  value: string;
  language: string;
  onChange?: (text: string) => void;
  mark?: EditorMark;
  onRun?: () => void;
  onSave?: () => void;
  readOnly?: boolean;
  fontSize?: number;
  fontFamily?: string;
}) {
  const editor = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  const keys = useRef<{ run: () => void; save: () => void }>({ run: () => {}, save: () => {} });
  keys.current = { run: props.onRun ?? (() => {}), save: props.onSave ?? (() => {}) };

  useEffect(() => {
    const instance = editor.current;
    const model = instance?.getModel();
    if (!instance || !model) return;
    if (!props.mark) {
      monaco.editor.setModelMarkers(model, "orvane-run", []);
      return;
    }
    const line = Math.min(Math.max(props.mark.line, 1), model.getLineCount());
    monaco.editor.setModelMarkers(model, "orvane-run", [
      {
        severity: monaco.MarkerSeverity.Error,
        message: props.mark.message,
        startLineNumber: line,
        startColumn: 1,
        endLineNumber: line,
        endColumn: model.getLineMaxColumn(line),
      },
    ]);
    instance.revealLineInCenter(line);
    instance.setPosition({ lineNumber: line, column: 1 });
  }, [props.mark]);

  return (
    <Editor
      height="100%"
      theme="orvane-dark"
      language={monaco_language(props.language)}
      value={props.value}
      onChange={(text) => props.onChange?.(text ?? "")}
      onMount={(instance) => {
        editor.current = instance;
        instance.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, () => keys.current.run());
        instance.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => keys.current.save());
      }}
      options={{
        fontSize: props.fontSize ?? 14,
        ...(props.fontFamily ? { fontFamily: props.fontFamily } : {}),
        readOnly: props.readOnly ?? false,
        minimap: { enabled: false },
        scrollBeyondLastLine: false,
        automaticLayout: true,
        padding: { top: 16 },
        lineNumbers: "on",
        renderLineHighlight: "all",
      }}
    />
  );
}
