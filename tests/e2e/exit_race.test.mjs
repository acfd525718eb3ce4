// The exit waits for what its own threads still do: MCP servers that take a moment to end after
// SIGTERM are watched to their end, and each watcher records it (the row no longer running, the
// identities file without it) before anything those records use is torn down; terminals' readers
// still sending output end first too. `make sanitize` runs
// this file against the sanitized build too, where any report at the exit fails it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { connect as connectSocket } from "node:net";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { connect, startOrvane } from "./orvane_process.mjs";

const counterServer = resolve(dirname(fileURLToPath(import.meta.url)), "../mcp/counter_server.mjs");

const dataFolder = (home) => join(home.env.XDG_DATA_HOME, "com.orvane.app");
const sanitizerReport = /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer|SUMMARY: \w+Sanitizer/;

const until = async (condition, ms) => {
  const deadline = Date.now() + ms;
  while (!condition() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  return condition();
};

// The rows' process columns as the program left them: "id running pid" a line.
function processColumns(home) {
  const script =
    "import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n" +
    "for r in c.execute('select id, running, pid from mcp_servers order by id'): print(*r)\n";
  return execFileSync("python3", ["-c", script, join(dataFolder(home), "tarnwell.db")], { encoding: "utf8" }).trim();
}

test("SIGTERM while MCP servers are still ending waits for their watchers", { timeout: 120000 }, async () => {
  const orvane = await startOrvane();
  try {
    const { call } = await connect(orvane);
    // Ends a moment after SIGTERM, inside the children's grace, so its watcher records the end
    // while the exit runs.
    const server = join(orvane.home.root, "slow_end.sh");
    writeFileSync(server, "trap 'sleep 0.8; exit 0' TERM\nwhile :; do sleep 0.05; done\n");
    for (const row of await call("get_mcp_servers")) await call("delete_mcp_server", { id: row.id });
    const ids = Array.from({ length: 16 }, (_, i) => `slow${String(i).padStart(2, "0")}`);
    for (const id of ids)
      await call("add_mcp_server", { id, name: id, transport: "stdio", command: "sh", args: JSON.stringify([server]) });
    const started = await Promise.all(ids.map((id) => call("start_mcp_server", { id })));
    for (const answer of started) assert.match(answer, /已启动/);
    assert.equal(processColumns(orvane.home).split("\n").filter((line) => / 1 \d+$/.test(line)).length, ids.length);
    // Terminals whose readers still send their output while the exit runs.
    for (let i = 0; i < 2; ++i) {
      const terminal = await call("create_terminal_session", { toolId: "claude-desktop" });
      await call("write_terminal", { sessionId: terminal, data: "while :; do echo tick; sleep 0.01; done\n" });
    }

    process.kill(orvane.pid, "SIGTERM");
    // A sanitized build is slower: its own time bound, the same outcome.
    assert.ok(await until(() => orvane.exitCode() !== null || orvane.signalCode() !== null, 30000), "did not end");
    assert.doesNotMatch(orvane.errors(), sanitizerReport);
    assert.equal(orvane.signalCode(), null, orvane.errors());
    assert.equal(orvane.exitCode(), 0, orvane.errors());
    assert.doesNotMatch(orvane.output(), /still run after the exit's grace/);
    // Every watcher recorded its server's end before the program was gone.
    assert.deepEqual(JSON.parse(readFileSync(join(dataFolder(orvane.home), "mcp_processes.json"), "utf8")), {});
    assert.equal(processColumns(orvane.home), ids.map((id) => `${id} 0 None`).join("\n"));
  } finally {
    await orvane.stop();
  }
});

// Opens the main window's event socket as its page does and keeps it open: the socket once the
// bridge has taken it.
function openPageSocket(orvane) {
  return new Promise((resolve, reject) => {
    const socket = connectSocket(orvane.port, "127.0.0.1");
    let head = "";
    socket.on("error", reject);
    socket.on("connect", () =>
      socket.write(`GET /ipc/events?window=main HTTP/1.1\r\nHost: 127.0.0.1:${orvane.port}\r\nUpgrade: websocket\r\n` +
                   `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\n` +
                   `Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:${orvane.port}\r\nX-Orvane-Token: ${orvane.token}\r\n\r\n`));
    socket.on("data", (chunk) => {
      head += chunk.toString("latin1");
      if (head.includes("\r\n\r\n")) head.startsWith("HTTP/1.1 101") ? resolve(socket) : reject(new Error(head));
    });
  });
}

const isRunning = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").startsWith("Z");
  } catch {
    return false;
  }
};

// The connections a chat's refresh keeps open to servers that only SIGKILL ends, and pages with
// their event sockets open: the exit closes every kept connection and joins its readers before it
// tears down, and lets every socket go with what its queue held.
test("SIGTERM with kept MCP connections to servers ignoring it and pages connected ends cleanly", { timeout: 120000 }, async () => {
  const orvane = await startOrvane();
  const sockets = [];
  const starts = join(orvane.home.root, "starts");
  const pids = () => (existsSync(starts) ? readFileSync(starts, "utf8").split("\n").filter(Boolean).map(Number) : []);
  try {
    const { call, raw } = await connect(orvane);
    for (const row of await call("get_mcp_servers")) await call("delete_mcp_server", { id: row.id });
    const ids = ["kept1", "kept2", "kept3"];
    for (const id of ids)
      await call("add_mcp_server", { id, name: id, transport: "stdio", command: "node", args: JSON.stringify([counterServer]),
                                     env: JSON.stringify({ MCP_STARTS_FILE: starts, MCP_IGNORE_TERM: "1" }) });
    await raw("refresh_mcp_tools");
    assert.equal(pids().length, ids.length);
    assert.ok(pids().every(isRunning), "the connections are kept");
    for (let i = 0; i < 3; ++i) sockets.push(await openPageSocket(orvane));
    // Events that the pages' queues still hold at the exit.
    for (let i = 0; i < 3; ++i) await raw("get_discovered_mcp_tools");

    process.kill(orvane.pid, "SIGTERM");
    assert.ok(await until(() => orvane.exitCode() !== null || orvane.signalCode() !== null, 30000), "did not end");
    assert.doesNotMatch(orvane.errors(), sanitizerReport);
    assert.equal(orvane.signalCode(), null, orvane.errors());
    assert.equal(orvane.exitCode(), 0, orvane.errors());
    assert.doesNotMatch(orvane.output(), /still run after the exit's grace/);
    assert.ok(await until(() => !pids().some(isRunning), 2000), `left running: ${pids().filter(isRunning)}`);
  } finally {
    for (const socket of sockets) socket.destroy();
    for (const pid of pids()) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    await orvane.stop();
  }
});
