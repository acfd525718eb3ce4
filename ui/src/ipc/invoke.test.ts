import { afterEach, describe, expect, test, vi } from "vitest";
import { CommandError, invoke, listen, setTransportForTests } from "./invoke";
import { browserTransport, connection_event, webkitTransport, type EventMessage, type WebkitBridge } from "./transport";

afterEach(() => {
  setTransportForTests(undefined);
  vi.restoreAllMocks();
});

// The desktop window's side of the protocol: what the page posts, and the two callbacks.
function fakeWebkitWindow() {
  const posted: { id: number; cmd: string; args: object; key: string }[] = [];
  const bridge: WebkitBridge = { transport: "webkit", key: "KEY", window: "main", onReply: null, onEvent: null };
  const host = {
    __ORVANE__: bridge,
    webkit: { messageHandlers: { orvane: { postMessage: (text: string) => posted.push(JSON.parse(text)) } } },
  } as unknown as Window & { __ORVANE__: WebkitBridge };
  return { host, bridge, posted };
}

describe("desktop window", () => {
  test("posts id, command, arguments and key, and settles each call by its id", async () => {
    const { host, bridge, posted } = fakeWebkitWindow();
    setTransportForTests(webkitTransport(host));
    const first = invoke<string>("get_app_version");
    const second = invoke("plugin:fs|read_text_file", { path: "/etc/passwd" });
    expect(posted).toEqual([
      { id: 1, cmd: "get_app_version", args: {}, key: "KEY" },
      { id: 2, cmd: "plugin:fs|read_text_file", args: { path: "/etc/passwd" }, key: "KEY" },
    ]);
    bridge.onReply!(2, false, "forbidden path: /etc/passwd");
    bridge.onReply!(1, true, "0.2.1");
    bridge.onReply!(1, true, "ignored: already settled");
    await expect(first).resolves.toBe("0.2.1");
    await expect(second).rejects.toEqual(new CommandError("forbidden path: /etc/passwd"));
  });

  test("hands events to the handlers of their name until they unsubscribe", async () => {
    const { host, bridge } = fakeWebkitWindow();
    setTransportForTests(webkitTransport(host));
    const seen: unknown[] = [];
    const stop = await listen<number>("progress", (event) => seen.push(event));
    await listen("other", () => seen.push("wrong event"));
    bridge.onEvent!({ event: "progress", payload: 1 });
    stop();
    bridge.onEvent!({ event: "progress", payload: 2 });
    expect(seen).toEqual([{ event: "progress", payload: 1 }]);
  });
});

// The browser bridge's side: /ipc/bootstrap, /ipc/invoke and the events socket.
function fakeBrowser(search = "?window=skill-overlay") {
  const requests: { url: string; body?: unknown }[] = [];
  let answers: ((url: string, body: { cmd: string }) => Response)[] = [];
  const sockets: FakeSocket[] = [];
  const timers: (() => void)[] = [];
  class FakeSocket {
    onopen: (() => void) | null = null;
    onmessage: ((message: { data: string }) => void) | null = null;
    onclose: (() => void) | null = null;
    constructor(public url: string) {
      sockets.push(this);
    }
  }
  const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    const body = init?.body ? JSON.parse(String(init.body)) : undefined;
    requests.push({ url, body });
    if (url.startsWith("/ipc/bootstrap")) return json({ key: "KEY" });
    const answer = answers.shift();
    if (!answer) throw new TypeError("Failed to fetch");
    return answer(url, body);
  });
  const transport = browserTransport({
    location: { search, host: "127.0.0.1:4321", protocol: "http:" },
    fetch: fetch as unknown as typeof globalThis.fetch,
    WebSocket: FakeSocket as unknown as new (url: string) => WebSocket,
    setTimeout: (callback) => timers.push(callback),
  });
  return { transport, requests, sockets, timers, json, answer: (next: typeof answers) => (answers = next) };
}

describe("browser bridge", () => {
  test("asks the key once, then posts each call with the window label", async () => {
    const browser = fakeBrowser();
    setTransportForTests(browser.transport);
    browser.answer([
      () => browser.json({ ok: true, value: "0.2.1" }),
      () => browser.json({ ok: false, error: "Command nope not found" }),
    ]);
    await expect(invoke("get_app_version")).resolves.toBe("0.2.1");
    await expect(invoke("nope", { a: 1 })).rejects.toEqual(new CommandError("Command nope not found"));
    expect(browser.requests).toEqual([
      { url: "/ipc/bootstrap?window=skill-overlay", body: undefined },
      { url: "/ipc/invoke", body: { cmd: "get_app_version", args: {}, window: "skill-overlay", key: "KEY" } },
      { url: "/ipc/invoke", body: { cmd: "nope", args: { a: 1 }, window: "skill-overlay", key: "KEY" } },
    ]);
  });

  test.each([
    ["a refused request", (b: ReturnType<typeof fakeBrowser>) => [() => b.json("forbidden", 403)], "与后端的连接已断开 (HTTP 403)"],
    ["a dropped connection", () => [], "与后端的连接已断开"],
  ])("rejects %s with a CommandError", async (_name, answers, text) => {
    const browser = fakeBrowser("");
    setTransportForTests(browser.transport);
    browser.answer(answers(browser));
    await expect(invoke("get_app_version")).rejects.toEqual(new CommandError(text));
  });

  test("reads events from the socket of its window and reconnects after a drop", async () => {
    const browser = fakeBrowser("");
    setTransportForTests(browser.transport);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: EventMessage[] = [];
    let listening = false;
    const first = listen("tarnwell-toast", (event) => seen.push(event)).then(() => (listening = true));
    expect(browser.sockets.map((socket) => socket.url)).toEqual(["ws://127.0.0.1:4321/ipc/events?window=main"]);
    await Promise.resolve();
    expect(listening).toBe(false); // not before the socket is open
    browser.sockets[0].onopen!();
    await first;
    await listen("tarnwell-toast", () => {
      throw new Error("a failing handler does not stop the others");
    });
    browser.sockets[0].onmessage!({ data: JSON.stringify({ event: "tarnwell-toast", payload: { message: "hi" } }) });
    browser.sockets[0].onclose!();
    browser.timers.shift()!();
    browser.sockets[1].onmessage!({ data: JSON.stringify({ event: "tarnwell-toast", payload: 2 }) });
    expect(seen).toEqual([
      { event: "tarnwell-toast", payload: { message: "hi" } },
      { event: "tarnwell-toast", payload: 2 },
    ]);
    expect(browser.sockets).toHaveLength(2);
  });

  test("says the program has ended when a dropped socket cannot connect again, and that it is back once one opens", async () => {
    const browser = fakeBrowser("");
    setTransportForTests(browser.transport);
    const seen: unknown[] = [];
    const listening = listen(connection_event, (event) => seen.push(event.payload));
    browser.sockets[0].onopen!();
    await listening;
    // A drop that the next socket mends at once (an evicted socket) says nothing.
    browser.sockets[0].onclose!();
    browser.timers.shift()!();
    browser.sockets[1].onopen!();
    expect(seen).toEqual([]);
    browser.sockets[1].onclose!();
    browser.timers.shift()!();
    browser.sockets[2].onclose!(); // refused: nothing listens there any more
    browser.timers.shift()!();
    browser.sockets[3].onclose!();
    expect(seen).toEqual([{ connected: false }]);
    browser.timers.shift()!();
    browser.sockets[4].onopen!();
    expect(seen).toEqual([{ connected: false }, { connected: true }]);
  });

  test("hands out a reply only after the events sent before it, or once the socket is gone", async () => {
    const browser = fakeBrowser("");
    setTransportForTests(browser.transport);
    const order: string[] = [];
    const listening = listen<number>("chat-delta", (event) => order.push(`event ${event.payload}`));
    browser.sockets[0].onopen!();
    await listening;
    const socket = browser.sockets[0];
    socket.onmessage!({ data: JSON.stringify({ seq: 4 }) });
    browser.answer([
      () => browser.json({ ok: true, value: "done", after: 6 }),
      () => browser.json({ ok: false, error: "失败", after: 7 }),
      () => browser.json({ ok: true, value: "old", after: 3 }),
    ]);
    const answered = invoke("stream_chat").then((value) => order.push(`reply ${value}`));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(order).toEqual([]); // the reply is in, its events are not
    // Events queued together at the bridge come as one array, delivered in order.
    socket.onmessage!({ data: JSON.stringify([{ seq: 5, event: "chat-delta", payload: 1 }, { seq: 6, event: "chat-delta", payload: 2 }]) });
    await answered;
    expect(order).toEqual(["event 1", "event 2", "reply done"]);

    const failed = invoke("stream_chat").catch((error: CommandError) => order.push(`error ${error.message}`));
    await new Promise((resolve) => setTimeout(resolve, 10));
    socket.onclose!();
    await failed;
    expect(order.at(-1)).toBe("error 失败");
    await expect(invoke("get_app_version")).resolves.toBe("old"); // no socket: nothing to wait for
  });
});
