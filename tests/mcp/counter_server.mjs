// A small stateful MCP server over standard streams: its state lives in its process, so a test sees
// whether calls reach one process or each starts a new one. Tools:
//   count         answers 1, 2, 3, … (one count per process)
//   sleep {ms}    answers "slept {ms}" after ms milliseconds (other requests are answered meanwhile)
//   grow          adds the tool "extra" to its list and sends notifications/tools/list_changed
//   later {ms}    answers "later", pings the client ms milliseconds after, and once the ping is
//                 answered does what "grow" does: a server heard only between calls
//   pid           answers its process id
//   die           ends with code 3 once it has read the call, without answering: a call with a side
//                 effect that ran, on a server that then died
//   announce {count, ms}  answers "announced", then sends `count` notifications/tools/list_changed
//                 spread over ms milliseconds, and adds the tool "extra" with the last of them
//   closeinput    closes its standard input, answers "closed" and runs on without reading
// Each start appends its process id to the file MCP_STARTS_FILE, and each call "call {tool}" and
// each notifications/cancelled "cancelled {requestId} {reason}" to MCP_EVENTS_FILE, and each
// tools/list "list" to MCP_LISTS_FILE, when those are set. MCP_PROTOCOL_VERSION, when set, is the
// version it answers.
// MCP_TOOLS, a JSON array of names, lists more tools, each answering "{MCP_TAG}:{name}". With
// MCP_EXIT_AT_ONCE set it ends with code 3 right after its start is recorded: a server that fails;
// with MCP_EXIT_FIRST_START naming a file that does not exist yet, it makes the file and ends so,
// once. With MCP_NEVER_ANSWER set it reads its input and answers nothing: a server that hangs.
// With MCP_IGNORE_TERM set it ignores SIGTERM and the end of its input: only SIGKILL ends it.
import { appendFileSync, closeSync, existsSync, writeFileSync } from "node:fs";
import readline from "node:readline";

if (process.env.MCP_STARTS_FILE) appendFileSync(process.env.MCP_STARTS_FILE, `${process.pid}\n`);
if (process.env.MCP_EXIT_AT_ONCE) process.exit(3);
if (process.env.MCP_EXIT_FIRST_START && !existsSync(process.env.MCP_EXIT_FIRST_START)) {
  writeFileSync(process.env.MCP_EXIT_FIRST_START, "");
  process.exit(3);
}

if (process.env.MCP_IGNORE_TERM) {
  process.on("SIGTERM", () => {});
  setInterval(() => {}, 1 << 30);
}

let count = 0;
const named = JSON.parse(process.env.MCP_TOOLS ?? "[]");
const tools = ["count", "sleep", "grow", "later", "pid", "die", "announce", "closeinput", ...named];
const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");
const answer = (id, text) => send({ jsonrpc: "2.0", id, result: { content: [{ type: "text", text: String(text) }] } });
const grow = () => {
  if (!tools.includes("extra")) tools.push("extra");
  send({ jsonrpc: "2.0", method: "notifications/tools/list_changed" });
};

const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (process.env.MCP_NEVER_ANSWER) return;
  const message = JSON.parse(line);
  if (message.id === "later" && message.method === undefined && message.result) return grow();
  switch (message.method) {
    case "initialize":
      send({ jsonrpc: "2.0", id: message.id, result: { protocolVersion: process.env.MCP_PROTOCOL_VERSION ?? message.params.protocolVersion,
        capabilities: { tools: { listChanged: true } }, serverInfo: { name: "counter", version: "1.0.0" } } });
      break;
    case "tools/list":
      if (process.env.MCP_LISTS_FILE) appendFileSync(process.env.MCP_LISTS_FILE, "list\n");
      send({ jsonrpc: "2.0", id: message.id,
             result: { tools: tools.map((name) => ({ name, description: name, inputSchema: { type: "object" } })) } });
      break;
    case "tools/call": {
      const { name, arguments: args = {} } = message.params;
      if (process.env.MCP_EVENTS_FILE) appendFileSync(process.env.MCP_EVENTS_FILE, `call ${name}\n`);
      if (named.includes(name)) answer(message.id, `${process.env.MCP_TAG}:${name}`);
      else if (name === "count") answer(message.id, ++count);
      else if (name === "sleep") setTimeout(() => answer(message.id, `slept ${args.ms}`), args.ms);
      else if (name === "grow") {
        if (!tools.includes("extra")) tools.push("extra");
        answer(message.id, "grown");
        send({ jsonrpc: "2.0", method: "notifications/tools/list_changed" });
      } else if (name === "later") {
        answer(message.id, "later");
        setTimeout(() => send({ jsonrpc: "2.0", id: "later", method: "ping" }), args.ms);
      } else if (name === "announce") {
        answer(message.id, "announced");
        const batches = 20;
        let sent = 0;
        const timer = setInterval(() => {
          const batch = Math.ceil(args.count / batches);
          for (let i = 0; i < batch && sent < args.count; ++i, ++sent) {
            if (sent === args.count - 1 && !tools.includes("extra")) tools.push("extra");
            send({ jsonrpc: "2.0", method: "notifications/tools/list_changed" });
          }
          if (sent >= args.count) clearInterval(timer);
        }, args.ms / batches);
      } else if (name === "closeinput") {
        lines.close();
        process.stdin.destroy();
        closeSync(0);  // node keeps its standard streams' descriptors open otherwise
        answer(message.id, "closed");
        setInterval(() => {}, 1000);
      } else if (name === "pid") answer(message.id, process.pid);
      else if (name === "die") process.exit(3);
      else send({ jsonrpc: "2.0", id: message.id, error: { code: -32602, message: `no tool ${name}` } });
      break;
    }
    case "notifications/cancelled":
      if (process.env.MCP_EVENTS_FILE) appendFileSync(process.env.MCP_EVENTS_FILE, `cancelled ${message.params.requestId} ${message.params.reason}\n`);
      break;
    case "ping":
      send({ jsonrpc: "2.0", id: message.id, result: {} });
      break;
    default:
      if (message.id !== undefined) send({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "Method not found" } });
  }
});
