// The one door to the backend: `invoke` a command or facility, `listen` to an event. It works over
// whichever bridge loaded the page (the desktop window or the loopback browser bridge).
import { CommandError } from "./errors";
import { detectTransport, type EventMessage, type Transport } from "./transport";

export { CommandError };
export type { EventMessage };

// The ipc layer's own state: the bridge, picked on first use, and the page's event handlers.
let transport: Transport | undefined;
let subscribed: Promise<void> | undefined;
const handlers = new Map<string, Set<(message: EventMessage) => void>>();

function current(): Transport {
  transport ??= detectTransport(window);
  return transport;
}

function deliver(message: EventMessage) {
  for (const handler of [...(handlers.get(message.event) ?? [])]) {
    try {
      handler(message);
    } catch (failure) {
      console.error(`handler of ${message.event} failed`, failure);
    }
  }
}

// Calls a backend command ("get_app_version") or facility ("plugin:window|show") with one object
// of arguments. Resolves with the answer's value; rejects with CommandError.
export function invoke<T>(cmd: string, args: object = {}): Promise<T> {
  let pending: Promise<unknown>;
  try {
    pending = current().call(cmd, args);
  } catch (failure) {
    return Promise.reject(failure instanceof CommandError ? failure : new CommandError(String(failure)));
  }
  return pending as Promise<T>;
}

// Calls `handler` with {event, payload} for every backend event of that name, until the resolved
// function is called.
export async function listen<T>(
  event: string,
  handler: (event: { event: string; payload: T }) => void,
): Promise<() => void> {
  subscribed ??= current().subscribe(deliver);
  const wrapped = handler as (message: EventMessage) => void;
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(wrapped);
  await subscribed;
  return () => {
    handlers.get(event)?.delete(wrapped);
  };
}

// The label of the window this page lives in ("main", "skill-overlay").
export function currentWindowLabel(): string {
  return current().window;
}

// Tests only: replaces the bridge and forgets every handler.
export function setTransportForTests(replacement: Transport | undefined) {
  transport = replacement;
  subscribed = undefined;
  handlers.clear();
}
