// The terminal emulator of both terminal screens: xterm.js with its fit and link add-ons, bundled.
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import "@xterm/xterm/css/xterm.css";
import "./terminalFonts.css";

const theme = {
  background: "#0a0a0f",
  foreground: "#e4e4ed",
  cursor: "#00f0ff",
  cursorAccent: "#0a0a0f",
  selectionBackground: "rgba(0,240,255,0.25)",
  black: "#000000",
  red: "#ef4444",
  green: "#22c55e",
  yellow: "#f59e0b",
  blue: "#3b82f6",
  magenta: "#a855f7",
  cyan: "#00f0ff",
  white: "#e4e4ed",
  brightBlack: "#7a7a96",
  brightRed: "#f87171",
  brightGreen: "#4ade80",
  brightYellow: "#fbbf24",
  brightBlue: "#60a5fa",
  brightMagenta: "#c084fc",
  brightCyan: "#22d3ee",
  brightWhite: "#ffffff",
};

// A Latin monospace font for the grid, then the scaled CJK face (terminalFonts.css) for wide
// characters.
export const terminal_fonts = "'Cascadia Code', 'JetBrains Mono', Consolas, 'DejaVu Sans Mono', 'Orvane Terminal CJK', monospace";

export type TerminalWidget = {
  write(text: string): void;
  line(text: string, color?: "cyan" | "green" | "yellow" | "red" | "grey"): void;
  onData(handler: (data: string) => void): void;
  fit(): { cols: number; rows: number };
  dispose(): void;
};

const colors = { cyan: "36", green: "32", yellow: "33", red: "31", grey: "90" };

export function createTerminalWidget(host: HTMLElement): TerminalWidget {
  const terminal = new Terminal({
    cursorBlink: true,
    fontSize: 14,
    fontFamily: terminal_fonts,
    scrollback: 10000,
    theme,
  });
  const fitter = new FitAddon();
  terminal.loadAddon(fitter);
  terminal.loadAddon(new WebLinksAddon());
  terminal.open(host);
  const fit = () => {
    try {
      fitter.fit();
    } catch {
      // a host without a size yet: keep the current size
    }
    return { cols: terminal.cols, rows: terminal.rows };
  };
  fit();
  return {
    write: (text) => terminal.write(text),
    line: (text, color) => terminal.writeln(color ? `\x1b[${colors[color]}m${text}\x1b[0m` : text),
    onData: (handler) => void terminal.onData(handler),
    fit,
    dispose: () => terminal.dispose(),
  };
}
