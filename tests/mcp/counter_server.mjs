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
// Each start appends its process id to the file MCP_STARTS_FILE, and each call "call {tool}" and
// each notifications/cancelled "cancelled {requestId} {reason}" to MCP_EVENTS_FILE, when those are set. With
// MCP_EXIT_AT_ONCE set it ends with code 3 right after its start is recorded: a server that fails;
// with MCP_EXIT_FIRST_START naming a file that does not exist yet, it makes the file and ends so,
// once. With MCP_NEVER_ANSWER set it reads its input and answers nothing: a server that hangs.
import { appendFileSync, existsSync, writeFileSync } from "node:fs";
import readline from "node:readline";

if (process.env.MCP_STARTS_FILE) appendFileSync(process.env.MCP_STARTS_FILE, `${process.pid}\n`);
if (process.env.MCP_EXIT_AT_ONCE) process.exit(3);
if (process.env.MCP_EXIT_FIRST_START && !existsSync(process.env.MCP_EXIT_FIRST_START)) {
  writeFileSync(process.env.MCP_EXIT_FIRST_START, "");
  process.exit(3);
}

let count = 0;
const tools = ["count", "sleep", "grow", "later", "pid", "die"];
const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");
const answer = (id, text) => send({ jsonrpc: "2.0", id, result: { content: [{ type: "text", text: String(text) }] } });
const grow = () => {
  if (!tools.includes("extra")) tools.push("extra");
  send({ jsonrpc: "2.0", method: "notifications/tools/list_changed" });
};

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  if (process.env.MCP_NEVER_ANSWER) return;
  const message = JSON.parse(line);
  if (message.id === "later" && message.method === undefined && message.result) return grow();
  switch (message.method) {
    case "initialize":
      send({ jsonrpc: "2.0", id: message.id, result: { protocolVersion: message.params.protocolVersion,
        capabilities: { tools: { listChanged: true } }, serverInfo: { name: "counter", version: "1.0.0" } } });
      break;
    case "tools/list":
      send({ jsonrpc: "2.0", id: message.id,
             result: { tools: tools.map((name) => ({ name, description: name, inputSchema: { type: "object" } })) } });
      break;
    case "tools/call": {
      const { name, arguments: args = {} } = message.params;
      if (process.env.MCP_EVENTS_FILE) appendFileSync(process.env.MCP_EVENTS_FILE, `call ${name}\n`);
      if (name === "count") answer(message.id, ++count);
      else if (name === "sleep") setTimeout(() => answer(message.id, `slept ${args.ms}`), args.ms);
      else if (name === "grow") {
        if (!tools.includes("extra")) tools.push("extra");
        answer(message.id, "grown");
        send({ jsonrpc: "2.0", method: "notifications/tools/list_changed" });
      } else if (name === "later") {
        answer(message.id, "later");
        setTimeout(() => send({ jsonrpc: "2.0", id: "later", method: "ping" }), args.ms);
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
