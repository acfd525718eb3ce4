// No child of the program holds anything of it but its standard streams: with the bridge's and the
// gateway's listeners open, a caller connected to each, the log written and a file open for writing that
// the program was started holding without close-on-exec (as a library's own would be), each kind
// of child the program starts (a snippet, a terminal's program, an MCP server from the dialog and from a chat's
// refresh, a plugin, a tool launched in a terminal window, npm for an install, the opener of an
// address) records the descriptors it was started with. Every one holds 0, 1 and 2 only (the
// terminal's program: the terminal), and every descriptor of the program itself is close-on-exec.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync, readlinkSync, symlinkSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { freePort } from "./loopback.mjs";
import { connect, freshHome, startOrvane } from "./orvane_process.mjs";

const lister = resolve(dirname(fileURLToPath(import.meta.url)), "../support/list_descriptors.py");

let home;
let records;
let bin;
let orvane;
let call;
let raw;
let pending;
let gatewayPort;
let inheritedFile;

const until = async (condition, ms) => {
  const deadline = Date.now() + ms;
  while (!condition() && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
  return condition();
};

// Each child's record: {label, pid, descriptors: Map(fd → target)}.
function listings() {
  return readdirSync(records)
    .filter((name) => !name.endsWith(".part"))
    .map((name) => {
      const cut = name.lastIndexOf("-");
      const descriptors = new Map(
        readFileSync(join(records, name), "utf8").split("\n").filter(Boolean).map((line) => {
          const space = line.indexOf(" ");
          return [Number(line.slice(0, space)), line.slice(space + 1)];
        }),
      );
      return { label: name.slice(0, cut), pid: Number(name.slice(cut + 1)), descriptors };
    });
}

const recordOf = (label) => listings().find((listing) => listing.label === label);
const shown = (listing) => [...listing.descriptors].map(([fd, target]) => `${fd} → ${target}`).join(", ");

// The inode of the socket listening on 127.0.0.1:`port`, from /proc/net/tcp.
function listeningInode(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  for (const line of readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields[1] === `0100007F:${hex}` && fields[3] === "0A") return fields[9];
  }
  return null;
}

// A stand-in named `name` on the program's PATH: the lister under that name.
function stub(name) {
  const path = join(bin, name);
  symlinkSync(lister, path);
  return path;
}

before(async () => {
  home = freshHome();
  records = join(home.root, "records");
  bin = join(home.root, "bin");
  mkdirSync(records);
  mkdirSync(bin);
  for (const name of ["npm", "x-terminal-emulator", "codex", "opener", "plugin-entry", "mcp-dialog", "mcp-chat", "in-terminal"])
    stub(name);

  // A signed plugin whose program is the lister.
  const keys = join(home.root, "keys");
  mkdirSync(keys);
  execFileSync("minisign", ["-G", "-f", "-W", "-p", join(keys, "trusted.pub"), "-s", join(keys, "trusted.key")], { stdio: "ignore" });
  const plugin = join(home.env.HOME, ".orvane", "plugins", "lister");
  mkdirSync(plugin, { recursive: true });
  const manifest = join(plugin, "plugin.json");
  // The signature covers the program it starts too, by its SHA-256.
  const entry = join(bin, "plugin-entry");
  const digest = createHash("sha256").update(readFileSync(entry)).digest("hex");
  writeFileSync(manifest, `${JSON.stringify({ id: "lister", name: "Lister", version: "1.0.0", capabilities: ["text"],
                                              entry, args: [], sha256: { [entry]: digest } })}\n`);
  execFileSync("minisign", ["-S", "-s", join(keys, "trusted.key"), "-m", manifest], { stdio: "ignore" });

  // Closed only by the start's own closing of descriptors: a child started any other way holds it.
  inheritedFile = join(home.root, "inherited.log");
  const inherited = openSync(inheritedFile, "a");
  orvane = await startOrvane({
    home,
    inherit: [inherited],
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      ORVANE_FD_RECORD: records,
      ORVANE_OPENER: join(bin, "opener"),
      ORVANE_PLUGIN_KEY_FILE: join(keys, "trusted.pub"),
      SHELL: "/bin/sh",
      // The launch needs a desktop to open a terminal window on; the program itself stays in the
      // browser, and the stand-in terminal never reaches a display.
      DISPLAY: ":97",
    },
  });
  closeSync(inherited);
  ({ call, raw } = await connect(orvane));
  // Callers in the middle of their requests, to the bridge and to the gateway: accepted
  // connections the program holds meanwhile.
  const halfSent = async (port) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    await new Promise((connected, failed) => socket.once("connect", connected).once("error", failed));
    socket.write(`GET /ipc/bootstrap HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
    return socket;
  };
  pending = [await halfSent(orvane.port)];
  gatewayPort = await freePort();
  await call("start_local_gateway", { upstreamBaseUrl: "http://127.0.0.1:1/v1", apiKey: "sk-e2e-descriptors", port: gatewayPort });
  pending.push(await halfSent(gatewayPort));
  for (const server of await call("get_mcp_servers")) await call("delete_mcp_server", { id: server.id });
});

after(async () => {
  for (const socket of pending ?? []) socket.destroy();
  await raw?.("stop_local_gateway").catch(() => null);
  await orvane?.stop();
  home?.remove();
});

test("every kind of child holds only its standard streams", { timeout: 60000 }, async () => {
  // A snippet.
  const snippet = await call("execute_code", {
    language: "python",
    code: `import sys\nsys.argv = ["snippet"]\nexec(open(${JSON.stringify(lister)}).read())\n`,
    timeoutSecs: 20,
  });
  assert.equal(snippet, "(无输出)");

  // A program typed into a terminal.
  const terminal = await call("create_terminal_session", { toolId: "claude-desktop" });
  await call("write_terminal", { sessionId: terminal, data: `${join(bin, "in-terminal")}\n` });

  // An MCP server started from the dialog (it must outlive the start window), and one a chat's
  // refresh connects to (it ends at once: the refresh fails, which is not what is looked at here).
  await call("add_mcp_server", { id: "dialog", name: "dialog", transport: "stdio", command: join(bin, "mcp-dialog"),
                                 args: JSON.stringify(["serve"]) });
  await call("start_mcp_server", { id: "dialog" });
  await call("stop_mcp_server", { id: "dialog" });
  await call("delete_mcp_server", { id: "dialog" });
  await call("add_mcp_server", { id: "chat", name: "chat", transport: "stdio", command: join(bin, "mcp-chat"), args: "[]" });
  await raw("refresh_mcp_tools");

  // A plugin listed for its tools, a tool launched in a terminal window, an install's npm, and an
  // address handed to the system's opener.
  await raw("refresh_external_plugins");
  await raw("launch_tool", { toolId: "codex" });
  await raw("install_npm_tool_with_progress", { toolId: "codex", npmPackage: "@openai/codex" });
  await call("open_url", { url: "https://example.test/" });

  const labels = ["snippet", "in-terminal", "mcp-dialog", "mcp-chat", "plugin-entry", "x-terminal-emulator", "npm", "opener"];
  assert.ok(await until(() => labels.every((label) => recordOf(label)), 20000),
            `no record from: ${labels.filter((label) => !recordOf(label)).join(", ")}`);
  await call("close_terminal", { sessionId: terminal });

  const gatewayListener = listeningInode(gatewayPort);
  const bridgeListener = listeningInode(orvane.port);
  assert.ok(gatewayListener && bridgeListener, "the program's listeners are open");
  // Every child that holds more, named at once.
  const holding = listings()
    .filter((listing) => [...listing.descriptors.keys()].join() !== "0,1,2")
    .map((listing) => `${listing.label} (${listing.pid}) holds ${shown(listing)}`);
  assert.deepEqual(holding, []);
  for (const listing of listings())
    for (const inode of [gatewayListener, bridgeListener])
      assert.ok(![...listing.descriptors.values()].includes(`socket:[${inode}]`), `${listing.label} holds a listener`);
  const typed = recordOf("in-terminal");
  assert.match(typed.descriptors.get(0), /^\/dev\/pts\/\d+$/, shown(typed));
  assert.ok([1, 2].every((fd) => typed.descriptors.get(fd) === typed.descriptors.get(0)), shown(typed));
  assert.deepEqual([...recordOf("opener").descriptors.values()], ["/dev/null", "/dev/null", "/dev/null"]);
});

// What a library starts on its own (and no close reaches) finds nothing open either: each
// descriptor of the program is marked to close at exec.
test("every descriptor the program holds is close-on-exec", () => {
  // What the program was started with beyond its streams (from whatever ran this test) is not its own.
  const target = (pid, fd) => {
    try {
      return readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      return null;
    }
  };
  const inherited = (fd) => (target(process.pid, fd) !== null && target(process.pid, fd) === target(orvane.pid, fd)) ||
                            target(orvane.pid, fd) === inheritedFile;
  const open = readdirSync(`/proc/${orvane.pid}/fd`).map(Number).filter((fd) => fd > 2 && !inherited(fd));
  const inheritable = [];
  for (const fd of open) {
    let flags;
    try {
      flags = /^flags:\s+(\d+)$/m.exec(readFileSync(`/proc/${orvane.pid}/fdinfo/${fd}`, "utf8"))[1];
    } catch {
      continue;   // closed meanwhile
    }
    if ((parseInt(flags, 8) & 0o2000000) === 0) inheritable.push(`${fd} → ${target(orvane.pid, fd)}`);
  }
  assert.ok(open.length > 5, `only ${open.length} descriptors open`);
  assert.deepEqual(inheritable, []);
});
