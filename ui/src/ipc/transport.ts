// How calls and events travel between the page and the backend. Two bridges can load the page:
// the desktop window (WebKit script messages) and the loopback browser bridge (HTTP + WebSocket).
import { CommandError } from "./errors";

export type EventMessage = { event: string; payload: unknown };

export interface Transport {
  // Resolves with the command's value; rejects with CommandError.
  call(cmd: string, args: object): Promise<unknown>;
  // Starts delivering every event the backend sends to this page. Called at most once; resolves
  // once events can arrive (or the first attempt failed), so a caller that listens and then calls
  // the command that emits does not miss the first events.
  subscribe(deliver: (message: EventMessage) => void): Promise<void>;
  // The label of the window this page lives in.
  readonly window: string;
}

// Set by the desktop window before the page's scripts run.
export type WebkitBridge = {
  transport: "webkit";
  key: string;
  window: string;
  onReply: ((id: number, ok: boolean, valueOrError: unknown) => void) | null;
  onEvent: ((message: EventMessage) => void) | null;
};

type WebkitWindow = Window & {
  __ORVANE__?: WebkitBridge;
  webkit?: { messageHandlers: { orvane: { postMessage(message: string): void } } };
};

// Desktop window: {id, cmd, args, key} posted as JSON text; the window answers through
// `onReply(id, ok, valueOrError)` and sends events through `onEvent({event, payload})`.
export function webkitTransport(host: WebkitWindow): Transport {
  const bridge = host.__ORVANE__!;
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: CommandError) => void }>();
  let nextId = 1;
  bridge.onReply = (id, ok, valueOrError) => {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(valueOrError);
    else waiting.reject(new CommandError(String(valueOrError)));
  };
  return {
    window: bridge.window,
    call(cmd, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        host.webkit!.messageHandlers.orvane.postMessage(JSON.stringify({ id, cmd, args, key: bridge.key }));
      });
    },
    async subscribe(deliver) {
      bridge.onEvent = deliver;
    },
  };
}

export type BrowserPeers = {
  location: Pick<Location, "search" | "host" | "protocol">;
  fetch: typeof fetch;
  WebSocket: new (url: string) => WebSocket;
  setTimeout: (callback: () => void, ms: number) => unknown;
};

const lostConnection = "与后端的连接已断开";
// The page's own event (never the backend's) for the event socket lost and found again:
// {connected: boolean}.
export const connection_event = "orvane-connection";
const maxReconnectDelay = 5000;
// How long a reply waits for the events sent before it when the socket has fallen silent.
const eventCatchUpLimit = 3000;

// Browser bridge: the key from GET /ipc/bootstrap, calls by POST /ipc/invoke, events over the
// WebSocket /ipc/events, reconnecting after a drop. The cookie set by the start link authenticates
// every request, so all of them stay same-origin.
// Replies and events travel on different connections, so a reply could overtake the events its
// command sent first. Every event is numbered ({seq}); a socket starts with {seq} alone, and a reply
// names the last event sent to this window before it ({after}). The reply is handed out once that
// event has been delivered (or the socket is gone).
type Numbered = EventMessage & { seq?: number };

export function browserTransport(peers: BrowserPeers): Transport {
  const label = new URLSearchParams(peers.location.search).get("window") || "main";
  let seen = -1; // the highest number delivered on the current socket; -1 while there is none
  let waiting: { after: number; release: () => void }[] = [];
  const releaseCaughtUp = (all: boolean) => {
    const still: typeof waiting = [];
    for (const waiter of waiting) (all || seen >= waiter.after ? waiter.release() : still.push(waiter));
    waiting = still;
  };
  const caughtUp = (after: number) =>
    seen < 0 || seen >= after
      ? Promise.resolve()
      : new Promise<void>((resolve) => {
          const waiter = { after, release: resolve };
          waiting.push(waiter);
          peers.setTimeout(() => {
            waiting = waiting.filter((other) => other !== waiter);
            resolve();
          }, eventCatchUpLimit);
        });
  let key: Promise<string> | undefined;
  const fetchKey = () => {
    key ??= peers
      .fetch(`/ipc/bootstrap?window=${encodeURIComponent(label)}`, { credentials: "same-origin" })
      .then(async (response) => {
        if (!response.ok) throw new CommandError(`${lostConnection} (HTTP ${response.status})`);
        return ((await response.json()) as { key: string }).key;
      })
      .catch((failure: unknown) => {
        key = undefined; // the next call asks again
        throw failure instanceof CommandError ? failure : new CommandError(lostConnection);
      });
    return key;
  };
  return {
    window: label,
    async call(cmd, args) {
      const invokeKey = await fetchKey();
      let response: Response;
      try {
        response = await peers.fetch("/ipc/invoke", {
          method: "POST",
          credentials: "same-origin",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ cmd, args, window: label, key: invokeKey }),
        });
      } catch {
        throw new CommandError(lostConnection);
      }
      if (!response.ok) throw new CommandError(`${lostConnection} (HTTP ${response.status})`);
      const reply = (await response.json()) as { ok: boolean; value?: unknown; error?: string; after?: number };
      if (typeof reply.after === "number") await caughtUp(reply.after);
      if (!reply.ok) throw new CommandError(String(reply.error));
      return reply.value ?? null;
    },
    subscribe(deliver) {
      const scheme = peers.location.protocol === "https:" ? "wss:" : "ws:";
      const url = `${scheme}//${peers.location.host}/ipc/events?window=${encodeURIComponent(label)}`;
      let delay = 250;
      let ready: () => void = () => {};
      const first = new Promise<void>((resolve) => (ready = resolve));
      // A drop whose next connect fails too means the program has ended (or its address has gone):
      // the page is told once, and told again when a socket opens after all.
      let opened = false;
      let everOpened = false;
      let lost = false;
      const connect = () => {
        const socket = new peers.WebSocket(url);
        opened = false;
        socket.onopen = () => {
          seen = 0; // connected: the socket's first message says where its numbers start
          delay = 250;
          opened = true;
          if (lost) {
            lost = false;
            deliver({ event: connection_event, payload: { connected: true } });
          }
          ready();
        };
        socket.onmessage = (message: MessageEvent) => {
          try {
            // Events queued together arrive as one array of them, in order.
            const parsed = JSON.parse(String(message.data)) as Numbered | Numbered[];
            for (const one of Array.isArray(parsed) ? parsed : [parsed]) {
              if (typeof one.event === "string") deliver({ event: one.event, payload: one.payload });
              if (typeof one.seq === "number") seen = Math.max(seen, one.seq);
            }
            releaseCaughtUp(false);
          } catch (failure) {
            console.error("unreadable event", failure);
          }
        };
        socket.onclose = () => {
          seen = -1; // events sent while no socket listens are gone: no reply waits for them
          releaseCaughtUp(true);
          if (!opened && !lost && everOpened) {
            lost = true;
            deliver({ event: connection_event, payload: { connected: false } });
          }
          if (opened) everOpened = true;
          ready();
          peers.setTimeout(connect, delay);
          delay = Math.min(delay * 2, maxReconnectDelay);
        };
      };
      connect();
      return first;
    },
  };
}

// Whether the page runs in the program's own window rather than in a browser tab (browser mode),
// where the program can open no dialog of its own.
export const inDesktopWindow = (host: Window = window) => (host as WebkitWindow).__ORVANE__?.transport === "webkit";

// The transport of the bridge that loaded this page.
export function detectTransport(host: Window): Transport {
  if (inDesktopWindow(host)) return webkitTransport(host as WebkitWindow);
  return browserTransport({
    location: host.location,
    fetch: host.fetch.bind(host),
    WebSocket: (host as Window & typeof globalThis).WebSocket,
    setTimeout: (callback, ms) => host.setTimeout(callback, ms),
  });
}
