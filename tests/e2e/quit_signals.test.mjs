// A logout, `kill` or Ctrl+C ends the program in browser mode through its normal exit path: the loop
// quits as the tray's quit does, the program says which signal it got and ends with 0, promptly,
// and the tasks still running are cancelled, their process groups ended.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import { listenOnLoopback } from "./loopback.mjs";
import { connect, startOrvane } from "./orvane_process.mjs";

const until = async (condition, ms) => {
  const deadline = Date.now() + ms;
  while (!condition() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  return condition();
};

// Sends `signal` and checks the program ends by itself with 0 within 5 s, saying why.
async function quitWith(orvane, signal) {
  const started = Date.now();
  process.kill(orvane.pid, signal);
  await until(() => orvane.exitCode() !== null || orvane.signalCode() !== null, 10000);
  assert.equal(orvane.signalCode(), null, `ended by ${signal}:\n${orvane.output()}\n${orvane.errors()}`);
  assert.equal(orvane.exitCode(), 0, `exit code after ${signal}:\n${orvane.output()}\n${orvane.errors()}`);
  assert.ok(Date.now() - started < 5000, `took ${Date.now() - started} ms`);
  assert.match(orvane.output(), new RegExp(`${signal} received, quitting`));
}

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  test(`${signal} quits through the normal exit path`, async () => {
    const orvane = await startOrvane();
    try {
      await connect(orvane);
      await quitWith(orvane, signal);
    } finally {
      await orvane.stop();
    }
  });
}

// A pull whose remote never answers: the repository's upload-pack is a script that records its pid
// and sleeps, inside the process group the pull's git leads.
test("SIGTERM ends the process group of a task still running", async () => {
  const orvane = await startOrvane();
  let pid;
  try {
    const root = orvane.home.root;
    const remote = join(root, "remote.git");
    const work = join(root, "work");
    const pidFile = join(root, "upload-pack.pid");
    const hang = join(root, "hang.sh");
    writeFileSync(hang, `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 300\n`, { mode: 0o755 });
    mkdirSync(work);
    const git = (...args) => execFileSync("git", args, { cwd: work, env: { ...process.env, ...orvane.home.env } });
    git("init", "--bare", "-q", remote);
    git("init", "-q");
    git("remote", "add", "origin", remote);
    git("config", "remote.origin.uploadpack", hang);

    const { raw } = await connect(orvane);
    raw("git_pull", { dir: work }).catch(() => {});   // answered, if ever, by a program that is ending
    assert.ok(await until(() => existsSync(pidFile) && readFileSync(pidFile, "utf8").trim() !== "", 10000),
              "the pull's upload-pack never started");
    pid = Number(readFileSync(pidFile, "utf8").trim());

    await quitWith(orvane, "SIGTERM");
    // Gone, or a zombie left to a parent that does not reap.
    const running = () => {
      try {
        return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
      } catch {
        return false;
      }
    };
    assert.ok(!running(), `the upload-pack ${pid} outlived the program`);
  } finally {
    await orvane.stop();
    if (pid) {
      try {
        process.kill(pid, "SIGKILL");   // left over only when the test failed
      } catch {}
    }
  }
});

// Every process below the program, from /proc.
function descendants(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const [, state, parent] = stat.slice(stat.lastIndexOf(")") + 2).match(/^(\S) (\d+)/);
      if (state === "Z") continue;
      if (!children.has(Number(parent))) children.set(Number(parent), []);
      children.get(Number(parent)).push(Number(name));
    } catch {}
  }
  const found = [];
  const walk = (pid) => (children.get(pid) ?? []).forEach((child) => (found.push(child), walk(child)));
  walk(root);
  return found;
}

const isRunning = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

// A snippet that left a background child and still runs, and a tool install whose npm waits on a
// registry that accepts and never answers: nothing of either runs 2 s after the signal.
test("no child of the program outlives SIGTERM", { timeout: 60000 }, async () => {
  const silent = createServer(() => {});   // takes connections, never answers
  const { port, close } = await listenOnLoopback(silent);
  const orvane = await startOrvane({
    env: { ORVANE_NPM_REGISTRY_URL: `http://127.0.0.1:${port}`, npm_config_registry: `http://127.0.0.1:${port}/` },
  });
  let left = [];
  try {
    const { raw } = await connect(orvane);
    raw("execute_code", { language: "shell", code: "sleep 5017 &\nsleep 5018", timeoutSecs: 600 }).catch(() => {});
    raw("install_npm_tool_with_progress", { toolId: "codex", npmPackage: "@openai/codex" }).catch(() => {});
    assert.ok(await until(() => {
      const commands = descendants(orvane.pid).map((pid) => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, "utf8");
        } catch {
          return "";
        }
      });
      return commands.some((line) => line.includes("5017")) && commands.some((line) => line.includes("npm"));
    }, 20000), "the snippet or the install never started");
    left = descendants(orvane.pid);

    process.kill(orvane.pid, "SIGTERM");
    assert.ok(await until(() => orvane.exitCode() !== null || orvane.signalCode() !== null, 10000), "the program did not end");
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const alive = left.filter(isRunning);
    assert.deepEqual(alive, [], `outlived the program: ${alive.map((pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8")).join(", ")}`);
  } finally {
    await orvane.stop();
    for (const pid of left) {
      try {
        process.kill(pid, "SIGKILL");   // left over only when the test failed
      } catch {}
    }
    silent.closeAllConnections?.();
    await Promise.race([close(), new Promise((resolve) => setTimeout(resolve, 1000))]);
  }
});
