// A terminal widget following one backend session's events. It listens before the session's id is
// known and keeps what arrives meanwhile (the shell's first prompt comes before the id does), then
// shows only that session's output once attached.
import { listen } from "../../ipc/invoke";
import type { TerminalWidget } from "./terminalWidget";

type Output = { session_id: string; data: string };
type Exit = { session_id: string };

const early_limit = 256 * 1024; // characters kept per unattached session

// What each running session has printed, kept from the first terminal shown on: the terminal
// manager keeps a session running while another is shown, and a terminal shown again starts with
// the screen it left instead of a blank one. A session's text goes when it exits.
const history = new Map<string, string>();
let keeping: Promise<void> | null = null;

export function keepTerminalHistory(): Promise<void> {
  keeping ??= Promise.all([
    listen<Output>("terminal_output", ({ payload }) => {
      history.set(payload.session_id, ((history.get(payload.session_id) ?? "") + payload.data).slice(-early_limit));
    }),
    listen<Exit>("terminal_exit", ({ payload }) => void history.delete(payload.session_id)),
  ]).then(() => undefined);
  return keeping;
}

export const terminalHistory = (sessionId: string) => history.get(sessionId) ?? "";

export type TerminalFollower = {
  // `replay` false: what arrived before the attach is not written (the caller wrote the session's
  // history, which holds it).
  attach(sessionId: string, replay?: boolean): void;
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
    attach(sessionId, replay = true) {
      session = sessionId;
      const kept = early.get(sessionId);
      if (kept && replay) widget.write(kept);
      const ended = exited.has(sessionId);
      early.clear();
      exited.clear();
      if (ended) onExit();
    },
    session: () => session,
    stop: () => stops.forEach((stop) => stop()),
  };
}
