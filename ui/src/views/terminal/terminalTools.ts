// The tools the terminal manager can start, in its order; the two GUI tools get a notice instead
// of a typed command.
export type TerminalToolEntry = { id: string; name: string; command: string; gui?: boolean };

export const terminal_tools: TerminalToolEntry[] = [
  { id: "claude-code", name: "Claude Code", command: "claude" },
  { id: "claude-desktop", name: "Claude Desktop", command: "claude-desktop", gui: true },
  { id: "codex", name: "Codex CLI", command: "codex" },
  { id: "gemini-cli", name: "Gemini CLI", command: "gemini" },
  { id: "rederi-agent", name: "Rederi Agent", command: "rederi" },
  { id: "openclaw", name: "OpenClaw", command: "openclaw" },
  { id: "opencode", name: "OpenCode", command: "opencode" },
  { id: "qoder-cli", name: "Qoder CLI", command: "qoder", gui: true },
];

export type TerminalEntry = { session_id: string; tool_id: string; tool_name: string };
