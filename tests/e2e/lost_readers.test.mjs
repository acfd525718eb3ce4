// The program started as `orvane … | tee log`, `| head` or by a launcher that has since exited: the
// reader of its standard output or error stops reading, then goes, while the program is in the
// middle of a large write there. The program answers while the reader does not read, lives on once
// it has gone, and keeps answering; what it would have written there is lost.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { buildDir, connect, freshHome, orvaneEnv } from "./orvane_process.mjs";

const addressPattern = /http:\/\/127\.0\.0\.1:(\d+)\/\?token=([A-Za-z0-9_-]+)/;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the program with both streams piped here and reads its address line.
async function start(home) {
  const child = spawn(join(buildDir(), "orvane"), ["--browser", "--port", "0"], {
    env: orvaneEnv(home), stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address line within 20 s:\n${output}`)), 20000);
    const read = (chunk) => {
      output += chunk;
      const match = output.match(addressPattern);
      if (match) {
        clearTimeout(timer);
        child.stdout.off("data", read);
        // Both streams are read (and dropped) until a test stops one.
        child.stdout.resume();
        child.stderr.resume();
        resolve({ port: Number(match[1]), token: match[2] });
      }
    };
    child.stdout.on("data", read);
    child.once("exit", (code, signal) => reject(new Error(`orvane ended (${code ?? signal}) before its address:\n${output}`)));
  });
  return { child, ended, ...address };
}

// A page call with a key that is not the bridge's: the program drops it with one line on standard
// error that names the command, here a name of `size` bytes.
async function dropped(orvane, size) {
  const body = JSON.stringify({ cmd: "x".repeat(size), args: {}, window: "main", key: "not-the-key" });
  await fetch(`http://127.0.0.1:${orvane.port}/ipc/invoke`, {
    method: "POST", headers: { "X-Orvane-Token": orvane.token }, body, signal: AbortSignal.timeout(2000),
  }).catch(() => {});
}

// A command that fails is logged with its error, which names the path it was given: a line of
// about `size` bytes on standard output.
async function logged(call, size) {
  await Promise.race([call("read_file_text", { path: `/nonexistent/${"y".repeat(size)}` }).catch(() => {}), sleep(2000)]);
}

for (const stream of ["stdout", "stderr"]) {
  test(`the reader of standard ${stream === "stdout" ? "output" : "error"} going in the middle of a large write ends nothing`, async () => {
    const home = freshHome();
    const orvane = await start(home);
    try {
      const { call } = await connect(orvane);
      const write = stream === "stdout" ? () => logged(call, 3000) : () => dropped(orvane, 200 * 1024);
      // The reader stops reading: the pipe fills and the program's writes there wait.
      orvane.child[stream].pause();
      const writes = [];
      for (let i = 0; i < 40; ++i) writes.push(write());
      await Promise.race([Promise.all(writes), sleep(3000)]);
      // A reader that does not read holds no thread of the program: it answers meanwhile.
      const answered = await Promise.race([call("get_app_version").then(() => true, () => true), sleep(3000).then(() => false)]);
      assert.ok(answered, "the program does not answer while the reader does not read");
      // Then it goes, and the program writes there again.
      orvane.child[stream].destroy();
      await Promise.race([Promise.all([write(), write(), logged(call, 100)]), sleep(3000)]);
      await sleep(300);
      assert.equal(orvane.child.signalCode, null, `the program ended with ${orvane.child.signalCode}`);
      assert.equal(orvane.child.exitCode, null, `the program ended with ${orvane.child.exitCode}`);
      assert.equal(typeof (await call("get_app_version")), "string");
    } finally {
      if (orvane.child.exitCode === null && orvane.child.signalCode === null) orvane.child.kill("SIGTERM");
      await orvane.ended;
      home.remove();
    }
  });
}
