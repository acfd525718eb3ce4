// The program idle in browser mode, with no page open: no thread wakes, the window libraries are
// not mapped, and the resident memory stays small.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { startOrvane } from "./orvane_process.mjs";

// Context switches of every thread of `pid` so far.
function switches(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const status = readFileSync(`/proc/${pid}/task/${task}/status`, "utf8");
    for (const [, count] of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) total += Number(count);
  }
  return total;
}

test("idle in browser mode: no thread wakes, no window library mapped, small resident memory", async (t) => {
  const orvane = await startOrvane();
  t.after(() => orvane.stop());
  // Start-up work (the gateway's check, the scheduler's load) settles first.
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const before = switches(orvane.pid);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.ok(switches(orvane.pid) - before < 3, "a thread woke while the program was idle");

  // A release build is not dumpable: its maps open only to root (as CI runs), not to its own user.
  let maps = null;
  try {
    maps = readFileSync(`/proc/${orvane.pid}/maps`, "utf8");
  } catch (error) {
    if (error.code !== "EACCES" || process.getuid() === 0) throw error;
    t.diagnostic("the program's maps are closed to this user; the libraries it loaded are not checked");
  }
  if (maps !== null) assert.doesNotMatch(maps, /libgtk-3|libwebkit2gtk|libjavascriptcoregtk/);
  const residentKb = Number(readFileSync(`/proc/${orvane.pid}/status`, "utf8").match(/^VmRSS:\s+(\d+)/m)[1]);
  console.log(`resident when idle: ${(residentKb / 1024).toFixed(1)} MB (aim: under 25 MB)`);
  assert.ok(residentKb < 30 * 1024, `resident ${residentKb} kB`);
});
