// A small MCP server over standard streams whose faults a test chooses by its first argument:
//   paged      non-UTF-8 and 256 KiB on standard error first, a ping to the client before the
//              first tools/list answer, the tools over three pages, tool "echo"
//   hang       reads and never answers
//   hang-once  as "hang" the first time (it creates the file named by the second argument), then
//              as "paged" without the noise, its first answer 1.5 s late
//   exit       ends at once with code 3
//   slow-call  initialises and lists, never answers tools/call
//   deaf       answers initialize, then stops reading its input for good (its loop blocked)
//   deaf-once  as "deaf" the first time (it creates the file named by the second argument), then
//              as "paged" without the noise
//   chatty     9 MiB on standard error, flushed before it answers initialize; then as "paged"
//   stale      before it answers initialize, answers for ids 2 to 100 nobody asked for (a tool
//              "stale"); then as "paged"
//   stuck-once the first time (it creates the file named by the second argument) its main loop
//              blocks for good on tools/call, so a ping goes unanswered too; then as "paged"
//   twice      as "paged", but answers each tools/call twice in one write: "first", then "second"
//   flood      as "paged", with a tool "flood" {signal, kib}: stops reading its input, waits for
//              the file `signal`, sends the client a ping and `kib` KiB (512 when not given) of
//              notifications with writes that block its loop while the client does not read, reads
//              again and answers "flooded"; and a tool "size" that answers the length of its
//              argument "text"
// Every mode but "hang" and a blocked loop answers the client's ping.
import { existsSync, writeFileSync, writeSync } from "node:fs";
import readline from "node:readline";

let mode = process.argv[2] ?? "paged";
if (mode === "hang-once" || mode === "stuck-once" || mode === "deaf-once") {
  const marker = process.argv[3];
  const first = { "hang-once": "hang", "stuck-once": "stuck", "deaf-once": "deaf" }[mode];
  mode = existsSync(marker) ? (mode === "hang-once" ? "late" : "quiet") : first;
  writeFileSync(marker, "");
}
const startedAt = Date.now();
if (mode === "exit") process.exit(3);

if (mode === "paged") {
  // Synchronous on a pipe: the server blocks here unless the client drains its standard error.
  process.stderr.write(Buffer.from([0xff, 0xfe, 0x0a]));
  process.stderr.write(("x".repeat(1023) + "\n").repeat(256));
}

const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");
const pages = [["alpha", "beta"], ["gamma"], ["delta"]];
let pendingList = null;

const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (mode === "hang") return;
  const late = mode === "late" ? startedAt + 1500 - Date.now() : 0;
  if (late > 0) {
    setTimeout(() => answer(line), late);
    return;
  }
  answer(line);
});

function answer(line) {
  const message = JSON.parse(line);
  if (message.method === undefined && message.id === "flood-ping") return;  // our ping answered
  if (message.id === "server-ping" && pendingList) {
    // The client answered our ping: now the first page.
    const request = pendingList;
    pendingList = null;
    send({ jsonrpc: "2.0", id: request.id, result: { tools: pages[0].map(tool), nextCursor: "1" } });
    return;
  }
  switch (message.method) {
    case "initialize":
      if (mode === "stale")
        for (let id = 2; id <= 100; ++id) send({ jsonrpc: "2.0", id, result: { tools: [tool("stale")] } });
      if (mode === "chatty") {
        const chunk = ("y".repeat(1023) + "\n").repeat(9 * 1024);
        process.stderr.write(chunk, () => send(initialized(message)));
        break;
      }
      send(initialized(message));
      if (mode === "deaf") Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
      break;
    case "tools/list": {
      const cursor = message.params?.cursor;
      if (cursor === undefined) {
        pendingList = message;
        send({ jsonrpc: "2.0", id: "server-ping", method: "ping" });
        break;
      }
      const index = Number(cursor);
      const result = { tools: pages[index].map(tool) };
      if (index + 1 < pages.length) result.nextCursor = String(index + 1);
      send({ jsonrpc: "2.0", id: message.id, result });
      break;
    }
    case "tools/call":
      if (mode === "slow-call") break;
      if (mode === "stuck") Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
      if (mode === "twice") {
        process.stdout.write([text(message.id, "first"), text(message.id, "second")].map((m) => JSON.stringify(m) + "\n").join(""));
        break;
      }
      if (message.params.name === "flood") return flood(message);
      if (message.params.name === "size") {
        send(text(message.id, "size " + String(message.params.arguments?.text ?? "").length));
        break;
      }
      send({ jsonrpc: "2.0", id: message.id, result: { content: [{ type: "text", text: "echo " + JSON.stringify(message.params.arguments ?? null) }] } });
      break;
    case "ping":
      send({ jsonrpc: "2.0", id: message.id, result: {} });
      break;
    default:
      if (message.id !== undefined)
        send({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "Method not found" } });
  }
}

function text(id, words) {
  return { jsonrpc: "2.0", id, result: { content: [{ type: "text", text: words }] } };
}

// Writes the message the way a server with a blocking output does: its loop (and so its reading)
// stops until the client has taken it all. Node's own writes to a pipe would queue it instead.
function sendBlocking(message) {
  const bytes = Buffer.from(JSON.stringify(message) + "\n");
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (let written = 0; written < bytes.length; ) {
    try {
      written += writeSync(1, bytes, written);
    } catch (error) {
      if (error.code !== "EAGAIN") throw error;
      Atomics.wait(pause, 0, 0, 5);
    }
  }
}

function flood(request) {
  process.stdin.pause();
  const waiting = setInterval(() => {
    if (!existsSync(request.params.arguments.signal)) return;
    clearInterval(waiting);
    sendBlocking({ jsonrpc: "2.0", id: "flood-ping", method: "ping" });
    const note = { jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "z".repeat(4096) } };
    const notes = Math.ceil((request.params.arguments.kib ?? 512) / 4);
    for (let i = 0; i < notes; ++i) sendBlocking(note);
    process.stdin.resume();
    send(text(request.id, "flooded"));
  }, 20);
}

function initialized(request) {
  return { jsonrpc: "2.0", id: request.id, result: { protocolVersion: request.params.protocolVersion,
    capabilities: { tools: {} }, serverInfo: { name: "scripted", version: "1.0.0" } } };
}

function tool(name) {
  return { name, description: "tool " + name, inputSchema: { type: "object", properties: {} } };
}
