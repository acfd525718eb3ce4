// A terminal widget following one backend session's events. It listens before the session's id is
// known and keeps what arrives meanwhile (the shell's first prompt comes before the id does), then
// shows only that session's output once attached.
import { listen } from "../../ipc/invoke";
import type { TerminalWidget } from "./terminalWidget";

type Output = { session_id: string; data: string };
type Exit = { session_id: string };

const early_limit = 256 * 1024; // characters kept per unattached session

export type TerminalFollower = {
  attach(sessionId: string): void;
  session(): string | null;
  stop(): void;
};

export async function followTerminal(widget: TerminalWidget, onExit: () => void): Promise<TerminalFollower> {
  let session: string | null = null;
  const early = new Map<string, string>();
  const exited = new Set<string>();
  const stops = [
    await listen<Output>("terminal_output", ({ payload }) => {
      if (payload.session_id === session) widget.write(payload.data);
      else if (session === null) {
        const kept = (early.get(payload.session_id) ?? "") + payload.data;
        early.set(payload.session_id, kept.slice(-early_limit));
      }
    }),
    await listen<Exit>("terminal_exit", ({ payload }) => {
      if (payload.session_id === session) onExit();
      else if (session === null) exited.add(payload.session_id);
    }),
  ];
  return {
    attach(sessionId) {
      session = sessionId;
      const kept = early.get(sessionId);
      if (kept) widget.write(kept);
      const ended = exited.has(sessionId);
      early.clear();
      exited.clear();
      if (ended) onExit();
    },
    session: () => session,
    stop: () => stops.forEach((stop) => stop()),
  };
}
