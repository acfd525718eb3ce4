// Browser mode side by side with plain baselines, in one run: the time to the address line against
// `python3 -c pass`, a command through the bridge (/ipc/invoke) against a plain loopback HTTP round
// trip made by the same client, and the memory once started and idle against the aim of 25 MB: the
// resident set, the private dirty pages (what the program itself wrote: heap, stacks, data) and the
// private clean pages (file pages only this process maps, its own code among them), each as
// /proc/PID/smaps_rollup gives it. Prints one `RATIO name ours baseline unit baseline…` line per figure.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { connect, startOrvane } from "../../tests/e2e/orvane_process.mjs";

const starts = 5;
const plainServer = `
  const answer = process.argv[1];
  const server = require("node:http").createServer((request, response) => {
    request.resume();
    request.on("end", () => response.writeHead(200, { "Content-Type": "application/json" }).end(answer));
  });
  server.listen(0, "127.0.0.1", () => console.log(server.address().port));
`;
const roundTrips = 1000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function ratio(name, ours, baseline, unit, what) {
  console.log(`RATIO ${name} ${ours.toFixed(2)} ${baseline.toFixed(2)} ${unit} ${what}`);
}

function runMs(argv) {
  const started = performance.now();
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), { stdio: "ignore" });
    child.on("error", reject);
    child.on("exit", () => resolve(performance.now() - started));
  });
}

// Sequential round trips of `call`, after a warm-up: the median in microseconds.
async function roundTripUs(call) {
  for (let i = 0; i < 50; ++i) await call();
  const times = [];
  for (let i = 0; i < roundTrips; ++i) {
    const started = performance.now();
    await call();
    times.push((performance.now() - started) * 1000);
  }
  return median(times);
}

// The resident set and the private dirty and private clean pages of a process, in MB, from smaps_rollup.
function memoryMb(pid) {
  const field = (text, name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0) / 1024;
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return { resident: field(rollup, "Rss"), privateDirty: field(rollup, "Private_Dirty"), privateClean: field(rollup, "Private_Clean") };
}

async function waitUntilIdle(pid) {
  // Start-up work (migrations, job loading) settles within a moment; wait until the CPU time stops moving.
  const cpu = () => readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ").slice(11, 13).map(Number).reduce((a, b) => a + b);
  const deadline = Date.now() + 10000;
  let last = cpu();
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    const now = cpu();
    if (now === last || Date.now() > deadline) return;
    last = now;
  }
}

const startTimes = [];
for (let i = 0; i < starts; ++i) {
  const started = performance.now();
  const orvane = await startOrvane();
  startTimes.push(performance.now() - started);
  await orvane.stop();
}
const pythonTimes = [];
for (let i = 0; i < starts; ++i) pythonTimes.push(await runMs(["python3", "-c", "pass"]));
ratio("start_up", median(startTimes), median(pythonTimes), "ms", "python3 -c pass");

const orvane = await startOrvane();
try {
  await waitUntilIdle(orvane.pid);
  const idle = memoryMb(orvane.pid);
  ratio("idle_resident", idle.resident, 25, "MB", "aim");
  ratio("idle_private_dirty", idle.privateDirty, 25, "MB", "aim");
  ratio("idle_private_clean", idle.privateClean, 25, "MB", "aim");

  const bridge = await connect(orvane);
  let plainUs = 0;
  const bridgeUs = await roundTripUs(() => bridge.call("get_app_version"));
  // The baseline server is its own node process answering the same body, as the program is its own.
  const version = JSON.stringify(await bridge.raw("get_app_version"));
  const plain = spawn("node", ["-e", plainServer, version], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    const port = await new Promise((resolve) => plain.stdout.once("data", (chunk) => resolve(Number(chunk))));
    const url = `http://127.0.0.1:${port}/ipc/invoke`;
    const body = JSON.stringify({ cmd: "get_app_version", args: {}, window: "main" });
    plainUs = await roundTripUs(async () => (await fetch(url, { method: "POST", body })).json());
  } finally {
    plain.kill();
  }
  ratio("command_round_trip", bridgeUs, plainUs, "us", "loopback HTTP (node)");
} finally {
  await orvane.stop();
}
